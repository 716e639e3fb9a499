// The Videohub framing: text on TCP in blocks of lines. A block is a header line (an
// upper-case name ending in ':', or ACK / NAK alone), then its body lines, then one blank
// line. Lines end in LF; a CR before the LF is dropped. Blank lines between blocks are
// ignored.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace videohub {

struct limits {
  std::size_t maxLine = 1024;          // bytes of one line, without its end
  std::size_t maxLines = 16 * 1024;    // body lines of one block
  std::size_t maxBlock = 1024 * 1024;  // bytes of one block, line ends included
  std::size_t maxLabel = 255;          // bytes of one label
  int maxPorts = 16 * 1024;            // inputs or outputs a device may have
};

struct block {
  std::string header;              // the first line as sent, e.g. "VIDEO OUTPUT ROUTING:"
  std::vector<std::string> lines;  // the body, without line ends
  std::size_t offset = 0;          // of the header's first byte in the stream
};

struct event {
  enum class kind { block, fault };
  kind what = kind::block;
  videohub::block value;  // block: what was read
  std::string fault;      // fault: what was wrong, with the block's byte offset
  std::size_t offset = 0;
};

// Turns a byte stream, in any split, into blocks. A block that breaks a limit or holds a
// control byte is reported once as a fault and the rest of it, up to its blank line, is
// dropped; decoding goes on with the next block. Nothing held grows past the limits.
class decoder {
 public:
  explicit decoder(limits bounds = limits());
  using sink = std::function<void(event&)>;
  void feed(const char* data, std::size_t size, const sink& out);
  std::size_t consumed() const { return consumed_; }
  // True while a block has begun and not yet ended (a cut block when the stream stops).
  bool midBlock() const { return inBlock_ || !line_.empty() || lineTooLong_; }
  const limits& bounds() const { return bounds_; }

 private:
  void lineDone(const sink& out);
  void fail(const sink& out, const std::string& what);

  limits bounds_;
  std::size_t consumed_ = 0;
  std::string line_;
  bool lineTooLong_ = false;
  bool badByte_ = false;
  bool inBlock_ = false;
  bool skipping_ = false;  // the block in hand was reported as a fault
  std::size_t blockBytes_ = 0;
  std::size_t lineStart_ = 0;
  block block_;
};

// One block as it goes on the wire: the header, each line, a blank line (LF endings).
std::string encodeBlock(const std::string& header, const std::vector<std::string>& lines);

}  // namespace videohub
