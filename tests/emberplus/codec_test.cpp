// The Ember+ codec: S101 framing, BER and Glow, against fixed byte vectors (some captured
// from an independent implementation) and against its own output.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "emberplus/ber.h"
#include "emberplus/glow.h"
#include "emberplus/s101.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using namespace emberplus;

// Reads two digits at a time, so "fe0e" gives 0xFE, 0x0E. A lone digit at the end is dropped
// without a word, and a pair that does not begin with a hex digit makes std::stoi throw, which
// fails the test that holds the string.
bytes hex(const std::string& text) {
  bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// The inverse of hex() for lower-case text. The captured frames are written in lower case because
// they are compared with this output as strings.
std::string hexOf(const bytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

// Runs `in` through `d` and returns the events in the order they were reported, each copied out of
// the sink's reference. The caller owns the decoder, so whatever state it keeps carries over from
// one call to the next. A `chunk` of 0 feeds everything in one call; otherwise the input arrives
// in pieces, as it would from a socket.
std::vector<s101::event> feedAll(s101::decoder& d, const bytes& in, std::size_t chunk = 0) {
  std::vector<s101::event> out;
  const auto sink = [&out](s101::event& e) { out.push_back(e); };
  if (chunk == 0) {
    d.feed(in.data(), in.size(), sink);
  } else {
    for (std::size_t i = 0; i < in.size(); i += chunk) {
      // The last piece may be shorter: 10 bytes in chunks of 7 are fed as 7 and then 3.
      d.feed(in.data() + i, std::min(chunk, in.size() - i), sink);
    }
  }
  return out;
}

// Frames captured from the peer: its matrix's reply to a connection it was asked for, and a
// GetDirectory on the root.
const char kPeerConnectionReply[] =
    "fe000e0001c001021f0260246b22a020711ea0050d03000100a5153013a011700fa003020102a1030d0103a303"
    "0201016461ff";
// Near the end, fd df is one byte on the wire's terms: the escape, then 0xFF xor 0x20. The two
// bytes after it, 94 8f, are the CRC, and the final ff is EOF.
const char kPeerRootDirectory[] =
    "fe000e0001c001021f0260106b0ea00c620aa003020120a1030201fddf948fff";
const char kPeerMatrixInTree[] =
    "fe000e0001c001021f02606d6b6ba04a7148a0050d03000100a13b3139a0080c066d6174726978a203020100a3"
    "03020100a403020104a503020104aa193017a0157213a0060d0400018768a1090c077072696d617279a5023000"
    "a01d6a1ba0060d0400018768a111310fa0080c066c6162656c73a3030101fddfdfb6ff";

TEST(S101, CrcIsTheReflectedCcittOfTheFrame) {
  const std::string check = "123456789";
  const auto crc = s101::crc16(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
  // crc16 returns the running register, not the value sent, so each user has to complement it:
  // here it returns 0x6F91, whose complement is 0x906E. The cast matters because ~ promotes to int
  // and would set the upper bits too.
  EXPECT_EQ(static_cast<std::uint16_t>(~crc), 0x906E);
}

TEST(S101, KeepAlivesAreRecognisedBothWays) {
  s101::decoder d;
  bytes in = s101::keepAliveRequest();
  const bytes response = s101::keepAliveResponse();
  // Both frames go in with a single feed, so the decoder has to find the second one right after
  // the first one's EOF.
  in.insert(in.end(), response.begin(), response.end());
  const auto events = feedAll(d, in);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].what, s101::event::kind::keep_alive_request);
  EXPECT_EQ(events[1].what, s101::event::kind::keep_alive_response);
  // These bytes are BOF, slot 0, message type 0x0E, command 1 and version 1. The CRC and EOF
  // follow them.
  EXPECT_EQ(hexOf(s101::keepAliveRequest()).substr(0, 10), "fe000e0101");
}

TEST(S101, OurFramesAreByteForByteThePeers) {
  const bytes frame = hex(kPeerConnectionReply);
  s101::decoder d;
  const auto events = feedAll(d, frame);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_EQ(events[0].what, s101::event::kind::message) << events[0].fault;
  // Decoding and encoding again has to restore the header, the CRC and the escapes exactly, so any
  // difference in how a message is framed shows up here, even one that our own decoder would
  // accept.
  EXPECT_EQ(hexOf(s101::encodeMessage(events[0].payload)), kPeerConnectionReply);
  // This one has an escaped byte (the -1 of the field mask) in its payload.
  const bytes escaped = hex(kPeerRootDirectory);
  // The same decoder is used again on purpose: after a complete message it must be ready for the
  // next one.
  const auto again = feedAll(d, escaped);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(hexOf(s101::encodeMessage(again[0].payload)), kPeerRootDirectory);
}

TEST(S101, PayloadsSurviveEscapingAndSplitting) {
  struct row {
    const char* name;
    bytes payload;
    std::size_t perFrame;
    std::size_t chunk;  // bytes fed at a time (0: all at once)
  };
  bytes every;
  for (int i = 0; i < 256; ++i) {
    every.push_back(static_cast<std::uint8_t>(i));
  }
  bytes large(5000);
  for (std::size_t i = 0; i < large.size(); ++i) {
    // The values cycle from 0xF0 to 0xFF, so half of the bytes need escaping and escapes fall at
    // many different places relative to the frame and chunk borders.
    large[i] = static_cast<std::uint8_t>(0xF0 + i % 16);
  }
  const row rows[] = {
      {"empty", {}, 1024, 0},
      {"every byte value", every, 1024, 0},
      {"every byte value, one byte at a time", every, 1024, 1},
      {"only bytes to escape", bytes(64, 0xFE), 1024, 3},
      {"split over many frames", large, 100, 7},
      {"split, all at once", large, 1024, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const bytes wire = s101::encodeMessage(r.payload, r.perFrame);
    // Inside a frame no byte can be taken for BOF or EOF.
    std::size_t bofs = 0;
    for (std::uint8_t b : wire) {
      bofs += b == s101::kBof ? 1 : 0;
    }
    // The number of frames is the payload size divided by perFrame, rounded up: 5000 bytes at 100
    // give 50 frames, and at 1024 give 5. This holds only because perFrame counts payload bytes
    // before escaping. An empty payload would come to 0 by this formula but still takes one frame.
    EXPECT_EQ(bofs, r.payload.empty() ? 1 : (r.payload.size() + r.perFrame - 1) / r.perFrame);
    s101::decoder d;
    const auto events = feedAll(d, wire, r.chunk);
    // However many frames were sent, the decoder joins them and reports a single message.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].what, s101::event::kind::message) << events[0].fault;
    EXPECT_EQ(events[0].payload, r.payload);
  }
}

TEST(S101, NoByteFromF8IsLeftUnescapedInAFrame) {
  bytes payload;
  // The range starts below the limit, so that 0xF0 to 0xF7 cover the bytes that pass unchanged and
  // 0xF8 to 0xFF those that must be escaped.
  for (int b = 0xF0; b <= 0xFF; ++b) {
    payload.push_back(static_cast<std::uint8_t>(b));
  }
  const bytes wire = s101::encodeMessage(payload);
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire.front(), s101::kBof);
  EXPECT_EQ(wire.back(), s101::kEof);
  // Between BOF and EOF: bytes below 0xF8, or the escape and a byte below 0xF8 after it.
  for (std::size_t i = 1; i + 1 < wire.size(); ++i) {
    if (wire[i] == s101::kEscape) {
      ++i;
      // The escaped byte must itself lie before EOF. An escape as the last byte of the frame would
      // otherwise have EOF checked as its partner.
      ASSERT_LT(i + 1, wire.size());
      EXPECT_LT(wire[i], s101::kFirstEscaped) << "after the escape at " << i - 1;
    } else {
      EXPECT_LT(wire[i], s101::kFirstEscaped) << "at byte " << i;
    }
  }
}

TEST(S101, FaultyFramesAreReportedWithTheirOffsetAndDropped) {
  const bytes good = s101::encodeMessage({0x60, 0x00});
  bytes badCrc = good;
  // This is the last byte before EOF, the end of the CRC. It is below 0xF8, and flipping its
  // lowest bit keeps it there, so the framing stays whole and only the checksum is wrong.
  badCrc[badCrc.size() - 2] ^= 0x01;
  // A well-formed frame of another message type, behind three bytes of noise.
  bytes notEmber = {0x01, 0x02, 0x03, s101::kBof, 0x00, 0x0F, 0x01, 0x01};
  {
    // The CRC covers what lies between BOF and itself, so the three noise bytes and BOF are
    // skipped. The complement is sent low byte first: 0xBE48 goes out as 48 be. Nothing here
    // escapes these bytes, so if the frame's content is changed, its CRC bytes must again be below
    // 0xF8.
    const std::uint16_t crc =
        static_cast<std::uint16_t>(~s101::crc16(notEmber.data() + 4, notEmber.size() - 4));
    notEmber.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    notEmber.push_back(static_cast<std::uint8_t>(crc >> 8));
    notEmber.push_back(s101::kEof);
  }
  // A keep-alive request without its version byte: 5 bytes with the CRC.
  bytes noVersion = {s101::kBof, 0x00, 0x0E, 0x01};
  {
    const std::uint16_t crc =
        static_cast<std::uint16_t>(~s101::crc16(noVersion.data() + 1, noVersion.size() - 1));
    noVersion.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    noVersion.push_back(static_cast<std::uint8_t>(crc >> 8));
    noVersion.push_back(s101::kEof);
  }
  // Ten bytes at 4 per frame make packets of 4, 4 and 2. The middle one is marked neither as first
  // nor as last, which is what this row needs.
  bytes middleOnly = s101::encodeMessage(bytes(10, 1), 4);
  // Keep the second (middle) frame of three only.
  {
    // The search starts at 1 to pass the first packet's own BOF. It has no end check: it relies on
    // there being three packets, and on escaping, which keeps BOF from appearing inside one.
    std::size_t second = 1;
    while (middleOnly[second] != s101::kBof) {
      ++second;
    }
    std::size_t third = second + 1;
    while (middleOnly[third] != s101::kBof) {
      ++third;
    }
    middleOnly = bytes(middleOnly.begin() + static_cast<std::ptrdiff_t>(second),
                       middleOnly.begin() + static_cast<std::ptrdiff_t>(third));
  }
  struct row {
    const char* name;
    bytes wire;
    s101::limits bounds;
    const char* fault;
  };
  s101::limits tinyFrame;
  // The good frame has 9 header bytes, 2 of payload and 2 of CRC, 13 in all, so it breaks this
  // bound itself.
  tinyFrame.maxFrame = 8;
  s101::limits tinyMessage;
  // Ten bytes at 3 per frame pass 4 on the second packet, when the total reaches 6. Every single
  // frame is within its own bound.
  tinyMessage.maxMessage = 4;
  const row rows[] = {
      {"wrong CRC", badCrc, {}, "the CRC does not match"},
      {"not an Ember frame", notEmber, {}, "frame at byte 3: not an Ember frame"},
      {"too short", hex("7a7a7afe0102ff"), {}, "frame at byte 3: 2 bytes are too few"},
      {"a keep-alive without its version", noVersion, {}, "5 bytes are too few"},
      {"ends inside an escape", hex("fe000e01fdff"), {}, "ends inside an escape"},
      {"longer than the bound", good, tinyFrame, "longer than 8 bytes"},
      {"message longer than the bound", s101::encodeMessage(bytes(10, 1), 3), tinyMessage,
       "a message of more than 4 bytes"},
      {"a middle packet without its first", middleOnly, {}, "without its first"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    s101::decoder d(r.bounds);
    bytes wire = r.wire;
    // A good message after the fault still comes through.
    wire.insert(wire.end(), good.begin(), good.end());
    const auto events = feedAll(d, wire);
    // At least one event, not exactly two: the packets left over after a message has been refused
    // may be reported as well. Only the first event has to be the expected fault.
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].what, s101::event::kind::fault);
    EXPECT_NE(events[0].fault.find(r.fault), std::string::npos) << events[0].fault;
    // With the tiny frame bound the good message at the end is too long as well, so it can't be
    // expected there. The tiny message bound lets its 2 bytes through, so that row is checked.
    if (r.bounds.maxFrame == s101::limits().maxFrame) {
      EXPECT_EQ(events.back().what, s101::event::kind::message);
      EXPECT_EQ(events.back().payload, bytes({0x60, 0x00}));
    }
  }
}

