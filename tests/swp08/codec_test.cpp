// The SW-P-08 codec: frames and messages against worked examples byte for byte, the decoder
// on streams split anywhere, and one link end's ACK and retry rules with time given by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "swp08/channel.h"
#include "swp08/frame.h"
#include "swp08/message.h"

namespace {

using namespace swp08;
using kind = message::kind;

// Spaces are dropped before the digits are paired, so "10 02" gives the two bytes 0x10 and 0x02.
// An odd digit at the end is ignored, and a pair that does not start with a hex digit makes stoi
// throw.
bytes hex(const std::string& text) {
  bytes out;
  std::string digits;
  for (char c : text) {
    if (c != ' ') {
      digits += c;
    }
  }
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The reverse of hex, with upper-case digits and one space between bytes. Tests compare these
// texts instead of the bytes, so a mismatch prints as readable hex.
std::string hexOf(const bytes& b) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t v : b) {
    if (!out.empty()) {
      out += ' ';
    }
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// The events of a stream as text, one per event, for comparing whole streams.
std::string describe(const frame_event& e) {
  // Only a message leaves the switch; the three other kinds return from inside it.
  switch (e.what) {
    case frame_event::kind::ack:
      return "ack@" + std::to_string(e.offset);
    case frame_event::kind::nak:
      return "nak@" + std::to_string(e.offset);
    case frame_event::kind::bad:
      return "bad@" + std::to_string(e.offset) + " " + e.fault;
    case frame_event::kind::message:
      break;
  }
  // An empty frame gives just its offset, as in "frame@55", with no space after it.
  return "frame@" + std::to_string(e.offset) + (e.unstuffed ? " unstuffed" : "") +
         (e.data.empty() ? "" : " " + hexOf(e.data));
}

// Feeds `in` to one decoder in pieces that end at the offsets in `cuts`, so its state has to carry
// over from piece to piece. A cut at 3 in ten bytes feeds 3 and then 7. The cuts must ascend and
// lie within the input, because each length is the difference of two ends. Pass `keep` to read the
// decoder's counters afterwards.
std::vector<std::string> decodeStream(const bytes& in, const std::vector<std::size_t>& cuts,
                                      decoder* keep = nullptr) {
  decoder local;
  decoder& d = keep != nullptr ? *keep : local;
  std::vector<std::string> out;
  std::size_t at = 0;
  std::vector<std::size_t> ends = cuts;
  // The end of the input closes the last piece; with no cuts it is the only piece.
  ends.push_back(in.size());
  for (std::size_t end : ends) {
    d.feed(in.data() + at, end - at, [&](frame_event& e) { out.push_back(describe(e)); });
    at = end;
  }
  return out;
}

// The numbers go in the order matrix, level, destination, source. Fields not set here keep the
// defaults of message, so encode is free to choose the standard or the extended form.
message crosspoint(kind what, int matrix, int level, int destination, int source = 0) {
  message m;
  m.what = what;
  m.matrix = matrix;
  m.level = level;
  m.destination = destination;
  m.source = source;
  return m;
}

// Worked examples: the message, its whole frame on the wire.
struct worked {
  const char* name;
  message m;
  const char* wire;
};

// Checks both directions against the same bytes. In the first example the data is 02 11 00 02 00,
// where 11 holds matrix 1 and level 1, followed by the count 05. Their sum is 0x1A, and the
// checksum E6 brings it to 0x100, which is zero in a byte.
TEST(Swp08Frames, WorkedExamplesEncodeAndDecodeByteForByte) {
  // The rows cover the cases where the bytes change shape. Source 153 is split as 1 * 128 + 25,
  // hence the 01 and the 19. Destination 127 with source 106 sums to 0xF0 with the count, so the
  // checksum is 0x10 and is sent twice. 1500 and 2000 do not fit the standard form and go as the
  // two-byte values 05 DC and 07 D0 under command 82.
  const std::vector<worked> table = {
      {"connect m1 l1 d2 s0", crosspoint(kind::connect, 1, 1, 2, 0),
       "10 02 02 11 00 02 00 05 E6 10 03"},
      {"connected m1 l1 d2 s0", crosspoint(kind::connected, 1, 1, 2, 0),
       "10 02 04 11 00 02 00 05 E4 10 03"},
      {"tally d1 s153", crosspoint(kind::tally, 1, 1, 1, 153), "10 02 03 11 01 01 19 05 CC 10 03"},
      {"connect d127 s106, checksum 0x10", crosspoint(kind::connect, 0, 0, 127, 106),
       "10 02 02 00 00 7F 6A 05 10 10 10 03"},
      {"extended connect d1500 s2000", crosspoint(kind::connect, 0, 0, 1500, 2000),
       "10 02 82 00 00 05 DC 07 D0 07 BF 10 03"},
      {"connect d16 s16, 0x10 in data", crosspoint(kind::connect, 0, 0, 16, 16),
       "10 02 02 00 00 10 10 10 10 05 D9 10 03"},
  };
  for (const worked& w : table) {
    SCOPED_TRACE(w.name);
    const bytes wire = hex(w.wire);
    EXPECT_EQ(hexOf(frame(encode(w.m))), hexOf(wire));
    std::vector<frame_event> got;
    decoder d;
    d.feed(wire.data(), wire.size(), [&](frame_event& e) { got.push_back(e); });
    // Has to be an ASSERT, since the lines below index got[0].
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].what, frame_event::kind::message);
    EXPECT_FALSE(got[0].unstuffed);
    const message back = decode(got[0].data);
    EXPECT_EQ(back.what, w.m.what);
    EXPECT_EQ(back.matrix, w.m.matrix);
    EXPECT_EQ(back.level, w.m.level);
    EXPECT_EQ(back.destination, w.m.destination);
    EXPECT_EQ(back.source, w.m.source);
  }
}

