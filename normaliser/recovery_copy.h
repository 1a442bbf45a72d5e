// The recovery copy: the old contents of a file, kept under a hidden name
// beside it ("dir/.notes.txt.talven-recovery") from before its first byte is
// overwritten until it is whole again, old or new.
//
// Its life, as git's tempfile and lockfile own theirs: made without a name
// and filled (a clone where the file system can, else a copy inside the
// kernel, else the bytes written from memory); published under its name,
// exclusively (a taken name means an earlier run's copy is there); read
// from, to put the old contents back; removed, only while its name still
// leads to it. An unpublished copy vanishes on every path, the process's
// death included, since nothing names it. Where the host has no files without a name, the copy is
// made under a partial name of its own (".notes.txt.talven-partial"), flushed and only then
// renamed, so that the copy's name never shows fewer bytes than the file; a partial copy an ended
// run left is removed by the next. The one difference from git: a published copy is left behind
// when the process dies, on purpose, since it may then hold the only whole version of the file; the
// next run on the file finds it and stops.
//
// The copy belongs to the file's owner, where the runner may give it so, and
// only the owner may read it: the owner can then follow the message about it.
#ifndef NORMALISER_RECOVERY_COPY_H_
#define NORMALISER_RECOVERY_COPY_H_

#include <cstdint>
#include <string>

#include "host/file.h"

struct RecoveryCopy {
  std::string name;       // as messages give it: the operand's folder part, then its own name
  std::string in_folder;  // its own name, in the file's folder
  std::string partial;    // the partial copy's name, in the file's folder
  host::File file;        // open from its making until it is published
  host::FileIdentity identity;
  bool published = false;
};

// What has a name a copy needs, where it is no copy of this file's.
struct TakenName {
  std::string name;  // as messages give it
  host::FileStatus status;
};

// Names `copy` after the file `operand` names: "dir/notes.txt" gives
// "dir/.notes.txt.talven-recovery", ".notes.txt.talven-recovery" in its folder.
void name_recovery_copy(RecoveryCopy* copy, const char* operand);

// Whether an earlier run's copy lies in `folder`, beside the file `file`
// describes: 0 when nothing has its name, host::kNameTaken when a regular
// file of the runner's or the file owner's has; host::kOtherFile, with
// `*taken`, when something else has it or the partial copy's name. A partial
// copy that an ended run left is removed.
int look_for_recovery_copy(const RecoveryCopy& copy, const host::Folder& folder,
                           const host::FileStatus& file, TakenName* taken);

// Makes the copy of `source`, whose `size` bytes are `contents` and whose
// status is `status`, and publishes it under its name in `folder`,
// exclusively (host::kNameTaken: an earlier run's copy is there, and this
// one vanishes). On any failure nothing is left under the name.
int make_recovery_copy(RecoveryCopy* copy, const host::Folder& folder, const host::File& source,
                       const host::FileStatus& status, const uint8_t* contents, uint64_t size);

// Removes the published copy while its name still leads to it.
int remove_recovery_copy(RecoveryCopy* copy, const host::Folder& folder);

// Lets an unpublished copy vanish.
void drop_recovery_copy(RecoveryCopy* copy);

#endif  // NORMALISER_RECOVERY_COPY_H_
