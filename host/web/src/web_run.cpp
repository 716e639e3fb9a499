/*
 * Offers the panel's web page to a run as an extension: a name, two options, and a start and a
 * stop function. Start reads the options, wraps the live session in an adapter that serves the web
 * server as its backend, and starts the server on it. Stop takes the server down before the
 * adapter. Both functions share one heap object, which keeps the options, adapter and server
 * between the calls.
 */
#include "panelhost/web_run.h"

#include <memory>
#include <utility>

#include "panelhost/live_session.h"
#include "panelhost/web_backend.h"
#include "panelhost/web_server.h"

namespace panelhost {
namespace {

// Keeps only a reference to the session, which must outlive it, and holds at most one change
// subscription.
class live_backend : public web_backend {
 public:
  explicit live_backend(live_session& session) : session_(session) {}
  ~live_backend() override { forget(); }

  std::shared_ptr<const session_state> snapshot() override { return session_.snapshot(); }
  std::future<action_result> choose(const std::string& control, int index,
                                    action_check check) override {
    return session_.choose(control, index, std::move(check));
  }
  std::future<action_result> press(const std::string& control, action_check check) override {
    return session_.press(control, std::move(check));
  }
  std::future<action_result> route(int device, int source, int destination,
                                   action_check check) override {
    return session_.route(device, source, destination, std::move(check));
  }
  // The posted job does nothing; `answered` serves only to tell that the session has got round to
  // it.
  void ping(std::function<void()> answered) override {
    session_.post([](host_session&) {}, answered, live_session::producer::operator_);
  }
  void onChange(std::function<void()> changed) override {
    // Without this a second call would overwrite the first subscription's id, and that one could
    // no longer be unsubscribed.
    forget();
    subscription_ = session_.subscribe([changed](const session_state&) { changed(); });
  }
  // Can be called repeatedly: -1 means no subscription, so the destructor does nothing after an
  // earlier call.
  void forget() override {
    if (subscription_ >= 0) {
      session_.unsubscribe(subscription_);
    }
    subscription_ = -1;
  }

 private:
  live_session& session_;
  int subscription_ = -1;
};

// Members are destroyed in reverse order, so the server goes before the backend it holds by
// reference.
struct web_service {
  web_options options;
  std::unique_ptr<live_backend> backend;
  std::unique_ptr<web_server> server;
};

}  // namespace

run_service webRunService() {
  auto service = std::make_shared<web_service>();
  run_service extension;
  extension.name = "web";
  run_option port;
  port.name = "--port";
  port.help = "Port of the panel's web page (0: any free port)";
  port.what = run_option::kind::number;
  port.low = 0;
  port.high = 65535;
  port.defaultText = std::to_string(web_options{}.port);
  run_option hostName;
  hostName.name = "--host-name";
  hostName.help =
      "A further name the page is reached by (repeat for more); without it only the bound "
      "address, and on loopback localhost, is answered";
  hostName.repeatable = true;
  extension.options = {port, hostName};
  extension.start = [service](live_session& session, const run_values& values, std::ostream& out,
                              std::string& error, const std::function<bool()>& /*stopRequested*/) {
    service->options.port = values.number("--port", service->options.port);
    service->options.bindAddress = values.bind;
    service->options.hostNames = values.all("--host-name");
    service->backend = std::make_unique<live_backend>(session);
    service->server = std::make_unique<web_server>(*service->backend, service->options);
    if (!service->server->start(error)) {
      error = "web page: " + error + " (choose another with --port, or --port 0 for any free one)";
      return false;
    }
    // The address is asked for after the start because it contains the bound port, which is -1
    // until then.
    out << "Panel web page: " << service->server->url() << std::endl;
    return true;
  };
  // Also fits a start that failed or never ran: the server's stop then returns at once, or there
  // is no server.
  extension.stop = [service] {
    if (service->server) {
      service->server->stop();
    }
    service->server.reset();
    service->backend.reset();
  };
  return extension;
}

}  // namespace panelhost