// Stuffing covers the count byte as well as the data. The doubled 0x10 is summed once: sixteen
// bytes of 1 plus a count of 16 make 0x20, which gives E0.
TEST(Swp08Frames, CountOf0x10IsStuffed) {
  const bytes data(16, 0x01);  // count 0x10; checksum -(16 + 16) = 0xE0
  EXPECT_EQ(hexOf(frame(data)),
            "10 02 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 10 10 E0 10 03");
}

// A stream with everything a link sees: junk, an ACK, two frames back to back (one stuffed in
// data, one in its checksum), a NAK between frames, a frame with a count of 0x10, an empty
// keep-alive frame.
const char kStream[] =
    "55 AA 03"                                 // junk before the first frame
    " 10 06"                                   // ACK
    " 10 02 02 00 00 10 10 10 10 05 D9 10 03"  // 0x10 in data
    " 10 02 02 00 00 7F 6A 05 10 10 10 03"     // checksum 0x10
    " 10 15"                                   // NAK between frames
    " 10 02 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 10 10 E0 10 03"  // count 0x10
    " 10 02 00 00 10 03";                                                    // empty frame

// Each offset is that of the first byte of the event, counted from the start of the stream with
// stuffed bytes included. The ACK follows three junk bytes at 3, and the first frame starts at 5
// and takes 13 bytes on the wire, so the next is at 18. The junk itself produces no event.
const std::vector<std::string> kStreamEvents = {
    "ack@3",
    "frame@5 02 00 00 10 10",
    "frame@18 02 00 00 7F 6A",
    "nak@30",
    "frame@32 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01 01",
    "frame@55",
};

