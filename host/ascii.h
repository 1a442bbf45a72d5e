// The case of ASCII letters, whatever the locale: .editorconfig words, command
// keywords, drive letters, device names and the names a pattern matches all
// take it this way on every host. Other bytes of UTF-8 and other UTF-16 units
// stay as they are. Written once here, so that no two places can differ.
#ifndef HOST_ASCII_H_
#define HOST_ASCII_H_

#include <string_view>

namespace host {

template <typename Char>
constexpr bool is_ascii_letter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

// The fold: A to Z become a to z.
template <typename Char>
constexpr Char ascii_lower(Char c) {
  return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
}

// The other way, for names the host writes in capitals (drive letters).
template <typename Char>
constexpr Char ascii_upper(Char c) {
  return c >= Char('a') && c <= Char('z') ? static_cast<Char>(c - Char('a') + Char('A')) : c;
}

// True when `a` and `b` are equal but for the case of ASCII letters.
constexpr bool same_ascii_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i]))
      return false;
  }
  return true;
}

}  // namespace host

#endif  // HOST_ASCII_H_
