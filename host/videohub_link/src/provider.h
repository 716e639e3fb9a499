// `run --serve-videohub PORT`: the first device of the simulated router as a Videohub router,
// for any number of clients (up to provider_limits::maxClients at once). On connect a client
// gets the preamble, the device, the input and output labels, the locks as it sees them (O
// its own, L another's, U none) and the routing. Every block it sends is answered: PING and a
// table asked for (the header alone) with ACK, the table following; a route, a label set or
// a lock that reads whole and may be made with ACK, once made; anything else with NAK. What
// changes on the router goes to every client, the asker's after its ACK. A client whose
// locks are lost with it frees them for the others.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "panelhost/link_listener.h"
#include "panelhost/live_session.h"
#include "panelhost/router_link.h"
#include "panelhost/router_watch.h"
#include "videohub/tables.h"

namespace panelhost::videohublink {

struct provider_limits {
  // Connected at once; a newcomer past this is closed.
  std::size_t maxClients = 64;
  connection_limits link = defaultLink();

  static connection_limits defaultLink() {
    connection_limits l;
    l.sendBuffer = 256 * 1024;
    l.maxQueuedBytes = 4u * 1024 * 1024;
    // A client sends a few lines at a time; its block may route every output at once.
    l.blocks.maxBlock = 1024 * 1024;
    return l;
  }
};

class provider : public link_provider, public std::enable_shared_from_this<provider> {
 public:
  provider(asio::io_context& io, live_session& session, provider_limits bounds = {});
  bool listen(const std::string& bind, std::uint16_t port, std::string& error) override;
  std::uint16_t port() const override { return port_; }
  std::string describe() const override;
  void stop() override;

  static constexpr const char* kVersion = "2.3";

 private:
  struct client {
    std::shared_ptr<connection> link;
    std::uint64_t id = 0;
    bool busy = false;     // a block of it is being carried out; its ACK is not sent yet
    std::string deferred;  // changes for it while busy, sent after its ACK
  };

  void onAccepted(asio::ip::tcp::socket socket);
  void onBlock(connection* from, const videohub::block& b);
  void onClosed(connection* from, const std::string& why);
  void onChanges(const std::vector<router_change>& changes);
  // The served device now; null when the router has none.
  const router_device* served() const;
  std::string dump(const client& who) const;
  std::string table(videohub::kind which, const client& who) const;
  std::string locksFor(const client& who, const std::vector<int>& outputs) const;
  void answer(client& who, bool ack);
  // What changed, to one client or to all: behind its ACK when a block of it is in hand.
  void sendTo(client& who, const std::string& bytes);
  void toEveryone(const std::string& bytes);
  void route(client& who, const std::vector<videohub::route_line>& lines);
  void label(client& who, int database, const std::vector<videohub::label_line>& lines);
  bool lock(client& who, const std::vector<videohub::lock_line>& lines);
  void releaseLocks(std::uint64_t owner);
  void warn(const std::string& text);
  client* find(connection* link);
  client* byId(std::uint64_t id);  // null once it is gone

  asio::io_context& io_;
  live_session& session_;
  provider_limits bounds_;
  std::shared_ptr<link_listener> listener_;
  std::shared_ptr<router_watch> watch_;
  std::uint16_t port_ = 0;
  std::string bind_;
  // Network thread only.
  bool stopped_ = false;
  std::uint64_t nextId_ = 1;
  int device_ = 0;  // the served device's number, 0 when there is none
  int sources_ = 0, destinations_ = 0;
  std::map<connection*, client> clients_;
  std::map<int, std::uint64_t> locks_;  // [output, 0-based]: the client holding it
};

}  // namespace panelhost::videohublink
