// Serves the panel as a web page: the page itself, its state pushed to every open page as
// server-sent events, and a small JSON API for the operator's actions.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "panelhost/http_request.h"
#include "panelhost/web_backend.h"

namespace panelhost {

// What one client can hold of the server. Every connection, an open page's included, is
// served by one thread that never waits for a client or for the panel.
struct web_limits {
  std::size_t maxStreams = 200;  // open event streams; one more gets 503
  // Streams included. One more closes the connection that has waited longest for a request
  // to make room, or gets 503 and is closed when none waits.
  std::size_t maxConnections = 512;
  std::size_t maxPendingActions = 64;
  http_limits request;
  // From a request's first byte (blank lines before it included) to its body.
  std::chrono::milliseconds headDeadline{10000};
  std::chrono::milliseconds bodyDeadline{10000};   // for the whole body
  std::chrono::milliseconds idleTimeout{5000};     // a kept-alive connection without a request
  std::chrono::milliseconds writeDeadline{10000};  // a client that stops reading is closed
  // A numbered beat on every event stream, sent once the module thread has answered the
  // server's ping: a page that hears none for 2 s knows the host, or its module thread, is
  // stuck, and each action names the last beat its page heard.
  std::chrono::milliseconds heartbeat{1000};
  // An action runs only while the module thread's answer to its beat is at most this old
  // when the action's turn comes there: longer than a beat and a slow round trip, shorter
  // than a freeze of 2 s.
  std::chrono::milliseconds beatAge{1600};
  // An action the module thread has not taken this long after it reached the host is
  // withdrawn and refused; it never runs later.
  std::chrono::milliseconds runWithin{1000};
  // A press that names the choice it showed runs on a choice another page made only once
  // its page has shown that choice this long.
  std::chrono::milliseconds reactionTime{1000};
  std::chrono::milliseconds actionWait{5000};  // an action that runs and hangs is reported
};

struct web_options {
  std::string bindAddress = "127.0.0.1";  // loopback unless the user asks for more
  int port = 8080;                        // 0: any free port
  // Names besides the bound address (and on loopback, localhost) the page is reached by.
  std::vector<std::string> hostNames;
  web_limits limits;
};

class web_server {
 public:
  // `backend` must outlive the server.
  web_server(web_backend& backend, web_options options);
  ~web_server();  // stops serving
  web_server(const web_server&) = delete;
  web_server& operator=(const web_server&) = delete;

  // Binds and serves on threads of its own. False, with `error` saying why, when the
  // address cannot be bound.
  bool start(std::string& error);
  // Ends every open event stream and stops serving; safe to call more than once.
  void stop();

  int port() const;         // the bound port, after start()
  std::string url() const;  // e.g. "http://127.0.0.1:8080/"

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace panelhost
