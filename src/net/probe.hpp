// The connectivity probe: one GET of the portal's health address with the shell's own
// HTTP client profile, answering whether the portal is up.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/trust_store.hpp"

namespace tamvero::net {

// One probe's HTTP client: HTTP/1.1, 5 s for the whole request, at most 10 redirects, no
// User-Agent, no cookies, the given proxy (net/proxy.hpp), TLS 1.2 or 1.3 verified against
// the given roots only (the shell's are TrustStore::built_in()). Built for one probe and
// dropped at its end, so no connection or TLS session outlives it; only the parsed roots are
// shared.
class ProbeClient {
 public:
  ProbeClient(ProbeClient&&) noexcept;
  ProbeClient& operator=(ProbeClient&&) noexcept;
  ~ProbeClient();

  // Sends one GET to url and waits for the final response head, never for the body.
  // Returns its status, or the reason the request failed. Blocks up to 5 s, and gives up at
  // once when `stop` is requested; any thread.
  Result<long> final_status(std::string_view url, std::stop_token stop = {});

 private:
  struct Handle;
  explicit ProbeClient(std::unique_ptr<Handle> handle);
  friend Result<ProbeClient> make_probe_client(const TrustStore& roots, const std::string& proxy);

  std::unique_ptr<Handle> handle_;
};

// proxy: DIRECT or a proxy URL from choose_proxy; empty leaves libcurl to the proxy
// environment variables.
Result<ProbeClient> make_probe_client(const TrustStore& roots = TrustStore::built_in(),
                                      const std::string& proxy = {});

// Whether the portal answers url with a 2xx status within 5 s, through proxy. Nothing is
// logged. Blocks, on a worker thread; a requested stop ends it at once with no.
bool portal_reachable(std::string_view url, std::stop_token stop = {},
                      const TrustStore& roots = TrustStore::built_in(), const std::string& proxy = {});

}  // namespace tamvero::net
