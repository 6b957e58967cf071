// The few declarations of ICU's C API that the URL library uses, written for Windows' own
// icu.dll (Windows 10 1903 and later), which the compiler used here ships no header for. ICU's
// C API is stable; these follow its documentation. Only the types and constants are used as
// declared: every function is looked up in icu.dll at run time (windows/icu_loader.cpp).
#pragma once

#include <cstdint>

extern "C" {

typedef int8_t UBool;
typedef char16_t UChar;

typedef enum UErrorCode {
  U_STRING_NOT_TERMINATED_WARNING = -124,
  U_ZERO_ERROR = 0,
  U_ILLEGAL_ARGUMENT_ERROR = 1,
  U_BUFFER_OVERFLOW_ERROR = 15,
} UErrorCode;

#define U_SUCCESS(x) ((x) <= U_ZERO_ERROR)
#define U_FAILURE(x) ((x) > U_ZERO_ERROR)

typedef struct UIDNA UIDNA;

typedef struct UIDNAInfo {
  int16_t size;
  UBool isTransitionalDifferent;
  UBool reservedB3;
  uint32_t errors;
  int32_t reservedI2;
  int32_t reservedI3;
} UIDNAInfo;

#define UIDNA_INFO_INITIALIZER {(int16_t)sizeof(UIDNAInfo), 0, 0, 0, 0, 0}

enum {
  UIDNA_CHECK_BIDI = 4,
  UIDNA_CHECK_CONTEXTJ = 8,
  UIDNA_NONTRANSITIONAL_TO_ASCII = 0x10,
  UIDNA_NONTRANSITIONAL_TO_UNICODE = 0x20,
  UIDNA_CHECK_CONTEXTO = 0x40,
};

enum {
  UIDNA_ERROR_EMPTY_LABEL = 1,
  UIDNA_ERROR_LABEL_TOO_LONG = 2,
  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG = 4,
  UIDNA_ERROR_LEADING_HYPHEN = 8,
  UIDNA_ERROR_TRAILING_HYPHEN = 0x10,
  UIDNA_ERROR_HYPHEN_3_4 = 0x20,
  UIDNA_ERROR_LEADING_COMBINING_MARK = 0x40,
  UIDNA_ERROR_DISALLOWED = 0x80,
  UIDNA_ERROR_PUNYCODE = 0x100,
  UIDNA_ERROR_LABEL_HAS_DOT = 0x200,
  UIDNA_ERROR_INVALID_ACE_LABEL = 0x400,
  UIDNA_ERROR_BIDI = 0x800,
  UIDNA_ERROR_CONTEXTJ = 0x1000,
  UIDNA_ERROR_CONTEXTO_PUNCTUATION = 0x2000,
  UIDNA_ERROR_CONTEXTO_DIGITS = 0x4000,
};

typedef struct UNormalizer2 UNormalizer2;

UIDNA* uidna_openUTS46(uint32_t options, UErrorCode* pErrorCode);
int32_t uidna_nameToASCII_UTF8(const UIDNA* idna, const char* name, int32_t length, char* dest, int32_t capacity,
                               UIDNAInfo* pInfo, UErrorCode* pErrorCode);
const char* u_errorName(UErrorCode code);
UChar* u_strFromUTF8(UChar* dest, int32_t destCapacity, int32_t* pDestLength, const char* src, int32_t srcLength,
                     UErrorCode* pErrorCode);
char* u_strToUTF8(char* dest, int32_t destCapacity, int32_t* pDestLength, const UChar* src, int32_t srcLength,
                  UErrorCode* pErrorCode);
const UNormalizer2* unorm2_getNFCInstance(UErrorCode* pErrorCode);
UBool unorm2_isNormalized(const UNormalizer2* norm2, const UChar* s, int32_t length, UErrorCode* pErrorCode);
int32_t unorm2_normalize(const UNormalizer2* norm2, const UChar* src, int32_t length, UChar* dest, int32_t capacity,
                         UErrorCode* pErrorCode);

}  // extern "C"
