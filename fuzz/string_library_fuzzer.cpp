// The string library under arbitrary operations: number texts and toInt, arg chains, split,
// lists and their round trips, concatenation and comparison, each against what panel code
// relies on (and the choices the library's header documents).
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vexa/vexa_string.h"

namespace {

// A vexa_string is made from a C string, so it holds the text up to the first NUL.
std::string upToNul(const std::string& text) {
  // Without a NUL, find gives npos and substr keeps the whole text. The expected values have to be
  // cut the same way, or they would hold bytes that the library's string was never given.
  return text.substr(0, text.find('\0'));
}

// Copies through the C string conversion, so the copy ends at the first NUL. A wrong stored length
// would not show here, which is why length() is checked separately.
std::string str(const vexa_string& text) {
  return std::string(static_cast<const char*>(text));
}

// A sign, then at least one digit and nothing else, within int; anything else reads as 0.
int expectedInt(const std::string& text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Catches both the empty text and a sign with nothing after it.
  if (i == text.size()) {
    return 0;
  }
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return 0;
    }
    value = value * 10 + (text[i] - '0');
    // The bound is one above INT_MAX so that the digits of INT_MIN still get through: 2147483648
    // passes, 2147483649 returns 0. Stopping here also keeps value from overflowing on a long run
    // of digits.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      return 0;
    }
  }
  // The sign settles the one value left over from the loop's bound: "-2147483648" gives INT_MIN,
  // while "+2147483648" is above INT_MAX and gives 0.
  value = negative ? -value : value;
  return (value < INT_MIN || value > INT_MAX) ? 0 : static_cast<int>(value);
}

// The lowest placeholder %1..%9 present is filled at every place it stands; the inserted
// text is not looked at again.
std::string expectedArg(const std::string& format, const std::string& value) {
  // Zero stands for no placeholder found yet.
  char lowest = 0;
  // Stops one short of the end, so a closing '%' is plain text. Only one digit counts: "%12" is
  // the placeholder %1 followed by a 2.
  for (std::size_t i = 0; i + 1 < format.size(); ++i) {
    const char c = format[i + 1];
    if (format[i] == '%' && c >= '1' && c <= '9' && (lowest == 0 || c < lowest)) {
      lowest = c;
    }
  }
  if (lowest == 0) {
    return format;
  }
  std::string result;
  // Walks the format and not the result, so a "%1" inside value is not filled in this step, though
  // a later call can fill it. For example, "%2 %1 %1" with "a" gives "%2 a a".
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == lowest) {
      result += value;
      ++i;
    } else {
      result += format[i];
    }
  }
  return result;
}

// The empty text has no items, but empty items between or beside separators count: "a,,b" has
// three and "," has two. A NUL separator splits nothing, so the whole text is one item.
std::vector<std::string> expectedItems(const std::string& text, char separator) {
  std::vector<std::string> items;
  if (text.empty()) {
    return items;
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = separator == '\0' ? std::string::npos : text.find(separator, start);
    if (at == std::string::npos) {
      items.push_back(text.substr(start));
      return items;
    }
    items.push_back(text.substr(start, at - start));
    // After a closing separator start equals the text's size; the next find fails and substr adds
    // the empty last item.
    start = at + 1;
  }
}

void checkNumber(std::int32_t number) {
  const vexa_string text(number, 0, 0, 10);
  FUZZ_CHECK(str(text) == std::to_string(number), "number %d gave \"%s\"", number,
             static_cast<const char*>(text));
  FUZZ_CHECK(text.toInt() == number, "\"%s\" read back as %d", static_cast<const char*>(text),
             text.toInt());
  FUZZ_CHECK(text == number, "\"%s\" is not equal to %d", static_cast<const char*>(text), number);
  // Flipping the lowest bit gives a neighbour that differs from number and cannot overflow: 7
  // becomes 6, and INT_MAX becomes INT_MAX - 1.
  FUZZ_CHECK(!(text == (number ^ 1)), "\"%s\" equal to %d", static_cast<const char*>(text),
             number ^ 1);
}

void checkToInt(const std::string& raw) {
  const std::string text = upToNul(raw);
  const vexa_string value(text.c_str());
  FUZZ_CHECK(value.toInt() == expectedInt(text), "toInt(\"%s\") = %d, expected %d", text.c_str(),
             value.toInt(), expectedInt(text));
}

// Runs the library's chain and the model side by side, each step working on the result of the one
// before, so placeholders brought in by an inserted text take part in later steps.
void checkArgChain(vur_fuzz::byte_reader& in) {
  std::string expected = upToNul(in.text());
  vexa_string chained(expected.c_str());
  const unsigned steps = in.pick(10);
  for (unsigned i = 0; i < steps; ++i) {
    if (in.pick(4) == 0) {
      const std::int32_t number = in.int32();
      chained = chained.arg(number, 0, 0, 10);
      expected = expectedArg(expected, std::to_string(number));
    } else {
      const std::string value = upToNul(in.text());
      chained = chained.arg(vexa_string(value.c_str()));
      expected = expectedArg(expected, value);
    }
    // Compared after every step, so that the message carries the step at which the two part.
    FUZZ_CHECK(str(chained) == expected, "arg step %u gave \"%s\", expected \"%s\"", i,
               static_cast<const char*>(chained), expected.c_str());
    FUZZ_CHECK(chained.length() == expected.size(), "length %zu, expected %zu", chained.length(),
               expected.size());
  }
}

