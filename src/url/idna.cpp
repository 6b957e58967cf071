// Domain to ASCII through ICU's UTS #46 (uidna_openUTS46), the implementation the web engine
// uses as well, in the ICU found at run time (icu.hpp). Without one, international domains are
// refused rather than guessed at.
//
// ICU 72 (Debian 12's) carries the UTS #46 mapping table of Unicode 15.0. The table of Unicode 15.1, which
// later versions keep, maps U+1E9E to U+00DF instead of "ss"; maps Palochka, the Georgian
// capitals, U+2132, U+2183 and five CJK compatibility ideographs that 15.0 refused; and
// ignores the Hangul fillers, two Khmer vowels, U+180E, invisible operators and musical beam
// marks that 15.0 refused. Those code points are rewritten here before ICU sees the domain,
// which is what the newer table's mapping step does with them. Left as ICU 72 has them: U+1806,
// which became valid but cannot be rewritten into anything ICU 72 accepts, and the characters
// that Unicode 16 and later added, which ICU 72 does not know. Both are refused. A newer ICU
// maps these code points the same way itself, so the rewrite changes nothing there.
#include "url/idna.hpp"

#include <cstdint>

#include "url/icu.hpp"

namespace tamvero::url_internal {
namespace {

const UIDNA* web_uts46(const IcuFunctions& icu) {
  static UIDNA* const idna = [&] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened =
        icu.uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ICU always checks hyphens and DNS lengths; the web switches CheckHyphens and
// VerifyDnsLength off.
constexpr std::uint32_t IGNORED_ERRORS = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                         UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                         UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

constexpr char32_t IGNORED = U'\0';

// The newer table's entry for a code point where it differs from ICU 72's: the code point it
// maps to, or IGNORED. Every other code point is returned unchanged.
char32_t newer_mapping(char32_t cp) {
  if (cp >= 0x10A0 && cp <= 0x10C5) return cp - 0x10A0 + 0x2D00;  // Georgian capitals
  if (cp >= 0x1D173 && cp <= 0x1D17A) return IGNORED;            // musical beams, ties, slurs
  if (cp >= 0x2061 && cp <= 0x2063) return IGNORED;               // invisible operators
  if (cp >= 0x206A && cp <= 0x206F) return IGNORED;               // deprecated format controls
  switch (cp) {
    case 0x04C0: return 0x04CF;
    case 0x1E9E: return 0x00DF;
    case 0x2132: return 0x214E;
    case 0x2183: return 0x2184;
    case 0x2F868: return 0x36FC;
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    case 0x115F: case 0x1160: case 0x17B4: case 0x17B5: case 0x180E: case 0x3164: case 0xFFA0:
      return IGNORED;
    default:
      return cp;
  }
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
    return;
  }
  const int extra = cp < 0x800 ? 1 : cp < 0x10000 ? 2 : 3;
  static constexpr unsigned char LEAD[] = {0, 0xC0, 0xE0, 0xF0};
  out += char(LEAD[extra] | (cp >> (6 * extra)));
  for (int shift = 6 * (extra - 1); shift >= 0; shift -= 6) out += char(0x80 | ((cp >> shift) & 0x3F));
}

// The domain with the newer table's mappings applied. Input is valid UTF-8.
std::string with_newer_mappings(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  for (std::size_t i = 0; i < domain.size();) {
    const auto lead = static_cast<unsigned char>(domain[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    const char32_t mapped = newer_mapping(cp);
    if (mapped == cp) {
      out.append(domain.substr(i, length));
    } else if (mapped != IGNORED) {
      append_utf8(out, mapped);
    }
    i += length;
  }
  return out;
}

std::string hex(std::uint32_t value) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), DIGITS[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

}  // namespace

Result<std::string> unicode_domain_to_ascii(std::string_view domain) {
  const auto& found = system_icu();
  if (!found) return make_error("domain to ASCII: " + found.error().message);
  const IcuFunctions& icu = *found;
  const UIDNA* idna = web_uts46(icu);
  if (idna == nullptr) return make_error("domain to ASCII: ICU's UTS #46 processing is not available");
  const std::string input = with_newer_mappings(domain);
  // ToASCII output is ASCII and rarely longer than the UTF-8 input; ICU says how much it needs
  // when it is.
  std::string ascii(input.size() + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = icu.uidna_nameToASCII_UTF8(idna, input.data(), int32_t(input.size()), ascii.data(),
                                              int32_t(ascii.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    ascii.resize(std::size_t(length));
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    length = icu.uidna_nameToASCII_UTF8(idna, input.data(), int32_t(input.size()), ascii.data(),
                                        int32_t(ascii.size()), &info, &status);
  }
  if (U_FAILURE(status)) return make_error(std::string("domain to ASCII: ") + icu.u_errorName(status));
  if ((info.errors & ~IGNORED_ERRORS) != 0) {
    return make_error("domain to ASCII: not a valid international domain (UTS #46 errors 0x" + hex(info.errors) + ")");
  }
  ascii.resize(std::size_t(length));
  return ascii;
}

}  // namespace tamvero::url_internal
