// Percent-encoding, percent-decoding and UTF-8 repair as the URL parser needs them.
// Everything works on UTF-8 bytes: a code point above U+007E is in every encode set, so
// encoding it byte by byte gives the same text as encoding it whole.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamvero::url_internal {

enum class EncodeSet {
  C0_CONTROL,
  FRAGMENT,
  QUERY,
  SPECIAL_QUERY,
  PATH,
  USERINFO,
  COMPONENT,
  FORM_URLENCODED,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `out`, each byte in `set` written as %XX (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

// Replaces each %XX by its byte; a % not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

// Decodes UTF-8 the way browsers do: each maximal invalid subsequence becomes U+FFFD.
// The result is valid UTF-8.
std::string utf8_decode_lossy(std::string_view bytes);

// The pieces of `text` between each `separator`, empty ones included ("strictly split").
std::vector<std::string_view> split_strictly(std::string_view text, char separator);

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex_digit(int c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace tamvero::url_internal
