#include "launcher/run_files.h"

#include <cerrno>
#include <chrono>
#include <random>
#include <sstream>
#include <string_view>
#include <thread>

#include "host/ascii.h"
#include "host/directory.h"
#include "host/file.h"
#include "host/signals.h"
#include "launcher/clients.h"
#include "launcher/report.h"

namespace {

// The name of the list files' new contents, beside them.
const char kNewListPattern[] = "QXTEMP.???";

// Where the files that are not new lists are made: the names the stored
// program gives, from the current folder.
const host::Folder kCurrentFolder;

// Lines are written out in pieces of about this size.
constexpr size_t kWriteSize = 64 * 1024;

std::string folder_of(const std::string& path) {
  return path.substr(0, host::file_name_start(path.c_str()));
}

// "folder NAME", or "the current folder", for messages.
std::string folder_words(std::string folder) {
  if (folder.empty())
    return "the current folder";
  if (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
    folder.pop_back();
  return "folder " + folder;
}

void report_folder(const std::string& folder, int error) {
  report_line("vornik: cannot create files in %s: %s", folder_words(folder).c_str(),
              host::error_text(error).c_str());
}

RunFile* run_file(RunFiles* run, const std::string& name) {
  for (RunFile& file : run->made) {
    if (file.name == name)
      return &file;
  }
  return nullptr;
}

ListFile* list_given(RunFiles* run, const std::string& given) {
  for (ListFile& list : run->lists) {
    if (list.given == given)
      return &list;
  }
  return nullptr;
}

// Creates a file after `pattern` in `folder` (`prefix` is that folder as the
// names the stored program sees begin), trying every name it allows from a
// random one on, so that runs side by side seldom try the same names; a name
// that is taken, by a file, a link or anything else, is passed over. A new
// list stays open.
int read_whole(const host::File& file, std::string* contents);

// The run's records (RunRecord). A record is recognised as vornik's by its
// name, its first line, its owner and its lock, and it names each file by
// its identity as well: a file another program put under such a name is
// never touched.
const char kRecordPattern[] = "QXTEMP.vornik-run.??????";
const char kRecordSearch[] = "QXTEMP.vornik-run.*";
const char kRecordMark[] = "vornik run record 1";
constexpr int kNoRecord = -2;

const host::Folder& place_of(const RunFiles& run, int list) {
  return list < 0 ? kCurrentFolder : run.lists[static_cast<size_t>(list)].place;
}

std::string prefix_of(const RunFiles& run, int list) {
  return list < 0 ? std::string() : folder_of(run.lists[static_cast<size_t>(list)].path);
}

// Names in a record are written in hex: a name may hold blanks or line ends.
std::string hex_of(const std::string& text) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

bool text_of_hex(const std::string& hex, std::string* text) {
  if (hex.size() % 2 != 0)
    return false;
  text->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (char c : hex.substr(i, 2)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0)
        return false;
      value = value * 16 + digit;
    }
    text->push_back(static_cast<char>(value));
  }
  return true;
}

std::string identity_words(const host::FileIdentity& identity) {
  return std::to_string(identity.device) + " " + std::to_string(identity.index);
}

void report_record(const RunFiles& run, int list, int error) {
  report_line("vornik: cannot keep the run's record in %s: %s",
              folder_words(prefix_of(run, list)).c_str(), host::error_text(error).c_str());
}

// The identity of the folder of `list` (-1: the current folder).
host::FileIdentity folder_identity(const RunFiles& run, int list) {
  if (list >= 0)
    return run.lists[static_cast<size_t>(list)].folder;
  host::FileStatus status;
  host::query_status(".", &status);
  return status.identity;
}

// One record a folder, whichever list or the current folder led there.
RunRecord* record_in(RunFiles* run, int list) {
  host::FileIdentity folder = folder_identity(*run, list);
  for (RunRecord& record : run->records) {
    if (record.list == list || record.folder == folder)
      return &record;
  }
  return nullptr;
}

// Adds `line` to the record in the folder of `list`; with `flush`, puts it
// on the disk. False after a message: a run that cannot keep its record
// would leave what it cannot find again.
bool add_to_record(RunFiles* run, int list, const std::string& line, bool flush = false) {
  RunRecord* record = record_in(run, list);
  if (record == nullptr)
    return false;
  std::string text = line + "\n";
  int error = host::write_at(record->file, record->written,
                             reinterpret_cast<const uint8_t*>(text.data()), text.size());
  record->written += text.size();
  if (error == 0 && flush)
    error = host::flush_file(record->file);
  if (error != 0) {
    report_record(*run, list, error);
    return false;
  }
  return true;
}

