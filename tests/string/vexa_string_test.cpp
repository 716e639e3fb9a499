// vexa_string as the panel scripts use it: building command texts, reading numbers from
// replies, filling diagnostic formats and splitting property=value replies.
#include "vexa/vexa_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Checks vexa_string through its public operations, mostly with tables of inputs and expected
// results run in a loop. This helper copies the contents into a std::string, so that checks
// compare characters rather than pointers and failures print the text. The tests share no state
// and can run in any order. Loops over tables add the row's text, number or name to the failure
// message, because the line number alone would not tell which row failed.
std::string str(const vexa_string& text) {
  return std::string(static_cast<const char*>(text));
}

TEST(VexaString, ConstructorsAndAssignment) {
  EXPECT_EQ(str(vexa_string()), "");
  EXPECT_EQ(str(vexa_string("abc")), "abc");
  // The cast gives the null a text type, so that the constructor taking a const char* is the one
  // tested. A null text counts as empty.
  EXPECT_EQ(str(vexa_string(static_cast<const char*>(nullptr))), "");

  vexa_string original("abc");
  vexa_string copy(original);
  copy += "d";
  EXPECT_EQ(str(original), "abc") << "a copy shares nothing with its original";
  EXPECT_EQ(str(copy), "abcd");

  vexa_string assigned("old");
  assigned = "new";
  EXPECT_EQ(str(assigned), "new");
  assigned = static_cast<const char*>(nullptr);
  EXPECT_EQ(str(assigned), "");
  assigned = original;
  EXPECT_EQ(str(assigned), "abc");

  // The contents stay the same when the source text is changed after construction.
  char source[] = "xyz";
  // Changing the caller's buffer afterwards shows that the constructor copied the characters and
  // did not keep the pointer.
  vexa_string fromBuffer(source);
  source[0] = '#';
  EXPECT_EQ(str(fromBuffer), "xyz");
}

TEST(VexaString, NumberConstructorGivesPlainDecimal) {
  struct row {
    int number;
    const char* text;
  };
  // INT_MIN is the row to keep when the conversion changes: its magnitude, 2147483648, does not
  // fit an int, so code that negates the number first would overflow.
  const row rows[] = {
      {0, "0"},
      {1, "1"},
      {-1, "-1"},
      {42, "42"},
      {-1000, "-1000"},
      {INT_MAX, "2147483647"},
      {INT_MIN, "-2147483648"},
  };
  for (const row& r : rows) {
    const vexa_string text(r.number, 0, 0, 10);
    EXPECT_EQ(str(text), r.text) << "number " << r.number;
    EXPECT_EQ(text.length(), std::strlen(r.text)) << "number " << r.number;
  }
}

TEST(VexaString, LengthAndTerminatedContents) {
  const vexa_string empty;
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(static_cast<const char*>(empty)[0], '\0');

  const vexa_string text("TP 'a' '1' 'b'");
  // Three characters for "TP ", three for each quoted letter or digit and two blanks between them:
  // 3 + 9 + 2 = 14. The terminator is not counted.
  EXPECT_EQ(text.length(), 14u);
  const char* contents = text;
  EXPECT_EQ(std::strlen(contents), text.length()) << "length() + 1 bytes hold a copy";
  EXPECT_STREQ(contents, "TP 'a' '1' 'b'");
}

TEST(VexaString, Concatenation) {
  const vexa_string a("RC ");
  const vexa_string b("7");
  EXPECT_EQ(str(a + b), "RC 7");
  EXPECT_EQ(str(a + "12"), "RC 12");
  EXPECT_EQ(str("x" + b), "x7");
  EXPECT_EQ(str(a), "RC ") << "+ leaves its operands alone";
  EXPECT_EQ(str(a + static_cast<const char*>(nullptr)), "RC ");

  vexa_string built("TP");
  built += " '";
  built += vexa_string("text");
  built += "'";
  EXPECT_EQ(str(built), "TP 'text'");

  vexa_string doubled("ab");
  // Here the text appended is the object's own. An append that gave up or overwrote the old
  // contents before reading them would not yield "abab".
  doubled += doubled;
  EXPECT_EQ(str(doubled), "abab");
}

TEST(VexaString, ToInt) {
  struct row {
    const char* text;
    int number;
  };
  // Only a whole signed decimal text within int has a value; everything else reads as 0.
  const row rows[] = {
      {"0", 0},
      {"7", 7},
      {"-1", -1},
      {"128", 128},
      {"007", 7},
      {"+5", 5},
      {"-0", 0},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"--1", 0},
      {" 1", 0},
      {"1 ", 0},
      {"12a", 0},
      {"a", 0},
      {"0x10", 0},
      {"1.5", 0},
  };
  // A result of 0 does not tell a bad text from "0". The limits are exact: "2147483647" is read,
  // while "2147483648", one more, gives 0 and is neither wrapped nor cut to the maximum.
  for (const row& r : rows) {
    EXPECT_EQ(vexa_string(r.text).toInt(), r.number) << "text \"" << r.text << "\"";
  }
}

