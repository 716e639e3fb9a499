// The scenario language: what each line means, that a malformed line is an error with its
// place (never skipped), and that a replay fails with the file, the line, what was expected
// and what came.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "panelhost/host_session.h"
#include "panelhost/replay.h"
#include "panelhost/scenario.h"
#include "panelhost/scenario_runner.h"
#include "panelhost/screen.h"

namespace panelhost {
namespace {

// Parses scenario text into steps, writes steps back as text, and replays short scenarios against
// the panel module, checking each result by value. Three tables drive the parameterized cases:
// malformed lines, steps with their written form, and scenarios whose replay must fail. A fourth
// group checks how texts around the base path are written and read back. The replay cases share a
// fixture that puts the text in a temporary file and leaves the path and transcript behind for the
// checks. The last tests go below the replay: they read a router configuration, open a session on
// it and look at the screen or a device link directly.
TEST(ScenarioLanguage, steps_and_their_arguments) {
  const scenario_parse p = parseScenario(
      "# a comment\n"
      "\n"
      "router 9 \"Big \\\"Router\\\"\" 16 32\n"
      "choose Sources 12\n"
      "  event 1 Take press=1\n"
      "revertive 7 34 12 \"Camera 12\"\n"
      "expect TP 'text=O'Brien' '1' 'NewSrcName'\n"
      "expect control NewSrcName text \"O'Brien Cam\"\n"
      "expect answer null\n"
      "expect answer \"null\"\n"
      "expect timer 1 stopped\n"
      "wait 1000\r\n",
      "t.scn");
  // An assertion that ends the test, because the lines below index into the steps and a failed
  // parse may hold none.
  ASSERT_TRUE(p.ok) << p.error;
  // Twelve lines give ten steps: the comment and the blank line add none.
  ASSERT_EQ(p.steps.size(), 10u);
  EXPECT_EQ(p.steps[0].kind, step_kind::router);
  EXPECT_EQ(p.steps[0].line, 3);
  EXPECT_EQ(p.steps[0].name, "Big \"Router\"");
  EXPECT_EQ(p.steps[0].device, 9);
  EXPECT_EQ(p.steps[0].sources, 16);
  EXPECT_EQ(p.steps[0].destinations, 32);
  EXPECT_EQ(p.steps[1].kind, step_kind::choose);
  // The two blanks before `event` are skipped. The panel is kept as text, not as a number.
  EXPECT_EQ(p.steps[2].panel, "1");
  EXPECT_EQ(p.steps[2].control, "Take");
  EXPECT_EQ(p.steps[2].message, "press=1");
  EXPECT_EQ(p.steps[3].text, "Camera 12");
  EXPECT_EQ(p.steps[4].kind, step_kind::expect_command);
  // A command is taken raw to the end of its line. The quote inside O'Brien has no partner, so
  // splitting this text into quoted words would break it.
  EXPECT_EQ(p.steps[4].text, "TP 'text=O'Brien' '1' 'NewSrcName'");
  EXPECT_EQ(p.steps[5].text, "O'Brien Cam");
  // A bare null means no answer at all, while the quoted "null" is an answer of four letters. The
  // quotes have to survive long enough in the parser to tell the two apart.
  EXPECT_TRUE(p.steps[6].answerNull);
  EXPECT_FALSE(p.steps[7].answerNull);
  EXPECT_EQ(p.steps[8].timer, 1);
  // The word `stopped` is stored as -1 in the same field that otherwise holds the interval.
  EXPECT_EQ(p.steps[8].ms, -1);
  // The last line ends in CR LF, so this also shows that the CR does not become part of the
  // number.
  EXPECT_EQ(p.steps[9].ms, 1000);
}

// One malformed line and a part of the message it must give. The row's name becomes part of the
// test's name.
struct bad_line {
  const char* name;
  // A std::string and not a pointer, since two rows build lines of about 100000 characters.
  std::string line;
  // Searched for within the message, so a row may leave out the "t.scn:1:" in front or the end of
  // a long message.
  const char* error;
};

// Rows come in near pairs that pin where a rule begins: `tick "1"` fails although the quoted text
// is a digit, and `expect link 7 "live"` fails although live is a valid state when written bare.
// `tick 99999999999` is all digits and is still refused as no number.
const bad_line kBadLines[] = {
    {"unknown_step", "chose Sources 12", "t.scn:1: unknown step \"chose\""},
    {"missing_argument", "choose Sources", "t.scn:1: expected: choose LIST INDEX"},
    {"extra_argument", "press Take now", "expected: press BUTTON"},
    {"not_a_number", "choose Sources twelve", "the index is not a number: \"twelve\""},
    {"quoted_number", "tick \"1\"", "the timer id is not a number"},
    {"number_too_big", "tick 99999999999", "not a number"},
    {"negative_wait", "wait -5", "cannot wait a negative time"},
    {"open_quote", "name 7 0 1 \"Cam", "a quoted text is not closed"},
    {"quote_runs_on", "name 7 0 1 \"Cam\"x", "runs into the next word"},
    {"bad_escape", "name 7 0 1 \"a\\n\"", "unknown escape"},
    {"expect_alone", "expect", "expect what?"},
    {"expect_unknown", "expect something", "expect a command text"},
    {"expect_lowercase_command", "expect tp 'text=1' '1' 'New'", "expect a command text"},
    {"expect_quoted_and_more", "expect \"RN 7\" 0", "expect \"TEXT\" takes one quoted text"},
    {"expect_answer_bare_word", "expect answer hello", "expect answer null, or a \"quoted\" text"},
    {"expect_timer_word", "expect timer 1 soon", "the interval is not a number"},
    {"expect_link_state", "expect link 7 up",
     "a link is connecting, live, lost or none, not \"up\""},
    {"expect_link_quoted_state", "expect link 7 \"live\"", "a link is connecting"},
    {"expect_link_alone", "expect link 7",
     "expected: expect link DEVICE connecting|live|lost|none"},
    {"router_zero", "router 0 \"R\" 1 1", "the device number must be from 1 to 65535"},
    {"router_number_past_files", "router 99999999 \"R\" 1 1",
     "the device number must be from 1 to 65535"},
    {"router_too_big", "router 3 \"R\" 5000 1", "from 1 to 4096"},
    {"router_unnamed", "router 3 \"\" 1 1", "empty device name"},
    {"router_name_with_tab", "router 3 \"R\tX\" 1 1",
     "a device name may hold no control character"},
    {"name_with_control", "name 7 0 1 \"a\x01b\"", "a name may hold no control character"},
    {"long_unknown_step", std::string(100000, 's'), "t.scn:1: unknown step \"sssssssss"},
    {"long_number", "tick 1" + std::string(100000, '0'), "the timer id is not a number: \"1000"},
};

// Messages quote a short prefix of what was wrong, however long it is.
constexpr std::size_t kLongestMessage = 256;

// Empty on purpose: the row carries all that a case needs.
class BadLines : public ::testing::TestWithParam<bad_line> {};

TEST_P(BadLines, are_errors_with_file_and_line) {
  const scenario_parse p = parseScenario(GetParam().line, "t.scn");
  EXPECT_FALSE(p.ok);
  // The printed message is cut to 1000 characters, so that a parser quoting the whole of a 100000
  // character line does not flood the test's output.
  EXPECT_NE(p.error.find(GetParam().error), std::string::npos) << p.error.substr(0, 1000);
  EXPECT_LE(p.error.size(), kLongestMessage) << p.error.substr(0, 1000);
}

// The row's name becomes the case's suffix. GoogleTest wants these unique and made of letters,
// digits and underscores, so a new row needs a name of its own in that form.
INSTANTIATE_TEST_SUITE_P(Table, BadLines, ::testing::ValuesIn(kBadLines),
                         [](const auto& row) { return std::string(row.param.name); });

// A step built as a writer would (the recorder), the line it is written as, and read back.
struct written_step {
  const char* name;
  step_kind kind;
  // Sets just the fields the case is about. The others keep the defaults of scenario_step, and
  // those defaults take part in writing the line. The lambdas capture nothing, which lets them
  // convert to this plain function pointer.
  void (*fill)(scenario_step&);
  // Compared whole, so spacing, quoting and the order of the arguments are all fixed by the row.
  const char* line;
};

// Holds at least one row for each kind of step; a test below counts them against stepInfos(). A
// new kind needs a row here, and a kind has several rows where its arguments can be left out or
// need quotes.
const written_step kWrittenSteps[] = {
    {"config", step_kind::config, [](scenario_step& s) { s.file = "/tmp/a b/router.json"; },
     "config \"/tmp/a b/router.json\""},
    {"router", step_kind::router,
     [](scenario_step& s) {
       s.device = 9;
       // Holds both characters that need an escape inside quotes: the quote is written as \" and
       // the backslash as \\.
       s.name = "Big \"Router\" \\ 1";
       s.sources = 16;
       s.destinations = 32;
     },
     "router 9 \"Big \\\"Router\\\" \\\\ 1\" 16 32"},
    {"router_none", step_kind::no_routers, [](scenario_step&) {}, "router none"},
    {"name", step_kind::name,
     [](scenario_step& s) {
       // The database is left at its default, which is written out as the 0 in `name 7 0 12`.
       s.device = 7;
       s.index = 12;
       s.name = "O'Brien Cam";
     },
     "name 7 0 12 \"O'Brien Cam\""},
    {"name_empty", step_kind::name,
     [](scenario_step& s) {
       // No name is set. It is still written, as "", unlike the optional text of a revertive,
       // which is left out.
       s.device = 7;
       s.database = 1;
       s.index = 1;
     },
     "name 7 1 1 \"\""},
    {"crosspoint", step_kind::crosspoint,
     [](scenario_step& s) {
       s.device = 7;
       // The line puts the destination before the source: destination 34 and source 12 give
       // `crosspoint 7 34 12`.
       s.destination = 34;
       s.source = 12;
     },
     "crosspoint 7 34 12"},
    {"start", step_kind::start, [](scenario_step&) {}, "start"},
    {"stop", step_kind::stop, [](scenario_step&) {}, "stop"},
    {"choose", step_kind::choose,
     [](scenario_step& s) {
       s.control = "Sources";
       s.index = 12;
     },
     "choose Sources 12"},
    {"choose_none", step_kind::choose,
     [](scenario_step& s) {
       // A name with a blank is quoted, while `Sources` above stays bare.
       s.control = "My List";
       s.index = -1;
     },
     "choose \"My List\" -1"},
    {"press", step_kind::press, [](scenario_step& s) { s.control = "Take"; }, "press Take"},
    {"event", step_kind::event,
     [](scenario_step& s) {
       s.panel = "1";
       // A leading quote would be read as the start of a quoted text, so this name is quoted and
       // its own quote escaped, although it holds no blank.
       s.control = "\"Knob";
       s.message = "a b=c\\";
     },
     "event 1 \"\\\"Knob\" \"a b=c\\\\\""},
    {"event_bare_backslash", step_kind::event,
     [](scenario_step& s) {
       s.panel = "1";
       s.control = "Take";
       // The text x\"y has no blank and does not begin with a quote, so it goes out bare. In a
       // bare word the backslash is an ordinary character; escaping it here would read back as a
       // different message.
       s.message = "x\\\"y";
     },
     "event 1 Take x\\\"y"},
    {"tick", step_kind::tick, [](scenario_step& s) { s.timer = 1; }, "tick 1"},
    {"wait", step_kind::wait, [](scenario_step& s) { s.ms = 1200; }, "wait 1200"},
    {"revertive", step_kind::revertive,
     [](scenario_step& s) {
       s.device = 7;
       s.index = 34;
       s.value = 12;
       s.text = "Camera 12";
     },
     "revertive 7 34 12 \"Camera 12\""},
    {"revertive_without_text", step_kind::revertive,
     [](scenario_step& s) {
       s.device = 7;
       s.index = 34;
       s.value = 12;
     },
     "revertive 7 34 12"},
    {"route", step_kind::route,
     [](scenario_step& s) {
       // Source first, then destination, the reverse of `crosspoint`: source 3 and destination 5
       // give `route 7 3 5`.
       s.device = 7;
       s.source = 3;
       s.destination = 5;
     },
     "route 7 3 5"},
    {"query", step_kind::query, [](scenario_step& s) { s.text = "return=all"; },
     "query return=all"},
    {"query_without_text", step_kind::query, [](scenario_step&) {}, "query"},
    {"raw", step_kind::raw,
     [](scenario_step& s) {
       s.code = 4;
       s.value = 1;
     },
     "raw 4 1"},
    {"raw_without_number", step_kind::raw, [](scenario_step& s) { s.code = 3; }, "raw 3"},
    {"show", step_kind::show, [](scenario_step&) {}, "show"},
    {"skip", step_kind::skip, [](scenario_step&) {}, "skip"},
    {"expect_command", step_kind::expect_command,
     [](scenario_step& s) { s.text = "TP 'text=O\"Brien' '1' 'New'"; },
     "expect TP 'text=O\"Brien' '1' 'New'"},
    // A text that reads otherwise as written is quoted: trailing blanks, no command.
    {"expect_command_trailing_blank", step_kind::expect_command,
     [](scenario_step& s) { s.text = "RN 7 0 1 "; }, "expect \"RN 7 0 1 \""},
    {"expect_command_no_command", step_kind::expect_command,
     [](scenario_step& s) { s.text = "hello \"you\""; }, "expect \"hello \\\"you\\\"\""},
    {"expect_command_empty", step_kind::expect_command, [](scenario_step&) {}, "expect \"\""},
    {"expect_reply", step_kind::expect_reply, [](scenario_step& s) { s.text = "null"; },
     "expect reply \"null\""},
    {"expect_reply_null", step_kind::expect_reply, [](scenario_step& s) { s.answerNull = true; },
     "expect reply null"},
    {"expect_nothing", step_kind::expect_nothing, [](scenario_step&) {}, "expect nothing"},
    {"expect_control", step_kind::expect_control,
     [](scenario_step& s) {
       s.control = "NewSrcName";
       s.property = "text";
       s.text = "Camera 12";
     },
     "expect control NewSrcName text \"Camera 12\""},
    {"expect_control_empty", step_kind::expect_control,
     [](scenario_step& s) {
       s.control = "New";
       s.property = "text";
     },
     "expect control New text \"\""},
    {"expect_answer", step_kind::expect_answer, [](scenario_step& s) { s.text = ""; },
     "expect answer \"\""},
    {"expect_answer_null", step_kind::expect_answer, [](scenario_step& s) { s.answerNull = true; },
     "expect answer null"},
    {"expect_crosspoint", step_kind::expect_crosspoint,
     [](scenario_step& s) {
       s.device = 7;
       s.destination = 34;
       s.source = 12;
     },
     "expect crosspoint 7 34 12"},
    {"expect_timer", step_kind::expect_timer,
     [](scenario_step& s) {
       s.timer = 1;
       s.ms = 1000;
     },
     "expect timer 1 1000"},
    {"expect_timer_stopped", step_kind::expect_timer,
     [](scenario_step& s) {
       s.timer = 2;
       // The counterpart of the parsing rule: -1 has to be written as the word `stopped`, not as a
       // number.
       s.ms = -1;
     },
     "expect timer 2 stopped"},
    {"expect_warning", step_kind::expect_warning,
     [](scenario_step& s) { s.text = "RN: index \"x\""; },
     "expect warning \"RN: index \\\"x\\\"\""},
    {"expect_link", step_kind::expect_link,
     [](scenario_step& s) {
       s.device = 7;
       s.text = "live";
     },
     "expect link 7 live"},
};

class WrittenSteps : public ::testing::TestWithParam<written_step> {};

// Goes both ways through the language: the step is written and compared with the row's line, then
// that line is parsed and compared with the step. A wrong writer and a parser wrong in the same
// way would agree with each other, so the text in between is checked as well.
TEST_P(WrittenSteps, read_back_as_the_step_they_were_written_from) {
  scenario_step step;
  step.kind = GetParam().kind;
  GetParam().fill(step);
  const std::string line = scenarioLine(step);
  EXPECT_EQ(line, GetParam().line);
  const scenario_parse read = parseScenarioLine(line, "t.scn", 1);
  ASSERT_TRUE(read.ok) << read.error;
  // A line written as a comment parses without error and gives no step, so being ok is not enough.
  ASSERT_EQ(read.steps.size(), 1u);
  EXPECT_TRUE(sameStep(read.steps[0], step)) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, WrittenSteps, ::testing::ValuesIn(kWrittenSteps),
                         [](const auto& row) { return std::string(row.param.name); });

// The set folds rows of one kind together, such as the four for expect_command, so kinds are
// counted and not rows. Adding an entry to stepInfos() without a row here makes the counts differ.
TEST(ScenarioLanguage, every_kind_of_step_is_written_in_the_table_of_written_steps) {
  std::set<step_kind> kinds;
  for (const written_step& w : kWrittenSteps) {
    kinds.insert(w.kind);
  }
  EXPECT_EQ(kinds.size(), stepInfos().size());
}

// No line holds a control character: the step says less, so it stays a comment, except
// for a warning's part, which the part before the cut still finds.
// A recording writes each command text so that the replay reads back exactly that text: the
// base path as a path's folder is ${base}, a '$' that would begin ${base} or ${$} is ${$}.
TEST(ScenarioLanguage, texts_around_the_base_path_read_back_whole) {
  // A base path that itself holds "${", so that its own characters could be taken for a
  // placeholder once written.
  const std::string base = "/m/${x}";
  const struct {
    // `text` is what the command holds, `written` what the file gets. The base becomes ${base}
    // just where a separator follows it: "/m/${x}x/p" merely begins alike and keeps its path, with
    // the '$' before '{' written as ${$}. In "$$ {base} $" no '$' stands right before a '{', so
    // nothing changes.
    std::string text, written;
  } cases[] = {
      {"PS '1' '/m/${x}/p.ui'", "PS '1' '${base}/p.ui'"},
      {"/m/${x}\\p.ui", "${base}\\p.ui"},
      {"text=/m/${x}", "text=/m/${$}{x}"},
      {"/m/${x}x/p", "/m/${$}{x}x/p"},
      {"${base}/p", "${$}{base}/p"},
      {"${$}", "${$}{$}"},
      {"$$ {base} $", "$$ {base} $"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(basePathWritten(c.text, base), c.written) << c.text;
    // Reading must undo writing exactly, whatever form the writer chose.
    EXPECT_EQ(withBasePath(basePathWritten(c.text, base), base), c.text) << c.text;
  }
  // A base path with its separator at the end; none at all.
  EXPECT_EQ(basePathWritten("/m/p", "/m/"), "${base}p");
  // With no base path there is nothing to shorten; an empty prefix must not match in front of the
  // separator.
  EXPECT_EQ(basePathWritten("a/b", ""), "a/b");
  // Without its closing brace, "${base" is plain text and stays as it is.
  EXPECT_EQ(withBasePath("${base}/p ${base", "/m"), "/m/p ${base");
  // A Windows base path: "${base}/" is it with its own backslash, both ways, so that one
  // scenario replays on either system; a '/' after it, which that would not give back,
  // leaves it unwritten.
  const std::string windows = "C:\\Panels";
  // The form of the base path decides which separator is used, not the system the test runs on, so
  // these lines hold on each platform.
  EXPECT_EQ(basePathWritten("PS '1' 'C:\\Panels\\p.ui'", windows), "PS '1' '${base}/p.ui'");
  EXPECT_EQ(withBasePath("PS '1' '${base}/p.ui'", windows), "PS '1' 'C:\\Panels\\p.ui'");
  // Written as ${base}/p.ui, this would read back as C:\Panels\p.ui, with another separator than
  // it came with.
  EXPECT_EQ(basePathWritten("C:\\Panels/p.ui", windows), "C:\\Panels/p.ui");
  // The base already ends in its separator, so the '/' after ${base} is absorbed: the result is
  // C:\p and not C:\\p.
  EXPECT_EQ(withBasePath("${base}/p", "C:\\"), "C:\\p");
}

TEST(ScenarioLanguage, a_text_with_a_control_character_is_cut_there) {
  scenario_step name;
  name.kind = step_kind::name;
  name.device = 7;
  name.index = 1;
  name.name = "Cam\n12";
  // The whole step turns into a comment, because "Cam" alone would give the entry a name it never
  // had. The 12 after the line break is dropped and the comment says so.
  EXPECT_EQ(scenarioLine(name),
            "# name 7 0 1 \"Cam\" (a text cut at a control character, which no line holds)");
  scenario_step warning;
  warning.kind = step_kind::expect_warning;
  warning.text = "bad\ttext";
  EXPECT_EQ(scenarioLine(warning), "expect warning \"bad\"");
}

TEST(ScenarioLanguage, a_malformed_line_anywhere_stops_the_whole_file) {
  const scenario_parse p = parseScenario("choose Sources 12\nshow\nfrobnicate\nshow\n", "t.scn");
  // Two good lines come first, and the parse as a whole still fails.
  EXPECT_FALSE(p.ok);
  EXPECT_NE(p.error.find("t.scn:3:"), std::string::npos) << p.error;
}

// Replays a scenario written to a file of its own.
class ReplayTest : public ::testing::Test {
 protected:
  // Writes `text` to a temporary file, replays it and returns whether it held; on a failure the
  // message is in `failure`. It also sets `path` and `transcript`, so checks that use either must
  // come after the call. `name` becomes part of the file's name and has to be valid there.
  bool replay(const std::string& name, const std::string& text, std::string& failure) {
    path = ::testing::TempDir() + "panelhost_" + name + ".scn";
    {
      // The inner block closes the stream, and so flushes it, before the replay opens the file.
      // Binary mode keeps the line ends as the scenario has them.
      std::ofstream out(path, std::ios::binary);
      out << text;
    }
    panel_options options;
    options.modulePath = VUR_MODULE_PATH;
    std::ostringstream out;
    const bool ok = replayScenarioFile(path, options, out, failure);
    transcript = out.str();
    // Removed whether the replay held or not. From here on `path` serves just to be compared with
    // the messages.
    std::remove(path.c_str());
    return ok;
  }
  std::string path;
  std::string transcript;
};

struct failing_scenario {
  const char* name;
  const char* text;
  const char* failure;  // part of the message; the line is checked as ":<line>:"
  // Counted from 1, and the line of the step at fault. For an unexpected warning this is the step
  // that caused it, even when a later step is the first to look.
  int line;
};

const failing_scenario kFailing[] = {
    {"wrong_command", "skip\nchoose Sources 12\nexpect TP 'text=13' '1' 'New'\n",
     "expected TP 'text=13' '1' 'New'\n  but came  TP 'text=12' '1' 'New'", 3},
    {"too_few_commands", "skip\npress Clear\nskip\nexpect CE '1' 'Take'\n",
     "expected CE '1' 'Take'\n  but the panel sent nothing more", 4},
    {"too_many_commands",
     "skip\nchoose Sources 12\nexpect TP 'text=12' '1' 'New'\nexpect nothing\n",
     "expected no further command\n  but came RN 7 0 12 (and 1 more)", 4},
    {"control_property", "choose Sources 12\nexpect control New text 13\n",
     "expected New text \"13\"\n  but it is \"12\"", 2},
    {"control_not_there", "expect control Knob text 1\n", "the panel shows no control \"Knob\"", 1},
    {"property_not_set", "expect control Take alarm ack\n", "but it is not set", 1},
    {"crosspoint", "expect crosspoint 7 34 12\n",
     "expected source 12 on destination 34\n  but it carries 34", 1},
    {"timer", "expect timer 1 1000\n", "expected timer 1 every 1000 ms\n  but it is stopped", 1},
    {"answer", "query return=all\nexpect answer \"x\"\n",
     "expected the answer \"x\"\n  but it was null", 2},
    {"answer_without_query", "expect answer null\n", "no query was sent", 1},
    {"reply",
     "skip\nchoose Sources 12\nexpect TP 'text=12' '1' 'New'\nexpect RN 7 0 12\n"
     "expect reply \"Camera 13\"\n",
     "expected the reply \"Camera 13\" to RN 7 0 12\n  but it was \"Camera 12\"", 5},
    {"reply_null",
     "skip\nchoose Sources 12\nexpect TP 'text=12' '1' 'New'\nexpect RN 7 0 12\n"
     "expect reply null\n",
     "expected the reply null to RN 7 0 12\n  but it was \"Camera 12\"", 5},
    {"reply_not_given",
     "skip\nchoose Sources 129\nexpect TP 'text=129' '1' 'New'\n"
     "expect RN 7 0 129\nexpect reply \"\"\n",
     "but it was null", 5},
    {"reply_without_command", "expect reply null\n", "no command was expected before", 1},
    {"router_after_start", "choose Sources 1\nrouter 8 \"R\" 2 2\n", "only be set up before", 2},
    {"disabled_button", "press Take\n", "refused: the button \"Take\" is disabled", 1},
    {"unknown_list", "choose Sauces 1\n", "refused: the panel has no list \"Sauces\"", 1},
    {"route_outside", "route 7 129 1\n", "refused: source 129 is not within 1 to 128", 1},
    // An unexpected warning fails at the line of the step that caused it.
    {"unexpected_warning", "raw 5 4096\ntick 3\nshow\n", "a warning no step expected", 1},
    {"unexpected_warning_last", "show\nraw 5 4096\n", "a warning no step expected", 2},
    {"unexpected_warning_then_expectations", "raw 5 4096\nexpect crosspoint 7 1 1\n",
     "a warning no step expected", 1},
    {"link_not_there", "expect link 7 live\n",
     "expected the link of device 7 live\n  but it is none", 1},
    {"link_of_no_device", "expect link 99 none\n", "no device 99", 1},
    {"expected_warning_missing", "expect warning \"cannot\"\n",
     "expected a warning holding \"cannot\"", 1},
    {"raw_record_code", "raw 2 5\n", "refused: code 2 carries a record", 1},
    {"after_stop", "stop\nchoose Sources 1\n", "refused: the panel was stopped", 2},
    {"config_missing", "config no_such_router.json\n", "no_such_router.json: cannot open the file",
     1},
    // The built-in router and seven of the largest fill all but a few entries.
    {"routers_past_the_total",
     "router 1 \"A\" 4096 4096\nrouter 2 \"B\" 4096 4096\nrouter 3 \"C\" 4096 4096\n"
     "router 4 \"D\" 4096 4096\nrouter 5 \"E\" 4096 4096\nrouter 6 \"F\" 4096 4096\n"
     "router 8 \"G\" 4096 4096\nrouter 9 \"H\" 4096 4096\n",
     "more than the limit of 65536", 8},
};

// ReplayTest already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class FailingScenarios : public ReplayTest,
                         public ::testing::WithParamInterface<failing_scenario> {};

TEST_P(FailingScenarios, name_the_line_what_was_expected_and_what_came) {
  const failing_scenario& c = GetParam();
  std::string failure;
  // If the replay passes against expectation, there is no failure text to show, so the transcript
  // is printed instead.
  EXPECT_FALSE(replay(c.name, c.text, failure)) << transcript;
  EXPECT_NE(failure.find(path + ":" + std::to_string(c.line) + ":"), std::string::npos) << failure;
  EXPECT_NE(failure.find(c.failure), std::string::npos) << failure;
}

INSTANTIATE_TEST_SUITE_P(Table, FailingScenarios, ::testing::ValuesIn(kFailing),
                         [](const auto& row) { return std::string(row.param.name); });

// Expectations take the panel's commands in order, each reply belonging to the command just before
// it, and `skip` passes over the rest of the start-up. The warning that `raw 5 4096` causes is
// then expected by the next line; left alone it would fail the replay, as the table above shows.
TEST_F(ReplayTest, a_scenario_that_holds_passes_and_prints_its_transcript) {
  std::string failure;
  EXPECT_TRUE(replay("passes",
                     "expect PS '1' '${base}/vur_orvel.vexa_ui'\n"
                     "expect reply \"OK\"\n"
                     "expect CD '1' 'Take'\n"
                     "expect reply null\n"
                     "skip\n"
                     "raw 5 4096\n"
                     "expect warning \"released-answer-known\"\n"
                     "expect link 7 none\n"
                     "show\n",
                     failure))
      << failure << "\n"
      << transcript;
  // This command was passed over by `skip`, yet it is in the transcript with its answer.
  EXPECT_NE(transcript.find("      > SD 'VUR SDI Router'    = \"7\""), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("| Take          button  [disabled ]"), std::string::npos)
      << transcript;
  // The panel is destroyed at the end and says so.
  EXPECT_NE(transcript.find("> AS"), std::string::npos) << transcript;
}

// The steps' syntaxes in the tables of docs/scenario-language.md, in order.
std::vector<std::string> documentedSteps() {
  // If the document cannot be opened, the loop reads nothing and the list stays empty, so the
  // comparison with the defined steps fails instead of passing unnoticed.
  std::ifstream in(std::string(VUR_SCENARIO_DIR) + "/../../docs/scenario-language.md");
  std::vector<std::string> out;
  bool inStepTable = false;
  for (std::string line; std::getline(in, line);) {
    // Just tables whose header begins with this cell are read. The flag holds until the first line
    // that does not begin with a bar, so rows of other tables are left out.
    if (line.rfind("| Step |", 0) == 0) {
      inStepTable = true;
    } else if (line.rfind('|', 0) != 0) {
      inStepTable = false;
    } else if (inStepTable && line.rfind("| `", 0) == 0) {
      const std::size_t end = line.find("` |");
      // Skips the three characters "| `" and stops before the closing backtick: "| `press BUTTON`
      // |" has that backtick at 15, and substr(3, 12) gives "press BUTTON". A row without the
      // closing mark is kept whole, so that it shows up as a difference.
      std::string syntax = end == std::string::npos ? line : line.substr(3, end - 3);
      // A table cell escapes its bars.
      for (std::size_t at = syntax.find("\\|"); at != std::string::npos;
           at = syntax.find("\\|", at)) {
        // Removes the backslash alone. The bar moves to `at`, where the search resumes, so
        // "connecting\|live" becomes "connecting|live".
        syntax.erase(at, 1);
      }
      out.push_back(syntax);
    }
  }
  return out;
}

TEST(ScenarioLanguage, the_docs_list_every_step_as_the_language_defines_it) {
  std::vector<std::string> defined;
  for (const step_info& s : stepInfos()) {
    defined.push_back(s.syntax);
  }
  // The vectors are compared entry by entry, so the document must also keep the order of
  // stepInfos().
  EXPECT_EQ(documentedSteps(), defined);
}

// `show` says what each button reads: its caption from the layout until the panel puts a
// text on it, then that text, beside its statesheet.
TEST(ScenarioLanguage, show_gives_each_buttons_text_and_statesheet) {
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  router_config_result config = readRouterConfig(options);
  ASSERT_TRUE(config.ok) << config.error;
  std::string error;
  std::unique_ptr<host_session> session = host_session::open(options, config.config, error);
  ASSERT_TRUE(session) << error;
  ASSERT_TRUE(session->start(error)) << error;
  // Draws the whole screen anew at each call and picks one control's line, so a change made
  // between two calls is seen.
  const auto lineOf = [&session](const std::string& control) {
    std::ostringstream out;
    printScreen(*session, out);
    std::istringstream lines(out.str());
    std::string line;
    while (std::getline(lines, line)) {
      // The blank after the name keeps "New" from matching the line of "NewSrcName".
      if (line.rfind("  | " + control + " ", 0) == 0) {
        return line;
      }
    }
    // Returned in place of a line, so that the failed comparison shows the screen as it was drawn.
    return "no line for " + control + " in:\n" + out.str();
  };
  EXPECT_EQ(lineOf("Take"), "  | Take          button  [disabled ] \"TAKE\"  ZQ_TakeHigh");
  EXPECT_EQ(lineOf("Clear"), "  | Clear         button  [ enabled ] \"CLEAR\"");
  // Sends the command straight to the host, with no action of the panel, so that nothing but the
  // text of Clear is meant to change.
  session->host().hostCommand("TP 'text=Camera 1' '1' 'Clear'", kHostCommandExecute);
  EXPECT_EQ(lineOf("Clear"), "  | Clear         button  [ enabled ] \"Camera 1\"");
}

TEST(ScenarioLanguage, expect_link_compares_the_state_of_the_device_link) {
  panel_options options;
  options.modulePath = VUR_MODULE_PATH;
  router_config_result config = readRouterConfig(options);
  ASSERT_TRUE(config.ok) << config.error;
  std::string error;
  std::unique_ptr<host_session> session = host_session::open(options, config.config, error);
  ASSERT_TRUE(session) << error;
  std::ostringstream out;
  scenario_runner runner("t.scn", ".", out);
  // Parses one line and runs its step on the shared session. A line that does not parse stops at
  // p.ok before at(0) is reached. The reason for a failed step is dropped, since the callers want
  // just true or false.
  auto holds = [&](const std::string& line) {
    const scenario_parse p = parseScenarioLine(line, "t.scn", 1);
    EXPECT_TRUE(p.ok) << p.error;
    std::string failure;
    return p.ok && runner.run(p.steps.at(0), *session, failure);
  };
  EXPECT_TRUE(holds("expect link 7 none"));
  for (const char* state : {"connecting", "live", "lost"}) {
    // The last argument describes the link and plays no part in the comparison: `expect link`
    // names the state alone.
    session->host().setLink(7, state, "127.0.0.1:9000 matrix 0.1.0");
    EXPECT_TRUE(holds(std::string("expect link 7 ") + state)) << state;
    EXPECT_FALSE(holds("expect link 7 none")) << state;
  }
  // The loop ends on "lost", so `live` no longer holds. Reordering its states would change what
  // this line checks.
  EXPECT_FALSE(holds("expect link 7 live"));
}

}  // namespace
}  // namespace panelhost
