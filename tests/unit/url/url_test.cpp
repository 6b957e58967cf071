// What the conformance suite does not pin down: form decoding, broken UTF-8 in the input,
// and the domains where libidn2 needs help to give the web's answer.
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
      // CheckHyphens is off on the web, though libidn2 always applies it.
      {"https://ab--\xC3\xBC.example/", "xn--ab---3ra.example"},
      {"https://\xC3\xBC-.example/", "xn----dha.example"},
      {"https://\xE2\x98\x83-\xC3\xBC\xEF\xBD\xA1" "example/", "xn----eha945z.example"},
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

TEST(UrlParser, NoDnsLengthLimitOnInternationalDomains) {
  std::string labels;
  for (int i = 0; i < 5; ++i) labels += "." + std::string(60, 'a');
  auto url = parse_url("https://\xC3\xBC" + labels + "/");
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(url->host(), "xn--tda" + labels);
}

}  // namespace
}  // namespace tamvero
