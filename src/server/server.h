#pragma once
// The loopback HTTP server between the web front end and the program.
//
//   GET  /?k=<token>    one-time exchange of the printed address for a
//                       session cookie, then a redirect to "/"
//   GET  /…             the front end's files (session cookie required)
//   POST /api/<Method>  a bridge call; body: JSON array of arguments
//   GET  /api/events    the event stream (Server-Sent Events)
//   GET  /exports/<name> a file written into the exports folder, as a
//                       download (for a browser, where no save dialog
//                       exists; the name is one plain file name)
//
// Any web page in the user's browser can reach 127.0.0.1, so every request
// must name this server in its Host header (defeats DNS rebinding), carry
// the session cookie, which is SameSite=Strict and so never sent by another
// site's page, and no CORS header is ever granted.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "server/conn_guard.h"
#include "server/events.h"
#include "server/static_files.h"

namespace velmora::server {

// Answers one bridge call: {"result": value} or {"error": text}.
using Dispatcher =
    std::function<nlohmann::json(std::string_view method, const nlohmann::json& args)>;

inline constexpr std::string_view kSessionCookie = "vlmr_session";

struct ServerOptions {
  int port = 0;         // 0: any free port
  Dispatcher dispatch;  // required
  StaticSource files;   // empty: BuiltinPage()
  std::chrono::milliseconds ping_interval{15000};
  std::size_t max_body = 8u << 20;
  EventHub::Options events;
  // Deadlines for reading requests and the cap on requests being sent by
  // one peer at a time (slow clients must not take every worker).
  ConnectionGuard::Options connections;
  // How often an idle event stream checks that its client is still there,
  // so a closed stream gives its slot back soon instead of at the next ping.
  std::chrono::milliseconds stream_check{1000};
  // The folder /exports/<name> serves from; empty: the route answers 404.
  std::string exports_dir;
};

// Whether `name` may name a file of the exports folder: one plain file name,
// no folder part, nothing hidden.
bool ExportNameAllowed(std::string_view name);
// The Content-Disposition of a download named `name` (UTF-8, percent-encoded).
std::string AttachmentHeader(std::string_view name);

class BridgeServer {
 public:
  explicit BridgeServer(ServerOptions opts);
  ~BridgeServer();  // Stop()
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Creates this launch's secrets, binds 127.0.0.1 and serves on its own
  // thread. Once per object.
  Result<void> Start();
  // Ends every event stream and waits for the server's threads.
  void Stop();

  int Port() const { return port_; }
  // The one-time address "http://127.0.0.1:PORT/?k=TOKEN". It holds the
  // launch secret: show it to the user, never write it to a log.
  std::string URL() const;
  // A new one-time address for a later launch that asks for it; the
  // earlier one stops working if it was not used yet.
  std::string FreshURL();

  // The event sink for App: Events().Publish(name, payload).
  EventHub& Events() { return hub_; }
  // Connections shut down for reading too slowly or refused (for tests).
  std::size_t DroppedConnections() const;

 private:
  struct Impl;

  ServerOptions opts_;
  EventHub hub_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  mutable std::mutex token_mu_;  // token_ and its exchange
  std::string token_;    // in the printed address; exchanged once
  std::string session_;  // the cookie value
  std::atomic<bool> exchanged_{false};
  std::jthread thread_;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace velmora::server
