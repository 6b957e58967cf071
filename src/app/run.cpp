#include "app/run.hpp"

namespace tamvero {

int run() { return 1; }

}  // namespace tamvero
