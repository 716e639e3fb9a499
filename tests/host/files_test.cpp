// The layout and router files: the panel's own layout reads as the ten controls the panel
// addresses, and a faulty file is refused with the file, the line and the column of the
// fault. No input file, however large or odd, makes a reader hold much or wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <tuple>
#include <variant>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "panelhost/input_file.h"
#include "panelhost/layout.h"
#include "panelhost/router_config.h"
#include "panelhost/scenario.h"
#include "panelhost/text_rules.h"

namespace panelhost {
namespace {

// The size check and the lookups by name work together: an added control fails the count, and a
// renamed one fails its lookup. Neither check alone would notice both.
TEST(LayoutFile, the_panels_layout_holds_its_ten_controls_and_two_statesheets) {
  const layout_result r = readLayoutFile(VUR_LAYOUT_PATH);
  // ASSERT ends the test here, so a failed read shows its own message instead of a run of missing
  // controls.
  ASSERT_TRUE(r.ok) << r.error;
  const struct {
    const char* name;
    const char* kind;
  } expected[] = {{"Sources", "list"},   {"Destinations", "list"}, {"Take", "button"},
                  {"Clear", "button"},   {"New", "text"},          {"NewSrcName", "text"},
                  {"Did", "text"},       {"DestName", "text"},     {"Old", "text"},
                  {"OldSrcName", "text"}};
  EXPECT_EQ(r.layout.controls.size(), std::size(expected));
  for (const auto& e : expected) {
    const layout_control* c = r.layout.control(e.name);
    // A null pointer would be dereferenced on the next line, so a missing control has to end the
    // test and not merely be noted.
    ASSERT_NE(c, nullptr) << e.name;
    EXPECT_EQ(c->kind, e.kind) << e.name;
  }
  // Getting here means the loop found both lists, so these lookups give no null pointer. The two
  // lists differ by database number: 0 for Sources and 1 for Destinations.
  EXPECT_EQ(r.layout.control("Sources")->device, "VUR SDI Router");
  EXPECT_EQ(r.layout.control("Sources")->database, 0);
  EXPECT_EQ(r.layout.control("Destinations")->database, 1);
  EXPECT_TRUE(r.layout.hasStatesheet("ZQ_TakeHigh"));
  EXPECT_TRUE(r.layout.hasStatesheet("ZQ_TakeLow"));
}

// One row of a refusal table, used for layouts and router configurations alike. The name becomes
// part of a test's name, so it must be unique in its table and hold only letters, digits and
// underscores.
struct bad_file {
  const char* name;
  // A std::string and not a char pointer, because some rows are built at start-up with 100000
  // characters and one holds a real NUL byte, which would end a C string early.
  std::string text;
  const char* error;  // part of the message, the place included
};

// Messages quote a short prefix of what was wrong, however long it is.
constexpr std::size_t kLongestMessage = 300;

// Opens and closes the same number of lists, so the text is well formed and depth is its only
// fault. The enclosing object is level 1 and the first bracket level 2. After the 13 characters of
// {"controls": that bracket is at column 14, so level 33, the first past the limit of 32, is at
// column 45. The configuration's shorter key moves it to column 44.
std::string nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

const bad_file kBadLayouts[] = {
    {"empty", "", "x.ui:1:1: not JSON"},
    {"cut_short", "{\n  \"controls\": [\n", "x.ui:3:1: not JSON"},
    {"trailing_comma", "{\"controls\": [ {\"name\": \"A\", \"kind\": \"text\"}, ]}",
     "x.ui:1:47: not JSON"},
    {"not_an_object", "[1, 2]", "x.ui:1:1: (top level): expected an object"},
    {"no_controls", "{\"title\": \"t\"}", "x.ui:1:1: controls: missing \"controls\""},
    {"controls_not_a_list", "{\"controls\": 3}", "x.ui:1:14: controls: expected a list"},
    {"unknown_top_key", "{\"controls\": [], \"colour\": 1}",
     "x.ui:1:28: colour: unknown key \"colour\""},
    {"missing_kind", "{\"controls\": [\n  {\"name\": \"Take\"}\n]}",
     "x.ui:2:3: controls[0].kind: missing \"kind\""},
    {"bad_kind",
     "{\"controls\": [\n  {\"name\": \"A\", \"kind\": \"text\"},\n  {\"name\": \"B\", \"kind\": "
     "\"knob\"}\n]}",
     "x.ui:3:25: controls[1].kind: \"knob\" is not one of list, button, text"},
    {"duplicate_name",
     "{\"controls\": [{\"name\": \"A\", \"kind\": \"text\"}, {\"name\": \"A\", \"kind\": "
     "\"text\"}]}",
     "controls[1].name: a second control named \"A\""},
    {"quote_in_name", "{\"controls\": [{\"name\": \"A'B\", \"kind\": \"text\"}]}",
     "controls[0].name: a control name may hold neither a quote nor a comma"},
    {"list_without_device", "{\"controls\": [{\"name\": \"L\", \"kind\": \"list\"}]}",
     "controls[0].device: missing \"device\""},
    {"list_database_not_number",
     "{\"controls\": [{\"name\": \"L\", \"kind\": \"list\", \"device\": \"R\", \"database\": "
     "\"0\"}]}",
     "controls[0].database: expected a whole number"},
    {"text_with_device",
     "{\"controls\": [{\"name\": \"T\", \"kind\": \"text\", \"device\": \"R\"}]}",
     "controls[0].device: only a list is filled from a device"},
    {"negative_place", "{\"controls\": [{\"name\": \"T\", \"kind\": \"text\", \"x\": -1}]}",
     "controls[0].x: -1 is outside 0 to 100000"},
    {"enabled_not_flag",
     "{\"controls\": [{\"name\": \"T\", \"kind\": \"button\", \"enabled\": \"no\"}]}",
     "controls[0].enabled: expected true or false"},
    {"unknown_statesheet",
     "{\"statesheets\": {\"On\": {}}, \"controls\": [{\"name\": \"T\", \"kind\": \"button\", "
     "\"properties\": {\"statesheet\": \"Off\"}}]}",
     "controls[0].properties.statesheet: no statesheet \"Off\""},
    {"property_not_text",
     "{\"controls\": [{\"name\": \"T\", \"kind\": \"text\", \"properties\": {\"text\": [1]}}]}",
     "controls[0].properties.text: expected a text or a whole number"},
    {"misspelt_control_key",
     "{\"controls\": [{\"name\": \"T\", \"kind\": \"text\", \"lable\": \"x\"}]}",
     "controls[0].lable: unknown key"},
    {"number_too_large", "{\"controls\": [],\n \"width\": 4E400}",
     "x.ui:2:11: not JSON: number too large"},
    {"name_with_line_break", "{\"controls\": [{\"name\": \"A\\nB\", \"kind\": \"text\"}]}",
     "x.ui:1:24: controls[0].name: a control name may hold no control character"},
    {"name_with_nul", "{\"controls\": [{\"name\": \"A\\u0000B\", \"kind\": \"text\"}]}",
     "controls[0].name: a control name may hold no control character"},
    {"statesheet_name_with_tab", "{\"statesheets\": {\"A\\tB\": {}}, \"controls\": []}",
     "statesheets.A\\x09B: a statesheet name may hold no control character"},
    {"property_value_with_nul",
     "{\"controls\": [{\"name\": \"T\", \"kind\": \"text\", \"properties\": {\"text\": "
     "\"a\\u0000b\"}}]}",
     "controls[0].properties.text: a property value may hold no NUL"},
    {"duplicate_key",
     "{\"controls\": [\n  {\"name\": \"T\", \"kind\": \"button\", \"kind\": \"text\"}\n]}",
     "x.ui:2:43: controls[0].kind: the key \"kind\" is given twice"},
    {"duplicate_top_key", "{\"controls\": [], \"title\": \"a\", \"controls\": []}",
     "x.ui:1:44: controls: the key \"controls\" is given twice"},
    {"nested_too_deep", "{\"controls\": " + nested(1000) + "}",
     "x.ui:1:45: nests deeper than 32 levels"},
    {"long_unknown_key", "{\"controls\": [], \"" + std::string(100000, 'k') + "\": 1}",
     "unknown key \"kkkkkkkkkk"},
    {"long_open_string", "{\"controls\": \"" + std::string(100000, 'x') + "\n",
     "x.ui:1:100015: not JSON: syntax error while parsing value - invalid string"},
    {"long_number", "{\"controls\": [], \"width\": 1" + std::string(100000, '0') + "}",
     "x.ui:1:27: not JSON: number too large \"1000000000"},
};

// An empty fixture that gives this table a suite of its own; BadConfigs uses the same row type
// with another reader.
class BadLayouts : public ::testing::TestWithParam<bad_file> {};

TEST_P(BadLayouts, are_refused_with_the_place) {
  const layout_result r = parseLayout(GetParam().text, "x.ui");
  EXPECT_FALSE(r.ok);
  // A search and not a comparison, since a row gives only part of the message. What is printed on
  // failure is cut to 1000 bytes, so a reader that echoed a 100000-character key would not flood
  // the log.
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error.substr(0, 1000);
  // Checked for each row, but it is the long ones that test it: 100000 characters of input must
  // still give a message of at most 300 bytes.
  EXPECT_LE(r.error.size(), kLongestMessage) << r.error.substr(0, 1000);
}

// The generator names each test after its row, so a failure reads as bad_kind and not as a number.
// GoogleTest rejects names that are repeated or hold other characters than letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, BadLayouts, ::testing::ValuesIn(kBadLayouts),
                         [](const auto& row) { return std::string(row.param.name); });

// These messages are compared whole. They hold no line or column, because the fault is in the path
// and not in any text.
TEST(LayoutFile, a_missing_file_or_a_folder_is_named) {
  const layout_result r = readLayoutFile("no/such/dir/panel.vexa_ui");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "no/such/dir/panel.vexa_ui: cannot open the file");
  const layout_result folder = readLayoutFile(VUR_SCENARIO_DIR);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.error, std::string(VUR_SCENARIO_DIR) + ": is a folder, not a file");
  const router_config_result config = readRouterConfigFile(VUR_SCENARIO_DIR);
  EXPECT_EQ(config.error, std::string(VUR_SCENARIO_DIR) + ": is a folder, not a file");
}

