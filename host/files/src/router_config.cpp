/*
 * Keeps a list of router devices, looks them up, changes them, and builds the list from JSON text.
 * Numbers given from outside (entry index, destination, source) count from 1, while the vectors
 * behind them count from 0, so each access subtracts one after a range check. In a crosspoint,
 * source 0 stands for none. Parsing goes through readConfig, which checks sizes, names,
 * crosspoints and the link of one device after another, with completeDevice filling whatever the
 * text leaves out. The same device_totals limits apply to a parsed document and to replace.
 */
#include "panelhost/router_config.h"

#include <set>

#include "json_file.h"
#include "panelhost/text_rules.h"

namespace panelhost {

using detail::childPointer;
using detail::file_error;
using detail::hasControlCharacter;
using detail::inQuotes;
using detail::json_file;
using detail::object_reader;

// The pointer leads into the devices vector, so a later replace, which erases and appends, can
// leave it dangling. Null when no device has the name; the match is exact, case included.
const device_config* router_config::byName(const std::string& name) const {
  for (const device_config& d : devices) {
    if (d.name == name) {
      return &d;
    }
  }
  return nullptr;
}

// The writable lookup that rename and setCrosspoint go through. The first match is returned, which
// is enough as long as device numbers are unique, a rule that readConfig and replace both keep.
device_config* router_config::byNumber(int device) {
  for (device_config& d : devices) {
    if (d.device == device) {
      return &d;
    }
  }
  return nullptr;
}

const device_config* router_config::byNumber(int device) const {
  for (const device_config& d : devices) {
    if (d.device == device) {
      return &d;
    }
  }
  return nullptr;
}

// Null for an unknown device, for a database other than 0 or 1, and for an index outside 1 to the
// list's size. The null test on names has to come first, since the size is read through that
// pointer.
const std::string* router_config::entryName(int device, int database, int index) const {
  const device_config* d = byNumber(device);
  const std::vector<std::string>* names = d == nullptr ? nullptr : d->names(database);
  if (names == nullptr || index < 1 || static_cast<std::size_t>(index) > names->size()) {
    return nullptr;
  }
  return &(*names)[static_cast<std::size_t>(index - 1)];
}

// Database 0 is the sources and 1 the destinations; any other number gives null, which callers
// must test before use.
std::vector<std::string>* device_config::names(int database) {
  return database == 0 ? &sourceNames : database == 1 ? &destinationNames : nullptr;
}

const std::vector<std::string>* device_config::names(int database) const {
  return database == 0 ? &sourceNames : database == 1 ? &destinationNames : nullptr;
}

namespace {

// What devices hold together, against the limits of router_config.h.
struct device_totals {
  std::size_t devices = 0;
  std::size_t entries = 0;
  std::size_t nameBytes = 0;

