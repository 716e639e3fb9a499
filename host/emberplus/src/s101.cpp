/*
 * Wraps payloads in S101 frames and recovers them from a byte stream. Sending splits a payload
 * into packets, adds a CRC to each and escapes the bytes that would look like framing. The decoder
 * reverses this one byte at a time and keeps its state between calls to feed, so input may be cut
 * anywhere. Each completed frame goes through frameDone, which reports a keep-alive, adds to the
 * current message or reports a fault through the sink.
 */
#include "emberplus/s101.h"

#include <algorithm>
#include <array>

namespace emberplus {
namespace s101 {
namespace {

// appendFrame sends the inverted CRC, low byte first, which brings the register to this same value
// for every intact frame. The receiver can therefore check the whole frame without splitting off
// the CRC.
constexpr std::uint16_t kGoodResidue = 0xF0B8;  // CRC over a frame and its own CRC bytes

// Precomputes eight shift steps for each byte value, lowest bit first, with the polynomial in
// reflected form. For i = 1 the first step gives 0x8408 and the eighth 0x1189.
std::array<std::uint16_t, 256> makeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t c = static_cast<std::uint16_t>(i);
    for (int k = 0; k < 8; ++k) {
      c = static_cast<std::uint16_t>((c & 1u) ? (c >> 1) ^ 0x8408u : c >> 1);
    }
    table[i] = c;
  }
  return table;
}

void putEscaped(std::vector<std::uint8_t>& out, std::uint8_t b) {
  if (b >= kFirstEscaped) {
    out.push_back(kEscape);
    out.push_back(static_cast<std::uint8_t>(b ^ kEscapeXor));
  } else {
    out.push_back(b);
  }
}

// The CRC covers the body before escaping, so the decoder must unescape before it checks. The CRC
// bytes can themselves need escaping, while the two frame marks are written raw.
void appendFrame(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& body) {
  const std::uint16_t crc = static_cast<std::uint16_t>(~crc16(body.data(), body.size()));
  out.push_back(kBof);
  for (std::uint8_t b : body) {
    putEscaped(out, b);
  }
  putEscaped(out, static_cast<std::uint8_t>(crc & 0xFFu));
  putEscaped(out, static_cast<std::uint8_t>(crc >> 8));
  out.push_back(kEof);
}

// This body has no flags or DTD. Its 4 bytes and the CRC make 6, the shortest frame frameDone
// accepts.
std::vector<std::uint8_t> keepAlive(std::uint8_t command) {
  std::vector<std::uint8_t> out;
  appendFrame(out, {kSlot, kMessageEmber, command, kVersion});
  return out;
}

}  // namespace

std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc) {
  static const std::array<std::uint16_t, 256> table = makeTable();
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ data[i]) & 0xFFu]);
  }
  return crc;
}

// Splits the payload into packets of at most perFrame bytes, counted before escaping. With 2500
// bytes and 1024 per frame the packets hold 1024, 1024 and 452; the first and last are flagged,
// the middle one is not.
std::vector<std::uint8_t> encodeMessage(const std::vector<std::uint8_t>& payload,
                                        std::size_t perFrame) {
  // A packet size of zero would never advance through a non-empty payload, so the loop would not
  // end.
  if (perFrame == 0) {
    perFrame = 1;
  }
  std::vector<std::uint8_t> out;
  std::size_t at = 0;
  bool first = true;
  // The test comes last so that an empty payload still sends one frame, flagged as first, last and
  // empty at once.
  do {
    const std::size_t n = std::min(perFrame, payload.size() - at);
    const bool last = at + n == payload.size();
    std::uint8_t flags = 0;
    if (first) {
      flags |= kFlagFirst;
    }
    if (last) {
      flags |= kFlagLast;
    }
    if (n == 0) {
      flags |= kFlagEmpty;
    }
    std::vector<std::uint8_t> body = {
        kSlot, kMessageEmber, kCommandEmber, kVersion, flags, kDtdGlow, 2, kGlowMinor, kGlowMajor};
    body.insert(body.end(), payload.begin() + static_cast<std::ptrdiff_t>(at),
                payload.begin() + static_cast<std::ptrdiff_t>(at + n));
    appendFrame(out, body);
    at += n;
    first = false;
  } while (at < payload.size());
  return out;
}

std::vector<std::uint8_t> keepAliveRequest() {
  return keepAlive(kCommandKeepAliveRequest);
}

std::vector<std::uint8_t> keepAliveResponse() {
  return keepAlive(kCommandKeepAliveResponse);
}

decoder::decoder(limits bounds) : bounds_(bounds) {}

// Drops the message being assembled along with the frame, so its remaining packets are also
// reported as faults until one flagged first arrives.
void decoder::fault(const sink& out, const std::string& what) {
  event e;
  e.what = event::kind::fault;
  e.offset = frameStart_;
  e.fault = "frame at byte " + std::to_string(frameStart_) + ": " + what;
  inMessage_ = false;
  message_.clear();
  out(e);
}

