// The run glue on a table of two protocols (fakes under the keys "swp08" and "videohub"):
// which device each serves, the first device given by options, providers on run's --bind,
// the one network thread, the order of stopping.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "panelhost/router_link_run.h"
#include "support.h"

namespace panelhost::testing {
namespace {

// Shared log of the fakes. `lines` keeps the order of starts and stops across both protocols,
// while `contexts` is a set of addresses, so its size is the number of different io_contexts the
// makers were given.
struct record {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::set<asio::io_context*> contexts;
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
  }
};

class fake_consumer : public link_consumer {
 public:
  // `d.link` is dereferenced here, so a consumer can be made only for a device that has a link.
  fake_consumer(record& r, std::string key, const device_config& d)
      : r_(r), key_(std::move(key)), device_(d.device), address_(linkAddress(*d.link)) {}
  // The address "bad" fails before any line is recorded. A later stop() of that consumer would
  // therefore leave one more "stops" than "starts" in the log.
  bool start(std::string& error) override {
    if (address_ == "bad") {
      error = "device " + std::to_string(device_) + ": \"bad\" is not an address";
      return false;
    }
    r_.add(key_ + " consumer " + std::to_string(device_) + " starts");
    return true;
  }
  void waitFirstOutcome(std::chrono::milliseconds) override {}
  void stop() override { r_.add(key_ + " consumer " + std::to_string(device_) + " stops"); }
  std::string describe() const override { return "the router at " + address_; }

 private:
  record& r_;
  std::string key_;
  int device_;
  std::string address_;
};

class fake_provider : public link_provider {
 public:
  fake_provider(record& r, std::string key) : r_(r), key_(std::move(key)) {}
  bool listen(const std::string& bind, std::uint16_t port, std::string&) override {
    // Port 0 becomes a fixed 4242, so the printed provider line can be compared word for word;
    // another port is kept as given.
    port_ = port == 0 ? 4242 : port;
    r_.add(key_ + " provider listens on " + bind);
    return true;
  }
  std::uint16_t port() const override { return port_; }
  std::string describe() const override { return key_ == "videohub" ? "" : "level 0"; }
  void stop() override { r_.add(key_ + " provider stops"); }

 private:
  record& r_;
  std::string key_;
  std::uint16_t port_ = 0;
};

// Builds one protocol whose callbacks copy `key`, since they are called after this function
// returns, but hold `r` by reference, so the record must outlive the protocol and what it makes.
link_protocol fake(record& r, const std::string& key, const std::string& title) {
  link_protocol p;
  p.key = key;
  p.title = title;
  run_option router;
  router.name = "--router-" + key;
  run_option serve;
  serve.name = "--serve-" + key;
  serve.what = run_option::kind::number;
  serve.high = 65535;
  p.options = {router, serve};
  // Three outcomes: "wrong" returns false with an error, an empty address returns true and leaves
  // `link` as it was, and other text sets a link of the kind that belongs to the key.
  p.firstDevice = [key](const run_values& v, std::optional<device_link>& link, std::string& error) {
    const std::string address = v.text("--router-" + key);
    if (address == "wrong") {
      error = "--router-" + key + ": \"wrong\" is not host:port";
      return false;
    }
    if (!address.empty()) {
      link = key == "swp08" ? device_link{swp08_source{address, 0, 0}}
                            : device_link{videohub_source{address}};
    }
    return true;
  };
  // The fallback of -1 keeps "no provider asked for" apart from 0, which asks for a provider on a
  // port still to be chosen.
  p.servePort = [key](const run_values& v) { return v.number("--serve-" + key, -1); };
  p.makeConsumer = [&r, key](asio::io_context& io, live_session&, const device_config& d) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.contexts.insert(&io);
    }
    return std::make_shared<fake_consumer>(r, key, d);
  };
  p.makeProvider = [&r, key](asio::io_context& io, live_session&, const run_values&) {
    {
      std::lock_guard<std::mutex> lock(r.mutex);
      r.contexts.insert(&io);
    }
    return std::make_shared<fake_provider>(r, key);
  };
  return p;
}

class RouterLinkRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A file of this test's own: the tests of this suite run side by side, as processes.
    config = ::testing::TempDir() + "router_link_run_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
             std::to_string(std::random_device{}()) + ".json";
    // Device 1 has no link, which leaves it open to the --router options; devices 2 and 3 each
    // belong to one protocol. The stream is a temporary, so the file is flushed and closed at the
    // end of this statement, before the session reads it.
    std::ofstream(config) << R"({"devices": [
      {"name": "First", "device": 1, "sources": 4, "destinations": 4},
      {"name": "Hub", "device": 2, "sources": 4, "destinations": 4,
       "videohub": {"address": "10.0.0.2:9990"}},
      {"name": "Matrix", "device": 3, "sources": 4, "destinations": 4,
       "swp08": {"address": "10.0.0.3:8910"}}
    ]})";
    session = startSession(config);
    services = routerLinkServices({fake(r, "swp08", "SW-P-08"), fake(r, "videohub", "Videohub")});
  }
  void TearDown() override {
    session.reset();
    std::remove(config.c_str());
  }
  // Starts every service in order, as `run` does; what they print, or the first error.
  std::string start(const run_values& values) {
    // On a failure the text is what was printed so far plus the service's name and error. Services
    // started before it keep running, so the caller must still call stop().
    std::ostringstream out;
    for (run_service& s : services) {
      std::string error;
      if (!s.start(*session, values, out, error, []() { return false; })) {
        return out.str() + s.name + ": " + error;
      }
    }
    return out.str();
  }
  // Stops in reverse order of starting. It also runs after a failed start, so it reaches services
  // that were never started or got only halfway.
  void stop() {
    for (auto it = services.rbegin(); it != services.rend(); ++it) {
      it->stop();
    }
  }

  record r;
  std::string config;
  std::unique_ptr<live_session> session;
  std::vector<run_service> services;
};

