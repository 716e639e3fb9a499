// The Videohub blocks as tables: what each header means, the reading of each kind of body,
// and the blocks we send. Ports are 0-based here, as on the wire.
#pragma once

#include <string>
#include <vector>

#include "videohub/block.h"

namespace videohub {

enum class kind {
  preamble,        // PROTOCOL PREAMBLE: with Version
  device,          // VIDEOHUB DEVICE: with the counts of inputs and outputs
  input_labels,    // INPUT LABELS: "input label"
  output_labels,   // OUTPUT LABELS: "output label"
  output_locks,    // VIDEO OUTPUT LOCKS: "output O|L|U|F"
  output_routing,  // VIDEO OUTPUT ROUTING: "output input"
  ack,
  nak,
  ping,  // PING:
  unknown,
};

kind kindOf(const block& b);
// The header of a kind (unknown gives an empty text).
const char* headerOf(kind k);

struct device_info {
  bool present = true;
  std::string model;
  std::string friendlyName;
  std::string uniqueId;
  int inputs = -1;  // -1: not given, or not a number
  int outputs = -1;
  int processingUnits = 0;
  int monitoringOutputs = 0;
  int serialPorts = 0;
};

// A field line of the preamble or the device: "Name: value". Unknown fields are skipped. A
// device is refused when it says it is not present or has more ports than the bounds allow;
// a count it does not give in digits is left at -1, for the reader to size the router from
// its tables.
bool readPreamble(const block& b, std::string& version, std::string& error);
bool readDevice(const block& b, const limits& bounds, device_info& out, std::string& error);

struct label_line {
  int index = 0;
  std::string text;
};
struct route_line {
  int output = 0;
  int input = 0;
};
// O: locked by the one who reads it; L: locked by another; U: unlocked. F, only from a
// client, takes another's lock off.
struct lock_line {
  int output = 0;
  char state = 'U';
};

// What a body held: the lines that read well, and the first one that did not (by its
// 1-based number in the body). A client keeps what read well and skips the rest; a router
// takes a block only when every line reads.
template <typename T>
struct body {
  std::vector<T> entries;
  std::size_t bad = 0;
  std::string firstError;
};

// `count` is the number of ports an index may name (inputs for input labels, outputs for
// the rest); an index outside 0..count-1 is a bad line.
body<label_line> readLabels(const block& b, int count, const limits& bounds);
body<route_line> readRouting(const block& b, int outputs, int inputs);
body<lock_line> readLocks(const block& b, int outputs);

// A label as it may go on the wire: a control character becomes a blank, and a label longer
// than `most` bytes is cut at a UTF-8 character boundary, so that it never breaks a block or
// passes a reader's bounds.
std::string wireLabel(const std::string& text, std::size_t most = limits().maxLabel);

std::string encodePreamble(const std::string& version);
std::string encodeDevice(const device_info& device);
// Each label as wireLabel() makes it.
std::string encodeLabels(kind which, const std::vector<label_line>& labels);
std::string encodeRouting(const std::vector<route_line>& routes);
std::string encodeLocks(const std::vector<lock_line>& locks);
std::string encodeAck();
std::string encodeNak();
std::string encodePing();
// A header alone, which asks the router for that table.
std::string encodeQuery(kind which);

}  // namespace videohub
