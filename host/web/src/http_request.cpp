/*
 * Turns a connection's bytes into HTTP requests and judges the Host, Origin and Content-Type
 * values they carry. The parser is incremental: feed() appends to a buffer, and advance() moves
 * from the head through the body to done as far as the bytes reach, reporting when it needs more.
 * Once a request is done, next() starts the following one from the bytes left over. A failure is
 * final, with its status and message kept for the answer. The free functions at the end work on
 * header values alone and share one authority splitter and one address parser.
 */
#include "panelhost/http_request.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>

namespace panelhost {
namespace {

constexpr std::size_t kMaxChunkLine = 1024;  // a chunk's size line, extensions included
constexpr std::size_t kMaxTrailerBytes = 4096;

// ASCII only and independent of the locale; other bytes pass through unchanged.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), lower);
  return text;
}

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// An empty text is no token. parseHead() counts on this to refuse a header line without a colon.
bool isToken(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Strips spaces and tabs at both ends only; a text of nothing but blanks becomes empty.
std::string trimmed(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) {
    return std::string();
  }
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Refuses signs, blanks and the empty text, so that the number conversions behind it always find
// digits.
bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The end of the line that starts at `from` in `text` (the '\n'), npos when not there yet.
std::size_t lineEnd(const std::string& text, std::size_t from) {
  return text.find('\n', from);
}

// The line from `from` to `end` (a '\n'), without its "\r".
std::string lineAt(const std::string& text, std::size_t from, std::size_t end) {
  // A line may end in "\r\n" or in "\n" alone; at most one '\r' is removed.
  if (end > from && text[end - 1] == '\r') {
    --end;
  }
  return text.substr(from, end - from);
}

}  // namespace

// `lowerName` must be in lower case, as parseHead() stores names that way. The pointer is into
// `headers`, to the first field of that name; a caller that cares about repeated fields asks
// count() too.
const std::string* http_request::header(const char* lowerName) const {
  for (const auto& h : headers) {
    if (h.first == lowerName) {
      return &h.second;
    }
  }
  return nullptr;
}

std::size_t http_request::count(const char* lowerName) const {
  return static_cast<std::size_t>(std::count_if(
      headers.begin(), headers.end(), [&](const auto& h) { return h.first == lowerName; }));
}

// HTTP/1.0 closes whatever its Connection header says; HTTP/1.1 stays open unless the header
// mentions "close", in any case of letters.
bool http_request::keepAlive() const {
  const std::string* connection = header("connection");
  if (minorVersion == 0) {
    return false;
  }
  return !connection || lowered(*connection).find("close") == std::string::npos;
}

// Call it only while the request is incomplete: bytes passed after done or after a failure are not
// stored.
http_request_parser::state http_request_parser::feed(const char* data, std::size_t size) {
  if (phase_ == phase::done || errorStatus_ != 0) {
    return errorStatus_ != 0 ? state::failed : state::done;
  }
  buffer_.append(data, size);
  if (phase_ == phase::head && size > 0) {
    started_ = true;
  }
  return advance();
}

// The buffer is kept, so a request that came together with the last one is parsed right here, and
// the result may be done without another feed(). After a failure there is no next request.
http_request_parser::state http_request_parser::next() {
  if (errorStatus_ != 0) {
    return state::failed;
  }
  request_ = http_request();
  phase_ = phase::head;
  remaining_ = 0;
  trailerBytes_ = 0;
  expectContinue_ = false;
  started_ = !buffer_.empty();
  return advance();
}

// The status also marks the parser as failed for feed() and next(). The buffered bytes are
// dropped, as nothing after a broken request can be framed.
http_request_parser::state http_request_parser::fail(int status, std::string message) {
  errorStatus_ = status;
  errorMessage_ = std::move(message);
  buffer_.clear();
  return state::failed;
}

// Moves what is there, up to what is still owed, and tells whether the piece is complete. With 10
// bytes owed and 4 buffered it takes 4, leaves 6 owed and returns false; bytes beyond the piece
// stay in the buffer.
bool http_request_parser::takeBody() {
  const std::size_t take = std::min(remaining_, buffer_.size());
  request_.body.append(buffer_, 0, take);
  buffer_.erase(0, take);
  remaining_ -= take;
  return remaining_ == 0;
}

// Each turn either returns or consumes input and moves on, so a single call can go through a whole
// request that is already buffered.
http_request_parser::state http_request_parser::advance() {
  for (;;) {
    switch (phase_) {
      case phase::head: {
        // Empty lines before a request are allowed.
        std::size_t skip = 0;
        while (skip < buffer_.size() && (buffer_[skip] == '\r' || buffer_[skip] == '\n')) {
          ++skip;
        }
        if (skip > 0) {
          buffer_.erase(0, skip);
        }
        // The head ends at the first empty line, written either way, and `end` is the '\n' of the
        // line before it. For "GET / HTTP/1.1\r\n\r\n" that is index 15: the head is the first 16
        // bytes, and 18 are removed from the buffer.
        std::size_t end = buffer_.find("\n\r\n");
        std::size_t endLength = 3;
        std::size_t bare = buffer_.find("\n\n");
        // The earlier of the two ends wins; otherwise a "\r\n" blank line further on, perhaps in a
        // body, would stretch the head past its real end.
        if (bare != std::string::npos && (end == std::string::npos || bare < end)) {
          end = bare;
          endLength = 2;
        }
        if (end == std::string::npos) {
          // A head of the largest size may still be followed by the rest of its end, "\r\n",
          // so that only more than that is too large however the bytes come.
          if (buffer_.size() > limits_.maxHeadBytes + 2) {
            return fail(431, "the request's headers are too large");
          }
          return state::more;
        }
        // Checked again for a complete head, since a large one may arrive whole and never meet the
        // test above.
        if (end + 1 > limits_.maxHeadBytes) {
          return fail(431, "the request's headers are too large");
        }
        std::string head = buffer_.substr(0, end + 1);
        buffer_.erase(0, end + endLength);
        // Both report through fail() before returning false; when they succeed, startBody() has
        // set the phase that the next turn runs.
        if (!parseHead(head) || !startBody()) {
          return state::failed;
        }
        break;
      }
      case phase::sized_body: {
        if (!takeBody()) {
          return state::more;
        }
        phase_ = phase::done;
        break;
      }
      case phase::chunk_size: {
        std::size_t end = lineEnd(buffer_, 0);
        if (end == std::string::npos) {
          // Bounds a line that never ends. The test on a finished line below uses the same limit.
          if (buffer_.size() > kMaxChunkLine) {
            return fail(400, "a chunk's size line is too long");
          }
          return state::more;
        }
        if (end > kMaxChunkLine) {
          return fail(400, "a chunk's size line is too long");
        }
        std::string line = lineAt(buffer_, 0, end);
        buffer_.erase(0, end + 1);
        // Anything after ';' is an extension and is ignored: "1a;x=y" gives "1a", which is 26
        // bytes.
        std::string digits = trimmed(line.substr(0, line.find(';')));
        // Eight hexadecimal digits fit an unsigned long even where that has 32 bits, so stoul()
        // cannot throw.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          return fail(400, "a chunk's size is not a hexadecimal number");
        }
        std::size_t size = std::stoul(digits, nullptr, 16);
        // Written as a subtraction so that a huge size cannot wrap around in a sum. It cannot go
        // below zero, because every earlier chunk passed this test. With a limit of 1000 and 900
        // bytes received, a chunk of 100 fits and one of 101 does not.
        if (size > limits_.maxBody - request_.body.size()) {
          return fail(413,
                      "the body is larger than " + std::to_string(limits_.maxBody / 1024) + " KiB");
        }
        remaining_ = size;
        // A chunk of size zero is the last one; only trailer fields and an empty line follow it.
        phase_ = size == 0 ? phase::trailers : phase::chunk_data;
        break;
      }
      case phase::chunk_data: {
        if (!takeBody()) {
          return state::more;
        }
        phase_ = phase::chunk_end;
        break;
      }
      case phase::chunk_end: {
        if (buffer_.empty()) {
          return state::more;
        }
        if (buffer_[0] == '\n') {
          buffer_.erase(0, 1);
        } else if (buffer_[0] == '\r') {
          // A '\r' at the end of the buffer decides nothing yet, and it is left there until the
          // byte after it has come.
          if (buffer_.size() < 2) {
            return state::more;
          }
          if (buffer_[1] != '\n') {
            return fail(400, "a chunk does not end with a line break");
          }
          buffer_.erase(0, 2);
        } else {
          return fail(400, "a chunk is longer than its size says");
        }
        phase_ = phase::chunk_size;
        break;
      }
      case phase::trailers: {
        // Trailer fields are read past, not used.
        std::size_t end = lineEnd(buffer_, 0);
        if (end == std::string::npos) {
          // The limit covers all trailer lines together, the unfinished one included, so many
          // short lines cannot get around it.
          if (trailerBytes_ + buffer_.size() > kMaxTrailerBytes) {
            return fail(431, "the body's trailer fields are too large");
          }
          return state::more;
        }
        trailerBytes_ += end + 1;
        if (trailerBytes_ > kMaxTrailerBytes) {
          return fail(431, "the body's trailer fields are too large");
        }
        // The empty line ends the body; without trailer fields it is the first line met here.
        bool last = lineAt(buffer_, 0, end).empty();
        buffer_.erase(0, end + 1);
        if (last) {
          phase_ = phase::done;
        }
        break;
      }
      // Further bytes stay in the buffer until next() is called.
      case phase::done:
        return state::done;
    }
  }
}

