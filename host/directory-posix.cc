// POSIX directory search. Only '/' separates folders on this host, and hidden
// files are the names that begin with a dot.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "host/ascii.h"
#include "host/directory.h"

namespace host {

namespace {

bool is_wildcard(char c) {
  return c == '*' || c == '?';
}

bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// '*' takes any run, '?' exactly one character: names here are UTF-8, so the
// continuation bytes of a character go with it. On a mismatch the latest '*'
// takes one byte more and matching resumes behind it, so a name costs at most
// pattern length times name length, never an exponential search.
bool matches(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* star_name = nullptr;
  while (*name != '\0') {
    if (*pattern == '*') {
      star = pattern++;
      star_name = name;
    } else if (*pattern == '?') {
      ++pattern;
      ++name;
      while (is_continuation(*name))
        ++name;
    } else if (*pattern != '\0' && ascii_lower(*pattern) == ascii_lower(*name)) {
      ++pattern;
      ++name;
    } else if (star != nullptr) {
      pattern = star + 1;
      name = ++star_name;
    } else {
      return false;
    }
  }
  while (*pattern == '*')
    ++pattern;
  return *pattern == '\0';
}

// Regular files, and symbolic links that end at one and that the search may
// trust: a link owned by the user running the search, or by the owner of the
// file it leads to. Another user's link to a file that user does not own is
// left out like a folder. Without this, anyone who can write a folder could
// plant "notes.txt -> /etc/shadow" there and have root's "talven '*.txt'"
// rewrite the target. The kernel's own rule for sticky folders does not
// cover it: in a folder the link's owner owns, it follows that owner's links.
// d_type spares a stat per entry wherever the file system fills it in.
bool is_ordinary_file(DIR* folder, const struct dirent* entry) {
  if (entry->d_type == DT_REG)
    return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
    return false;
  struct stat link;
  if (fstatat(dirfd(folder), entry->d_name, &link, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  if (!S_ISLNK(link.st_mode))
    return S_ISREG(link.st_mode);
  struct stat target;
  if (fstatat(dirfd(folder), entry->d_name, &target, 0) != 0 || !S_ISREG(target.st_mode))
    return false;
  return link.st_uid == geteuid() || link.st_uid == target.st_uid;
}

int search_folder(DIR* folder, const char* name_pattern, std::vector<std::string>* names) {
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(folder);
    if (entry == nullptr)
      return errno;
    if (entry->d_name[0] == '.')
      continue;
    if (!matches(name_pattern, entry->d_name))
      continue;
    if (is_ordinary_file(folder, entry))
      names->push_back(entry->d_name);
  }
}

}  // namespace

size_t find_wildcard(const std::string& argument) {
  return argument.find_first_of("*?");
}

int find_files(const std::string& pattern, std::vector<std::string>* names) {
  // A drive letter and colon name no drive here.
  if (pattern.size() >= 2 && pattern[1] == ':' && is_ascii_letter(pattern[0])) {
    return ENOENT;
  }
  size_t slash = pattern.rfind('/');
  size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  for (size_t i = 0; i < name_start; ++i) {
    if (is_wildcard(pattern[i]))
      return ENOENT;
  }
  // Callers put the typed text up to the last backslash before the first
  // wildcard in front of each name, taking the backslash as a folder
  // separator. Here it is part of a name, so no name found could be put
  // behind that text to name its file: such a folder cannot exist here.
  for (size_t i = name_start; i < pattern.size() && !is_wildcard(pattern[i]); ++i) {
    if (pattern[i] == '\\')
      return ENOENT;
  }
  try {
    std::string folder_name = name_start == 0 ? std::string(".") : pattern.substr(0, name_start);
    DIR* folder = opendir(folder_name.c_str());
    if (folder == nullptr)
      return errno != 0 ? errno : ENOENT;
    int result = 0;
    try {
      result = search_folder(folder, pattern.c_str() + name_start, names);
    } catch (const std::bad_alloc&) {
      result = ENOMEM;
    }
    closedir(folder);
    return result;
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
}

}  // namespace host
