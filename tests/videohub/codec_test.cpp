/*
 * Checks the text protocol of a Videohub router in two stages: the decoder that cuts a byte stream
 * into blocks and faults, and the readers and encoders that turn blocks into typed entries and
 * back. The decoder tests feed bytes through decode() or decodeInPieces() and mostly compare the
 * short form that headers() builds. The table tests either hand a reader a block from blockOf(),
 * without the decoder, or send encoded text through the decoder first to prove the round trip.
 * Each test makes its own decoder, so none depends on another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "videohub/block.h"
#include "videohub/tables.h"

namespace {

using videohub::block;
using videohub::event;

// Blocks and faults are kept in separate lists, each in order of arrival. How the two were
// interleaved is not recorded.
struct decoded {
  std::vector<block> blocks;
  std::vector<std::string> faults;
};

// `cuts` are positions in `bytes`, not lengths, and must ascend and stay within its size, because
// the subtraction is unsigned. Cuts at 3 and 10 in 20 bytes give feeds of 3, 7 and 10 bytes, all
// to one decoder, so a line or block left half-read has to carry over.
decoded decodeInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts,
                       videohub::limits bounds = videohub::limits()) {
  decoded out;
  videohub::decoder d(bounds);
  const auto sink = [&](event& e) {
    if (e.what == event::kind::block) {
      out.blocks.push_back(e.value);
    } else {
      out.faults.push_back(e.fault);
    }
  };
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    d.feed(bytes.data() + at, cut - at, sink);
    at = cut;
  }
  d.feed(bytes.data() + at, bytes.size() - at, sink);
  // Every byte given counts as consumed, including those of blocks dropped for a fault.
  EXPECT_EQ(d.consumed(), bytes.size());
  return out;
}

decoded decode(const std::string& bytes, videohub::limits bounds = videohub::limits()) {
  return decodeInPieces(bytes, {}, bounds);
}

// Gives each header with its number of lines, such as "PING:(0)ACK(0)", so that a whole stream
// compares as one string.
std::string headers(const decoded& d) {
  std::string out;
  for (const block& b : d.blocks) {
    out += b.header + "(" + std::to_string(b.lines.size()) + ")";
  }
  return out;
}

// Input 2 has an empty label after its blank, and input 3 has two blanks inside its name. Both
// must come through the decoder unchanged.
const std::string kConnectDump =
    "PROTOCOL PREAMBLE:\nVersion: 2.3\n\n"
    "VIDEOHUB DEVICE:\nDevice present: true\nVideo inputs: 4\nVideo outputs: 2\n\n"
    "INPUT LABELS:\n0 Cam 1\n1 Cam 2\n2 \n3 VT  clip\n\n"
    "OUTPUT LABELS:\n0 PGM\n1 PVW\n\n"
    "VIDEO OUTPUT LOCKS:\n0 U\n1 L\n\n"
    "VIDEO OUTPUT ROUTING:\n0 3\n1 0\n\n"
    "ACK\n\n";

TEST(VideohubBlocks, ReadTheSameWhereverTheStreamIsCut) {
  const decoded whole = decode(kConnectDump);
  ASSERT_TRUE(whole.faults.empty());
  EXPECT_EQ(headers(whole),
            "PROTOCOL PREAMBLE:(1)VIDEOHUB DEVICE:(3)INPUT LABELS:(4)OUTPUT LABELS:(2)"
            "VIDEO OUTPUT LOCKS:(2)VIDEO OUTPUT ROUTING:(2)ACK(0)");
  EXPECT_EQ(whole.blocks[2].lines[3], "3 VT  clip");
  // The preamble takes 19 bytes for its header line, 13 for the version line and 1 for the blank
  // line, so the next block starts at byte 33.
  EXPECT_EQ(whole.blocks[1].offset, 33u);

  std::vector<std::size_t> everyByte;
  // Tries each position that leaves bytes on both sides, inside line ends and blank lines too. The
  // collected positions then serve for one more pass that feeds a single byte at a time.
  for (std::size_t cut = 1; cut < kConnectDump.size(); ++cut) {
    const decoded two = decodeInPieces(kConnectDump, {cut});
    ASSERT_EQ(headers(two), headers(whole)) << "cut at byte " << cut;
    ASSERT_EQ(two.blocks[2].lines, whole.blocks[2].lines) << "cut at byte " << cut;
    everyByte.push_back(cut);
  }
  EXPECT_EQ(headers(decodeInPieces(kConnectDump, everyByte)), headers(whole));
}

// A blank line completes a block, so a table without one yields nothing yet. Further blank lines
// yield no empty blocks, and a header needs no colon, as ACK and NAK show.
TEST(VideohubBlocks, LineEndsAndBlankLines) {
  struct row {
    const char* name;
    std::string bytes;
    std::string blocks;
  };
  const row rows[] = {
      {"LF", "PING:\n\nACK\n\n", "PING:(0)ACK(0)"},
      {"CRLF", "PING:\r\n\r\nINPUT LABELS:\r\n0 A\r\n\r\n", "PING:(0)INPUT LABELS:(1)"},
      {"blank lines between blocks", "\n\r\n\nPING:\n\n\n\nNAK\n\n", "PING:(0)NAK(0)"},
      {"no blank line yet", "VIDEO OUTPUT ROUTING:\n0 1\n", ""},
      {"an unknown block is still a block", "HELLO THERE:\nx\n\nPING:\n\n",
       "HELLO THERE:(1)PING:(0)"},
  };
  for (const row& r : rows) {
    const decoded d = decode(r.bytes);
    EXPECT_TRUE(d.faults.empty()) << r.name;
    EXPECT_EQ(headers(d), r.blocks) << r.name;
  }
  // The CR belongs to the line end and must not stay in the text, or each label would end in it.
  const decoded crlf = decode("INPUT LABELS:\r\n0 A\r\n\r\n");
  EXPECT_EQ(crlf.blocks.at(0).lines.at(0), "0 A");
}

// A block that breaks a bound is one fault and is dropped to its blank line; the next
// block reads.
TEST(VideohubBlocks, FaultsDropTheirBlockAndTheNextOneReads) {
  // Small bounds let each row break one rule. In the last row the lines have 15 bytes and there
  // are two of them, both allowed, yet with the header they exceed the 30 bytes of a block.
  videohub::limits small;
  small.maxLine = 16;
  small.maxLines = 3;
  small.maxBlock = 30;
  struct row {
    const char* name;
    std::string bytes;
    const char* fault;
  };
  const row rows[] = {
      {"over-long line", "INPUT LABELS:\n0 " + std::string(5000, 'x') + "\n1 b\n\nPING:\n\n",
       "block at byte 0: a line longer than 16 bytes"},
      {"over-long header", std::string(100, 'A') + ":\n0 1\n\nPING:\n\n",
       "block at byte 0: a line longer than 16 bytes"},
      {"control byte", "ACK\n\nPING:\n0 \x01\x02\n\nPING:\n\n",
       "block at byte 5: a control byte in a line"},
      {"CR inside a line", "PING:\na\rb\n\nPING:\n\n", "block at byte 0: a control byte in a line"},
      {"too many lines", "PING:\n1\n2\n3\n4\n5\n\nPING:\n\n", "block at byte 0: more than 3 lines"},
      {"too many bytes", "PING:\n123456789012345\n123456789012345\n\nPING:\n\n",
       "block at byte 0: longer than 30 bytes"},
  };
  for (const row& r : rows) {
    const decoded d = decode(r.bytes, small);
    ASSERT_EQ(d.faults.size(), 1u) << r.name;
    // The position is where the block starts, not the offending byte: in the control byte row
    // "ACK\n\n" takes 5 bytes, so the fault names byte 5.
    EXPECT_EQ(d.faults[0], r.fault) << r.name;
    // "PING:(0)" has 8 characters. Just the end is compared, because a row may have a good block
    // before the faulty one, as the ACK in the control byte row.
    EXPECT_EQ(headers(d).substr(headers(d).size() - 8), "PING:(0)") << r.name;
  }
  // A line exactly at the bound, with or without its CR, is no fault.
  EXPECT_TRUE(decode("PING:\n1234567890123456\r\n\n", small).faults.empty());
}

// A peer that never ends its line or its block: the decoder holds no more than its bounds.
TEST(VideohubBlocks, AFloodWithoutLineEndsHoldsNothing) {
  videohub::decoder d;
  std::size_t faults = 0;
  const std::string junk(64 * 1024, 'z');
  for (int i = 0; i < 64; ++i) {
    // 4 MiB in all without a line end. Anything the decoder emits here is counted as a fault.
    d.feed(junk.data(), junk.size(), [&](event&) { ++faults; });
  }
  // The faulty block is still open, since no blank line has ended it yet.
  EXPECT_TRUE(d.midBlock());
  // The first line end closes the endless line and the second is the blank line that ends the
  // dropped block, so PING: starts afresh.
  d.feed("\n\nPING:\n\n", 9, [&](event& e) {
    if (e.what == event::kind::fault) {
      ++faults;
    } else {
      EXPECT_EQ(e.value.header, "PING:");
    }
  });
  // The whole flood is one block and so one fault, not one for each feed.
  EXPECT_EQ(faults, 1u);
  EXPECT_FALSE(d.midBlock());
}

block blockOf(const std::string& header, std::vector<std::string> lines) {
  block b;
  b.header = header;
  b.lines = std::move(lines);
  return b;
}

TEST(VideohubTables, RoutingLinesAreZeroBasedAndCheckedAgainstTheDevice) {
  const videohub::body<videohub::route_line> r = videohub::readRouting(
      blockOf("VIDEO OUTPUT ROUTING:", {"0 0", "1023 1023", "1024 0", "5 1024", "-1 2", "3", "3 x",
                                        "3  4", " 3 4", "7 2 extra", "4 5"}),
      1024, 1024);
  ASSERT_EQ(r.entries.size(), 3u);
  EXPECT_EQ(r.entries[1].output, 1023);
  EXPECT_EQ(r.entries[1].input, 1023);
  EXPECT_EQ(r.entries[2].output, 4);
  EXPECT_EQ(r.entries[2].input, 5);
  EXPECT_EQ(r.bad, 8u);
  // Lines are counted from 1 below the header. The text of the first bad line is kept, and the
  // later ones show just in the count.
  EXPECT_EQ(r.firstError, "line 3: index 1024 outside 0..1023");
}

TEST(VideohubTables, LabelsOfALargeRouterInOneBlock) {
  std::vector<videohub::label_line> labels;
  for (int i = 0; i < 1024; ++i) {
    // Every fifth label has blanks inside: index 999 leaves 4 when divided by 5 and gets them,
    // index 1023 leaves 3 and does not.
    labels.push_back({i, "Source " + std::to_string(i + 1) + (i % 5 == 4 ? " with blanks" : "")});
  }
  const std::string bytes = videohub::encodeLabels(videohub::kind::input_labels, labels);
  const decoded d = decode(bytes);
  ASSERT_EQ(d.blocks.size(), 1u);
  EXPECT_EQ(videohub::kindOf(d.blocks[0]), videohub::kind::input_labels);
  const videohub::body<videohub::label_line> read =
      videohub::readLabels(d.blocks[0], 1024, videohub::limits());
  EXPECT_EQ(read.bad, 0u);
  ASSERT_EQ(read.entries.size(), 1024u);
  EXPECT_EQ(read.entries[1023].index, 1023);
  EXPECT_EQ(read.entries[1023].text, "Source 1024");
  EXPECT_EQ(read.entries[999].text, "Source 1000 with blanks");

  videohub::limits shortLabels;
  // The bound includes its own value: "abcd" passes with 4 bytes and "abcde" fails. An empty label
  // is good as long as the blank after the index is there, so "0 " reads and "2" does not.
  shortLabels.maxLabel = 4;
  const videohub::body<videohub::label_line> bad = videohub::readLabels(
      blockOf("OUTPUT LABELS:", {"0 ", "1 abcd", "2 abcde", "2", "x y"}), 3, shortLabels);
  ASSERT_EQ(bad.entries.size(), 2u);
  EXPECT_EQ(bad.entries[0].text, "");
  EXPECT_EQ(bad.bad, 3u);
  EXPECT_EQ(bad.firstError, "line 3: a label longer than 4 bytes");
}

// Whatever name the router holds, its label line reads back within the bounds.
TEST(VideohubTables, LabelsGoOutAsTheWireCarriesThem) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct row {
    std::string name;
    std::string label;
  };
  // Control bytes each become a blank. Labels are cut to 255 bytes but not inside a character: 254
  // + 3 bytes is too long and loses the whole euro sign, while 252 + 3 fits exactly.
  const row rows[] = {
      {"Cam\x01\tA\x7F", "Cam  A "},
      {std::string(300, 'x'), std::string(255, 'x')},
      {std::string(254, 'x') + euro, std::string(254, 'x')},
      {std::string(252, 'x') + euro, std::string(252, 'x') + euro},
  };
  for (const row& r : rows) {
    const decoded d = decode(videohub::encodeLabels(videohub::kind::input_labels, {{0, r.name}}));
    ASSERT_EQ(d.blocks.size(), 1u);
    const auto read = videohub::readLabels(d.blocks[0], 1, videohub::limits());
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].text, r.label);
  }
}

TEST(VideohubTables, Locks) {
  // The three bad lines are an unknown state, a state of two letters, and output 4 on a router
  // whose outputs run from 0 to 3.
  const videohub::body<videohub::lock_line> l = videohub::readLocks(
      blockOf("VIDEO OUTPUT LOCKS:", {"0 O", "1 L", "2 U", "3 F", "1 X", "1 OO", "4 U"}), 4);
  ASSERT_EQ(l.entries.size(), 4u);
  EXPECT_EQ(
      std::string({l.entries[0].state, l.entries[1].state, l.entries[2].state, l.entries[3].state}),
      "OLUF");
  EXPECT_EQ(l.bad, 3u);
}

TEST(VideohubTables, PreambleAndDevice) {
  const videohub::limits bounds;
  videohub::device_info d;
  d.model = "Simulated router";
  d.friendlyName = "Studio";
  // 16384 is the largest count accepted. The refused rows below try 16385.
  d.inputs = 1024;
  d.outputs = 16384;
  const decoded wire = decode(videohub::encodePreamble("2.3") + videohub::encodeDevice(d));
  ASSERT_EQ(wire.blocks.size(), 2u);
  std::string version;
  std::string error;
  ASSERT_TRUE(videohub::readPreamble(wire.blocks[0], version, error)) << error;
  EXPECT_EQ(version, "2.3");
  videohub::device_info back;
  ASSERT_TRUE(videohub::readDevice(wire.blocks[1], bounds, back, error)) << error;
  EXPECT_EQ(back.inputs, 1024);
  EXPECT_EQ(back.outputs, 16384);
  EXPECT_EQ(back.friendlyName, "Studio");

  // A count not in digits (or missing) is -1: the reader sizes the router from its tables.
  // Two lines run together, as some routers send them, are such a count.
  ASSERT_TRUE(videohub::readDevice(
      blockOf("VIDEOHUB DEVICE:",
              {"Video inputs: 41Video processing units: 0", "Video outputs: 7"}),
      bounds, back, error));
  EXPECT_EQ(back.inputs, -1);
  EXPECT_EQ(back.outputs, 7);
  // `back` still holds 7 outputs from the call before, so the -1 shows that readDevice resets the
  // counts and doesn't leave old ones standing.
  ASSERT_TRUE(videohub::readDevice(blockOf("VIDEOHUB DEVICE:", {}), bounds, back, error));
  EXPECT_EQ(back.outputs, -1);

  struct row {
    std::vector<std::string> lines;
    const char* error;
  };
  const row refused[] = {
      {{"Device present: false", "Video inputs: 4", "Video outputs: 4"},
       "the router says no device is present"},
      {{"Video inputs: 16385", "Video outputs: 4"}, "Video inputs: 16385 is more than 16384"},
  };
  for (const row& r : refused) {
    // Cleared for each row, so that a message left by the row before can't satisfy the comparison.
    error.clear();
    EXPECT_FALSE(videohub::readDevice(blockOf("VIDEOHUB DEVICE:", r.lines), bounds, back, error));
    EXPECT_EQ(error, r.error);
  }
  EXPECT_FALSE(
      videohub::readPreamble(blockOf("PROTOCOL PREAMBLE:", {"Versio: 2"}), version = "", error));
}

TEST(VideohubTables, WhatWeSendReadsBack) {
  EXPECT_EQ(videohub::encodeRouting({{0, 5}, {1023, 0}}), "VIDEO OUTPUT ROUTING:\n0 5\n1023 0\n\n");
  EXPECT_EQ(videohub::encodeLocks({{2, 'O'}}), "VIDEO OUTPUT LOCKS:\n2 O\n\n");
  EXPECT_EQ(videohub::encodeAck() + videohub::encodeNak() + videohub::encodePing(),
            "ACK\n\nNAK\n\nPING:\n\n");
  // A query is the header of a table with no lines below it.
  EXPECT_EQ(videohub::encodeQuery(videohub::kind::output_labels), "OUTPUT LABELS:\n\n");
  const decoded d = decode(videohub::encodeQuery(videohub::kind::output_routing) +
                           videohub::encodeAck() + "SOMETHING NEW:\n1 2\n\n");
  // An unfamiliar header still decodes as a block, and kindOf() gives it the kind unknown, so new
  // kinds of block don't upset the reading of the others.
  ASSERT_EQ(d.blocks.size(), 3u);
  EXPECT_EQ(videohub::kindOf(d.blocks[0]), videohub::kind::output_routing);
  EXPECT_TRUE(d.blocks[0].lines.empty());
  EXPECT_EQ(videohub::kindOf(d.blocks[1]), videohub::kind::ack);
  EXPECT_EQ(videohub::kindOf(d.blocks[2]), videohub::kind::unknown);
}

}  // namespace