TEST(Swp08Frames, StreamReadsTheSameSplitAtEveryByte) {
  const bytes in = hex(kStream);
  decoder whole;
  EXPECT_EQ(decodeStream(in, {}, &whole), kStreamEvents);
  EXPECT_EQ(whole.skipped(), 3u);
  EXPECT_EQ(whole.consumed(), in.size());
  // Every cut is tried because it can fall between a 0x10 and the byte that gives it its meaning,
  // where the decoder must wait for the next piece.
  for (std::size_t cut = 1; cut < in.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(decodeStream(in, {cut}), kStreamEvents);
  }
  // The hardest split: each feed brings a single byte.
  std::vector<std::size_t> everyByte;
  for (std::size_t i = 1; i < in.size(); ++i) {
    everyByte.push_back(i);
  }
  EXPECT_EQ(decodeStream(in, everyByte), kStreamEvents);
}

// A bad event carries the offset where the faulty frame began, and reading goes on behind it: the
// first frame is 11 bytes long, so the good one is found at 11. A frame interrupted by a new 10 02
// is dropped without an event, and stray bytes between frames are passed over in the same way.
TEST(Swp08Frames, FaultyFramesAreReportedAndTheNextOneRead) {
  struct bad_case {
    const char* name;
    const char* wire;
    std::vector<std::string> events;
  };
  const std::vector<bad_case> table = {
      {"wrong checksum",
       "10 02 02 00 00 02 00 05 F0 10 03  10 02 00 00 10 03",
       {"bad@0 the checksum does not match", "frame@11"}},
      {"wrong count", "10 02 02 00 00 02 00 04 F5 10 03", {"bad@0 count 4 for 5 data bytes"}},
      {"too short", "10 02 10 03", {"bad@0 too short for a count and a checksum"}},
      {"cut short by a new frame", "10 02 02 00 00 10 02 00 00 10 03", {"frame@5"}},
      {"stray DLE pairs between frames", "10 10 10 41 10 02 00 00 10 03", {"frame@4"}},
  };
  for (const bad_case& c : table) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeStream(hex(c.wire), {}), c.events);
  }
  decoder d;
  decodeStream(hex("10 02 02 00 00 10 02 00 00 10 03"), {}, &d);
  // The five bytes of the interrupted frame give no event, so this counter is the only trace of
  // them.
  EXPECT_EQ(d.discarded(), 5u);
}

// The body is far past the limit, yet one bad event stands for all of it. The decoder must still
// recognise the closing pair at 100002 in order to find the empty frame at 100004.
TEST(Swp08Frames, OverlongFrameIsBadAndNothingGrows) {
  bytes in = {kDle, kStx};
  in.insert(in.end(), 100000, 0x41);
  in.insert(in.end(), {kDle, kEtx, kDle, kStx, 0x00, 0x00, kDle, kEtx});
  EXPECT_EQ(decodeStream(in, {}),
            (std::vector<std::string>{"bad@0 longer than 255 data bytes", "frame@100004"}));
}

// Frames of a controller that doubles 0x10 in DATA only: read where no other reading of the
// bytes gives a good frame.
TEST(Swp08Frames, CountOrChecksumOf0x10SentOnceIsRead) {
  // With one more 0x01 this fills a count of sixteen, which is 0x10. With D1 as the sixteenth byte
  // the data sums to 0xE0, the count brings it to 0xF0, and the checksum is 0x10 as well.
  const std::string fifteen = "01 01 01 01 01 01 01 01 01 01 01 01 01 01 01";
  const std::string sixteen = fifteen + " 01";
  struct once_case {
    const char* name;
    std::string wire;
    std::string event;
  };
  // Fifteen bytes of 0x01 and then 0xD1 make a checksum of 0x10 with a count of 0x10 too.
  const std::vector<once_case> table = {
      {"checksum", "10 02 02 00 00 7F 6A 05 10 10 03", "frame@0 unstuffed 02 00 00 7F 6A"},
      {"count", "10 02 " + sixteen + " 10 E0 10 03", "frame@0 unstuffed " + sixteen},
      {"count and checksum", "10 02 " + fifteen + " D1 10 10 10 03",
       "frame@0 unstuffed " + fifteen + " D1"},
      {"0x10 0x03 inside a stuffed frame stays data",
       "10 02 02 00 00 10 10 03 05 " + hexOf({checksum(hex("02 00 00 10 03").data(), 5)}) +
           " 10 03",
       "frame@0 02 00 00 10 03"},
  };
  // In the "count and checksum" row the normal reading takes 10 10 as one stuffed byte, which
  // leaves D1 as a count for fifteen data bytes. That is no good frame, so the two bytes are read
  // as count and checksum. The last row guards the opposite mistake: the 10 03 after a 10 is the
  // second half of a stuffed pair plus a data byte, not the end of the frame.
  for (const once_case& c : table) {
    SCOPED_TRACE(c.name);
    const bytes in = hex(c.wire);
    // The choice between the two readings must not depend on where the input was split, so each
    // cut has to give the same single event.
    for (std::size_t cut = 1; cut < in.size(); ++cut) {
      EXPECT_EQ(decodeStream(in, {cut}), std::vector<std::string>{c.event}) << "cut " << cut;
    }
  }
}

