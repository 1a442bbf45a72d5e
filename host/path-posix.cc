/*
 * Turns names into absolute paths on POSIX: absolute_path splits at the last slash, resolves the
 * folder part with realpath and appends the last part as typed; folder_part_length reports that
 * split so callers can reuse a resolved folder. The other functions pass bytes through unchanged.
 */
#include <errno.h>
#include <stdlib.h>

#include <string>
#include <string_view>

#include "host/path.h"

namespace host {

int kept_path(const char* name, std::string* absolute) {
  return absolute_path(name, absolute);
}

int absolute_path(const char* name, std::string* absolute) {
  std::string_view whole(name);
  if (whole.empty())
    return ENOENT;
  size_t slash = whole.rfind('/');
  std::string_view last = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  // A name that ends in a folder ("x/", "x/..") has no last part to keep.
  bool folder_only = last.empty() || last == "." || last == "..";
  std::string folder;
  if (folder_only)
    folder = whole;
  else if (slash == std::string_view::npos)
    folder = ".";
  else if (slash == 0)
    folder = "/";
  else
    folder = whole.substr(0, slash);
  // realpath takes a file for the folder part's last name; "/." takes only a folder.
  folder += "/.";
  // With nullptr, realpath allocates its result, which is freed after copying; "real/sub/a.c"
  // resolves "real/sub/." and then gets "/a.c" appended.
  char* resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr)
    return errno != 0 ? errno : ENOENT;
  *absolute = resolved;
  free(resolved);
  if (!folder_only) {
    // realpath gives "/" for "/.", so "/new.txt" comes out as "/new.txt", not "//new.txt".
    if (absolute->back() != '/')
      absolute->push_back('/');
    absolute->append(last);
  }
  return 0;
}

size_t folder_part_length(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..")
    return std::string_view::npos;
  // Counts the folder part with its slash: "src/a.c" gives 7 - 3 = 4.
  return name.size() - last.size();
}

bool is_absolute_path(std::string_view path) {
  return !path.empty() && path[0] == '/';
}

void use_forward_slashes(std::string*) {}

int utf8_to_runtime_name(const std::string& name, std::string* runtime_name) {
  *runtime_name = name;
  return 0;
}

std::string runtime_name_to_utf8(const std::string& runtime_name) {
  return runtime_name;
}

}  // namespace host