// Makes the record in the folder of `list` unless there is one. False after
// a message.
bool record_made_in(RunFiles* run, int list) {
  if (record_in(run, list) != nullptr)
    return true;
  const host::Folder& folder = place_of(*run, list);
  static std::mt19937 random(std::random_device{}());
  for (int turn = 0; turn < 100; ++turn) {
    std::string name = fill_pattern(
        kRecordPattern, std::uniform_int_distribution<unsigned long>(0, 999999)(random));
    RunRecord record;
    record.list = list;
    record.folder = folder_identity(*run, list);
    record.name = name;
    int error =
        host::create_new_file(folder, name.c_str(), nullptr, host::Visibility::Shown, &record.file);
    if (error == host::kNameTaken)
      continue;
    // A run cleaning up in this folder may have the new, empty record open
    // for a moment, finds no mark in it and lets it go: wait for that rather
    // than give up.
    if (error == 0)
      error = host::lock_exclusively(record.file);
    if (error != 0) {
      if (record.file.handle != -1) {
        host::FileIdentity made = record.file.identity;
        host::close_file(&record.file);
        host::remove_file(folder, name.c_str(), made);
        report_record(*run, list, error);
      } else {
        report_folder(prefix_of(*run, list), error);  // as for any file of the run
      }
      return false;
    }
    run->records.push_back(std::move(record));
    return add_to_record(run, list, kRecordMark);
  }
  report_record(*run, list, host::kNameTaken);
  return false;
}

// The records that runs killed on the way left in `folder` (`prefix`, as
// names the stored program sees begin there): each one no live run holds is
// carried out, the run's exchanges put back unless it was done, the files it
// made removed where they still are the ones it made, and then the record
// itself. A record that is not the user's own, or not vornik's, is left
// alone.
void clean_up_after_killed_runs(const host::Folder& folder, const std::string& prefix) {
  std::vector<std::string> names;
  if (host::find_files(prefix + kRecordSearch, &names) != 0)
    return;
  for (const std::string& name : names) {
    host::File file;
    host::File lock;  // the lock needs a descriptor open for writing
    host::FileStatus status;
    if (host::open_for_reading_no_link(folder, name.c_str(), &file) != 0 ||
        host::query_open_status(file, &status) != 0 || !host::is_regular(status) ||
        status.links != 1 || (status.owner_known && status.owner != host::current_user()) ||
        host::open_for_rewrite(folder, name.c_str(), file, &lock) != 0 ||
        host::try_lock_exclusively(lock) != 0)
      continue;
    std::string text;
    if (read_whole(file, &text) != 0 || text.rfind(std::string(kRecordMark) + "\n", 0) != 0)
      continue;
    struct Exchange {
      std::string list;
      std::string fresh;
      bool moved;  // the list was missing: the new file was moved, not exchanged
      host::FileIdentity old;
    };
    std::vector<std::pair<std::string, host::FileIdentity>> made;
    std::vector<Exchange> exchanges;
    bool done = false;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string kind, first_hex, second_hex, first, second;
      words >> kind >> first_hex;
      host::FileIdentity identity;
      if (kind == "file" && words >> identity.device >> identity.index &&
          text_of_hex(first_hex, &first)) {
        made.emplace_back(first, identity);
      } else if ((kind == "exchange" || kind == "move") && words >> second_hex &&
                 text_of_hex(first_hex, &first) && text_of_hex(second_hex, &second)) {
        Exchange exchange{first, second, kind == "move", {}};
        if (!exchange.moved && !(words >> exchange.old.device >> exchange.old.index))
          continue;
        exchanges.push_back(exchange);
      } else if (kind == "done") {
        done = true;
      }
    }
    auto made_as = [&](const std::string& in_folder, host::FileIdentity* identity) {
      for (const auto& [file_name, file_identity] : made) {
        if (file_name == in_folder) {
          *identity = file_identity;
          return true;
        }
      }
      return false;
    };
    auto holds = [&](const std::string& in_folder, const host::FileIdentity& identity) {
      host::FileStatus now;
      return host::query_link_status(folder, in_folder.c_str(), &now) == 0 &&
             host::is_regular(now) && now.identity == identity;
    };
    for (auto exchange = exchanges.rbegin(); exchange != exchanges.rend(); ++exchange) {
      host::FileIdentity fresh;
      if (!made_as(exchange->fresh, &fresh) || !holds(exchange->list, fresh))
        continue;  // not exchanged, or changed since: the list stays as it is
      if (done) {
        if (!exchange->moved)
          host::remove_file(folder, exchange->fresh.c_str(), exchange->old);
        continue;
      }
      int error =
          exchange->moved
              ? host::rename_exclusively(folder, exchange->list.c_str(), exchange->fresh.c_str())
              : (holds(exchange->fresh, exchange->old)
                     ? host::exchange_files(folder, exchange->fresh.c_str(), exchange->list.c_str())
                     : host::kOtherFile);
      if (error == 0)
        report_line(
            "vornik: list file %s%s was put back as it was before a run that was ended "
            "on the way",
            prefix.c_str(), exchange->list.c_str());
    }
    for (const auto& [file_name, identity] : made)
      host::remove_file(folder, file_name.c_str(), identity);
    // Closed first: Windows removes no file another handle holds. A run
    // that takes the record in between finds nothing left to do.
    host::FileIdentity record = status.identity;
    host::close_file(&file);
    host::close_file(&lock);
    host::remove_file(folder, name.c_str(), record);
  }
}

