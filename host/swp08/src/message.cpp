/*
 * Translates between the message struct and the data bytes that a frame carries. encode takes the
 * standard form when the values fit it and the extended form otherwise, and returns no bytes for a
 * message that fits neither. decode checks the size against the command before it reads the
 * fields, and gives an unknown message when they disagree. tallyDump and nameBlocks cut a whole
 * table into messages of a size that encode accepts.
 */
#include "swp08/message.h"

#include <algorithm>

namespace swp08 {

// Codes 0, 1 and 2 stand for names of 4, 8 and 12 characters. 0 marks an invalid code, and
// nameCode is the inverse with -1 for an invalid length.
int nameLength(int code) {
  return code >= 0 && code <= 2 ? 4 * (code + 1) : 0;
}

int nameCode(int length) {
  return length == 4 || length == 8 || length == 12 ? length / 4 - 1 : -1;
}

// Keeps the names of one message within 128 bytes: 32 * 4, 16 * 8 and 10 * 12 = 120. The 0 for
// other lengths makes nameBlocks return nothing.
std::size_t namesPerMessage(int length) {
  switch (length) {
    case 4:
      return 32;
    case 8:
      return 16;
    case 12:
      return 10;
    default:
      return 0;
  }
}

namespace {

using kind = message::kind;

// Keeps the low eight bits without complaint, so values must be range-checked before they come
// here.
std::uint8_t u8(int v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

void putWord(bytes& out, int v) {
  out.push_back(u8(v >> 8));
  out.push_back(u8(v));
}

// High byte first, so 01 02 reads as 258. The caller must have checked that both bytes exist.
int word(const bytes& d, std::size_t at) {
  return d[at] * 256 + d[at + 1];
}

bool inRange(int v, int top) {
  return v >= 0 && v <= top;
}

// The standard forms' matrix and level byte, and the multiplier byte before the numbers.
std::uint8_t matrixLevel(const message& m) {
  return u8(m.matrix << 4 | m.level);
}

// Holds what the seven-bit number bytes cannot: destination / 128 in the high half, source / 128
// in the low half. Destination 300 and source 130 give 0x21, and the bytes that follow are 44 and
// 2. The 0x08 flag takes the place of the source part when there is no source.
std::uint8_t multiplier(int destination, int source, bool noSource) {
  return u8((destination / 128) << 4 | (noSource ? 0x08 : (source / 128)));
}

bool fitsStandard(const message& m, bool withSource) {
  if (m.extended || !inRange(m.matrix, kMaxStandardMatrix) ||
      !inRange(m.level, kMaxStandardMatrix) || !inRange(m.destination, kMaxStandardNumber)) {
    return false;
  }
  // A tally may carry kNoSource whatever the number limit is, because the multiplier byte has a
  // flag for it.
  return !withSource || inRange(m.source, kMaxStandardNumber) ||
         (m.what == kind::tally && m.source == kNoSource);
}

bool fitsExtended(const message& m, bool withSource) {
  return inRange(m.matrix, kMaxExtendedMatrix) && inRange(m.level, kMaxExtendedMatrix) &&
         inRange(m.destination, kMaxExtendedNumber) &&
         (!withSource || inRange(m.source, kMaxExtendedNumber));
}

// Tries the standard form first and falls back to the extended one, where matrix and level get a
// byte each and the numbers are words. An empty result means that a value is out of range for
// both.
bytes crosspoint(const message& m, std::uint8_t command, bool withSource) {
  bytes out;
  if (fitsStandard(m, withSource)) {
    const bool none = m.source == kNoSource;
    out = {command, matrixLevel(m), multiplier(m.destination, withSource ? m.source : 0, none),
           u8(m.destination % 128)};
    if (withSource) {
      out.push_back(none ? 0 : u8(m.source % 128));
    }
    return out;
  }
  if (!fitsExtended(m, withSource)) {
    return out;
  }
  out = {u8(command | cmd::kExtended), u8(m.matrix), u8(m.level)};
  putWord(out, m.destination);
  if (withSource) {
    putWord(out, m.source);
  }
  return out;
}

bool standardMatrix(const message& m) {
  return !m.extended && inRange(m.matrix, kMaxStandardMatrix) &&
         inRange(m.level, kMaxStandardMatrix);
}

bool extendedMatrix(const message& m) {
  return inRange(m.matrix, kMaxExtendedMatrix) && inRange(m.level, kMaxExtendedMatrix);
}

bytes dump(const message& m) {
  bytes out;
  const std::size_t n = m.sources.size();
  // The last number of the block, first + n - 1, must be in range too, not just the first.
  if (n == 0 || !inRange(m.first, kMaxExtendedNumber) ||
      m.first + static_cast<int>(n) - 1 > kMaxExtendedNumber) {
    return out;
  }
  for (int s : m.sources) {
    if (!inRange(s, kMaxExtendedNumber)) {
      return out;
    }
  }
  // The byte form needs the block's last number and every source to fit its limit, with "no
  // source" as the one exception. If one does not fit, or the matrix or level is not standard, the
  // block goes on to the word forms.
  const bool byteFits = m.byteForm && n <= kByteDumpTallies &&
                        m.first + static_cast<int>(n) - 1 <= kMaxByteDumpNumber &&
                        std::all_of(m.sources.begin(), m.sources.end(), [](int s) {
                          return s <= kMaxByteDumpNumber || s == kNoSource;
                        });
  if (byteFits && standardMatrix(m)) {
    out = {cmd::kTallyDumpByte, matrixLevel(m), u8(static_cast<int>(n)), u8(m.first)};
    for (int s : m.sources) {
      out.push_back(s == kNoSource ? 0xFF : u8(s));
    }
    return out;
  }
  // A block cut to the byte form's size can be too long for words. The empty result then tells
  // tallyDump to cut the table anew.
  if (n > kWordDumpTallies) {
    return out;
  }
  if (standardMatrix(m)) {
    out = {cmd::kTallyDumpWord, matrixLevel(m), u8(static_cast<int>(n))};
  } else if (extendedMatrix(m)) {
    out = {u8(cmd::kTallyDumpWord | cmd::kExtended), u8(m.matrix), u8(m.level),
           u8(static_cast<int>(n))};
  } else {
    return out;
  }
  putWord(out, m.first);
  for (int s : m.sources) {
    putWord(out, s);
  }
  return out;
}

// Writes matrix, length code, first number, count and then the names. Only source names have a
// level: for destinations the standard form sends 0 in its place and the extended form leaves the
// byte out.
bytes names(const message& m, bool sourceNames) {
  bytes out;
  const int code = nameCode(m.length);
  const std::size_t n = m.names.size();
  if (code < 0 || n == 0 || n > namesPerMessage(m.length) ||
      !inRange(m.first, kMaxExtendedNumber) ||
      m.first + static_cast<int>(n) - 1 > kMaxExtendedNumber) {
    return out;
  }
  const std::uint8_t command = sourceNames ? cmd::kSourceNames : cmd::kDestinationNames;
  if (standardMatrix(m)) {
    out = {command, u8(m.matrix << 4 | (sourceNames ? m.level : 0)), u8(code)};
  } else if (extendedMatrix(m)) {
    out = {u8(command | cmd::kExtended), u8(m.matrix)};
    if (sourceNames) {
      out.push_back(u8(m.level));
    }
    out.push_back(u8(code));
  } else {
    return out;
  }
  putWord(out, m.first);
  out.push_back(u8(static_cast<int>(n)));
  for (const std::string& name : m.names) {
    // Every name takes exactly m.length bytes: with length 4, "AB" is padded with two spaces and
    // "CAMERA" is cut to "CAME".
    for (std::size_t i = 0; i < static_cast<std::size_t>(m.length); ++i) {
      out.push_back(i < name.size() ? static_cast<std::uint8_t>(name[i]) : ' ');
    }
  }
  return out;
}

bytes namesRequest(const message& m, bool sourceNames) {
  const int code = nameCode(m.length);
  if (code < 0) {
    return {};
  }
  const std::uint8_t command =
      sourceNames ? cmd::kSourceNamesRequest : cmd::kDestinationNamesRequest;
  if (standardMatrix(m)) {
    return {command, u8(m.matrix << 4 | (sourceNames ? m.level : 0)), u8(code)};
  }
  if (!extendedMatrix(m)) {
    return {};
  }
  bytes out = {u8(command | cmd::kExtended), u8(m.matrix)};
  if (sourceNames) {
    out.push_back(u8(m.level));
  }
  out.push_back(u8(code));
  return out;
}

void readMatrixLevel(message& m, std::uint8_t b) {
  m.matrix = b >> 4;
  m.level = b & 0x0F;
}

// The standard crosspoint forms: matrix/level, multiplier, destination, [source].
bool readCrosspoint(message& m, const bytes& d, bool withSource) {
  if (d.size() != (withSource ? 5u : 4u)) {
    return false;
  }
  readMatrixLevel(m, d[1]);
  // Undoes multiplier(): 0x21 with the bytes 44 and 2 gives destination 2 * 128 + 44 = 300 and
  // source 130.
  m.destination = ((d[2] >> 4) & 0x07) * 128 + (d[3] & 0x7F);
  if (withSource) {
    // Only a tally says "no source", with the multiplier's flag.
    const bool none = m.what == kind::tally && (d[2] & 0x08) != 0;
    m.source = none ? kNoSource : (d[2] & 0x07) * 128 + (d[4] & 0x7F);
  }
  return true;
}

bool readExtendedCrosspoint(message& m, const bytes& d, bool withSource) {
  if (d.size() != (withSource ? 7u : 5u)) {
    return false;
  }
  m.matrix = d[1];
  m.level = d[2];
  m.destination = word(d, 3);
  if (withSource) {
    m.source = word(d, 5);
  }
  return true;
}

bool readNames(message& m, const bytes& d, std::size_t header) {
  // header: the bytes before the first number; then first (word), count, names
  if (d.size() < header + 3) {
    return false;
  }
  m.length = nameLength(d[header - 1]);
  const std::size_t n = d[header + 2];
  // The size must match exactly, which also keeps the loop below within d: with header 3, two
  // names of 4 characters need 3 + 3 + 8 = 14 bytes.
  if (m.length == 0 || n == 0 || n > namesPerMessage(m.length) ||
      d.size() != header + 3 + n * static_cast<std::size_t>(m.length)) {
    return false;
  }
  m.first = word(d, header);
  std::size_t at = header + 3;
  for (std::size_t i = 0; i < n; ++i, at += static_cast<std::size_t>(m.length)) {
    std::string name(d.begin() + static_cast<std::ptrdiff_t>(at),
                     d.begin() + static_cast<std::ptrdiff_t>(at) + m.length);
    // Strips trailing spaces and NULs. The explicit length 2 is needed because a plain C string
    // would end at the NUL and leave only the space to look for. For an all-blank name the search
    // returns npos, npos + 1 is 0, and the whole name is erased.
    name.erase(name.find_last_not_of(" \0", std::string::npos, 2) + 1);
    m.names.push_back(name);
  }
  return true;
}

bool readDump(message& m, const bytes& d) {
  const std::uint8_t c = d[0];
  if (c == cmd::kTallyDumpByte) {
    // The size test comes first so that d[2] and d[3] exist when they are read.
    if (d.size() < 4 || d[2] == 0 || d.size() != 4u + d[2] ||
        d[3] + d[2] - 1 > kMaxByteDumpNumber) {
      return false;
    }
    readMatrixLevel(m, d[1]);
    m.byteForm = true;
    m.first = d[3];
    for (std::size_t i = 4; i < d.size(); ++i) {
      m.sources.push_back(d[i] > kMaxByteDumpNumber ? kNoSource : d[i]);
    }
    return true;
  }
  // The count is the last header byte: d[2] in the standard form, d[3] in the extended one, which
  // has separate matrix and level bytes.
  const std::size_t header = c == cmd::kTallyDumpWord ? 3 : 4;
  if (d.size() < header + 2) {
    return false;
  }
  const std::size_t n = d[header - 1];
  if (n == 0 || n > kWordDumpTallies || d.size() != header + 2 + 2 * n) {
    return false;
  }
  if (c == cmd::kTallyDumpWord) {
    readMatrixLevel(m, d[1]);
  } else {
    m.matrix = d[1];
    m.level = d[2];
  }
  m.first = word(d, header);
  for (std::size_t i = 0; i < n; ++i) {
    m.sources.push_back(word(d, header + 2 + 2 * i));
  }
  return true;
}

// Fills in m as it goes, so after a false return m may be half written and must not be used. d
// must hold at least the command byte. Standard and extended commands have their own cases because
// their layouts differ.
bool read(message& m, const bytes& d) {
  const std::uint8_t c = d[0];
  const bool ext = (c & cmd::kExtended) != 0;
  m.extended = ext;
  switch (c) {
    case cmd::kInterrogate:
      m.what = kind::interrogate;
      return readCrosspoint(m, d, false);
    case cmd::kConnect:
    case cmd::kTally:
    case cmd::kConnected:
      m.what = c == cmd::kConnect ? kind::connect
               : c == cmd::kTally ? kind::tally
                                  : kind::connected;
      return readCrosspoint(m, d, true);
    case cmd::kInterrogate | cmd::kExtended:
      m.what = kind::interrogate;
      return readExtendedCrosspoint(m, d, false);
    case cmd::kConnect | cmd::kExtended:
    case cmd::kTally | cmd::kExtended:
    case cmd::kConnected | cmd::kExtended: {
      const std::uint8_t base = c & 0x7F;
      m.what = base == cmd::kConnect ? kind::connect
               : base == cmd::kTally ? kind::tally
                                     : kind::connected;
      return readExtendedCrosspoint(m, d, true);
    }
    case cmd::kDualStatusRequest:
      m.what = kind::dual_status_request;
      return d.size() == 1;
    case cmd::kDualStatus:
      m.what = kind::dual_status;
      // Longer messages are accepted here, since only the low bit of the second byte is used.
      if (d.size() < 2) {
        return false;
      }
      m.standby = (d[1] & 0x01) != 0;
      return true;
    case cmd::kTallyDumpRequest:
      m.what = kind::tally_dump_request;
      if (d.size() != 2) {
        return false;
      }
      readMatrixLevel(m, d[1]);
      return true;
    case cmd::kTallyDumpRequest | cmd::kExtended:
      m.what = kind::tally_dump_request;
      if (d.size() != 3) {
        return false;
      }
      m.matrix = d[1];
      m.level = d[2];
      return true;
    case cmd::kTallyDumpByte:
    case cmd::kTallyDumpWord:
    case cmd::kTallyDumpWord | cmd::kExtended:
      m.what = kind::tally_dump;
      return readDump(m, d);
    case cmd::kSourceNamesRequest:
    case cmd::kDestinationNamesRequest:
      // The name length alone (matrix 0) is read as well as matrix/level and length.
      m.what = c == cmd::kSourceNamesRequest ? kind::source_names_request
                                             : kind::destination_names_request;
      if (d.size() == 2) {
        m.length = nameLength(d[1]);
      } else if (d.size() == 3) {
        readMatrixLevel(m, d[1]);
        m.length = nameLength(d[2]);
      } else {
        return false;
      }
      return m.length != 0;
    case cmd::kSourceNamesRequest | cmd::kExtended:
      m.what = kind::source_names_request;
      if (d.size() != 4) {
        return false;
      }
      m.matrix = d[1];
      m.level = d[2];
      m.length = nameLength(d[3]);
      return m.length != 0;
    case cmd::kDestinationNamesRequest | cmd::kExtended:
      m.what = kind::destination_names_request;
      if (d.size() != 3) {
        return false;
      }
      m.matrix = d[1];
      m.length = nameLength(d[2]);
      return m.length != 0;
    case cmd::kSourceNames:
    case cmd::kDestinationNames:
      m.what = c == cmd::kSourceNames ? kind::source_names : kind::destination_names;
      // Covers only d[1]; readNames checks the rest of the size itself.
      if (d.size() < 2) {
        return false;
      }
      readMatrixLevel(m, d[1]);
      return readNames(m, d, 3);
    case cmd::kSourceNames | cmd::kExtended:
      m.what = kind::source_names;
      if (d.size() < 3) {
        return false;
      }
      m.matrix = d[1];
      m.level = d[2];
      return readNames(m, d, 4);
    case cmd::kDestinationNames | cmd::kExtended:
      m.what = kind::destination_names;
      if (d.size() < 2) {
        return false;
      }
      m.matrix = d[1];
      // The header is 3 bytes, against 4 for extended source names, because there is no level
      // byte.
      return readNames(m, d, 3);
    default:
      return false;
  }
}

}  // namespace

// An empty result means that the message cannot be sent, either because its kind is unknown or
// because its values fit no form. Test for it before framing the bytes.
bytes encode(const message& m) {
  switch (m.what) {
    case kind::interrogate:
      return crosspoint(m, cmd::kInterrogate, false);
    case kind::connect:
      return crosspoint(m, cmd::kConnect, true);
    case kind::tally:
      return crosspoint(m, cmd::kTally, true);
    case kind::connected:
      return crosspoint(m, cmd::kConnected, true);
    case kind::tally_dump_request:
      if (standardMatrix(m)) {
        return {cmd::kTallyDumpRequest, matrixLevel(m)};
      }
      if (extendedMatrix(m)) {
        return {u8(cmd::kTallyDumpRequest | cmd::kExtended), u8(m.matrix), u8(m.level)};
      }
      return {};
    case kind::tally_dump:
      return dump(m);
    case kind::source_names_request:
      return namesRequest(m, true);
    case kind::destination_names_request:
      return namesRequest(m, false);
    case kind::source_names:
      return names(m, true);
    case kind::destination_names:
      return names(m, false);
    case kind::dual_status_request:
      return {cmd::kDualStatusRequest};
    case kind::dual_status:
      return {cmd::kDualStatus, u8(m.standby ? 1 : 0)};
    case kind::unknown:
      break;
  }
  return {};
}

message decode(const bytes& data) {
  message m;
  if (data.empty()) {
    return m;
  }
  m.command = data[0];
  // The failed read may have set some fields, so a fresh message is returned with just the command
  // byte kept.
  if (!read(m, data)) {
    message unknown;
    unknown.command = data[0];
    return unknown;
  }
  return m;
}

// The index in sources is the destination's wire number, from 0, and each block's first continues
// where the last one ended. An empty table gives no messages.
std::vector<message> tallyDump(int matrix, int level, const std::vector<int>& sources,
                               bool extended, bool byteForm) {
  std::vector<message> out;
  const std::size_t per = byteForm ? kByteDumpTallies : kWordDumpTallies;
  for (std::size_t at = 0; at < sources.size();) {
    message m;
    m.what = kind::tally_dump;
    m.matrix = matrix;
    m.level = level;
    m.extended = extended;
    m.byteForm = byteForm;
    m.first = static_cast<int>(at);
    const std::size_t n = std::min(per, sources.size() - at);
    m.sources.assign(sources.begin() + static_cast<std::ptrdiff_t>(at),
                     sources.begin() + static_cast<std::ptrdiff_t>(at + n));
    if (byteForm && encode(m).empty()) {
      // Past the byte form's numbers: the rest goes as words.
      return tallyDump(matrix, level, sources, extended, false);
    }
    out.push_back(std::move(m));
    at += n;
  }
  return out;
}

// Cuts the table as tallyDump does: 70 names of length 4 become blocks of 32, 32 and 6 with first
// numbers 0, 32 and 64. The test for per == 0 is also what keeps the loop from standing still on
// an invalid length.
std::vector<message> nameBlocks(bool sourceNames, int matrix, int level, int length,
                                const std::vector<std::string>& names, bool extended) {
  std::vector<message> out;
  const std::size_t per = namesPerMessage(length);
  if (per == 0) {
    return out;
  }
  for (std::size_t at = 0; at < names.size(); at += per) {
    message m;
    m.what = sourceNames ? kind::source_names : kind::destination_names;
    m.matrix = matrix;
    m.level = level;
    m.length = length;
    m.extended = extended;
    m.first = static_cast<int>(at);
    const std::size_t n = std::min(per, names.size() - at);
    m.names.assign(names.begin() + static_cast<std::ptrdiff_t>(at),
                   names.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace swp08
