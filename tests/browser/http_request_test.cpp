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

// What the reader makes of bytes fed whole and in pieces of 1 and 7: -1 while it waits for
// more, 0 for a whole request, else the status it refuses them with.
int outcomeOf(const std::string& bytes) {
  int first = 0;
  for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{7}}) {
    http_request_parser parser;
    http_request_parser::state s = http_request_parser::state::more;
    for (std::size_t at = 0; at < bytes.size() && s == http_request_parser::state::more;
         at += piece) {
      const std::string part = bytes.substr(at, piece);
      s = parser.feed(part.data(), part.size());
    }
    const int outcome = s == http_request_parser::state::more     ? -1
                        : s == http_request_parser::state::failed ? parser.errorStatus()
                                                                  : 0;
    if (piece == bytes.size()) {
      first = outcome;
    } else {
      EXPECT_EQ(outcome, first) << "in pieces of " << piece;
    }
  }
  return first;
}

// How lines and bodies end: only a line break ends a line, and each framing rule has its
// bound.
TEST(HttpRequestReader, LinesAndFramingAreReadStrictly) {
  const std::string post = "POST /api/press HTTP/1.1\r\nHost: localhost\r\n";
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  auto headers = [](int count) {
    std::string lines;
    for (int i = 1; i < count; ++i) {  // Host is one of them
      lines += "X-" + std::to_string(i) + ": a\r\n";
    }
    return lines;
  };
  struct row {
    const char* name;
    std::string bytes;
    int outcome;
  };
  const row rows[] = {
      // A bare CR is not a line end: one header cannot hide a second behind it.
      {"a bare CR inside a header", "GET / HTTP/1.1\r\nHost: localhost\rX-B: 1\r\n\r\n", 400},
      {"bare CRs only", "GET / HTTP/1.1\rHost: localhost\r\r", -1},
      {"a chunk size line ending in a bare CR", chunked + "2\rab\r\n0\r\n\r\n", 400},
      {"a chunk ending in a bare CR", chunked + "2\r\nab\rX", 400},
      {"chunks and a trailer", chunked + "2\r\nab\r\n0\r\nX-T: 1\r\n\r\n", 0},
      {"a trailer line without an end, beyond 4 KiB",
       chunked + "0\r\nX-T: " + std::string(5000, 'a'), 431},
      {"trailer lines beyond 4 KiB",
       chunked + "0\r\n" + std::string(3000, 'a') + "\r\n" + std::string(3000, 'a') + "\r\n\r\n",
       431},
      {"Transfer-Encoding twice",
       post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"100 header lines", "GET / HTTP/1.1\r\nHost: localhost\r\n" + headers(100) + "\r\n", 0},
      {"101 header lines", "GET / HTTP/1.1\r\nHost: localhost\r\n" + headers(101) + "\r\n", 431},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(outcomeOf(r.bytes), r.outcome);
  }
}

// Whether a connection stays open after its answer: HTTP/1.0 clients wait for the close.
TEST(HttpRequestReader, KeepAliveOnlyOnHttp11WithoutClose) {
  struct row {
    const char* head;
    bool keepAlive;
  };
  const row rows[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: a\r\nConnection: Keep-Alive, Close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nHost: a\r\nConnection: keep-alive\r\n\r\n", false},
  };
  for (const row& r : rows) {
    http_request_parser parser;
    const std::string bytes = r.head;
    ASSERT_EQ(parser.feed(bytes.data(), bytes.size()), http_request_parser::state::done) << r.head;
    EXPECT_EQ(parser.request().keepAlive(), r.keepAlive) << r.head;
  }
}

// A request's head deadline runs from its first byte, so blank lines before it count.
TEST(HttpRequestReader, BlankLinesStartARequest) {
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct row {
    const char* name;
    std::string bytes;
    bool started;
  };
  const row rows[] = {
      {"nothing", "", false},
      {"CRLF", "\r\n", true},
      {"LF LF", "\n\n", true},
      {"a byte of a request", "G", true},
      {"after a request, nothing", request, false},
      {"after a request, CRLF", request + "\r\n", true},
  };
  for (const row& r : rows) {
    http_request_parser parser;
    http_request_parser::state s = parser.feed(r.bytes.data(), r.bytes.size());
    if (s == http_request_parser::state::done) {
      parser.next();
    }
    EXPECT_EQ(parser.started(), r.started) << r.name;
  }
}

// The Origin a browser sends for the panel's own page, against the Host it asked for.
TEST(HttpRequestReader, SameOriginIsSchemeNameAndPort) {
  struct row {
    const char* origin;
    const char* host;
    bool same;
  };
  const row rows[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
      {"http://LocalHost:8080", "localhost:8080", true},
      {"http://[::1]:8080", "[::1]:8080", true},
      {"http://panel.lan", "panel.lan:80", true},
      {"http://panel.lan:80", "panel.lan", true},
      {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
      {"http://127.0.0.1", "127.0.0.1:8080", false},
      {"http://localhost:8080", "127.0.0.1:8080", false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
      {"http://127.0.0.1:8080@evil.example", "127.0.0.1:8080", false},
      {"http://", "127.0.0.1:8080", false},
      {"null", "127.0.0.1:8080", false},
      {"", "127.0.0.1:8080", false},
  };
  for (const row& r : rows) {
    EXPECT_EQ(panelhost::sameOrigin(r.origin, r.host), r.same) << r.origin << " for " << r.host;
  }
}

}  // namespace
