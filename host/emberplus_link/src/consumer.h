// A device of the router backed by a matrix of an Ember+ provider. The link reads the
// matrix (its size, labels and connections) at connect, subscribes to it and keeps the
// device current: every connection the provider reports becomes the crosspoint (and a
// revertive when registered); "RC" becomes a connection request. Lost, it reconnects by
// itself with a growing delay and reads everything again.
//
// Network work happens on the network thread; whatever reaches the host or the module is
// posted to the live session's queue, through the link's feed.
#pragma once

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "connection.h"
#include "panelhost/link_feed.h"
#include "panelhost/live_session.h"
#include "panelhost/retry_backoff.h"
#include "panelhost/router_config.h"
#include "panelhost/router_link.h"

namespace panelhost::emberlink {

class consumer : public link_consumer,
                 public link_feed_client,
                 public std::enable_shared_from_this<consumer> {
 public:
  consumer(asio::io_context& io, live_session& session, const device_config& device);
  // Installs the route request and begins to connect. False with `error` when the address
  // or the matrix path cannot be read.
  bool start(std::string& error) override;
  // Waits until the first attempt went live or failed (at most `limit`).
  void waitFirstOutcome(std::chrono::milliseconds limit) override;
  void stop() override;                   // from any thread but the network and the module thread
  std::string describe() const override;  // "matrix 0.1.0 of 127.0.0.1:9000"

  static constexpr std::chrono::milliseconds kFirstRetry{250};
  static constexpr std::chrono::milliseconds kLongestRetry{4000};
  static constexpr std::chrono::milliseconds kAnswerTime{5000};
  // A keep-alive request after this long without a word from the provider; no answer
  // within kAnswerTime more drops the link.
  static constexpr std::chrono::milliseconds kKeepAlive{5000};
  // A Take the provider has not answered (in any disposition) by then is a warning.
  static constexpr std::chrono::milliseconds kTakeAnswer{3000};
  // What is kept of the provider's tree; past either bound the link is dropped.
  static constexpr std::size_t kMaxElements = 1u << 16;
  static constexpr std::size_t kMaxTreeBytes = 4u * 1024 * 1024;
  static constexpr std::size_t kMaxText = 4096;  // bytes of one identifier, label, ...
  // Routes the module asked for that wait for the network thread; more are refused.
  static constexpr int kMaxRoutesWaiting = link_feed::kMaxRoutesWaiting;

 private:
  enum class phase { idle, connecting, walking, matrix, labels, live };
  struct step {
    bool numeric = false;
    std::uint32_t number = 0;
    std::string identifier;
  };
  struct known_element {
    emberplus::glow::element_kind kind;
    std::string identifier;
    // Of a matrix, from whichever message told them.
    std::optional<std::int32_t> targetCount, sourceCount;
    std::optional<emberplus::glow::path> labelBase;
  };

  void connectNow();
  void onConnected(asio::ip::tcp::socket socket);
  void onMessage(const emberplus::glow::root& message);
  void advance();
  void ask(const emberplus::glow::path& where, emberplus::glow::element_kind kind);
  void fail(const std::string& why);
  void goLive();
  bool route(int source, int destination, std::string& refusal) override;
  void refused(const std::string& why) override;
  bool keep(const emberplus::glow::path& p, const emberplus::glow::element& e, std::string& fault);
  bool withinBounds(std::string& fault) const;
  bool takeContents(std::string& fault);
  bool takeConnections(const std::vector<emberplus::glow::connection>& reports,
                       std::vector<std::pair<int, int>>& changed, std::string& fault);
  void warn(const std::string& what) { feed_->warn(what); }  // a host warning naming the device
  void armTakes();
  bool keepName(std::map<int, std::string>& names, int index, const std::string& text);
  std::optional<emberplus::glow::path> childOf(const emberplus::glow::path& parent,
                                               const step& wanted) const;
  std::string where() const;

  asio::io_context& io_;
  int device_;
  int sources_;
  int destinations_;
  emberplus_source source_;
  std::string host_;
  std::uint16_t port_ = 0;
  std::vector<step> steps_;
  // The way into the session: link state, names, crosspoints, routes, warnings.
  std::shared_ptr<link_feed> feed_;

  // Network thread only.
  bool stopped_ = false;
  phase phase_ = phase::idle;
  std::shared_ptr<connection> link_;
  asio::ip::tcp::resolver resolver_;
  asio::steady_timer timer_;  // answer deadline, or the wait before reconnecting
  retry_backoff retry_{kFirstRetry, kLongestRetry};
  bool wasLive_ = false;
  std::map<emberplus::glow::path, known_element> known_;
  std::size_t treeBytes_ = 0;  // of known_ and the names, roughly
  bool warnedName_ = false;    // of this connection
  emberplus::glow::path awaited_;
  bool answered_ = false;
  std::size_t step_ = 0;
  emberplus::glow::path current_;
  emberplus::glow::path matrixPath_;
  bool haveContents_ = false;
  std::optional<emberplus::glow::path> labelBase_;
  std::optional<emberplus::glow::path> targetLabels_, sourceLabels_;
  int labelDirsOpen_ = 0;
  std::vector<int> connections_;  // [target]: source + 1, 0 none, -1 not reported yet
  std::map<int, std::string> targetNames_, sourceNames_;        // by signal number
  std::map<int, std::chrono::steady_clock::time_point> takes_;  // [target] sent at, unanswered
  std::set<int> unfinished_;  // targets with a Take not yet made or refused
  asio::steady_timer takeTimer_;
};

}  // namespace panelhost::emberlink