TEST(S101, ABofInsideAFrameStartsANewOneAndCountsWhatWasDropped) {
  const bytes good = s101::encodeMessage({0x60, 0x00});
  const bytes split = s101::encodeMessage(bytes(10, 1), 4);  // three packets
  // Finds where the second packet begins, so that the rows below can cut the stream at a known
  // place within it.
  std::size_t second = 1;
  while (split[second] != s101::kBof) {
    ++second;
  }
  struct row {
    const char* name;
    bytes wire;
    // Bytes as they came over the wire, with BOF and the escape counted. In fe01fe0203 the first
    // start costs 2 bytes and the second 3, which makes 5. A first packet that arrived whole is
    // not counted, even though its message is lost: only the 6 bytes of the cut packet are.
    std::size_t discarded;
  };
  const row rows[] = {
      {"a frame start alone", hex("fe000e"), 3},
      {"a frame start escaped", hex("fe000efd"), 4},
      // The message its first packet began is dropped with it.
      {"the first packet of a message, cut short", bytes(split.begin(), split.begin() + 5), 5},
      {"the first packet whole, then the second cut short",
       bytes(split.begin(), split.begin() + static_cast<std::ptrdiff_t>(second + 6)), 6},
      {"two in a row", hex("fe01fe0203"), 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    s101::decoder d;
    bytes wire = r.wire;
    wire.insert(wire.end(), good.begin(), good.end());
    const auto events = feedAll(d, wire);
    // One event means that the restart is not reported as a fault; discarded() is the only trace
    // of it.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].what, s101::event::kind::message);
    EXPECT_EQ(events[0].payload, bytes({0x60, 0x00}));
    EXPECT_EQ(d.discarded(), r.discarded);
  }
}

TEST(S101, FrameAndMessageBoundsAreInclusive) {
  // Bytes between BOF and EOF once unescaped: the frame's header, payload and CRC.
  const bytes one = s101::encodeMessage(bytes(20, 1));
  // Nine header bytes, 20 of payload and 2 of CRC, 31 in all. The payload is all ones, and escapes
  // would not count anyway.
  const std::size_t frame = 9 + 20 + 2;
  const bytes keepAlive = s101::keepAliveRequest();
  struct row {
    const char* name;
    bytes wire;
    std::size_t maxFrame, maxMessage;
    bool accepted;
  };
  // Packets of 7, 7 and 6 bytes. With a bound of 19 the total passes it only at the third packet,
  // 14 + 6 = 20, so nothing of the message is left to cause a second fault and exactly two events
  // remain.
  const bytes split = s101::encodeMessage(bytes(20, 1), 7);
  const row rows[] = {
      {"a frame of exactly the bound", one, frame, 1024, true},
      {"a frame one over the bound", one, frame - 1, 1024, false},
      {"a message of exactly the bound, over three frames", split, 64, 20, true},
      {"a message one over the bound", split, 64, 19, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    s101::limits bounds;
    bounds.maxFrame = r.maxFrame;
    bounds.maxMessage = r.maxMessage;
    s101::decoder d(bounds);
    // Whatever the verdict, the keep-alive behind it comes through: a frame past the bound
    // does not mark the next one.
    bytes wire = r.wire;
    wire.insert(wire.end(), keepAlive.begin(), keepAlive.end());
    const auto events = feedAll(d, wire);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].what, r.accepted ? s101::event::kind::message : s101::event::kind::fault)
        << events[0].fault;
    EXPECT_EQ(events[1].what, s101::event::kind::keep_alive_request) << events[1].fault;
  }
}

