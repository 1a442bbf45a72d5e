#include "normaliser/recovery_mark.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "host/signals.h"

namespace {

constexpr char kFirstLine[] = "talven recovery 1\n";

// Where the mark is kept: an extended attribute in the user namespace on
// POSIX; on Windows a record in %LOCALAPPDATA%\talven\marks.
constexpr host::MarkKey kMarkKey = {"user.talven.recovery", "talven/marks"};

}  // namespace

std::string mark_text(const RecoveryMark& mark) {
  char numbers[160];
  std::snprintf(numbers, sizeof numbers,
                "file %" PRIx64 " %" PRIx64 " %" PRId64 " %" PRId64 "\nmode %" PRIo32
                "\nowner %" PRIu32 "\n",
                mark.identity.device, mark.identity.index, mark.born.seconds, mark.born.nanoseconds,
                mark.attributes, mark.owner);
  std::string text = std::string(kFirstLine) + numbers;
  if (mark.reported)
    text += "reported\n";
  return text + "copy " + mark.copy;
}

bool parse_mark(const std::string& text, RecoveryMark* mark) {
  std::string first = kFirstLine;
  if (text.compare(0, first.size(), first) != 0)
    return false;
  size_t copy = text.find("\ncopy ");
  if (copy == std::string::npos)
    return false;
  std::string head = text.substr(first.size(), copy + 1 - first.size());
  mark->copy = text.substr(copy + 6);
  int length = 0;
  if (std::sscanf(head.c_str(),
                  "file %" SCNx64 " %" SCNx64 " %" SCNd64 " %" SCNd64 "\nmode %" SCNo32
                  "\nowner %" SCNu32 "\n%n",
                  &mark->identity.device, &mark->identity.index, &mark->born.seconds,
                  &mark->born.nanoseconds, &mark->attributes, &mark->owner, &length) < 6 ||
      length == 0)
    return false;
  std::string rest = head.substr(static_cast<size_t>(length));
  mark->reported = rest == "reported\n";
  return rest.empty() || mark->reported;
}

bool mark_is_files(const RecoveryMark& mark, const host::File& file,
                   const host::FileStatus& status) {
  if (mark.identity.index != status.identity.index)
    return false;
  // A birth time survives a mount on another device; a copy made by cp -a
  // or a restore is born anew, even where it gets the same inode number.
  host::FileTime born;
  if (host::query_birth(file, &born) == 0 && !(born == host::FileTime()) &&
      !(mark.born == host::FileTime()))
    return born == mark.born;
  return mark.identity.device == status.identity.device;
}

