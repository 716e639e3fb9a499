// The SW-P-08 consumer: a device backed by an outside SW-P-08 router (one matrix and level of
// it). On connect it asks for the tally dump, all source names and all destination names,
// then interrogates destination 0; since a router answers a controller's requests in order,
// that tally's arrival means everything before it has come, and the device goes live. Live,
// the router's connected messages become revertives, the module's RC on the device becomes a
// connect, and an interrogate of destination 0 when nothing was heard for a while keeps the
// link checked (the protocol has no ping). Lost with the reason and retried with backoff.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "panelhost/link_feed.h"
#include "panelhost/retry_backoff.h"
#include "panelhost/router_config.h"
#include "panelhost/router_link.h"
#include "stream.h"
#include "swp08/channel.h"

namespace panelhost::swp08link {

struct consumer_limits {
  swp08::channel_limits link;
  std::chrono::milliseconds connectTime{3000};  // to connect
  std::chrono::milliseconds readTime{10000};    // to read the dump and the names
  std::chrono::milliseconds idleAfter{3000};    // silence before the interrogate that checks
  std::chrono::milliseconds firstRetry{250};
  std::chrono::milliseconds longestRetry{4000};
  int nameLength = 12;  // the names asked for: 4, 8 or 12 characters
};

class consumer : public link_consumer,
                 public link_feed_client,
                 public std::enable_shared_from_this<consumer> {
 public:
  consumer(asio::io_context& io, live_session& session, const device_config& device,
           consumer_limits bounds = consumer_limits());
  bool start(std::string& error) override;
  void waitFirstOutcome(std::chrono::milliseconds limit) override;
  void stop() override;
  std::string describe() const override;

  bool isLive() const { return feed_ && feed_->isLive(); }

 private:
  enum class phase { idle, connecting, reading, live };
  void connect();
  void connected();
  void onMessage(const swp08::message& m);
  void finishReading();
  void fail(const std::string& why);
  void watchIdle();
  bool route(int source, int destination, std::string& refusal) override;
  void refused(const std::string& why) override { fail(why); }
  int panelSource(int wire) const;
  bool ours(const swp08::message& m, bool perLevel) const;

  asio::io_context& io_;
  live_session& session_;
  const device_config device_;
  const consumer_limits bounds_;
  std::string host_, address_, target_;
  std::uint16_t port_ = 0;
  int matrix_ = 0, level_ = 0;
  std::shared_ptr<link_feed> feed_;
  std::atomic<bool> stopCalled_{false};

  // Network thread only.
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;  // connect, read and retry limits
  asio::steady_timer idle_;
  std::shared_ptr<stream> stream_;
  retry_backoff backoff_;
  phase phase_ = phase::idle;
  bool stopped_ = false;
  unsigned attempt_ = 0;
  std::vector<int> crosspoints_;
  std::map<int, std::string> sourceNames_, destinationNames_;
};

}  // namespace panelhost::swp08link