// Builds a table of messages, sends each through encode and decode and compares the fields. The
// values fit the standard form, so it is the `extended` flag that selects the other one.
TEST(Swp08Messages, EachKindReadsBackInBothForms) {
  message names;
  names.what = kind::source_names;
  names.first = 1020;
  // The first name is shorter than 8 and 12 characters and the second is exactly 12 long, so
  // padding and cutting are both exercised.
  names.names = {"CAM 1", "VTR-12345678"};
  std::vector<message> table;
  for (bool extended : {false, true}) {
    for (kind k : {kind::interrogate, kind::connect, kind::tally, kind::connected}) {
      // 1023 is the highest destination the standard form carries, and a source that differs from
      // it shows up if the two are swapped.
      message m = crosspoint(k, 3, 7, 1023, 1022);
      m.extended = extended;
      table.push_back(m);
    }
    message request;
    request.what = kind::tally_dump_request;
    request.matrix = 2;
    request.level = 5;
    request.extended = extended;
    table.push_back(request);
    for (kind k : {kind::source_names_request, kind::destination_names_request}) {
      message r = request;
      r.what = k;
      r.level = k == kind::source_names_request ? 5 : 0;
      r.length = 12;
      table.push_back(r);
    }
    for (int length : {4, 8, 12}) {
      for (kind k : {kind::source_names, kind::destination_names}) {
        message n = names;
        n.what = k;
        n.length = length;
        n.matrix = 1;
        n.level = k == kind::source_names ? 2 : 0;
        n.extended = extended;
        table.push_back(n);
      }
    }
  }
  message dump;
  dump.what = kind::tally_dump;
  dump.first = 100;
  // 191 is the highest source the byte form holds. The same list is encoded in the word form and
  // then in the byte form, and "no source" must survive both.
  dump.sources = {0, 191, kNoSource};
  table.push_back(dump);
  dump.byteForm = true;
  table.push_back(dump);
  dump.byteForm = false;
  dump.extended = true;
  dump.sources = {0, 65535, 4000};
  table.push_back(dump);
  message status;
  status.what = kind::dual_status_request;
  table.push_back(status);
  status.what = kind::dual_status;
  status.standby = true;
  table.push_back(status);

  for (const message& m : table) {
    const bytes data = encode(m);
    SCOPED_TRACE(hexOf(data));
    // encode returns no bytes for a message it cannot express, so this stops before decode would
    // be given nothing.
    ASSERT_FALSE(data.empty());
    const message back = decode(data);
    EXPECT_EQ(back.what, m.what);
    EXPECT_EQ(back.extended, m.extended);
    EXPECT_EQ(back.matrix, m.matrix);
    EXPECT_EQ(back.level, m.level);
    EXPECT_EQ(back.destination, m.destination);
    // An interrogate asks for the source and does not carry one, so the 1022 from the table is
    // lost on the wire and reads back as 0.
    EXPECT_EQ(back.source, m.what == kind::interrogate ? 0 : m.source);
    EXPECT_EQ(back.first, m.first);
    EXPECT_EQ(back.sources, m.sources);
    EXPECT_EQ(back.byteForm, m.byteForm);
    EXPECT_EQ(back.standby, m.standby);
    if (m.what == kind::source_names || m.what == kind::destination_names) {
      // At length 4 "CAM 1" is cut to "CAM " and then loses its trailing space, while
      // "VTR-12345678" becomes "VTR-". At 8 and 12 the first name comes back whole.
      const std::size_t n = static_cast<std::size_t>(m.length);
      EXPECT_EQ(back.length, m.length);
      // Cut to the length, and read back without the padding.
      const std::string first = n == 4 ? "CAM" : "CAM 1";
      EXPECT_EQ(back.names, (std::vector<std::string>{first, m.names[1].substr(0, n)}));
    }
  }
}

