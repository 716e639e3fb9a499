// The one way a consumer link (a device backed by an outside router) reaches the live
// session. A consumer makes one feed for its device and tells it what its router says; the
// feed turns that into work on the module thread: the link state the page, `show` and the
// recorder see (host().setLink: "connecting", "live", "lost"), the device's names and
// crosspoints, revertives for what changed, and host warnings and notes named after the
// protocol. It also installs the device's route request, so that the module's RC on the
// device reaches the consumer.
//
// Numbers here are the panel's, from 1: destination d, source s (0: none), name index i of
// database 0 (sources) or 1 (destinations). Each protocol converts to its wire numbering.
//
// Threads. Every member but close() and waitFirstOutcome() is called on the network thread
// (the io_context given), which is also where the feed calls the consumer back.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panelhost/live_session.h"

namespace panelhost {

// The consumer a feed serves, called back on the network thread: `route` hands a route the
// module asked for to the router (false with `refusal` set when it cannot), `refused` is told
// that the session refused work the feed posted (see link_feed::refused_handler).
class link_feed_client {
 public:
  virtual bool route(int source, int destination, std::string& refusal) = 0;
  virtual void refused(const std::string& why) = 0;
  virtual ~link_feed_client() = default;
};

class link_feed : public std::enable_shared_from_this<link_feed> {
 public:
  // Hands a route the module asked for to the router, on the network thread. False with
  // `refusal` set when the consumer cannot send it (the route was already granted to the
  // module: the refusal becomes a host warning).
  using route_handler = std::function<bool(int source, int destination, std::string& refusal)>;
  // Told on the network thread when the session refused work the feed posted (its queue is
  // full, or it stops): the host misses what the router said, so the consumer should drop
  // the link and read everything again (say, by lost() and reconnecting).
  using refused_handler = std::function<void(const std::string& why)>;

  // Routes the module asked for that wait for the network thread; more are refused.
  static constexpr int kMaxRoutesWaiting = 1024;

  // `key`: the source of its host warnings ("swp08"); `title`: the protocol in messages
  // ("SW-P-08"); `target`: where the router is, in messages and in the link state
  // ("127.0.0.1:8910 matrix 0 level 0").
  static std::shared_ptr<link_feed> make(asio::io_context& io, live_session& session, int device,
                                         std::string key, std::string title, std::string target);

  // Installs the route request and tells "connecting". False with `error` when the session
  // takes no more work. From any thread but the module thread; before the network work
  // begins.
  bool open(route_handler route, refused_handler refused, std::string& error);
  // The same, calling `client` back while it lives; a route that comes once it is gone is
  // refused ("the link stopped").
  bool open(const std::weak_ptr<link_feed_client>& client, std::string& error);
  // Removes the route request and waits until the session has: after it returns, nothing of
  // the feed runs any more on the module thread. From any thread but the network and the
  // module thread; the consumer stops its network work first.
  void close();

  // Waits until the first live() or lost() has been carried out by the session (or refused),
  // at most `limit`. From any thread but the network and the module thread.
  void waitFirstOutcome(std::chrono::milliseconds limit);

  // The link state becomes "connecting" again and routes are refused. open() tells it
  // already; a retry after lost() need not (the state stays "lost" until the link is back),
  // this is for a link that starts over without a fault.
  void connecting();
  // The router was read: `crosspoints[d - 1]` is the source on destination d (0 none, -1 not
  // known); the names by index from 1 (a name not given keeps the device's). The names and
  // the link state "live" go to the host, each crosspoint known and different from the
  // host's is reported as a revertive. The note "<title> link of device D to <target>: live"
  // is told once per recovery (not again after a loss that was not told). Routes are taken
  // from now on.
  void live(const std::vector<int>& crosspoints, const std::map<int, std::string>& sourceNames,
            const std::map<int, std::string>& destinationNames);
  // The link was lost for `why` and is retried after `wait`: the link state becomes "lost",
  // routes are refused, updates not yet posted are dropped (the router is read again once
  // back). The warning is told once per distinct fault: the same `why` twice in a row is told
  // once, and the return that follows it is not noted.
  void lost(const std::string& why, std::chrono::milliseconds wait);
  // What the router reported while live: `reports` [destination] source (0: none), `names`
  // [database, index] text. Coalesced: at most one post to the session is outstanding; what
  // comes meanwhile is merged into the next (the latest report of a destination, the latest
  // text of a name wins), so a chatty router cannot flood the session's queue.
  void update(const std::map<int, int>& reports,
              const std::map<std::pair<int, int>, std::string>& names);
  // A host warning naming the device: "device D: <text>".
  void warn(const std::string& text);

  bool isLive() const { return live_; }
  int device() const { return device_; }
  const std::string& title() const { return title_; }
  const std::string& target() const { return target_; }

  link_feed(const link_feed&) = delete;
  link_feed& operator=(const link_feed&) = delete;

 private:
  struct token {};

 public:
  link_feed(token, asio::io_context& io, live_session& session, int device, std::string key,
            std::string title, std::string target);

 private:
  void flush();
  void firstOutcome();
  void refuse(const std::string& why);
  void routeNow(int source, int destination);

  asio::io_context& io_;
  live_session& session_;
  const int device_;
  const std::string key_, title_, target_;
  route_handler route_;
  refused_handler refused_;

  // Network thread only.
  bool closed_ = false;
  std::string lastFault_;  // the last loss told
  bool tellLive_ = true;
  std::map<int, int> pendingReports_;
  std::map<std::pair<int, int>, std::string> pendingNames_;
  bool updateWaiting_ = false;  // one is posted and not yet carried out

  std::atomic<bool> live_{false};
  std::atomic<int> routesWaiting_{0};
  std::promise<void> first_;
  std::shared_future<void> firstDone_;
  std::atomic<bool> firstSet_{false};
};

}  // namespace panelhost
