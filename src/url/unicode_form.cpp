#include "url/unicode_form.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace tamvero {

std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // fromUTF8 replaces ill-formed bytes; such a name is kept byte for byte instead.
  std::string round_trip;
  source.toUTF8String(round_trip);
  if (round_trip != text) return std::string(text);
  if (nfc->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString normalized = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

}  // namespace tamvero
