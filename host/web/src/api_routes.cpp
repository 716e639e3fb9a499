// The API's routes, and the checks an action passes before it reaches the panel.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "action_queue.h"
#include "http_connection.h"
#include "http_service.h"
#include "panelhost/action_body.h"
#include "panelhost/text_rules.h"
#include "panelhost/web_assets.h"
#include "web_state.h"

namespace panelhost::web {
namespace {

// The reference points into the state it is given, so it lasts only as long as that state does. A
// name that is not found becomes a bad_request, which handle() answers with 400, so callers need
// no null check.
const control_state& findControl(const session_state& state, const std::string& name) {
  if (const control_state* control = state.control(name)) {
    return *control;
  }
  throw bad_request{"the panel has no control " + detail::inQuotes(name) + ""};
}

}  // namespace

// Called by process() once the parser has a whole request. A bad_request leaves the connection
// usable for the next request, since the bytes were read to their end; any other exception closes
// it after the answer.
void http_connection::handle() {
  const http_request& request = parser_.request();
  const bool keepAlive = request.keepAlive();
  // Set before routing, so that an error answer to a HEAD also goes out without its body.
  // respond() still counts the body in Content-Length, then clears the flag for the next request.
  headOnly_ = request.method == "HEAD";
  try {
    route(request, keepAlive);
  } catch (const bad_request& e) {
    respondJson(400, {{"error", e.message}}, keepAlive);
  } catch (const std::exception& e) {
    respondJson(500, {{"error", detail::clipped(e.what(), 200)}}, false);
  }
}

// The Host and Origin checks come before the path is looked at, so they hold for the page's files
// and the state as well as for actions.
void http_connection::route(const http_request& request, bool keepAlive) {
  const web_options& options = service_.options;
  // The Host names this server, so that a page of a web site whose name resolves to this
  // address (DNS rebinding) does not reach the panel.
  std::string host;
  // Checked first because the lines below dereference header("host").
  if (request.count("host") != 1) {
    throw bad_request{"a request needs exactly one Host header"};
  }
  if (!splitHostHeader(*request.header("host"), host)) {
    throw bad_request{"the Host header " + detail::inQuotes(*request.header("host")) +
                      " is not a name or address with an optional port"};
  }
  if (!hostAllowed(host, localAddress_, options.hostNames)) {
    respondJson(403, {{"error", "this panel does not answer to " + detail::inQuotes(host) + ""}},
                keepAlive);
    return;
  }
  // A browser names the page a request comes from; only the panel's own page may act on it
  // (clients that are not browsers send none).
  if (request.count("origin") > 0 &&
      (request.count("origin") != 1 ||
       !sameOrigin(*request.header("origin"), *request.header("host")))) {
    respondJson(403,
                {{"error", "requests from the page " + detail::inQuotes(*request.header("origin")) +
                               " are refused: open the panel's own page"}},
                keepAlive);
    return;
  }

  const std::string& path = request.path;
  const bool get = request.method == "GET" || request.method == "HEAD";
  const bool post = request.method == "POST";
  // Goes through respond() rather than respondJson(), because a 405 must carry an Allow header.
  // The text is compared as a std::string, since two const char pointers would compare by address.
  auto wrongMethod = [&](const char* allowed) {
    respond(405,
            std::make_shared<const std::string>(dumped({{"error", std::string("use ") + allowed}})),
            "application/json", "no-store", keepAlive,
            std::string(allowed) == "POST" ? "Allow: POST\r\n" : "Allow: GET, HEAD\r\n");
  };

  if (path == "/api/choose" || path == "/api/press" || path == "/api/route") {
    if (!post) {
      return wrongMethod("POST");
    }
    web_backend& backend = service_.backend;
    if (path == "/api/choose") {
      // The function given to action() runs at once, on the loop thread, and checks the body
      // against the latest state. What it returns runs later, when the queue hands the job to the
      // panel.
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        const control_state& control = findControl(state, stringField(body, "control"));
        if (control.kind != "list") {
          throw bad_request{"" + detail::inQuotes(control.name) + " is not a list"};
        }
        // A list of 3 entries takes -1, 1, 2 and 3, and refuses 0 and 4. The test for value < 1
        // comes first, so a negative number never reaches the cast to size_t, where it would turn
        // into a huge one.
        int value = intField(body, "value");
        // -1 chooses no entry; entry i of the list is index i + 1.
        if (value != -1 && (value < 1 || static_cast<std::size_t>(value) > control.items.size())) {
          throw bad_request{"the list " + detail::inQuotes(control.name) + " has no entry " +
                            std::to_string(value)};
        }
        // Copied, because control points into a state that a publish may replace before the
        // returned function runs.
        std::string name = control.name;
        return [&backend, name, value](action_check check) {
          return backend.choose(name, value, std::move(check));
        };
      });
    } else if (path == "/api/press") {
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        const control_state& control = findControl(state, stringField(body, "control"));
        if (control.kind != "button") {
          throw bad_request{"" + detail::inQuotes(control.name) + " is not a button"};
        }
        std::string name = control.name;
        return
            [&backend, name](action_check check) { return backend.press(name, std::move(check)); };
      });
    } else {
      action(request, keepAlive, [&backend](const json& body, const session_state& state) {
        // The default when the body names no device; it may be null, which is caught after the
        // body had its chance to name one.
        const router_state* router = shownRouter(state);
        if (body.contains("device")) {
          int device = intField(body, "device");
          router = state.router(device);
          if (!router) {
            throw bad_request{"there is no router device " + std::to_string(device)};
          }
        }
        if (!router) {
          throw bad_request{"the host has no router"};
        }
        int source = intField(body, "source");
        int dest = intField(body, "dest");
        // Numbers count from 1: with 16 sources, 1 to 16 pass, and 0 and 17 are refused.
        if (source < 1 || source > router->sources) {
          throw bad_request{"the router has no source " + std::to_string(source)};
        }
        if (dest < 1 || dest > router->destinations) {
          throw bad_request{"the router has no destination " + std::to_string(dest)};
        }
        // Taken from the router found, so it is also right when the body named none, and copied
        // because the router belongs to the state.
        int device = router->device;
        return [&backend, device, source, dest](action_check check) {
          return backend.route(device, source, dest, std::move(check));
        };
      });
    }
    return;
  }
  if (!get) {
    return wrongMethod("GET");
  }
  if (path == "/api/events") {
    // Tested before this connection counts as a stream: with a limit of 4, the fourth is taken and
    // the fifth refused.
    if (service_.streamCount() >= options.limits.maxStreams) {
      respondJson(
          503,
          {{"error", "too many open pages (at most " + std::to_string(options.limits.maxStreams) +
                         "): close one and reload"}},
          false);
      return;
    }
    // No respond() here: pushState() sends the response head together with the first state, and
    // the connection never returns to reading requests.
    startStream();
    return;
  }
  if (path == "/api/state") {
    respond(200, service_.stateBody(), "application/json", "no-store", keepAlive);
    return;
  }
  const web_asset* asset = findWebAsset(path == "/" ? "/index.html" : path);
  if (!asset) {
    respondJson(404, {{"error", "no such page: " + detail::clipped(path)}}, keepAlive);
    return;
  }
  respond(200, service_.assetBody(*asset), asset->mimeType, "no-cache", keepAlive);
}