// Pins the limits at which encode changes form by itself: destination and source up to 1023,
// matrix and level up to 15. One past any of these sets the extended bit in the command, so 0x02
// becomes 0x82.
TEST(Swp08Messages, ExtendedFormPastTheStandardRanges) {
  struct range_case {
    message m;
    std::uint8_t command;
  };
  const std::vector<range_case> table = {
      {crosspoint(kind::connect, 0, 0, 1023, 1023), cmd::kConnect},
      {crosspoint(kind::connect, 0, 0, 1024, 0), cmd::kConnect | cmd::kExtended},
      {crosspoint(kind::connect, 0, 0, 0, 1024), cmd::kConnect | cmd::kExtended},
      {crosspoint(kind::connected, 16, 0, 0, 0), cmd::kConnected | cmd::kExtended},
      {crosspoint(kind::interrogate, 0, 16, 0), cmd::kInterrogate | cmd::kExtended},
      {crosspoint(kind::tally, 0, 0, 65535, 65535), cmd::kTally | cmd::kExtended},
  };
  for (const range_case& c : table) {
    const bytes data = encode(c.m);
    SCOPED_TRACE(hexOf(data));
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], c.command);
    const message back = decode(data);
    EXPECT_EQ(back.destination, c.m.destination);
    EXPECT_EQ(back.source, c.m.source);
    EXPECT_EQ(back.matrix, c.m.matrix);
    EXPECT_EQ(back.level, c.m.level);
  }
  // Beyond what any form carries: nothing to send.
  EXPECT_TRUE(encode(crosspoint(kind::connect, 0, 0, 65536, 0)).empty());
  // The extended form gives the matrix a single byte, so 255 is its last value.
  EXPECT_TRUE(encode(crosspoint(kind::connect, 256, 0, 0, 0)).empty());
  EXPECT_TRUE(encode(crosspoint(kind::connect, 0, 0, -1, 0)).empty());
  // A tally of no source: the multiplier's flag in the standard form.
  EXPECT_EQ(hexOf(encode(crosspoint(kind::tally, 0, 0, 5, kNoSource))), "03 00 08 05 00");
}

TEST(Swp08Messages, UnknownAndMalformedAreUnknown) {
  // Both a command the codec does not know and a known one with a body of the wrong size end up
  // here. The second and third texts are a connect one byte short and one byte too long, its right
  // length being five.
  for (const char* data : {"7A 01 02", "02 00 00 05", "02 00 00 05 06 07", "16 00 05 00 01",
                           "6A 00 03 00 00 01 41 41 41 41", "6A 00 00 00 00 02 41 41 41 41",
                           "E4 00 00", "17 00 00 00 00", "09"}) {
    SCOPED_TRACE(data);
    const message m = decode(hex(data));
    EXPECT_EQ(m.what, kind::unknown);
    // The command byte is kept even then, so a receiver can still say what arrived.
    EXPECT_EQ(m.command, hex(data)[0]);
  }
}

