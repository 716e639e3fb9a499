// The web server against a fake panel: what reaches the panel, what is refused, and what
// every open page is told.
#include <asio.hpp>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "panelhost/http_request.h"
#include "panelhost/web_server.h"

namespace {

using nlohmann::json;

// A panel with two lists, two buttons and one text field on a router of 16 sources and 40
// destinations. Records every action it gets.
class fake_panel : public panelhost::web_backend {
 public:
  fake_panel() {
    auto control = [](const char* name, const char* kind, int entries = 0) {
      panelhost::control_state c;
      c.name = name;
      c.kind = kind;
      for (int i = 1; i <= entries; ++i) {
        c.items.push_back("Entry " + std::to_string(i));
      }
      return c;
    };
    state_.controls = {control("Sources", "list", 16), control("Destinations", "list", 40),
                       control("Take", "button"), control("Clear", "button"),
                       control("New", "text")};
    panelhost::router_state router;
    router.name = "VUR SDI Router";
    router.device = 7;
    router.sources = 16;
    router.destinations = 40;
    router.crosspoints.assign(40, 0);
    router.sourceNames.assign(16, "src");
    router.destinationNames.assign(40, "dst");
    state_.routers = {router};
  }

  std::shared_ptr<const panelhost::session_state> snapshot() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::make_shared<panelhost::session_state>(state_);
  }
  std::future<panelhost::action_result> choose(const std::string& control, int index,
                                               panelhost::action_check check) override {
    return record("choose " + control + " " + std::to_string(index), std::move(check),
                  [this, control, index] {
                    for (panelhost::control_state& c : state_.controls) {
                      if (c.name == control) {
                        c.properties["select"] = std::to_string(index);
                      }
                    }
                  });
  }
  std::future<panelhost::action_result> press(const std::string& control,
                                              panelhost::action_check check) override {
    return record("press " + control, std::move(check));
  }
  std::future<panelhost::action_result> route(int device, int source, int dest,
                                              panelhost::action_check check) override {
    return record("route " + std::to_string(device) + " " + std::to_string(source) + " " +
                      std::to_string(dest),
                  std::move(check));
  }
  void ping(std::function<void()> answered) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stalled_) {
      pings_.push_back(std::move(answered));
      return;
    }
    lock.unlock();
    answered();
  }
  void onChange(std::function<void()> changed) override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = std::move(changed);
  }
  void forget() override {
    std::lock_guard<std::mutex> lock(mutex_);
    changed_ = nullptr;
  }

  // The module sent a command that set the text of "New": log it and tell the listener, as
  // the session does.
  void send(const std::string& command, const std::string& newText,
            const std::string& warning = "") {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++state_.version;
      panelhost::command_record record;
      record.sequence = ++state_.commandCount;
      record.text = command;
      state_.commands.push_back(record);
      state_.controls[4].properties["text"] = newText;
      if (!warning.empty()) {
        state_.warnings.push_back({++state_.warningCount, "host", warning});
      }
      changed = changed_;
    }
    if (changed) {
      changed();
    }
  }

  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
  }

  // From now on actions are carried out only at `release`, as by a module that is busy.
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    for (auto& p : held_) {
      p.set_value({true, "", "", false});
    }
    held_.clear();
  }

  // From now on the module thread is stuck in a call of its own: actions and pings wait for
  // `unstall`, and are checked and carried out then, as the module thread would.
  void stall() {
    std::lock_guard<std::mutex> lock(mutex_);
    stalled_ = true;
  }
  void unstall() {
    std::vector<std::function<void()>> queued;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stalled_ = false;
      queued.swap(queued_);
      for (auto& p : pings_) {
        queued.push_back(std::move(p));
      }
      pings_.clear();
    }
    for (auto& work : queued) {
      work();
    }
  }

  // Another client of the session (the prompt, say) chooses `index` in `control`.
  void chooseElsewhere(const std::string& control, int index) {
    std::function<void()> changed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++state_.version;
      for (panelhost::control_state& c : state_.controls) {
        if (c.name == control) {
          c.properties["select"] = std::to_string(index);
        }
      }
      changed = changed_;
    }
    if (changed) {
      changed();
    }
  }

  // From now on the session takes no more work, as when its queue is full.
  void refuseWork() {
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = true;
  }

 private:
  std::future<panelhost::action_result> record(std::string action, panelhost::action_check check,
                                               std::function<void()> effect = {}) {
    auto done = std::make_shared<std::promise<panelhost::action_result>>();
    std::future<panelhost::action_result> result = done->get_future();
    std::unique_lock<std::mutex> lock(mutex_);
    if (refusing_) {
      panelhost::action_result refused;
      refused.taken = false;
      refused.error = "the session is busy: try again";
      done->set_value(refused);
      return result;
    }
    // What the module thread does when the action's turn comes.
    auto run = [this, done, action = std::move(action), check = std::move(check),
                effect = std::move(effect)]() mutable {
      std::unique_lock<std::mutex> held(mutex_);
      if (check) {
        const panelhost::session_state now = state_;
        held.unlock();
        std::string why = check(now);
        if (!why.empty()) {
          panelhost::action_result withheld;
          withheld.withheld = true;
          withheld.error = why;
          done->set_value(withheld);
          return;
        }
        held.lock();
      }
      actions_.push_back(action);
      if (effect) {
        ++state_.version;
        effect();
      }
      if (holding_) {
        held_.push_back(std::move(*done));
      } else {
        done->set_value({true, "", "", false});
      }
    };
    if (stalled_) {
      queued_.push_back(std::move(run));
      return result;
    }
    lock.unlock();
    run();
    return result;
  }

  std::mutex mutex_;
  panelhost::session_state state_;
  std::vector<std::string> actions_;
  std::function<void()> changed_;
  bool refusing_ = false;
  bool holding_ = false;
  std::vector<std::promise<panelhost::action_result>> held_;
  bool stalled_ = false;
  std::vector<std::function<void()>> queued_;  // actions waiting for the module thread
  std::vector<std::function<void()>> pings_;
};

panelhost::web_options loopbackAnyPort() {
  panelhost::web_options options;
  options.port = 0;
  return options;
}

// Reads on `socket` give up after five seconds, so that a server that never answers fails the
// test.
void limitReads(asio::ip::tcp::socket& socket) {
#ifdef _WIN32
  DWORD limit = 5000;
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
             sizeof(limit));
#else
  timeval limit{5, 0};
  setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
#endif
}

