/*
 * Describes the Videohub link to the host as one record: two command-line options, and four
 * functions that read them or create the objects behind them. One option names a router to back
 * the first device; the other gives a port on which the simulated router is served. The functions
 * capture nothing, so each works only from its arguments.
 */
#include "panelhost/videohub_link.h"

#include <memory>

#include "consumer.h"
#include "panelhost/link_address.h"
#include "provider.h"

namespace panelhost {

link_protocol videohubLinkProtocol() {
  link_protocol p;
  p.key = "videohub";
  p.title = "Videohub";
  run_option router;
  router.name = "--router-videohub";
  router.help = "Back the first device with the Videohub router at ADDRESS:PORT";
  p.options.push_back(router);
  run_option serve;
  serve.name = "--serve-videohub";
  serve.help =
      "Serve the simulated router's first device to Videohub clients on PORT (the protocol's "
      "own port is 9990; 0: any free port)";
  serve.what = run_option::kind::number;
  serve.low = 0;
  serve.high = 65535;
  p.options.push_back(serve);

  p.firstDevice = [](const run_values& values, std::optional<device_link>& link,
                     std::string& error) {
    // Success here leaves link untouched, so the result alone does not tell whether a router was
    // named.
    if (!values.given("--router-videohub")) {
      return true;
    }
    const std::string address = values.text("--router-videohub");
    std::string host;
    std::uint16_t port = 0;
    // The split only checks the form: host and port are dropped, and link keeps the address as
    // typed.
    if (!splitAddress(address, host, port)) {
      error = "--router-videohub: \"" + address + "\" is not an address of the form host:port";
      return false;
    }
    link = videohub_source{address};
    return true;
  };
  p.servePort = [](const run_values& values) {
    // -1 means not serving, since 0 already asks for any free port.
    return values.given("--serve-videohub") ? values.number("--serve-videohub", -1) : -1;
  };
  p.makeConsumer = [](asio::io_context& io, live_session& session, const device_config& device) {
    return std::shared_ptr<link_consumer>(
        std::make_shared<videohublink::consumer>(io, session, device));
  };
  p.makeProvider = [](asio::io_context& io, live_session& session, const run_values&) {
    return std::shared_ptr<link_provider>(std::make_shared<videohublink::provider>(io, session));
  };
  return p;
}

}  // namespace panelhost
