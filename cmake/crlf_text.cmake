# Copies a text file with CR LF line ends, for the Windows package, whose
# readers open it in Notepad or run it with the command processor. Run as a
# script at build time:
#   cmake -DINPUT=file -DOUTPUT=file.txt -P crlf_text.cmake
file(READ ${INPUT} text)
string(REPLACE "\r\n" "\n" text "${text}")  # lines that already end in CR LF keep one CR
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
