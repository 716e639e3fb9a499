// The web server against a fake panel: what reaches the panel, what is refused, and what
// every open page is told.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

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
      for (int i = 1; i <= entries; ++i)
        c.items.push_back("Entry " + std::to_string(i));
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
  std::future<panelhost::action_result> choose(const std::string& control, int index) override {
    return record("choose " + control + " " + std::to_string(index));
  }
  std::future<panelhost::action_result> press(const std::string& control) override {
    return record("press " + control);
  }
  std::future<panelhost::action_result> route(int device, int source, int dest) override {
    return record("route " + std::to_string(device) + " " + std::to_string(source) + " " +
                  std::to_string(dest));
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
      if (!warning.empty())
        state_.warnings.push_back({++state_.warningCount, "host", warning});
      changed = changed_;
    }
    if (changed)
      changed();
  }

  std::vector<std::string> actions() {
    std::lock_guard<std::mutex> lock(mutex_);
    return actions_;
  }

 private:
  std::future<panelhost::action_result> record(std::string action) {
    std::lock_guard<std::mutex> lock(mutex_);
    actions_.push_back(std::move(action));
    std::promise<panelhost::action_result> done;
    done.set_value({true, "", "", false});
    return done.get_future();
  }

  std::mutex mutex_;
  panelhost::session_state state_;
  std::vector<std::string> actions_;
  std::function<void()> changed_;
};

class WebServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.start(error)) << error;
    ASSERT_GT(server_.port(), 0);
  }

  httplib::Result post(const std::string& path, const std::string& body) {
    return client().Post(path.c_str(), body, "application/json");
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(5, 0);
    return c;
  }

  fake_panel panel_;
  panelhost::web_server server_{panel_, {"127.0.0.1", 0}};
};

TEST_F(WebServer, ServesThePageFromItself) {
  struct row {
    const char* path;
    int status;
    const char* type;
  };
  for (const row& r : {row{"/", 200, "text/html"}, row{"/app.js", 200, "text/javascript"},
                       row{"/style.css", 200, "text/css"}, row{"/missing.js", 404, ""}}) {
    auto answer = client().Get(r.path);
    ASSERT_TRUE(answer) << r.path;
    EXPECT_EQ(answer->status, r.status) << r.path;
    EXPECT_EQ(answer->get_header_value("Content-Type").rfind(r.type, 0), 0u) << r.path;
  }
  EXPECT_NE(client().Get("/")->body.find("/app.js"), std::string::npos);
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

TEST_F(WebServer, BadRequestsGet400AndNeverReachThePanel) {
  struct row {
    const char* name;
    const char* path;
    const char* body;
    const char* message;  // part of the error text
    const char* type = "application/json";
  };
  const row rows[] = {
      {"sent as a form", "/api/press", R"({"control":"Take"})", "application/json",
       "application/x-www-form-urlencoded"},
      {"sent as text", "/api/press", R"({"control":"Take"})", "application/json", "text/plain"},
      {"not JSON", "/api/choose", R"({"control":"Sources",)", "not JSON"},
      {"not an object", "/api/press", R"(["Take"])", "JSON object"},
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
    auto answer = client().Post(r.path, r.body, r.type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400) << answer->body;
    json reply = json::parse(answer->body, nullptr, false);
    ASSERT_TRUE(reply.is_object()) << answer->body;
    EXPECT_NE(reply.value("error", "").find(r.message), std::string::npos) << answer->body;
  }
  EXPECT_TRUE(panel_.actions().empty());
}

TEST_F(WebServer, OnLoopbackOnlyLocalHostNamesAreServed) {
  for (const char* host : {"evil.example", "evil.example:8080", "127.0.0.1.evil.example"}) {
    SCOPED_TRACE(host);
    httplib::Client c = client();
    c.set_default_headers({{"Host", host}});
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    auto press = c.Post("/api/press", R"({"control":"Take"})", "application/json");
    ASSERT_TRUE(press);
    EXPECT_EQ(press->status, 403);
  }
  EXPECT_TRUE(panel_.actions().empty());
  for (const char* host : {"localhost:8080", "127.0.0.1", "[::1]:8080"}) {
    httplib::Client c = client();
    c.set_default_headers({{"Host", host}});
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200) << host;
  }
}

// Reads an event stream's state messages until `enough` says so (or five seconds pass).
std::vector<json> readStream(int port,
                             const std::function<bool(const std::vector<json>&)>& enough) {
  std::vector<json> got;
  std::string buffer;
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(5, 0);
  c.Get("/api/events", [&](const char* data, std::size_t length) {
    buffer.append(data, length);
    for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
      std::string frame = buffer.substr(0, end);
      buffer.erase(0, end + 2);
      std::size_t at = frame.find("data: ");
      if (at == std::string::npos)
        continue;
      got.push_back(json::parse(frame.substr(at + 6)));
      if (enough(got))
        return false;
    }
    return true;
  });
  return got;
}

TEST_F(WebServer, StreamStartsWholeThenCarriesOnlyWhatChanged) {
  panel_.send("PS 'vur_orvel.vexa_ui'", "-");
  std::vector<std::string> commands;  // every command as the page learns of it
  std::vector<json> messages = readStream(server_.port(), [&](const std::vector<json>& got) {
    for (const json& entry : got.back()["log"])
      commands.push_back(entry["text"]);
    if (got.size() == 1)
      panel_.send("TP 'text=12' '1' 'New'", "12", "a note");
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
  panelhost::web_server second(other, {"127.0.0.1", server_.port()});
  std::string error;
  EXPECT_FALSE(second.start(error));
  EXPECT_NE(error.find(std::to_string(server_.port())), std::string::npos) << error;
}

}  // namespace