// `head` ends with the '\n' of its last line, so every lineEnd() in here finds one. On false,
// fail() has already been called.
bool http_request_parser::parseHead(const std::string& head) {
  std::size_t end = lineEnd(head, 0);
  std::string line = lineAt(head, 0, end);
  std::size_t first = line.find(' ');
  // Without a first space the second search is skipped: npos + 1 would wrap to 0 and search from
  // the start again.
  std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) {
    fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
    return false;
  }
  request_.method = line.substr(0, first);
  std::string target = line.substr(first + 1, second - first - 1);
  std::string version = line.substr(second + 1);
  if (!isToken(request_.method) || target.empty() || target[0] != '/') {
    fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
    return false;
  }
  if (version == "HTTP/1.1") {
    request_.minorVersion = 1;
  } else if (version == "HTTP/1.0") {
    request_.minorVersion = 0;
  } else if (version.rfind("HTTP/", 0) == 0) {
    fail(505, "only HTTP/1.1 and HTTP/1.0 are served");
    return false;
  } else {
    fail(400, "the request line is not \"METHOD /path HTTP/1.1\"");
    return false;
  }
  // The query is cut off and percent escapes are left as they are: "/api/state?x=1" becomes
  // "/api/state".
  request_.path = target.substr(0, target.find_first_of("?#"));

  for (std::size_t from = end + 1; from < head.size();) {
    std::size_t stop = lineEnd(head, from);
    std::string field = lineAt(head, from, stop);
    from = stop + 1;
    // Tested before the field is added, so exactly maxHeaders fields are still accepted.
    if (request_.headers.size() == limits_.maxHeaders) {
      fail(431, "the request has more than " + std::to_string(limits_.maxHeaders) + " headers");
      return false;
    }
    std::size_t colon = field.find(':');
    // The name is not trimmed, so "Host : x" fails as well: a space is not a token character.
    std::string name = colon == std::string::npos ? std::string() : field.substr(0, colon);
    // A line that starts with a blank continues the last one: long obsolete and ambiguous.
    if (!isToken(name)) {
      fail(400, "a header line is not \"Name: value\"");
      return false;
    }
    std::string value = trimmed(field.substr(colon + 1));
    // The cast keeps bytes from 0x80 up from counting as negative and thus as control characters.
    // A tab inside the value is allowed.
    if (std::any_of(value.begin(), value.end(), [](char c) {
          return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f;
        })) {
      fail(400, "a header holds a control character");
      return false;
    }
    request_.headers.emplace_back(lowered(name), std::move(value));
  }
  return true;
}

