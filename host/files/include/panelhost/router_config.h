// The devices the simulated host knows: routers with their sizes, name databases and
// starting crosspoints. The format is JSON; docs/router-config.md describes it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace panelhost {

// The largest device number, and the most sources or destinations a router may have.
constexpr int kMaxDeviceNumber = 65535;
constexpr int kMaxRouterSize = 4096;

// What all devices together may hold, so that a file of a few kilobytes cannot ask for
// gigabytes: room for eight routers of the largest size, or many small ones, every entry
// named at 64 bytes on average.
constexpr std::size_t kMaxDevices = 256;
constexpr std::size_t kMaxRouterEntries = 8 * 2 * kMaxRouterSize;  // sources + destinations
constexpr std::size_t kMaxNameBytes = 4 * 1024 * 1024;  // device and entry names together

// Where a device backed by an outside router lives, one kind per protocol (the router
// configuration's keys "emberplus", "swp08", "videohub"). The crosspoints and names of such
// a device come from that router rather than from the simulator.
struct emberplus_source {  // "emberplus": a matrix of an Ember+ provider
  std::string address;     // "host:port" of the provider
  std::string matrix;      // numeric path "0.1.0" or identifier path "router/matrix"
};
struct swp08_source {   // "swp08": a matrix and level of a SW-P-08 router
  std::string address;  // "host:port" of the router
  int matrix = 0;       // wire numbers, each 0 to 15
  int level = 0;
};
struct videohub_source {  // "videohub": a Videohub router
  std::string address;    // "host:port" of the router
};
using device_link = std::variant<emberplus_source, swp08_source, videohub_source>;

// The router configuration's key of the link's protocol: "emberplus", "swp08" or "videohub".
const char* linkKey(const device_link& link);
// The address ("host:port") of the outside router.
const std::string& linkAddress(const device_link& link);

struct device_config {
  std::string name;  // what SD looks up, e.g. "VUR SDI Router"
  int device = 0;    // its number, 1 or more
  int sources = 0;
  int destinations = 0;
  std::vector<std::string> sourceNames;       // database 0; [i] is source i + 1
  std::vector<std::string> destinationNames;  // database 1; [i] is destination i + 1
  std::vector<int> crosspoints;     // [d - 1]: the source on destination d at start (0: none)
  std::optional<device_link> link;  // set: backed by that outside router

  // Name database 0 (sources) or 1 (destinations); null for any other number.
  std::vector<std::string>* names(int database);
  const std::vector<std::string>* names(int database) const;
};

struct router_config {
  std::vector<device_config> devices;

  const device_config* byName(const std::string& name) const;
  device_config* byNumber(int device);
  const device_config* byNumber(int device) const;
  // Entry `index` (from 1) of name database `database` of `device`, as a name lookup
  // answers it; null when the device, the database or the entry is not there.
  const std::string* entryName(int device, int database, int index) const;

  // The edits a scenario's set-up and the running host make, with one set of messages: each
  // is refused (false, `error` set, nothing changed) when the device or the entry is not
  // there.
  //
  // Adds `device` (completed, see completeDevice) in place of any device of its number or
  // its name, unless the devices would then pass one of the limits above.
  bool replace(device_config device, std::string& error);
  // Renames entry `index` (from 1) of name database `database` of `device`.
  bool rename(int device, int database, int index, const std::string& name, std::string& error);
  // Puts `source` (0: none) on `destination` of `device`.
  bool setCrosspoint(int device, int destination, int source, std::string& error);
};

// The built-in router: "VUR SDI Router" as device 7, 128 sources and 128 destinations with
// readable names (source 12 "Camera 12", destination 34 "Record 2"), destination d carrying
// source d at start.
router_config defaultRouterConfig();

// Fills a device's missing names ("Source 12", "Destination 34") and crosspoints (destination
// d carries source d, or source 1 when the router has fewer sources) to its sizes.
void completeDevice(device_config& device);

struct router_config_result {
  bool ok = false;
  router_config config;
  std::string error;  // "file:line:column: what" when !ok
};

router_config_result readRouterConfigFile(const std::string& path);
router_config_result parseRouterConfig(const std::string& text, const std::string& origin);

}  // namespace panelhost