  // Counts `d` before its names are filled in: its sizes alone may pass the limits.
  void addSizes(const device_config& d) {
    ++devices;
    // Each count is widened before the addition, so the sum is made in std::size_t and not in int.
    entries += static_cast<std::size_t>(d.sources) + static_cast<std::size_t>(d.destinations);
  }
  void addNames(const device_config& d) {
    nameBytes += d.name.size();
    for (const std::string& n : d.sourceNames) {
      nameBytes += n.size();
    }
    for (const std::string& n : d.destinationNames) {
      nameBytes += n.size();
    }
  }
  // Empty within the limits; otherwise the limit passed.
  std::string excess() const {
    if (devices > kMaxDevices) {
      return "more than " + std::to_string(kMaxDevices) + " devices, the most the host keeps";
    }
    if (entries > kMaxRouterEntries) {
      return "the devices have " + std::to_string(entries) +
             " sources and destinations together, more than the limit of " +
             std::to_string(kMaxRouterEntries);
    }
    if (nameBytes > kMaxNameBytes) {
      return "the names take " + std::to_string(nameBytes) +
             " bytes together, more than the limit of " + detail::byteSize(kMaxNameBytes);
    }
    return "";
  }
};

}  // namespace

// Leaves out of the totals every device that the new one displaces, by number or by name, then
// adds the new one. The limits are thus tested on the list as it would become, and a refusal
// leaves the devices untouched. One call can displace two: with 1 "A" and 2 "B" held, a new device
// 1 "B" removes both, which keeps numbers and names unique. On success error is left empty.
bool router_config::replace(device_config device, std::string& error) {
  auto replaced = [&](const device_config& d) {
    return d.device == device.device || d.name == device.name;
  };
  device_totals totals;
  for (const device_config& d : devices) {
    if (!replaced(d)) {
      totals.addSizes(d);
      totals.addNames(d);
    }
  }
  totals.addSizes(device);
  totals.addNames(device);
  error = totals.excess();
  if (!error.empty()) {
    return false;
  }
  // erase returns the iterator after the removed element, so the loop steps forward only when it
  // keeps one. The test still reads device through the lambda's reference, so the move below must
  // stay after this loop.
  for (auto it = devices.begin(); it != devices.end();) {
    it = replaced(*it) ? devices.erase(it) : it + 1;
  }
  devices.push_back(std::move(device));
  return true;
}

// Changes one entry's name in place. On failure error says which lookup missed and nothing is
// changed; on success error is not touched.
bool router_config::rename(int device, int database, int index, const std::string& name,
                           std::string& error) {
  device_config* d = byNumber(device);
  if (d == nullptr) {
    error = "no device " + std::to_string(device);
    return false;
  }
  std::vector<std::string>* entries = d->names(database);
  // Index 0 has to be refused here, because index - 1 would otherwise become a huge position after
  // the cast.
  if (entries == nullptr || index < 1 || static_cast<std::size_t>(index) > entries->size()) {
    error = "no entry " + std::to_string(index) + " in database " + std::to_string(database) +
            " of device " + std::to_string(device);
    return false;
  }
  (*entries)[static_cast<std::size_t>(index - 1)] = name;
  return true;
}

bool router_config::setCrosspoint(int device, int destination, int source, std::string& error) {
  device_config* d = byNumber(device);
  if (d == nullptr) {
    error = "no device " + std::to_string(device);
    return false;
  }
  // A source may be 0, to leave the destination without one, but a destination starts at 1. The
  // write below relies on crosspoints holding one element per destination, the state
  // completeDevice leaves behind.
  if (destination < 1 || destination > d->destinations || source < 0 || source > d->sources) {
    error = "no crosspoint " + std::to_string(destination) + " <- " + std::to_string(source) +
            " on device " + std::to_string(device);
    return false;
  }
  d->crosspoints[static_cast<std::size_t>(destination - 1)] = source;
  return true;
}

// Brings the three lists to exactly the lengths that sources and destinations give, keeping
// entries already there. With 3 sources and the single name "Cam", the names become "Cam", "Source
// 2", "Source 3". Both counts must not be negative, as they are cast to an unsigned type.
void completeDevice(device_config& device) {
  const auto sources = static_cast<std::size_t>(device.sources);
  const auto destinations = static_cast<std::size_t>(device.destinations);
  for (std::size_t i = device.sourceNames.size(); i < sources; ++i) {
    device.sourceNames.push_back("Source " + std::to_string(i + 1));
  }
  // After the loop the list is at least long enough, so this can only cut off surplus names.
  device.sourceNames.resize(sources);
  for (std::size_t i = device.destinationNames.size(); i < destinations; ++i) {
    device.destinationNames.push_back("Destination " + std::to_string(i + 1));
  }
  device.destinationNames.resize(destinations);
  for (std::size_t i = device.crosspoints.size(); i < destinations; ++i) {
    const int d = static_cast<int>(i + 1);
    // Destination n takes source n while there is one, and source 1 beyond that: 2 sources and 4
    // destinations give 1, 2, 1, 1. Without sources the value is 0.
    device.crosspoints.push_back(d <= device.sources ? d : (device.sources > 0 ? 1 : 0));
  }
  device.crosspoints.resize(destinations);
}

router_config defaultRouterConfig() {
  // Sixteen of each kind, as a studio router's sources and destinations tend to be grouped.
  static const char* const sourceKinds[] = {"Camera", "VT",     "Graphics", "Replay",
                                            "Remote", "Server", "Line In",  "Test Signal"};
  static const char* const destinationKinds[] = {"Monitor", "TX",      "Record",   "Multiviewer",
                                                 "Studio",  "Encoder", "Line Out", "Spare"};
  device_config router;
  router.name = "VUR SDI Router";
  router.device = 7;
  router.sources = 128;
  router.destinations = 128;
  for (int i = 0; i < 128; ++i) {
    // The kind changes every 16 entries and the number restarts at 1: i = 17 gives "VT 2", i = 127
    // gives "Test Signal 16".
    router.sourceNames.push_back(std::string(sourceKinds[i / 16]) + " " +
                                 std::to_string(i % 16 + 1));
    router.destinationNames.push_back(std::string(destinationKinds[i / 16]) + " " +
                                      std::to_string(i % 16 + 1));
  }
  // Both name lists are already full, so this adds only the crosspoints, each destination n on
  // source n.
  completeDevice(router);
  router_config config;
  config.devices.push_back(router);
  return config;
}

namespace {

// Starts with a verb so that it can follow both "a name " and "a device name " in the messages.
const char kNoControlCharacter[] =
    "may hold no control character (line break, tab, NUL, ...): it goes into command texts";

// A missing key gives an empty list and a short one is accepted, because completeDevice later
// supplies the remaining names. The steps after each check count on fail not returning.
std::vector<std::string> nameList(const object_reader& r, const char* key, int size) {
  std::vector<std::string> out;
  if (!r.has(key)) {
    return out;
  }
  const nlohmann::json& list = r.value().at(key);
  if (!list.is_array()) {
    r.fail(r.child(key), "expected a list of names");
  }
  // A list that is too long is refused here; otherwise completeDevice would silently drop the
  // extra names.
  if (list.size() > static_cast<std::size_t>(size)) {
    r.fail(r.child(key),
           std::to_string(list.size()) + " names for " + std::to_string(size) + " entries");
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = r.child(key) + "/" + std::to_string(i);
    if (!list[i].is_string()) {
      r.fail(at, "expected a name in double quotes");
    }
    out.push_back(list[i].get<std::string>());
    if (hasControlCharacter(out.back())) {
      r.fail(at, std::string("a name ") + kNoControlCharacter);
    }
  }
  return out;
}

// The address of a link: "host:port", not empty.
std::string linkAddressOf(const object_reader& link, const std::string& at) {
  std::string address = link.text("address", true);
  if (address.empty()) {
    link.fail(at, "the address must not be empty");
  }
  return address;
}

// The device's link to an outside router, under the key of its protocol: at most one.
void readLink(const object_reader& r, device_config& d) {
  // Remembers the first protocol key found, so that a second one can be reported together with it.
  const char* given = nullptr;
  for (const char* key : {"emberplus", "swp08", "videohub"}) {
    if (!r.has(key)) {
      continue;
    }
    if (given != nullptr) {
      r.fail(r.child(key), std::string("a device has one link: \"") + given + "\" and \"" + key +
                               "\" are both given");
    }
    given = key;
  }
  // Having no link is valid, and d.link then keeps its initial value.
  if (given == nullptr) {
    return;
  }
  const std::string at = r.child(given);
  // Fails on anything but an object.
  object_reader link(r.file(), r.value().at(given), at);
  const std::string key = given;
  if (key == "emberplus") {
    link.onlyKeys({"address", "matrix"});
    emberplus_source source;
    source.address = link.text("address", true);
    source.matrix = link.text("matrix", true);
    if (source.address.empty() || source.matrix.empty()) {
      r.fail(at, "the address and the matrix must not be empty");
    }
    d.link = source;
  } else if (key == "swp08") {
    link.onlyKeys({"address", "matrix", "level"});
    swp08_source source;
    source.address = linkAddressOf(link, at);
    source.matrix = link.integer("matrix", false, 0, 0, 15);
    source.level = link.integer("level", false, 0, 0, 15);
    d.link = source;
  } else {
    link.onlyKeys({"address"});
    videohub_source source;
    source.address = linkAddressOf(link, at);
    d.link = source;
  }
}

router_config readConfig(const json_file& file) {
  router_config config;
  object_reader top(file, file.root(), "");
  top.onlyKeys({"devices"});
  if (!top.has("devices")) {
    file.fail("/devices", "missing \"devices\"");
  }
  const nlohmann::json& devices = top.value().at("devices");
  if (!devices.is_array()) {
    file.fail("/devices", "expected a list of devices");
  }
  // Names and numbers seen so far; insert reports false in second for a repeat, which is refused,
  // so lookups by either are unambiguous.
  std::set<std::string> names;
  std::set<int> numbers;
  device_totals totals;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    object_reader r(file, devices[i], "/devices/" + std::to_string(i));
    r.onlyKeys({"name", "device", "sources", "destinations", "sourceNames", "destinationNames",
                "crosspoints", "emberplus", "swp08", "videohub"});
    device_config d;
    d.name = r.text("name", true);
    if (d.name.empty()) {
      r.fail(r.child("name"), "empty device name");
    }
    if (hasControlCharacter(d.name)) {
      r.fail(r.child("name"), std::string("a device name ") + kNoControlCharacter);
    }
    if (!names.insert(d.name).second) {
      r.fail(r.child("name"), "a second device named " + inQuotes(d.name));
    }
    d.device = r.integer("device", true, 0, 1, kMaxDeviceNumber);
    if (!numbers.insert(d.device).second) {
      r.fail(r.child("device"), "a second device numbered " + std::to_string(d.device));
    }
    d.sources = r.integer("sources", true, 0, 1, kMaxRouterSize);
    d.destinations = r.integer("destinations", true, 0, 1, kMaxRouterSize);
    // The limits are tested before completeDevice creates an entry for every source and
    // destination, so a document with excessive sizes is refused before that memory is used.
    totals.addSizes(d);
    if (const std::string excess = totals.excess(); !excess.empty()) {
      r.fail(r.pointer(), excess);
    }
    d.sourceNames = nameList(r, "sourceNames", d.sources);
    d.destinationNames = nameList(r, "destinationNames", d.destinations);
    // Must come before the totals, so that generated names are counted too, and before the
    // crosspoints, which are written by position into the list it sizes.
    completeDevice(d);
    totals.addNames(d);
    if (const std::string excess = totals.excess(); !excess.empty()) {
      r.fail(r.pointer(), excess);
    }
    // Only the destinations listed are overwritten; the others keep the crosspoint completeDevice
    // gave them.
    if (r.has("crosspoints")) {
      const nlohmann::json& xp = r.value().at("crosspoints");
      const std::string at = r.child("crosspoints");
      if (!xp.is_object()) {
        r.fail(at, "expected an object of \"destination\": source");
      }
      for (auto it = xp.begin(); it != xp.end(); ++it) {
        const std::string& key = it.key();
        const std::string place = childPointer(at, key);
        // At most five digits are taken, so the value fits an int. Any other key, such as "12a",
        // leaves dest at 0 and is refused by the range check below, as is a plain "0".
        const bool digits = !key.empty() && key.size() < 6 &&
                            key.find_first_not_of("0123456789") == std::string::npos;
        // One spelling per destination: "02" and "2" would both name destination 2.
        if (digits && key.size() > 1 && key[0] == '0') {
          r.fail(place, inQuotes(key) + ": write the destination without leading zeros");
        }
        int dest = 0;
        if (digits) {
          detail::parseDecimal(key, dest);
        }
        if (dest < 1 || dest > d.destinations) {
          r.fail(place, inQuotes(key) + " is not a destination from 1 to " +
                            std::to_string(d.destinations));
        }
        int source = 0;
        if (!detail::wholeNumberIn(*it, 0, d.sources, source)) {
          r.fail(place, "expected a source from 0 to " + std::to_string(d.sources) + " (0: none)");
        }
        d.crosspoints[static_cast<std::size_t>(dest - 1)] = source;
      }
    }
    readLink(r, d);
    config.devices.push_back(d);
  }
  return config;
}

}  // namespace

// The cases follow the order of the alternatives in device_link, and the texts match the keys
// readLink accepts. Reordering the alternatives would still compile but return the wrong key.
const char* linkKey(const device_link& link) {
  switch (link.index()) {
    case 0:
      return "emberplus";
    case 1:
      return "swp08";
    default:
      return "videohub";
  }
}

const std::string& linkAddress(const device_link& link) {
  // The explicit return type matters: without it the lambda would return a copy, and the reference
  // handed back would dangle. The result lives as long as link does, and every alternative needs
  // an address member.
  return std::visit([](const auto& l) -> const std::string& { return l.address; }, link);
}

router_config_result parseRouterConfig(const std::string& text, const std::string& origin) {
  return detail::parseDocument(text, origin, &router_config_result::config, readConfig);
}

router_config_result readRouterConfigFile(const std::string& path) {
  // Handing over parseRouterConfig puts a file's text through the same checks as text passed in
  // directly.
  return detail::readDocumentFile<router_config_result>(path, "a router configuration",
                                                        parseRouterConfig);
}

}  // namespace panelhost