// True when `name` is a list's own name (`also`, a list being checked, among
// them), in any folder and any case: a list that is missing leaves its name
// free, and a file the run makes must never take it.
bool names_a_list(const RunFiles& run, const std::string& name, const std::string& also) {
  if (host::same_ascii_letters(name, also))
    return true;
  for (const ListFile& list : run.lists) {
    if (host::same_ascii_letters(name, list.file_name))
      return true;
  }
  return false;
}

RunFile* create_run_file(RunFiles* run, int list, const host::Folder& folder,
                         const std::string& prefix, const std::string& pattern,
                         const uint32_t* permissions, bool keep_open,
                         const std::string& checking = {}) {
  // The record first: a file the run made must be found again by the next
  // run in that folder, should this one be killed.
  if (list != kNoRecord && !record_made_in(run, list))
    return nullptr;
  unsigned long names = 1;
  for (char c : pattern) {
    if (c == '?' && names < 1000000000)
      names *= 10;
  }
  static std::mt19937 random(std::random_device{}());
  unsigned long start = std::uniform_int_distribution<unsigned long>(0, names - 1)(random);
  for (unsigned long i = 0; i < names; ++i) {
    std::string name = fill_pattern(pattern, (start + i) % names);
    if (names_a_list(*run, name, checking))
      continue;
    host::File file;
    int error =
        host::create_new_file(folder, name.c_str(), nullptr, host::Visibility::Shown, &file);
    // Given apart from the creation, so that a file system that makes files
    // but refuses them permission bits is said for what it does.
    if (error == 0 && permissions != nullptr) {
      error = host::set_permissions(file, *permissions);
      if (error != 0) {
        host::FileIdentity made = file.identity;
        host::close_file(&file);
        host::remove_file(folder, name.c_str(), made);
        report_line("vornik: cannot give new files in %s their permissions: %s",
                    folder_words(folder_of(prefix + pattern)).c_str(),
                    host::error_text(error).c_str());
        return nullptr;
      }
    }
    if (error == 0 && !keep_open)
      error = host::close_file(&file);
    if (error == 0 && list != kNoRecord &&
        !add_to_record(run, list, "file " + hex_of(name) + " " + identity_words(file.identity))) {
      host::FileIdentity made = file.identity;
      host::close_file(&file);
      host::remove_file(folder, name.c_str(), made);
      return nullptr;
    }
    if (error == 0) {
      RunFile made;
      made.name = prefix + name;
      made.in_folder = name;
      made.identity = file.identity;
      made.file = std::move(file);
      run->made.push_back(std::move(made));
      return &run->made.back();
    }
    if (error != host::kNameTaken) {
      report_folder(folder_of(prefix + pattern), error);
      return nullptr;
    }
  }
  report_line("vornik: cannot create %s: every such name is taken", (prefix + pattern).c_str());
  return nullptr;
}

bool is_other(const host::FileStatus& status) {
  return status.kind == host::FileKind::Folder || status.kind == host::FileKind::Other;
}

// Looks at list file `list.name` again as it is now: where it leads, whether
// it is there, and whether it may be replaced as it is. False after a
// message.
bool look_at(ListFile* list) {
  const char* name = list->name.c_str();
  if (host::names_device(name)) {
    report_line("vornik: list file %s is not a regular file", name);
    return false;
  }
  list->path =
      is_console_stream_name(list->name) ? host::current_folder_prefix() + list->name : list->name;
  host::FileStatus status;
  int error = host::query_link_status(list->path.c_str(), &status);
  list->exists = error == 0;
  bool is_link = error == 0 && status.kind == host::FileKind::Link;
  // Links on the way are followed one at a time, as the kernel's rule for
  // sticky folders has them: another user's link in a shared folder could
  // lead to any file of this user's. A link at the end stays; what it leads
  // to is the list.
  std::string target;
  bool linked = false;
  int followed = host::follow_links(list->path.c_str(), &target, &linked);
  if (followed == host::kOthersLink) {
    report_line("vornik: list file %s leads through another user's link in a shared sticky folder",
                name);
    return false;
  }
  if (followed == 0 && linked) {
    list->path = target;
    error = host::query_status(list->path.c_str(), &status);
  } else if (followed != 0) {
    error = followed;
  }
  if (is_link && host::names_nothing(error)) {
    report_line("vornik: list file %s is a link that leads nowhere", name);
    return false;
  }
  if (error != 0 && !host::names_nothing(error)) {
    report_line("vornik: cannot look at list file %s: %s", name, host::error_text(error).c_str());
    return false;
  }
  if (list->exists) {
    if (is_other(status)) {
      report_line("vornik: list file %s is not a regular file", name);
      return false;
    }
    // Another user's list is not writable either: that is said first.
    if (!host::may_give_owner(status)) {
      report_line("vornik: list file %s belongs to another user or to a group not yours", name);
      return false;
    }
    // A read-only list is refused, as the PC's own erase refuses one; a
    // list on a file system mounted read-only is not read-only itself.
    if (!status.writable) {
      if (host::may_create_in(folder_of(list->path).c_str()) == EROFS)
        report_line("vornik: list file %s is on a read-only file system", name);
      else
        report_line("vornik: list file %s is read-only", name);
      return false;
    }
    // Replaced under one name, it would part from its others.
    if (status.links > 1) {
      report_line("vornik: list file %s has more than one name (hard links)", name);
      return false;
    }
    list->status = status;
  }
  std::string folder = folder_of(list->path);
  error = host::may_create_in(folder.c_str());
  if (error != 0) {
    report_folder(folder, error);
    return false;
  }
  // The folder is held from here on; its identity is the one it has now.
  host::FileStatus folder_status;
  error = host::open_folder_of(list->path.c_str(), &list->place);
  if (error == 0)
    error = list->place.file.handle != -1
                ? host::query_open_status(list->place.file, &folder_status)
                : host::query_status(".", &folder_status);
  if (error != 0) {
    report_line("vornik: cannot look at list file %s: %s", name, host::error_text(error).c_str());
    return false;
  }
  list->folder = folder_status.identity;
  list->file_name = list->path.substr(folder.size());
  return true;
}

