// The probe against real local HTTPS servers (probe_server.py): verdicts, the time limit,
// what goes on the wire, the proxy environment and the trusted roots.
#include "net/probe.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy.hpp"
#include "net/server_fixture.hpp"

namespace tamvero::net {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ProbeServer;

class Probe : public testing::ServerTest<Probe> {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    if (HasFatalFailure()) return;
    if (roots_ == nullptr) roots_ = new TrustStore(server_->root_der());
  }

  bool reachable(const std::string& url) { return portal_reachable(url, {}, *roots_); }

  Result<long> final_status(const std::string& url, std::stop_token stop = {}) {
    auto client = make_probe_client(*roots_);
    if (!client) return client.error();
    return client->final_status(url, stop);
  }

  std::string port_url(const char* server, const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server_->port(server)) + path;
  }

  static TrustStore* roots_;  // the test root only, shared by the tests as the shell shares its own
};

TrustStore* Probe::roots_ = nullptr;

TEST_F(Probe, VerdictIsYesExactlyWhenTheFinalResponseIsTwoHundredSomething) {
  struct Case {
    std::string path;
    bool verdict;
    std::optional<long> status;  // absent: the request fails
  };
  const std::vector<Case> cases = {
      {"/status/200", true, 200},
      {"/status/204", true, 204},
      {"/status/299", true, 299},
      {"/status/300", false, 300},  // a 3xx without Location is the final answer
      {"/status/404", false, 404},
      {"/status/503", false, 503},
      {"/redirect/1", true, 200},
      {"/redirect/10", true, 200},
      {"/redirect/11", false, std::nullopt},
      // The head arrives at once and the body six seconds later: only the head counts.
      {"/slow-body/6", true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reachable(server_->url(c.path)), c.verdict);
    const auto status = final_status(server_->url(c.path));
    if (c.status) {
      ASSERT_TRUE(status) << status.error().message;
      EXPECT_EQ(*status, *c.status);
    } else {
      ASSERT_FALSE(status);
      EXPECT_THAT(status.error().message, HasSubstr("redirect"));
    }
  }
}

TEST_F(Probe, EveryFailureIsNo) {
  struct Case {
    std::string url;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not a url", "URL"},
      {"ftp://localhost:" + std::to_string(server_->port("https")) + "/", "protocol"},
      {port_url("closed", "localhost", "/status/200"), "Couldn't connect"},
      {port_url("untrusted", "localhost", "/status/200"), "unable to get local issuer certificate"},
      // The leaf names "localhost" only.
      {port_url("https", "127.0.0.1", "/status/200"), "subject name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_FALSE(reachable(c.url));
    const auto status = final_status(c.url);
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr(c.reason));
  }
}

// One limit of 5 s covers the whole request: a server that never completes the TLS
// handshake and one that answers after 6 s both give up at 5 s, not earlier (no shorter
// connect or read limit) and not later. The two run at once, which also shows that
// concurrent probes do not wait on each other.
TEST_F(Probe, FiveSecondsCoverTheWholeRequest) {
  using Clock = std::chrono::steady_clock;
  auto timed = [this](std::string url) {
    return std::async(std::launch::async, [this, url] {
      const auto start = Clock::now();
      auto status = final_status(url);
      return std::make_pair(std::move(status), Clock::now() - start);
    });
  };
  auto silent = timed(port_url("silent", "localhost", "/status/200"));
  auto late = timed(server_->url("/delay/6"));
  for (auto* outcome : {&silent, &late}) {
    const auto [status, elapsed] = outcome->get();
    ASSERT_FALSE(status);
    EXPECT_THAT(status.error().message, HasSubstr("Timeout"));
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(5900));
  }
}

