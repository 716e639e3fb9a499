// `run --serve-emberplus PORT`: the simulated router as an Ember+ tree, for any number of
// consumers. Tree: 1 "panelhost" / 1.D one node per simulated device D (the device's name
// as its description, made a valid identifier as its identifier) / 1.D.1 its matrix
// (one-to-N, linear) / 1.D.1.1 the matrix's labels (1.D.1.1.1 targets, 1.D.1.1.2 sources, one
// string parameter per signal, numbered from 0 as the matrix numbers them).
#pragma once

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "connection.h"
#include "panelhost/live_session.h"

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
  // comes beyond is refused.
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
  struct device_model {
    int device = 0;
    std::string name;
    std::string identifier;  // of its node: the name made valid and unique among its siblings
    int sources = 0, destinations = 0;
    std::vector<int> crosspoints;
    std::vector<std::string> sourceNames, destinationNames;
  };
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
    std::size_t inFlight = 0;  // connection requests posted to the session, not yet done
    bool warnedRefused = false;
    bool talked = false;  // a valid message came from it
    std::chrono::steady_clock::time_point connectedAt;
    // Of the message being answered; the connection is held until it is done.
    std::deque<request> backlog;
    bool turnPosted = false;
  };

  void accept();
  void onMessage(const std::shared_ptr<connection>& from, const emberplus::glow::root& message);
  // Answers the next requests of `link` while its socket takes them; then lets it read on.
  void serve(connection* link);
  void schedule(consumer& who);
  void answer(const std::shared_ptr<connection>& from, const request& r);
  void onState(std::vector<device_model> devices);
  // The answer to GetDirectory on `where`; `known` false when nothing is there.
  emberplus::glow::root directory(const emberplus::glow::path& where, bool& known) const;
  // The element at `where` with its children.
  emberplus::glow::root element(const emberplus::glow::path& where, bool& known) const;
  emberplus::glow::element matrixElement(const device_model& d, bool withConnections) const;
  emberplus::glow::root connectionReport(const device_model& d, const std::vector<int>& targets,
                                         std::int32_t disposition) const;
  // The label lists (databases) of `d` that a request on `where` asks for.
  std::vector<int> labelListsAt(const device_model& d, const emberplus::glow::path& where) const;
  // Tells those who asked for them of the labels of `next` that differ from `before`.
  void reportRenames(const device_model& before, const device_model& next);
  const device_model* byPath(const emberplus::glow::path& where, std::size_t depth) const;
  void connect(const std::shared_ptr<connection>& from, const device_model& d,
               const emberplus::glow::connection& c);
  void warn(const std::string& text);
  void discarded(connection* link, std::size_t bytes);
  void makeRoom();
  consumer* find(connection* link);  // null once it is dropped

  asio::io_context& io_;
  live_session& session_;
  provider_limits bounds_;
  asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
  int listener_ = 0;
  bool stopped_ = false;
  std::map<connection*, consumer> consumers_;
  std::vector<device_model> devices_;
};

}  // namespace panelhost::emberlink
