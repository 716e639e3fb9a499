// The router links of `panelhost run`: a device backed by an outside router (a consumer,
// `--router-<protocol>` or the device's link in the router configuration) and the
// simulated router served to outside clients (a provider, `--serve-<protocol> PORT`).
//
// A protocol is its codec (host/<protocol>/: bytes in and out, no network) and its link
// (host/<protocol>_link/), which exports one function returning its link_protocol
// (emberplusLinkProtocol(), ...). The run glue (panelhost/router_link_run.h) serves every
// protocol of the table the program gives it, on one network thread and io_context.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panelhost/live_session.h"
#include "panelhost/router_config.h"
#include "panelhost/run_service.h"

namespace panelhost {

// A device backed by an outside router; made for a device whose link is of its protocol.
// Its network work runs on the io_context it was made with; it reaches the session through
// a link_feed.
class link_consumer {
 public:
  virtual ~link_consumer() = default;
  // Installs the route request and begins to connect. False with `error` when the link's
  // settings cannot be used (an address that is not host:port, a matrix path that is not
  // one, ...). On the thread that runs `run`.
  virtual bool start(std::string& error) = 0;
  // Waits until the first attempt went live or failed (at most `limit`).
  virtual void waitFirstOutcome(std::chrono::milliseconds limit) = 0;
  // Stops all network work and removes the route request. From any thread but the network
  // and the module thread; after it returns nothing of the link runs any more.
  virtual void stop() = 0;
  // The start-up line's end: `run` prints "<title>: device D \"name\" is <describe()>", e.g.
  // "matrix 0.1.0 of 127.0.0.1:9000".
  virtual std::string describe() const = 0;
};

// The simulated router served to the protocol's clients.
class link_provider {
 public:
  virtual ~link_provider() = default;
  // Binds `bind`:`port` (0: any free port) and listens. False with `error` when it cannot.
  virtual bool listen(const std::string& bind, std::uint16_t port, std::string& error) = 0;
  // The port listened on (the one chosen, for port 0).
  virtual std::uint16_t port() const = 0;
  // What the start-up line adds: `run` prints "<title> provider on BIND:PORT" and, when
  // this is not empty, " (<describe()>)".
  virtual std::string describe() const = 0;
  // Stops listening and drops every client. From any thread but the network and the module
  // thread; after it returns nothing of the provider reaches the session any more.
  virtual void stop() = 0;
};

struct link_protocol {
  std::string key;    // the router configuration's key, "emberplus", "swp08", "videohub"
  std::string title;  // in messages: "Ember+", "SW-P-08", "Videohub"
  // The options of `run` the protocol adds (--router-swp08, --serve-swp08, --swp08-level...).
  std::vector<run_option> options;
  // The link `run`'s options give the first device: none when they give none. False with
  // `error` when they are wrong (e.g. an address that is not host:port).
  std::function<bool(const run_values& values, std::optional<device_link>& link,
                     std::string& error)>
      firstDevice;
  // The port `run`'s options ask the provider to serve on; -1 when no provider is asked for.
  std::function<int(const run_values& values)> servePort;
  // A consumer for `device`, whose link is of this protocol.
  std::function<std::shared_ptr<link_consumer>(asio::io_context& io, live_session& session,
                                               const device_config& device)>
      makeConsumer;
  // A provider serving the simulated router; null when the protocol has none.
  std::function<std::shared_ptr<link_provider>(asio::io_context& io, live_session& session,
                                               const run_values& values)>
      makeProvider;
};

}  // namespace panelhost
