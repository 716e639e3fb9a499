// The SW-P-08 decoder on arbitrary bytes: the first byte sets the size of the pieces, the rest
// is a TCP stream fed to a link end in those pieces. Nothing may crash or read out of bounds;
// every frame lies inside the stream and carries at most 255 data bytes; every ACK, NAK and
// frame is answered within the output bound; every message read writes out in our own form
// and reads back the same.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "swp08/channel.h"
#include "swp08/frame.h"
#include "swp08/message.h"

namespace {

bool same(const swp08::message& a, const swp08::message& b) {
  return a.what == b.what && a.matrix == b.matrix && a.level == b.level &&
         a.destination == b.destination && a.source == b.source && a.first == b.first &&
         a.length == b.length && a.extended == b.extended && a.byteForm == b.byteForm &&
         a.standby == b.standby && a.sources == b.sources && a.names == b.names;
}

void readsBack(const swp08::message& m) {
  if (m.what == swp08::message::kind::unknown) {
    return;
  }
  const swp08::bytes again = swp08::encode(m);
  FUZZ_CHECK(!again.empty(), "a message read (command 0x%02X) cannot be written", m.command);
  FUZZ_CHECK(again.size() <= swp08::kMaxData, "a message of %zu bytes", again.size());
  FUZZ_CHECK(same(swp08::decode(again), m), "command 0x%02X does not read back the same",
             m.command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t chunk = 1 + data[0] % 32;
  ++data;
  --size;

  swp08::decoder decoder;
  swp08::channel_limits bounds;
  bounds.maxOutput = 256;
  swp08::channel end(bounds);
  const swp08::channel::clock::time_point now{};
  for (std::size_t at = 0; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    decoder.feed(data + at, n, [&](swp08::frame_event& e) {
      FUZZ_CHECK(e.offset < decoder.consumed() + n, "event at byte %zu of %zu", e.offset, size);
      FUZZ_CHECK(e.data.size() <= swp08::kMaxData, "a frame of %zu data bytes", e.data.size());
      if (e.what == swp08::frame_event::kind::bad) {
        FUZZ_CHECK(!e.fault.empty(), "a bad frame without a reason");
      }
      if (e.what == swp08::frame_event::kind::message && !e.unstuffed) {
        // Written again in full, the frame reads as itself.
        swp08::decoder again;
        const swp08::bytes f = swp08::frame(e.data);
        std::size_t frames = 0;
        again.feed(f.data(), f.size(), [&](swp08::frame_event& r) {
          FUZZ_CHECK(r.what == swp08::frame_event::kind::message && r.data == e.data,
                     "our own frame of %zu bytes reads otherwise", e.data.size());
          ++frames;
        });
        FUZZ_CHECK(frames == 1, "our own frame reads as %zu", frames);
      }
    });
    end.receive(data + at, n, now, [](const swp08::message& m) { readsBack(m); });
    FUZZ_CHECK(end.outputSize() <= bounds.maxOutput, "%zu bytes of answers", end.outputSize());
  }
  FUZZ_CHECK(decoder.consumed() == size, "consumed %zu of %zu", decoder.consumed(), size);
  return 0;
}