TEST(Swp08Messages, LargeRouterSplitsDumpAndNamesWithNothingLost) {
  std::vector<int> sources(1024);
  std::vector<std::string> names(1024);
  for (int d = 0; d < 1024; ++d) {
    // Sources run downwards, so no destination shares its source with another and a block stored
    // at the wrong offset shows. Each name is its own destination number for the same reason.
    sources[static_cast<std::size_t>(d)] = 1023 - d;
    names[static_cast<std::size_t>(d)] = std::to_string(d);
  }
  const std::vector<message> dump = tallyDump(0, 0, sources, false);
  EXPECT_EQ(dump.size(), 16u);
  // -1 is not among the sources, so a destination that no message covers stays visible in the
  // comparison.
  std::vector<int> readBack(1024, -1);
  for (const message& m : dump) {
    const message back = decode(encode(m));
    ASSERT_EQ(back.what, kind::tally_dump);
    for (std::size_t i = 0; i < back.sources.size(); ++i) {
      // `first` is the destination of the block's first entry, so this puts the blocks together by
      // the position they state, not by the order they come in.
      readBack[static_cast<std::size_t>(back.first) + i] = back.sources[i];
    }
  }
  EXPECT_EQ(readBack, sources);
  // The byte form where it fits, the word form past 191.
  EXPECT_EQ(decode(encode(tallyDump(0, 0, {1, 2}, false, true)[0])).command, cmd::kTallyDumpByte);
  EXPECT_EQ(decode(encode(tallyDump(0, 0, sources, false, true)[0])).command, cmd::kTallyDumpWord);

  for (int length : {4, 8, 12}) {
    SCOPED_TRACE(length);
    const std::vector<message> blocks = nameBlocks(true, 0, 0, length, names, false);
    const std::size_t per = namesPerMessage(length);
    // Division rounded up: if ten names fitted a message, (1024 + 9) / 10 = 103, which is 102 full
    // messages and one with the last four.
    EXPECT_EQ(blocks.size(), (1024 + per - 1) / per);
    std::vector<std::string> got(1024);
    for (const message& m : blocks) {
      const bytes data = encode(m);
      ASSERT_LE(data.size(), kMaxData);
      const message back = decode(data);
      ASSERT_EQ(back.what, kind::source_names);
      for (std::size_t i = 0; i < back.names.size(); ++i) {
        got[static_cast<std::size_t>(back.first) + i] = back.names[i];
      }
    }
    EXPECT_EQ(got, names);
  }
}

// The channel, with time in milliseconds from an arbitrary start.
using clock = channel::clock;
// No test sleeps or reads the real clock: the channel learns the time only from these values,
// which makes the retry timing exact.
clock::time_point at(int ms) {
  return clock::time_point{} + std::chrono::milliseconds(ms);
}

// One end of a link with the test as its peer: in() delivers bytes at a given time and collects
// the messages they carry. out() takes the pending output away, so it shows only what was written
// since the last call. Several tests call it just to clear the output.
struct link_end {
  channel ch;
  std::vector<message> got;
  explicit link_end(channel::limits l = channel::limits()) : ch(l) {}
  void in(const bytes& b, int ms) {
    ch.receive(b.data(), b.size(), at(ms), [this](const message& m) { got.push_back(m); });
  }
  std::string out() { return hexOf(ch.takeOutput()); }
};

// The first worked example, so it is also exactly what the channel writes when asked to send that
// connect.
const bytes kConnectFrame = hex("10 02 02 11 00 02 00 05 E6 10 03");

