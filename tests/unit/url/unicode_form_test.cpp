#include "url/unicode_form.hpp"

#include <gtest/gtest.h>

namespace tamvero {
namespace {

TEST(ToNfc, ComposesAndLeavesEverythingElseAsItIs) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"o\u0308zet.txt", "\u00f6zet.txt"},           // NFD ö
      {"\u00f6zet.txt", "\u00f6zet.txt"},            // already NFC
      {"I\u0307", "\u0130"},                         // İ written as I and a combining dot
      {"rapor.pdf", "rapor.pdf"},
      {"", ""},
      {"bozuk\xff.pdf", "bozuk\xff.pdf"},            // not UTF-8: kept byte for byte
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(to_nfc(text), expected) << text;
}

}  // namespace
}  // namespace tamvero
