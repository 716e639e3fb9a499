// `run --serve-emberplus PORT`: the simulated router as an Ember+ tree, for any number of
// consumers. Tree: 1 "panelhost" / 1.D one node per simulated device D (the device's name
// as its description, made a valid identifier as its identifier) / 1.D.1 its matrix
// (one-to-N, linear) / 1.D.1.1 the matrix's labels (1.D.1.1.1 targets, 1.D.1.1.2 sources, one
// string parameter per signal, numbered from 0 as the matrix numbers them).
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connection.h"
#include "panelhost/link_listener.h"
#include "panelhost/live_session.h"
#include "panelhost/router_watch.h"

namespace panelhost::emberlink {

// What the consumers together may cost us.
struct provider_limits {
  // Connected at once; one more closes one to serve the newcomer: a newcomer that has sent no
  // valid message yet (the one connected longest), else the newest of those that subscribed
  // to nothing, else the newest subscriber.
  std::size_t maxConsumers = 64;
  // A consumer's requests are answered one after the other while less than this waits to be
  // written to it; the next are encoded as its socket takes what is written.
  std::size_t outputMark = 64 * 1024;
  // Requests of one consumer answered before the others get their turn.
  std::size_t requestsPerTurn = 16;
  // Connection requests of one consumer posted to the session and not yet carried out; what
  // comes beyond is refused (router_watch's bound of routes in flight).
  std::size_t maxRequestsInFlight = 256;
  connection_limits link = defaultLink();

  static connection_limits defaultLink() {
    connection_limits l;
    l.keepAliveAfter = std::chrono::milliseconds(5000);
    l.answerTime = std::chrono::milliseconds(5000);
    l.sendBuffer = 256 * 1024;
    // A consumer sends commands and connections: small messages.
    l.frames.maxMessage = 1024 * 1024;
    l.messages.maxElements = 1u << 16;
    l.messages.maxText = 1024;
    return l;
  }
};

class provider : public std::enable_shared_from_this<provider> {
 public:
  provider(asio::io_context& io, live_session& session, provider_limits bounds = {});
  // Binds and listens; false with `error` when the port cannot be had.
  bool listen(const std::string& address, std::uint16_t port, std::string& error);
  // Stops listening, drops every consumer and stops hearing of the session. On any thread;
  // returns once the network thread will not touch the session any more.
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  // One request of a consumer's message, answered in its turn.
  struct request {
    enum class kind { get_directory, subscribe, unsubscribe, connection } what;
    emberplus::glow::path where;
    emberplus::glow::connection c;
    std::int32_t fields = emberplus::glow::field_flags::all;  // of a GetDirectory
  };
  struct consumer {
    std::shared_ptr<connection> link;
    std::set<int> subscribed;  // devices whose matrix (connections and labels) it hears of
    // Label lists it asked for (GetDirectory or Subscribe on the labels node, a list or one
    // of its labels), as device and database (0 sources, 1 targets): it hears of renames.
    std::set<std::pair<int, int>> labelLists;
    std::uint64_t client = 0;  // its own number at the router watch, never used again
    bool warnedRefused = false;
    bool talked = false;  // a valid message came from it
    std::chrono::steady_clock::time_point connectedAt;
    // Of the message being answered; the connection is held until it is done.
    std::deque<request> backlog;
    bool turnPosted = false;
  };

  void onAccepted(asio::ip::tcp::socket socket);
  void onMessage(const std::shared_ptr<connection>& from, const emberplus::glow::root& message);
  // Answers the next requests of `link` while its socket takes them; then lets it read on.
  void serve(connection* link);
  void schedule(consumer& who);
  void answer(const std::shared_ptr<connection>& from, const request& r);
  // What changed on one device, in the matrix's numbering (from 0).
  struct device_changes {
    std::vector<int> targets;                         // whose source changed
    std::array<std::vector<std::size_t>, 2> renamed;  // labels, by database: 0 sources, 1 targets
  };
  void onChanges(const std::vector<router_change>& changes);
  // Tells the consumers of `d` what changed on it: the renamed labels to those who asked for
  // their list or subscribed to the matrix, then the changed targets to its subscribers.
  void report(const router_device& d, const device_changes& changed);
  // Warns once per consumer that its connection requests are refused, and why.
  void refused(consumer& who, const std::string& why);
  // The identifier of the node of `d`: its name made valid and unique among its siblings.
  const std::string& identifier(const router_device& d) const;
  // The answer to GetDirectory on `where`; `known` false when nothing is there.
  emberplus::glow::root directory(const emberplus::glow::path& where, bool& known) const;
  // The element at `where` with its children.
  emberplus::glow::root element(const emberplus::glow::path& where, bool& known) const;
  emberplus::glow::element matrixElement(const router_device& d, bool withConnections) const;
  emberplus::glow::root connectionReport(const router_device& d, const std::vector<int>& targets,
                                         std::int32_t disposition) const;
  // The label lists (databases) of `d` that a request on `where` asks for.
  std::vector<int> labelListsAt(const router_device& d, const emberplus::glow::path& where) const;
  const router_device* byPath(const emberplus::glow::path& where, std::size_t depth) const;
  void connect(const std::shared_ptr<connection>& from, const router_device& d,
               const emberplus::glow::connection& c);
  void warn(const std::string& text);
  void discarded(connection* link, std::size_t bytes);
  void makeRoom();
  consumer* find(connection* link);  // null once it is dropped

  asio::io_context& io_;
  live_session& session_;
  provider_limits bounds_;
  std::shared_ptr<link_listener> listener_;
  std::uint16_t port_ = 0;
  bool stopped_ = false;
  std::map<connection*, consumer> consumers_;
  std::uint64_t clients_ = 0;  // consumers numbered so far
  // The simulated router as served (started by listen()), and the identifier of each
  // device's node by its number; network thread only once listening.
  std::shared_ptr<router_watch> watch_;
  bool watching_ = false;
  std::map<int, std::string> identifiers_;
};

}  // namespace panelhost::emberlink