TEST(Ber, LengthsTakeTheShortestDefiniteForm) {
  // 0x80 alone would be an indefinite length: from 128 on the length is in bytes of its own.
  const struct {
    std::size_t length;
    const char* header;
  } rows[] = {{0, "0400"},       {127, "047f"},       {128, "048180"},      {255, "0481ff"},
              {256, "04820100"}, {65535, "0482ffff"}, {65536, "0483010000"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.length);
    ber::writer w;
    w.octets(bytes(r.length, 7));
    const bytes b = w.take();
    const std::string header(r.header);
    // The header is in hex, so half its digits is its size in bytes. For 128 that is 3 bytes, 04
    // 81 80, and then the 128 of content.
    ASSERT_EQ(b.size(), header.size() / 2 + r.length);
    EXPECT_EQ(hexOf(bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(header.size() / 2))),
              header);
    ber::reader rd(b.data(), b.size());
    const ber::tlv t = rd.next();
    EXPECT_FALSE(t.indefinite);
    EXPECT_EQ(ber::readOctets(t).size(), r.length);
    EXPECT_TRUE(rd.atEnd());
    // A constructed element holding it: its length has the same rule.
    ber::writer c;
    c.begin(ber::context(1));
    // Two bytes less, to make room for the inner element's own header. For 128 the inner content
    // is 126 with a 2-byte header, so the outer length is exactly 128 and needs the long form too.
    c.octets(bytes(r.length >= 2 ? r.length - 2 : 0, 7));
    c.end();
    const bytes wrapped = c.take();
    ber::reader rc(wrapped.data(), wrapped.size());
    const ber::tlv outer = rc.next();
    EXPECT_FALSE(outer.indefinite);
    // What lies between offset and contentOffset is the header, so the length must account for
    // every byte after it.
    EXPECT_EQ(outer.length, wrapped.size() - (outer.contentOffset - outer.offset));
  }
}