// The answer is ready as soon as the frame is in, with no tick needed: 10 06 for a frame that
// reads well, 10 15 for a faulty one. A faulty frame is not handed on, which is why the unknown
// message is the second in `got` and not the third.
TEST(Swp08Channel, ReceivedFramesAreAnsweredAtOnce) {
  link_end e;
  e.in(kConnectFrame, 0);
  EXPECT_EQ(e.out(), "10 06");
  ASSERT_EQ(e.got.size(), 1u);
  EXPECT_EQ(e.got[0].what, kind::connect);
  e.in(hex("10 02 02 11 00 02 00 05 E7 10 03"), 0);  // checksum off by one
  EXPECT_EQ(e.out(), "10 15");
  // Offsets run over the whole life of the link; the first frame used bytes 0 to 10.
  EXPECT_EQ(e.ch.lastFault(), "frame at byte 11: the checksum does not match");
  e.in(frame(hex("7A 01 02")), 0);  // unknown: ACKed, handed on as unknown
  EXPECT_EQ(e.out(), "10 06");
  ASSERT_EQ(e.got.size(), 2u);
  EXPECT_EQ(e.got[1].what, kind::unknown);
  // An empty frame keeps the link alive, every time, and is no message.
  for (int i = 0; i < 1000; ++i) {
    e.in(hex("10 02 00 00 10 03"), 0);
    ASSERT_EQ(e.out(), "10 06");
  }
  EXPECT_EQ(e.got.size(), 2u);
  EXPECT_FALSE(e.ch.lost());
}

// All 200 messages are accepted at once, but only the first goes out. Each pass takes one frame
// and answers it, and that ACK releases the next.
TEST(Swp08Channel, OneMessageOutstandingAndABurstAllSentInOrder) {
  link_end e;
  for (int d = 0; d < 200; ++d) {
    ASSERT_TRUE(e.ch.send(crosspoint(kind::connect, 0, 0, d, 199 - d), at(0)));
  }
  std::vector<int> sent;
  for (int i = 0; i < 200; ++i) {
    const bytes b = e.ch.takeOutput();
    std::vector<std::string> frames;
    decoder d;
    d.feed(b.data(), b.size(), [&](frame_event& ev) {
      // Inside the lambda an ASSERT leaves only the lambda; the size check after the feed is what
      // stops the test.
      ASSERT_EQ(ev.what, frame_event::kind::message);
      sent.push_back(decode(ev.data).destination);
    });
    // Fails both when an ACK releases nothing and when it releases more than one frame.
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(i + 1)) << "one frame per ACK";
    e.in(ackBytes(), 1);
  }
  std::vector<int> expected(200);
  for (int d = 0; d < 200; ++d) {
    expected[static_cast<std::size_t>(d)] = d;
  }
  EXPECT_EQ(sent, expected);
  EXPECT_TRUE(e.ch.idle());
  EXPECT_EQ(e.ch.stats().sent, 200u);
  EXPECT_EQ(e.ch.stats().retries, 0u);
}

// Six sendings in all, the first and five retries, so the sixth NAK or the sixth silent second
// loses the link. After that nothing more is written and send refuses.
TEST(Swp08Channel, RetriedOnNakOrSilenceFiveTimesThenLost) {
  const std::string connect = hexOf(kConnectFrame);
  {
    link_end e;
    e.ch.send(crosspoint(kind::connect, 1, 1, 2, 0), at(0));
    EXPECT_EQ(e.out(), connect);
    for (int retry = 1; retry <= 5; ++retry) {
      e.in(nakBytes(), retry);
      EXPECT_EQ(e.out(), connect) << "retry " << retry;
    }
    e.in(nakBytes(), 6);
    EXPECT_TRUE(e.ch.lost());
    EXPECT_EQ(e.ch.lostReason(), "command 0x02 was NAKed 6 times");
    EXPECT_EQ(e.out(), "");
    EXPECT_FALSE(e.ch.send(crosspoint(kind::connect, 1, 1, 2, 0), at(7)));
  }
  {
    link_end e;
    e.ch.send(crosspoint(kind::connect, 1, 1, 2, 0), at(0));
    EXPECT_EQ(e.out(), connect);
    e.ch.tick(at(999));
    EXPECT_EQ(e.out(), "") << "not before a second";
    for (int retry = 1; retry <= 5; ++retry) {
      // The wait is counted from the latest sending: the retry at 1000 moves the deadline to 2000,
      // and so on until the link is given up at 6000.
      EXPECT_EQ(e.ch.deadline(), at(1000 * retry));
      e.ch.tick(at(1000 * retry));
      EXPECT_EQ(e.out(), connect) << "retry " << retry;
    }
    e.ch.tick(at(6000));
    EXPECT_EQ(e.ch.lostReason(), "command 0x02 went unanswered 6 times");
  }
}

