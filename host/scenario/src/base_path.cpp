#include "panelhost/scenario.h"

#include "panelhost/path_text.h"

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
      if (at < text.size() && text[at] == '/') {
        out += separatorAfterFolder(basePath);
        ++at;
      }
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
  // The base path's own separator after it is written as '/', which withBasePath reads back
  // as that separator; a backslash after a base path of '/' stays as it is; a '/' after a
  // base path of backslashes, which "${base}/" would not give back, leaves the base path
  // unwritten.
  const bool endsInSeparator = !basePath.empty() && isSeparator(basePath.back());
  const char own = endsInSeparator ? '\0' : separatorAfterFolder(basePath)[0];
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t after = at + basePath.size();
    const char next = after < text.size() ? text[after] : '\0';
    const bool folder = !basePath.empty() && startsAt(text, at, basePath) &&
                        (endsInSeparator || next == own || (next == '\\' && own == '/'));
    if (folder) {
      out += kBase;
      at = after;
      if (!endsInSeparator && next == own) {
        out += '/';
        ++at;
      }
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
