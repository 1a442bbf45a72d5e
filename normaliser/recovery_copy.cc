#include "normaliser/recovery_copy.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/memory.h"

void name_recovery_copy(RecoveryCopy* copy, const char* operand, const host::Folder& beside) {
  size_t start = host::file_name_start(operand);
  std::string own = std::string(".") + (operand + start);
  copy->in_folder = own + ".talven-recovery";
  copy->partial = own + ".talven-partial";
  copy->name = std::string(operand, start) + copy->in_folder;
  copy->folder = &beside;
}

namespace {

// What new bytes take besides themselves, as the free-space checks count
// them: their last block rounded up, an inode, the blocks that map them.
constexpr uint64_t kRoomMargin = uint64_t{64} << 10;

// A regular file of the runner's or of the file's owner: what a run on this
// file may have left. Anything else under a copy's name was put there by
// someone else, and is neither trusted nor touched.
bool left_by_a_run(const host::FileStatus& found, const host::FileStatus& file) {
  return host::is_regular(found) &&
         (found.owner == host::current_user() || found.owner == file.owner);
}

// The private folder's place in the user's state folder: on POSIX
// $XDG_STATE_HOME/talven/recovery, else ~/.local/state/talven/recovery; on
// Windows %LOCALAPPDATA%\talven\recovery.
constexpr char kPrivateFolder[] = "talven/recovery";

bool open_private(PrivateFolder* place, bool create) {
  if (place->open)
    return true;
  if (!create && place->looked)
    return false;
  place->looked = true;
  place->error = host::open_state_folder(kPrivateFolder, create, &place->folder);
  place->open = place->error == 0;
  return place->open;
}

// A file's names in the private folder, after its identity: two files on
// one machine never share one at a time. A name that a stale entry holds (a
// copy of a file gone, whose inode was given again; a partial copy an ended
// run left) is passed over for the next, "-1" to "-7" added.
constexpr int kIdentityNames = 8;

std::string identity_name(const host::FileIdentity& identity, int nth) {
  char name[64];
  std::snprintf(name, sizeof name, "%016" PRIx64 "-%016" PRIx64, identity.device, identity.index);
  if (nth > 0)
    std::snprintf(name + 33, sizeof name - 33, "-%d", nth);
  return name;
}

// The note of a copy in the private folder: the full name of its file.
std::string note_of(const char* operand) {
  std::string full;
  if (host::final_path(operand, &full) != 0)
    full = operand;
  return full + "\n";
}

bool read_note(const host::Folder& folder, const std::string& name, std::string* text) {
  host::File note;
  if (host::open_for_reading(folder, name.c_str(), &note) != 0)
    return false;
  char bytes[4096];
  uint64_t got = 0;
  if (host::read_fully(note, reinterpret_cast<uint8_t*>(bytes), sizeof bytes, &got) != 0)
    return false;
  text->assign(bytes, static_cast<size_t>(got));
  return true;
}

}  // namespace

int look_for_recovery_copy(RecoveryCopy* copy, const char* operand, const host::FileStatus& file,
                           PrivateFolder* private_folder, TakenName* taken) {
  // A name that cannot be looked at is tried all the same: making the copy
  // fails on it, and the copy goes to the private folder.
  const host::Folder& beside = *copy->folder;
  std::string folder_part = copy->name.substr(0, copy->name.size() - copy->in_folder.size());
  host::FileStatus found;
  if (host::query_link_status(beside, copy->in_folder.c_str(), &found) == 0) {
    if (left_by_a_run(found, file))
      return host::kNameTaken;
    taken->name = folder_part + copy->in_folder;
    taken->status = found;
    taken->may_be_copy = host::is_regular(found);
    return host::kOtherFile;
  }
  if (host::query_link_status(beside, copy->partial.c_str(), &found) == 0) {
    if (left_by_a_run(found, file) &&
        host::remove_file(beside, copy->partial.c_str(), found.identity) == 0)
      return 0;
    taken->name = folder_part + copy->partial;
    taken->status = found;
    return host::kOtherFile;
  }
  // A copy of this file in the private folder counts where its note names
  // this file: a file that had the same identity before is another file.
  if (!open_private(private_folder, false))
    return 0;
  std::string note;
  for (int nth = 0; nth < kIdentityNames; ++nth) {
    std::string base = identity_name(file.identity, nth);
    if (host::query_link_status(private_folder->folder, (base + ".talven-recovery").c_str(),
                                &found) == 0 &&
        host::is_regular(found) && found.owner == host::current_user() &&
        read_note(private_folder->folder, base + ".name", &note) && note == note_of(operand)) {
      copy->name = private_folder->folder.path + base + ".talven-recovery";
      return host::kNameTaken;
    }
  }
  return 0;
}

