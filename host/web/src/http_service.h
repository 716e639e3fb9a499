// The web server's acceptor and the connections it serves, on the loop thread.
#pragma once

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "action_queue.h"
#include "http_connection.h"
#include "panelhost/web_assets.h"
#include "panelhost/web_server.h"

namespace panelhost::web {

// The acceptor, every connection, and the latest state; all on the loop thread except
// `publish`.
class http_service {
 public:
  http_service(asio::io_context& loop, web_backend& panel, const web_options& given);

  asio::io_context& io;
  web_backend& backend;
  const web_options& options;
  // Which page made the panel's choice; shared with the checks that may outlive the server.
  std::shared_ptr<choice_book> choices = std::make_shared<choice_book>();
  action_queue actions;
  std::shared_ptr<const session_state> latest;

  // Binds and listens; false with `error` when it cannot.
  bool open(std::string& error, int& boundPort);
  void start();
  // The first request on a new loop; everything ends, streams included.
  void shutdown();
  // From the hub's thread: the newest state reaches the loop once, however many came.
  void publish(std::shared_ptr<const session_state> state);
  // The state message for a page that was last sent `before` (the whole state when null):
  // what changed since, as an event frame; pages at one place share it. Null when it cannot
  // be made.
  std::shared_ptr<const std::string> frame(const session_state* before);
  // The whole state as JSON, one copy for every client that asks for it.
  std::shared_ptr<const std::string> stateBody();
  // A file of the page, copied once for every client.
  std::shared_ptr<const std::string> assetBody(const web_asset& asset);

  // Heartbeats are numbered in the order they go out; the page names the last it heard. A
  // beat goes out once the module thread has answered a ping, and is dated by that answer.
  std::uint64_t newBeat(steady::time_point answered);
  // The beat a stream that opens starts with: the latest while it is young, else none (0)
  // and a ping, whose beat follows.
  std::uint64_t streamBeat();
  static std::shared_ptr<const std::string> beatFrame(std::uint64_t number);
  // When the module thread answered the ping of beat `number`; none for a number this
  // server did not send lately.
  std::optional<steady::time_point> beatSent(std::uint64_t number) const;

  std::size_t streamCount() const { return streams_.size(); }
  void becameStream(const std::shared_ptr<http_connection>& c) { streams_.insert(c); }
  void closed(const std::shared_ptr<http_connection>& c) {
    streams_.erase(c);
    connections_.erase(c);
  }

 private:
  void accept();
  // Makes room for a new client, so that peers holding every place while sending nothing of
  // use cannot lock the others out: one on its way out after a refusal first, else the one
  // that has waited longest for its request.
  void evictIdle();
  // A connection beyond the limit hears why, without waiting for its request.
  static void refuse(tcp::socket& socket);
  void beat();
  // Asks the module thread for a beat, unless a ping is on its way.
  void ping();

  tcp::acceptor acceptor_;
  asio::steady_timer retry_;
  asio::steady_timer heartbeat_;
  std::set<std::shared_ptr<http_connection>> connections_;
  std::set<std::shared_ptr<http_connection>> streams_;
  std::map<std::tuple<bool, std::uint64_t, std::uint64_t>, std::shared_ptr<const std::string>>
      frames_;                                    // of `latest`
  std::shared_ptr<const std::string> stateBody_;  // of `latest`
  std::map<const web_asset*, std::shared_ptr<const std::string>> assets_;

  std::uint64_t beats_ = 0;
  bool pinging_ = false;
  // Set by shutdown: a timer's handler already queued then starts nothing more, so the loop
  // runs out of work and ends.
  bool shutDown_ = false;
  // The loop, for a ping answered on the module thread; null once the service shuts down.
  struct ping_return {
    std::mutex mutex;
    http_service* service = nullptr;
  };
  std::shared_ptr<ping_return> pingReturn_ = std::make_shared<ping_return>();
  std::deque<std::pair<std::uint64_t, steady::time_point>> beatTimes_;  // younger than beatAge

  std::mutex pendingMutex_;
  std::shared_ptr<const session_state> pending_;
  bool posted_ = false;
};

}  // namespace panelhost::web
