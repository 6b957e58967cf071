#include "url/unicode_form.hpp"

#include <vector>

#include "url/icu.hpp"

namespace tamvero {

std::string to_nfc(std::string_view text) {
  // Without the system's ICU (logged once by system_icu) names are compared byte for byte.
  const auto& found = url_internal::system_icu();
  if (!found) return std::string(text);
  const url_internal::IcuFunctions& icu = *found;

  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfc = icu.unorm2_getNFCInstance(&status);
  if (U_FAILURE(status) || nfc == nullptr) return std::string(text);

  // Ill-formed UTF-8 is refused by the conversion: such a name is kept byte for byte.
  int32_t units = 0;
  status = U_ZERO_ERROR;
  icu.u_strFromUTF8(nullptr, 0, &units, text.data(), int32_t(text.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::vector<UChar> source(size_t(units) + 1);
  status = U_ZERO_ERROR;
  icu.u_strFromUTF8(source.data(), int32_t(source.size()), &units, text.data(), int32_t(text.size()), &status);
  if (U_FAILURE(status)) return std::string(text);

  status = U_ZERO_ERROR;
  if (icu.unorm2_isNormalized(nfc, source.data(), units, &status) && U_SUCCESS(status)) return std::string(text);

  // NFC is rarely longer than its source; one retry with the size ICU asks for covers it.
  std::vector<UChar> normalized(size_t(units) + 1);
  status = U_ZERO_ERROR;
  int32_t length = icu.unorm2_normalize(nfc, source.data(), units, normalized.data(), int32_t(normalized.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    normalized.resize(size_t(length) + 1);
    status = U_ZERO_ERROR;
    length = icu.unorm2_normalize(nfc, source.data(), units, normalized.data(), int32_t(normalized.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(text);

  int32_t bytes = 0;
  status = U_ZERO_ERROR;
  icu.u_strToUTF8(nullptr, 0, &bytes, normalized.data(), length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(size_t(bytes), '\0');
  status = U_ZERO_ERROR;
  icu.u_strToUTF8(out.data(), int32_t(out.size()), &bytes, normalized.data(), length, &status);
  // Filling the string exactly leaves no room for a terminator: ICU reports that as a warning.
  if (U_FAILURE(status)) return std::string(text);
  out.resize(size_t(bytes));
  return out;
}

}  // namespace tamvero
