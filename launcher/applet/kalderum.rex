/* KALDERUM: stands here until the applet itself is written. */
parse arg argument
say 'KALDERUM is not written yet; argument: ['argument']'
return 0
