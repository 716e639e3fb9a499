// The request reader on its own: what it reads does not depend on how the bytes are split.
#include <gtest/gtest.h>

#include <string>

#include "panelhost/http_request.h"

namespace {

using panelhost::http_request_parser;

// The status a reader gives the bytes fed in pieces of `piece` (0: done, no failure).
int statusOf(const std::string& bytes, std::size_t piece, const panelhost::http_limits& limits) {
  http_request_parser parser(limits);
  http_request_parser::state s = http_request_parser::state::more;
  for (std::size_t at = 0; at < bytes.size() && s == http_request_parser::state::more;
       at += piece) {
    const std::string part = bytes.substr(at, piece);
    s = parser.feed(part.data(), part.size());
  }
  return s == http_request_parser::state::failed ? parser.errorStatus() : 0;
}

TEST(HttpRequestReader, HeadsAtTheLimitReadTheSameInPiecesAndWhole) {
  const panelhost::http_limits limits{64, 8, 256};
  const std::string line = "GET / HTTP/1.1\r\nHost: localhost\r\nX: ";
  struct row {
    const char* name;
    std::size_t headBytes;  // up to and with the first line end of the head's end
    const char* end;        // what follows it
    int status;
  };
  const row rows[] = {
      {"largest head, CRLF CRLF", 64, "\r\n", 0},
      {"largest head, LF LF", 64, "\n", 0},
      {"one byte more, CRLF CRLF", 65, "\r\n", 431},
      {"one byte more, LF LF", 65, "\n", 431},
  };
  for (const row& r : rows) {
    // The last header's value fills the head up to its size, ending in "\r\n".
    std::string bytes = line + std::string(r.headBytes - line.size() - 2, 'v') + "\r\n" + r.end;
    ASSERT_EQ(bytes.size(), r.headBytes + std::string(r.end).size()) << r.name;
    for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{7}}) {
      EXPECT_EQ(statusOf(bytes, piece, limits), r.status) << r.name << ", pieces of " << piece;
    }
  }
}

}  // namespace
