/*
 * Wraps message data between DLE STX and DLE ETX with a count and a checksum, and finds such
 * frames again in a received byte stream. The decoder is a state machine whose state outlives a
 * feed call, so a frame may arrive in pieces. It gathers the undoubled bytes, count and checksum
 * included, and gives the sink one event for a finished frame, good or bad, or for an ACK or NAK.
 * It also accepts a count or checksum of 0x10 that was not doubled.
 */
#include "swp08/frame.h"

namespace swp08 {

// Chosen so that data, count and checksum add up to 0 modulo 256, which is what frameChecks tests:
// for the single byte 0x01 the sum is 2 and the result 0xFE.
std::uint8_t checksum(const std::uint8_t* data, std::size_t size) {
  unsigned sum = static_cast<unsigned>(size);
  for (std::size_t i = 0; i < size; ++i) {
    sum += data[i];
  }
  return static_cast<std::uint8_t>((0x100u - (sum & 0xFFu)) & 0xFFu);
}

namespace {

void putStuffed(bytes& out, std::uint8_t b) {
  out.push_back(b);
  if (b == kDle) {
    out.push_back(kDle);
  }
}

}  // namespace

void appendFrame(bytes& out, const bytes& data) {
  out.push_back(kDle);
  out.push_back(kStx);
  for (std::uint8_t b : data) {
    putStuffed(out, b);
  }
  // The count is the low byte of the size, and like the data it is doubled when it equals DLE.
  putStuffed(out, static_cast<std::uint8_t>(data.size()));
  putStuffed(out, checksum(data.data(), data.size()));
  out.push_back(kDle);
  out.push_back(kEtx);
}

bytes frame(const bytes& data) {
  bytes out;
  appendFrame(out, data);
  return out;
}

const bytes& ackBytes() {
  static const bytes ack = {kDle, kAck};
  return ack;
}

const bytes& nakBytes() {
  static const bytes nak = {kDle, kNak};
  return nak;
}

void decoder::startFrame() {
  frameStart_ = dleAt_;
  frame_.clear();
  overflow_ = false;
  lastDoubled_ = false;
  loneDle_ = false;
  state_ = state::in_frame;
}

void decoder::push(std::uint8_t b) {
  // The two extra places hold the count and checksum. Past them bytes are dropped, but the state
  // machine runs on to find the frame's end.
  if (frame_.size() >= kMaxData + 2) {
    overflow_ = true;
    return;
  }
  frame_.push_back(b);
}

bool decoder::frameChecks() const {
  const std::size_t n = frame_.size();
  // n < 2 is tested first because n - 2 is unsigned and would wrap.
  if (overflow_ || n < 2 || frame_[n - 2] != n - 2) {
    return false;
  }
  unsigned sum = 0;
  for (std::uint8_t b : frame_) {
    sum += b;
  }
  return (sum & 0xFFu) == 0;
}

void decoder::finish(const sink& out, bool unstuffed) {
  state_ = state::between;
  frame_event e;
  e.offset = frameStart_;
  if (!unstuffed && lastDoubled_ && !frameChecks()) {
    // "10 10 10 03": a count and a checksum of 0x10, each sent once.
    push(kDle);
    unstuffed = frameChecks();
    if (!unstuffed) {
      // Neither reading checks, so the added byte goes again before the fault is worded.
      frame_.pop_back();
    }
  }
  if (frameChecks()) {
    e.what = frame_event::kind::message;
    e.unstuffed = unstuffed || loneDle_;
    e.data.assign(frame_.begin(), frame_.end() - 2);
  } else {
    e.what = frame_event::kind::bad;
    const std::size_t n = frame_.size();
    if (overflow_) {
      e.fault = "longer than " + std::to_string(kMaxData) + " data bytes";
    } else if (n < 2) {
      e.fault = "too short for a count and a checksum";
    } else if (frame_[n - 2] != n - 2) {
      e.fault = "count " + std::to_string(frame_[n - 2]) + " for " + std::to_string(n - 2) +
                " data bytes";
    } else {
      e.fault = "the checksum does not match";
    }
  }
  frame_.clear();
  out(e);
}

void decoder::feed(const std::uint8_t* data, std::size_t size, const sink& out) {
  for (std::size_t i = 0; i < size; ++i, ++consumed_) {
    const std::uint8_t b = data[i];
    switch (state_) {
      case state::between:
        if (b == kDle) {
          dleAt_ = consumed_;
          state_ = state::between_dle;
        } else {
          ++skipped_;
        }
        break;
      case state::between_dle:
        if (b == kStx) {
          startFrame();
        } else if (b == kAck || b == kNak) {
          frame_event e;
          e.what = b == kAck ? frame_event::kind::ack : frame_event::kind::nak;
          e.offset = dleAt_;
          state_ = state::between;
          out(e);
        } else if (b == kDle) {
          ++skipped_;  // the first DLE was stray; this one may start something
          dleAt_ = consumed_;
        } else {
          skipped_ += 2;
          state_ = state::between;
        }
        break;
      case state::in_frame:
        if (b == kDle) {
          dleAt_ = consumed_;
          lastDoubled_ = false;
          state_ = state::in_frame_dle;
        } else {
          push(b);
        }
        break;
      case state::in_frame_dle:
        if (b == kDle) {
          push(kDle);
          state_ = state::after_doubled;
        } else if (b == kEtx) {
          finish(out, false);
        } else if (b == kStx) {
          // Counts the bytes from the old frame's DLE up to the new one's: 10 02 41 10 02 discards
          // 3.
          discarded_ += dleAt_ - frameStart_;
          startFrame();
        } else {
          // A lone 0x10 (a count or checksum sent unstuffed), then an ordinary byte.
          push(kDle);
          push(b);
          lastDoubled_ = false;
          loneDle_ = true;
          state_ = state::in_frame;
        }
        break;
      case state::after_doubled:
        // After 10 10 an ETX is ambiguous: it ends the frame if the bytes so far check, otherwise
        // 03 is data after a doubled DLE.
        if (b == kEtx && frameChecks()) {
          finish(out, true);  // "10 10 03": a checksum of 0x10 sent once, and the end
        } else if (b == kDle) {
          dleAt_ = consumed_;
          lastDoubled_ = true;
          state_ = state::in_frame_dle;
        } else {
          push(b);
          lastDoubled_ = false;
          state_ = state::in_frame;
        }
        break;
    }
  }
}

}  // namespace swp08
