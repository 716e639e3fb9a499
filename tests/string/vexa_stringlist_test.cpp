// vexa_stringlist as the panel scripts use it: the comma-separated list of controls from a
// reply, walked with its iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vexa/vexa_string.h"

namespace {

// Walks the list with only begin(), !=, ++ and *, so one comparison of the result checks the
// items, their order and their number. Each item is copied into a std::string, so the result does
// not depend on the list.
std::vector<std::string> items(const vexa_stringlist& list) {
  std::vector<std::string> result;
  for (vexa_stringlistIterator it = list.begin(); it != list.end(); ++it) {
    result.emplace_back(static_cast<const char*>(*it));
  }
  return result;
}

TEST(VexaStringList, FromText) {
  using texts = std::vector<std::string>;
  struct row {
    const char* text;
    texts expected;
  };
  // Every separator splits, so n commas give n + 1 items, empty ones included: "a,,b" has two
  // commas and three items. Only the empty text breaks this rule, with no items instead of one
  // empty one. Blanks are kept, as in " b".
  const row rows[] = {
      {"alm_1,alm_2,alm_3", texts{"alm_1", "alm_2", "alm_3"}},
      {"one", texts{"one"}},
      {"", texts{}},
      {"a,", texts{"a", ""}},
      {",a", texts{"", "a"}},
      {"a,,b", texts{"a", "", "b"}},
      {",", texts{"", ""}},
      {"with blank, b", texts{"with blank", " b"}},
  };
  for (const row& r : rows) {
    const vexa_stringlist list(vexa_string(r.text), ',');
    EXPECT_EQ(items(list), r.expected) << "text \"" << r.text << "\"";
    EXPECT_EQ(list.count(), r.expected.size()) << "text \"" << r.text << "\"";
  }
}

TEST(VexaStringList, ToString) {
  // The temporary list lives until the whole comparison is done, so its text can still be read
  // there.
  EXPECT_STREQ(vexa_stringlist(vexa_string("a,b,c"), ',').toString('\n'), "a\nb\nc");
  // The separator goes only between items: "a" and "" are joined by one newline, with nothing
  // after the empty item.
  EXPECT_STREQ(vexa_stringlist(vexa_string("a,"), ',').toString('\n'), "a\n");
  EXPECT_STREQ(vexa_stringlist(vexa_string(""), ',').toString('\n'), "");
  EXPECT_STREQ(vexa_stringlist().toString('\n'), "");
}

TEST(VexaStringList, EmptyAndCopiedLists) {
  const vexa_stringlist empty;
  EXPECT_FALSE(empty.begin() != empty.end()) << "an empty list's loop runs no step";
  EXPECT_EQ(empty.count(), 0u);

  // Declared outside the block so that it is still there when original is destroyed, which the
  // last check needs.
  vexa_stringlist copy;
  {
    const vexa_stringlist original(vexa_string("x,y"), ',');
    copy = original;
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what is tested
    const vexa_stringlist constructed(original);
    EXPECT_EQ(items(constructed), (std::vector<std::string>{"x", "y"}));
  }
  EXPECT_EQ(items(copy), (std::vector<std::string>{"x", "y"})) << "a copy outlives its source";
}

TEST(VexaStringList, IteratorVisitsEachItemOnceInOrder) {
  // The repeated "a" would show up an iterator that finds its place by an item's text instead of
  // its position.
  const vexa_stringlist list(vexa_string("c,a,b,a"), ',');
  std::vector<std::string> seen;
  int steps = 0;
  for (vexa_stringlistIterator it = list.begin(); it != list.end(); ++it) {
    seen.emplace_back(static_cast<const char*>(*it));
    // A fifth step ends the test here, so an iterator that never equals end() fails instead of
    // looping forever.
    ASSERT_LE(++steps, 4) << "the loop does not reach end()";
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"c", "a", "b", "a"}));

  // The item read through the iterator is the text itself, usable as a vexa_string.
  vexa_stringlistIterator it = list.begin();
  ++it;
  EXPECT_TRUE(*it == "a");
  EXPECT_EQ((*it).length(), 1u);
}

}  // namespace
