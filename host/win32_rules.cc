#include "host/win32_rules.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/ascii.h"

namespace host {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool has_drive(std::string_view name) {
  return name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':';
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
    *root = std::string("\\\\?\\") + ascii_upper(path[0]) + ':';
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
    char drive = has_drive(name) ? ascii_upper(name[0]) : '\0';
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

std::string without_long_prefix(std::string_view path) {
  if (path.substr(0, 8) == "\\\\?\\UNC\\")
    return "\\\\" + std::string(path.substr(8));
  if (path.substr(0, 4) == "\\\\?\\" && has_drive(path.substr(4)))
    return std::string(path.substr(4));
  return std::string(path);
}

namespace {

// The search's own meta characters for its MS-DOS rules.
constexpr char16_t kDosStar = u'<';  // any run up to the name's last dot
constexpr char16_t kDosQm = u'>';    // one character, or none at a dot or the end
constexpr char16_t kDosDot = u'"';   // a dot, or nothing at the end

// The pattern as the directory search takes it: '?' is always the MS-DOS
// question mark, a dot before '?' or '*' the MS-DOS dot, and "*." at the end
// the MS-DOS star.
std::u32string translate(std::u32string_view pattern) {
  if (pattern.empty() || pattern == U"*" || pattern == U"*.*")
    return U"*";
  std::u32string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    char32_t c = pattern[i];
    if (c == u'?') {
      out.push_back(kDosQm);
    } else if (c == u'.' && i >= 1 && i + 1 == pattern.size() && pattern[i - 1] == u'*') {
      out.back() = kDosStar;
    } else if (c == u'.' && i + 1 < pattern.size() &&
               (pattern[i + 1] == u'?' || pattern[i + 1] == u'*')) {
      out.push_back(kDosDot);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The characters of a UTF-16 text: a surrogate pair is one, so that '?'
// takes an emoji whole; an unpaired surrogate stays one of its own.
std::u32string characters(std::u16string_view text) {
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace

bool long_name_matches(std::u16string_view pattern_units, std::u16string_view name_units) {
  std::u32string expression = translate(characters(pattern_units));
  std::u32string name = characters(name_units);
  size_t m = expression.size();
  size_t last_dot = name.rfind(u'.');
  // The set of places in the expression reached so far: each name character
  // moves every place on at once, so no name costs more than its length times
  // the pattern's.
  std::vector<char> here(m + 1, 0);
  std::vector<char> next(m + 1, 0);
  here[0] = 1;
  for (size_t position = 0;; ++position) {
    bool finished = position == name.size();
    char32_t c = finished ? U'\0' : name[position];
    // Moves that take no character only ever lead forward.
    for (size_t i = 0; i < m; ++i) {
      if (!here[i])
        continue;
      char32_t e = expression[i];
      if (e == u'*' || e == kDosStar || (e == kDosDot && finished) ||
          (e == kDosQm && (finished || c == u'.'))) {
        here[i + 1] = 1;
      }
    }
    if (finished)
      return here[m] != 0;
    bool any = false;
    std::fill(next.begin(), next.end(), 0);
    for (size_t i = 0; i < m; ++i) {
      if (!here[i])
        continue;
      char32_t e = expression[i];
      size_t to = i + 1;
      bool takes = false;
      if (e == u'*') {
        to = i;
        takes = true;
      } else if (e == kDosStar) {
        to = i;
        takes = c != u'.' || position < last_dot;  // never the last dot
      } else if (e == kDosDot) {
        takes = c == u'.';
      } else if (e == kDosQm) {
        takes = c != u'.';
      } else {
        takes = ascii_lower(e) == ascii_lower(c);
      }
      if (takes) {
        next[to] = 1;
        any = true;
      }
    }
    if (!any)
      return false;
    here.swap(next);
  }
}

namespace {

constexpr uint32_t kReadOnly = 0x1;
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kNormal = 0x80;
// Read-only, hidden, system, archive, temporary, offline, not indexed: what
// SetFileInformationByHandle takes.
constexpr uint32_t kSettable = 0x1 | 0x2 | 0x4 | 0x20 | 0x100 | 0x1000 | 0x2000;

uint32_t settable(uint32_t attributes) {
  attributes &= kSettable;
  return attributes != 0 ? attributes : kNormal;
}

}  // namespace

bool is_dos_device_name(std::string_view name) {
  size_t start = name.find_last_of("\\/:");
  // "prn:" is the device too: the colon ends its name.
  if (start != std::string_view::npos && start + 1 == name.size() && name.back() == ':') {
    name.remove_suffix(1);
    start = name.find_last_of("\\/:");
  }
  std::string_view last = start == std::string_view::npos ? name : name.substr(start + 1);
  std::string_view base = last.substr(0, last.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.remove_suffix(1);
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (same_ascii_letters(base, device))
      return true;
  }
  std::string_view kind = base.substr(0, 3);
  return base.size() == 4 && (same_ascii_letters(kind, "COM") || same_ascii_letters(kind, "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

uint32_t attributes_to_restore(uint32_t kept, uint32_t now) {
  return settable((kept & ~kArchive) | (now & kArchive));
}

uint32_t without_read_only(uint32_t attributes) {
  return settable(attributes & ~kReadOnly);
}

bool only_read_only_added(uint32_t asked, uint32_t now) {
  uint32_t differ = (asked ^ now) & ~kArchive;
  return (differ & ~kReadOnly) == 0 && (differ & now & kReadOnly) == 0;
}

uint32_t with_archive(uint32_t attributes) {
  return settable(attributes | kArchive);
}

}  // namespace host
