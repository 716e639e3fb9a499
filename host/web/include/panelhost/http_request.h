// The web server's readers of outside input: one HTTP/1.1 request from the bytes a client
// sends, the Host header and the Content-Type. Every size they read is bounded, and none
// of them recurses or throws on what a client sends.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace panelhost {

struct http_limits {
  std::size_t maxHeadBytes = 32 * 1024;  // the request line and the header lines together
  std::size_t maxHeaders = 100;
  std::size_t maxBody = 64 * 1024;  // however it is framed, chunked included
};

struct http_request {
  std::string method;
  std::string path;  // the target without its query
  int minorVersion = 1;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The value of the first header `lowerName`, null when there is none.
  const std::string* header(const char* lowerName) const;
  std::size_t count(const char* lowerName) const;
  bool keepAlive() const;
};

// Fed the bytes of a connection as they come; holds at most one request's head and body
// and what follows them.
class http_request_parser {
 public:
  enum class state { more, done, failed };

  explicit http_request_parser(http_limits limits = {}) : limits_(limits) {}

  state feed(const char* data, std::size_t size);
  // After `done`: forgets the request and goes on with the bytes that came after it.
  state next();

  // Whether a byte of this request has come, blank lines before it included: its head's
  // deadline runs from then.
  bool started() const { return started_ || phase_ != phase::head; }
  // Whether bytes have come beyond what was read as requests so far.
  bool pending() const { return !buffer_.empty(); }
  bool headComplete() const { return phase_ != phase::head; }
  bool expectsContinue() const { return expectContinue_; }
  const http_request& request() const { return request_; }
  // After `failed`: the status to answer with (400, 413, 431, 501, 505) and why.
  int errorStatus() const { return errorStatus_; }
  const std::string& errorMessage() const { return errorMessage_; }

 private:
  enum class phase { head, sized_body, chunk_size, chunk_data, chunk_end, trailers, done };

  state advance();
  state fail(int status, std::string message);
  // Moves up to `remaining_` bytes of what has come into the body; true once none remain.
  bool takeBody();
  bool parseHead(const std::string& head);
  bool startBody();

  http_limits limits_;
  std::string buffer_;  // received and not yet consumed
  phase phase_ = phase::head;
  http_request request_;
  std::size_t remaining_ = 0;     // of the body or of the current chunk
  std::size_t trailerBytes_ = 0;  // of the chunked body's trailer section
  bool expectContinue_ = false;
  bool started_ = false;
  int errorStatus_ = 0;
  std::string errorMessage_;
};

// The Host header split into its name (lower case; an IPv6 literal keeps its brackets) and
// optional port: a hostname or an IP literal, then ':' and 1 to 5 digits or nothing.
// False for anything else.
bool splitHostHeader(const std::string& value, std::string& name);

// Whether `origin` (an Origin header) is the page's own on the server that a request with
// Host `host` reached: "http://", then the same name and the same port (80 when none is
// given), and nothing more. A page of another site, "null" and anything malformed are not.
bool sameOrigin(const std::string& origin, const std::string& host);

// Whether a request whose Host names `name` (from splitHostHeader) was meant for this
// server, which it reached on address `local` (an IP literal, no brackets): that address
// and the names in `extraNames` always, and on loopback also localhost, 127.0.0.1 and
// [::1]. Anything else may be a page of another site whose name resolves here.
bool hostAllowed(const std::string& name, const std::string& local,
                 const std::vector<std::string>& extraNames);

// Whether `value` (a Content-Type header) names the media type `type`, parameters aside;
// a charset, when given, must be UTF-8.
bool isMediaType(const std::string& value, const char* type);

}  // namespace panelhost