TEST(VexaString, ArgChains) {
  struct row {
    const char* name;
    const char* format;
    std::vector<const char*> args;
    const char* result;
  };
  // The args are applied one per call, and each call fills the lowest-numbered placeholder left,
  // wherever it occurs. In "%3 %7" the first arg therefore goes to %3 and the second to %7, and in
  // "%1-%1 %2" the first fills two places. An arg with no placeholder left is dropped.
  const row rows[] = {
      {"fills in order", "RN %1 %2 %3", {"7", "1", "34"}, "RN 7 1 34"},
      {"lowest placeholder first", "%2 then %1", {"a", "b"}, "b then a"},
      {"gaps in numbering", "%3 %7", {"a", "b"}, "a b"},
      {"all nine",
       "%1%2%3%4%5%6%7%8%9",
       {"a", "b", "c", "d", "e", "f", "g", "h", "i"},
       "abcdefghi"},
      {"repeated placeholder takes the same text", "%1-%1 %2", {"x", "y"}, "x-x y"},
      {"no placeholder left", "done", {"x", ""}, "done"},
      {"empty args after the last placeholder", "a=%1", {"1", "", "", "", ""}, "a=1"},
      {"empty arg fills its placeholder", "'%1' '%2'", {"", "b"}, "'' 'b'"},
      {"%0 and a lone % are not placeholders", "100% %0 %1", {"x"}, "100% %0 x"},
      {"inserted text is not scanned by the same call", "%1 %2", {"%2"}, "%2 %2"},
      {"quotes and blanks pass through", "SD '%1'", {"VUR SDI Router"}, "SD 'VUR SDI Router'"},
  };
  for (const row& r : rows) {
    vexa_string text(r.format);
    for (const char* a : r.args) {
      // arg returns the filled copy, so the result must be assigned back for the next call to go
      // on from it.
      text = text.arg(vexa_string(a));
    }
    EXPECT_EQ(str(text), r.result) << r.name;
  }

  const vexa_string format("a %1");
  (void)format.arg("b");
  EXPECT_EQ(str(format), "a %1") << "arg gives a copy and leaves the format alone";
}

TEST(VexaString, ArgWithNumbers) {
  // The empty text uses up %4 and leaves just the comma between the quotes. Were it skipped, -1
  // would land there and %5 would stay unfilled.
  const vexa_string format("RC %1 %2 %3 ',%4' %5");
  const vexa_string text = format.arg(7, 0, 0, 10)
                               .arg(INT_MIN, 0, 0, 10)
                               .arg(INT_MAX, 0, 0, 10)
                               .arg(vexa_string(""))
                               .arg(-1, 0, 0, 10);
  EXPECT_EQ(str(text), "RC 7 -2147483648 2147483647 ',' -1");
}

TEST(VexaString, Split) {
  struct row {
    const char* text;
    const char* before;
    const char* after;
    int result;
  };
  // The split is at the first separator, so "a=b=c" leaves "b=c" whole. "x=" and "x" give the same
  // two parts, and the result, 1 or 0, is what tells them apart.
  const row rows[] = {
      {"value=1", "value", "1", 1},
      {"a=b=c", "a", "b=c", 1},
      {"=x", "", "x", 1},
      {"x=", "x", "", 1},
      {"=", "", "", 1},
      // Without the separator the whole text is before it and nothing after.
      {"value", "value", "", 0},
      {"", "", "", 0},
  };
  for (const row& r : rows) {
    // Starting from "stale" shows that split writes both outputs in every row, also when there is
    // no separator and the second must become empty.
    vexa_string before("stale");
    vexa_string after("stale");
    const int result = vexa_string(r.text).split('=', before, after);
    EXPECT_EQ(str(before), r.before) << "text \"" << r.text << "\"";
    EXPECT_EQ(str(after), r.after) << "text \"" << r.text << "\"";
    EXPECT_EQ(result, r.result) << "text \"" << r.text << "\"";
  }

  // A text may be split into itself.
  vexa_string text("name=value");
  vexa_string after;
  // The source is also the first output, so split must not lose the part after the separator when
  // it stores the part before it.
  text.split('=', text, after);
  EXPECT_EQ(str(text), "name");
  EXPECT_EQ(str(after), "value");
}

TEST(VexaString, EqualityWithText) {
  EXPECT_TRUE(vexa_string("ActionAll") == "ActionAll");
  EXPECT_FALSE(vexa_string("ActionAll") == "actionall") << "case counts";
  // The prefix is tried on both sides, so a comparison that stops at the end of the shorter text
  // would fail one of these two.
  EXPECT_FALSE(vexa_string("Ack") == "AckAll");
  EXPECT_FALSE(vexa_string("AckAll") == "Ack");
  EXPECT_TRUE(vexa_string() == "");
  EXPECT_TRUE(vexa_string() == static_cast<const char*>(nullptr));
  EXPECT_FALSE(vexa_string("a") == static_cast<const char*>(nullptr));
  EXPECT_TRUE(vexa_string("a") != "b");
}

TEST(VexaString, EqualityWithNumber) {
  struct row {
    const char* text;
    int number;
    bool equal;
  };
  // Equality with a number compares the text with the number's plain decimal form, not the value.
  // "01" and "+1" do not equal 1, though toInt reads "007" as 7 and "+5" as 5, and the empty text
  // does not equal 0 although toInt gives 0 for it.
  const row rows[] = {
      {"1", 1, true},
      {"0", 0, true},
      {"-1", -1, true},
      {"-2147483648", INT_MIN, true},
      {"2147483647", INT_MAX, true},
      {"01", 1, false},
      {"+1", 1, false},
      {" 1", 1, false},
      {"1 ", 1, false},
      {"", 0, false},
      {"2", 1, false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(vexa_string(r.text) == r.number, r.equal) << "\"" << r.text << "\" == " << r.number;
  }
}

}  // namespace
