// The URL Standard's percent-encode sets, each a 128-bit table of the ASCII bytes it holds.
#include "url/percent_encoding.hpp"

#include <array>
#include <cstdint>

namespace tamvero::url_internal {
namespace {

using AsciiSet = std::array<bool, 128>;

// Returns a copy of `set` with each byte of `extra` added. Because it is constexpr and takes its
// base by value, the sets below are built at compile time, each from an earlier one.
constexpr AsciiSet with(AsciiSet set, std::string_view extra) {
  for (char c : extra) set[static_cast<unsigned char>(c)] = true;
  return set;
}

// Holds 0x00 to 0x1F and 0x7F. Bytes from 0x80 up have no entry in any table; in_encode_set and
// append_percent_encoded treat them as members instead.
constexpr AsciiSet make_c0_control() {
  AsciiSet set{};
  for (int c = 0; c < 0x20; ++c) set[c] = true;
  set[0x7F] = true;  // "greater than U+007E"
  return set;
}

constexpr AsciiSet C0_CONTROL_SET = make_c0_control();
// Each set extends the one it is built from, so PATH holds all of QUERY and FORM_URLENCODED holds
// all of COMPONENT. FRAGMENT branches off C0_CONTROL, and SPECIAL_QUERY branches off QUERY.
constexpr AsciiSet FRAGMENT_SET = with(C0_CONTROL_SET, " \"<>`");
constexpr AsciiSet QUERY_SET = with(C0_CONTROL_SET, " \"#<>");
constexpr AsciiSet SPECIAL_QUERY_SET = with(QUERY_SET, "'");
constexpr AsciiSet PATH_SET = with(QUERY_SET, "?^`{}");
constexpr AsciiSet USERINFO_SET = with(PATH_SET, "/:;=@[\\]|");
constexpr AsciiSet COMPONENT_SET = with(USERINFO_SET, "$%&+,");
constexpr AsciiSet FORM_SET = with(COMPONENT_SET, "!'()~");

const AsciiSet& table(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0_CONTROL: return C0_CONTROL_SET;
    case EncodeSet::FRAGMENT: return FRAGMENT_SET;
    case EncodeSet::QUERY: return QUERY_SET;
    case EncodeSet::SPECIAL_QUERY: return SPECIAL_QUERY_SET;
    case EncodeSet::PATH: return PATH_SET;
    case EncodeSet::USERINFO: return USERINFO_SET;
    case EncodeSet::COMPONENT: return COMPONENT_SET;
    case EncodeSet::FORM_URLENCODED: return FORM_SET;
  }
  // Reached only for a value outside the enumerators.
  return C0_CONTROL_SET;
}

// Callers check is_ascii_hex_digit first. Anything that is not a digit or 'a' to 'f' is read as
// upper case, so 'F' gives 15.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return byte >= 0x80 || table(set)[byte]; }

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const AsciiSet& t = table(set);
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    // For example, a space with FRAGMENT becomes "%20" and the lead byte 0xC3 of "é" becomes
    // "%C3", while a letter is copied as it is.
    if (byte < 0x80 && !t[byte]) {
      out += ch;
    } else {
      out += '%';
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text: "%41" gives 'A', while "%4" at the end and "%zz" are
    // copied unchanged. The decoded byte may be anything, including 0x00 or part of invalid UTF-8.
    if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex_digit(text[i + 1]) &&
        is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string_view> split_strictly(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    // Each separator closes one piece, so "a&&b" gives "a", "", "b", and an empty text gives a
    // single empty piece.
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::string utf8_decode_lossy(std::string_view bytes) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += char(b);
      ++i;
      continue;
    }
    // The Encoding Standard's UTF-8 decoder: the lead byte fixes the length and the range
    // of the first continuation byte; a byte outside it ends the sequence as an error.
    int needed = 0;
    // lower and upper bound only the first continuation byte; the loop resets them to 0x80..0xBF
    // for the later ones.
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      // A byte from 0x80 to 0xC1 or from 0xF5 to 0xFF cannot start a sequence and becomes one
      // U+FFFD on its own.
      out += REPLACEMENT;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int seen = 0;
    while (seen < needed && j < bytes.size()) {
      auto next = static_cast<unsigned char>(bytes[j]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++j;
    }
    // A sequence cut short yields one U+FFFD for all the bytes it took, and decoding restarts at
    // the byte that broke it. "\xE2\x82A" gives U+FFFD then 'A'. "\xE0\x80" gives two U+FFFD,
    // since 0x80 is below 0xE0's lower bound of 0xA0.
    if (seen == needed) {
      out.append(bytes.substr(i, j - i));
    } else {
      out += REPLACEMENT;
    }
    i = j;
  }
  return out;
}

}  // namespace tamvero::url_internal
