// The scenario reader on arbitrary files: it never throws or crashes, a refusal names the
// file and a line inside it, and the steps it reads come in file order, each with its own
// line as written, and read the same when that line is read alone (as at the prompt). Each
// step written through the language's table (as a recording writes it) reads back as the
// same step, unless a text held a control character: then the line is a comment, or for a
// warning's part the part before it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host_readers_support.h"
#include "panelhost/scenario.h"

namespace {

std::string lineOf(const std::string& text, int line) {
  std::size_t start = 0;
  for (int n = 1; n < line && start != std::string::npos; ++n) {
    start = text.find('\n', start);
    start = start == std::string::npos ? start : start + 1;
  }
  if (start == std::string::npos) {
    return std::string();
  }
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string origin = "fuzz.scn";
  const panelhost::scenario_parse read = panelhost::parseScenario(text, origin);
  if (!read.ok) {
    vur_fuzz::checkRefusal(read.error, origin, text, false);
    return 0;
  }
  int previous = 0;
  for (const panelhost::scenario_step& step : read.steps) {
    FUZZ_CHECK(step.line > previous, "step of line %d after line %d", step.line, previous);
    FUZZ_CHECK(static_cast<std::size_t>(step.line) <= vur_fuzz::lineCount(text),
               "step of line %d in a text of %zu lines", step.line, vur_fuzz::lineCount(text));
    previous = step.line;
    const std::string line = lineOf(text, step.line);
    FUZZ_CHECK(line.compare(0, step.written.size(), step.written) == 0,
               "line %d reads \"%s\", the step says \"%s\"", step.line, line.c_str(),
               step.written.c_str());
    const panelhost::scenario_parse alone = panelhost::parseScenarioLine(line, origin, step.line);
    FUZZ_CHECK(alone.ok && alone.steps.size() == 1 && panelhost::sameStep(alone.steps[0], step) &&
                   alone.steps[0].line == step.line && alone.steps[0].written == step.written,
               "line %d reads differently alone", step.line);
    const std::string written = panelhost::scenarioLine(step);
    FUZZ_CHECK(written.find('\n') == std::string::npos, "line %d is written as two lines",
               step.line);
    if (written.rfind('#', 0) == 0) {
      continue;  // a text held a control character, which no line holds
    }
    const panelhost::scenario_parse back = panelhost::parseScenarioLine(written, origin, 1);
    // A warning's part is cut, not commented: it still finds the warning.
    const bool part = back.ok && back.steps.size() == 1 &&
                      step.kind == panelhost::step_kind::expect_warning &&
                      back.steps[0].kind == step.kind &&
                      step.text.compare(0, back.steps[0].text.size(), back.steps[0].text) == 0;
    FUZZ_CHECK(
        part || (back.ok && back.steps.size() == 1 && panelhost::sameStep(back.steps[0], step)),
        "line %d is written as \"%s\", which reads as another step", step.line, written.c_str());
  }
  return 0;
}
