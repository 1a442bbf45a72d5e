#include "host/win32_rules.h"

#include <vector>

namespace host {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool has_drive(std::string_view name) {
  return name.size() >= 2 && is_letter(name[0]) && name[1] == ':';
}

// Splits an absolute path into its root in long form (\\?\C: or
// \\?\UNC\server\share) and the rest; false when `path` is not absolute.
// `rest` points into `path`.
bool split_root(std::string_view path, std::string* root, std::string_view* rest) {
  bool unc = false;
  if (path.substr(0, 8) == "\\\\?\\UNC\\") {
    path.remove_prefix(8);
    unc = true;
  } else if (path.substr(0, 4) == "\\\\?\\") {
    path.remove_prefix(4);
  } else if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    path.remove_prefix(2);
    unc = true;
  }
  if (!unc) {
    if (!has_drive(path) || path.size() < 3 || !is_separator(path[2]))
      return false;
    *root = std::string("\\\\?\\") + upper(path[0]) + ':';
    *rest = path.substr(2);
    return true;
  }
  // \\server\share: both parts belong to the root, which ".." cannot leave.
  size_t server_end = path.find_first_of("\\/");
  size_t share_end = server_end == std::string_view::npos
                         ? std::string_view::npos
                         : path.find_first_of("\\/", server_end + 1);
  if (share_end == std::string_view::npos)
    share_end = path.size();
  *root = "\\\\?\\UNC\\";
  for (char c : path.substr(0, share_end))
    root->push_back(is_separator(c) ? '\\' : c);
  *rest = path.substr(share_end);
  return true;
}

// Appends the components of `rest` to `parts`, "." dropped and ".." taking
// the one before it away (never the root).
void add_components(std::string_view rest, std::vector<std::string_view>* parts) {
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos)
      end = rest.size();
    std::string_view part = rest.substr(start, end - start);
    if (part == "..") {
      if (!parts->empty())
        parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->push_back(part);
    }
    start = end + 1;
  }
}

}  // namespace

bool names_file_on_volume(std::string_view path) {
  std::string root;
  std::string_view rest;
  if (path.substr(0, 4) != "\\\\?\\" || !split_root(path, &root, &rest))
    return false;
  std::vector<std::string_view> parts;
  add_components(rest, &parts);
  return !parts.empty();
}

size_t literal_prefix_length(std::string_view argument) {
  return argument.substr(0, 4) == "\\\\?\\" ? 4 : 0;
}

std::string long_path(std::string_view name, const CurrentFolder& current_folder) {
  if (name.empty() || name.substr(0, 4) == "\\\\?\\" || name.substr(0, 4) == "\\\\.\\")
    return std::string(name);
  std::string root;
  std::string_view rest;
  std::string base;
  std::vector<std::string_view> parts;
  if (!split_root(name, &root, &rest)) {
    // Relative to a current folder: the process's own, or that of the drive
    // named in front (c:notes.txt), keeping only its root for \notes.txt.
    char drive = has_drive(name) ? upper(name[0]) : '\0';
    base = current_folder(drive);
    if (drive != '\0')
      name.remove_prefix(2);
    std::string_view base_rest;
    if (!split_root(base, &root, &base_rest))
      return std::string(name);  // no usable current folder: the name fails as it is
    if (drive != '\0' || name.empty() || !is_separator(name[0]))
      add_components(base_rest, &parts);
    rest = name;
  }
  add_components(rest, &parts);
  std::string path = root;
  for (std::string_view part : parts) {
    path.push_back('\\');
    path.append(part);
  }
  // A name that ends in a separator names a folder; it keeps saying so, and
  // a root always ends in one.
  if (parts.empty() || (!rest.empty() && is_separator(rest.back())))
    path.push_back('\\');
  return path;
}

}  // namespace host
