// Serves the panel as a web page: the page itself, its state pushed to every open page as
// server-sent events, and a small JSON API for the operator's actions.
#pragma once

#include <memory>
#include <string>

#include "panelhost/web_backend.h"

namespace panelhost {

struct web_options {
  std::string bindAddress = "127.0.0.1";  // loopback unless the user asks for more
  int port = 8080;                        // 0: any free port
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
