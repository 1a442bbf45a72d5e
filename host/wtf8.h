// Names as the Windows API has them (UTF-16 code units, which need not pair
// up) carried inside as bytes. WTF-8 is UTF-8 that also encodes an unpaired
// surrogate as the three bytes its code point would take, so every name a
// directory search returns comes back out exactly as it went in. Pure code:
// the same on every host, so its tests run anywhere.
#ifndef HOST_WTF8_H_
#define HOST_WTF8_H_

#include <string>
#include <string_view>

namespace host {

// Paired surrogates become one four-byte character; unpaired ones their own
// three bytes.
std::string wtf8_from_utf16(std::u16string_view wide);

// The inverse of wtf8_from_utf16. A three-byte lead surrogate followed by a
// three-byte trail surrogate (two names joined) becomes the pair they spell.
// Bytes that are no WTF-8 at all each become U+FFFD; they cannot come from a
// name the host gave us.
std::u16string utf16_from_wtf8(std::string_view bytes);

}  // namespace host

#endif  // HOST_WTF8_H_
