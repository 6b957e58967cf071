// The probe's verdict, the same whichever HTTP library makes the request.
#include "net/probe.hpp"

namespace tamvero::net {

bool portal_reachable(std::string_view url, std::stop_token stop, const TrustStore& roots,
                      const std::string& proxy) {
  auto client = make_probe_client(roots, proxy);
  if (!client) return false;
  const auto status = client->final_status(url, stop);
  return status && *status >= 200 && *status <= 299;
}

}  // namespace tamvero::net
