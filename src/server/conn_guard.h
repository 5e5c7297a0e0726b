#pragma once
// Keeps slow or vanished clients from holding the bridge server's worker
// threads. cpp-httplib bounds each single read (5 s) but not a whole
// request, so a client that sends one header line every few seconds holds a
// worker forever; forty of them starve every bridge call. The guard learns
// each accepted connection (on Linux from the process's own descriptor
// table, right after the accept), gives every request a deadline for its
// header and body, shuts down connections that miss it, and when one peer
// has too many requests in the middle of being sent, drops the oldest.
//
// Connections are known by the peer's port: every peer of this server is
// on 127.0.0.1, so the port tells connections apart.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::server {

class ConnectionGuard {
 public:
  struct Options {
    // Time to send a request's header and body, from the connection's
    // start or the end of the previous reply.
    std::chrono::milliseconds request_read{5000};
    // How long a kept-alive connection may stay idle before its next
    // request starts (cpp-httplib's keep-alive wait), added to the above.
    std::chrono::milliseconds keep_alive{5000};
    // Connections of one peer address that may be sending a request (or
    // waiting for the next one on a kept-alive connection) at once.
    std::size_t pending_per_peer = 32;
  };

  explicit ConnectionGuard(Options opts);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // The listening port; connections to other ports are never touched.
  void SetPort(int port);

  // On the accept thread, right after a connection was accepted: takes note
  // of it (dropping the peer's oldest pending request when over the cap).
  // Returns the ticket Finished takes, 0 when nothing was noted.
  uint64_t Accepted();
  // The worker is done with the connection of `ticket`.
  void Finished(uint64_t ticket);

  // The request on the connection from `peer_port` has been read: its
  // handler may take as long as it needs (event streams run for hours).
  void RequestRead(int peer_port);
  // A reply went out on that connection; the next request starts its clock.
  void ReplyWritten(int peer_port);
  // Whether the client of `peer_port` has hung up (or the connection is
  // unknown to the guard: false).
  bool PeerClosed(int peer_port);

  // Connections shut down for missing their deadline or over the cap.
  std::size_t Dropped() const;

 private:
  struct Conn {
    int fd = -1;  // our own duplicate: stays valid until Finished
    std::string peer;
    int peer_port = 0;
    uint64_t ticket = 0;
    bool pending = true;  // a request is being read
    std::chrono::steady_clock::time_point deadline;
  };

  void Watch(std::stop_token stop);
  void Drop(Conn& c);  // with mu_ held

  const Options opts_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  int port_ = 0;
  uint64_t next_ticket_ = 0;
  std::map<unsigned long, Conn> conns_;  // by socket inode
  std::size_t dropped_ = 0;
  std::jthread watcher_;
};

}  // namespace velmora::server
