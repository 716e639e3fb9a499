// A provider link's view of the simulated router: every device the simulator itself keeps
// (devices backed by an outside router are not ours to serve), as it is now and as it
// changes, and the one way a provider's client routes on it.
//
// Numbers are the panel's, from 1: destination d, source s (0: none), name index i of
// database 0 (sources) or 1 (destinations). Each protocol converts to its wire numbering.
//
// Threads. Made, started and stopped from the thread that owns the provider; everything
// else (devices(), route(), and every call back) is on the network thread (the io_context
// given).
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panelhost/live_session.h"

namespace panelhost {

// A device as a provider serves it.
struct router_device {
  int device = 0;
  std::string name;
  int sources = 0, destinations = 0;
  std::vector<int> crosspoints;  // [d - 1]: the source on destination d (0: none)
  std::vector<std::string> sourceNames, destinationNames;  // [i - 1]: entry i
};

// One difference between two views of the router.
struct router_change {
  enum class kind {
    crosspoint,  // `destination` of `device` now carries `source`
    name,        // entry `index` of name database `database` of `device` is now `text`
    devices,     // devices came, went or changed size: read devices() again
  };
  kind what = kind::crosspoint;
  int device = 0;
  int destination = 0, source = 0;
  int database = 0, index = 0;
  std::string text;
};

// What became of a route a client asked for, once the session carried it out or refused it.
struct route_outcome {
  bool ran = false;      // false: the session never took the work (busy or stopping)
  bool ok = false;       // the router took the route
  bool changed = false;  // ok, and the destination had another source before
  std::string refusal;   // why not, when !ok
};

class router_watch : public std::enable_shared_from_this<router_watch> {
 public:
  struct limits {
    // Routes of one client posted to the session and not yet carried out; more are refused.
    std::size_t maxRoutesInFlight = 256;
  };
  using change_listener = std::function<void(const std::vector<router_change>& changes)>;
  using route_done = std::function<void(const route_outcome& outcome)>;

  static std::shared_ptr<router_watch> make(asio::io_context& io, live_session& session,
                                            limits bounds);
  static std::shared_ptr<router_watch> make(asio::io_context& io, live_session& session) {
    return make(io, session, limits{});
  }

  // Takes the session's state now (devices() shows it at once) and from then on hears of
  // every change: `changed` is called on the network thread after devices() shows the new
  // state, with what differs from the state before, in device order, a device's crosspoints
  // by destination, then its names. A change that leaves the served devices as they were is
  // not told.
  void start(change_listener changed);
  // Stops hearing of the session and waits until nothing of ours is queued there: after it
  // returns no call back comes any more. From any thread but the network and the module
  // thread.
  void stop();

  // The devices now, in the order the router lists them; network thread only (and before
  // start() returns, the thread that called it).
  const std::vector<router_device>& devices() const { return devices_; }
  const router_device* device(int number) const;

  // A client (by an id of the provider's choosing, e.g. one per connection) routes `source`
  // to `destination` on `device`. Posted to the session; `done` on the network thread once
  // carried out or refused there. False, `refusal` set and `done` never called, when the
  // client has limits::maxRoutesInFlight routes in flight already or the watch was stopped.
  bool route(std::uint64_t client, int device, int destination, int source, route_done done,
             std::string& refusal);
  // Routes of `client` in flight now.
  std::size_t inFlight(std::uint64_t client) const;

  router_watch(const router_watch&) = delete;
  router_watch& operator=(const router_watch&) = delete;

 private:
  struct token {};

 public:
  router_watch(token, asio::io_context& io, live_session& session, limits bounds);

 private:
  void onState(std::vector<router_device> next);

  asio::io_context& io_;
  live_session& session_;
  limits bounds_;
  int listener_ = -1;
  change_listener changed_;
  // Network thread only.
  bool stopped_ = false;
  std::vector<router_device> devices_;
  std::map<std::uint64_t, std::size_t> inFlight_;
};

// The devices of `state` a provider serves, and what differs from `before` to `after`.
std::vector<router_device> servedDevices(const session_state& state);
std::vector<router_change> routerChanges(const std::vector<router_device>& before,
                                         const std::vector<router_device>& after);

}  // namespace panelhost