// A client that writes whatever bytes it is given, for what no proper client sends.
class raw_client {
 public:
  explicit raw_client(int port) : socket_(io_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    limitReads(socket_);
  }

  // False once the server has closed the connection.
  bool write(const std::string& bytes) {
    asio::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  // Everything up to `marker` (or what came before the connection ended, went quiet for 5 s
  // or kept talking for 10 s without it: a stream's beats never end).
  std::string readUntil(const std::string& marker) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buffer_.find(marker) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      char chunk[4096];
      asio::error_code ec;
      std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec) {
        break;
      }
      buffer_.append(chunk, n);
    }
    std::size_t end = buffer_.find(marker);
    end = end == std::string::npos ? buffer_.size() : end + marker.size();
    std::string got = buffer_.substr(0, end);
    buffer_.erase(0, end);
    return got;
  }
  // The status of the next answer, 0 when none came.
  int status() {
    std::string head = readUntil("\r\n\r\n");
    if (head.rfind("HTTP/1.1 ", 0) != 0) {
      return 0;
    }
    lastHead_ = head;
    // The body, so that the next answer starts at the front.
    std::size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) {
      std::size_t length = std::stoul(head.substr(at + 16));
      while (buffer_.size() < length && !readUntil(std::string(1, '\0')).empty()) {
      }
      lastBody_ = buffer_.substr(0, length);
      buffer_.erase(0, std::min(length, buffer_.size()));
    }
    return std::stoi(head.substr(9, 3));
  }
  const std::string& lastHead() const { return lastHead_; }
  const std::string& lastBody() const { return lastBody_; }
  void close() {
    asio::error_code ec;
    socket_.close(ec);
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::string buffer_;
  std::string lastHead_;
  std::string lastBody_;
};

// An answer as a client reads it.
struct http_answer {
  int status = 0;
  std::string head;
  std::string body;

  // The value of the header `name` (as the server spells it), empty when there is none.
  std::string header(const std::string& name) const {
    std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos) {
      return "";
    }
    at += name.size() + 4;
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// One request on a connection of its own, as a browser or curl sends it; none when no
// answer came.
std::optional<http_answer> request(int port, const std::string& method, const std::string& path,
                                   const std::string& body = "", const std::string& type = "",
                                   const std::optional<std::string>& host = std::nullopt) {
  raw_client c(port);
  std::string head = method + " " + path +
                     " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
                     "\r\n";
  if (!type.empty()) {
    head += "Content-Type: " + type + "\r\n";
  }
  if (method == "POST") {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (!c.write(head + "Connection: close\r\n\r\n" + body)) {
    return std::nullopt;
  }
  http_answer answer;
  answer.status = c.status();
  if (answer.status == 0) {
    return std::nullopt;
  }
  answer.head = c.lastHead();
  answer.body = c.lastBody();
  return answer;
}

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    ASSERT_GT(server_.port(), 0);
  }

  std::optional<http_answer> get(const std::string& path) {
    return request(server_.port(), "GET", path);
  }
  std::optional<http_answer> post(const std::string& path, const std::string& body,
                                  const std::string& type = "application/json") {
    return request(server_.port(), "POST", path, body, type);
  }

  fake_panel panel_;
  panelhost::web_server server_{panel_, loopbackAnyPort()};
};

TEST_F(WebServer, ServesThePageFromItself) {
  struct row {
    const char* path;
    int status;
    const char* type;
  };
  for (const row& r : {row{"/", 200, "text/html"}, row{"/app.js", 200, "text/javascript"},
                       row{"/style.css", 200, "text/css"}, row{"/missing.js", 404, ""}}) {
    auto answer = get(r.path);
    ASSERT_TRUE(answer) << r.path;
    EXPECT_EQ(answer->status, r.status) << r.path;
    EXPECT_EQ(answer->header("Content-Type").rfind(r.type, 0), 0u) << r.path;
  }
  EXPECT_NE(get("/")->body.find("/app.js"), std::string::npos);
}

TEST_F(WebServer, GoodRequestsReachThePanel) {
  struct row {
    const char* path;
    const char* body;
    const char* action;
  };
  const row rows[] = {
      {"/api/choose", R"({"control":"Sources","value":12})", "choose Sources 12"},
      {"/api/choose", R"({"control":"Destinations","value":-1})", "choose Destinations -1"},
      // The last entry of each list is one of the list's.
      {"/api/choose", R"({"control":"Sources","value":16})", "choose Sources 16"},
      {"/api/choose", R"({"control":"Destinations","value":40})", "choose Destinations 40"},
      {"/api/press", R"({"control":"Take"})", "press Take"},
      {"/api/route", R"({"source":7,"dest":34})", "route 7 7 34"},
      {"/api/route", R"({"device":7,"source":16,"dest":40})", "route 7 16 40"},
  };
  std::vector<std::string> expected;
  for (const row& r : rows) {
    auto answer = post(r.path, r.body);
    ASSERT_TRUE(answer) << r.body;
    EXPECT_EQ(answer->status, 200) << r.body << ": " << answer->body;
    expected.push_back(r.action);
  }
  EXPECT_EQ(panel_.actions(), expected);
}

TEST_F(WebServer, WorkTheSessionRefusesIsAnswered503AtOnce) {
  panel_.refuseWork();
  auto began = std::chrono::steady_clock::now();
  auto answer = post("/api/press", R"({"control":"Take"})");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503) << answer->body;
  EXPECT_NE(answer->body.find("busy"), std::string::npos) << answer->body;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2));
  EXPECT_TRUE(panel_.actions().empty());
}