namespace {

// Gives `file` the old contents: a clone, else a copy inside the kernel,
// else the bytes from memory, or read again where they are not in memory.
int give_old_contents(const host::File& file, const host::File& source, const uint8_t* contents,
                      uint64_t size) {
  if (host::clone_contents(source, file) == 0 || host::copy_contents(source, file, size) == 0)
    return 0;
  if (contents == nullptr)
    return copy_old_contents(source, file, size);
  return host::rewrite_contents(file, contents, size);
}

// A copy beside the file goes to the file's owner, where the runner may
// give it away; one in the private folder stays the runner's, as only the
// runner may enter there.
void give_to_owner(const RecoveryCopy& copy, const host::File& file,
                   const host::FileStatus& status) {
  if (copy.note.empty())
    host::set_owner(file, status);
}

// Makes the copy anew under its partial name, flushes it and only then gives
// it its name.
int make_named_copy(RecoveryCopy* copy, const host::File& source, const host::FileStatus& status,
                    const uint8_t* contents, uint64_t size) {
  const host::Folder& folder = *copy->folder;
  host::File written;
  int error = host::create_new_file(folder, copy->partial.c_str(), nullptr,
                                    host::Visibility::Hidden, &written);
  if (error != 0)
    return error == host::kNameTaken ? host::kOtherFile : error;
  host::FileIdentity identity = written.identity;
  give_to_owner(*copy, written, status);
  error = give_old_contents(written, source, contents, size);
  if (error == 0)
    error = host::publish_file(folder, &written, copy->partial.c_str(), copy->in_folder.c_str(),
                               host::Naming::New, true);
  else
    host::close_file(&written);
  if (error != 0) {
    host::remove_file(folder, copy->partial.c_str(), identity);
    return error;
  }
  copy->identity = identity;
  return 0;
}

// Makes the copy without a name in the folder it names, and fills it.
int fill_unnamed_copy(RecoveryCopy* copy, const host::File& source, const host::FileStatus& status,
                      const uint8_t* contents, uint64_t size) {
  int error = host::create_unnamed_file(*copy->folder, &copy->file);
  if (error != 0)
    return error;
  copy->identity = copy->file.identity;
  give_to_owner(*copy, copy->file, status);
  error = give_old_contents(copy->file, source, contents, size);
  if (error != 0)
    drop_recovery_copy(copy);
  return error;
}

// Makes the copy in the folder it names, without a name first where the
// host can (unless one was made and filled ahead).
int make_copy_in_its_folder(RecoveryCopy* copy, const host::File& source,
                            const host::FileStatus& status, const uint8_t* contents,
                            uint64_t size) {
  const host::Folder& folder = *copy->folder;
  if (copy->file.handle >= 0 || fill_unnamed_copy(copy, source, status, contents, size) == 0) {
    int error = host::publish_file(folder, &copy->file, nullptr, copy->in_folder.c_str(),
                                   host::Naming::New, false);
    if (error == 0 || error == host::kNameTaken) {
      copy->published = error == 0;
      return error;
    }
  }
  int error = make_named_copy(copy, source, status, contents, size);
  copy->published = error == 0;
  return error;
}

// Writes the note of a copy in the private folder, exclusively: a note
// already there belongs to another copy, or may, and is never removed.
int write_note(const host::Folder& folder, const std::string& name, const std::string& text,
               host::FileIdentity* identity) {
  host::File note;
  int error = host::create_new_file(folder, name.c_str(), nullptr, host::Visibility::Shown, &note);
  if (error != 0)
    return error;
  *identity = note.identity;
  error = host::rewrite_contents(note, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int close_error = host::close_file(&note);
  if (error == 0)
    error = close_error;
  if (error != 0)
    host::remove_file(folder, name.c_str(), *identity);
  return error;
}

// Whether a copy of `size` bytes fits in the private folder `folder`: 0, or
// why not. On the file's own file system the file's growth shares the room;
// on one kept in memory the copy counts against the memory cgroup, as the
// file's growth does where it lies in memory too.
int room_in_private(const RecoveryCopy& copy, const host::Folder& folder,
                    const host::FileStatus& file, uint64_t size) {
  host::FreeSpace space;
  if (host::query_free_space(folder.file, &space) != 0)
    return 0;  // a look that fails tells nothing: the copy is tried
  uint64_t bytes = size;
  if (folder.file.identity.device == file.identity.device)
    bytes += copy.growth;
  return room_for(space, bytes, size + (copy.growth_in_memory ? copy.growth : 0));
}

}  // namespace

int room_for(const host::FreeSpace& space, uint64_t bytes, uint64_t charged) {
  bool on_disk = space.free >= bytes + kRoomMargin;
  uint64_t headroom = space.in_memory ? host::memory_cgroup_available() : UINT64_MAX;
  bool in_memory = headroom >= charged + kRoomMargin;
  if (on_disk && in_memory)
    return 0;
  return !in_memory && (on_disk || headroom < space.free) ? host::kNoMemory : host::kNoRoom;
}

uint64_t room_left(const host::FreeSpace& space, uint64_t* free, bool* memory) {
  uint64_t room = space.free;
  *memory = false;
  if (space.in_memory) {
    uint64_t headroom = host::memory_cgroup_available();
    *memory = headroom < room;
    room = std::min(room, headroom);
  }
  *free = room;
  return room > kRoomMargin ? room - kRoomMargin : 0;
}

int fill_recovery_copy_ahead(RecoveryCopy* copy, const host::File& source,
                             const host::FileStatus& status) {
  return fill_unnamed_copy(copy, source, status, nullptr, status.size);
}

int make_recovery_copy(RecoveryCopy* copy, const char* operand, PrivateFolder* private_folder,
                       const host::File& source, const host::FileStatus& status,
                       const uint8_t* contents, uint64_t size) {
  int error = copy->beside_room;
  if (error == 0)
    error = make_copy_in_its_folder(copy, source, status, contents, size);
  if (error == 0 || error == host::kNameTaken)
    return error;
  if (!open_private(private_folder, true)) {
    copy->private_error = private_folder->error;
    return error;
  }
  int room = room_in_private(*copy, private_folder->folder, status, size);
  if (room != 0) {
    copy->private_error = room;
    return error;
  }
  // Beside the file no copy could be made: the private folder takes it,
  // named after the file's identity, with a note of the file's full name,
  // under the first of its names that nothing holds.
  for (int nth = 0; nth < kIdentityNames; ++nth) {
    RecoveryCopy there;
    std::string base = identity_name(status.identity, nth);
    there.in_folder = base + ".talven-recovery";
    there.partial = base + ".talven-partial";
    there.note = base + ".name";
    there.name = private_folder->folder.path + there.in_folder;
    there.folder = &private_folder->folder;
    copy->private_error =
        write_note(*there.folder, there.note, note_of(operand), &there.note_identity);
    if (copy->private_error == host::kNameTaken)
      continue;
    if (copy->private_error != 0)
      return error;
    // A copy without a name made ahead lies beside the file; this one is
    // made here.
    copy->private_error = make_copy_in_its_folder(&there, source, status, contents, size);
    if (copy->private_error != 0) {
      host::remove_file(*there.folder, there.note.c_str(), there.note_identity);
      if (copy->private_error == host::kNameTaken || copy->private_error == host::kOtherFile)
        continue;
      return error;
    }
    *copy = std::move(there);
    return 0;
  }
  return error;
}

int open_recovery_copy(const RecoveryCopy& copy, host::File* reader) {
  int error = host::open_for_reading(*copy.folder, copy.in_folder.c_str(), reader);
  if (error == 0 && !(reader->identity == copy.identity)) {
    host::close_file(reader);
    error = host::kOtherFile;
  }
  return error;
}

int copy_old_contents(const host::File& source, const host::File& target, uint64_t size) {
  // The target may have grown past them.
  if (host::copy_contents(source, target, size) == 0)
    return host::truncate_file(target, size);
  constexpr size_t kPiece = size_t{1} << 20;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPiece]);
  if (!buffer)
    return host::kNoMemory;
  // An empty target (a new copy) is left without the pieces that hold only
  // zeros, which read as zeros all the same once it is cut to length: a
  // sparse file's copy keeps its holes.
  host::FileStatus target_status;
  bool holes = host::query_open_status(target, &target_status) == 0 && target_status.size == 0;
  for (uint64_t done = 0; done < size;) {
    uint64_t got = 0;
    int error =
        host::read_at(source, done, buffer.get(), std::min<uint64_t>(kPiece, size - done), &got);
    if (error == 0 && got == 0)
      error = host::kCutShort;
    bool zeros = holes && got > 0 && buffer[0] == 0 &&
                 std::memcmp(buffer.get(), buffer.get() + 1, static_cast<size_t>(got - 1)) == 0;
    if (error == 0 && !zeros)
      error = host::write_at(target, done, buffer.get(), got);
    if (error != 0)
      return error;
    done += got;
  }
  return host::truncate_file(target, size);
}

int remove_recovery_copy(RecoveryCopy* copy) {
  if (!copy->published)
    return 0;
  int error = host::remove_file(*copy->folder, copy->in_folder.c_str(), copy->identity);
  if (error != 0)
    return error;
  copy->published = false;
  if (!copy->note.empty())
    host::remove_file(*copy->folder, copy->note.c_str(), copy->note_identity);
  return 0;
}

void drop_recovery_copy(RecoveryCopy* copy) {
  if (copy->file.handle >= 0)
    host::close_file(&copy->file);
}

std::string full_copy_name(const RecoveryCopy& copy) {
  std::string folder = copy.name.substr(0, copy.name.size() - copy.in_folder.size());
  if (!copy.note.empty())
    return copy.name;  // in the private folder, named in full already
  std::string full;
  if (host::final_path(folder.empty() ? "." : folder.c_str(), &full) != 0)
    return std::string();
  if (full.empty() || (full.back() != '/' && full.back() != '\\'))
    full += host::folder_separator();
  return full + copy.in_folder;
}

uint32_t copy_reader(const RecoveryCopy& copy, const host::FileStatus& status) {
  if (copy.note.empty() && host::may_give_owner(status))
    return status.owner;
  return host::current_user();
}
