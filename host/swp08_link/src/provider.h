// The SW-P-08 provider: the simulated router served to any number of controllers. Device k
// of the served devices (in the router's order, from 0) is matrix k, level 0. Each client has
// its own channel (one message outstanding, retries) and a bounded queue of requests; its
// replies go out in the order it asked. A connect is posted to the session (a bounded number
// in flight per client; reading waits while they are); every crosspoint change is sent as
// connected to every client, the asker included. A client that never ACKs, floods requests or
// does not keep up with the changes is dropped, never the others.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "panelhost/link_listener.h"
#include "panelhost/router_link.h"
#include "panelhost/router_watch.h"
#include "stream.h"
#include "swp08/channel.h"

namespace panelhost::swp08link {

struct provider_limits {
  swp08::channel_limits link;
  std::size_t maxClients = 64;
  std::size_t maxRequests = 64;        // requests of one client waiting for their replies
  std::size_t maxRoutesWaiting = 512;  // connects read and not yet taken by the watch
};

class provider : public link_provider, public std::enable_shared_from_this<provider> {
 public:
  provider(asio::io_context& io, live_session& session, provider_limits bounds = provider_limits());
  bool listen(const std::string& bind, std::uint16_t port, std::string& error) override;
  std::uint16_t port() const override { return port_; }
  std::string describe() const override;
  void stop() override;

  // Clients connected now; network thread only.
  std::size_t clients() const { return clients_.size(); }

 private:
  struct client {
    std::uint64_t id = 0;
    std::shared_ptr<stream> link;
    std::deque<swp08::message> requests;
    std::deque<swp08::message> routes;  // connects waiting for room in the watch
    bool extended = false;              // it spoke the extended forms: answer in them
  };
  void onAccepted(asio::ip::tcp::socket socket);
  void onMessage(std::uint64_t id, const swp08::message& m);
  void serveRequests(client& c);
  void reply(client& c, const swp08::message& request);
  void submitRoutes(client& c);
  void onChanges(const std::vector<router_change>& changes);
  void drop(std::uint64_t id, const std::string& why);
  const router_device* served(int matrix, int level) const;
  bool sendTo(client& c, swp08::message m);

  asio::io_context& io_;
  live_session& session_;
  const provider_limits bounds_;
  std::shared_ptr<router_watch> watch_;
  std::shared_ptr<link_listener> listener_;
  std::uint16_t port_ = 0;
  std::string bind_;
  std::atomic<bool> stopCalled_{false};
  // Network thread only.
  bool stopped_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, client> clients_;
  std::string describeText_;
};

}  // namespace panelhost::swp08link
