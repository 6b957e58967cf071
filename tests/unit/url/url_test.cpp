// What the conformance suite does not pin down: form decoding, broken UTF-8 in the input,
// and international domains, where ICU 72's UTS #46 table is older than the web's.
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tamvero {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(FormUrlencoded, SplitsDecodesAndRepairs) {
  EXPECT_EQ(parse_form_urlencoded("a=1&&b&=x&c=d=e"),
            (Pairs{{"a", "1"}, {"b", ""}, {"", "x"}, {"c", "d=e"}}));
  EXPECT_EQ(parse_form_urlencoded("k+1=%41+b%2B%zz%"), (Pairs{{"k 1", "A b+%zz%"}}));
  // Invalid UTF-8 after percent-decoding becomes U+FFFD, one per maximal bad subsequence.
  EXPECT_EQ(parse_form_urlencoded("x=%C3%A7%FF%E2%82"), (Pairs{{"x", "\xC3\xA7\xEF\xBF\xBD\xEF\xBF\xBD"}}));
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "~*&="}}), "a+b=%7E*%26%3D");
}

TEST(UrlParser, RepairsBrokenUtf8InTheInput) {
  auto url = parse_url("https://example.com/\xFF?\xC3");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->href(), "https://example.com/%EF%BF%BD?%EF%BF%BD");
  // In a host the replacement character is not a valid domain code point.
  EXPECT_FALSE(parse_url("https://exa\xFFmple.com/").ok());
}

TEST(UrlParser, DomainToAsciiFollowsTheWeb) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: the URL does not parse
  };
  const Case cases[] = {
      {"https://☕.example/", "xn--53h.example"},          // symbol that IDNA2008 refuses
      {"https://faß.de/", "xn--fa-hia.de"},               // deviation kept (non-transitional)
      {"https://ab\xC2\xAD" "c.example/", "abc.example"},  // soft hyphen removed
      {"https://ＥＸＡＭＰＬＥ．com/", "example.com"},     // full-width letters and dot
      {"https://a\xE2\x80\x8C" "b.example/", nullptr},     // joiner outside its context
      {"https://xn--zz.example/", "xn--zz.example"},       // ASCII is only lowercased
      {"https://\xD7\x90" "a.example/", nullptr},          // bidi rule
      {"https://\xD8\xA7.1a/", nullptr},                    // ... on every label of the domain
      {"https://\xD8\xA7.a1/", "xn--mgb.a1"},
      {"https://exa%00mple/", nullptr},                    // forbidden after decoding
      // CheckHyphens is off on the web, though ICU always reports hyphen errors.
      {"https://ab--\xC3\xBC.example/", "xn--ab---3ra.example"},
      {"https://\xC3\xBC-.example/", "xn----dha.example"},
      {"https://\xE2\x98\x83-\xC3\xBC\xEF\xBD\xA1" "example/", "xn----eha945z.example"},
      // A percent-encoded NUL is a forbidden code point, not the end of the host.
      {"https://app.tamvero.com%00%C3%A4.evil.example/", nullptr},
      {"https://app.tamvero.com\xC3\xA4%00.evil.example/", nullptr},
      // "xn--" labels of an international domain must decode to a valid label that is not
      // plain ASCII and does not itself begin with "xn--".
      {"https://\xC3\xA4.xn--tda/", "xn--4ca.xn--tda"},
      {"https://\xC3\xA4.xn--zz/", nullptr},       // not Punycode
      {"https://\xC3\xA4.xn--/", nullptr},         // empty
      {"https://\xC3\xA4.xn--abc-/", nullptr},     // decodes to ASCII only
      {"https://\xC3\xA4.xn--u-ccb/", nullptr},    // decodes to a label not in NFC
      {"https://\xC3\xA4.xn--xn---tda/", nullptr}, // decodes to "xn--\u00FC"
      {"https://xn--\xC3\xBC.example/", nullptr},  // non-ASCII after "xn--"
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input);
    if (c.host == nullptr) {
      EXPECT_FALSE(url.ok()) << c.input << " -> " << url->href();
    } else {
      ASSERT_TRUE(url.ok()) << c.input << ": " << url.error().message;
      EXPECT_EQ(url->host(), c.host) << c.input;
    }
  }
}

// The mapping table of Unicode 15.1 and later, which ICU 72 lacks and idna.cpp adds.
TEST(UrlParser, DomainToAsciiUsesTheNewerMappingTable) {
  struct Case {
    const char* host;      // as typed, UTF-8
    const char* expected;  // nullptr: refused
  };
  const Case cases[] = {
      {"\xE1\xBA\x9E.com", "xn--zca.com"},                   // U+1E9E maps to U+00DF, not "ss"
      {"\xD3\x80.com", "xn--s5a.com"},                        // U+04C0 maps to U+04CF
      {"\xE1\x82\xA0.com", "xn--rkj.com"},                   // Georgian capital maps to Nuskhuri
      {"\xE2\x84\xB2.com", "xn--73g.com"},                   // U+2132 maps to U+214E
      {"look\xE1\xA0\x8Eout.net", "lookout.net"},            // U+180E is ignored
      {"a\xE3\x85\xA4" "b\xE2\x81\xA2.com", "ab.com"},    // Hangul filler, invisible times
      {"\xF0\xAF\xA1\xA8.com", "xn--snl.com"},              // U+2F868 maps to U+36FC
      {"a\xE1\xA0\x86" "b.com", nullptr},                     // U+1806 is valid now; ICU 72 refuses it
  };
  for (const auto& c : cases) {
    auto url = parse_url(std::string("https://") + c.host + "/");
    if (c.expected == nullptr) {
      EXPECT_FALSE(url.ok()) << c.host << " -> " << url->href();
    } else {
      ASSERT_TRUE(url.ok()) << c.host << ": " << url.error().message;
      EXPECT_EQ(url->host(), c.expected) << c.host;
    }
  }
}

TEST(UrlParser, NoDnsLengthLimitOnInternationalDomains) {
  std::string labels;
  for (int i = 0; i < 5; ++i) labels += "." + std::string(60, 'a');
  auto url = parse_url("https://\xC3\xBC" + labels + "/");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->host(), "xn--tda" + labels);
}

}  // namespace
}  // namespace tamvero
