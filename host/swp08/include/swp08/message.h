// SW-P-08 messages: the DATA of a frame, its first byte the command. Numbers are the wire's,
// from 0. Each message has a standard form (matrix and level 0..15 in one byte, destinations
// and sources 0..1023) and, where one exists, an extended form (matrix and level a byte each,
// numbers 0..65535); encode() picks the standard form when the numbers fit it and the message
// does not ask for the extended one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swp08/frame.h"

namespace swp08 {

namespace cmd {
constexpr std::uint8_t kInterrogate = 0x01;
constexpr std::uint8_t kConnect = 0x02;
constexpr std::uint8_t kTally = 0x03;
constexpr std::uint8_t kConnected = 0x04;
constexpr std::uint8_t kDualStatusRequest = 0x08;
constexpr std::uint8_t kDualStatus = 0x09;
constexpr std::uint8_t kTallyDumpRequest = 0x15;
constexpr std::uint8_t kTallyDumpByte = 0x16;
constexpr std::uint8_t kTallyDumpWord = 0x17;
constexpr std::uint8_t kSourceNamesRequest = 0x64;
constexpr std::uint8_t kDestinationNamesRequest = 0x66;
constexpr std::uint8_t kSourceNames = 0x6A;
constexpr std::uint8_t kDestinationNames = 0x6B;
constexpr std::uint8_t kExtended = 0x80;  // added to a command for its extended form
}  // namespace cmd

// A tally dump in byte form names destinations and sources up to this one.
constexpr int kMaxByteDumpNumber = 191;
constexpr int kMaxStandardNumber = 1023;
constexpr int kMaxStandardMatrix = 15;
constexpr int kMaxExtendedNumber = 65535;
constexpr int kMaxExtendedMatrix = 255;
// Tallies per dump message.
constexpr std::size_t kByteDumpTallies = 128;
constexpr std::size_t kWordDumpTallies = 64;
// The source a dump or tally gives for a destination that carries none (or one we do not
// know): past every source a router has.
constexpr int kNoSource = 0xFFFF;

// Names are 4, 8 or 12 characters; a names message carries this many of them.
int nameLength(int code);  // 0, 1, 2 -> 4, 8, 12; anything else -> 0
int nameCode(int length);  // 4, 8, 12 -> 0, 1, 2; anything else -> -1
std::size_t namesPerMessage(int length);

struct message {
  enum class kind {
    interrogate,                // destination
    connect,                    // destination, source
    tally,                      // destination, source (source kNoSource: none)
    connected,                  // destination, source
    tally_dump_request,         // matrix, level
    tally_dump,                 // first = first destination, sources
    source_names_request,       // matrix, level, length
    destination_names_request,  // matrix, length
    source_names,               // first, length, names
    destination_names,          // first, length, names
    dual_status_request,
    dual_status,  // standby: the idle controller is the active one
    unknown,      // a command we do not read, or one whose DATA does not fit it
  };
  kind what = kind::unknown;
  int matrix = 0;
  int level = 0;
  int destination = 0;
  int source = 0;
  int first = 0;
  int length = 8;
  bool extended = false;  // read: it came in the extended form; encode: use it
  bool byteForm = false;  // tally_dump: read in the byte form; encode: use it when it fits
  bool standby = false;
  std::uint8_t command = 0;  // read: the command byte as it came
  std::vector<int> sources;
  std::vector<std::string> names;
};

// The DATA of `m`, or an empty vector when it cannot be sent (a number past its form's
// range, too many tallies or names for one message, a name length other than 4, 8, 12).
bytes encode(const message& m);
message decode(const bytes& data);

// The messages of a whole tally dump of `sources` (index: wire destination), split as the
// wire allows, in the byte form where every number fits it and `byteForm` is asked for.
std::vector<message> tallyDump(int matrix, int level, const std::vector<int>& sources,
                               bool extended, bool byteForm = false);
// The messages of all names of one kind, split as the wire allows; names are cut or padded
// with spaces to `length`.
std::vector<message> nameBlocks(bool sourceNames, int matrix, int level, int length,
                                const std::vector<std::string>& names, bool extended);

}  // namespace swp08