TEST(RouterConfig, the_built_in_router) {
  const router_config c = defaultRouterConfig();
  const device_config* d = c.byName("VUR SDI Router");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->device, 7);
  EXPECT_EQ(d->sources, 128);
  EXPECT_EQ(d->destinations, 128);
  // The sizes are asserted before any element is read, as the indexes 11 and 33 below would
  // otherwise reach past a shorter list.
  ASSERT_EQ(d->sourceNames.size(), 128u);
  ASSERT_EQ(d->destinationNames.size(), 128u);
  EXPECT_EQ(d->sourceNames[11], "Camera 12");
  EXPECT_EQ(d->destinationNames[33], "Record 2");
  ASSERT_EQ(d->crosspoints.size(), 128u);
  // The index is the destination less one and the value is a source number counted from 1, so
  // index 33 holding 34 means that destination 34 takes source 34.
  EXPECT_EQ(d->crosspoints[33], 34);
}

TEST(RouterConfig, a_file_with_names_sizes_and_crosspoints) {
  const router_config_result r = parseRouterConfig(R"({"devices": [
    {"name": "Big", "device": 9, "sources": 4, "destinations": 6,
     "sourceNames": ["Cam A", "Cam B"], "crosspoints": {"2": 4, "6": 0}}
  ]})",
                                                   "r.json");
  ASSERT_TRUE(r.ok) << r.error;
  // Looked up by the number given in the file, 9, and not by its place in the list, which is 0.
  const device_config* d = r.config.byNumber(9);
  ASSERT_NE(d, nullptr);
  // Two names are given for four sources. The given ones fill the list from the front and the rest
  // are made from their numbers, counted from 1.
  EXPECT_EQ(d->sourceNames, (std::vector<std::string>{"Cam A", "Cam B", "Source 3", "Source 4"}));
  EXPECT_EQ(d->destinationNames.back(), "Destination 6");
  // Unlisted destinations carry their own number, or source 1 past the sources.
  EXPECT_EQ(d->crosspoints, (std::vector<int>{1, 4, 3, 4, 1, 0}));
}

