// A test suite against one probe_server.py, started for the whole suite, with the machine's
// proxy settings cleared for each test.
#pragma once

#include <gtest/gtest.h>

#include "net/probe_server.hpp"

namespace tamvero::net::testing {

// Suite: the deriving fixture, so that each suite has a server of its own.
template <class Suite>
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ProbeServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << server_->error();
    env_.unset_proxies();
  }

  static inline ProbeServer* server_ = nullptr;
  ScopedEnv env_;
};

}  // namespace tamvero::net::testing
