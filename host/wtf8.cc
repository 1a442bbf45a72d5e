/*
 * Converts between UTF-16 code units and WTF-8 bytes. wtf8_from_utf16 joins a lead surrogate with
 * a trail right after it into one code point; every other unit, lone surrogates included, goes to
 * append_code_point as a code point of its own. utf16_from_wtf8 decodes with decode_one, which
 * takes the three-byte form of a surrogate like any other character, so a lead's bytes followed by
 * a trail's bytes become two units that pair again. append_unit splits each code point above
 * U+FFFF into a pair.
 */
#include "host/wtf8.h"

namespace host {

namespace {

bool is_lead_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_trail_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

void append_code_point(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void append_unit(char32_t c, std::u16string* out) {
  if (c >= 0x10000) {
    // U+1F600 less 0x10000 is 0xF600; its top ten bits, 0x3D, give lead D83D, and its low ten
    // bits, 0x200, give trail DE00.
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out->push_back(static_cast<char16_t>(c));
  }
}

// Decodes one character at `bytes[*i]`, advancing `*i`; any sequence that is
// malformed, overlong or beyond U+10FFFF gives U+FFFD for its first byte.
char32_t decode_one(std::string_view bytes, size_t* i) {
  unsigned char first = static_cast<unsigned char>(bytes[*i]);
  // The lead byte sets the length. Bytes 80 to C1 get 0: continuation bytes, and the lead bytes of
  // overlong two-byte forms.
  size_t length = first < 0x80                     ? 1
                  : first >= 0xF0 && first <= 0xF4 ? 4
                  : first >= 0xE0                  ? 3
                  : first >= 0xC2 && first < 0xE0  ? 2
                                                   : 0;
  // Bytes F5 to FF fell into the three-byte branch above; no sequence may start with them.
  if (first >= 0xF5)
    length = 0;
  if (length == 0 || *i + length > bytes.size()) {
    // Only one byte is skipped, so the bytes after it are decoded afresh; the input "a\xc3" gives
    // a, then U+FFFD.
    ++*i;
    return 0xFFFD;
  }
  // Keeps the lead byte's payload bits; for length 3, 0x7F >> 3 is 0x0F, the low four bits of E2.
  char32_t c = length == 1 ? first : first & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(bytes[*i + k]);
    if ((next & 0xC0) != 0x80) {
      // Again only the lead byte is dropped: C3 followed by ( gives U+FFFD and then (.
      ++*i;
      return 0xFFFD;
    }
    c = (c << 6) | (next & 0x3F);
  }
  // This table holds the smallest value each length may encode, so overlong forms fail. E0 80 AF
  // decodes to 0x2F, which is below 0x800, and its three bytes then become three U+FFFD, one at a
  // time.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF) {
    ++*i;
    return 0xFFFD;
  }
  *i += length;
  return c;
}

}  // namespace

std::string wtf8_from_utf16(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (is_lead_surrogate(c) && i + 1 < wide.size() && is_trail_surrogate(wide[i + 1])) {
      // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    append_code_point(c, &out);
  }
  return out;
}

std::u16string utf16_from_wtf8(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size())
    append_unit(decode_one(bytes, &i), &out);
  return out;
}

}  // namespace host
