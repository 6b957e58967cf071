// Whose redirect it is, read from the redirected request's fetch destination: only the
// top-level document's may be handed to the browser in the window's name.
#include "policy/redirect_owner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>
#include <vector>

namespace tamvero {
namespace {

struct Case {
  std::optional<std::string_view> destination;
  std::string_view target;
  bool top_level;
};

TEST(RedirectOwner, TheFetchDestinationNamesTheDocument) {
  const std::vector<Case> cases = {
      {"document", "https://evil.example/next", true},
      {"document", "http://evil.example/next", true},
      {"iframe", "https://evil.example/next", false},
      {"frame", "https://evil.example/next", false},
      {"object", "https://evil.example/next", false},
      {"embed", "https://evil.example/next", false},
      // Tokens are compared as the engine writes them: nothing else passes for "document".
      {"Document", "https://evil.example/next", false},
      {"document ", "https://evil.example/next", false},
      {"", "https://evil.example/next", false},
      {"iframe", "http://evil.example/next", false},
      // No fetch metadata: a redirect to an insecure address (no frame of a secure page gets
      // there) is the top-level document's; a secure one always carries them, so one without
      // is nobody's we can name.
      {std::nullopt, "http://evil.example/next", true},
      {std::nullopt, "HTTP://evil.example/next", true},
      {std::nullopt, "https://evil.example/next", false},
      {std::nullopt, "mailto:someone@evil.example", false},
      {std::nullopt, "not an address", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_top_level_redirect(c.destination, c.target), c.top_level)
        << (c.destination ? *c.destination : "(none)") << " -> " << c.target;
  }
}

}  // namespace
}  // namespace tamvero
