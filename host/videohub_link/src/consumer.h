// A device of the router backed by a Videohub router. On connect the link takes what the
// router sends first (preamble, device, labels, locks, routing), and once the router has
// answered a PING sent behind all of that it asks for any table still missing, then goes
// live. "RC" becomes a route: one block at a time, each waited for. A route the router NAKs
// is refused; one it ACKs is made once the routing shows it. When the routing does not show
// it right after the ACK, the link reads the routing table again; a router that answers
// neither with the change nor with the table has the route taken as made on its ACK (with a
// warning, once per connection). The router's routing and label changes become crosspoints,
// revertives and names. A PING goes out when the link is idle; a block unanswered within
// kAnswerTime drops the link, which reconnects by itself with a growing delay and reads
// everything again.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "connection.h"
#include "panelhost/link_feed.h"
#include "panelhost/retry_backoff.h"
#include "panelhost/router_link.h"
#include "videohub/tables.h"

namespace panelhost::videohublink {

// How long the consumer waits for what; tests make them short.
struct consumer_timing {
  std::chrono::milliseconds firstRetry{250};
  std::chrono::milliseconds longestRetry{4000};
  // A block sent and not answered (ACK or NAK) by then drops the link.
  std::chrono::milliseconds answerTime{5000};
  // A PING after this long with nothing sent.
  std::chrono::milliseconds pingAfter{2000};
};

class consumer : public link_consumer,
                 public link_feed_client,
                 public std::enable_shared_from_this<consumer> {
 public:
  consumer(asio::io_context& io, live_session& session, const device_config& device,
           consumer_timing timing = {});
  bool start(std::string& error) override;
  void waitFirstOutcome(std::chrono::milliseconds limit) override;
  void stop() override;
  std::string describe() const override;

  // Routes the module asked for that wait their turn; more are refused.
  static constexpr std::size_t kMaxRoutesWaiting = 1024;

 private:
  enum class phase { idle, connecting, reading, live };
  // Why a block was sent, to know what its answer settles.
  enum class purpose {
    dump_done,     // a PING behind what the router sends at connect
    query,         // a table asked for
    query_done,    // a PING behind the tables asked for
    keep_alive,    // a PING of an idle link
    route,         // the route in hand
    route_seen,    // a PING behind the route's ACK: has the routing shown it?
    route_query,   // the routing table asked for again
    route_reread,  // a PING behind that: what does the routing say now?
  };
  struct route_request {
    int source = 0, destination = 0;  // the panel's numbers, from 1
  };

  void connectNow();
  void onConnected(asio::ip::tcp::socket socket);
  void onBlock(const videohub::block& b);
  void onAnswer(bool ack);
  void send(const std::string& bytes, purpose why);
  void next();  // sends what waits when nothing is outstanding
  void afterDump();
  void goLive();
  void fail(const std::string& why);
  bool route(int source, int destination, std::string& refusal) override;
  void refused(const std::string& why) override { fail(why); }
  void routeDone(bool made, const std::string& refusal);
  void armPing();
  void firstOutcome();
  bool takeLabels(const videohub::block& b, bool inputs);
  bool takeRouting(const videohub::block& b);
  void warnSkipped(const std::string& table, std::size_t bad, const std::string& first);
  bool sizesKnown() const { return inputs_ >= 0 && outputs_ >= 0; }

  asio::io_context& io_;
  live_session& session_;
  consumer_timing timing_;
  int device_;
  int sources_;
  int destinations_;
  std::string address_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::shared_ptr<link_feed> feed_;

  // Network thread only.
  bool stopped_ = false;
  phase phase_ = phase::idle;
  std::shared_ptr<connection> link_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;  // the answer deadline, or the wait before reconnecting
  asio::steady_timer ping_;
  retry_backoff retry_;
  bool outstanding_ = false;
  purpose sentFor_ = purpose::keep_alive;
  std::chrono::steady_clock::time_point lastSent_;
  std::deque<std::pair<std::string, purpose>> toSend_;  // control blocks, before any route
  std::deque<route_request> routes_;
  bool routeInHand_ = false;
  route_request current_;
  bool routingSeen_ = false;  // a routing table came since the route's query
  // Of this connection.
  std::string version_;
  int inputs_ = -1, outputs_ = -1;  // the router's, once known
  bool sizedFromTables_ = false;
  bool haveDevice_ = false, haveInputLabels_ = false, haveOutputLabels_ = false, haveLocks_ = false,
       haveRouting_ = false;
  bool warnedTakenOnAck_ = false;
  std::map<std::string, bool> warnedSkipped_;
  std::map<int, int> routing_;                             // [output]: input, as reported (0-based)
  std::map<int, char> locks_;                              // [output]: 'O', 'L' or 'U'
  std::map<int, std::string> inputLabels_, outputLabels_;  // by 0-based index
};

}  // namespace panelhost::videohublink