int wait_for_lock(void* file) {
  return host::lock_for_turns(*static_cast<host::File*>(file));
}

// The whole of the open file `file`, into `contents`. A read error is never
// the end of the list.
int read_whole(const host::File& file, std::string* contents) {
  contents->clear();
  uint64_t got = 0;
  do {
    size_t start = contents->size();
    contents->resize(start + kWriteSize);
    int error = host::read_at(file, start, reinterpret_cast<uint8_t*>(contents->data() + start),
                              kWriteSize, &got);
    contents->resize(start + got);
    if (error != 0)
      return error;
  } while (got == kWriteSize);
  return 0;
}

void report_changed(const ListFile& list) {
  report_line("vornik: list file %s changed while vornik ran; both lists were left as they were",
              list.name.c_str());
}

// Takes list 1 (`list`, looked at) for this run: waits for its lock, which
// another run on it may hold, then reads it whole through the descriptor
// it locked. A list that is absent stays absent for the run: its folder is
// locked, and nothing that appears under its name later is read. False
// after a message, or without one when an interrupt ended the wait.
bool take_list1(ListFile* list) {
  // A run that held the lock may have replaced the list, or made it, by the
  // time this one has it: then the new one is taken, as many times as runs
  // went first. Each turn waits for a run that made progress, so there is no
  // limit on them: a waiting run is never turned away for being late.
  for (;;) {
    host::File file;
    host::File lock;
    int error = 0;
    if (list->exists) {
      error = host::open_shared(list->place, list->file_name.c_str(), &file);
      if (error != 0 && !host::names_nothing(error)) {
        report_line("vornik: cannot read list file %s: %s", list->name.c_str(),
                    host::error_text(error).c_str());
        return false;
      }
      if (error == 0)
        error = host::wait_interruptibly(wait_for_lock, &file);
    } else {
      error = host::lock_folder(list->place, &lock);
    }
    if (error == EINTR)
      return false;
    if (error != 0 && !host::names_nothing(error)) {
      report_line("vornik: cannot lock list file %s: %s", list->name.c_str(),
                  host::error_text(error).c_str());
      return false;
    }
    ListFile now;
    now.name = list->name;
    if (!look_at(&now))
      return false;
    bool same = error == 0 && now.exists == list->exists &&
                (now.exists ? now.status.identity == file.identity : now.folder == list->folder);
    list->path = now.path;
    list->exists = now.exists;
    list->status = now.status;
    list->folder = now.folder;
    list->file_name = now.file_name;
    list->place = std::move(now.place);
    if (!same)
      continue;
    list->lock = std::move(lock);
    if (!list->exists)
      return true;
    error = host::query_open_status(file, &list->read);
    if (error == 0)
      error = read_whole(file, &list->contents);
    if (error != 0) {
      report_line("vornik: cannot read list file %s: %s", list->name.c_str(),
                  host::error_text(error).c_str());
      return false;
    }
    list->held = std::move(file);
    return true;
  }
}

bool same_list(const ListFile& a, const ListFile& b) {
  if (a.exists != b.exists)
    return false;
  if (a.exists)
    return a.status.identity == b.status.identity;
  return a.folder == b.folder && a.file_name == b.file_name;
}

// The list `list` still as it was checked: the same file, or still absent,
// and still replaceable. False after a message.
bool unchanged(const ListFile& list) {
  ListFile now;
  now.name = list.name;
  if (!look_at(&now))
    return false;
  bool same = same_list(now, list) && now.path == list.path;
  // The same file, and not written to since it was read (list 1) or
  // checked (list 2): another program's change is never replaced.
  if (same && list.exists) {
    host::FileStatus status;
    if (list.held.handle != -1) {
      same =
          host::query_open_status(list.held, &status) == 0 && host::same_status(list.read, status);
    } else {
      same = host::same_status(list.status, now.status);
    }
  }
  if (!same) {
    report_changed(list);
    return false;
  }
  return true;
}

