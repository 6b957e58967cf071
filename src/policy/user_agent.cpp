#include "policy/user_agent.hpp"

namespace tamvero {

static_assert(EDGE_USER_AGENT.size() == 125);

std::string user_agent(std::string_view version) {
  std::string ua(EDGE_USER_AGENT);
  ua += " LunabriShell/tamvero/desktop/";
  ua += version;
  return ua;
}

}  // namespace tamvero
