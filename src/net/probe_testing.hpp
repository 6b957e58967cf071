// Unit tests only: a probe client that also trusts a root made by the test, since the
// shell's own roots are fixed at build time. No code of the shell calls this.
#pragma once

#include <string_view>

#include "net/probe.hpp"

namespace tamvero::net {

// The probe client with extra_roots_pem (PEM text) trusted beside the built-in roots.
Result<ProbeClient> make_probe_client_with_roots(std::string_view extra_roots_pem);

// portal_reachable with that client.
bool portal_reachable_with_roots(std::string_view url, std::string_view extra_roots_pem);

}  // namespace tamvero::net
