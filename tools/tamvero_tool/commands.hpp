// The sub-commands of tamvero-tool. Each takes the arguments after its name and returns
// the process exit status.
#pragma once

#include <string>
#include <vector>

namespace tamvero::tool {

using Args = std::vector<std::string>;

int url_tests(const Args& args);
int policy(const Args& args);
int settings(const Args& args);
int state(const Args& args);
int settings_save(const Args& args);
int state_save(const Args& args);

}  // namespace tamvero::tool