namespace {

// The page that sent an action: a name it makes up when it loads.
std::string pageField(const json& body) {
  // An absent page gives the empty string, and a page that is present may not be empty, so empty
  // can only mean that none was named.
  if (!body.contains("page")) {
    return {};
  }
  std::string page = stringField(body, "page");
  if (page.empty() || page.size() > 64) {
    throw bad_request{"\"page\" is 1 to 64 characters"};
  }
  return page;
}

// What a press says its page showed: {"Sources": 12, ...} for every list, and for how long.
shown_choice shownField(const json& body, const session_state& state) {
  // The caller must have checked that "shown" is there: operator[] on a const json has no defined
  // result for a missing key.
  const json& shown = body["shown"];
  if (!shown.is_object()) {
    throw bad_request{"\"shown\" must be an object of the lists' chosen entries"};
  }
  shown_choice out;
  for (const auto& [name, value] : shown.items()) {
    const control_state* control = state.control(name);
    if (!control || control->kind != "list") {
      throw bad_request{"\"shown\" names " + detail::inQuotes(name) + ", which is not a list"};
    }
    if (!value.is_number_integer()) {
      throw bad_request{"\"shown\" must give a whole number for " + detail::inQuotes(name)};
    }
    // Read as 64 bits and clamped before it is narrowed: 0 and -5 become -1 (no entry), 3 stays 3,
    // and 4294967297 is held at 1073741824, where a plain cast to int would typically make it 1, a
    // real entry.
    const auto index = value.get<std::int64_t>();
    out.chosen[name] = index < 1 ? -1 : static_cast<int>(std::min<std::int64_t>(index, 1 << 30));
  }
  out.shownMs = intField(body, "shownMs");
  return out;
}

}  // namespace

