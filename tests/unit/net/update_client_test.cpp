// The updater's client against real local HTTPS servers (probe_server.py): statuses, the body
// limit, redirects, and whose certificates it trusts.
#include "net/update_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "net/server_fixture.hpp"

namespace tamvero::net {
namespace {

using ::testing::HasSubstr;

// The shell's own limit (UPDATE_BODY_LIMIT in shell/update_cycle.hpp).
constexpr std::size_t GIB = std::size_t(1) << 30;

class UpdateClient : public testing::ServerTest<UpdateClient> {
 protected:
  // The trusted server's address for path (HTTP/1.1 only: the server speaks nothing else).
  std::string url(const std::string& path) const {
    return "https://localhost:" + std::to_string(server_->port("updates")) + path;
  }

  // A GET on the trusted server, trusting the test root as the system's store would.
  Result<UpdateResponse> fetch(const std::string& path, std::size_t limit = GIB, std::stop_token stop = {}) {
    return fetch_for_update(url(path), limit, stop, server_->dir() / "ca.pem");
  }

  // How many bytes the server had sent on `path` when the client left, once it noticed.
  long long sent_before_the_client_left(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::istringstream lines(testing::read_text(server_->dir() / "sent.log"));
      std::string sent_path;
      long long bytes = 0;
      while (lines >> sent_path >> bytes) {
        if (sent_path == path) return bytes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the server never saw the client leave " << path;
    return -1;
  }
};

TEST_F(UpdateClient, GivesTheFinalStatusAndTheWholeBody) {
  struct Case {
    std::string path;
    long status;
    std::size_t body_size;
  };
  // Statuses are the caller's to judge: 204 means no update, anything outside 2xx an error.
  const std::vector<Case> cases = {
      {"/status/204", 204, 0},   {"/bytes/5000", 200, 5000}, {"/status/404", 404, 0},
      {"/status/500", 500, 0},   {"/redirect/3", 200, 0},  // https redirects are followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Result<UpdateResponse> response = fetch(c.path);
    ASSERT_TRUE(response) << response.error().message;
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, std::string(c.body_size, 'x'));
  }
}

TEST_F(UpdateClient, ABodyOverTheLimitEndsTheRequest) {
  ASSERT_TRUE(fetch("/bytes/1000", 1000));
  Result<UpdateResponse> over = fetch("/bytes/1000", 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "the answer is larger than 999 bytes");

  // A body without a length that never ends: the client stops reading at the limit.
  Result<UpdateResponse> endless = fetch("/endless/0", 1 << 20);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error().message, "the answer is larger than 1048576 bytes");
  EXPECT_LT(sent_before_the_client_left("/endless/0"), 64ll << 20);

  // A length announced over the shell's own 1 GiB limit is refused before the body is read.
  const std::string announced = "/length/" + std::to_string(2 * GIB);
  Result<UpdateResponse> too_long = fetch(announced);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message, "the answer is larger than 1073741824 bytes");
  EXPECT_LT(sent_before_the_client_left(announced), 64ll << 20);
}

TEST_F(UpdateClient, ARedirectToPlainHttpIsRefusedBeforeAnyRequest) {
  Result<UpdateResponse> response = fetch("/to-http/0");
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message, HasSubstr("Protocol"));
  // Nothing was asked of the plain server.
  EXPECT_EQ(testing::read_text(server_->dir() / "plain.jsonl"), "");
  // The plain address itself is refused as well.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server_->port("plain")) + "/status/200";
  EXPECT_FALSE(fetch_for_update(plain, GIB));
  EXPECT_EQ(testing::read_text(server_->dir() / "plain.jsonl"), "");
}

TEST_F(UpdateClient, TrustsTheSystemsStoreAndNothingTheServerBrings) {
  // The shell's own call trusts the system's store, which does not hold the test root.
  Result<UpdateResponse> system_store = fetch_for_update(url("/status/200"), GIB);
  ASSERT_FALSE(system_store);
  EXPECT_THAT(system_store.error().message, HasSubstr("certificate"));
  // A leaf of another root is refused against the test root.
  const std::string untrusted = "https://localhost:" + std::to_string(server_->port("untrusted")) + "/status/200";
  EXPECT_FALSE(fetch_for_update(untrusted, GIB, {}, server_->dir() / "ca.pem"));
}

// The application ending stops a manifest request that waits for its answer, and a package
// whose body never ends, at once rather than at the two-minute stall limit.
TEST_F(UpdateClient, AStopRequestEndsTheTransferAtOnce) {
  for (const std::string path : {"/delay/6", "/endless/0"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = std::async(std::launch::async, [&] { return fetch(path, GIB, stop.get_token()); });
    ASSERT_EQ(outcome.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(outcome.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    const auto response = outcome.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().message, UPDATE_TRANSFER_STOPPED);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(fetch("/status/200", GIB, already.get_token()));
}

}  // namespace
}  // namespace tamvero::net