TEST(Ber, RelativeOidPartsWithALeadingZeroAreRefused) {
  // Each part is in base 128, with the high bit set on all bytes but its last. 81 01 is 1 * 128 +
  // 1 = 129, while a part that starts with 80 only adds zeros in front. The last row has a valid
  // part first, so the rule is checked at the start of each part.
  const struct {
    const char* wire;
    bool ok;
  } rows[] = {
      {"0d03010203", true}, {"0d028101", true}, {"0d028001", false}, {"0d0301808001", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.wire);
    const bytes in = hex(r.wire);
    ber::reader rd(in.data(), in.size());
    const ber::tlv t = rd.next();
    if (r.ok) {
      EXPECT_NO_THROW(ber::readRelativeOid(t));
    } else {
      try {
        ber::readRelativeOid(t);
        // Reached only if nothing was thrown. Without this line a reader that accepted the bytes
        // would pass the test.
        ADD_FAILURE() << "no fault";
      } catch (const decode_error& e) {
        EXPECT_NE(std::string(e.what()).find("leading zero"), std::string::npos) << e.what();
      }
    }
  }
}

TEST(Ber, IntegersUseTheFewestBytes) {
  // The top bit is the sign. 128 therefore needs a zero byte in front, as 80 alone is -128, and
  // -129 needs ff 7f. The two limits of int64 fill all 8 bytes.
  const struct {
    std::int64_t value;
    const char* wire;
  } rows[] = {
      {0, "020100"},
      {127, "02017f"},
      {128, "02020080"},
      {-1, "0201ff"},
      {-128, "020180"},
      {-129, "0202ff7f"},
      {65535, "020300ffff"},
      {std::numeric_limits<std::int64_t>::max(), "02087fffffffffffffff"},
      {std::numeric_limits<std::int64_t>::min(), "02088000000000000000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    ber::writer w;
    w.integer(r.value);
    EXPECT_EQ(hexOf(w.bytes()), r.wire);
    const bytes in = hex(r.wire);
    ber::reader rd(in.data(), in.size());
    EXPECT_EQ(ber::readInteger(rd.next()), r.value);
  }
}

TEST(Ber, RealsTextsAndPathsRoundTrip) {
  // Compared for exact equality: 0.1 has no finite binary form, so losing even the last bit of the
  // mantissa would show, and the values near 1e300 and 1e-300 need exponents that do not fit in
  // one signed byte.
  for (double v : {0.0, 1.0, -2.5, 0.1, 1e300, -1e-300, 123456.789}) {
    ber::writer w;
    w.real(v);
    const bytes b = w.take();
    ber::reader r(b.data(), b.size());
    EXPECT_EQ(ber::readReal(r.next()), v) << v;
  }
  ber::writer w;
  w.utf8("Cam\xc3\xa9ra 1");
  // The parts take from one byte to five: 1000 is 87 68, as 7 * 128 + 104, and the largest 32-bit
  // value is 8f ff ff ff 7f.
  w.relativeOid({0, 1, 1000, 0xFFFFFFFFu});
  w.boolean(true);
  const bytes b = w.take();
  ber::reader r(b.data(), b.size());
  EXPECT_EQ(ber::readUtf8(r.next()), "Cam\xc3\xa9ra 1");
  EXPECT_EQ(ber::readRelativeOid(r.next()), (std::vector<std::uint32_t>{0, 1, 1000, 0xFFFFFFFFu}));
  EXPECT_TRUE(ber::readBoolean(r.next()));
  EXPECT_TRUE(r.atEnd());
}

TEST(Ber, TagsOfHighNumbersAndLengthsOfEveryForm) {
  ber::writer w;
  // 31 is the first number that does not fit in the tag byte: all five low bits set mean that the
  // number follows in bytes of its own.
  w.begin(ber::application(31));
  w.begin(ber::context(200));
  w.octets(bytes(300, 7));
  w.end();
  w.end();
  const bytes b = w.take();
  // The tag is 7f 1f. The octets take 4 + 300 = 304 bytes and the context element 6 + 304 = 310,
  // or 0x136, so the outer length is 82 01 36 and the first four bytes stop at its 01.
  EXPECT_EQ(hexOf(bytes(b.begin(), b.begin() + 4)), "7f1f8201");
  ber::reader r(b.data(), b.size());
  const ber::tlv outer = r.expect(ber::application(31));
  ber::reader in = ber::reader::inside(outer, 1);
  const ber::tlv ctx = in.expect(ber::context(200));
  EXPECT_EQ(ber::readOctets(in.unwrap(ctx)).size(), 300u);

  // Indefinite lengths, nested, as a provider may send them.
  const bytes indefinite = hex("6080a180020105000000000201ff");
  ber::reader ri(indefinite.data(), indefinite.size());
  // To know where this element ends, next() has to pass over the one nested in it: the first 00 00
  // closes the inner element and only the second closes this one. If the two were mixed up, the -1
  // behind them would not be read correctly.
  const ber::tlv app = ri.next();
  EXPECT_TRUE(app.indefinite);
  ber::reader inner = ber::reader::inside(app, 1);
  EXPECT_EQ(ber::readInteger(inner.unwrap(inner.next())), 5);
  EXPECT_EQ(ber::readInteger(ri.next()), -1);
}

TEST(Ber, FaultsNameTheirOffset) {
  const struct {
    const char* name;
    const char* wire;
    std::size_t offset;
    const char* what;
  } rows[] = {
      {"length beyond the data", "0101ff020510", 3, "of 5 bytes, but only 1"},
      {"length of five bytes", "02850000000001", 0, "a length of 5 bytes"},
      {"indefinite primitive", "048000", 0, "primitive element with an indefinite"},
      {"indefinite without its end", "6080020101", 2, "without its end-of-contents"},
      {"integer of nine bytes", "0209000000000000000001", 0, "INTEGER of 9 bytes"},
      {"tag number cut short", "7f8f", 0, "cut short"},
      {"end-of-contents out of place", "0000", 0, "end-of-contents"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const bytes in = hex(r.wire);
    try {
      ber::reader rd(in.data(), in.size());
      while (!rd.atEnd()) {
        const ber::tlv t = rd.next();
        // An integer of nine bytes is well formed as an element, so next() accepts it. The fault
        // comes only when its value is read.
        if (!t.tag.constructed && t.tag.number == ber::universal::integer) {
          ber::readInteger(t);
        }
      }
      ADD_FAILURE() << "no fault";
    } catch (const decode_error& e) {
      EXPECT_EQ(e.offset(), r.offset) << e.what();
      EXPECT_NE(std::string(e.what()).find(r.what), std::string::npos) << e.what();
      // rfind with position 0 looks only at the start of the text, so this checks that the message
      // begins with the offset.
      EXPECT_EQ(std::string(e.what()).rfind("at byte " + std::to_string(r.offset), 0), 0u);
    }
  }
}

// Builds a nesting from the inside out, backwards, so that each level costs only its header.
class inside_out {
 public:
  // Wraps all there is so far in a constructed element of tag byte `tag`, definite length.
  void wrap(std::uint8_t tag) {
    // Appending to reversed_ puts bytes in front of the finished message, so the header is built
    // from its last byte to its first: length bytes from the lowest up, then their count, then the
    // tag. For 300 bytes that appends 2c, 01, 82 and the tag, which reads forwards as the tag, 82
    // 01 2c.
    std::size_t length = reversed_.size();
    bytes header;  // backwards too
    if (length < 0x80) {
      header.push_back(static_cast<std::uint8_t>(length));
    } else {
      std::uint8_t count = 0;
      for (; length > 0; length >>= 8, ++count) {
        header.push_back(static_cast<std::uint8_t>(length & 0xFF));
      }
      header.push_back(static_cast<std::uint8_t>(0x80 | count));
    }
    header.push_back(tag);
    reversed_.insert(reversed_.end(), header.begin(), header.end());
  }
  // Puts `b` before all there is so far.
  void prepend(const bytes& b) { reversed_.insert(reversed_.end(), b.rbegin(), b.rend()); }
  bytes take() const { return bytes(reversed_.rbegin(), reversed_.rend()); }

 private:
  // The message back to front: its last byte is at index 0. Adding in front is then a cheap
  // append, and nothing already there has to move, which keeps very deep nestings affordable.
  bytes reversed_;
};

TEST(Ber, NestingIsBounded) {
  struct row {
    const char* name;
    bytes message;
  };
  bytes indefinite;
  for (int i = 0; i < 200; ++i) {
    indefinite.push_back(0x60);
    indefinite.push_back(0x80);
  }
  // Two zero bytes of end-of-contents for each of the 200 elements opened above.
  indefinite.resize(indefinite.size() + 400, 0);
  inside_out definite;
  for (int i = 0; i < 200; ++i) {
    definite.wrap(0x60);
  }
  const row rows[] = {{"indefinite lengths", indefinite}, {"definite lengths", definite.take()}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Walked as the Glow reader walks: one level deeper at each element.
    ber::reader at(r.message.data(), r.message.size());
    int depth = 0;
    try {
      // Ends only by an exception. If the bound failed to hold, the walk would reach the empty
      // innermost element and fail there with another message, which the check below would not
      // accept.
      for (;;) {
        const ber::tlv e = at.next();
        at = ber::reader::inside(e, ++depth);
      }
    } catch (const decode_error& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
    // depth is raised before inside() can refuse it, so it may stand one above the deepest level
    // allowed.
    EXPECT_LE(depth, ber::kMaxDepth + 1);
  }
}

TEST(Ber, IndefiniteLengthsAreBoundedWhereTheyAreSkipped) {
  // One element whose content nests `levels` indefinite elements: reading it alone walks
  // them all to find its end, and that walk has the nesting bound of its own.
  for (const int levels : {ber::kMaxDepth, ber::kMaxDepth + 1, 1000}) {
    SCOPED_TRACE(levels);
    bytes in;
    for (int i = 0; i < levels; ++i) {
      in.push_back(0x60);
      in.push_back(0x80);
    }
    in.resize(in.size() + 2 * static_cast<std::size_t>(levels), 0);
    ber::reader r(in.data(), in.size());
    if (levels <= ber::kMaxDepth) {
      EXPECT_TRUE(r.next().indefinite);
      // The whole nesting is one element to this reader, so a single next() must use up all of its
      // end markers.
      EXPECT_TRUE(r.atEnd());
      continue;
    }
    try {
      r.next();
      ADD_FAILURE() << "no fault";
    } catch (const decode_error& e) {
      EXPECT_NE(std::string(e.what()).find("nested deeper than"), std::string::npos) << e.what();
    }
  }
}

TEST(Glow, CollectionAndPathBoundsAreInclusive) {
  // A bound of 4 on every collection: 4 are read, 5 are refused.
  glow::limits bounds;
  bounds.maxCollection = 4;
  // Builds a root with one qualified matrix in which the collection chosen by `what` holds `n`
  // entries and the others are left unset, so that a refusal can only come from that one.
  const auto matrixWith = [](std::size_t n, int what) {
    glow::element m;
    m.kind = glow::element_kind::matrix;
    m.qualified = true;
    m.path = {1, 1};
    if (what == 0) {
      m.targets = std::vector<std::int32_t>(n, 0);
    } else if (what == 1) {
      m.sources = std::vector<std::int32_t>(n, 0);
    } else if (what == 2) {
      m.connections = std::vector<glow::connection>(n);
    } else if (what == 3) {
      m.matrix = glow::matrix_contents{};
      m.matrix->labels = std::vector<glow::label>(n, glow::label{{1, 2}, "l"});
    } else {
      m.children = std::vector<glow::element>(n);
    }
    glow::root r;
    r.elements.push_back(m);
    return r;
  };
  const char* names[] = {"targets", "sources", "connections", "labels", "children", "root"};
  for (int what = 0; what < 6; ++what) {
    for (std::size_t n : {std::size_t{4}, std::size_t{5}}) {
      SCOPED_TRACE(std::string(names[what]) + " " + std::to_string(n));
      glow::root r = matrixWith(1, 0);
      if (what < 5) {
        r = matrixWith(n, what);
      } else {
        r.elements.assign(n, r.elements[0]);
      }
      const bytes wire = glow::encode(r);
      const glow::decode_result d = glow::decode(wire.data(), wire.size(), bounds);
      EXPECT_EQ(d.ok, n == 4) << d.error;
    }
  }
  // So is the bound on a path's parts.
  for (std::size_t parts : {std::size_t{32}, std::size_t{33}}) {
    SCOPED_TRACE("a path of " + std::to_string(parts));
    glow::root r = matrixWith(1, 0);
    // Decoded with the default limits, which allow 32 parts.
    r.elements[0].path = glow::path(parts, 1);
    const bytes wire = glow::encode(r);
    EXPECT_EQ(glow::decode(wire.data(), wire.size()).ok, parts == 32);
  }
}

TEST(Glow, ADeepMessageIsRefusedNotOverflowingTheStack) {
  // 100,000 nodes, each the only child of the one before, in definite lengths (2.4 MB).
  inside_out m;
  const bytes number = {0xA0, 0x03, 0x02, 0x01, 0x01};  // [0] INTEGER 1
  // Built from the innermost node outwards. A node's number comes before its children on the wire,
  // so it has to be prepended after they have been wrapped and before the node's own header goes
  // on.
  m.prepend(number);
  m.wrap(0x63);  // [APPLICATION 3] node
  for (int i = 0; i < 100000; ++i) {
    m.wrap(0xA0);  // [0] in the collection
    m.wrap(0x64);  // [APPLICATION 4] element collection
    m.wrap(0xA2);  // [2] children
    m.prepend(number);
    m.wrap(0x63);
  }
  m.wrap(0xA0);
  m.wrap(0x6B);  // [APPLICATION 11] root element collection
  m.wrap(0x60);  // [APPLICATION 0] root
  const bytes message = m.take();
  // Decoding must return here with an error in its result. A reader that recursed without a bound
  // would run out of stack long before the innermost node.
  const glow::decode_result r = glow::decode(message.data(), message.size());
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("nested deeper than"), std::string::npos) << r.error;
}

// The payload of the first event in `frame`, or nothing if there was none. The kind of event is
// not checked, so a captured frame that no longer decodes shows up as a mismatch in the calling
// test.
bytes payloadOf(const char* frame) {
  s101::decoder d;
  const auto events = feedAll(d, hex(frame));
  return events.empty() ? bytes() : events[0].payload;
}

TEST(Glow, ReadsThePeersMatrixWithLabels) {
  const bytes payload = payloadOf(kPeerMatrixInTree);
  const glow::decode_result r = glow::decode(payload.data(), payload.size());
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.root.elements.size(), 2u);
  const glow::element& m = r.root.elements[0];
  EXPECT_EQ(m.kind, glow::element_kind::matrix);
  EXPECT_TRUE(m.qualified);
  EXPECT_EQ(glow::toString(m.path), "0.1.0");
  ASSERT_TRUE(m.matrix);
  EXPECT_EQ(m.matrix->identifier, "matrix");
  EXPECT_EQ(m.matrix->type, glow::matrix_type::one_to_n);
  EXPECT_EQ(m.matrix->targetCount, 4);
  EXPECT_EQ(m.matrix->sourceCount, 4);
  ASSERT_TRUE(m.matrix->labels);
  ASSERT_EQ(m.matrix->labels->size(), 1u);
  // The last part, 1000, takes two bytes on the wire, 87 68.
  EXPECT_EQ(glow::toString((*m.matrix->labels)[0].basePath), "0.1.1000");
  EXPECT_EQ((*m.matrix->labels)[0].description, "primary");
  // The peer sent a5 02 30 00, a list that is present but empty. That has to stay distinct from no
  // list at all, or those bytes would be missing when the tree is encoded again.
  ASSERT_TRUE(m.connections);
  EXPECT_TRUE(m.connections->empty());
  EXPECT_EQ(r.root.elements[1].node->identifier, "labels");
  // What we write of it is what the peer wrote.
  EXPECT_EQ(hexOf(glow::encode(r.root)), hexOf(payload));
}

TEST(Glow, ConnectionsAndCommandsAreThePeers) {
  const bytes reply = payloadOf(kPeerConnectionReply);
  const glow::decode_result r = glow::decode(reply.data(), reply.size());
  ASSERT_TRUE(r.ok) << r.error;
  const glow::connection& c = r.root.elements.at(0).connections->at(0);
  EXPECT_EQ(c.target, 2);
  // Sources travel as a relative OID, one part for each source: 0d 01 03 is the single source 3.
  EXPECT_EQ(c.sources, (std::vector<std::uint32_t>{3}));
  EXPECT_EQ(c.disposition, glow::connection_disposition::modified);

  // With an empty path the command stands directly in the root collection, with no element around
  // it. get_directory is 32, the 02 01 20 in the captured frame.
  EXPECT_EQ(hexOf(glow::encode(glow::commandAt({}, glow::element_kind::node,
                                               glow::command_number::get_directory))),
            hexOf(payloadOf(kPeerRootDirectory)));
}

TEST(Glow, APlainTreeRoundTripsWithItsPaths) {
  glow::element param;
  param.kind = glow::element_kind::parameter;
  param.number = 7;
  param.parameter = glow::parameter_contents{};
  param.parameter->identifier = "gain";
  param.parameter->value = 2.5;
  param.parameter->access = glow::parameter_access::read_write;
  glow::element matrix;
  matrix.kind = glow::element_kind::matrix;
  matrix.number = 3;
  matrix.matrix = glow::matrix_contents{};
  matrix.matrix->identifier = "m";
  matrix.matrix->targetCount = 2;
  matrix.matrix->sourceCount = 2;
  matrix.targets = std::vector<std::int32_t>{0, 1};
  // The second connection has no sources. It must come back as an entry of its own with an empty
  // list, since that is how a target with nothing connected looks.
  matrix.connections = std::vector<glow::connection>{{0, std::vector<std::uint32_t>{1}, {}, {}},
                                                     {1, std::vector<std::uint32_t>{}, {}, {}}};
  glow::element node;
  node.kind = glow::element_kind::node;
  node.number = 1;
  node.node = glow::node_contents{};
  node.node->identifier = "router";
  node.children = std::vector<glow::element>{param, matrix};
  glow::root root;
  root.elements.push_back(node);

  const bytes wire = glow::encode(root);
  const glow::decode_result r = glow::decode(wire.data(), wire.size());
  ASSERT_TRUE(r.ok) << r.error;
  std::vector<std::string> seen;
  glow::forEach(r.root, [&seen](const glow::path& p, const glow::element& e) {
    seen.push_back(glow::toString(p) + ":" + std::to_string(static_cast<int>(e.kind)));
  });
  // A parent comes before its children, and the children keep the order they were stored in: 7
  // before 3, not sorted by number. None of these elements is qualified, so the paths are put
  // together from the numbers on the way down.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:0", "1.7:1", "1.3:2"}));
  const glow::element& m = r.root.elements[0].children->at(1);
  EXPECT_EQ(m.connections->at(1).sources, std::vector<std::uint32_t>{});
  // std::get throws if the value came back as another type, so this also checks that a real stays
  // a real.
  EXPECT_EQ(std::get<double>(*r.root.elements[0].children->at(0).parameter->value), 2.5);
  EXPECT_EQ(glow::encode(r.root), wire);
}

TEST(Glow, NamesBecomeValidIdentifiers) {
  // Each slash becomes an underscore, and one more is put in front unless the name starts with an
  // ASCII letter or an underscore. That is decided on the name as given: "/a//b/" gets one for its
  // first slash and one in front. In the last row the c is written \x63 because a plain c would be
  // read as another digit of \x89.
  const std::pair<const char*, const char*> rows[] = {
      {"VUR SDI Router", "VUR SDI Router"},
      {"_spare", "_spare"},
      {"3G/HD Router", "_3G_HD Router"},
      {"/a//b/", "__a__b_"},
      {"", "_"},
      {"-1", "_-1"},
      {"\xc3\x89\x63ran", "_\xc3\x89\x63ran"},  // a letter, but not one of ASCII
  };
  for (const auto& [name, identifier] : rows) {
    EXPECT_EQ(glow::identifierFor(name), identifier) << name;
  }
}

TEST(Glow, BoundsAndFaultsAreReportedWithTheirOffset) {
  // 40 targets, more than a bound of 32 allows.
  glow::element matrix;
  matrix.kind = glow::element_kind::matrix;
  matrix.qualified = true;
  matrix.path = {0, 1};
  matrix.targets = std::vector<std::int32_t>(40, 0);
  glow::root many;
  many.elements.push_back(matrix);
  glow::limits small;
  small.maxCollection = 32;
  const bytes manyWire = glow::encode(many);

  glow::element deep = matrix;
  // Without its targets, the path of 40 parts is the only thing left to refuse.
  deep.targets.reset();
  deep.path = glow::path(40, 1);
  glow::root longPath;
  longPath.elements.push_back(deep);

  // Each row must fail for its own reason. The cut message is decoded with the default limits, so
  // its 40 targets are no fault there; the last row is a complete node whose contents are tagged
  // 30, a SEQUENCE, where 31 belongs.
  const struct {
    const char* name;
    bytes wire;
    glow::limits bounds;
    const char* what;
  } rows[] = {
      {"too many targets", manyWire, small, "more than 32 targets"},
      {"path too long", glow::encode(longPath), {}, "a path of 40 parts"},
      {"not a root", hex("6b00"), {}, "at byte 0: [APPLICATION 0] was expected"},
      {"root cut short", bytes(manyWire.begin(), manyWire.begin() + 20), {}, "but only"},
      {"element without a number", hex("60066b04a0026300"), {}, "without its number"},
      {"contents not a SET", hex("600f6b0da00b6309a003020101a1023000"), {}, "must be a SET"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const glow::decode_result d = glow::decode(r.wire.data(), r.wire.size(), r.bounds);
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.error.find(r.what), std::string::npos) << d.error;
    // The offset in the result and the one in the text must agree, as callers may use either.
    EXPECT_EQ(d.error.rfind("at byte " + std::to_string(d.offset) + ":", 0), 0u) << d.error;
  }
}

}  // namespace
