// The Ember+ decoder on arbitrary bytes: an input starting with BOF is a TCP stream, fed to
// the S101 decoder in pieces (each message it yields read as Glow); any other input is read
// as a Glow message straight away, since mutated frames rarely keep a valid CRC. Nothing may
// crash or read out of bounds; a fault names its offset within the input; whatever decodes
// writes out and reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "emberplus/glow.h"
#include "emberplus/s101.h"
#include "fuzz_support.h"

namespace {

void readGlow(const std::uint8_t* data, std::size_t size) {
  emberplus::glow::limits bounds;
  bounds.maxElements = 1u << 14;
  const emberplus::glow::decode_result r = emberplus::glow::decode(data, size, bounds);
  if (!r.ok) {
    FUZZ_CHECK(r.offset <= size, "fault at byte %zu of %zu: %s", r.offset, size, r.error.c_str());
    FUZZ_CHECK(r.error.rfind("at byte " + std::to_string(r.offset) + ": ", 0) == 0,
               "a fault that does not lead with its offset: %s", r.error.c_str());
    return;
  }
  const std::vector<std::uint8_t> again = emberplus::glow::encode(r.root);
  const emberplus::glow::decode_result reread =
      emberplus::glow::decode(again.data(), again.size(), bounds);
  FUZZ_CHECK(reread.ok, "our own encoding is refused: %s", reread.error.c_str());
  FUZZ_CHECK(emberplus::glow::encode(reread.root) == again, "the encoding does not round-trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] != emberplus::s101::kBof) {
    readGlow(data, size);
    return 0;
  }
  emberplus::s101::limits bounds;
  bounds.maxFrame = 4096;
  bounds.maxMessage = 1u << 16;
  emberplus::s101::decoder decoder(bounds);
  const std::size_t chunk = 1 + size % 17;
  for (std::size_t at = 0; at < size; at += chunk) {
    decoder.feed(data + at, std::min(chunk, size - at), [&](emberplus::s101::event& e) {
      FUZZ_CHECK(e.offset < size, "event at byte %zu of %zu", e.offset, size);
      if (e.what == emberplus::s101::event::kind::message) {
        FUZZ_CHECK(e.payload.size() <= bounds.maxMessage, "a message of %zu bytes",
                   e.payload.size());
        readGlow(e.payload.data(), e.payload.size());
      } else if (e.what == emberplus::s101::event::kind::fault) {
        FUZZ_CHECK(!e.fault.empty(), "a fault without a reason");
      }
    });
  }
  FUZZ_CHECK(decoder.consumed() == size, "consumed %zu of %zu", decoder.consumed(), size);
  return 0;
}
