#include "launcher/run_files.h"

#include <cstdio>
#include <random>
#include <string_view>

#include "host/file.h"

namespace {

struct RunFile {
  std::string name;
  host::FileIdentity identity;
};

// The files this run made and still owns, in the order it made them.
std::vector<RunFile> run_files;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The name of the list files' new contents, beside them.
const char kNewListPattern[] = "QXTEMP.???";

// Creates a file after `pattern`, trying every name it allows from a random
// one on, so that runs side by side seldom try the same names; a name that
// is taken, by a file, a link or anything else, is passed over.
std::string create_run_file(const std::string& pattern, const uint32_t* permissions) {
  unsigned long names = 1;
  for (char c : pattern) {
    if (c == '?' && names < 1000000000)
      names *= 10;
  }
  static std::mt19937 random(std::random_device{}());
  unsigned long start = std::uniform_int_distribution<unsigned long>(0, names - 1)(random);
  for (unsigned long i = 0; i < names; ++i) {
    std::string name = fill_pattern(pattern, (start + i) % names);
    host::File file;
    int error = host::create_new_file(name.c_str(), permissions, host::Visibility::Shown, &file);
    if (error == 0)
      error = host::close_file(&file);
    if (error == 0) {
      run_files.push_back({name, file.identity});
      return name;
    }
    if (error != host::kNameTaken) {
      std::fprintf(stderr, "vornik: cannot create %s: %s\n", name.c_str(),
                   host::error_text(error).c_str());
      return {};
    }
  }
  std::fprintf(stderr, "vornik: cannot create %s: every such name is taken\n", pattern.c_str());
  return {};
}

// The status of what has the name `name`, a link followed or not; false after
// a message when it cannot be found out. `*absent` tells that nothing has it.
bool look_at(const std::string& name, bool follow_link, host::FileStatus* status, bool* absent) {
  int error = follow_link ? host::query_status(name.c_str(), status)
                          : host::query_link_status(name.c_str(), status);
  *absent = host::names_nothing(error);
  if (error == 0 || *absent)
    return true;
  std::fprintf(stderr, "vornik: cannot look at list file %s: %s\n", name.c_str(),
               host::error_text(error).c_str());
  return false;
}

bool is_other(const host::FileStatus& status) {
  return status.kind == host::FileKind::Folder || status.kind == host::FileKind::Other;
}

// A list file may be replaced when it is absent, a link (which is replaced,
// not followed) or a regular file without the read-only state, as the PC's
// own erase refuses a read-only file.
bool may_replace(const std::string& list) {
  host::FileStatus status;
  bool absent = false;
  if (!look_at(list, false, &status, &absent))
    return false;
  if (absent)
    return true;
  if (is_other(status)) {
    std::fprintf(stderr, "vornik: list file %s is not a regular file\n", list.c_str());
    return false;
  }
  if (host::is_regular(status) && !status.writable) {
    std::fprintf(stderr, "vornik: list file %s is read-only\n", list.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool is_console_stream_name(const std::string& name) {
  static const char* const kConsoleNames[] = {"stdin",   "stdout",   "stderr",
                                              "<stdin>", "<stdout>", "<stderr>"};
  for (const char* console : kConsoleNames) {
    std::string_view known(console);
    if (known.size() != name.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = lower(name[i]) == known[i];
    if (same)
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

std::string check_list_file(const std::string& name) {
  // What the interpreter would open: a link counts as what it leads to, so
  // a link to a device is refused as the device is.
  host::FileStatus status;
  bool absent = false;
  if (!look_at(name, true, &status, &absent))
    return {};
  if (!absent && is_other(status)) {
    std::fprintf(stderr, "vornik: list file %s is not a regular file\n", name.c_str());
    return {};
  }
  if (is_console_stream_name(name))
    return host::current_folder_prefix() + name;
  return name;
}

std::string make_temporary_file(const std::string& pattern) {
  return create_run_file(pattern, nullptr);
}

std::string make_new_list(const std::string& list) {
  if (!may_replace(list))
    return {};
  host::FileStatus status;
  uint32_t permissions = host::new_file_permissions();
  if (host::query_status(list.c_str(), &status) == 0 && host::is_regular(status))
    permissions = status.attributes;
  std::string folder = list.substr(0, host::file_name_start(list.c_str()));
  return create_run_file(folder + kNewListPattern, &permissions);
}

bool replace_lists(const std::vector<std::pair<std::string, std::string>>& replacements) {
  for (const auto& [fresh, list] : replacements) {
    if (!may_replace(list))
      return false;
  }
  // The caller holds interrupts back (launcher/interpreter.cc), so both
  // lists are replaced or neither is.
  bool replaced = true;
  for (const auto& [fresh, list] : replacements) {
    int error = host::replace_file(fresh.c_str(), list.c_str());
    if (error != 0) {
      std::fprintf(stderr, "vornik: cannot replace %s with %s: %s\n", list.c_str(), fresh.c_str(),
                   host::error_text(error).c_str());
      replaced = false;
      break;
    }
    forget_run_file(fresh);
  }
  return replaced;
}

void forget_run_file(const std::string& name) {
  for (size_t i = 0; i < run_files.size(); ++i) {
    if (run_files[i].name == name) {
      run_files.erase(run_files.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void remove_run_files() {
  for (const RunFile& file : run_files)
    host::remove_file(file.name.c_str(), file.identity);
  run_files.clear();
}
