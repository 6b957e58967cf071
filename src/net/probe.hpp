// The connectivity probe: one GET of the portal's health address with the shell's own
// HTTP client profile, answering whether the portal is up.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace tamvero::net {

// One probe's HTTP client: HTTP/1.1, 5 s for the whole request, at most 10 redirects, no
// User-Agent, no cookies, the proxy environment variables, TLS 1.2 or 1.3 verified against
// the roots built into the shell only. Built for one probe and dropped at its end, so no
// connection or TLS session outlives it.
class ProbeClient {
 public:
  ProbeClient(ProbeClient&&) noexcept;
  ProbeClient& operator=(ProbeClient&&) noexcept;
  ~ProbeClient();

  // Sends one GET to url and waits for the final response head, never for the body.
  // Returns its status, or the reason the request failed. Blocks up to 5 s; any thread.
  Result<long> final_status(std::string_view url);

 private:
  struct Handle;
  explicit ProbeClient(std::unique_ptr<Handle> handle);
  friend Result<ProbeClient> make_probe_client_with_roots(std::string_view extra_roots_pem);

  std::unique_ptr<Handle> handle_;
};

Result<ProbeClient> make_probe_client();

// Whether the portal answers url with a 2xx status within 5 s. Nothing is logged. Blocks:
// callers run it off the main thread, except the one wait at start-up.
bool portal_reachable(std::string_view url);

}  // namespace tamvero::net
