/*
 * Turns Videohub blocks into typed tables and tables back into block text. kHeaders ties each kind
 * to its header and serves both directions, through kindOf() and headerOf(). The readers of
 * labels, routes and locks share splitIndex() for the port number and badLine() for what they
 * refuse, so one bad line does not stop the rest from being read. The encoders build the body
 * lines and leave the framing to encodeBlock().
 */
#include "videohub/tables.h"

#include <algorithm>
#include <cstddef>

namespace videohub {
namespace {

struct header_name {
  kind what;
  const char* text;
};
constexpr header_name kHeaders[] = {
    {kind::preamble, "PROTOCOL PREAMBLE:"},
    {kind::device, "VIDEOHUB DEVICE:"},
    {kind::input_labels, "INPUT LABELS:"},
    {kind::output_labels, "OUTPUT LABELS:"},
    {kind::output_locks, "VIDEO OUTPUT LOCKS:"},
    {kind::output_routing, "VIDEO OUTPUT ROUTING:"},
    {kind::ack, "ACK"},
    {kind::nak, "NAK"},
    {kind::ping, "PING:"},
};

// A decimal port number of at most 9 digits, no sign, no blanks.
bool readNumber(const std::string& text, std::size_t from, std::size_t to, int& out) {
  // Nine digits give at most 999999999, which fits a 32-bit int, so the sum below cannot overflow.
  // An empty range is refused too.
  if (to <= from || to - from > 9) {
    return false;
  }
  int value = 0;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  // Written only on success, so a caller's default survives text that is no number.
  out = value;
  return true;
}

// "index rest": the index up to the first blank, then whatever follows that one blank.
bool splitIndex(const std::string& line, int count, int& index, std::size_t& rest,
                std::string& why) {
  const std::size_t blank = line.find(' ');
  // In "12 Camera 1" the blank is at 2, so index is 12 and rest is 3, leaving "Camera 1". Later
  // blanks belong to the value, and "12 " leaves an empty one.
  if (blank == std::string::npos || !readNumber(line, 0, blank, index)) {
    why = "not \"index value\"";
    return false;
  }
  // Only the upper end needs a test, since readNumber() takes no sign. index has been written by
  // now even when the line is refused, so callers must drop the entry.
  if (index >= count) {
    why = "index " + std::to_string(index) + " outside 0.." + std::to_string(count - 1);
    return false;
  }
  rest = blank + 1;
  return true;
}

template <typename T>
void badLine(body<T>& out, std::size_t number, const std::string& why) {
  // Every bad line is counted, but only the first one's text is kept.
  if (out.bad++ == 0) {
    out.firstError = "line " + std::to_string(number) + ": " + why;
  }
}

bool readField(const std::string& line, std::string& name, std::string& value) {
  // Splits at the first colon followed by a blank, so "Friendly name: Hub: A" gives the value
  // "Hub: A".
  const std::size_t colon = line.find(": ");
  if (colon == std::string::npos) {
    return false;
  }
  name = line.substr(0, colon);
  value = line.substr(colon + 2);
  return true;
}

// A count in digits within 0..most; one not in digits is left as not given (-1).
bool readCount(const std::string& name, const std::string& value, int most, int& out,
               std::string& error) {
  int n = 0;
  // Returning true here lets the device through without the count; only a number above the bound
  // refuses it.
  if (!readNumber(value, 0, value.size(), n)) {
    out = -1;
    return true;
  }
  if (n > most) {
    error = name + ": " + std::to_string(n) + " is more than " + std::to_string(most);
    return false;
  }
  out = n;
  return true;
}

}  // namespace

kind kindOf(const block& b) {
  for (const header_name& h : kHeaders) {
    // The match is exact, so a header in other case or with a trailing blank is unknown.
    if (b.header == h.text) {
      return h.what;
    }
  }
  return kind::unknown;
}

const char* headerOf(kind k) {
  for (const header_name& h : kHeaders) {
    if (h.what == k) {
      return h.text;
    }
  }
  return "";
}

bool readPreamble(const block& b, std::string& version, std::string& error) {
  std::string name;
  std::string value;
  for (const std::string& line : b.lines) {
    if (readField(line, name, value) && name == "Version") {
      version = value;
    }
  }
  if (version.empty()) {
    error = "the preamble has no Version";
    return false;
  }
  return true;
}

bool readDevice(const block& b, const limits& bounds, device_info& out, std::string& error) {
  device_info d;
  std::string name;
  std::string value;
  for (const std::string& line : b.lines) {
    if (!readField(line, name, value)) {
      continue;
    }
    if (name == "Device present") {
      // Any value but "true" means not present, while a block without this line keeps the default
      // and counts as present.
      d.present = value == "true";
    } else if (name == "Model name") {
      d.model = value;
    } else if (name == "Friendly name") {
      d.friendlyName = value;
    } else if (name == "Unique ID") {
      d.uniqueId = value;
    } else if (name == "Video inputs") {
      if (!readCount(name, value, bounds.maxPorts, d.inputs, error)) {
        return false;
      }
    } else if (name == "Video outputs") {
      if (!readCount(name, value, bounds.maxPorts, d.outputs, error)) {
        return false;
      }
    } else if (name == "Video processing units") {
      // The result is ignored on purpose: a value not in digits leaves the 0 from device_info, as
      // for the two counts below.
      readNumber(value, 0, value.size(), d.processingUnits);
    } else if (name == "Video monitoring outputs") {
      readNumber(value, 0, value.size(), d.monitoringOutputs);
    } else if (name == "Serial ports") {
      readNumber(value, 0, value.size(), d.serialPorts);
    }
  }
  if (!d.present) {
    error = "the router says no device is present";
    return false;
  }
  // Copied only once everything is accepted, so a refused device leaves the caller's record as it
  // was.
  out = d;
  return true;
}

body<label_line> readLabels(const block& b, int count, const limits& bounds) {
  body<label_line> out;
  out.entries.reserve(b.lines.size());
  for (std::size_t n = 0; n < b.lines.size(); ++n) {
    const std::string& line = b.lines[n];
    label_line l;
    std::size_t rest = 0;
    std::string why;
    if (!splitIndex(line, count, l.index, rest, why)) {
      badLine(out, n + 1, why);
      continue;
    }
    // rest is at most line.size(), as it lies one past a blank found in the line, so the
    // subtraction cannot wrap.
    if (line.size() - rest > bounds.maxLabel) {
      badLine(out, n + 1, "a label longer than " + std::to_string(bounds.maxLabel) + " bytes");
      continue;
    }
    l.text = line.substr(rest);
    out.entries.push_back(std::move(l));
  }
  return out;
}

body<route_line> readRouting(const block& b, int outputs, int inputs) {
  body<route_line> out;
  out.entries.reserve(b.lines.size());
  for (std::size_t n = 0; n < b.lines.size(); ++n) {
    const std::string& line = b.lines[n];
    route_line r;
    std::size_t rest = 0;
    std::string why;
    if (!splitIndex(line, outputs, r.output, rest, why)) {
      badLine(out, n + 1, why);
    } else if (!readNumber(line, rest, line.size(), r.input)) {
      badLine(out, n + 1, "not \"output input\"");
    } else if (r.input >= inputs) {
      badLine(out, n + 1,
              "input " + std::to_string(r.input) + " outside 0.." + std::to_string(inputs - 1));
    } else {
      out.entries.push_back(r);
    }
  }
  return out;
}

body<lock_line> readLocks(const block& b, int outputs) {
  body<lock_line> out;
  out.entries.reserve(b.lines.size());
  for (std::size_t n = 0; n < b.lines.size(); ++n) {
    const std::string& line = b.lines[n];
    lock_line l;
    std::size_t rest = 0;
    std::string why;
    if (!splitIndex(line, outputs, l.output, rest, why)) {
      badLine(out, n + 1, why);
      continue;
    }
    const std::string state = line.substr(rest);
    // The whole remainder is compared, so "OL" is refused, and state[0] below is the entire text.
    if (state != "O" && state != "L" && state != "U" && state != "F") {
      badLine(out, n + 1, "a lock that is not O, L, U or F");
      continue;
    }
    l.state = state[0];
    out.entries.push_back(l);
  }
  return out;
}

std::string wireLabel(const std::string& text, std::size_t most) {
  std::string out = text.substr(0, std::min(text.size(), most));
  if (out.size() < text.size()) {
    // Back to the first byte of the character the cut fell in.
    std::size_t end = out.size();
    // text[end] is the first byte cut off. While it is a UTF-8 continuation byte, the cut lies
    // inside a character and moves back: "aé" is 61 C3 A9, so a cut at 2 sees A9, steps to C3 and
    // leaves "a".
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u) {
      --end;
    }
    out.resize(end);
  }
  // A line end inside a label would split its line in two. Each byte is replaced by one byte, so
  // the length still holds, and bytes from 0x80 up are left alone, which keeps UTF-8 whole.
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      c = ' ';
    }
  }
  return out;
}

