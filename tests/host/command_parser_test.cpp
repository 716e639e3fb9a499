// The host reads every command text the module may send, and refuses anything else with a
// message that names the fault.
#include <gtest/gtest.h>

#include <fstream>

#include "panelhost/command_parser.h"

namespace panelhost {
namespace {

// One accepted text with what the parser must make of it. The name becomes the suffix of the
// generated test's name, so it has to be unique and made of letters, digits and underscores.
struct good_case {
  const char* name;
  const char* text;
  command_kind kind;
  // Expected fields, as "key=value" pairs checked below (unlisted fields are not checked).
  std::vector<std::pair<std::string, std::string>> fields;
};

// Turns one field of a parsed command into text, so that a table row can state any expectation as
// a string: numbers in decimal, flags as "1" or "0".
std::string field(const host_command& c, const std::string& key) {
  if (key == "panel") {
    return c.panel;
  }
  if (key == "control") {
    return c.control;
  }
  if (key == "property") {
    return c.property;
  }
  if (key == "value") {
    return c.value;
  }
  if (key == "path") {
    return c.path;
  }
  if (key == "extra") {
    return c.extra;
  }
  if (key == "selector") {
    return c.selector;
  }
  if (key == "name") {
    return c.name;
  }
  if (key == "routeText") {
    return c.routeText;
  }
  if (key == "routeFlag") {
    return c.routeFlag ? "1" : "0";
  }
  if (key == "device") {
    return std::to_string(c.device);
  }
  if (key == "database") {
    return std::to_string(c.database);
  }
  if (key == "index") {
    return std::to_string(c.index);
  }
  if (key == "first") {
    return std::to_string(c.first);
  }
  if (key == "last") {
    return std::to_string(c.last);
  }
  if (key == "add") {
    return c.add ? "1" : "0";
  }
  if (key == "timerId") {
    return std::to_string(c.timerId);
  }
  if (key == "hasInterval") {
    return c.hasInterval ? "1" : "0";
  }
  if (key == "intervalMs") {
    return std::to_string(c.intervalMs);
  }
  // A misspelt key in the table is recorded as a failure here, so it cannot pass unnoticed even
  // where the expected value is the empty string returned below.
  ADD_FAILURE() << "no field " << key;
  return "";
}

// The table feeds the parse test, the damage test and the round trip, so a new row is covered by
// all three. The TP rows fix how loose text is split: 'text=a=b' divides at its first equals sign
// into "text" and "a=b", and 'hello' without one counts as the value of "text". Quotes inside the
// first field are kept, because the last two quoted fields are the panel and the control: 'text=A'
// '2' 'Take' '1' 'New' gives the value A' '2' 'Take, panel 1 and control New.
const good_case kGood[] = {
    {"tp_property",
     "TP 'text=12' '1' 'New'",
     command_kind::text_put,
     {{"property", "text"}, {"value", "12"}, {"panel", "1"}, {"control", "New"}}},
    {"tp_blank",
     "TP 'text=---' '1' 'DestName'",
     command_kind::text_put,
     {{"property", "text"}, {"value", "---"}, {"control", "DestName"}}},
    {"tp_empty_value",
     "TP 'text=' '1' 'NewSrcName'",
     command_kind::text_put,
     {{"property", "text"}, {"value", ""}}},
    {"tp_value_with_equals",
     "TP 'text=a=b' '1' 'Old'",
     command_kind::text_put,
     {{"property", "text"}, {"value", "a=b"}}},
    {"tp_whole_text_without_equals",
     "TP 'hello' '1' 'Old'",
     command_kind::text_put,
     {{"property", "text"}, {"value", "hello"}}},
    {"tp_apostrophe_in_name",
     "TP 'text=O'Brien' '1' 'OldSrcName'",
     command_kind::text_put,
     {{"value", "O'Brien"}, {"panel", "1"}, {"control", "OldSrcName"}}},
    {"tp_name_that_looks_like_fields",
     "TP 'text=A' '2' 'Take' '1' 'New'",
     command_kind::text_put,
     {{"value", "A' '2' 'Take"}, {"panel", "1"}, {"control", "New"}}},
    {"tp_statesheet",
     "TP 'statesheet=ZQ_TakeHigh' '1' 'Take'",
     command_kind::text_put,
     {{"property", "statesheet"}, {"value", "ZQ_TakeHigh"}, {"control", "Take"}}},
    {"tg",
     "TG '1' 'alm_1' 'value'",
     command_kind::text_get,
     {{"panel", "1"}, {"control", "alm_1"}, {"property", "value"}}},
    {"ce", "CE '1' 'Take'", command_kind::control_enable, {{"panel", "1"}, {"control", "Take"}}},
    {"cd", "CD '1' 'Take'", command_kind::control_disable, {{"panel", "1"}, {"control", "Take"}}},
    {"ps_two_fields",
     "PS '1' 'vur_orvel.vexa_ui'",
     command_kind::panel_show,
     {{"panel", "1"}, {"path", "vur_orvel.vexa_ui"}, {"extra", ""}}},
    {"ps_with_base",
     "PS '1' '/opt/panels/vur_orvel.vexa_ui'",
     command_kind::panel_show,
     {{"path", "/opt/panels/vur_orvel.vexa_ui"}}},
    {"ps_apostrophe_in_path",
     "PS '1' '/home/o'neill/vur_orvel.vexa_ui'",
     command_kind::panel_show,
     {{"path", "/home/o'neill/vur_orvel.vexa_ui"}, {"extra", ""}}},
    {"ps_extra",
     "PS '1' 'a.vexa_ui' 'x'",
     command_kind::panel_show,
     {{"path", "a.vexa_ui"}, {"extra", "x"}}},
    {"xi", "XI '1' 'alm_'", command_kind::list_controls, {{"panel", "1"}, {"selector", "alm_"}}},
    {"xi_empty_selector", "XI '1' ''", command_kind::list_controls, {{"selector", ""}}},
    {"sd", "SD 'VUR SDI Router'", command_kind::device_lookup, {{"name", "VUR SDI Router"}}},
    {"rc",
     "RC 7 12 34 ',' 0",
     command_kind::route,
     {{"device", "7"}, {"first", "12"}, {"last", "34"}, {"routeText", ""}, {"routeFlag", "0"}}},
    {"rc_text_and_flag",
     "RC 7 1 2 ',it's here' 1",
     command_kind::route,
     {{"routeText", "it's here"}, {"routeFlag", "1"}}},
    {"rc_device_0", "RC 0 12 34 ',' 0", command_kind::route, {{"device", "0"}}},
    {"rn",
     "RN 7 0 12",
     command_kind::name_lookup,
     {{"device", "7"}, {"database", "0"}, {"index", "12"}}},
    {"rn_negative_index", "RN 7 1 -1", command_kind::name_lookup, {{"index", "-1"}}},
    {"rr",
     "RR 7 1 128",
     command_kind::revertives_register,
     {{"device", "7"}, {"first", "1"}, {"last", "128"}, {"add", "0"}}},
    {"rr_add", "RR 7 1 128 'ADD'", command_kind::revertives_register, {{"add", "1"}}},
    {"rp",
     "RP 7 1 128",
     command_kind::revertives_poll,
     {{"device", "7"}, {"first", "1"}, {"last", "128"}}},
    {"et_start",
     "ET 1 1000",
     command_kind::timer,
     {{"timerId", "1"}, {"hasInterval", "1"}, {"intervalMs", "1000"}}},
    {"et_stop", "ET 1", command_kind::timer, {{"timerId", "1"}, {"hasInterval", "0"}}},
    {"et_largest",
     "ET 2147483647 -2147483648",
     command_kind::timer,
     {{"timerId", "2147483647"}, {"intervalMs", "-2147483648"}}},
    {"as", "AS", command_kind::script_stopped, {}},
};

class GoodCommands : public ::testing::TestWithParam<good_case> {};

// The kind is checked for every row, and then only the fields the row lists; "as" lists none, so
// its kind is the whole expectation.
TEST_P(GoodCommands, parse) {
  const good_case& c = GetParam();
  const parse_result r = parseCommand(c.text);
  // Fatal, because the command's fields mean nothing after a refusal.
  ASSERT_TRUE(r.ok) << c.text << ": " << r.error;
  EXPECT_EQ(r.command.kind, c.kind);
  for (const auto& [key, value] : c.fields) {
    EXPECT_EQ(field(r.command, key), value) << key;
  }
}

// The third argument names each test after its row instead of its position, so a failure points at
// the row and the names survive a reordering of the table.
INSTANTIATE_TEST_SUITE_P(Table, GoodCommands, ::testing::ValuesIn(kGood),
                         [](const auto& row) { return std::string(row.param.name); });

// One text that must be refused, with a fragment its reason has to contain. The fragment must not
// be empty, since an empty string is found in every message.
struct bad_case {
  const char* name;
  const char* text;
  const char* error;  // part of the message
};

// Several rows sit right beside an accepted form: 2147483648 is refused here while kGood takes
// 2147483647, "RC" needs flag 0 or 1 and so refuses 2, and a doubled blank between fields is an
// error, not skipped.
const bad_case kBad[] = {
    {"empty", "", "too short"},
    {"one_letter", "T", "too short"},
    {"unknown_code", "ZZ 1 2", "unknown command \"ZZ\""},
    {"lower_case", "tp 'text=1' '1' 'New'", "unknown command \"tp\""},
    {"no_blank_after_code", "TP'text=1' '1' 'New'", "no blank after"},
    {"tp_no_fields", "TP", "no fields"},
    {"tp_two_fields", "TP '1' 'New'", "quoted"},
    {"tp_unquoted_control", "TP 'text=1' '1' New", "field 3"},
    {"tp_quote_in_control", "TP 'text=1' '1' 'Ne'w'", "field 3"},
    {"tp_open_quote", "TP 'text=1' '1' 'New", "field 3"},
    {"tp_double_blank", "TP 'text=1'  '1' 'New'", "quoted"},
    {"tg_two_fields", "TG '1' 'Take'", "quoted"},
    {"ce_one_field", "CE 'Take'", "quoted"},
    {"cd_trailing_blank", "CD '1' 'Take' ", "field 2"},
    {"ps_one_field", "PS '1'", "PS"},
    {"ps_empty_path", "PS '1' ''", "empty path"},
    {"sd_unquoted", "SD VUR", "quoted"},
    {"rc_no_text", "RC 7 12 34 0", "RC"},
    {"rc_text_without_comma", "RC 7 12 34 'x' 0", "comma"},
    {"rc_bad_flag", "RC 7 12 34 ',' 2", "flag"},
    {"rc_letter_source", "RC 7 x 34 ',' 0", "source is not a number"},
    {"rc_too_few_numbers", "RC 7 34 ',' 0", "device source destination"},
    {"rn_two_numbers", "RN 7 0", "device database index"},
    {"rn_four_numbers", "RN 7 0 1 2", "device database index"},
    {"rn_letter", "RN 7 0 x", "index is not a number: \"x\""},
    {"rn_plus_sign", "RN 7 0 +1", "not a number"},
    {"rn_overflow", "RN 7 0 2147483648", "not a number"},
    {"rn_minus_only", "RN 7 0 -", "not a number"},
    {"rn_double_blank", "RN 7  0 1", "device database index"},
    {"rr_bad_fourth", "RR 7 1 128 ADD", "'ADD'"},
    {"rp_add", "RP 7 1 128 'ADD'", "device first last"},
    {"et_no_id", "ET ", "no fields"},
    {"et_three_numbers", "ET 1 2 3", "id [interval]"},
    {"et_letter", "ET one", "timer id is not a number"},
    {"as_with_field", "AS 1", "takes no fields"},
};

class BadCommands : public ::testing::TestWithParam<bad_case> {};

// Checking the reason as well as the refusal shows that the text failed for the intended fault and
// not for an earlier one.
TEST_P(BadCommands, are_refused_with_a_reason) {
  const bad_case& c = GetParam();
  const parse_result r = parseCommand(c.text);
  EXPECT_FALSE(r.ok) << c.text;
  EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
}

INSTANTIATE_TEST_SUITE_P(Table, BadCommands, ::testing::ValuesIn(kBad),
                         [](const auto& row) { return std::string(row.param.name); });

// A field of any size is named in the reason by its first bytes only, control characters
// escaped, so a module's huge or multi-line text cannot flood a warning.
TEST(CommandParser, reasons_clip_the_field_they_quote) {
  // Far longer than the limit checked below, so a reason that quoted the field whole would be sure
  // to exceed it.
  const std::string huge(100000, '7');
  // The oversized part lands in a different place each time: the command code, a number, the route
  // flag and the fourth field of "RR". The last text has a line break where the blank belongs. It
  // is spelled as std::string because the elements of the braced list must all have one type for
  // the loop to deduce it.
  for (const std::string& text : {"Z" + huge, "RN 7 0 x" + huge, "RC 7 12 34 ',' 1" + huge,
                                  "RR 7 1 128 A" + huge, std::string("ZZ\n1")}) {
    const parse_result r = parseCommand(text.c_str());
    EXPECT_FALSE(r.ok);
    // The limit covers the fixed wording plus the clipped quotation.
    EXPECT_LT(r.error.size(), 120u) << r.error;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
  }
}

// Only the presence of a reason is required, not its wording.
TEST(CommandParser, null_text_is_refused) {
  const parse_result r = parseCommand(nullptr);
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

// Every prefix of a valid text, and the text with any one byte changed, is read without
// fault (ok or refused); a fixed seed so a failure can be replayed.
TEST(CommandParser, damaged_texts_never_break_it) {
  const unsigned seed = 20240611;
  std::uint32_t state = seed;
  // The state is captured by reference, so one sequence runs on through all rows. Inserting a row
  // in kGood therefore changes the damage done to the rows after it, and a failure replays only
  // with the same table.
  auto next = [&state]() {
    // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
    state = state * 1664525u + 1013904223u;
    // The low bits of such a generator repeat after very few steps, the lowest one simply
    // alternating, so the bottom eight are dropped before the callers take remainders.
    return state >> 8;
  };
  for (const good_case& g : kGood) {
    const std::string text = g.text;
    // The bound is inclusive, so both the empty text and the whole text are tried: "AS" gives "",
    // "A" and "AS". The results are ignored because a prefix may itself be valid, as "ET 1" is
    // within "ET 1 1000".
    for (std::size_t n = 0; n <= text.size(); ++n) {
      (void)parseCommand(text.substr(0, n).c_str());
    }
    for (int round = 0; round < 200; ++round) {
      std::string damaged = text;
      // The remainder needs a text that is not empty, so kGood must not hold an empty one.
      const std::size_t at = next() % damaged.size();
      // Yields 1 to 255 and never 0, because a zero byte would end the C string early and turn the
      // case into another prefix. The new byte may equal the old one, which leaves the text valid.
      damaged[at] = static_cast<char>(1 + next() % 255);
      const parse_result r = parseCommand(damaged.c_str());
      // Either outcome is allowed; the rule checked is that an accepted text carries no reason.
      if (r.ok) {
        EXPECT_TRUE(r.error.empty()) << "seed " << seed << ": " << damaged;
      }
    }
  }
}

// What the module sends is what the host reads: each accepted text, written out through the
// language's rows, reads back as the same command.
TEST(CommandLanguage, written_commands_read_back) {
  for (const good_case& g : kGood) {
    const parse_result first = parseCommand(g.text);
    ASSERT_TRUE(first.ok) << g.text;
    const std::string written = writeCommand(first.command);
    const parse_result again = parseCommand(written.c_str());
    ASSERT_TRUE(again.ok) << g.text << " written as " << written << ": " << again.error;
    // Compared with the first written form and not with the table's text, because two texts can
    // mean the same command: 'hello' and 'text=hello' both give property "text" and value "hello".
    EXPECT_EQ(writeCommand(again.command), written) << g.text;
    // Stable text alone would also fit a command written out as some other kind, so the kind is
    // held against the table.
    EXPECT_EQ(again.command.kind, g.kind) << written;
  }
}

// docs/host-commands.md lists the language's rows, each by its form, in order; a command
// added to the language and not to the page fails here.
TEST(CommandLanguage, the_docs_list_every_command) {
  // The path is joined from adjacent string literals, so VUR_DOCS_DIR must be defined as a quoted
  // literal by the build.
  std::ifstream page(VUR_DOCS_DIR "/host-commands.md");
  ASSERT_TRUE(page) << VUR_DOCS_DIR "/host-commands.md";
  std::vector<std::string> listed;
  for (std::string line; std::getline(page, line);) {
    // With position 0, rfind looks only at the start of the line. Every line opening with a bar, a
    // blank and a backtick counts as a command row, so another table on the page with a
    // code-formatted first cell would be collected too.
    if (line.rfind("| `", 0) == 0) {
      // The search starts behind the three opening characters: for a row beginning "| `AS` |" the
      // closing backtick is at 5, and the two characters from 3 on give "AS".
      const std::size_t end = line.find('`', 3);
      ASSERT_NE(end, std::string::npos) << line;
      listed.push_back(line.substr(3, end - 3));
    }
  }
  std::vector<std::string> forms;
  for (const command_form& form : commandForms()) {
    forms.emplace_back(form.syntax);
  }
  // Compares whole lists, so a missing, extra, repeated or misplaced row fails, as does any
  // difference in the spelling of a form.
  EXPECT_EQ(listed, forms);
}

}  // namespace
}  // namespace panelhost