// Decides from the headers how the body is framed and sets the phase to match; the order below
// settles which header counts.
bool http_request_parser::startBody() {
  const std::size_t lengths = request_.count("content-length");
  const std::size_t codings = request_.count("transfer-encoding");
  if (const std::string* expect = request_.header("expect")) {
    expectContinue_ = lowered(*expect) == "100-continue";
  }
  if (codings > 0) {
    // Both framings at once is how requests are smuggled past a proxy.
    if (lengths > 0) {
      fail(400, "a body framed both by Content-Length and Transfer-Encoding");
      return false;
    }
    // A list such as "gzip, chunked" is refused too, since only the chunk framing can be undone
    // here.
    if (codings > 1 || lowered(*request_.header("transfer-encoding")) != "chunked") {
      fail(501, "only the transfer coding \"chunked\" is understood");
      return false;
    }
    phase_ = phase::chunk_size;
    return true;
  }
  if (lengths > 1) {
    fail(400, "more than one Content-Length");
    return false;
  }
  if (lengths == 1) {
    std::string length = *request_.header("content-length");
    if (!allDigits(length)) {
      fail(400, "Content-Length is not a number");
      return false;
    }
    // Drops leading zeros but keeps the last digit: "0042" becomes "42", and "000" becomes "0".
    // This way padding does not count towards the length test that follows.
    length.erase(0, std::min(length.find_first_not_of('0'), length.size() - 1));
    // The digit count is tested first: nine digits fit a 32-bit unsigned long, so stoul() cannot
    // overflow.
    if (length.size() > 9 || std::stoul(length) > limits_.maxBody) {
      fail(413, "the body is larger than " + std::to_string(limits_.maxBody / 1024) + " KiB");
      return false;
    }
    remaining_ = std::stoul(length);
    phase_ = remaining_ > 0 ? phase::sized_body : phase::done;
    return true;
  }
  // With neither header there is no body, and the request is complete with its head.
  phase_ = phase::done;
  return true;
}

