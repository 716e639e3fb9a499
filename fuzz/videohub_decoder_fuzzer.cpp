// The Videohub decoder on arbitrary bytes, fed in pieces: the blocks and faults are those of
// the same bytes fed whole; every block keeps within the bounds and holds no control byte;
// its tables read without crashing, and what reads well encodes and reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "videohub/block.h"
#include "videohub/tables.h"

namespace {

// Turns one fuzz input into two decoder runs, one with all the bytes at once and one in pieces of
// 1 to 7 bytes, and compares the collected blocks and faults. Each block of the whole run is then
// measured against the limits and, by its kind, passed to a table reader. What a label, routing or
// lock reader accepts is encoded and decoded again, and must come back as one block with as many
// lines.
struct seen {
  // Blocks and faults are kept apart, so their order relative to each other is not compared.
  std::vector<videohub::block> blocks;
  std::vector<std::string> faults;
};

// `chunk` must be at least 1, or the loop would never advance. The last piece is cut to what is
// left: 10 bytes in chunks of 4 go in as 4, 4 and 2.
seen run(const char* data, std::size_t size, std::size_t chunk, const videohub::limits& bounds) {
  seen out;
  videohub::decoder d(bounds);
  for (std::size_t at = 0; at < size; at += chunk) {
    d.feed(data + at, std::min(chunk, size - at), [&](videohub::event& e) {
      FUZZ_CHECK(e.offset < size, "event at byte %zu of %zu", e.offset, size);
      if (e.what == videohub::event::kind::block) {
        out.blocks.push_back(e.value);
      } else {
        FUZZ_CHECK(!e.fault.empty(), "a fault without a reason");
        out.faults.push_back(e.fault);
      }
    });
  }
  // Bytes of an unfinished block or of a refused line count as consumed too.
  FUZZ_CHECK(d.consumed() == size, "consumed %zu of %zu", d.consumed(), size);
  return out;
}

template <typename T, typename Encode>
void roundTrip(const videohub::body<T>& body, std::size_t lines, Encode encode,
               const videohub::limits& bounds) {
  // Each line must be counted exactly once, as read or as bad, so a reader that silently merged
  // two lines for one port would fail here.
  FUZZ_CHECK(body.entries.size() + body.bad == lines, "%zu read and %zu bad of %zu lines",
             body.entries.size(), body.bad, lines);
  FUZZ_CHECK((body.bad == 0) == body.firstError.empty(), "bad lines without a reason");
  if (body.entries.empty()) {
    return;
  }
  const std::string again = encode(body.entries);
  // A fresh decoder with the same limits: the encoder's output must fit the bounds its input came
  // under.
  videohub::decoder d(bounds);
  std::size_t blocks = 0;
  d.feed(again.data(), again.size(), [&](videohub::event& e) {
    FUZZ_CHECK(e.what == videohub::event::kind::block, "our own block is refused: %s",
               e.fault.c_str());
    FUZZ_CHECK(e.value.lines.size() == body.entries.size(), "%zu lines written, %zu read",
               body.entries.size(), e.value.lines.size());
    ++blocks;
  });
  FUZZ_CHECK(blocks == 1, "%zu blocks from one", blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const char* data = reinterpret_cast<const char*>(bytes);
  videohub::limits bounds;
  // Small limits let short inputs reach them. 64 lines of 64 bytes would take 4160 bytes with
  // their line ends, so maxBlock can be hit well before maxLines.
  bounds.maxLine = 64;
  bounds.maxLines = 64;
  bounds.maxBlock = 1024;
  bounds.maxLabel = 16;
  bounds.maxPorts = 64;
  const seen whole = run(data, size, size == 0 ? 1 : size, bounds);
  const seen pieces = run(data, size, 1 + size % 7, bounds);
  FUZZ_CHECK(whole.faults == pieces.faults, "pieces give other faults");
  // Counts come first because the loop below uses one index for both lists.
  FUZZ_CHECK(whole.blocks.size() == pieces.blocks.size(), "pieces give %zu blocks, whole %zu",
             pieces.blocks.size(), whole.blocks.size());
  for (std::size_t i = 0; i < whole.blocks.size(); ++i) {
    const videohub::block& b = whole.blocks[i];
    FUZZ_CHECK(b.header == pieces.blocks[i].header && b.lines == pieces.blocks[i].lines,
               "block %zu differs in pieces", i);
    FUZZ_CHECK(!b.header.empty(), "a block without a header");
    FUZZ_CHECK(b.lines.size() <= bounds.maxLines, "%zu lines", b.lines.size());
    // One byte is added for each line end: a header of 10 bytes and two lines of 5 make 11 + 6 + 6
    // = 23.
    std::size_t total = b.header.size() + 1;
    for (const std::string& line : b.lines) {
      FUZZ_CHECK(!line.empty() && line.size() <= bounds.maxLine, "a line of %zu bytes",
                 line.size());
      for (char c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
        // text would fail.
        FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 || c == '\t', "a control byte");
      }
      total += line.size() + 1;
    }
    FUZZ_CHECK(total <= bounds.maxBlock, "a block of %zu bytes", total);
    switch (videohub::kindOf(b)) {
      case videohub::kind::input_labels:
      case videohub::kind::output_labels:
        roundTrip(
            videohub::readLabels(b, bounds.maxPorts, bounds), b.lines.size(),
            [&](const std::vector<videohub::label_line>& l) {
              // Both label kinds share this case, so the encoder is told which one to write.
              return videohub::encodeLabels(videohub::kindOf(b), l);
            },
            bounds);
        break;
      case videohub::kind::output_routing:
        roundTrip(videohub::readRouting(b, bounds.maxPorts, bounds.maxPorts), b.lines.size(),
                  videohub::encodeRouting, bounds);
        break;
      case videohub::kind::output_locks:
        roundTrip(videohub::readLocks(b, bounds.maxPorts), b.lines.size(), videohub::encodeLocks,
                  bounds);
        break;
      case videohub::kind::device: {
        videohub::device_info d;
        std::string error;
        if (videohub::readDevice(b, bounds, d, error)) {
          FUZZ_CHECK(d.inputs >= -1 && d.inputs <= bounds.maxPorts && d.outputs >= -1 &&
                         d.outputs <= bounds.maxPorts,
                     "%d inputs, %d outputs", d.inputs, d.outputs);
        } else {
          FUZZ_CHECK(!error.empty(), "a refused device without a reason");
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
