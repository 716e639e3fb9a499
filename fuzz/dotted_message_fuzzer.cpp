// dotted_message on arbitrary bytes (up to the first NUL, as the host passes a C string):
// no entry is ever null, every piece lies inside the message's own copy, the count stays
// within 0..32, and the pieces are those of name.part.part=value read straight off the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "vexa/dotted_message.h"

namespace {

struct expected_message {
  std::string name;
  std::vector<std::string> parts;
  std::string value;
  bool hasValue = false;
};

// The message as an operator would read the text: the name runs to the first full stop or
// equals sign, each full stop before the first equals sign opens a part (at most 32, the
// last taking the rest of the text), and everything after that equals sign is the value.
expected_message readOff(const std::string& text) {
  expected_message m;
  std::vector<std::size_t> cuts;
  std::vector<std::size_t> starts;
  std::size_t valueStart = std::string::npos;
  for (std::size_t i = 0; i < text.size() && starts.size() < dotted_message::kMaxParts; ++i) {
    if (text[i] == '.') {
      cuts.push_back(i);
      starts.push_back(i + 1);
    } else if (text[i] == '=') {
      cuts.push_back(i);
      valueStart = i + 1;
      break;
    }
  }
  const auto piece = [&](std::size_t start) {
    std::size_t end = text.size();
    for (std::size_t cut : cuts) {
      if (cut >= start) {
        end = cut;
        break;
      }
    }
    return text.substr(start, end - start);
  };
  m.name = piece(0);
  for (std::size_t start : starts) {
    m.parts.push_back(piece(start));
  }
  if (valueStart != std::string::npos) {
    m.hasValue = true;
    m.value = text.substr(valueStart);
  }
  return m;
}

// Null, or the shared empty text, or a text that starts and ends inside the owned copy.
void checkPiece(const char* piece, const char* sharedEmpty, const dotted_message& message,
                std::size_t length, const char* what) {
  FUZZ_CHECK(piece != nullptr, "%s is null", what);
  if (piece == sharedEmpty) {
    return;
  }
  FUZZ_CHECK(message.buffer != nullptr, "%s points outside an empty message", what);
  FUZZ_CHECK(piece >= message.buffer && piece <= message.buffer + length,
             "%s points outside the message's copy", what);
  const std::size_t room = static_cast<std::size_t>(message.buffer + length - piece);
  FUZZ_CHECK(std::strlen(piece) <= room, "%s runs past the copy", what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const dotted_message emptyMessage(nullptr);
  const char* sharedEmpty = emptyMessage.name;

  const std::string text = vur_fuzz::asCString(data, size);
  // An empty input stands for the null text the host may pass with a query.
  const dotted_message message(size == 0 ? nullptr : text.c_str());

  FUZZ_CHECK(message.count >= 0 && message.count <= dotted_message::kMaxParts, "count %d",
             message.count);
  if (text.empty()) {
    FUZZ_CHECK(message.buffer == nullptr, "an empty text was copied");
  } else {
    FUZZ_CHECK(message.buffer != nullptr, "no copy of a text of %zu bytes", text.size());
    FUZZ_CHECK(message.buffer != text.c_str(), "the message did not copy the text");
  }
  checkPiece(message.name, sharedEmpty, message, text.size(), "name");
  checkPiece(message.value, sharedEmpty, message, text.size(), "value");
  for (int i = 0; i < dotted_message::kMaxParts; ++i) {
    checkPiece(message.parts[i], sharedEmpty, message, text.size(), "a part");
    if (i >= message.count) {
      FUZZ_CHECK(message.parts[i] == sharedEmpty, "part %d beyond count %d is filled", i,
                 message.count);
    }
  }

  const expected_message expected = readOff(text);
  FUZZ_CHECK(expected.name == message.name, "name \"%s\", expected \"%s\"", message.name,
             expected.name.c_str());
  FUZZ_CHECK(static_cast<std::size_t>(message.count) == expected.parts.size(),
             "count %d, expected %zu", message.count, expected.parts.size());
  for (std::size_t i = 0; i < expected.parts.size(); ++i) {
    FUZZ_CHECK(expected.parts[i] == message.parts[i], "part %zu \"%s\", expected \"%s\"", i,
               message.parts[i], expected.parts[i].c_str());
  }
  FUZZ_CHECK(expected.hasValue == message.hasValue, "hasValue %d", message.hasValue ? 1 : 0);
  FUZZ_CHECK(expected.value == message.value, "value \"%s\", expected \"%s\"", message.value,
             expected.value.c_str());
  return 0;
}
