// The web server's request reader on arbitrary bytes, fed in pieces of a size the first byte
// picks: it never crashes, every request it gives back keeps the limits, every refusal has
// one of the statuses the server answers with, and how the bytes were split never changes
// what it reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "panelhost/http_request.h"

namespace {

// Small, so that the fuzzer reaches every limit.
const panelhost::http_limits kLimits{512, 8, 256};

struct reading {
  std::vector<std::string> requests;  // each one flattened
  int failure = 0;
};

std::string flatten(const panelhost::http_request& r) {
  std::string out = r.method + ' ' + r.path + ' ' + std::to_string(r.minorVersion) + '\n';
  for (const auto& h : r.headers) {
    out += h.first + ':' + h.second + '\n';
  }
  return out + '\n' + r.body;
}

reading readAll(const std::string& bytes, std::size_t piece) {
  reading out;
  panelhost::http_request_parser parser(kLimits);
  using state = panelhost::http_request_parser::state;
  auto take = [&](state s) {
    while (s == state::done) {
      const panelhost::http_request& r = parser.request();
      FUZZ_CHECK(r.body.size() <= kLimits.maxBody, "a body of %zu bytes", r.body.size());
      FUZZ_CHECK(r.headers.size() <= kLimits.maxHeaders, "%zu headers", r.headers.size());
      FUZZ_CHECK(!r.path.empty() && r.path[0] == '/', "path \"%s\"", r.path.c_str());
      if (const std::string* host = r.header("host")) {
        std::string name;
        if (panelhost::splitHostHeader(*host, name)) {
          FUZZ_CHECK(!name.empty(), "an empty host name from \"%s\"", host->c_str());
          panelhost::hostAllowed(name, "127.0.0.1", {"panel.lan"});
          panelhost::hostAllowed(name, "::ffff:192.0.2.1", {});
        }
        if (const std::string* origin = r.header("origin")) {
          panelhost::sameOrigin(*origin, *host);
        }
      }
      if (const std::string* type = r.header("content-type")) {
        panelhost::isMediaType(*type, "application/json");
      }
      out.requests.push_back(flatten(r));
      s = parser.next();
    }
    if (s == state::failed) {
      int status = parser.errorStatus();
      FUZZ_CHECK(status == 400 || status == 413 || status == 431 || status == 501 || status == 505,
                 "status %d", status);
      FUZZ_CHECK(!parser.errorMessage().empty() && parser.errorMessage().size() < 100,
                 "message \"%s\"", parser.errorMessage().c_str());
      out.failure = status;
    }
    return s != state::failed;
  };
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    std::string part = bytes.substr(at, piece);
    if (!take(parser.feed(part.data(), part.size()))) {
      break;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::size_t piece = data[0] == 0 ? 1 : data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const reading split = readAll(bytes, piece);
  const reading whole = readAll(bytes, bytes.size() + 1);
  FUZZ_CHECK(split.requests == whole.requests && split.failure == whole.failure,
             "pieces of %zu read %zu requests (failure %d), all at once %zu (failure %d)", piece,
             split.requests.size(), split.failure, whole.requests.size(), whole.failure);
  return 0;
}
