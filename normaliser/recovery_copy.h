// The recovery copy: the old contents of a file, kept from before its first
// byte is overwritten until it is whole again, old or new: under a hidden
// name beside it ("dir/.notes.txt.talven-recovery"), or, where none can be
// made there (a folder this user may not write, a name too long, a full
// file system), in the user's private recovery folder, named after the
// file's identity, beside a note of the file's full name.
//
// Its life, as git's tempfile and lockfile own theirs: made without a name
// and filled (a clone where the file system can, else a copy inside the
// kernel, else the bytes written from memory); published under its name,
// exclusively (a taken name means an earlier run's copy is there); read
// from, to put the old contents back; removed, only while its name still
// leads to it. An unpublished copy vanishes on every path, the process's
// death included, since nothing names it. Where the host has no files
// without a name, the copy is made under a partial name of its own
// (".notes.txt.talven-partial"), flushed and only then renamed, so that the
// copy's name never shows fewer bytes than the file; a partial copy an ended
// run left is removed by the next. The one difference from git: a published
// copy is left behind when the process dies, on purpose, since it may then
// hold the only whole version of the file; the next run on the file finds it
// and stops.
//
// A copy beside the file belongs to the file's owner, where the runner may
// give it so, and only the owner may read it: the owner can then follow the
// message about it. A copy in the private folder stays the runner's, whose
// folder only the runner may enter; the file's mark says so to the others.
#ifndef NORMALISER_RECOVERY_COPY_H_
#define NORMALISER_RECOVERY_COPY_H_

#include <cstdint>
#include <string>

#include "host/file.h"

// The user's private recovery folder (talven/recovery in the user's state
// folder, host::open_state_folder), opened once a run first needs it.
struct PrivateFolder {
  host::Folder folder;
  bool looked = false;  // tried to open, without making it
  bool open = false;
  int error = 0;  // why it could not be opened or made, the last time it was tried
};

struct RecoveryCopy {
  std::string name;       // where it lies, as messages give it
  std::string in_folder;  // its own name, in the folder it lies in
  std::string partial;    // the partial copy's name beside the file
  std::string note;       // in the private folder: the note of the file's full name
  host::FileIdentity note_identity;
  const host::Folder* folder = nullptr;  // where it lies
  host::File file;                       // open from its making until it is published
  host::FileIdentity identity;
  bool published = false;
  // Where make_recovery_copy made no copy: why none could be made in the
  // private folder either.
  int private_error = 0;
  // The room it needs, found by the caller before make_recovery_copy: why it
  // does not fit beside the file (host::kNoRoom, or host::kNoMemory where
  // the file system keeps files in memory and the memory cgroup is the
  // limit), 0 where it does; and what the file's own growth takes of the
  // same room, which a private folder on that file system shares.
  int beside_room = 0;
  uint64_t growth = 0;
  bool growth_in_memory = false;  // counted against the memory cgroup
};

// What has a name a copy needs, where it is no copy of this file's.
struct TakenName {
  std::string name;  // as messages give it
  host::FileStatus status;
  // A regular file under the copy's own name, which another user's
  // interrupted run may have left: the file may then be damaged.
  bool may_be_copy = false;
};

// The one rule for room on a file system, for the copy and the file's growth
// alike: `bytes` new bytes fit on the file system `space` tells of where it
// has them free with 64 KiB to spare (their last block rounded up, an inode,
// the blocks that map them); on one that keeps its files in memory (tmpfs,
// ramfs), only where the run's memory cgroup leaves `charged` bytes (the
// pages those bytes and any the run fills besides take) with the same to
// spare, since the pages are charged there and the out-of-memory killer
// would end the run half-way. 0, or why not: host::kNoMemory where the
// memory cgroup is the limit that is not met and the tighter one, else
// host::kNoRoom.
int room_for(const host::FreeSpace& space, uint64_t bytes, uint64_t charged);

// The same rule as a number: how many new bytes fit (the bytes charged being
// the same), with `*free`, what is free before the margin, and `*memory`,
// whether the memory cgroup is the limit.
uint64_t room_left(const host::FreeSpace& space, uint64_t* free, bool* memory);

// Names `copy` after the file `operand` names, beside it: "dir/notes.txt"
// gives "dir/.notes.txt.talven-recovery", ".notes.txt.talven-recovery" in
// its folder `beside`.
void name_recovery_copy(RecoveryCopy* copy, const char* operand, const host::Folder& beside);

// Whether an earlier run's copy of the file `operand` names, whose status
// is `file`, lies beside it or in the private folder: 0 when none does,
// host::kNameTaken, with `copy->name` where it lies, when a regular file of
// the runner's or the file owner's has the name beside it, or the runner's
// copy of this file lies in the private folder; host::kOtherFile, with
// `*taken`, when something else has a name beside it that a copy needs. A
// partial copy that an ended run left is removed.
int look_for_recovery_copy(RecoveryCopy* copy, const char* operand, const host::FileStatus& file,
                           PrivateFolder* private_folder, TakenName* taken);

// Makes the copy of `source`, whose status is `status`, without a name beside
// it and fills it, ahead of make_recovery_copy, which then only names it:
// nothing is left by it should the process end meanwhile. Fails where the
// host has no files without a name, and make_recovery_copy makes the copy
// as it would have.
int fill_recovery_copy_ahead(RecoveryCopy* copy, const host::File& source,
                             const host::FileStatus& status);

// Makes the copy of `source`, whose `size` bytes are `contents` (or null,
// where they are not in memory) and whose status is `status`, and publishes it under its name
// beside the file, or where that cannot be, in the private folder, made if need be. Exclusive:
// host::kNameTaken says an earlier run's copy is there, and this one
// vanishes. On any failure nothing is left under either name; the error is
// the one met beside the file, and `copy->private_error` the private
// folder's.
int make_recovery_copy(RecoveryCopy* copy, const char* operand, PrivateFolder* private_folder,
                       const host::File& source, const host::FileStatus& status,
                       const uint8_t* contents, uint64_t size);

// Opens the published copy for reading, as `reader`, while its name still
// leads to it: the rewrite streams from it and puts it back from it.
int open_recovery_copy(const RecoveryCopy& copy, host::File* reader);

// Gives `target` the first `size` bytes of `source` from its start, and that
// length: inside the kernel where the host can, else through a buffer of this
// process's.
int copy_old_contents(const host::File& source, const host::File& target, uint64_t size);

// Removes the published copy (and its note) while its name still leads to it.
int remove_recovery_copy(RecoveryCopy* copy);

// The published copy's full name, for the file's mark; empty where it
// cannot be had.
std::string full_copy_name(const RecoveryCopy& copy);

// The user who may read the published copy of the file whose status is
// `status`: the file's owner, where the copy was given to them beside the
// file; the runner, whose private folder only they may enter.
uint32_t copy_reader(const RecoveryCopy& copy, const host::FileStatus& status);

// Lets an unpublished copy vanish.
void drop_recovery_copy(RecoveryCopy* copy);

#endif  // NORMALISER_RECOVERY_COPY_H_
