// link_listener: what open() refuses and in which words, and that accepted sockets reach the
// provider until stop() and none after.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "panelhost/link_listener.h"
#include "support.h"

namespace panelhost::testing {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, and that number is reused as the busy one, so the test
// needs no fixed port. Keeping `taken` open until the loop ends is what makes the second case
// fail.
TEST(LinkListener, open_refuses_a_bad_address_and_a_port_in_use) {
  net_thread net;
  auto taken = link_listener::make(net.io);
  std::string error;
  ASSERT_TRUE(taken->open("127.0.0.1", 0, error)) << error;
  const std::string busy = std::to_string(taken->port());
  const struct {
    std::string address;
    std::uint16_t port;
    std::string error;
  } cases[] = {
      {"localhost", 0, "\"localhost\" is not an IP address"},
      {"127.0.0.1", taken->port(),
       "cannot listen on 127.0.0.1:" + busy + ": the port is in use by another program"},
  };
  for (const auto& c : cases) {
    auto listener = link_listener::make(net.io);
    std::string why;
    EXPECT_FALSE(listener->open(c.address, c.port, why)) << c.address;
    EXPECT_EQ(why, c.error);
  }
  net.run([&]() { taken->stop(); });
}

TEST(LinkListener, hands_over_each_socket_until_stopped) {
  net_thread net;
  auto listener = link_listener::make(net.io);
  std::string error;
  ASSERT_TRUE(listener->open("127.0.0.1", 0, error)) << error;
  const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), listener->port());
  std::atomic<int> accepted{0};
  // The handler runs on the network thread while the test thread reads the count, so the counter
  // is atomic. It drops the socket it is given, which closes that end at once.
  net.run([&]() { listener->start([&](asio::ip::tcp::socket) { ++accepted; }); });

  asio::io_context io;
  asio::ip::tcp::socket first(io), second(io);
  first.connect(at);
  second.connect(at);
  // connect() can return before the accept handler has run, so this polls for up to 500 x 10 ms, 5
  // seconds, and ends early at two.
  for (int i = 0; i < 500 && accepted.load() < 2; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(accepted.load(), 2);

  net.run([&]() { listener->stop(); });
  asio::ip::tcp::socket late(io);
  std::error_code refused;
  late.connect(at, refused);
  EXPECT_TRUE(refused) << "the port is still open after stop()";
  // An empty task waits behind handlers already queued on the network thread, so a late hand-over
  // would show in the count.
  net.run([]() {});
  EXPECT_EQ(accepted.load(), 2);
}

}  // namespace
}  // namespace panelhost::testing