// An ACK does not say which frame it answers. A message sent twice may therefore get two, and the
// second must not be taken for the answer to the next message, so the channel holds that one back
// until the other answer has come or its time has run out.
TEST(Swp08Channel, LateAckNeverSettlesTheNextMessage) {
  link_end e;
  e.ch.send(crosspoint(kind::connect, 0, 0, 1, 1), at(0));
  e.ch.send(crosspoint(kind::connect, 0, 0, 2, 2), at(0));
  e.out();
  e.ch.tick(at(1000));  // no answer: sent again
  e.out();
  e.in(ackBytes(), 1100);  // the first sending's ACK settles the first message
  EXPECT_EQ(e.out(), "") << "the second waits for the other sending's answer";
  e.in(ackBytes(), 1200);  // the late ACK: it settles nothing
  const bytes second = e.ch.takeOutput();
  ASSERT_FALSE(second.empty());
  // Strips 10 02 from the front and count, checksum and 10 03 from the back. This works only
  // because no byte of this frame is 0x10 and therefore doubled.
  EXPECT_EQ(decode(bytes(second.begin() + 2, second.end() - 4)).destination, 2);
  // `sent` counts settled messages: the second is already on the wire but not yet included.
  EXPECT_EQ(e.ch.stats().sent, 1u);
  EXPECT_FALSE(e.ch.idle()) << "the second is still outstanding";
  e.in(ackBytes(), 1300);
  EXPECT_TRUE(e.ch.idle());

  // When the other answer never comes, the next message goes after retryAfter.
  link_end f;
  f.ch.send(crosspoint(kind::connect, 0, 0, 1, 1), at(0));
  f.ch.send(crosspoint(kind::connect, 0, 0, 2, 2), at(0));
  f.out();
  f.ch.tick(at(1000));
  f.out();
  f.in(ackBytes(), 1100);
  // The wait for the other answer starts at the ACK, 1100 + 1000, and not at the retry at 1000.
  EXPECT_EQ(f.ch.deadline(), at(2100));
  f.ch.tick(at(2100));
  EXPECT_NE(f.out(), "");
  // An answer with nothing outstanding or due is stray.
  link_end g;
  g.in(ackBytes(), 0);
  g.in(nakBytes(), 0);
  EXPECT_EQ(g.ch.stats().stray, 2u);
  EXPECT_EQ(g.out(), "");
}

// Covers two limits: a full queue only refuses the new message, while output that the peer never
// takes loses the link.
TEST(Swp08Channel, QueueAndOutputAreBounded) {
  channel::limits l;
  l.maxQueued = 3;
  l.maxOutput = 64;
  link_end e(l);
  for (int i = 0; i < 4; ++i) {  // one outstanding, three waiting
    ASSERT_TRUE(e.ch.send(crosspoint(kind::interrogate, 0, 0, i), at(0)));
  }
  EXPECT_FALSE(e.ch.send(crosspoint(kind::interrogate, 0, 0, 9), at(0)));
  // The outstanding message is counted here too, although maxQueued limits only those waiting
  // behind it.
  EXPECT_EQ(e.ch.queued(), 4u);
  // A peer that floods frames and reads none of the answers.
  for (int i = 0; i < 100 && !e.ch.lost(); ++i) {
    // The output is never taken, so every frame adds a two-byte ACK. 64 bytes hold at most 32 of
    // them, and the 100 rounds are more than enough.
    e.in(kConnectFrame, 0);
  }
  EXPECT_TRUE(e.ch.lost());
  // The limit holds even at the moment of loss: the answer that would pass it is not added.
  EXPECT_LE(e.ch.outputSize(), l.maxOutput);
  EXPECT_NE(e.ch.lostReason().find("reads nothing"), std::string::npos);
}

}  // namespace