// The first protocol gets device 1 from its option and device 3 from the file, the second gets
// device 2. Asking for port 0 prints 4242 and 9990 stays 9990; an empty describe() leaves out the
// parentheses, as the Videohub provider line shows.
TEST_F(RouterLinkRunTest, each_protocol_serves_its_devices_and_its_provider_on_one_thread) {
  ASSERT_EQ(services.size(), 2u);
  EXPECT_EQ(services[0].name, "swp08");
  EXPECT_EQ(services[1].options[1].name, "--serve-videohub");
  run_values values;
  values.bind = "0.0.0.0";
  values.set("--router-swp08", {"10.0.0.1:8910"});
  values.set("--serve-swp08", {"0"});
  values.set("--serve-videohub", {"9990"});
  EXPECT_EQ(start(values),
            "SW-P-08: device 1 \"First\" is the router at 10.0.0.1:8910\n"
            "SW-P-08: device 3 \"Matrix\" is the router at 10.0.0.3:8910\n"
            "SW-P-08 provider on 0.0.0.0:4242 (level 0)\n"
            "Videohub: device 2 \"Hub\" is the router at 10.0.0.2:9990\n"
            "Videohub provider on 0.0.0.0:9990\n");
  stop();
  EXPECT_EQ(r.contexts.size(), 1u) << "one io_context for every link";
  // The protocols stop in reverse, videohub before swp08, but within each one the consumers stop
  // first, in the order they started, and the provider last.
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "swp08 consumer 1 starts", "swp08 consumer 3 starts",
                         "swp08 provider listens on 0.0.0.0", "videohub consumer 2 starts",
                         "videohub provider listens on 0.0.0.0", "videohub consumer 2 stops",
                         "videohub provider stops", "swp08 consumer 1 stops",
                         "swp08 consumer 3 stops", "swp08 provider stops"}));
}

TEST_F(RouterLinkRunTest, faults_of_the_options_and_of_a_consumer_stop_the_start) {
  struct row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options;
    std::string said;
  };
  // The expected text shows how far each start came. In the second row swp08 has already started
  // device 3 when videohub refuses its option, so that line comes first; in the third, device 1
  // fails before device 3 is reached, so nothing was printed.
  const row rows[] = {
      {"two_links_for_the_first_device",
       {{"--router-swp08", "a:1"}, {"--router-videohub", "b:2"}},
       "swp08: the first device has one link: --router-swp08 and --router-videohub were both "
       "given"},
      {"options_its_protocol_refuses",
       {{"--router-videohub", "wrong"}},
       "SW-P-08: device 3 \"Matrix\" is the router at 10.0.0.3:8910\n"
       "videohub: --router-videohub: \"wrong\" is not host:port"},
      {"a_consumer_that_cannot_start",
       {{"--router-swp08", "bad"}},
       "swp08: device 1: \"bad\" is not an address"},
  };
  // The rows share one session and one set of services, so every row must be stopped before the
  // next starts. The log is not cleared between them, and the counts below cover all three.
  for (const row& t : rows) {
    run_values values;
    for (const auto& [name, value] : t.options) {
      values.set(name, {value});
    }
    EXPECT_EQ(start(values), t.said) << t.name;
    stop();
  }
  // Every consumer that started was stopped.
  EXPECT_EQ(
      std::count_if(r.lines.begin(), r.lines.end(),
                    [](const std::string& l) { return l.find("starts") != std::string::npos; }),
      std::count_if(r.lines.begin(), r.lines.end(),
                    [](const std::string& l) { return l.find("stops") != std::string::npos; }));
}

// With only swp08 built in, device 2 has a link nobody serves. The start is refused before
// anything is printed, even though device 3 could have been linked, and stop() is still called
// after the refusal.
TEST_F(RouterLinkRunTest, a_link_of_a_protocol_not_built_in_is_refused) {
  std::vector<run_service> only = routerLinkServices({fake(r, "swp08", "SW-P-08")});
  std::ostringstream out;
  std::string error;
  EXPECT_FALSE(only[0].start(*session, run_values{}, out, error, []() { return false; }));
  only[0].stop();
  EXPECT_EQ(error, "device 2 \"Hub\" is linked by \"videohub\", which this build has no link for");
  EXPECT_EQ(out.str(), "");
}

// The session made in SetUp is replaced by one without a config file. The services take the
// session as an argument of start, so those already made work with the new one.
TEST_F(RouterLinkRunTest, nothing_asked_for_starts_nothing) {
  // The built-in router has no links: no consumer, no provider, no network thread.
  session = startSession();
  EXPECT_EQ(start(run_values{}), "");
  stop();
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.contexts.empty());
}

}  // namespace
}  // namespace panelhost::testing