// Frame marks are recognised before escapes are undone, so a raw BOF restarts decoding even in the
// middle of an escape. Bytes outside a frame are ignored but still counted in consumed_, which
// keeps offsets relative to the whole stream.
void decoder::feed(const std::uint8_t* data, std::size_t size, const sink& out) {
  for (std::size_t i = 0; i < size; ++i, ++consumed_) {
    const std::uint8_t b = data[i];
    if (b == kBof) {
      if (inFrame_) {
        // A BOF always starts a frame: the one cut short is dropped, with the message it
        // was part of, and the link goes on.
        discarded_ += consumed_ - frameStart_;
        inMessage_ = false;
        message_.clear();
      }
      inFrame_ = true;
      escaped_ = false;
      overflow_ = false;
      frameStart_ = consumed_;
      frame_.clear();
      continue;
    }
    if (!inFrame_) {
      continue;
    }
    if (b == kEof) {
      inFrame_ = false;
      if (escaped_) {
        fault(out, "the frame ends inside an escape");
      } else if (overflow_) {
        fault(out, "longer than " + std::to_string(bounds_.maxFrame) + " bytes");
      } else {
        frameDone(out);
      }
      continue;
    }
    std::uint8_t value = b;
    if (escaped_) {
      value = static_cast<std::uint8_t>(b ^ kEscapeXor);
      escaped_ = false;
    } else if (b == kEscape) {
      escaped_ = true;
      continue;
    }
    // The limit counts unescaped bytes, CRC included. The rest of the frame is read and thrown
    // away, and the fault is reported once, at its EOF.
    if (frame_.size() >= bounds_.maxFrame) {
      overflow_ = true;
      continue;
    }
    frame_.push_back(value);
  }
}

void decoder::frameDone(const sink& out) {
  if (frame_.size() < 6) {
    fault(out, std::to_string(frame_.size()) + " bytes are too few for a frame");
    return;
  }
  if (crc16(frame_.data(), frame_.size()) != kGoodResidue) {
    fault(out, "the CRC does not match");
    return;
  }
  const std::size_t size = frame_.size() - 2;  // without the CRC
  if (frame_[0] != kSlot || frame_[1] != kMessageEmber) {
    fault(out, "not an Ember frame (slot " + std::to_string(frame_[0]) + ", message type " +
                   std::to_string(frame_[1]) + ")");
    return;
  }
  const std::uint8_t command = frame_[2];
  // Handled without touching the message state, so a keep-alive may arrive between two packets of
  // one message.
  if (command == kCommandKeepAliveRequest || command == kCommandKeepAliveResponse) {
    event e;
    e.what = command == kCommandKeepAliveRequest ? event::kind::keep_alive_request
                                                 : event::kind::keep_alive_response;
    e.offset = frameStart_;
    out(e);
    return;
  }
  if (command != kCommandEmber) {
    fault(out, "unknown command " + std::to_string(command));
    return;
  }
  // version, flags, DTD, count of application bytes, the bytes, payload
  if (size < 7) {
    fault(out, "an Ember frame without its header");
    return;
  }
  const std::uint8_t flags = frame_[4];
  const std::uint8_t dtd = frame_[5];
  const std::size_t appBytes = frame_[6];
  if (dtd != kDtdGlow) {
    fault(out, "DTD " + std::to_string(dtd) + " is not Glow");
    return;
  }
  if (7 + appBytes > size) {
    fault(out, std::to_string(appBytes) + " application bytes, more than the frame holds");
    return;
  }
  // The application bytes are stepped over by their count, not read. With the 2 that encodeMessage
  // writes, the payload starts at index 9.
  const std::size_t from = 7 + appBytes;
  if (flags & kFlagFirst) {
    // The fault covers the unfinished message only; there is no return, because this packet
    // validly starts a new one.
    if (inMessage_) {
      fault(out, "a message began before the one before it ended");
    }
    inMessage_ = true;
    message_.clear();
  } else if (!inMessage_) {
    fault(out, "a continued packet without its first");
    return;
  }
  if ((flags & kFlagEmpty) == 0) {
    // Subtracting cannot wrap, as this check keeps message_ within maxMessage, and it avoids a sum
    // that could overflow.
    if (size - from > bounds_.maxMessage - message_.size()) {
      fault(out, "a message of more than " + std::to_string(bounds_.maxMessage) + " bytes");
      return;
    }
    message_.insert(message_.end(), frame_.begin() + static_cast<std::ptrdiff_t>(from),
                    frame_.begin() + static_cast<std::ptrdiff_t>(size));
  }
  if (flags & kFlagLast) {
    event e;
    e.what = event::kind::message;
    e.offset = frameStart_;
    // Swapping hands the payload over without a copy and leaves message_ empty before the sink
    // runs.
    e.payload.swap(message_);
    inMessage_ = false;
    out(e);
  }
}

}  // namespace s101
}  // namespace emberplus
