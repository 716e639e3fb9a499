// The links of devices backed by an outside router, as the link reports them.
#pragma once

#include <map>
#include <string>
#include <utility>

namespace panelhost {

struct router_link {
  std::string state;   // "connecting", "live" or "lost"; empty: the simulated router
  std::string target;  // where the router is, e.g. "127.0.0.1:9000 matrix 0.1.0"
};

class router_links {
 public:
  void set(int device, std::string state, std::string target) {
    links_[device] = router_link{std::move(state), std::move(target)};
  }
  // The device's link; empty for a device no link reported.
  router_link of(int device) const {
    const auto found = links_.find(device);
    return found != links_.end() ? found->second : router_link{};
  }

 private:
  std::map<int, router_link> links_;
};

}  // namespace panelhost
