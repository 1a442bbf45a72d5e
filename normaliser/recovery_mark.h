// The mark a file carries while it is rewritten: the file itself records,
// before its first byte is overwritten, that it is being rewritten, where its
// recovery copy lies, whose the copy is and the permission bits it had. A
// name finds a copy only through that name and the user who ran; the mark
// goes with the file, so the next run finds it through any name (a hard link,
// a symbolic link) and as any user who may read the file.
//
// Its life: written (without a copy) just before a forced read-only file is
// made writable to be opened, so that a process ended before the bits are
// back has them put back by the next run; written with the copy's place
// once the copy is whole; taken off once the file is whole again, before the
// copy is removed. A copy without a mark is therefore always beside a whole
// file (the mark is not yet there, or gone); a mark without a copy is one
// whose copy the user removed, or that never had one.
//
// A mark made for another file (carried over by cp -a, rsync -X, a restore
// from a backup) is told apart by the identity it names: the file's inode
// and birth time, or where the file system keeps no birth time, its device.
// Such a mark is said once and stays on the file until its copy is gone.
//
// Where the file system keeps no marks (vfat, some network file systems), the
// copy is found by its names, as before. Windows keeps the mark in the
// user's own record of the file's volume and ID (host::write_mark): found
// through any name, by that user.
#ifndef NORMALISER_RECOVERY_MARK_H_
#define NORMALISER_RECOVERY_MARK_H_

#include <cstdint>
#include <string>

#include "host/file.h"

struct RecoveryMark {
  host::FileIdentity identity;  // the file it was made for
  host::FileTime born;          // and that file's birth, where kept
  uint32_t attributes = 0;      // the file's permission bits before the rewrite
  uint32_t owner = 0;           // the user whose copy it is
  std::string copy;             // where the copy lies (a full path); empty: none yet
  bool reported = false;        // made for another file, and said so once
};

// The mark as the file keeps it, and read back; false for text that is no
// mark of talven's.
std::string mark_text(const RecoveryMark& mark);
bool parse_mark(const std::string& text, RecoveryMark* mark);

// The mark on the open file `file` as text: host::kNoMark where it carries
// none, another error where its file system keeps no marks.
int read_recovery_mark(const host::File& file, std::string* text);

// Whether `mark` was made for the open file `file`, whose status is `status`.
bool mark_is_files(const RecoveryMark& mark, const host::File& file,
                   const host::FileStatus& status);

// Whether `mark`, on the file of status `status`, asks no more than a run
// of talven could have left it to ask: anyone who may write a file may write
// its mark, so a mark grants nothing. A mark made for this file (`own`) may
// ask for its bits back only where that undoes what +f did (`*put_back`,
// the bits then set: never a set-ID or execute bit, never one the file
// lacks). Its copy, where one is named, must be one talven would have made,
// as far as this user may look: a regular file of the runner's, the file
// owner's or root's (or, where the file lets its group or others write it,
// of the user the mark names) with one link, named after the file beside one of its
// names (".NAME.talven-recovery" beside NAME), or after its inode in a
// private recovery folder of the copy's owner. Nothing is opened to find
// out.
bool mark_is_talvens(const RecoveryMark& mark, bool own, const host::FileStatus& status,
                     uint32_t* put_back);

// What lies at a mark's copy.
enum class MarkedCopy : uint8_t {
  Gone,        // nothing: the user removed it, or it was never made
  Readable,    // a file this user may read
  Unreadable,  // something this user may not look at or read
};
MarkedCopy look_at_marked_copy(const RecoveryMark& mark, uint32_t* owner);

// The mark of one conversion: whether it is on the file, and another file's
// mark that it replaced, to be put back in its place.
struct FileMark {
  bool on = false;
  bool unsupported = false;  // the file system keeps none: names find the copy
  std::string carried;
};

// Writes the mark for the file `file` of status `status` with the copy at
// `copy` (or none), which user `reader` may read. A read-only file (`read_only`) that may not take
// it as it is is made writable for the moment, its bits put back at once.
int set_recovery_mark(FileMark* mark, const host::File& file, const host::FileStatus& status,
                      bool read_only, const std::string& copy, uint32_t reader);

// Another file's mark `carried`, on the file `file` of status `status`,
// said to the user: stored as said (`reported`), so that the next run says
// it no more.
int note_mark_reported(RecoveryMark* carried, const host::File& file,
                       const host::FileStatus& status, bool read_only);

// Takes the mark off again (or puts back the other file's it replaced).
int clear_recovery_mark(FileMark* mark, const host::File& file, const host::FileStatus& status,
                        bool read_only);

#endif  // NORMALISER_RECOVERY_MARK_H_
