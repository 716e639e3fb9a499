// The two in-place parsers: the dotted message of control events and queries, and the
// quoted-token split of host replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "array_alloc_probe.h"
#include "vexa/decode_vexa_string.h"
#include "vexa/dotted_message.h"

namespace fwtest {
namespace {

using texts = std::vector<std::string>;

// Every entry is readable: either an empty text or a text inside the parser's own copy.
void expectEntryValid(const char* entry, const char* buffer, std::size_t length,
                      const std::string& what) {
  // ASSERT_NE returns from this helper only, so after a null entry the calling test goes on with
  // its other entries. The null check has to come first, because the next step reads the entry's
  // first character.
  ASSERT_NE(entry, nullptr) << what << " is null";
  // An empty entry may point at an empty text outside the copy, so only a non-empty one is
  // range-checked. Callers pass the text length plus one to count the closing NUL: for "a=b" the
  // valid offsets are 0 to 3.
  if (*entry != '\0') {
    ASSERT_NE(buffer, nullptr) << what;
    EXPECT_TRUE(entry >= buffer && entry < buffer + length) << what << " lies outside the copy";
  }
}

// Puts nothing between the copies, so a piece brings its own separator: repeat(".p", 3) gives
// ".p.p.p".
std::string repeat(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// The size of parts doubles as the expected count. hasValue tells "a=" from "a", since value is
// the empty text for both.
struct message_row {
  std::string name;
  std::string text;
  // When set, the parser gets a null pointer instead of text. The text must then stay empty,
  // because its length also selects the checks for no allocation.
  bool nullText;
  std::string messageName;
  texts parts;
  std::string value;
  bool hasValue;
};

std::vector<message_row> messageRows() {
  texts thirtyTwo(32, "p");
  texts thirtyOne(31, "p");
  // With 33 parts the 32nd slot is the last, so it takes all that follows the 32nd full stop:
  // "p.p=v", with neither the full stop nor the = split off.
  texts cutAt32 = thirtyOne;
  cutAt32.push_back("p.p=v");
  // With 32 parts the limit is already reached when the = comes, so the last part reads "p=v" and
  // the value stays empty.
  texts lastHoldsValue = thirtyOne;
  lastHoldsValue.push_back("p=v");
  // Of 32 full stops in a row, the first 31 are each followed by an empty part; the last slot
  // starts after the 32nd and holds "=v".
  texts emptyThenValue(31, "");
  emptyThenValue.push_back("=v");
  return {
      {"name and value", "return=all", false, "return", {}, "all", true},
      {"name only", "_events", false, "_events", {}, "", false},
      {"parts and value", "a.b.c=d", false, "a", {"b", "c"}, "d", true},
      {"full stops after = belong to the value", "a=b.c", false, "a", {}, "b.c", true},
      {"one part", "a.b", false, "a", {"b"}, "", false},
      {"trailing full stop", "a.", false, "a", {""}, "", false},
      {"leading full stop", ".a", false, "", {"a"}, "", false},
      {"empty part between", "a..b", false, "a", {"", "b"}, "", false},
      {"empty value", "a=", false, "a", {}, "", true},
      {"empty name", "=x", false, "", {}, "x", true},
      {"second = is in the value", "a.b=c=d.e", false, "a", {"b"}, "c=d.e", true},
      {"lone full stop", ".", false, "", {""}, "", false},
      {"blanks are ordinary", "a b.c d=e f", false, "a b", {"c d"}, "e f", true},
      {"empty text", "", false, "", {}, "", false},
      {"null text", "", true, "", {}, "", false},
      {"31 parts keep their value", "n" + repeat(".p", 31) + "=v", false, "n", thirtyOne, "v",
       true},
      {"32 parts: scanning stops, no value", "n" + repeat(".p", 32) + "=v", false, "n",
       lastHoldsValue, "", false},
      {"33 parts: the 32nd holds the rest", "n" + repeat(".p", 33) + "=v", false, "n", cutAt32, "",
       false},
      {"an = right after the 32nd full stop stays in the part", "n" + repeat(".", 32) + "=v", false,
       "n", emptyThenValue, "", false},
      {"exactly 32 parts", "n" + repeat(".p", 32), false, "n", thirtyTwo, "", false},
  };
}

TEST(DottedMessage, Parses) {
  for (const message_row& r : messageRows()) {
    SCOPED_TRACE(r.name);
    // The parser cuts its text in place, so this snapshot shows whether it ever wrote into the
    // caller's string instead of its copy.
    const std::string original = r.text;
    // The probe has to exist before the message is built, or it would miss the one allocation
    // being checked.
    array_alloc_probe probe;
    const dotted_message message(r.nullText ? nullptr : r.text.c_str());

    EXPECT_STREQ(message.name, r.messageName.c_str());
    ASSERT_EQ(message.count, static_cast<int>(r.parts.size()));
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
      EXPECT_STREQ(message.parts[i], r.parts[i].c_str()) << "part " << i;
    }
    EXPECT_STREQ(message.value, r.value.c_str());
    EXPECT_EQ(message.hasValue, r.hasValue);

    const std::size_t length = r.text.size();
    expectEntryValid(message.name, message.buffer, length + 1, "name");
    expectEntryValid(message.value, message.buffer, length + 1, "value");
    // Runs over every slot, not just the first count, so that reading an unfilled index is held to
    // give an empty text and not a stray pointer.
    for (int i = 0; i < dotted_message::kMaxParts; ++i) {
      expectEntryValid(message.parts[i], message.buffer, length + 1, "part " + std::to_string(i));
      if (i >= message.count) {
        EXPECT_STREQ(message.parts[i], "") << "unfilled part " << i;
      }
    }
    // Null and empty text must both do without a copy. Otherwise one block holds text and NUL:
    // "a.b" has length 3 and must show a single allocation of 4.
    if (length == 0) {
      EXPECT_EQ(message.buffer, nullptr);
      EXPECT_EQ(probe.sizes(), std::vector<std::size_t>{});
    } else {
      EXPECT_EQ(probe.sizes(), std::vector<std::size_t>{length + 1}) << "one copy, in place";
    }
    EXPECT_EQ(r.text, original) << "the caller's text is only read";
  }
}

// EXPECT_EQ on character pointers compares addresses, not contents, so equal but separate empty
// texts would fail here. "x" has a name but no value or parts, which is why its unfilled entries
// can be compared with those of a null message.
TEST(DottedMessage, EmptyMessagesShareOneEmptyText) {
  const dotted_message a(nullptr);
  const dotted_message b("");
  const dotted_message c("x");
  EXPECT_EQ(a.name, b.name);
  EXPECT_EQ(a.value, c.value);
  EXPECT_EQ(a.parts[31], c.parts[0]);
}

TEST(DottedMessage, FreesItsCopy) {
  array_alloc_probe probe;
  const char* buffer = nullptr;
  {
    // The inner block ends the message while the probe still listens. Afterwards the saved pointer
    // serves only as an address to look up and must not be read.
    const dotted_message message("a.b=c");
    buffer = message.buffer;
  }
  EXPECT_TRUE(probe.freed(buffer));
}

// The tokens include the empty token 0 that a leading blank or quote produces, and their number is
// the expected count.
struct token_row {
  std::string name;
  std::string text;
  bool nullText;
  texts tokens;
};

std::vector<token_row> tokenRows() {
  texts letters40;
  std::string words40;
  for (int i = 0; i < 40; ++i) {
    // Gives 40 different one-letter words, 'a' to 'z' and then 'A' to 'N', so a lost or shifted
    // token shows up as a wrong letter.
    letters40.push_back(std::string(1, static_cast<char>(i < 26 ? 'a' + i : 'A' + i - 26)));
    words40 += (i == 0 ? "" : " ") + letters40.back();
  }
  // Ends with 'F', the word at index 31, since 26 lower-case letters leave six upper-case ones.
  const texts first32(letters40.begin(), letters40.begin() + 32);
  std::string words32;
  std::string words33;
  // The first 32 words go to words32 and only the last, " G" with its leading blank, goes to
  // words33. The join after the loop therefore needs no separator of its own.
  for (int i = 0; i < 33; ++i) {
    (i < 32 ? words32 : words33) += (i == 0 ? "" : " ") + letters40[static_cast<std::size_t>(i)];
  }
  words33 = words32 + words33;
  // Token 0 starts at the first character, so a quote there closes it empty: "'a' 'b'" gives "",
  // "a", "b". Later blanks before a quote add no empty token, as "x '' y" shows with its three
  // tokens.
  return {
      {"two numbers", "12 0", false, {"12", "0"}},
      {"a run of blanks is one separator", "a  b", false, {"a", "b"}},
      {"trailing blank", "a ", false, {"a"}},
      {"leading blank gives an empty token 0", " a", false, {"", "a"}},
      {"quoted blanks stay", "'a b' c", false, {"", "a b", "c"}},
      {"two quoted", "'a' 'b'", false, {"", "a", "b"}},
      {"empty quoted token", "x '' y", false, {"x", "", "y"}},
      {"only an empty quote", "''", false, {"", ""}},
      {"quote splits a word", "ab'cd'", false, {"ab", "cd"}},
      {"word after a closing quote", "'a'b", false, {"", "a", "b"}},
      {"unclosed quote runs to the end", "'abc", false, {"", "abc"}},
      {"unclosed quote keeps blanks", "x 'a b", false, {"x", "a b"}},
      {"three blanks", "   ", false, {""}},
      {"tab is no separator", "a\tb c", false, {"a\tb", "c"}},
      {"double quote is ordinary", "\"a b\"", false, {"\"a", "b\""}},
      {"empty text", "", false, {}},
      {"null text", "", true, {}},
      {"40 words keep the first 32", words40, false, first32},
      {"exactly 32 words", words32, false, first32},
      {"33 words", words33, false, first32},
      {"an empty quoted 33rd token", words32 + " ''", false, first32},
  };
}

TEST(DecodeVexaString, Tokenizes) {
  for (const token_row& r : tokenRows()) {
    SCOPED_TRACE(r.name);
    const std::string original = r.text;
    array_alloc_probe probe;
    const decodeVEXAString decoded(r.nullText ? nullptr : r.text.c_str(), '\'');

    EXPECT_EQ(decoded.quote, '\'');
    ASSERT_EQ(decoded.count, static_cast<int>(r.tokens.size()));
    for (std::size_t i = 0; i < r.tokens.size(); ++i) {
      EXPECT_STREQ(decoded.tokens[i], r.tokens[i].c_str()) << "token " << i;
    }
    const std::size_t length = r.text.size();
    // Slots past count are checked too, so a caller may ask for a token that the reply did not
    // contain and read an empty text.
    for (int i = 0; i < decodeVEXAString::kMaxTokens; ++i) {
      expectEntryValid(decoded.tokens[i], decoded.buffer, length + 1, "token " + std::to_string(i));
      if (i >= decoded.count) {
        EXPECT_STREQ(decoded.tokens[i], "") << "unfilled token " << i;
      }
    }
    if (length == 0) {
      EXPECT_EQ(decoded.buffer, nullptr);
      EXPECT_EQ(probe.sizes(), std::vector<std::size_t>{});
    } else {
      EXPECT_EQ(probe.sizes(), std::vector<std::size_t>{length + 1}) << "one copy, in place";
    }
    EXPECT_EQ(r.text, original) << "the caller's text is only read";
  }
}

TEST(DecodeVexaString, OtherQuoteCharacter) {
  // With the double quote chosen, apostrophes are ordinary characters. The opening quote leaves
  // token 0 empty, the quoted name keeps its blanks as token 1, and 'x y' is split at its blank,
  // which makes five tokens.
  const decodeVEXAString decoded("\"VUR SDI Router\" 7 'x y'", '"');
  EXPECT_EQ(decoded.quote, '"');
  ASSERT_EQ(decoded.count, 5);
  EXPECT_STREQ(decoded.tokens[0], "");
  EXPECT_STREQ(decoded.tokens[1], "VUR SDI Router");
  EXPECT_STREQ(decoded.tokens[2], "7");
  EXPECT_STREQ(decoded.tokens[3], "'x");
  EXPECT_STREQ(decoded.tokens[4], "y'");
}

TEST(DecodeVexaString, FreesItsCopy) {
  array_alloc_probe probe;
  const char* buffer = nullptr;
  {
    // The decoder must die before the check, since its copy lives exactly as long as it does.
    const decodeVEXAString decoded("7 3", '\'');
    buffer = decoded.buffer;
  }
  EXPECT_TRUE(probe.freed(buffer));
}

}  // namespace
}  // namespace fwtest