int write_out(RunFile* fresh) {
  if (fresh->pending.empty())
    return 0;
  int error = host::write_at(fresh->file, fresh->written,
                             reinterpret_cast<const uint8_t*>(fresh->pending.data()),
                             fresh->pending.size());
  fresh->written += fresh->pending.size();
  fresh->pending.clear();
  return error;
}

void fail(RunFiles* run, RunFile* fresh, const char* what, int error) {
  fresh->failed = true;
  run->writing_failed = true;
  fresh->pending.clear();
  report_line("vornik: cannot %s list file %s: %s", what, run->lists[fresh->list].name.c_str(),
              host::error_text(error).c_str());
}

// The folder a file the run made is in: its list's, held, for a new list.
const host::Folder& folder_of_file(const RunFiles& run, const RunFile& file) {
  return file.new_list ? run.lists[file.list].place : kCurrentFolder;
}

// `name` in `folder` leads to the file the run wrote as `fresh`.
bool is_written_file(const RunFile& fresh, const host::Folder& folder, const std::string& name) {
  host::FileStatus status;
  return host::query_link_status(folder, name.c_str(), &status) == 0 && host::is_regular(status) &&
         status.identity == fresh.identity;
}

// The new list `fresh` is still under its own name.
bool is_written_file(const RunFiles& run, const RunFile& fresh) {
  return is_written_file(fresh, folder_of_file(run, fresh), fresh.in_folder);
}

// The new list `fresh` is in the place of its list.
bool is_in_place(const RunFile& fresh, const ListFile& list) {
  return is_written_file(fresh, list.place, list.file_name);
}

// Puts `fresh` in the place of its list, or back: an exchange with the old
// list, or for a list that was not there a move; both names in the list's
// folder as it was held when the list was checked.
int swap(const RunFile& fresh, const ListFile& list, bool back) {
  const char* own = fresh.in_folder.c_str();
  const char* target = list.file_name.c_str();
  if (list.exists)
    return host::exchange_files(list.place, own, target);
  return back ? host::rename_exclusively(list.place, target, own)
              : host::rename_exclusively(list.place, own, target);
}

// Writes out the rest of the new list `fresh`, gives it what its list has
// besides its contents, now that nothing more is written to it (on POSIX a
// write clears the set-ID bits), and closes it. False after a message.
bool complete(RunFiles* run, RunFile* fresh) {
  if (fresh->failed || run->writing_failed)
    return false;
  if (fresh->complete)
    return true;
  int error = write_out(fresh);
  if (error != 0) {
    fail(run, fresh, "write", error);
    return false;
  }
  const ListFile& list = run->lists[fresh->list];
  if (list.exists) {
    bool owner_kept = false;
    error = host::carry_over_identity(list.place, list.file_name.c_str(), list.status.identity,
                                      fresh->file, &owner_kept);
    if (error == host::kOtherFile) {
      fresh->failed = true;
      report_changed(list);
      return false;
    }
    if (error != 0) {
      fresh->failed = true;
      report_line(
          "vornik: cannot give the new contents of list file %s its owner, permissions "
          "and attributes: %s",
          list.name.c_str(), host::error_text(error).c_str());
      return false;
    }
    if (!owner_kept) {
      fresh->failed = true;
      report_line("vornik: list file %s belongs to another user or to a group not yours",
                  list.name.c_str());
      return false;
    }
  }
  // On the disk before its name does: after a power cut the list is then
  // its old contents or its new ones, never an empty file.
  error = host::seal_file(&fresh->file, true);
  if (error != 0) {
    fail(run, fresh, "write", error);
    return false;
  }
  fresh->complete = true;
  return true;
}

}  // namespace

bool is_console_stream_name(const std::string& name) {
  static const char* const kConsoleNames[] = {"stdin",   "stdout",   "stderr",
                                              "<stdin>", "<stdout>", "<stderr>"};
  for (const char* console : kConsoleNames) {
    if (host::same_ascii_letters(name, console))
      return true;
  }
  return false;
}

std::string fill_pattern(const std::string& pattern, unsigned long number) {
  std::string name = pattern;
  for (size_t i = name.size(); i > 0; --i) {
    if (name[i - 1] == '?') {
      name[i - 1] = static_cast<char>('0' + number % 10);
      number /= 10;
    }
  }
  return name;
}

