// SW-P-08 framing: DLE STX | DATA | BTC | CHK | DLE ETX, where BTC is the count of DATA bytes,
// CHK the two's complement of the sum of DATA and BTC (modulo 256), and every 0x10 in DATA,
// BTC and CHK is sent twice. Between frames, DLE ACK (10 06) and DLE NAK (10 15) answer them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace swp08 {

using bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
// BTC is one byte, so no frame carries more DATA than this.
constexpr std::size_t kMaxData = 255;

// The checksum of `data` followed by its count.
std::uint8_t checksum(const std::uint8_t* data, std::size_t size);

// One whole frame carrying `data` (at most kMaxData bytes), appended to `out`.
void appendFrame(bytes& out, const bytes& data);
bytes frame(const bytes& data);
const bytes& ackBytes();
const bytes& nakBytes();

struct frame_event {
  enum class kind {
    message,  // a good frame: `data` is its DATA
    bad,      // a frame whose count or checksum is wrong, or that is too long: NAK it
    ack,
    nak,
  };
  kind what = kind::message;
  bytes data;
  std::string fault;       // bad: what was wrong
  std::size_t offset = 0;  // of the frame's (or the ACK's, NAK's) DLE in the stream
  // message: the frame came with a count or checksum of 0x10 sent once (see decoder).
  bool unstuffed = false;
};

// Turns a byte stream, split anywhere, into frames, ACKs and NAKs. It keeps at most one
// frame's bytes (kMaxData plus count and checksum); bytes outside frames other than ACK and
// NAK are skipped and counted in `skipped()`; a frame cut short by a new DLE STX is dropped
// (counted in `discarded()`) and the new one read.
//
// Some controllers double a 0x10 in DATA but not in BTC or CHK. Where that reading is the
// only one that gives a good frame, the decoder takes it: "10 10 03" after the count is a
// checksum of 0x10 and the end of the frame when the frame ending there checks out, and a
// DLE followed by a byte that no DLE pair means is a lone 0x10 followed by that byte.
class decoder {
 public:
  using sink = std::function<void(frame_event&)>;
  void feed(const std::uint8_t* data, std::size_t size, const sink& out);
  std::size_t consumed() const { return consumed_; }
  std::size_t skipped() const { return skipped_; }
  std::size_t discarded() const { return discarded_; }

 private:
  enum class state { between, between_dle, in_frame, in_frame_dle, after_doubled };
  void startFrame();
  void push(std::uint8_t b);
  bool frameChecks() const;
  void finish(const sink& out, bool unstuffed);

  state state_ = state::between;
  std::size_t consumed_ = 0;
  std::size_t skipped_ = 0;
  std::size_t discarded_ = 0;
  std::size_t frameStart_ = 0;
  std::size_t dleAt_ = 0;
  bool overflow_ = false;
  bool lastDoubled_ = false;  // the DLE now read came right after a doubled 0x10
  bool loneDle_ = false;      // this frame held a DLE that no pair means
  bytes frame_;               // DATA, BTC and CHK, unstuffed
};

}  // namespace swp08