// A stop request (the application ending) ends a probe that waits on a silent server at
// once, not at its 5 s limit.
TEST_F(Probe, AStopRequestEndsTheProbeAtOnce) {
  using Clock = std::chrono::steady_clock;
  std::stop_source stop;
  const auto start = Clock::now();
  auto outcome = std::async(std::launch::async, [&] { return final_status(server_->url("/delay/6"), stop.get_token()); });
  ASSERT_EQ(outcome.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  stop.request_stop();
  ASSERT_EQ(outcome.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
  const auto status = outcome.get();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message, "the probe was stopped");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  std::stop_source already;
  already.request_stop();
  EXPECT_FALSE(portal_reachable(server_->url("/status/200"), already.get_token(), *roots_));
}

// The trust store holds the test root only and parses it when a chain asks for it; a server
// signed by another root is refused.
TEST_F(Probe, TheTrustStoreHoldsExactlyItsRoots) {
  EXPECT_EQ(roots_->size(), 1u);
  EXPECT_GT(TrustStore::built_in().size(), 100u);
  for (int i = 0; i < 2; ++i) {  // the second run finds the root already parsed
    EXPECT_TRUE(reachable(server_->url("/status/204")));
    EXPECT_FALSE(reachable(port_url("untrusted", "localhost", "/status/200")));
  }
}

// Request lines and headers as the server recorded them, from the given line on.
std::vector<nlohmann::json> recorded_requests(const ProbeServer& server, size_t from_line) {
  std::vector<nlohmann::json> requests;
  std::istringstream lines(testing::read_text(server.dir() / "requests.jsonl"));
  std::string line;
  for (size_t n = 0; std::getline(lines, line); ++n) {
    if (n >= from_line) requests.push_back(nlohmann::json::parse(line, nullptr, false));
  }
  return requests;
}

TEST_F(Probe, SendsAPlainHttp11GetWithOnlyHostAndAccept) {
  const size_t before = recorded_requests(*server_, 0).size();
  ASSERT_TRUE(reachable(server_->url("/redirect/2")));
  const auto requests = recorded_requests(*server_, before);
  ASSERT_EQ(requests.size(), 3u);  // every hop, the redirects included
  const std::string host = "localhost:" + std::to_string(server_->port("https"));
  for (const auto& request : requests) {
    SCOPED_TRACE(request.dump());
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["version"], "HTTP/1.1");
    // The server offers h2 as well; the probe asks for HTTP/1.1 only.
    EXPECT_EQ(request["alpn"], "http/1.1");
    EXPECT_EQ(request["headers"], nlohmann::json::parse(R"([["Host",")" + host + R"("],["Accept","*/*"]])"));
  }
}

TEST_F(Probe, GoesThroughTheProxyFromTheEnvironment) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->port("proxy"));
  const std::string no_proxy_there = "http://127.0.0.1:" + std::to_string(server_->port("closed"));
  struct Case {
    std::string https_proxy;
    std::optional<std::string> no_proxy;
    bool verdict;
  };
  const std::vector<Case> cases = {
      {proxy, std::nullopt, true},
      {no_proxy_there, std::nullopt, false},
      {no_proxy_there, "localhost", true},  // no_proxy is honoured too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.https_proxy);
    env_.set("https_proxy", c.https_proxy);
    env_.set("no_proxy", c.no_proxy);
    EXPECT_EQ(reachable(server_->url("/status/204")), c.verdict);
  }
  const std::string connect = "CONNECT localhost:" + std::to_string(server_->port("https")) + " HTTP/1.1";
  EXPECT_THAT(testing::read_text(server_->dir() / "proxy.log"), StartsWith(connect + "\n"));
}

// The shell hands the probe the desktop's choice for the address, which has already applied its
// exceptions: the proxy environment variables, no_proxy included, no longer count.
TEST_F(Probe, TheGivenProxyOverridesTheEnvironment) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(server_->port("proxy"));
  const std::string closed = "http://127.0.0.1:" + std::to_string(server_->port("closed"));
  const std::string connect = "CONNECT localhost:" + std::to_string(server_->port("https")) + " HTTP/1.1\n";
  struct Case {
    std::string given;
    std::string https_proxy;
    std::optional<std::string> no_proxy;
    bool verdict;
    bool through_the_proxy;
  };
  const std::vector<Case> cases = {
      {std::string(DIRECT), closed, std::nullopt, true, false},
      {proxy, closed, "localhost", true, true},
      {closed, proxy, std::nullopt, false, false},
      {"socks5h://127.0.0.1:" + std::to_string(server_->port("closed")), proxy, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    env_.set("https_proxy", c.https_proxy);
    env_.set("no_proxy", c.no_proxy);
    const std::string before = testing::read_text(server_->dir() / "proxy.log");
    EXPECT_EQ(portal_reachable(server_->url("/status/204"), {}, *roots_, c.given), c.verdict);
    EXPECT_EQ(testing::read_text(server_->dir() / "proxy.log"), c.through_the_proxy ? before + connect : before);
  }
}

// The shipped client knows only its built-in roots: the test root is not among them, and
// pointing OpenSSL's default store at it (as a machine's own store would be) changes nothing.
TEST_F(Probe, TrustsOnlyTheBuiltInRoots) {
  const std::string root_file = (server_->dir() / "ca.pem").string();
  env_.set("SSL_CERT_FILE", root_file);
  env_.set("SSL_CERT_DIR", server_->dir().string());
  env_.set("CURL_CA_BUNDLE", root_file);
  auto client = make_probe_client();
  ASSERT_TRUE(client) << client.error().message;
  const auto status = client->final_status(server_->url("/status/200"));
  ASSERT_FALSE(status);
  EXPECT_THAT(status.error().message, HasSubstr("unable to get local issuer certificate"));
  EXPECT_FALSE(portal_reachable(server_->url("/status/200")));
  // The same server with the test root trusted: the failure above was the roots alone.
  EXPECT_TRUE(reachable(server_->url("/status/200")));
}

}  // namespace
}  // namespace tamvero::net
