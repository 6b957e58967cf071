// The version the running program reports.
#pragma once

#include <string>

namespace tamvero {

// VERSION. Test builds only: a non-empty TAMVERO_TEST_VERSION stands in for it, so that the
// end-to-end tests can start a copy of the test build as the newer version an update installed.
std::string running_version();

}  // namespace tamvero
