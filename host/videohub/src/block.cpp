/*
 * Cuts a byte stream into blocks and writes blocks back as text. feed() gathers bytes into a line
 * and calls lineDone() at each LF; that checks the limits, adds the line to the block in hand and
 * passes the block on at the blank line that ends it. Progress is kept in members, so a block may
 * arrive over many calls. After a fault, skipping_ holds until that blank line, so a bad block is
 * reported once.
 */
#include "videohub/block.h"

#include <utility>

namespace videohub {
namespace {

bool isControl(unsigned char c) {
  return (c < 0x20 && c != '\t') || c == 0x7F;
}

}  // namespace

decoder::decoder(limits bounds) : bounds_(bounds) {}

void decoder::fail(const sink& out, const std::string& what) {
  event e;
  e.what = event::kind::fault;
  e.offset = inBlock_ ? block_.offset : lineStart_;
  e.fault = "block at byte " + std::to_string(e.offset) + ": " + what;
  skipping_ = true;
  block_.lines.clear();
  block_.lines.shrink_to_fit();
  out(e);
}

void decoder::lineDone(const sink& out) {
  if (!line_.empty() && line_.back() == '\r') {
    line_.pop_back();
  }
  // feed() lets a line grow to one byte past the bound. With a bound of 1024, 1025 bytes ending in
  // CR are 1024 by now and pass; 1025 bytes without it are too long.
  if (line_.size() > bounds_.maxLine) {
    lineTooLong_ = true;
  } else if (line_.find('\r') != std::string::npos) {
    badByte_ = true;
  }
  // An overlong line was emptied by feed(), so without the flag it would look like the blank line
  // that ends a block.
  const bool blank = line_.empty() && !lineTooLong_;
  if (blank) {
    if (inBlock_ && !skipping_) {
      event e;
      e.what = event::kind::block;
      e.offset = block_.offset;
      e.value = std::move(block_);
      out(e);
    }
    inBlock_ = false;
    skipping_ = false;
    block_ = block();
    blockBytes_ = 0;
    return;
  }
  if (!inBlock_) {
    inBlock_ = true;
    block_.offset = lineStart_;
  }
  blockBytes_ += line_.size() + 1;
  if (skipping_) {
    return;
  }
  if (lineTooLong_) {
    fail(out, "a line longer than " + std::to_string(bounds_.maxLine) + " bytes");
  } else if (badByte_) {
    fail(out, "a control byte in a line");
  } else if (blockBytes_ > bounds_.maxBlock) {
    fail(out, "longer than " + std::to_string(bounds_.maxBlock) + " bytes");
  } else if (block_.header.empty()) {
    // This leaves line_ moved from; feed() clears it as soon as lineDone() returns.
    block_.header = std::move(line_);
  } else if (block_.lines.size() >= bounds_.maxLines) {
    fail(out, "more than " + std::to_string(bounds_.maxLines) + " lines");
  } else {
    block_.lines.push_back(std::move(line_));
  }
}

void decoder::feed(const char* data, std::size_t size, const sink& out) {
  for (std::size_t i = 0; i < size; ++i, ++consumed_) {
    const char c = data[i];
    if (line_.empty() && !lineTooLong_ && !badByte_) {
      lineStart_ = consumed_;
    }
    if (c == '\n') {
      lineDone(out);
      line_.clear();
      lineTooLong_ = false;
      badByte_ = false;
      continue;
    }
    if (lineTooLong_) {
      continue;
    }
    // A CR is kept until the line ends: only the one before LF is a line end.
    if (c != '\r' && isControl(static_cast<unsigned char>(c))) {
      badByte_ = true;
    }
    if (line_.size() > bounds_.maxLine) {  // one byte of room for the CR before LF
      lineTooLong_ = true;
      line_.clear();
      line_.shrink_to_fit();
      continue;
    }
    line_.push_back(c);
  }
}

std::string encodeBlock(const std::string& header, const std::vector<std::string>& lines) {
  std::size_t size = header.size() + 2;
  for (const std::string& l : lines) {
    size += l.size() + 1;
  }
  std::string out;
  out.reserve(size);
  out += header;
  out += '\n';
  for (const std::string& l : lines) {
    out += l;
    out += '\n';
  }
  out += '\n';
  return out;
}

}  // namespace videohub