namespace {

constexpr char kCopySuffix[] = ".talven-recovery";

bool is_separator(char c) {
  return c == '/' || c == '\\';
}

// Whether `stem` is a private copy's name for the file of inode `index`:
// "DDDDDDDDDDDDDDDD-IIIIIIIIIIIIIIII", its device and inode in hex (the
// device may have changed since, with a mount), "-1" to "-7" after it for a
// name passed over.
bool names_inode(const std::string& stem, uint64_t index) {
  if (stem.size() != 33 &&
      !(stem.size() == 35 && stem[33] == '-' && stem[34] >= '1' && stem[34] <= '7'))
    return false;
  if (stem[16] != '-')
    return false;
  for (size_t i = 0; i < 33; ++i) {
    char c = stem[i];
    if (i != 16 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      return false;
  }
  char inode[24];
  std::snprintf(inode, sizeof inode, "%016" PRIx64, index);
  return stem.compare(17, 16, inode) == 0;
}

// Whether `folder` (with its separator at the end) is a private recovery
// folder by its name: ".../talven/recovery/".
bool names_private_folder(const std::string& folder) {
  constexpr char kTail[] = "talven/recovery/";
  constexpr size_t kLength = sizeof kTail - 1;
  if (folder.size() <= kLength || !is_separator(folder[folder.size() - kLength - 1]))
    return false;
  for (size_t i = 0; i < kLength; ++i) {
    char c = folder[folder.size() - kLength + i];
    if (kTail[i] == '/' ? !is_separator(c) : c != kTail[i])
      return false;
  }
  return true;
}

// Whether the copy a mark names at `copy` is one that talven would have made
// for the file of inode `index`, whose status is `file` (mark_is_talvens).
bool copy_is_talvens(const std::string& copy, uint64_t index, uint32_t made_by,
                     const host::FileStatus& file) {
  size_t start = host::file_name_start(copy.c_str());
  std::string name = copy.substr(start);
  constexpr size_t kSuffixLength = sizeof kCopySuffix - 1;
  // A mark names its copy in full.
  if (start == 0 || !is_separator(copy[start - 1]) || name.size() <= kSuffixLength ||
      name.compare(name.size() - kSuffixLength, kSuffixLength, kCopySuffix) != 0)
    return false;
  std::string folder = copy.substr(0, start);
  std::string stem = name.substr(0, name.size() - kSuffixLength);
  bool beside = stem.size() > 1 && stem[0] == '.';
  if (!beside && !(names_inode(stem, index) && names_private_folder(folder)))
    return false;
  host::FileStatus found;
  if (host::query_link_status(copy.c_str(), &found) != 0)
    return true;  // nothing there, or nothing this user may look at: nothing is opened
  if (!host::is_regular(found) || found.links != 1)
    return false;
  // A run by the runner, the file's owner or root; or, where the file lets
  // its group or others write it, by the user the mark names, who may be one
  // of them.
  bool others_write = (file.attributes & 022) != 0;
  if (found.owner_known && found.owner != host::current_user() && found.owner != file.owner &&
      found.owner != 0 && !(others_write && found.owner == made_by))
    return false;
  host::FileStatus there;
  if (beside) {
    // One of the file's names, or a symbolic link to it, as the run was given.
    return host::query_status((folder + stem.substr(1)).c_str(), &there) == 0 &&
           there.identity.index == index && there.identity.device == found.identity.device;
  }
  // The folder itself, never a link to one, the copy owner's.
  folder.pop_back();
  return host::query_link_status(folder.c_str(), &there) == 0 &&
         there.kind == host::FileKind::Folder && (!there.owner_known || there.owner == found.owner);
}

}  // namespace

bool mark_is_talvens(const RecoveryMark& mark, bool own, const host::FileStatus& status,
                     uint32_t* put_back) {
  *put_back = status.attributes;
  if (own && !host::attributes_from_mark(mark.attributes, status.attributes, put_back))
    return false;
  return mark.copy.empty() ||
         copy_is_talvens(mark.copy, own ? status.identity.index : mark.identity.index, mark.owner,
                         status);
}

int read_recovery_mark(const host::File& file, std::string* text) {
  return host::read_mark(file, kMarkKey, text);
}

MarkedCopy look_at_marked_copy(const RecoveryMark& mark, uint32_t* owner) {
  *owner = mark.owner;
  if (mark.copy.empty())
    return MarkedCopy::Gone;
  host::FileStatus found;
  int error = host::query_link_status(mark.copy.c_str(), &found);
  if (host::names_nothing(error))
    return MarkedCopy::Gone;
  if (error != 0)
    return MarkedCopy::Unreadable;
  *owner = found.owner;
  host::File reader;
  if (!host::is_regular(found) ||
      host::open_for_reading(host::Folder(), mark.copy.c_str(), &reader) != 0)
    return MarkedCopy::Unreadable;
  return MarkedCopy::Readable;
}

namespace {

// Does `change` to the file's mark, the one way every change of a mark is
// made: interrupts held, and where a read-only file refuses it (its mode,
// not the descriptor, says who may), the file made writable just for it. A
// process ended between the two changes of mode finds the mark with the old
// bits, but for the last step of taking the mark off.
template <typename Change>
int change_mark(const host::File& file, const host::FileStatus& status, bool read_only,
                Change change) {
  host::InterruptHold hold;
  int error = change();
  if (!read_only || (error != EACCES && error != EPERM))
    return error;
  if (host::make_writable(file, status) != 0)
    return error;
  error = change();
  host::restore_attributes(file, status);
  return error;
}

}  // namespace

int set_recovery_mark(FileMark* mark, const host::File& file, const host::FileStatus& status,
                      bool read_only, const std::string& copy, uint32_t reader) {
  if (mark->unsupported)
    return 0;
  RecoveryMark made;
  made.identity = status.identity;
  host::query_birth(file, &made.born);
  made.attributes = host::attributes_to_mark(status.attributes);
  made.owner = reader;
  made.copy = copy;
  std::string text = mark_text(made);
  int error =
      change_mark(file, status, read_only, [&] { return host::write_mark(file, kMarkKey, text); });
  if (error == 0)
    mark->on = true;
  else if (error != EACCES && error != EPERM)
    mark->unsupported = true;  // the copy is found by its names
  return error;
}

int clear_recovery_mark(FileMark* mark, const host::File& file, const host::FileStatus& status,
                        bool read_only) {
  if (!mark->on)
    return 0;
  int error = change_mark(file, status, read_only, [&] {
    return mark->carried.empty() ? host::remove_mark(file, kMarkKey)
                                 : host::write_mark(file, kMarkKey, mark->carried);
  });
  if (error == 0 || error == host::kNoMark)
    mark->on = false;
  return error == host::kNoMark ? 0 : error;
}

int note_mark_reported(RecoveryMark* carried, const host::File& file,
                       const host::FileStatus& status, bool read_only) {
  carried->reported = true;
  std::string text = mark_text(*carried);
  return change_mark(file, status, read_only,
                     [&] { return host::write_mark(file, kMarkKey, text); });
}