std::string check_list_file(RunFiles* run, const std::string& name, int number) {
  ListFile list;
  list.name = name;
  if (!look_at(&list))
    return {};
  // What runs killed on the way left is cleaned up before the list is read:
  // a list they left exchanged is put back first.
  if (run->lists.empty())
    clean_up_after_killed_runs(kCurrentFolder, "");
  clean_up_after_killed_runs(list.place, folder_of(list.path));
  if (number == 1 && !take_list1(&list))
    return {};
  // One file named twice, however spelled, is one list: the program gets
  // the same name for it and handles it as one.
  for (const ListFile& earlier : run->lists) {
    if (same_list(earlier, list))
      return earlier.given;
  }
  // A missing list's new file is made with the permissions of a new file:
  // one such file is made and removed now, so that a folder that cannot
  // have it is found before vek runs, not after.
  if (!list.exists) {
    uint32_t permissions = host::new_file_permissions();
    RunFile* probe = create_run_file(run, kNoRecord, list.place, folder_of(list.path),
                                     kNewListPattern, &permissions, false, list.file_name);
    if (probe == nullptr)
      return {};
    if (host::remove_file(list.place, probe->in_folder.c_str(), probe->identity) == 0)
      forget_run_file(run, probe->name);
    else
      probe->in_folder = probe->name;  // left for the end of the run, by its whole name
  }
  list.given = is_console_stream_name(name) ? host::current_folder_prefix() + name : name;
  run->lists.push_back(std::move(list));
  return run->lists.back().given;
}

namespace {

// The lines of `contents`, each without its line end (LF or CR LF).
std::vector<std::string_view> lines_in(const std::string& contents) {
  std::vector<std::string_view> lines;
  size_t next = 0;
  while (next < contents.size()) {
    size_t end = contents.find('\n', next);
    if (end == std::string::npos)
      end = contents.size();
    std::string_view line(contents.data() + next, end - next);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines.push_back(line);
    next = end + 1;
  }
  return lines;
}

}  // namespace

size_t take_listed_clients(RunFiles* run, const std::string& list) {
  ListFile* read = list_given(run, list);
  Comparison& comparison = run->comparison;
  comparison.listed.clear();
  if (read != nullptr) {
    comparison.listed = listed_clients(lines_in(read->contents));
    // Only the clients are wanted from here on, not the bytes they came in.
    std::string().swap(read->contents);
  }
  return comparison.listed.size();
}

bool take_installed_clients(RunFiles* run, const std::string& name, size_t* count) {
  Report& report = run->report;
  InstalledClients shown;
  if (!report.name.empty() && name == report.name) {
    shown = installed_clients(lines_in(report.contents));
    std::string().swap(report.contents);
  }
  run->comparison.installed = std::move(shown.clients);
  *count = run->comparison.installed.size();
  return shown.object_shown;
}

void compare_clients(RunFiles* run, size_t* not_installed, size_t* not_listed) {
  Comparison& c = run->comparison;
  *not_installed = mark_missing(c.listed, c.installed, &c.listed_missing);
  *not_listed = mark_missing(c.installed, c.listed, &c.installed_missing);
}

std::string write_missing(RunFiles* run, const std::string& fresh, int side,
                          const std::string& before, const std::string& after, int* written) {
  const Comparison& c = run->comparison;
  const std::vector<std::string>& clients = side == 1 ? c.listed : c.installed;
  const std::vector<bool>& missing = side == 1 ? c.listed_missing : c.installed_missing;
  std::string messages;
  *written = 0;
  for (size_t i = 0; i < clients.size() && i < missing.size(); ++i) {
    if (!missing[i])
      continue;
    if (write_list_line(run, fresh, clients[i]) != 0)
      *written = 1;
    messages += before;
    messages += clients[i];
    messages += after;
    messages += '\n';
  }
  return messages;
}

bool read_report(RunFiles* run, const std::string& name) {
  Report& report = run->report;
  RunFile* made = run_file(run, name);
  host::File file;
  int error =
      made == nullptr ? ENOENT : host::open_for_reading(host::Folder(), name.c_str(), &file);
  // The file the run made, and no other that took its name meanwhile.
  if (error == 0 && !(file.identity == made->identity))
    error = host::kOtherFile;
  if (error == 0)
    error = read_whole(file, &report.contents);
  if (error != 0) {
    report_line("vornik: cannot read vek's report in %s: %s", name.c_str(),
                host::error_text(error).c_str());
    report.contents.clear();
    return false;
  }
  report.name = name;
  return true;
}

std::string make_temporary_file(RunFiles* run, const std::string& pattern) {
  RunFile* made = create_run_file(run, -1, kCurrentFolder, "", pattern, nullptr, false);
  return made != nullptr ? made->name : std::string();
}

std::string make_new_list(RunFiles* run, const std::string& list) {
  ListFile* checked = list_given(run, list);
  if (checked == nullptr) {
    if (check_list_file(run, list, 2).empty())
      return {};
    checked = list_given(run, list);
  }
  if (checked == nullptr || !unchanged(*checked))
    return {};
  // Private until complete; then it gets the old list's permissions
  // (close_new_list), or those of a new file when there was none.
  uint32_t permissions = host::new_file_permissions();
  RunFile* made = create_run_file(run, static_cast<int>(checked - run->lists.data()),
                                  checked->place, folder_of(checked->path), kNewListPattern,
                                  checked->exists ? nullptr : &permissions, true);
  if (made == nullptr)
    return {};
  made->new_list = true;
  made->list = static_cast<size_t>(checked - run->lists.data());
  return made->name;
}

