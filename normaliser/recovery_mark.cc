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
  made.attributes = status.attributes;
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