// Runs on the loop thread. Whatever throws does so before the push, so a request answered 400 has
// queued nothing.
template <typename Prepare>
void http_connection::action(const http_request& request, bool keepAlive, Prepare prepare) {
  const std::string* type = request.header("content-type");
  json body = parseActionBody(type ? *type : std::string(), request.body);
  const web_limits& limits = service_.options.limits;
  // Taken once, after the body was read, so both limits count from the same moment and a slow
  // upload uses up neither.
  const steady::time_point arrived = steady::now();
  // Checked against the state the page sees; nothing reaches the panel when it fails.
  action_job job;
  job.start = prepare(body, *service_.latest);
  job.deadline = arrived + limits.actionWait;
  job.bounds.runBy = arrived + limits.runWithin;
  const std::string page = pageField(body);
  if (body.contains("shown")) {
    // The press runs only on the choice its page showed, checked where it runs.
    shown_choice shown = shownField(body, *service_.latest);
    // Runs on the module thread after this function has returned, so it holds copies and no
    // pointer to the connection, and judges the state of that moment instead of the one checked
    // here.
    job.fresh = [book = service_.choices, page, shown = std::move(shown),
                 reaction = limits.reactionTime](const session_state& now) {
      return book->pressRefusal(page, shown, now, reaction);
    };
  }
  if (request.path == "/api/choose") {
    web_backend& backend = service_.backend;
    // Records what the panel's own snapshot shows after the choice, not the value asked for. It
    // runs on the queue's thread, so it leaves service_.latest, which the loop thread replaces,
    // alone.
    job.done = [&backend, book = service_.choices, page] {
      book->chosen(page, chosenEntries(*backend.snapshot()));
    };
  }
  if (body.contains("beat")) {
    const int beat = intField(body, "beat");
    // With beats 40 to 47 kept, 42 gives the time at index 2, while 39 and 48 give nothing.
    // Numbers below 1 are sorted out before the cast to unsigned.
    job.bounds.beatAnswered =
        beat < 1 ? std::nullopt : service_.beatSent(static_cast<std::uint64_t>(beat));
    if (!job.bounds.beatAnswered) {
      // Older than the beats kept, or from another run of the host.
      respondJson(409, tooLate(), keepAlive);
      return;
    }
    job.bounds.beatAge = limits.beatAge;
  }
  // Weak, so that a queued job does not keep a closed connection alive. If the client has left,
  // the answer is dropped, but the job goes on.
  std::weak_ptr<http_connection> weak = shared_from_this();
  asio::io_context& io = service_.io;
  // Called off the loop thread, while the socket, timer and phase belong to it, so the answer is
  // posted there.
  job.answer = [weak, &io, keepAlive](int status, json reply) {
    asio::post(io, [weak, status, reply = std::move(reply), keepAlive] {
      if (auto self = weak.lock()) {
        self->respondJson(status, reply, keepAlive);
      }
    });
  };
  // While waiting, idle() is false, so evictIdle() does not pick this connection, and no timer of
  // its own runs: the answer comes from the queue.
  phase_ = phase::waiting;
  // A job the queue did not take is answered here; respond() accepts that from the waiting phase.
  if (!service_.actions.push(std::move(job))) {
    respondJson(503, {{"error", "the panel is busy: try again"}}, keepAlive);
  }
}

}  // namespace panelhost::web
