#include "core/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tamvero {
namespace {

TEST(SharedLibrary, OpensOnDemandAndNamesWhatIsMissing) {
  auto library = SharedLibrary::open("libc.so.6");
  ASSERT_TRUE(library) << library.error().message;
  auto length = library->function<decltype(std::strlen)>("strlen");
  ASSERT_TRUE(length) << length.error().message;
  EXPECT_EQ((*length)("tamvero"), 7u);

  auto missing = library->function<void()>("tamvero_no_such_function");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "libc.so.6: no function tamvero_no_such_function");

  auto absent = SharedLibrary::open("libtamvero-absent.so.0");
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message.find("libtamvero-absent.so.0"), std::string::npos) << absent.error().message;
}

}  // namespace
}  // namespace tamvero