// Splits at the first separator only: "a,b,c" gives "a" and "b,c". With intoItself the source is
// also the target for the first part, so the call must cope with overwriting the text it reads.
void checkSplit(const std::string& raw, char separator, bool intoItself) {
  const std::string text = upToNul(raw);
  vexa_string whole(text.c_str());
  // Both targets start filled, so one that split leaves untouched shows up; without a separator,
  // after must come back empty.
  vexa_string before("left over");
  vexa_string after("left over");
  const int found =
      intoItself ? whole.split(separator, whole, after) : whole.split(separator, before, after);
  const vexa_string& head = intoItself ? whole : before;
  const std::size_t at = separator == '\0' ? std::string::npos : text.find(separator);
  if (at == std::string::npos) {
    FUZZ_CHECK(found == 0, "split found a separator that is not there");
    FUZZ_CHECK(str(head) == text && str(after).empty(), "split without separator of \"%s\"",
               text.c_str());
    return;
  }
  FUZZ_CHECK(found == 1, "split did not find the separator");
  FUZZ_CHECK(str(head) == text.substr(0, at), "before: \"%s\"", static_cast<const char*>(head));
  FUZZ_CHECK(str(after) == text.substr(at + 1), "after: \"%s\"", static_cast<const char*>(after));
}

void checkList(const std::string& raw, char separator) {
  const std::string text = upToNul(raw);
  const vexa_stringlist list(vexa_string(text.c_str()), separator);
  const std::vector<std::string> items = expectedItems(text, separator);
  FUZZ_CHECK(list.count() == items.size(), "%zu items, expected %zu", list.count(), items.size());
  std::size_t visited = 0;
  for (vexa_stringlistIterator it = list.begin(); it != list.end(); ++it) {
    // Tested before items[visited] is read below, since the iterator may yield more than the model
    // holds.
    FUZZ_CHECK(visited < items.size(), "iteration runs past the last item");
    FUZZ_CHECK(str(*it) == items[visited], "item %zu \"%s\", expected \"%s\"", visited,
               static_cast<const char*>(*it), items[visited].c_str());
    ++visited;
  }
  // Catches an iteration that ends too early.
  FUZZ_CHECK(visited == items.size(), "iteration visited %zu of %zu items", visited, items.size());
  // A NUL cannot stand inside a C string, so joining with it has no text to compare against.
  if (separator != '\0') {
    FUZZ_CHECK(str(list.toString(separator)) == text, "round trip of \"%s\" gave \"%s\"",
               text.c_str(), static_cast<const char*>(list.toString(separator)));
  }
  // Joined with a newline and split again, a list of texts without newlines is unchanged.
  if (separator != '\n' && text.find('\n') == std::string::npos) {
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is under test
    const vexa_stringlist copy(list);
    // Empty items must survive the trip too: "," split at the comma is joined as a single newline,
    // which splits into two items again.
    const vexa_stringlist again(copy.toString('\n'), '\n');
    const bool sameCount = again.count() == list.count() ||
                           (list.count() == 1 && items[0].empty() && again.count() == 0);
    FUZZ_CHECK(sameCount, "newline round trip: %zu items became %zu", list.count(), again.count());
  }
}

void checkConcatenation(const std::string& rawA, const std::string& rawB) {
  const std::string a = upToNul(rawA);
  const std::string b = upToNul(rawB);
  const vexa_string va(a.c_str());
  const vexa_string vb(b.c_str());
  FUZZ_CHECK(str(va + vb) == a + b, "text + text");
  FUZZ_CHECK(str(va + b.c_str()) == a + b, "text + C string");
  FUZZ_CHECK(str(a.c_str() + vb) == a + b, "C string + text");
  vexa_string appended(va);
  // Appends b twice, once as a text and once as a C string: "ab" and "c" give "abcc", of length 2
  // + 2 * 1.
  appended += vb;
  appended += b.c_str();
  FUZZ_CHECK(str(appended) == a + b + b, "+=");
  FUZZ_CHECK(appended.length() == a.size() + 2 * b.size(), "length after +=");
  FUZZ_CHECK((va == b.c_str()) == (a == b), "== with a C string");
  FUZZ_CHECK((va != b.c_str()) == (a != b), "!= with a C string");
  // Starts non-empty so that assigning an empty b must clear it.
  vexa_string assigned("x");
  assigned = b.c_str();
  FUZZ_CHECK(str(assigned) == b, "assignment from a C string");
  assigned = va;
  FUZZ_CHECK(str(assigned) == a, "assignment from a text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vur_fuzz::byte_reader in(data, size);
  // Ends when the input is used up, or after 64 operations so that a long input stays bounded.
  for (int step = 0; step < 64 && !in.empty(); ++step) {
    switch (in.pick(7)) {
      case 0:
        checkToInt(in.text());
        break;
      case 1:
        checkNumber(in.int32());
        break;
      case 2:
        checkArgChain(in);
        break;
      case 3: {
        // Any byte may be the separator, NUL included; the checks treat that one as never found.
        const char separator = static_cast<char>(in.byte());
        checkSplit(in.text(), separator, in.pick(2) == 1);
        break;
      }
      case 4: {
        const char separator = static_cast<char>(in.byte());
        checkList(in.text(), separator);
        break;
      }
      case 5: {
        // Read in its own statement because C++ leaves the order of evaluating call arguments
        // open; this way the first text is always a.
        const std::string a = in.text();
        checkConcatenation(a, in.text());
        break;
      }
      default: {
        // A null C string is the empty text.
        const vexa_string none(static_cast<const char*>(nullptr));
        FUZZ_CHECK(none.length() == 0 && none == "" && none.toInt() == 0, "null text");
        const vexa_stringlist empty(none, ',');
        FUZZ_CHECK(empty.count() == 0 && str(empty.toString('\n')).empty(), "empty list");
        break;
      }
    }
  }
  return 0;
}