int write_list_line(RunFiles* run, const std::string& fresh, const std::string& line) {
  RunFile* file = run_file(run, fresh);
  if (file == nullptr || !file->new_list || file->failed || file->complete || run->writing_failed)
    return 1;
  file->pending += line;
  file->pending += host::text_line_end();
  if (file->pending.size() >= kWriteSize) {
    int error = write_out(file);
    if (error != 0) {
      fail(run, file, "write", error);
      return 1;
    }
  }
  return 0;
}

int close_new_list(RunFiles* run, const std::string& fresh) {
  RunFile* file = run_file(run, fresh);
  if (file == nullptr || !file->new_list || file->failed || run->writing_failed)
    return 1;
  int error = write_out(file);
  if (error != 0) {
    fail(run, file, "write", error);
    return 1;
  }
  return 0;
}

namespace {

// One list and the new file that is to take its place.
struct Step {
  RunFile* fresh;
  const ListFile* list;
  // What the exchange put under the new file's name: the old list, or what
  // another program had put in its place meanwhile.
  host::FileStatus displaced;
};

// The old list `list`, which the exchange put under its new file's name
// (found there as `displaced`), is as the run last looked at it: the same
// file, with the size, write time, permissions and single name it had. The
// change time cannot tell: the exchange itself changes it. False after a
// message.
bool kept_as_looked_at(const ListFile& list, const host::FileStatus& displaced) {
  if (!host::is_regular(displaced) || !(displaced.identity == list.status.identity)) {
    report_line(
        "vornik: list file %s was saved anew by another program while vornik ran; that "
        "program's file was left in its place, and both lists as they were",
        list.name.c_str());
    return false;
  }
  const host::FileStatus& looked = list.held.handle != -1 ? list.read : list.status;
  if (displaced.size != looked.size || !(displaced.last_write == looked.last_write) ||
      displaced.attributes != looked.attributes || displaced.links != looked.links) {
    report_changed(list);
    return false;
  }
  return true;
}

// Undoes the first `done` exchanges of `steps`, the last first; only the
// run's own files, the new list still under the list's name and under the
// new list's what the exchange put there: never what another program put
// there since.
void put_back(const std::vector<Step>& steps, size_t done) {
  while (done-- > 0) {
    const Step& step = steps[done];
    host::FileStatus old;
    if (!is_in_place(*step.fresh, *step.list) ||
        (step.list->exists &&
         (host::query_link_status(step.list->place, step.fresh->in_folder.c_str(), &old) != 0 ||
          !(old.identity == step.displaced.identity)))) {
      report_line(
          "vornik: cannot put list file %s back: %s is no longer its old contents; "
          "it keeps its new contents",
          step.list->name.c_str(), step.fresh->name.c_str());
      continue;
    }
    int error = swap(*step.fresh, *step.list, true);
    if (error != 0)
      report_line("vornik: cannot put list file %s back: %s; its old contents are in %s",
                  step.list->name.c_str(), host::error_text(error).c_str(),
                  step.fresh->name.c_str());
  }
}

// The folder of `step`'s list could not be written to the disk: what each
// name holds now, and what a power cut could bring back.
void report_unflushed(const Step& step) {
  if (step.list->exists)
    report_line(
        "vornik: list file %s holds its new contents, and %s its old ones, which a power cut "
        "could still bring back under its name",
        step.list->name.c_str(), step.fresh->name.c_str());
  else
    report_line("vornik: list file %s holds its new contents, which a power cut could still undo",
                step.list->name.c_str());
}

}  // namespace