// One device for each kind of link, one with the optional keys left out, and one with no link. The
// matrix is a text for emberplus but a number for swp08, so the two are checked as different
// types.
TEST(RouterConfig, devices_backed_by_each_kind_of_outside_router) {
  const router_config_result r = parseRouterConfig(R"({"devices": [
    {"name": "E", "device": 1, "sources": 2, "destinations": 2,
     "emberplus": {"address": "127.0.0.1:9000", "matrix": "0.1.0"}},
    {"name": "S", "device": 2, "sources": 2, "destinations": 2,
     "swp08": {"address": "10.0.0.5:8910", "matrix": 3, "level": 15}},
    {"name": "S0", "device": 3, "sources": 2, "destinations": 2,
     "swp08": {"address": "[::1]:8910"}},
    {"name": "V", "device": 4, "sources": 2, "destinations": 2,
     "videohub": {"address": "hub.local:9990"}},
    {"name": "Sim", "device": 5, "sources": 2, "destinations": 2}
  ]})",
                                                   "r.json");
  ASSERT_TRUE(r.ok) << r.error;
  const auto& d = r.config.devices;
  // The lines below index up to d[4], so a wrong count must end the test here.
  ASSERT_EQ(d.size(), 5u);
  // Each link is an optional holding a variant. Dereferencing an empty optional is undefined, so
  // only the four devices that give a link are read this way.
  const std::vector<std::string> keys = {linkKey(*d[0].link), linkKey(*d[1].link),
                                         linkKey(*d[2].link), linkKey(*d[3].link)};
  EXPECT_EQ(keys, (std::vector<std::string>{"emberplus", "swp08", "swp08", "videohub"}));
  // std::get throws if the variant holds another kind, so this also checks which kind was read.
  EXPECT_EQ(std::get<emberplus_source>(*d[0].link).matrix, "0.1.0");
  const auto& swp = std::get<swp08_source>(*d[1].link);
  EXPECT_EQ(std::make_tuple(swp.address, swp.matrix, swp.level),
            std::make_tuple(std::string("10.0.0.5:8910"), 3, 15));
  // Matrix and level default to 0.
  const auto& plain = std::get<swp08_source>(*d[2].link);
  EXPECT_EQ(std::make_tuple(plain.matrix, plain.level), std::make_tuple(0, 0));
  EXPECT_EQ(linkAddress(*d[3].link), "hub.local:9990");
  // A device that names no outside router has an empty optional, not a link with an empty address.
  EXPECT_FALSE(d[4].link.has_value());
}

