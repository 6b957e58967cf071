// Domain to ASCII for international names. libidn2 does the UTS #46 mapping, normalisation,
// validity, joiner and bidi checks and the Punycode; its settings differ from the web's in
// three places, each mended here with libidn2's own lookups:
//
// - Its non-transitional lookup checks code points against IDNA2008, which refuses symbols
//   such as U+2603 SNOWMAN that UTS #46 accepts ("☕.example" is "xn--53h.example" on the
//   web). Its transitional lookup checks against the UTS #46 table instead, but maps the
//   deviation characters and skips the bidi rule. So when the non-transitional lookup
//   refuses a code point, and the domain holds no deviation character and no right-to-left
//   script (where the two would differ), the transitional lookup gives the web's answer.
// - It always applies CheckHyphens to Unicode labels ("--" in the third and fourth place, a
//   leading or trailing hyphen). Such a label is mapped piece by piece between its hyphens
//   and encoded here.
// - It always checks DNS lengths. Over-long domains are processed label by label.
// - It applies the bidi rule only to right-to-left labels; the web applies it to every
//   label of such a domain. ASCII labels are checked here.
//
// Still refused, where libidn2 cannot be told otherwise: one Unicode label over 63 bytes
// once encoded, refused symbols together with a deviation character or a right-to-left
// script, and a label that starts with a combining mark right after a hyphen. Still
// accepted: a left-to-right non-ASCII label that breaks the bidi rule in a domain with a
// right-to-left label. "Right-to-left" is judged by the Unicode blocks of those scripts.
#include "url/idna.hpp"

#include <idn2.h>

#include <cstdint>
#include <vector>

#include "url/percent_encoding.hpp"

