// The probe's profile on WinHTTP: HTTP/1.1 (WinHTTP's default), 5 s for the whole request, at
// most 10 redirects (https to http included, as on Linux), Accept "*/*" and no User-Agent, no
// cookies or credentials, TLS 1.2 or 1.3, and the chain checked against the built-in roots only.
#include "net/probe.hpp"

#include <chrono>

#include "net/windows/verify_chain.hpp"
#include "net/windows/winhttp_get.hpp"

namespace tamvero::net {

struct ProbeClient::Handle {
  const TrustStore* roots = nullptr;
  std::string proxy;
};

ProbeClient::ProbeClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ProbeClient::ProbeClient(ProbeClient&&) noexcept = default;
ProbeClient& ProbeClient::operator=(ProbeClient&&) noexcept = default;
ProbeClient::~ProbeClient() = default;

Result<long> ProbeClient::final_status(std::string_view url, std::stop_token stop) {
  WinHttpGet get;
  get.url = std::string(url);
  get.proxy = handle_->proxy;
  get.follow_https_to_http = true;
  get.max_redirects = 10;
  get.deadline = std::chrono::milliseconds(5000);
  const auto engine = static_cast<HCERTCHAINENGINE>(handle_->roots->native());
  get.verify_server = [engine](HINTERNET request) { return server_chain_trusted(request, engine); };
  Result<WinHttpAnswer> answer = winhttp_get(get, std::move(stop));
  if (!answer) {
    if (answer.error().message == WINHTTP_STOPPED) return make_error("the probe was stopped");
    return answer.error();
  }
  return answer->status;
}

Result<ProbeClient> make_probe_client(const TrustStore& roots, const std::string& proxy) {
  // Without its own chain engine the probe would have nothing to verify against.
  if (roots.native() == nullptr) return make_error("the probe's roots cannot be set up");
  auto handle = std::make_unique<ProbeClient::Handle>();
  handle->roots = &roots;
  handle->proxy = proxy;
  return ProbeClient(std::move(handle));
}

}  // namespace tamvero::net