bool replace_lists(RunFiles* run,
                   const std::vector<std::pair<std::string, std::string>>& replacements) {
  std::vector<Step> steps;
  for (const auto& [fresh, given] : replacements) {
    RunFile* file = run_file(run, fresh);
    const ListFile* list = list_given(run, given);
    if (file == nullptr || !file->new_list || list == nullptr || &run->lists[file->list] != list)
      return false;
    if (!complete(run, file))
      return false;
    steps.push_back({file, list, {}});
  }
  // Both lists as they were checked and both new files as the run wrote
  // them, or neither list is touched.
  for (const Step& step : steps) {
    if (!unchanged(*step.list))
      return false;
    if (!is_written_file(*run, *step.fresh)) {
      report_line("vornik: cannot replace %s: its new contents in %s were replaced meanwhile",
                  step.list->name.c_str(), step.fresh->name.c_str());
      return false;
    }
  }
  // Each exchange goes into the record of its folder, on the disk before it
  // is made: a run killed between the exchanges is put back by the next.
  for (const Step& step : steps) {
    int list = static_cast<int>(step.list - run->lists.data());
    std::string names = hex_of(step.list->file_name) + " " + hex_of(step.fresh->in_folder);
    std::string line = step.list->exists
                           ? "exchange " + names + " " + identity_words(step.list->status.identity)
                           : "move " + names;
    if (!add_to_record(run, list, line, true))
      return false;
  }
  // Each exchange is checked after the fact as well: a name swapped between
  // the look above and the exchange is caught here and exchanged back.
  size_t done = 0;
  bool changed = false;
  for (; done < steps.size(); ++done) {
    Step& step = steps[done];
    int error = swap(*step.fresh, *step.list, false);
    if (error == 0 && !is_in_place(*step.fresh, *step.list)) {
      swap(*step.fresh, *step.list, true);
      report_line("vornik: cannot replace %s: its new contents in %s were replaced meanwhile",
                  step.list->name.c_str(), step.fresh->name.c_str());
      break;
    }
    if (error != 0) {
      report_line("vornik: cannot replace %s with %s: %s", step.list->name.c_str(),
                  step.fresh->name.c_str(), host::error_text(error).c_str());
      break;
    }
    // What the exchange took from the list's name, now under the new
    // list's: the one file a rollback may put back there.
    if (step.list->exists)
      host::query_link_status(step.list->place, step.fresh->in_folder.c_str(), &step.displaced);
  }
  // Another program may have written to a list, or saved it anew by rename,
  // between the last look and the exchange: that edit is now in the file the
  // exchange took away. Each old list is looked at once more where it now
  // lies, and a change since the last look undoes the exchanges.
  if (done == steps.size()) {
    for (const Step& step : steps) {
      if (step.list->exists && !kept_as_looked_at(*step.list, step.displaced)) {
        changed = true;
        break;
      }
    }
  }
  if (done < steps.size() || changed) {
    put_back(steps, done);
    return false;
  }
  // Both new lists are in place; their names go to the disk, and only then
  // do the old ones go. Where a folder cannot be flushed, a power cut could
  // still bring back the old names: the old lists stay, and the run says
  // which list holds what and does not end as a clean run.
  bool flushed = true;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == 1 && steps[1].list->folder == steps[0].list->folder) {
      if (!flushed)
        report_unflushed(steps[1]);
      continue;
    }
    int error = host::flush_folder(steps[i].list->place);
    if (error != 0) {
      report_line("vornik: cannot write %s to the disk: %s",
                  folder_words(folder_of(steps[i].list->path)).c_str(),
                  host::error_text(error).c_str());
      flushed = false;
      report_unflushed(steps[i]);
    }
  }
  // Done: from here on the next run removes the old lists a kill leaves.
  if (flushed) {
    for (const Step& step : steps)
      add_to_record(run, static_cast<int>(step.list - run->lists.data()), "done");
  }
  std::vector<std::string> names;
  for (const Step& step : steps) {
    names.push_back(step.fresh->name);
    if (step.list->exists && flushed) {
      int error = host::remove_file(step.list->place, step.fresh->in_folder.c_str(),
                                    step.list->status.identity);
      if (error != 0)
        report_line("vornik: cannot remove %s, the old contents of list file %s: %s",
                    names.back().c_str(), step.list->name.c_str(), host::error_text(error).c_str());
    }
  }
  for (const std::string& name : names)
    forget_run_file(run, name);
  return flushed;
}

void forget_run_file(RunFiles* run, const std::string& name) {
  for (size_t i = 0; i < run->made.size(); ++i) {
    if (run->made[i].name == name) {
      run->made.erase(run->made.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void remove_run_files(RunFiles* run) {
  // A program the run started may have left a process of its own holding a
  // file open, or be let go of only now by a debugger it crashed into
  // (Windows): the removal is tried again a while.
  constexpr int kTurns = 100;
  constexpr auto kPause = std::chrono::milliseconds(100);
  for (RunFile& file : run->made) {
    host::close_file(&file.file);
    const host::Folder& folder = folder_of_file(*run, file);
    int error = host::remove_file(folder, file.in_folder.c_str(), file.identity);
    for (int turn = 1; turn < kTurns && host::held_elsewhere(error); ++turn) {
      std::this_thread::sleep_for(kPause);
      error = host::remove_file(folder, file.in_folder.c_str(), file.identity);
    }
    // Gone already, or another file under its name now: nothing of the run's.
    if (error != 0 && error != host::kOtherFile && !host::names_nothing(error))
      report_line("vornik: cannot remove %s: %s", file.name.c_str(),
                  host::error_text(error).c_str());
  }
  run->made.clear();
  for (RunRecord& record : run->records) {
    host::FileIdentity identity = record.file.identity;
    // Emptied while still locked: between the close and the removal (which
    // Windows allows only in that order) a run cleaning up this folder finds
    // no mark in it, so that the files it names, gone now or another
    // program's under a reused name and number, are never taken for those of
    // a run that was killed.
    host::truncate_file(record.file, 0);
    host::close_file(&record.file);
    int error = host::remove_file(place_of(*run, record.list), record.name.c_str(), identity);
    if (error != 0 && error != host::kOtherFile && !host::names_nothing(error))
      report_line("vornik: cannot remove %s%s: %s", prefix_of(*run, record.list).c_str(),
                  record.name.c_str(), host::error_text(error).c_str());
  }
  run->records.clear();
}