namespace {

// A Host header's name and port (80 when it names none); false when it is not one.
bool splitAuthority(const std::string& value, std::string& name, long& port) {
  // What follows the name, a port with its colon or nothing, is checked below for both forms.
  std::string rest;
  if (!value.empty() && value[0] == '[') {
    std::size_t close = value.find(']');
    if (close == std::string::npos) {
      return false;
    }
    std::string inside = value.substr(1, close - 1);
    std::array<unsigned char, 16> bytes{};
    // 45 characters is the longest text form of an IPv6 address.
    if (inside.empty() || inside.size() > 45 ||
        inet_pton(AF_INET6, inside.c_str(), bytes.data()) != 1) {
      return false;
    }
    // The brackets stay in the name; addressBytes() takes them off when it compares.
    name = lowered(value.substr(0, close + 1));
    rest = value.substr(close + 1);
  } else {
    // "Panel:8080" gives the name "panel" and the rest ":8080". An IPv6 address without brackets
    // fails: "::1" leaves an empty name.
    std::size_t colon = value.find(':');
    name = lowered(value.substr(0, colon));
    rest = colon == std::string::npos ? std::string() : value.substr(colon);
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.' ||
        name.find("..") != std::string::npos ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-.") != std::string::npos) {
      return false;
    }
  }
  port = 80;
  if (rest.empty()) {
    return true;
  }
  // A colon and one to five digits, so a bare "panel:" is refused and stol() stays in range.
  if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6 || !allDigits(rest.substr(1))) {
    return false;
  }
  port = std::stol(rest.substr(1));
  return true;
}

}  // namespace

bool splitHostHeader(const std::string& value, std::string& name) {
  long port = 0;
  return splitAuthority(value, name, port);
}