TEST_F(WebServer, BadRequestsGet400AndNeverReachThePanel) {
  struct row {
    const char* name;
    const char* path;
    std::string body;
    const char* message;  // part of the error text
    std::string type = "application/json";
  };
  const std::string deep = std::string(12000, '[') + std::string(12000, ']');
  const std::string longName(50000, 'x');
  const row rows[] = {
      {"type with a suffix", "/api/press", R"({"control":"Take"})", "application/json",
       "application/jsonp"},
      {"type as a prefix", "/api/press", R"({"control":"Take"})", "application/json",
       "application/json-patch+json"},
      {"type in another charset", "/api/press", R"({"control":"Take"})", "application/json",
       "application/json; charset=latin1"},
      {"a long type", "/api/press", R"({"control":"Take"})", "application/json",
       "text/plain; x=" + std::string(5000, 'x')},
      {"deeply nested value", "/api/choose", R"({"control":"Sources","value":)" + deep + "}",
       "nests deeper than 8"},
      {"deeply nested device", "/api/route", R"({"device":)" + deep + R"(,"source":1,"dest":1})",
       "nests deeper than 8"},
      {"nested value", "/api/choose", R"({"control":"Sources","value":[[1]]})", "not a list"},
      {"key twice", "/api/press", R"({"control":"Take","control":"Clear"})",
       "\"control\" is given twice"},
      {"kind of key twice, nested", "/api/press", R"({"control":"Take","x":{"a":1,"a":2}})",
       "\"a\" is given twice"},
      {"long control name", "/api/press", R"({"control":")" + longName + R"("})", "no control"},
      {"long text as a number", "/api/choose",
       R"({"control":"Sources","value":")" + longName + R"("})", "whole number"},
      {"sent as a form", "/api/press", R"({"control":"Take"})", "application/json",
       "application/x-www-form-urlencoded"},
      {"sent as text", "/api/press", R"({"control":"Take"})", "application/json", "text/plain"},
      {"not JSON", "/api/choose", R"({"control":"Sources",)", "not JSON"},
      // The parser ends its text at a NUL: nothing but blanks may follow the object.
      {"a NUL and more after the object", "/api/press",
       R"({"control":"Take"})" + std::string(1, '\0') + R"({"control":"Clear"})",
       "the body at 1:19: not JSON: a NUL byte after the value; only blanks may follow it"},
      {"a NUL alone after the object", "/api/press", R"({"control":"Take"})" + std::string(1, '\0'),
       "not JSON: a NUL byte after the value"},
      {"a NUL inside the object", "/api/press", R"({"control":"Take")" + std::string(1, '\0') + "}",
       "the body at 1:18: not JSON"},
      {"a second object after it", "/api/press", R"({"control":"Take"} {})", "not JSON"},
      {"not an object", "/api/press", R"(["Take"])", "JSON object"},
      {"a text, not an object", "/api/press", R"("Take")", "JSON object"},
      {"empty body", "/api/press", "", "not JSON"},
      {"no control", "/api/press", R"({})", "missing \"control\""},
      {"control not a text", "/api/press", R"({"control":3})", "must be a text"},
      {"unknown control", "/api/press", R"({"control":"Tkae"})", "no control \"Tkae\""},
      {"press a list", "/api/press", R"({"control":"Sources"})", "not a button"},
      {"choose on a button", "/api/choose", R"({"control":"Take","value":1})", "not a list"},
      {"choose on a text", "/api/choose", R"({"control":"New","value":1})", "not a list"},
      {"no value", "/api/choose", R"({"control":"Sources"})", "missing \"value\""},
      {"value as text", "/api/choose", R"({"control":"Sources","value":"12"})", "whole number"},
      {"fractional value", "/api/choose", R"({"control":"Sources","value":12.5})", "whole number"},
      {"value null", "/api/choose", R"({"control":"Sources","value":null})", "whole number"},
      {"value beyond int", "/api/choose", R"({"control":"Sources","value":4294967308})",
       "out of range"},
      {"value below int", "/api/choose", R"({"control":"Sources","value":-4294967308})",
       "out of range"},
      {"no such entry", "/api/choose", R"({"control":"Sources","value":17})", "no entry 17"},
      {"entry 0", "/api/choose", R"({"control":"Destinations","value":0})", "no entry 0"},
      {"route source 0", "/api/route", R"({"source":0,"dest":3})", "no source 0"},
      {"route beyond the router", "/api/route", R"({"source":1,"dest":41})", "no destination 41"},
      {"route source as text", "/api/route", R"({"source":"7","dest":3})", "whole number"},
      {"route without dest", "/api/route", R"({"source":7})", "missing \"dest\""},
      {"route on another device", "/api/route", R"({"device":8,"source":1,"dest":1})",
       "no router device 8"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto answer = post(r.path, r.body, r.type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->body;
    // What was wrong is quoted, never echoed whole.
    EXPECT_LT(answer->body.size(), 200u) << answer->body.substr(0, 300);
    json reply = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << answer->body;
    EXPECT_NE(reply.value("error", "").find(r.message), std::string::npos) << answer->body;
  }
  EXPECT_TRUE(panel_.actions().empty());
}

TEST_F(WebServer, OnLoopbackOnlyLoopbackNamesAreServed) {
  struct row {
    const char* host;
    int status;  // 400: not a host name; 403: another one
  };
  const row rows[] = {
      {"evil.example", 403},
      {"evil.example:8080", 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost.evil.example", 403},
      {"127.0.0.2", 403},
      {"[::2]", 403},
      {"[evil.com", 400},
      {"127.0.0.1:evil.com", 400},
      {"[::1]evil.com", 400},
      {"localhost:80.evil.com", 400},
      {"localhost:", 400},
      {"localhost:123456", 400},
      {"localhost/evil", 400},
      {"", 400},
      {"localhost:8080", 200},
      {"LocalHost", 200},
      {"127.0.0.1", 200},
      {"127.0.0.1:80", 200},
      {"[::1]:8080", 200},
      {"[0:0::1]", 200},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host);
    auto page = request(server_.port(), "GET", "/", "", "", r.host);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, r.status) << page->body;
    auto press = request(server_.port(), "POST", "/api/press", R"({"control":"Take"})",
                         "application/json", r.host);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->status, r.status) << press->body;
  }
  EXPECT_EQ(panel_.actions().size(), 6u);  // the rows that are served
}

// The rule on every address: the one a request came in on, the names given, and loopback
// names only on loopback.
TEST(HostCheck, OtherAddressesAnswerToThemselvesAndGivenNames) {
  struct row {
    const char* host;
    const char* local;
    bool allowed;
  };
  const row rows[] = {
      {"192.0.2.10", "192.0.2.10", true},
      {"192.0.2.10:8080", "192.0.2.10", true},
      {"panel.lan", "192.0.2.10", true},
      {"PANEL.LAN:80", "192.0.2.10", true},
      {"192.0.2.10", "::ffff:192.0.2.10", true},
      {"[2001:db8::1]:80", "2001:db8::1", true},
      {"localhost", "192.0.2.10", false},
      {"127.0.0.1", "192.0.2.10", false},
      {"[::1]", "192.0.2.10", false},
      {"192.0.2.11", "192.0.2.10", false},
      {"evil.example", "192.0.2.10", false},
      {"panel.lan.evil.example", "192.0.2.10", false},
      {"127.0.0.2", "127.0.0.2", true},
      {"localhost", "127.0.0.2", true},
      {"127.0.0.1", "127.0.0.2", true},
      {"127.0.0.3", "127.0.0.2", false},
      {"localhost", "::1", true},
  };
  for (const row& r : rows) {
    std::string name;
    ASSERT_TRUE(panelhost::splitHostHeader(r.host, name)) << r.host;
    EXPECT_EQ(panelhost::hostAllowed(name, r.local, {"panel.lan"}), r.allowed)
        << r.host << " on " << r.local;
  }
}

