// Which kept answers the window saves as downloads rather than handing to the view, which
// would drop a content it cannot show without a word.
#include "policy/unshowable_response.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tamvero {
namespace {

struct Case {
  unsigned status;
  bool view_shows_type;
  bool saved;
};

TEST(UnshowableResponse, OnlyContentTheViewCannotShowIsSaved) {
  const std::vector<Case> cases = {
      {200, false, true},
      {200, true, false},
      {201, false, true},
      {206, false, true},
      {299, false, true},
      // No content to save: the view keeps the page it showed.
      {204, false, false},
      {205, false, false},
      // Errors, redirects and early answers are the view's, whatever their type.
      {199, false, false},
      {300, false, false},
      {304, false, false},
      {404, false, false},
      {500, false, false},
      // Not an HTTP answer (the local scheme, data:).
      {0, false, false},
      {0, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saves_as_download(c.status, c.view_shows_type), c.saved)
        << c.status << (c.view_shows_type ? " shown" : " unshowable");
  }
}

}  // namespace
}  // namespace tamvero