// Some rows sit on a border. 18446744073709551615 is the largest unsigned 64-bit number and would
// be -1 if taken as signed, so the message must quote it unchanged. "02" differs from "2" as a
// key, so the check for repeated keys would miss that both mean destination 2. The NUL is added as
// a std::string, because a literal would end at it. In long_device_name the second device also
// lacks its number, yet the repeated name is what must be reported.
const bad_file kBadConfigs[] = {
    {"not_json", "{devices}", "r.json:1:2: not JSON"},
    {"no_devices", "{}", "missing \"devices\""},
    {"missing_number", "{\"devices\": [{\"name\": \"R\", \"sources\": 1, \"destinations\": 1}]}",
     "r.json:1:14: devices[0].device: missing \"device\""},
    {"device_zero",
     "{\"devices\": [{\"name\": \"R\", \"device\": 0, \"sources\": 1, \"destinations\": 1}]}",
     "devices[0].device: 0 is outside 1 to 65535"},
    {"two_devices_one_number",
     "{\"devices\": [\n {\"name\": \"A\", \"device\": 7, \"sources\": 1, \"destinations\": 1},\n "
     "{\"name\": \"B\", \"device\": 7, \"sources\": 1, \"destinations\": 1}\n]}",
     "r.json:3:26: devices[1].device: a second device numbered 7"},
    {"too_many_names",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 1, \"destinations\": 1, "
     "\"sourceNames\": [\"a\", \"b\"]}]}",
     "devices[0].sourceNames: 2 names for 1 entries"},
    {"name_not_text",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 1, "
     "\"sourceNames\": [\"a\", 2]}]}",
     "devices[0].sourceNames[1]: expected a name"},
    {"crosspoint_past_destinations",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"3\": 1}}]}",
     "devices[0].crosspoints.3: \"3\" is not a destination from 1 to 2"},
    {"crosspoint_of_destination_zero",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"0\": 1}}]}",
     "devices[0].crosspoints.0: \"0\" is not a destination from 1 to 2"},
    {"crosspoint_past_sources",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"1\": 5}}]}",
     "devices[0].crosspoints.1: expected a source from 0 to 2"},
    {"misspelt_key",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"sorces\": 3}]}",
     "devices[0].sorces: unknown key"},
    {"device_past_64_bits",
     "{\"devices\": [{\"name\": \"R\", \"device\": 18446744073709551615, \"sources\": 1, "
     "\"destinations\": 1}]}",
     "devices[0].device: 18446744073709551615 is outside 1 to 65535"},
    {"crosspoint_with_leading_zero",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"2\": 1, \"02\": 2}}]}",
     "r.json:1:104: devices[0].crosspoints.02: \"02\": write the destination without leading "
     "zeros"},
    {"source_beyond_64_bits",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"1\": 18446744073709551615}}]}",
     "devices[0].crosspoints.1: expected a source from 0 to 2"},
    {"duplicate_key",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"device\": 3}]}",
     "r.json:1:84: devices[0].device: the key \"device\" is given twice"},
    {"duplicate_crosspoint",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"crosspoints\": {\"1\": 1, \"1\": 2}}]}",
     "devices[0].crosspoints.1: the key \"1\" is given twice"},
    {"device_name_with_line_break",
     "{\"devices\": [{\"name\": \"R\\r\\nX\", \"device\": 1, \"sources\": 1, "
     "\"destinations\": 1}]}",
     "devices[0].name: a device name may hold no control character"},
    {"source_name_with_nul",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 1, "
     "\"sourceNames\": [\"a\", \"b\\u0000c\"]}]}",
     "devices[0].sourceNames[1]: a name may hold no control character"},
    {"nul_and_more_after_the_object",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 1, \"destinations\": 1}]}\n" +
         std::string(1, '\0') + "{\"devices\": 1}",
     "r.json:2:1: not JSON: a NUL byte after the value; only blanks may follow it"},
    {"nested_too_deep", "{\"devices\": " + nested(100000) + "}",
     "r.json:1:44: nests deeper than 32 levels"},
    {"two_links",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"emberplus\": {\"address\": \"a:1\", \"matrix\": \"1\"}, \"videohub\": {\"address\": "
     "\"a:2\"}}]}",
     "devices[0].videohub: a device has one link: \"emberplus\" and \"videohub\" are both given"},
    {"swp08_level_past_15",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"swp08\": {\"address\": \"a:1\", \"level\": 16}}]}",
     "devices[0].swp08.level: 16 is outside 0 to 15"},
    {"swp08_misspelt_key",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"swp08\": {\"address\": \"a:1\", \"levels\": 1}}]}",
     "devices[0].swp08.levels: unknown key"},
    {"videohub_empty_address",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"videohub\": {\"address\": \"\"}}]}",
     "devices[0].videohub: the address must not be empty"},
    {"videohub_not_an_object",
     "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, \"destinations\": 2, "
     "\"videohub\": \"a:1\"}]}",
     "devices[0].videohub: expected an object"},
    {"long_device_name",
     "{\"devices\": [{\"name\": \"" + std::string(100000, 'n') +
         "\", \"device\": 1, \"sources\": 1, \"destinations\": 1}, {\"name\": \"" +
         std::string(100000, 'n') + "\"}]}",
     "r.json:1:100083: devices[1].name: a second device named \"nnnnnnnnnn"},
};