// Reads an event stream's state messages until `enough` says so (or five seconds pass).
std::vector<json> readStream(int port,
                             const std::function<bool(const std::vector<json>&)>& enough) {
  std::vector<json> got;
  raw_client c(port);
  c.write("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  if (c.readUntil("\r\n\r\n").rfind("HTTP/1.1 200 ", 0) != 0) {
    return got;
  }
  for (std::string frame; (frame = c.readUntil("\n\n")).size() >= 2 &&
                          frame.compare(frame.size() - 2, 2, "\n\n") == 0;) {
    std::size_t at = frame.find("data: ");
    if (at == std::string::npos || frame.rfind("event: state\n", 0) != 0) {
      continue;
    }
    got.push_back(json::parse(frame.substr(at + 6)));
    if (enough(got)) {
      break;
    }
  }
  return got;
}

TEST_F(WebServer, StreamStartsWholeThenCarriesOnlyWhatChanged) {
  panel_.send("PS 'vur_orvel.vexa_ui'", "-");
  std::vector<std::string> commands;  // every command as the page learns of it
  std::vector<json> messages = readStream(server_.port(), [&](const std::vector<json>& got) {
    for (const json& entry : got.back()["log"]) {
      commands.push_back(entry["text"]);
    }
    if (got.size() == 1) {
      panel_.send("TP 'text=12' '1' 'New'", "12", "a note");
    }
    return !commands.empty() && commands.back() == "TP 'text=12' '1' 'New'";
  });
  ASSERT_GE(messages.size(), 2u);
  const json& first = messages.front();
  EXPECT_TRUE(first["reset"].get<bool>());
  EXPECT_EQ(first["controls"][0]["items"].size(), 16u);
  EXPECT_EQ(first["router"]["destinations"].size(), 40u);

  const json& last = messages.back();
  EXPECT_FALSE(last["reset"].get<bool>());
  EXPECT_FALSE(last["router"].contains("sources"));
  // Only the control that changed, without its layout.
  ASSERT_EQ(last["controls"].size(), 1u) << last.dump();
  EXPECT_EQ(last["controls"][0]["name"], "New");
  EXPECT_FALSE(last["controls"][0].contains("label"));
  EXPECT_EQ(last["controls"][0]["props"]["text"], "12");
  EXPECT_EQ(last["log"].back()["n"], 2);
  ASSERT_EQ(last["warnings"].size(), 1u) << last.dump();
  EXPECT_EQ(last["warnings"][0]["text"], "a note");
  // Each command reaches the page once, none lost, in order.
  EXPECT_EQ(commands,
            (std::vector<std::string>{"PS 'vur_orvel.vexa_ui'", "TP 'text=12' '1' 'New'"}));
}

