#include "panelhost/scenario.h"

namespace panelhost {
namespace {

const std::string kBase = "${base}";
const std::string kDollar = "${$}";

bool startsAt(const std::string& text, std::size_t at, const std::string& part) {
  return text.compare(at, part.size(), part) == 0;
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

std::string withBasePath(const std::string& text, const std::string& basePath) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    if (startsAt(text, at, kBase)) {
      out += basePath;
      at += kBase.size();
    } else if (startsAt(text, at, kDollar)) {
      out += '$';
      at += kDollar.size();
    } else {
      out += text[at++];
    }
  }
  return out;
}

std::string basePathWritten(const std::string& text, const std::string& basePath) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t after = at + basePath.size();
    const bool folder =
        !basePath.empty() && startsAt(text, at, basePath) &&
        (isSeparator(basePath.back()) || (after < text.size() && isSeparator(text[after])));
    if (folder) {
      out += kBase;
      at = after;
    } else if (startsAt(text, at, "${")) {
      out += kDollar;
      ++at;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace panelhost