bool sameOrigin(const std::string& origin, const std::string& host) {
  static const std::string scheme = "http://";
  if (origin.size() <= scheme.size() || lowered(origin.substr(0, scheme.size())) != scheme) {
    return false;
  }
  std::string originName;
  std::string hostName;
  long originPort = 0;
  long hostPort = 0;
  return splitAuthority(origin.substr(scheme.size()), originName, originPort) &&
         splitAuthority(host, hostName, hostPort) && originName == hostName &&
         originPort == hostPort;
}

namespace {

// An IP literal as 16 bytes (IPv4 as IPv4-mapped IPv6), so that every spelling of one
// address compares equal. False when `text` is not one.
bool addressBytes(std::string text, std::array<unsigned char, 16>& bytes) {
  // A name from splitHostHeader() still has its brackets, while a local address comes without
  // them.
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.size() > 45) {
    return false;
  }
  // Each parse into a buffer of its own: a failed one may have written part of it (Winsock
  // does).
  std::array<unsigned char, 16> v6{};
  if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
    bytes = v6;
    return true;
  }
  std::array<unsigned char, 4> v4{};
  if (inet_pton(AF_INET, text.c_str(), v4.data()) != 1) {
    return false;
  }
  bytes.fill(0);
  bytes[10] = bytes[11] = 0xff;
  std::copy(v4.begin(), v4.end(), bytes.begin() + 12);
  return true;
}

// For IPv4 the whole of 127.x.x.x counts; for IPv6 only ::1 does.
bool isLoopback(const std::array<unsigned char, 16>& bytes) {
  static const std::array<unsigned char, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(mapped.begin(), mapped.end(), bytes.begin())) {
    return bytes[12] == 127;
  }
  std::array<unsigned char, 16> one{};
  one[15] = 1;
  return bytes == one;
}

}  // namespace

// `name` must already be in lower case, as splitHostHeader() leaves it. It passes as a configured
// name, as the address the client connected to, or as a loopback name on a loopback connection.
bool hostAllowed(const std::string& name, const std::string& local,
                 const std::vector<std::string>& extraNames) {
  // Comes first, so configured names work even when the local address cannot be parsed.
  for (const std::string& extra : extraNames) {
    if (lowered(extra) == name) {
      return true;
    }
  }
  std::array<unsigned char, 16> localBytes{};
  if (!addressBytes(local, localBytes)) {
    return false;
  }
  std::array<unsigned char, 16> asked{};
  if (addressBytes(name, asked)) {
    if (asked == localBytes) {
      return true;
    }
    std::array<unsigned char, 16> loopback{};
    // On a loopback connection either common spelling will do, so a client connected over ::1 may
    // still name 127.0.0.1. From elsewhere these addresses are refused.
    return isLoopback(localBytes) && ((addressBytes("127.0.0.1", loopback) && asked == loopback) ||
                                      (addressBytes("::1", loopback) && asked == loopback));
  }
  return isLoopback(localBytes) && name == "localhost";
}

// `type` must be given in lower case. `Application/JSON; charset="UTF-8"` matches
// "application/json"; with charset=latin1 it does not. Other parameters are ignored.
bool isMediaType(const std::string& value, const char* type) {
  std::size_t semicolon = value.find(';');
  if (lowered(trimmed(value.substr(0, semicolon))) != type) {
    return false;
  }
  while (semicolon != std::string::npos) {
    std::size_t from = semicolon + 1;
    // On the last parameter this is npos, which makes substr() run to the end of the value and
    // then ends the loop.
    semicolon = value.find(';', from);
    std::string parameter = trimmed(value.substr(from, semicolon - from));
    std::size_t equals = parameter.find('=');
    if (equals == std::string::npos) {
      continue;
    }
    if (lowered(trimmed(parameter.substr(0, equals))) != "charset") {
      continue;
    }
    std::string charset = lowered(trimmed(parameter.substr(equals + 1)));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"') {
      charset = charset.substr(1, charset.size() - 2);
    }
    // One charset other than UTF-8 is enough to refuse, even if another parameter names UTF-8.
    if (charset != "utf-8") {
      return false;
    }
  }
  return true;
}

}  // namespace panelhost
