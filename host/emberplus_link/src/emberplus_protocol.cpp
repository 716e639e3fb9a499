/*
 * Describes the Ember+ link to the host as a link_protocol: two command line options and the
 * callbacks that act on their values. One callback reads the address and matrix that back the
 * first device, another the port to serve on, and two more make the consumer and the provider. The
 * provider is handed out in an adapter that passes listening, port and stopping on to it.
 */
#include <memory>
#include <string>

#include "consumer.h"
#include "panelhost/emberplus_link.h"
#include "provider.h"

namespace panelhost {
namespace {

constexpr const char* kServe = "--serve-emberplus";
constexpr const char* kRouter = "--router-emberplus";

// The provider as the run glue sees it.
class served : public link_provider {
 public:
  // provider::listen calls shared_from_this(), so a shared_ptr must own the provider.
  served(asio::io_context& io, live_session& session)
      : provider_(std::make_shared<emberlink::provider>(io, session)) {}
  bool listen(const std::string& bind, std::uint16_t port, std::string& error) override {
    return provider_->listen(bind, port, error);
  }
  std::uint16_t port() const override { return provider_->port(); }
  std::string describe() const override {
    // These numbers must match kTop, kMatrix and kLabels in provider.cpp.
    return "node 1 \"panelhost\", matrix of device D at 1.D.1, its labels at 1.D.1.1";
  }
  // Waits for work posted to the io_context, which must therefore still be running on another
  // thread.
  void stop() override { provider_->stop(); }

 private:
  std::shared_ptr<emberlink::provider> provider_;
};

}  // namespace

link_protocol emberplusLinkProtocol() {
  link_protocol p;
  p.key = "emberplus";
  p.title = "Ember+";
  run_option serve;
  serve.name = kServe;
  serve.help = "Serve the simulated router to Ember+ consumers on this TCP port";
  serve.what = run_option::kind::number;
  serve.low = 0;
  serve.high = 65535;
  run_option router;
  router.name = kRouter;
  router.help =
      "Back the first device with an Ember+ matrix: ADDRESS (host:port) and MATRIX (numeric "
      "path 0.1.0 or identifiers router/matrix)";
  router.values = 2;
  p.options = {serve, router};
  p.firstDevice = [](const run_values& values, std::optional<device_link>& link,
                     std::string& /*error*/) {
    const std::vector<std::string> given = values.all(kRouter);
    if (given.size() == 2) {
      link = emberplus_source{given[0], given[1]};
    }
    return true;
  };
  // -1 lies below the option's range, so it tells an absent option from port 0.
  p.servePort = [](const run_values& values) { return values.number(kServe, -1); };
  p.makeConsumer = [](asio::io_context& io, live_session& session, const device_config& device) {
    return std::make_shared<emberlink::consumer>(io, session, device);
  };
  p.makeProvider = [](asio::io_context& io, live_session& session, const run_values&) {
    return std::make_shared<served>(io, session);
  };
  return p;
}

}  // namespace panelhost
