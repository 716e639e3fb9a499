/*
 * Describes the SW-P-08 link to the host: its command line options and the functions that turn
 * their values into a consumer or a provider. Each function reads the values it is given and keeps
 * no state.
 */
#include "panelhost/swp08_link.h"

#include <memory>

#include "consumer.h"
#include "panelhost/link_address.h"
#include "provider.h"

namespace panelhost {

namespace {

const char kRouter[] = "--router-swp08";
const char kServe[] = "--serve-swp08";
const char kMatrix[] = "--swp08-matrix";
const char kLevel[] = "--swp08-level";

run_option number(const char* name, const char* help, int low, int high, const char* shown) {
  run_option o;
  o.name = name;
  o.help = help;
  o.what = run_option::kind::number;
  o.low = low;
  o.high = high;
  // Text for display only; the value used when the option is absent is passed where it is read, so
  // the two must be kept in step.
  o.defaultText = shown;
  return o;
}

}  // namespace

link_protocol swp08LinkProtocol() {
  link_protocol p;
  p.key = "swp08";
  p.title = "SW-P-08";
  run_option router;
  router.name = kRouter;
  router.help = "Back the first device with a SW-P-08 router at ADDRESS:PORT (host:port)";
  p.options.push_back(router);
  p.options.push_back(number(
      kServe, "Serve the simulated router to SW-P-08 controllers on this TCP port", 0, 65535, ""));
  p.options.push_back(
      number(kMatrix, "Matrix of --router-swp08, as numbered on the wire", 0, 15, "0"));
  p.options.push_back(
      number(kLevel, "Level of --router-swp08, as numbered on the wire", 0, 15, "0"));
  // True with `link` untouched means no router was asked for; false comes with `error` set.
  p.firstDevice = [](const run_values& values, std::optional<device_link>& link,
                     std::string& error) {
    if (!values.given(kRouter)) {
      // Without a router these two would have no effect, so they are refused rather than ignored.
      if (values.given(kMatrix) || values.given(kLevel)) {
        error = std::string(kMatrix) + " and " + kLevel + " need " + kRouter;
        return false;
      }
      return true;
    }
    swp08_source source;
    source.address = values.text(kRouter);
    std::string host;
    std::uint16_t port = 0;
    if (!splitAddress(source.address, host, port)) {
      error = std::string(kRouter) + ": \"" + source.address + "\" is not ADDRESS:PORT";
      return false;
    }
    source.matrix = values.number(kMatrix, 0);
    source.level = values.number(kLevel, 0);
    link = source;
    return true;
  };
  // -1 means serving was not asked for, which keeps it apart from port 0, a value the option
  // accepts.
  p.servePort = [](const run_values& values) {
    return values.given(kServe) ? values.number(kServe, -1) : -1;
  };
  p.makeConsumer = [](asio::io_context& io, live_session& session, const device_config& device) {
    return std::make_shared<swp08link::consumer>(io, session, device);
  };
  p.makeProvider = [](asio::io_context& io, live_session& session, const run_values&) {
    // Made as a shared_ptr because the provider calls shared_from_this; its limits are the
    // defaults.
    return std::make_shared<swp08link::provider>(io, session);
  };
  return p;
}

}  // namespace panelhost
