// S101, the framing Ember+ runs over TCP: frames between BOF (0xFE) and EOF (0xFF), bytes
// from 0xF8 up escaped as CE (0xFD) followed by the byte XOR 0x20, a CRC-16 (CCITT,
// reflected, sent as its complement, low byte first) over the unescaped frame, keep-alive
// request and response, and Ember messages split over several frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace emberplus {
namespace s101 {

constexpr std::uint8_t kBof = 0xFE;
constexpr std::uint8_t kEof = 0xFF;
constexpr std::uint8_t kEscape = 0xFD;
constexpr std::uint8_t kEscapeXor = 0x20;
constexpr std::uint8_t kFirstEscaped = 0xF8;  // every byte from here up is escaped

constexpr std::uint8_t kSlot = 0x00;
constexpr std::uint8_t kMessageEmber = 0x0E;
constexpr std::uint8_t kCommandEmber = 0x00;
constexpr std::uint8_t kCommandKeepAliveRequest = 0x01;
constexpr std::uint8_t kCommandKeepAliveResponse = 0x02;
constexpr std::uint8_t kVersion = 0x01;
constexpr std::uint8_t kFlagFirst = 0x80;
constexpr std::uint8_t kFlagLast = 0x40;
constexpr std::uint8_t kFlagEmpty = 0x20;
constexpr std::uint8_t kDtdGlow = 0x01;
// The Glow version we speak, as the frame's application bytes carry it (minor, major).
constexpr std::uint8_t kGlowMinor = 0x1F;
constexpr std::uint8_t kGlowMajor = 0x02;

// CRC-16 CCITT in its reflected form, as S101 computes it (before the final complement).
std::uint16_t crc16(const std::uint8_t* data, std::size_t size, std::uint16_t crc = 0xFFFF);

// One or more complete frames carrying `payload` (a BER-encoded Glow root); payloads larger
// than `perFrame` bytes are split into a first, middle and last packet.
std::vector<std::uint8_t> encodeMessage(const std::vector<std::uint8_t>& payload,
                                        std::size_t perFrame = 1024);
std::vector<std::uint8_t> keepAliveRequest();
std::vector<std::uint8_t> keepAliveResponse();

struct limits {
  std::size_t maxFrame = 64 * 1024;           // unescaped bytes between BOF and EOF
  std::size_t maxMessage = 32 * 1024 * 1024;  // payload bytes of one message, all packets
};

struct event {
  enum class kind { message, keep_alive_request, keep_alive_response, fault };
  kind what = kind::message;
  std::vector<std::uint8_t> payload;  // message: the reassembled payload
  std::string fault;                  // fault: what was wrong, with its byte offset
  std::size_t offset = 0;             // of the frame's BOF in the stream
};

// Turns a byte stream into events. A faulty frame (bad CRC, too long, not Ember) is reported
// and dropped, along with any message it was part of; decoding goes on at the next BOF. A
// frame cut short by a new BOF is no fault: its bytes are dropped and counted in
// `discarded()`, and the BOF starts the next frame. Bytes outside frames are ignored.
class decoder {
 public:
  explicit decoder(limits bounds = limits());
  using sink = std::function<void(event&)>;
  void feed(const std::uint8_t* data, std::size_t size, const sink& out);
  std::size_t consumed() const { return consumed_; }
  // Bytes of frames cut short by a new BOF, from the first BOF on.
  std::size_t discarded() const { return discarded_; }

 private:
  void frameDone(const sink& out);
  void fault(const sink& out, const std::string& what);

  limits bounds_;
  std::size_t consumed_ = 0;
  std::size_t discarded_ = 0;
  bool inFrame_ = false;
  bool escaped_ = false;
  bool overflow_ = false;
  std::size_t frameStart_ = 0;
  std::vector<std::uint8_t> frame_;
  bool inMessage_ = false;
  std::vector<std::uint8_t> message_;
};

}  // namespace s101
}  // namespace emberplus