class BadConfigs : public ::testing::TestWithParam<bad_file> {};

// Works as the layout test does, with the configuration reader and its own table, so both readers
// are held to the same form of place and the same message length.
TEST_P(BadConfigs, are_refused_with_the_place) {
  const router_config_result r = parseRouterConfig(GetParam().text, "r.json");
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error.substr(0, 1000);
  EXPECT_LE(r.error.size(), kLongestMessage) << r.error.substr(0, 1000);
}

INSTANTIATE_TEST_SUITE_P(Table, BadConfigs, ::testing::ValuesIn(kBadConfigs),
                         [](const auto& row) { return std::string(row.param.name); });

// The readers' limits, each row a file written for it: what the reader must refuse rather
// than read, hold or wait for.
enum class reader { config, layout, scenario };

// One input that a reader must turn down. The name serves twice: in the test's name and in the
// prefix of the files the row writes, which keeps rows from overwriting each other's files.
struct reader_limit {
  const char* name;
  // Picks the reader in the test's switch. A new reader needs a value in the enum and a case
  // there, or its rows would be checked against an empty error.
  reader read;
  // The path to read, made in `dir` when it is a file of the row's own.
  std::string (*make)(const std::string& dir);
  const char* error;  // part of the message
};

// The directory argument is a prefix that the name is joined to as it stands, with no separator
// added. Binary mode keeps line breaks at one byte on Windows, so the sizes are those the rows
// count on. The unnamed stream is closed at the end of its statement, so the file is complete
// before the path is returned.
std::string written(const std::string& dir, const char* name, const std::string& text) {
  std::string path = dir + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// Names and numbers run from 1 and do not repeat, so the text breaks no rule on duplicates and
// only the count or the total can be at fault. For devices(2, 1, 1) the result holds R1 numbered 1
// and R2 numbered 2.
std::string devices(std::size_t count, int sources, int destinations) {
  std::string text = "{\"devices\": [";
  for (std::size_t i = 0; i < count; ++i) {
    text += (i > 0 ? ", " : "") + std::string("{\"name\": \"R") + std::to_string(i + 1) +
            "\", \"device\": " + std::to_string(i + 1) +
            ", \"sources\": " + std::to_string(sources) +
            ", \"destinations\": " + std::to_string(destinations) + "}";
  }
  return text + "]}";
}

// A path the system already has, so the directory is ignored and nothing is made. /dev/zero has no
// end: a reader that read until the end of the file would go on without stopping.
std::string device(const std::string&) {
#ifdef _WIN32
  return "NUL";
#else
  return "/dev/zero";
#endif
}

// Makes a pipe that nobody writes to. An ordinary open for reading of a POSIX fifo waits for a
// writer, so a reader that opened it without care would hang the test instead of failing it.
std::string fifo([[maybe_unused]] const std::string& dir) {
#ifdef _WIN32
  // A named pipe with no one writing; its server end stays open until the tests end.
  static int count = 0;
  // The process number keeps test runs at the same time apart, and the counter keeps apart the
  // rows of one run, whose earlier pipes are still open.
  const std::string path = "\\\\.\\pipe\\panelhost_limit_" + std::to_string(GetCurrentProcessId()) +
                           "_" + std::to_string(++count);
  HANDLE server =
      CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  // A failure is returned in place of the path. The reader then fails on a path that does not
  // exist, and the test reports a message without the expected words.
  return server == INVALID_HANDLE_VALUE ? "CreateNamedPipe failed" : path;
#else
  // A fifo left behind by a run that was stopped would make mkfifo fail, so it is removed first.
  const std::string path = dir + "fifo";
  ::unlink(path.c_str());
  return ::mkfifo(path.c_str(), 0600) == 0 ? path : "mkfifo failed";
#endif
}

// Sizes are chosen so that one limit is passed and the others are not. Nine devices of 4096 + 4096
// entries make 73728, and the first eight make 65536, exactly the limit, so the fault is at
// devices[8]. Likewise 257 devices of two entries are far below that total and fail by count
// alone, at devices[256].
const reader_limit kReaderLimits[] = {
    {"config_device", reader::config, device, "is not a regular file"},
    {"layout_device", reader::layout, device, "is not a regular file"},
    {"scenario_device", reader::scenario, device, "is not a regular file"},
    {"config_fifo", reader::config, fifo, "is not a regular file"},
    {"scenario_fifo", reader::scenario, fifo, "is not a regular file"},
    {"config_past_its_bytes", reader::config,
     [](const std::string& dir) {
       // The object takes 15 bytes and the blanks 8 MiB, so the file is 15 bytes too large. Blanks
       // after a value are valid JSON, which leaves size as the fault to report.
       return written(dir, "big.json", "{\"devices\": []}" + std::string(8 << 20, ' '));
     },
     "big.json: larger than 8 MiB, the most a router configuration may hold"},
    {"routers_past_the_total", reader::config,
     [](const std::string& dir) { return written(dir, "r.json", devices(9, 4096, 4096)); },
     "devices[8]: the devices have 73728 sources and destinations together, more than the "
     "limit of 65536"},
    {"devices_past_the_count", reader::config,
     [](const std::string& dir) { return written(dir, "r.json", devices(257, 1, 1)); },
     "devices[256]: more than 256 devices"},
    {"names_past_their_bytes", reader::config,
     [](const std::string& dir) {
       // Two names of 3 MiB make 6 MiB, past the 4 MiB for names but below the 8 MiB for the file,
       // so the limit on the file does not answer first.
       const std::string name(3 << 20, 'n');
       return written(dir, "r.json",
                      "{\"devices\": [{\"name\": \"R\", \"device\": 1, \"sources\": 2, "
                      "\"destinations\": 1, \"sourceNames\": [\"" +
                          name + "\", \"" + name + "\"]}]}");
     },
     "bytes together, more than the limit of 4 MiB"},
    {"scenario_past_its_bytes", reader::scenario,
     [](const std::string& dir) {
       // The comment alone passes 2 MiB. The show line after it gives the scenario a step, so the
       // lack of one is not what is wrong.
       return written(dir, "big.scn", "# " + std::string(2 << 20, 'x') + "\nshow\n");
     },
     "big.scn: larger than 2 MiB, the most a scenario may hold"},
    {"scenario_past_its_lines", reader::scenario,
     [](const std::string& dir) {
       std::string text;
       // Counting up to and including the limit writes one line too many, and the message must
       // name that line. At 5 bytes a line the text is about 250 KB, well below the 2 MiB limit.
       for (int i = 0; i <= kMaxScenarioLines; ++i) {
         text += "show\n";
       }
       return written(dir, "long.scn", text);
     },
     "long.scn:50001: more than 50000 lines, the most a scenario may hold"},
    {"scenario_without_steps", reader::scenario,
     [](const std::string& dir) { return written(dir, "empty.scn", "# only a comment\n\n"); },
     "empty.scn: no step"},
};

class ReaderLimits : public ::testing::TestWithParam<reader_limit> {};

TEST_P(ReaderLimits, are_refused_before_the_input_is_held) {
  const reader_limit& row = GetParam();
  // A prefix for file names and not a folder: a row's "r.json" becomes a file directly in the
  // temporary folder.
  const std::string dir = ::testing::TempDir() + "panelhost_limit_" + row.name + "_";
  const std::string path = row.make(dir);
  std::string error;
  switch (row.read) {
    case reader::config:
      error = readRouterConfigFile(path).error;
      break;
    case reader::layout:
      error = readLayoutFile(path).error;
      break;
    case reader::scenario:
      error = readScenarioFile(path).error;
      break;
  }
  EXPECT_NE(error.find(row.error), std::string::npos) << error.substr(0, 1000);
  EXPECT_LE(error.size(), kLongestMessage) << error.substr(0, 1000);
  // True only when the path starts with the row's own prefix. A system device, a Windows pipe or a
  // failure text from fifo does not, so it is left alone.
  if (path.rfind(dir, 0) == 0) {
    std::remove(path.c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ReaderLimits, ::testing::ValuesIn(kReaderLimits),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RouterConfig, the_largest_routers_in_use_are_within_the_limits) {
  // Eight routers of 4096 x 4096, every entry named.
  std::string text = "{\"devices\": [";
  for (int i = 1; i <= 8; ++i) {
    std::string names;
    for (int n = 1; n <= 4096; ++n) {
      // Each name is 40 letters and a number, at most 44 bytes. A list has about 179000 bytes of
      // names and the sixteen lists about 2.9 million, below the 4 MiB limit.
      names += (n > 1 ? ", \"" : "\"") + std::string(40, 'a') + std::to_string(n) + "\"";
    }
    text += (i > 1 ? ", " : "") + std::string("{\"name\": \"R") + std::to_string(i) +
            "\", \"device\": " + std::to_string(i) +
            ", \"sources\": 4096, \"destinations\": 4096, \"sourceNames\": [" + names +
            "], \"destinationNames\": [" + names + "]}";
  }
  // Eight devices of 8192 entries make 65536, exactly the most allowed. A check that refused the
  // limit itself, and not only what is past it, would fail here.
  const router_config_result r = parseRouterConfig(text + "]}", "r.json");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.config.devices.size(), 8u);
}

// A quoted token takes at most 40 bytes of a message, escapes included, and is never cut
// inside a UTF-8 character.
TEST(TextRules, a_clip_takes_at_most_its_bytes) {
  const std::string e = "\xC3\xA9";  // one two-byte character
  // The limit counts bytes as written out, and the three dots come on top. After 39 letters the
  // two-byte character would end at byte 41, so it is dropped whole; after 38 it ends at 40 and
  // stays. A tab is written as four bytes, so after 37 letters it does not fit. Of 45 line breaks,
  // ten fill the 40 bytes.
  const struct {
    std::string text;
    std::string clip;
  } cases[] = {
      {"Take", "Take"},
      {std::string(40, 'a'), std::string(40, 'a')},
      {std::string(41, 'a'), std::string(40, 'a') + "..."},
      {std::string(39, 'a') + e, std::string(39, 'a') + "..."},
      {std::string(38, 'a') + e, std::string(38, 'a') + e},
      {std::string(37, 'a') + "\t", std::string(37, 'a') + "..."},
      {std::string(45, '\n'),
       [] {
         std::string ten;
         for (int i = 0; i < 10; ++i) {
           ten += "\\x0A";
         }
         return ten + "...";
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::clipped(c.text), c.clip) << c.text;
  }
}

// A reader takes a file of exactly its limit, and refuses one byte more.
TEST(InputFile, holds_exactly_its_limit_and_not_a_byte_more) {
  const std::string path = ::testing::TempDir() + "panelhost_exact_" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  constexpr std::size_t kLimit = 100;
  // One byte below the limit, the limit, one byte above and three times as much, so both the
  // border and a file well past it are tried.
  for (const std::size_t size : {kLimit - 1, kLimit, kLimit + 1, 3 * kLimit}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    // Declared inside the loop, so neither the text nor the error of one size can pass for the
    // result of the next.
    std::string text, error;
    const bool read = readInputFile(path, kLimit, "a test file", text, error);
    EXPECT_EQ(read, size <= kLimit) << size << ": " << error;
    // A refused file must leave no text behind, not its first 100 bytes.
    EXPECT_EQ(text.size(), read ? size : 0) << size;
    if (!read) {
      // The message is put together from the path, the limit and the description passed in, here
      // "a test file".
      EXPECT_EQ(error, path + ": larger than 100 bytes, the most a test file may hold");
    }
  }
  std::remove(path.c_str());
}

// In "abb", replacing "ab" by "a" gives "a" and goes on at the last "b", for "ab"; searching again
// from the start would find a new "ab" and end with "a". Matches are taken from the left without
// overlap, so "aaa" becomes "ba". An empty search text changes nothing, though it could be said to
// match everywhere.
TEST(TextRules, a_replace_all_never_searches_what_it_brought_in) {
  const struct {
    const char *text, *from, *to, *out;
  } cases[] = {
      {"a-b-c", "-", "+", "a+b+c"}, {"abb", "ab", "a", "ab"}, {"abab", "ab", "b", "bb"},
      {"baa", "ba", "xb", "xba"},   {"aaa", "aa", "b", "ba"}, {"abc", "", "x", "abc"},
      {"abc", "abcd", "x", "abc"},  {"cab", "ab", "", "c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::replacedAll(c.text, c.from, c.to), c.out) << c.text << " " << c.from;
  }
}

}  // namespace
}  // namespace panelhost
