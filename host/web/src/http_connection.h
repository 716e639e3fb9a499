// One client's connection to the web server, and the state machine that serves it.
#pragma once

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "panelhost/http_request.h"
#include "panelhost/session_state.h"

namespace panelhost::web {

using json = nlohmann::json;
using asio::ip::tcp;
using steady = std::chrono::steady_clock;

constexpr std::size_t kReadChunk = 8192;

// Text the module sent may hold any bytes; the page gets U+FFFD for what is not UTF-8.
std::string dumped(const json& value);

class http_service;

// One client's connection: a request at a time, or, once it asked for one, an event stream.
// Lives on the loop thread; owned by the service until closed.
class http_connection : public std::enable_shared_from_this<http_connection> {
 public:
  http_connection(http_service& service, tcp::socket socket);

  void start() { beginRequest(); }
  // Call only while holding a reference to it: it leaves the service's hands.
  void close();
  // Whether it waits on its client (for a request, or the rest of one) or is on its way out
  // after a refusal, rather than on the panel or on a write.
  bool idle() const {
    return (phase_ == phase::reading && !writing_) || phase_ == phase::lingering;
  }
  bool lingering() const { return phase_ == phase::lingering; }
  steady::time_point idleSince() const { return idleSince_; }
  // On a stream: sends what changed since the last message, unless a write is under way
  // (then it goes once that is done).
  void pushState();
  // On a stream: the beat goes out next, after a write under way.
  void heartbeat(const std::shared_ptr<const std::string>& beat);
  void respondJson(int status, const json& body, bool keepAlive);

 private:
  enum class phase { reading, waiting, writing, streaming, lingering, closed };
  enum class timer_use { none, idle, head, body, write, linger };

  void beginRequest();
  void process(http_request_parser::state state);
  void read();
  void onRead(const asio::error_code& error, std::size_t size);
  void arm(std::chrono::steady_clock::duration after, timer_use use);
  void onTimer(const asio::error_code& error);
  void handle();
  void route(const http_request& request, bool keepAlive);
  template <typename Prepare>
  void action(const http_request& request, bool keepAlive, Prepare prepare);
  void startStream();
  void respond(int status, std::shared_ptr<const std::string> body, const char* type,
               const char* cacheControl, bool keepAlive, const char* extraHeaders = "");
  void send(const std::shared_ptr<const std::string>& text, std::function<void()> then,
            const std::shared_ptr<const std::string>& body = nullptr);
  void linger();

  http_service& service_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  timer_use timerUse_ = timer_use::none;
  std::string localAddress_;
  http_request_parser parser_;
  std::array<char, kReadChunk> readBuffer_{};
  phase phase_ = phase::reading;
  bool reading_ = false;
  bool writing_ = false;
  bool headTimed_ = false;
  bool bodyTimed_ = false;
  bool continueSent_ = false;
  bool headOnly_ = false;
  bool requestRead_ = false;                      // the request being answered was read to its end
  steady::time_point idleSince_ = steady::now();  // when it began to wait for this request
  std::size_t lingered_ = 0;
  // A stream's place: the state it last sent.
  bool streamStarted_ = false;
  std::uint64_t seenVersion_ = 0;
  std::shared_ptr<const session_state> sent_;   // the state this page was last sent
  std::shared_ptr<const std::string> beatDue_;  // a beat waiting for a write to end
};

}  // namespace panelhost::web