namespace tamvero::url_internal {
namespace {

struct Lookup {
  int rc = IDN2_OK;
  std::string ascii;
};

Lookup idn2_lookup(const std::string& domain, int flags) {
  uint8_t* output = nullptr;
  Lookup result;
  result.rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(domain.c_str()), &output, flags);
  if (result.rc == IDN2_OK) {
    result.ascii = reinterpret_cast<const char*>(output);
    idn2_free(output);
  }
  return result;
}

Error lookup_error(int rc) { return make_error(std::string("domain to ASCII: ") + idn2_strerror(rc)); }

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < length && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    out.push_back(cp);
    i += length;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The four deviation characters (and capital sharp s, which maps towards one): the only
// code points on which transitional and non-transitional processing differ.
bool is_deviation(char32_t cp) {
  return cp == 0x00DF || cp == 0x03C2 || cp == 0x200C || cp == 0x200D || cp == 0x1E9E;
}

// Blocks of right-to-left scripts. A domain with none of them is not a bidi domain name,
// so the bidi rule has nothing to check.
bool is_in_rtl_block(char32_t cp) {
  return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
         (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
         (cp >= 0x1E800 && cp <= 0x1EFFF);
}

// Non-transitional lookup, falling back to the transitional one where it gives the same
// answer with UTS #46 validity (see the top of the file).
Lookup uts46_lookup(const std::string& text) {
  Lookup result = idn2_lookup(text, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (result.rc != IDN2_DISALLOWED) return result;
  for (char32_t cp : code_points(text)) {
    if (is_deviation(cp) || is_in_rtl_block(cp)) return result;
  }
  Lookup transitional = idn2_lookup(text, IDN2_TRANSITIONAL | IDN2_NFC_INPUT);
  return transitional.rc == IDN2_OK ? transitional : result;
}

bool is_hyphen_error(int rc) { return rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND; }
bool is_length_error(int rc) { return rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_TOO_BIG_LABEL; }

// The mapped code points of an ASCII result ("xn--" labels decoded).
Result<std::u32string> to_unicode(const std::string& ascii) {
  uint32_t* output = nullptr;
  int rc = idn2_to_unicode_8z4z(ascii.c_str(), &output, 0);
  if (rc != IDN2_OK) return lookup_error(rc);
  std::u32string out;
  for (const uint32_t* p = output; *p != 0; ++p) out.push_back(char32_t(*p));
  idn2_free(output);
  return out;
}

// A Unicode label that libidn2 refuses only for its hyphens: each piece between hyphens is
// mapped and checked on its own, and the joined label is encoded here.
Result<std::string> hyphenated_label_to_ascii(std::string_view label) {
  std::u32string mapped;
  std::size_t start = 0;
  for (;;) {
    const std::size_t hyphen = label.find('-', start);
    const std::string piece(label.substr(start, hyphen == std::string_view::npos ? hyphen : hyphen - start));
    if (!piece.empty()) {
      Lookup lookup = uts46_lookup(piece);
      if (lookup.rc != IDN2_OK) return lookup_error(lookup.rc);
      auto unicode = to_unicode(lookup.ascii);
      if (!unicode) return unicode.error();
      mapped += *unicode;
    }
    if (hyphen == std::string_view::npos) break;
    mapped += U'-';
    start = hyphen + 1;
  }
  bool ascii = true;
  for (char32_t cp : mapped) ascii = ascii && cp < 0x80;
  if (ascii) return std::string(mapped.begin(), mapped.end());
  auto encoded = punycode_encode(mapped);
  if (!encoded) return encoded;
  return "xn--" + *encoded;
}

Result<std::string> label_to_ascii(std::string_view label) {
  if (label.empty()) return std::string();
  if (is_ascii(label) && !(label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
                           label[2] == '-' && label[3] == '-')) {
    std::string lower(label);
    for (char& c : lower) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return lower;
  }
  Lookup lookup = uts46_lookup(std::string(label));
  if (lookup.rc == IDN2_OK) return lookup.ascii;
  if (is_hyphen_error(lookup.rc)) return hyphenated_label_to_ascii(label);
  return lookup_error(lookup.rc);
}

// The label separators of UTS #46: the full stop and the three that map to it.
std::vector<std::string_view> split_labels(std::string_view domain) {
  static constexpr std::string_view OTHER_DOTS[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  for (std::size_t i = 0; i < domain.size();) {
    std::size_t width = domain[i] == '.' ? 1 : 0;
    for (auto dot : OTHER_DOTS) {
      if (width == 0 && domain.substr(i, dot.size()) == dot) width = dot.size();
    }
    if (width == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += width;
    start = i;
  }
  labels.push_back(domain.substr(start));
  return labels;
}

int punycode_digit(std::uint32_t d) { return d < 26 ? 'a' + int(d) : '0' + int(d) - 26; }

}  // namespace

Result<std::string> punycode_encode(const std::u32string& label) {
  constexpr std::uint32_t BASE = 36, TMIN = 1, TMAX = 26, SKEW = 38, DAMP = 700;
  auto adapt = [](std::uint32_t delta, std::uint32_t points, bool first) {
    delta = first ? delta / DAMP : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((BASE - TMIN) * TMAX) / 2) {
      delta /= BASE - TMIN;
      k += BASE;
    }
    return k + (BASE - TMIN + 1) * delta / (delta + SKEW);
  };
  std::string output;
  for (char32_t cp : label) {
    if (cp < 0x80) output += char(cp);
  }
  const auto basic = std::uint32_t(output.size());
  std::uint32_t handled = basic;
  if (basic > 0) output += '-';
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < label.size()) {
    std::uint32_t m = UINT32_MAX;
    for (char32_t cp : label) {
      if (cp >= n && cp < m) m = cp;
    }
    if ((m - n) > (UINT32_MAX - delta) / (handled + 1)) return make_error("punycode overflow");
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t cp : label) {
      if (cp < n && ++delta == 0) return make_error("punycode overflow");
      if (cp != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = BASE;; k += BASE) {
        const std::uint32_t t = k <= bias ? TMIN : k >= bias + TMAX ? TMAX : k - bias;
        if (q < t) break;
        output += char(punycode_digit(t + (q - t) % (BASE - t)));
        q = (q - t) / (BASE - t);
      }
      output += char(punycode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

// libidn2 applies the bidi rule only to labels that hold right-to-left characters; UTS #46
// applies it to every label of a domain that has one. For an ASCII label the rule comes
// down to: it starts with a letter and ends with a letter or a digit.
bool ascii_labels_pass_bidi_rule(std::string_view ascii_domain) {
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::string_view label : split_strictly(ascii_domain, '.')) {
    if (label.empty() || label.starts_with("xn--")) continue;
    if (!is_letter(label.front()) || !(is_letter(label.back()) || is_digit(label.back()))) return false;
  }
  return true;
}

Result<std::string> checked_bidi(std::string_view domain, std::string ascii) {
  for (char32_t cp : code_points(domain)) {
    if (is_in_rtl_block(cp)) {
      if (!ascii_labels_pass_bidi_rule(ascii)) return lookup_error(IDN2_BIDI);
      break;
    }
  }
  return ascii;
}

Result<std::string> unicode_domain_to_ascii(std::string_view domain) {
  const std::string input(domain);
  Lookup whole = uts46_lookup(input);
  if (whole.rc == IDN2_OK) return checked_bidi(domain, std::move(whole.ascii));
  if (!is_hyphen_error(whole.rc) && !is_length_error(whole.rc)) return lookup_error(whole.rc);
  // Label by label, so that neither the DNS length of the whole nor one label's hyphens
  // decide for the rest.
  std::string out;
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    if (!first) out += '.';
    first = false;
    auto ascii = label_to_ascii(label);
    if (!ascii) return ascii;
    out += *ascii;
  }
  return checked_bidi(domain, std::move(out));
}

}  // namespace tamvero::url_internal
