#include "shell/startup_probe.hpp"

namespace tamvero {

StartupProbe::StartupProbe(PortalProbe probe) {
  std::promise<bool> promise;
  pending_ = promise.get_future();
  thread_ = std::jthread([probe = std::move(probe), promise = std::move(promise)](std::stop_token stop) mutable {
    promise.set_value(probe(stop));
  });
}

bool StartupProbe::verdict() {
  if (!verdict_) verdict_ = pending_.get();
  return *verdict_;
}

}  // namespace tamvero