std::string encodePreamble(const std::string& version) {
  return encodeBlock(headerOf(kind::preamble), {"Version: " + version});
}

std::string encodeDevice(const device_info& d) {
  return encodeBlock(headerOf(kind::device),
                     {std::string("Device present: ") + (d.present ? "true" : "false"),
                      "Model name: " + d.model, "Friendly name: " + d.friendlyName,
                      "Unique ID: " + d.uniqueId, "Video inputs: " + std::to_string(d.inputs),
                      "Video processing units: " + std::to_string(d.processingUnits),
                      "Video outputs: " + std::to_string(d.outputs),
                      "Video monitoring outputs: " + std::to_string(d.monitoringOutputs),
                      "Serial ports: " + std::to_string(d.serialPorts)});
}

std::string encodeLabels(kind which, const std::vector<label_line>& labels) {
  std::vector<std::string> lines;
  lines.reserve(labels.size());
  for (const label_line& l : labels) {
    // An empty label still gets its blank, as in "5 ", because splitIndex() refuses a line without
    // one.
    lines.push_back(std::to_string(l.index) + ' ' + wireLabel(l.text));
  }
  return encodeBlock(headerOf(which), lines);
}

std::string encodeRouting(const std::vector<route_line>& routes) {
  std::vector<std::string> lines;
  lines.reserve(routes.size());
  for (const route_line& r : routes) {
    lines.push_back(std::to_string(r.output) + ' ' + std::to_string(r.input));
  }
  return encodeBlock(headerOf(kind::output_routing), lines);
}

std::string encodeLocks(const std::vector<lock_line>& locks) {
  std::vector<std::string> lines;
  lines.reserve(locks.size());
  for (const lock_line& l : locks) {
    // state is a char and is appended as its letter, so output 4 with 'O' gives "4 O".
    lines.push_back(std::to_string(l.output) + ' ' + l.state);
  }
  return encodeBlock(headerOf(kind::output_locks), lines);
}

std::string encodeAck() {
  return encodeBlock("ACK", {});
}

std::string encodeNak() {
  return encodeBlock("NAK", {});
}

std::string encodePing() {
  return encodeBlock(headerOf(kind::ping), {});
}

std::string encodeQuery(kind which) {
  // A table encoder given no entries yields this same text, so an empty table on the wire reads as
  // a request for it. The kind must have a header: unknown would give just two blank lines, which
  // a decoder ignores.
  return encodeBlock(headerOf(which), {});
}

}  // namespace videohub
