// Host parsing: IPv4, IPv6, opaque hosts, and domains, whose non-ASCII forms go through
// UTS #46 processing (idna.cpp, on ICU).
#include "url/host.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "url/idna.hpp"
#include "url/percent_encoding.hpp"

namespace tamvero::url_internal {
namespace {

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7F;
}

// An IPv4 number: decimal, 0x-hex or 0-octal. Values are capped just above 2^32, which is
// enough to tell every failure the parser can meet.
struct Ipv4Number {
  std::uint64_t value;
};

std::optional<Ipv4Number> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return Ipv4Number{0};
  constexpr std::uint64_t CAP = (std::uint64_t{1} << 33);
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
    } else if (radix != 16 && c >= '0' && c <= (radix == 8 ? '7' : '9')) {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > CAP) value = CAP;
  }
  return Ipv4Number{value};
}

bool ends_in_a_number(std::string_view input) {
  // The last label, or the one before a trailing dot.
  if (input.ends_with('.')) input.remove_suffix(1);
  std::string_view last = input.substr(input.rfind('.') == std::string_view::npos ? 0 : input.rfind('.') + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  if (all_digits) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_strictly(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("IPv4 address with more than four parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return make_error("IPv4 address with a part that is not a number");
    numbers.push_back(number->value);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return make_error("IPv4 address part out of range");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_error("IPv4 address out of range");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The longest run of two or more zero pieces, the first one on a tie, becomes "::".
  std::optional<int> compress;
  int longest = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > longest) {
      longest = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t v = address[i];
    do {
      piece.insert(piece.begin(), HEX[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto c = [&]() -> int { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : -1; };
  auto fail = [](const char* why) { return make_error(std::string("IPv6 address: ") + why); };

  if (c() == ':') {
    if (pointer + 1 >= input.size() || input[pointer + 1] != ':') return fail("invalid compression");
    pointer += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (c() != -1) {
    if (piece_index == 8) return fail("too many pieces");
    if (c() == ':') {
      if (compress) return fail("more than one compression");
      ++pointer;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_ascii_hex_digit(c())) {
      int ch = c();
      value = value * 16 + (is_ascii_digit(ch) ? ch - '0' : ascii_lower(char(ch)) - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return fail("invalid IPv4 part");
      pointer -= length;
      if (piece_index > 6) return fail("too many pieces before the IPv4 part");
      int numbers_seen = 0;
      while (c() != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return fail("invalid IPv4 part");
          }
        }
        if (!is_ascii_digit(c())) return fail("invalid IPv4 part");
        while (is_ascii_digit(c())) {
          int number = c() - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv4 part with a leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv4 part out of range");
          ++pointer;
        }
        address[piece_index] = std::uint16_t(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return fail("too few IPv4 parts");
      break;
    } else if (c() == ':') {
      ++pointer;
      if (c() == -1) return fail("ends in ':'");
    } else if (c() != -1) {
      return fail("invalid code point");
    }
    address[piece_index] = std::uint16_t(value);
    ++piece_index;
  }
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return fail("too few pieces");
  }
  return serialise_ipv6(address);
}

Result<std::string> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(static_cast<unsigned char>(c))) {
      return make_error("opaque host with a forbidden code point");
    }
  }
  std::string out;
  append_percent_encoded(out, input, EncodeSet::C0_CONTROL);
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}


}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (is_ascii(domain)) {
    // The web lowercases an ASCII domain whatever UTS #46 would say of it, even of
    // "xn--" labels that do not decode.
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    auto unicode = unicode_domain_to_ascii(domain);
    if (!unicode) return unicode;
    result = std::move(*unicode);
  }
  if (result.empty()) return make_error("empty host");
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
      return make_error("host with a forbidden code point");
    }
  }
  return result;
}

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return make_error("IPv6 address without ']'");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // Most hosts have nothing to decode; they skip the copies.
  const bool plain = input.find('%') == std::string_view::npos && is_ascii(input);
  std::string domain = plain ? std::string(input) : utf8_decode_lossy(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace tamvero::url_internal