TEST_F(WebServer, StopEndsOpenStreamsPromptly) {
  std::thread page(
      [&] { readStream(server_.port(), [](const std::vector<json>&) { return false; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto before = std::chrono::steady_clock::now();
  server_.stop();
  page.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
}

TEST_F(WebServer, APortInUseIsAnError) {
  fake_panel other;
  panelhost::web_options taken = loopbackAnyPort();
  taken.port = server_.port();
  panelhost::web_server second(other, taken);
  std::string error;
  EXPECT_FALSE(second.start(error));
  EXPECT_NE(error.find(std::to_string(server_.port())), std::string::npos) << error;
}

std::string chunked(const std::string& body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::string part = body.substr(at, piece);
    char size[16];
    std::snprintf(size, sizeof(size), "%zx\r\n", part.size());
    out += size + part + "\r\n";
  }
  return out + "0\r\n\r\n";
}

const char* kPressHead = "POST /api/press HTTP/1.1\r\nHost: 127.0.0.1\r\n";

TEST_F(WebServer, RequestsBeyondTheLimitsAreRefusedAndChangeNothing) {
  const std::string big = R"({"control":"Take","pad":")" + std::string(70 * 1024, 'x') + "\"}";
  std::string manyHeaders;
  for (int i = 0; i < 200; ++i) {
    manyHeaders += "X-Line-" + std::to_string(i) + ": a\r\n";
  }
  struct row {
    const char* name;
    std::string request;
    int status;
  };
  const row rows[] = {
      {"chunked body beyond 64 KiB",
       std::string(kPressHead) +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(big, 1000),
       413},
      {"one chunk beyond 64 KiB",
       std::string(kPressHead) + "Transfer-Encoding: chunked\r\n\r\n" + chunked(big, big.size()),
       413},
      {"Content-Length beyond 64 KiB",
       std::string(kPressHead) + "Content-Type: application/json\r\nContent-Length: " +
           std::to_string(big.size()) + "\r\n\r\n" + big,
       413},
      {"Content-Length beyond any number",
       std::string(kPressHead) + "Content-Length: 99999999999999999999999\r\n\r\n", 413},
      {"200 header lines", std::string(kPressHead) + manyHeaders + "\r\n", 431},
      {"one header of 40 KB",
       std::string(kPressHead) + "X-Big: " + std::string(40000, 'a') + "\r\n\r\n", 431},
      {"headers without an end", std::string(kPressHead) + std::string(40000, 'a'), 431},
      {"both framings",
       std::string(kPressHead) + "Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"another transfer coding", std::string(kPressHead) + "Transfer-Encoding: gzip\r\n\r\n", 501},
      {"chunk size not a number",
       std::string(kPressHead) + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
      {"chunk longer than its size",
       std::string(kPressHead) + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n", 400},
      {"Content-Length not a number", std::string(kPressHead) + "Content-Length: 1a\r\n\r\n", 400},
      {"Content-Length twice",
       std::string(kPressHead) + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"folded header", std::string(kPressHead) + "X-A: 1\r\n  folded\r\n\r\n", 400},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"Host twice", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n", 400},
      {"not HTTP/1", "GET / HTTP/2.0\r\nHost: localhost\r\n\r\n", 505},
      {"not a request line", "hello\r\n\r\n", 400},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    raw_client c(server_.port());
    c.write(r.request);
    EXPECT_EQ(c.status(), r.status) << c.lastBody();
    EXPECT_NE(c.lastBody().find("\"error\""), std::string::npos) << c.lastBody();
  }
  EXPECT_TRUE(panel_.actions().empty());
  EXPECT_EQ(get("/")->status, 200);  // and the server goes on
}

TEST_F(WebServer, ChunkedAndContinuedBodiesWithinTheLimitAreActions) {
  const std::string body = R"({"control":"Take"})";
  const std::string type = "Content-Type: Application/JSON; charset=UTF-8\r\n";
  raw_client c(server_.port());
  c.write(std::string(kPressHead) + type + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body, 5));
  EXPECT_EQ(c.status(), 200) << c.lastBody();
  // Kept alive: the next request on the same connection waits for "100 Continue".
  c.write(std::string(kPressHead) + type +
          "Expect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(c.status(), 100);
  c.write(body);
  EXPECT_EQ(c.status(), 200) << c.lastBody();
  c.write(std::string(kPressHead) + type + "Content-Length: 00000000000000000018\r\n\r\n" + body);
  EXPECT_EQ(c.status(), 200) << c.lastBody();
  // A body of exactly the limit, however framed.
  std::string largest = R"({"control":"Take","pad":")";
  largest += std::string(64 * 1024 - largest.size() - 2, 'x') + "\"}";
  ASSERT_EQ(largest.size(), 64u * 1024);
  c.write(std::string(kPressHead) + type + "Content-Length: 65536\r\n\r\n" + largest);
  EXPECT_EQ(c.status(), 200) << c.lastBody();
  c.write(std::string(kPressHead) + type + "Transfer-Encoding: chunked\r\n\r\n" +
          chunked(largest, 1000));
  EXPECT_EQ(c.status(), 200) << c.lastBody();
  EXPECT_EQ(panel_.actions(), std::vector<std::string>(5, "press Take"));
}

// A page of another site may send requests here (its browser names it in Origin); only the
// panel's own page is answered.
TEST_F(WebServer, OnlyThePanelsOwnPageMayAct) {
  const std::string own = "127.0.0.1:" + std::to_string(server_.port());
  const std::string otherPort = "127.0.0.1:" + std::to_string(server_.port() + 1);
  struct row {
    const char* name;
    std::string origins;  // header lines
    int status;
  };
  const row rows[] = {
      {"no Origin", "", 200},
      {"its own", "Origin: http://" + own + "\r\n", 200},
      {"another site", "Origin: http://evil.example\r\n", 403},
      {"another site on this port",
       "Origin: http://evil.example:" + std::to_string(server_.port()) + "\r\n", 403},
      {"another port", "Origin: http://" + otherPort + "\r\n", 403},
      {"no port", "Origin: http://127.0.0.1\r\n", 403},
      {"another name of this server",
       "Origin: http://localhost:" + std::to_string(server_.port()) + "\r\n", 403},
      {"https", "Origin: https://" + own + "\r\n", 403},
      {"with a path", "Origin: http://" + own + "/\r\n", 403},
      {"a sandboxed page", "Origin: null\r\n", 403},
      {"twice", "Origin: http://" + own + "\r\nOrigin: http://evil.example\r\n", 403},
  };
  const std::string body = R"({"control":"Take"})";
  int served = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string head = "Host: " + own + "\r\n" + r.origins;
    raw_client c(server_.port());
    c.write("POST /api/press HTTP/1.1\r\n" + head + "Content-Type: application/json\r\n" +
            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(c.status(), r.status) << c.lastBody();
    c.write("GET /api/state HTTP/1.1\r\n" + head + "\r\n");
    EXPECT_EQ(c.status(), r.status) << c.lastBody();
    raw_client stream(server_.port());
    stream.write("GET /api/events HTTP/1.1\r\n" + head + "\r\n");
    EXPECT_EQ(stream.status(), r.status);
    served += r.status == 200 ? 1 : 0;
  }
  EXPECT_EQ(panel_.actions().size(), static_cast<std::size_t>(served));
}

// A server with limits small enough to reach in a test.
struct small_server {
  explicit small_server(const std::function<void(panelhost::web_limits&)>& change) {
    panelhost::web_options options = loopbackAnyPort();
    change(options.limits);
    server = std::make_unique<panelhost::web_server>(panel, options);
    std::string error;
    EXPECT_TRUE(server->start(error)) << error;
  }
  int port() const { return server->port(); }

  fake_panel panel;
  std::unique_ptr<panelhost::web_server> server;
};

TEST(WebServerDeadlines, SlowClientsGet408AndChangeNothing) {
  small_server s([](panelhost::web_limits& limits) {
    limits.headDeadline = std::chrono::milliseconds(500);
    limits.bodyDeadline = std::chrono::milliseconds(500);
  });
  struct row {
    const char* name;
    std::string start;  // sent at once
    std::string drip;   // then sent every 100 ms
  };
  const row rows[] = {
      {"headers a line at a time", std::string(kPressHead), "X-Slow: 1\r\n"},
      {"headers a byte at a time", "P", "O"},
      {"blank lines before a request", "", "\r\n"},
      {"body a byte at a time",
       std::string(kPressHead) + "Content-Type: application/json\r\nContent-Length: 900\r\n\r\n",
       " "},
      {"chunks a byte at a time",
       std::string(kPressHead) +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
       "1\r\n \r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    raw_client c(s.port());
    auto began = std::chrono::steady_clock::now();
    std::atomic<bool> answered{false};
    c.write(r.start);
    std::thread drip([&] {
      while (!answered && c.write(r.drip) &&
             std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    int status = c.status();
    answered = true;
    drip.join();
    EXPECT_EQ(status, 408) << c.lastBody();
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  }
  EXPECT_TRUE(s.panel.actions().empty());
}

// Opens an event stream and reads its first (whole) state message; its first beat is next.
std::unique_ptr<raw_client> openStream(int port, int& status) {
  auto c = std::make_unique<raw_client>(port);
  c->write("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
  std::string head = c->readUntil("\r\n\r\n");
  status = head.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(head.substr(9, 3)) : 0;
  if (status == 200) {
    c->readUntil("\n\n");
  }
  return c;
}

TEST(WebServerBeats, AnActionNamingAStaleBeatIsRefusedAndNeverReachesThePanel) {
  // Beats far apart, so that the one a stream starts with is the only one it hears.
  small_server s([](panelhost::web_limits& limits) {
    limits.heartbeat = std::chrono::milliseconds(60000);
    limits.beatAge = std::chrono::milliseconds(300);
  });
  int status = 0;
  auto page = openStream(s.port(), status);
  ASSERT_EQ(status, 200);
  std::string frame = page->readUntil("\n\n");
  ASSERT_EQ(frame.rfind("event: beat\ndata: ", 0), 0u) << frame;
  const int beat = std::stoi(frame.substr(18));
  auto press = [&](const std::string& extra) {
    return request(s.port(), "POST", "/api/press", R"({"control":"Take")" + extra + "}",
                   "application/json");
  };
  auto fresh = press(",\"beat\":" + std::to_string(beat));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->status, 200) << fresh->body;
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  struct row {
    std::string beat;
    int status;
  };
  // The same beat now too old, two never sent, one from before this run; and a client that
  // names none, as curl does.
  for (const row& r : {row{std::to_string(beat), 409}, row{std::to_string(beat + 1), 409},
                       row{std::to_string(beat + 1000), 409}, row{"0", 409}, row{"", 200}}) {
    auto answer = press(r.beat.empty() ? "" : ",\"beat\":" + r.beat);
    ASSERT_TRUE(answer) << r.beat;
    EXPECT_EQ(answer->status, r.status) << r.beat << ": " << answer->body;
    if (r.status == 409) {
      EXPECT_EQ(json::parse(answer->body)["error"], "too late: nothing was done");
    }
  }
  EXPECT_EQ(s.panel.actions(), (std::vector<std::string>{"press Take", "press Take"}));
}

// A beat stays good for its whole age while newer ones go out.
TEST(WebServerBeats, NewerBeatsLeaveAYoungOneGood) {
  small_server s([](panelhost::web_limits& limits) {
    limits.heartbeat = std::chrono::milliseconds(50);
    limits.beatAge = std::chrono::milliseconds(2000);
  });
  int status = 0;
  auto page = openStream(s.port(), status);
  ASSERT_EQ(status, 200);
  const std::string first = page->readUntil("\n\n");
  ASSERT_EQ(first.rfind("event: beat\ndata: ", 0), 0u) << first;
  const std::string beat = first.substr(18, first.size() - 20);
  std::string later;
  for (int i = 0; i < 5; ++i) {
    later = page->readUntil("\n\n");
  }
  ASSERT_EQ(later.rfind("event: beat\ndata: ", 0), 0u) << later;
  EXPECT_NE(later.substr(18), first.substr(18));
  auto answer = request(s.port(), "POST", "/api/press", R"({"control":"Take","beat":)" + beat + "}",
                        "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;
}

// A beat that falls due as the server stops arms nothing more: stop returns however the two
// meet (a beat each millisecond, the server stopped after 0 to 2 ms, many times over).
TEST(WebServerBeats, StopEndsTheLoopWhateverBeatIsDue) {
  for (int i = 0; i < 300; ++i) {
    small_server s(
        [](panelhost::web_limits& limits) { limits.heartbeat = std::chrono::milliseconds(1); });
    std::this_thread::sleep_for(std::chrono::microseconds(100 * (i % 20)));
    s.server->stop();
  }
}

// Other clients opening streams as fast as they can do not age the beat a page was shown:
// every action naming it while it is young is carried out.
TEST(WebServerBeats, StreamsOpeningFastDoNotMakeAPagesActionsLate) {
  // One beat per page for the whole test (the timer's are far apart), young throughout.
  small_server s([](panelhost::web_limits& limits) {
    limits.heartbeat = std::chrono::milliseconds(60000);
    limits.beatAge = std::chrono::milliseconds(20000);
  });
  int status = 0;
  auto page = openStream(s.port(), status);
  ASSERT_EQ(status, 200);
  const std::string frame = page->readUntil("\n\n");
  ASSERT_EQ(frame.rfind("event: beat\ndata: ", 0), 0u) << frame;
  const std::string beat = frame.substr(18, frame.size() - 20);

  std::atomic<bool> stop{false};
  std::atomic<int> opened{0};
  std::vector<std::thread> churn;
  for (int i = 0; i < 4; ++i) {
    churn.emplace_back([&] {
      while (!stop) {
        int got = 0;
        openStream(s.port(), got);
        opened += got == 200 ? 1 : 0;
      }
    });
  }
  // More streams than the 256 beats the server once kept, before and while the page acts.
  const auto began = std::chrono::steady_clock::now();
  while (opened < 600 && std::chrono::steady_clock::now() - began < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const int before = opened;
  int refused = 0;
  for (int i = 0; i < 20; ++i) {
    auto answer = request(s.port(), "POST", "/api/press",
                          R"({"control":"Take","beat":)" + beat + "}", "application/json");
    refused += answer && answer->status == 200 ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  for (std::thread& t : churn) {
    t.join();
  }
  EXPECT_GE(before, 300);
  EXPECT_GT(opened.load(), before);  // the churn went on while the page acted
  EXPECT_EQ(refused, 0) << "of 20 actions; " << opened.load() << " streams opened";
  EXPECT_EQ(s.panel.actions().size(), 20u);
}

TEST(WebServerStreams, BeyondTheCapAPageGets503AndRequestsGoOn) {
  small_server s([](panelhost::web_limits& limits) { limits.maxStreams = 4; });
  std::vector<std::unique_ptr<raw_client>> pages;
  for (int i = 0; i < 4; ++i) {
    int status = 0;
    pages.push_back(openStream(s.port(), status));
    ASSERT_EQ(status, 200);
  }
  {
    raw_client extra(s.port());
    extra.write("GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(extra.status(), 503);
    EXPECT_NE(extra.lastBody().find("too many open pages"), std::string::npos) << extra.lastBody();
  }
  EXPECT_EQ(request(s.port(), "GET", "/")->status, 200);
  EXPECT_EQ(
      request(s.port(), "POST", "/api/press", R"({"control":"Take"})", "application/json")->status,
      200);

  // A page that goes away frees its place at once, not at the next heartbeat.
  pages.front()->close();
  auto closed = std::chrono::steady_clock::now();
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() - closed < std::chrono::seconds(5)) {
    auto again = openStream(s.port(), status);
    if (status == 200) {
      pages.front() = std::move(again);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  EXPECT_EQ(status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(2));
}

// Peers that take every place and send nothing of use: a new client is still served at once.
TEST(WebServerSlots, PeersHoldingEveryPlaceDoNotLockAClientOut) {
  struct row {
    const char* name;
    const char* sent;
    bool answered;  // the holder reads an answer first
  };
  const row rows[] = {
      {"silent", "", false},
      {"a blank line", "\r\n", false},
      {"half a head", "GET / HTTP/1.1\r\nHo", false},
      {"kept alive after an answer", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", true},
      {"refused event streams left open", "GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    small_server s([](panelhost::web_limits& limits) {
      limits.maxConnections = 4;
      limits.maxStreams = 0;
    });
    std::vector<std::unique_ptr<raw_client>> holders;
    for (int i = 0; i < 4; ++i) {
      holders.push_back(std::make_unique<raw_client>(s.port()));
      holders.back()->write(r.sent);
      if (r.answered) {
        EXPECT_NE(holders.back()->status(), 0);
      }
    }
    for (int i = 0; i < 3; ++i) {
      raw_client c(s.port());
      c.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
      EXPECT_EQ(c.status(), 200) << c.lastBody();
    }
  }
}

// When every place is taken, the connection that has waited longest goes first: a client
// that is still sending its request is not closed while older idle peers hold places.
TEST(WebServerSlots, TheLongestWaitingGoesFirst) {
  small_server s([](panelhost::web_limits& limits) {
    limits.maxConnections = 3;
    limits.maxStreams = 0;
  });
  std::vector<std::unique_ptr<raw_client>> holders;
  for (int i = 0; i < 3; ++i) {
    holders.push_back(std::make_unique<raw_client>(s.port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  raw_client slow(s.port());  // takes the place of the oldest holder
  slow.write("GET / HTTP/1.1\r\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  raw_client next(s.port());  // takes the place of the next oldest, not of `slow`
  next.write("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(next.status(), 200);
  slow.write("Host: localhost\r\n\r\n");
  EXPECT_EQ(slow.status(), 200);
}

// Connections that are all busy (streams) fill every place: one more is refused, and a
// place that frees is served again.
TEST(WebServerSlots, OneConnectionBeyondTheCapIsRefused) {
  small_server s([](panelhost::web_limits& limits) {
    limits.maxConnections = 4;
    limits.maxStreams = 4;
  });
  std::vector<std::unique_ptr<raw_client>> pages;
  for (int i = 0; i < 4; ++i) {
    int status = 0;
    pages.push_back(openStream(s.port(), status));
    ASSERT_EQ(status, 200) << "stream " << i + 1 << " of 4";
  }
  auto beyond = request(s.port(), "GET", "/");
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 503);
  EXPECT_NE(beyond->body.find("too many connections"), std::string::npos) << beyond->body;

  pages.back()->close();
  const auto closed = std::chrono::steady_clock::now();
  std::optional<http_answer> again;
  while ((!again || again->status != 200) &&
         std::chrono::steady_clock::now() - closed < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    again = request(s.port(), "GET", "/");
  }
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
}

// While the module is busy with one action, as many as the queue holds wait for it and
// are carried out; one more is refused at once and never reaches the panel.
TEST(WebServerActions, OneActionBeyondTheQueueIsRefused) {
  small_server s([](panelhost::web_limits& limits) { limits.maxPendingActions = 2; });
  s.panel.hold();
  const std::string press = std::string(kPressHead) +
                            "Content-Type: application/json\r\nContent-Length: 18\r\n\r\n" +
                            R"({"control":"Take"})";
  raw_client first(s.port());
  first.write(press);
  // The first is with the module before the others queue.
  const auto began = std::chrono::steady_clock::now();
  while (s.panel.actions().empty() &&
         std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(s.panel.actions().size(), 1u);
  // Three more at once: whichever comes last finds the queue full.
  std::vector<std::unique_ptr<raw_client>> more;
  for (int i = 0; i < 3; ++i) {
    more.push_back(std::make_unique<raw_client>(s.port()));
    more.back()->write(press);
  }
  std::thread release([&] {
    // Within the time the others may wait for their turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.panel.release();
  });
  int carried = first.status() == 200 ? 1 : 0;
  int busy = 0;
  for (auto& c : more) {
    const int status = c->status();
    carried += status == 200 ? 1 : 0;
    if (status == 503) {
      ++busy;
      EXPECT_NE(c->lastBody().find("busy"), std::string::npos) << c->lastBody();
    }
  }
  release.join();
  EXPECT_EQ(carried, 3);
  EXPECT_EQ(busy, 1);
  EXPECT_EQ(s.panel.actions().size(), 3u);
}

// Stress, with bounded counts: 100 pages open at once (all connecting together) and every one
// kept current, while a fresh page load and an action are still answered at once.
TEST(WebServerStress, HundredOpenStreamsDoNotStarveRequests) {
  small_server s([](panelhost::web_limits&) {});
  std::vector<std::unique_ptr<raw_client>> pages(100);
  std::vector<std::thread> openers;
  std::atomic<int> opened{0};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    openers.emplace_back([&, i] {
      int status = 0;
      pages[i] = openStream(s.port(), status);
      if (status == 200) {
        ++opened;
      }
    });
  }
  for (std::thread& t : openers) {
    t.join();
  }
  ASSERT_EQ(opened.load(), 100);

  auto began = std::chrono::steady_clock::now();
  auto page = request(s.port(), "GET", "/");
  auto press = request(s.port(), "POST", "/api/press", R"({"control":"Take"})", "application/json");
  auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(page && press);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(press->status, 200);
  // Well under the five seconds a starved server would take; a second or so on a busy
  // machine.
  EXPECT_LT(took, std::chrono::seconds(3))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";

  // And each of them hears of the next change.
  s.panel.send("TP 'text=1' '1' 'New'", "1");
  for (auto& p : pages) {
    // Beats may come first.
    EXPECT_NE(p->readUntil("TP 'text=1'").find("TP 'text=1'"), std::string::npos);
  }
}

}  // namespace

namespace {

std::optional<http_answer> postJson(int port, const std::string& path, const std::string& body) {
  return request(port, "POST", path, body, "application/json");
}

std::string errorOf(const http_answer& answer) {
  json body = json::parse(answer.body, nullptr, false);
  return body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
}

}  // namespace

// A module thread stuck in a call of its own: the beats stop with it, and an action waiting
// for it is refused at its bound and withdrawn, so that it never runs when the thread comes
// back.
TEST(WebServerStall, BeatsStopAndWaitingActionsAreWithdrawn) {
  small_server s([](panelhost::web_limits& limits) {
    limits.heartbeat = std::chrono::milliseconds(100);
    limits.runWithin = std::chrono::milliseconds(300);
  });
  int status = 0;
  auto page = openStream(s.port(), status);
  ASSERT_EQ(status, 200);
  ASSERT_EQ(page->readUntil("\n\n").rfind("event: beat", 0), 0u);
  s.panel.stall();
  const auto began = std::chrono::steady_clock::now();
  auto press = postJson(s.port(), "/api/press", R"({"control":"Take"})");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(press);
  EXPECT_EQ(press->status, 409) << press->body;
  EXPECT_EQ(errorOf(*press).rfind("too late", 0), 0u) << press->body;
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  s.panel.unstall();
  EXPECT_TRUE(s.panel.actions().empty());

  // About a second of stall at a beat every 100 ms: the ping that was out answers once, and
  // nothing else went out meanwhile.
  s.panel.send("TP 'text=after' '1' 'New'", "after");
  const std::string heard = page->readUntil("TP 'text=after'");
  std::size_t beats = 0;
  for (std::size_t at = heard.find("event: beat"); at != std::string::npos;
       at = heard.find("event: beat", at + 1)) {
    ++beats;
  }
  EXPECT_LE(beats, 4u) << heard;
}

// The press names the choice its page showed; that is checked where the press runs, and a
// choice another page made counts only once this page has shown it for a reaction time.
TEST(WebServerChoice, APressRunsOnlyOnTheChoiceItsPageShowed) {
  small_server s([](panelhost::web_limits&) {});
  const int port = s.port();
  auto choose = [&](const char* page, const char* list, int value) {
    auto answer = postJson(port, "/api/choose",
                           std::string(R"({"control":")") + list + R"(","value":)" +
                               std::to_string(value) + R"(,"page":")" + page + "\"}");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
  };
  auto take = [&](const char* page, int source, int dest, int shownMs) {
    const std::string named = *page ? std::string(R"("page":")") + page + "\"," : "";
    return postJson(port, "/api/press",
                    R"({"control":"Take",)" + named + R"("shown":{"Sources":)" +
                        std::to_string(source) + R"(,"Destinations":)" + std::to_string(dest) +
                        R"(},"shownMs":)" + std::to_string(shownMs) + "}");
  };
  const std::string changed = "the choice changed on another page: nothing was done";
  const std::string moment = "the choice changed on another page a moment ago: nothing was done";
  struct row {
    const char* what;
    std::function<void()> before;
    const char* page;
    int source, dest, shownMs;
    std::string refusal;  // empty: routed
  };
  const row rows[] = {
      {"its own choice, at once",
       [&] { choose("A", "Sources", 12), choose("A", "Destinations", 34); }, "A", 12, 34, 0, ""},
      {"page B chose 8 just before", [&] { choose("B", "Sources", 8); }, "A", 12, 34, 2000,
       changed},
      {"B's choice shown for 300 ms", [] {}, "A", 8, 34, 300, moment},
      {"B's choice shown for 1.2 s", [] {}, "A", 8, 34, 1200, ""},
      {"B takes its own at once", [] {}, "B", 8, 34, 0, ""},
      {"the prompt chose 5", [&] { s.panel.chooseElsewhere("Destinations", 5); }, "B", 8, 5, 100,
       moment},
      {"a page that names none", [] {}, "", 8, 5, 100, moment},
  };
  std::size_t routed = 0;
  for (const row& r : rows) {
    r.before();
    auto answer = take(r.page, r.source, r.dest, r.shownMs);
    ASSERT_TRUE(answer) << r.what;
    if (r.refusal.empty()) {
      EXPECT_EQ(answer->status, 200) << r.what << ": " << answer->body;
      ++routed;
    } else {
      EXPECT_EQ(answer->status, 409) << r.what << ": " << answer->body;
      EXPECT_EQ(errorOf(*answer), r.refusal) << r.what;
    }
    auto presses = s.panel.actions();
    EXPECT_EQ(static_cast<std::size_t>(std::count(presses.begin(), presses.end(), "press Take")),
              routed)
        << r.what;
  }

  // What a page says it showed is read as strictly as the rest of the body.
  for (const char* bad : {R"({"control":"Take","shown":[12],"shownMs":0})",
                          R"({"control":"Take","shown":{"Take":1},"shownMs":0})",
                          R"({"control":"Take","shown":{"Sources":"12"},"shownMs":0})",
                          R"({"control":"Take","shown":{"Sources":12}})",
                          R"({"control":"Take","page":"","shown":{},"shownMs":0})"}) {
    auto answer = postJson(port, "/api/press", bad);
    ASSERT_TRUE(answer) << bad;
    EXPECT_EQ(answer->status, 400) << bad << ": " << answer->body;
  }
}

// The choice is checked when the module thread takes the press, not when it was queued.
TEST(WebServerChoice, AChoiceChangedWhileThePressWaitsStopsIt) {
  small_server s([](panelhost::web_limits&) {});
  s.panel.chooseElsewhere("Sources", 12);
  s.panel.chooseElsewhere("Destinations", 34);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the server has that state
  s.panel.stall();
  std::optional<http_answer> answer;
  std::thread page([&] {
    answer =
        postJson(s.port(), "/api/press",
                 R"({"control":"Take","shown":{"Sources":12,"Destinations":34},"shownMs":5000})");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  s.panel.chooseElsewhere("Sources", 8);
  s.panel.unstall();
  page.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 409) << answer->body;
  EXPECT_EQ(errorOf(*answer), "the choice changed on another page: nothing was done");
  EXPECT_TRUE(s.panel.actions().empty());
}

// An action that runs and hangs in the module is answered 504 at its deadline (its outcome
// is not known), and the next is still refused at its own bound meanwhile, never run late.
TEST(WebServerStall, AnActionHangingInTheModuleHoldsUpNoAnswer) {
  small_server s([](panelhost::web_limits& limits) {
    limits.runWithin = std::chrono::milliseconds(300);
    limits.actionWait = std::chrono::milliseconds(2000);
  });
  s.panel.hold();
  std::optional<http_answer> first;
  std::thread page([&] { first = postJson(s.port(), "/api/press", R"({"control":"Take"})"); });
  while (s.panel.actions().empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  s.panel.stall();  // the module thread is inside the first: the next waits for it
  const auto began = std::chrono::steady_clock::now();
  auto second = postJson(s.port(), "/api/press", R"({"control":"Clear"})");
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409) << second->body;
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  page.join();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 504) << first->body;
  EXPECT_EQ(errorOf(*first), "no answer from the panel: check the router view");
  s.panel.release();
  s.panel.unstall();
  EXPECT_EQ(s.panel.actions(), std::vector<std::string>{"press Take"});
}
