/*
 * Cuts connections whose request does not arrive in time, working beside the server's own
 * descriptors. Accepted finds new sockets through /proc/self/fd and keeps a duplicate of each,
 * keyed by inode; the ticket it returns is later given to Finished, which releases them. Between
 * the two, RequestRead stops the clock and ReplyWritten starts it again for the next request. A
 * watcher thread drops whatever is overdue, and one mutex guards the shared table. The port must
 * be set first, and outside Linux nothing is tracked.
 */
#include "server/conn_guard.h"

#include "base/context.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef __linux__
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmora::server {

using Clock = std::chrono::steady_clock;

namespace {

// How often the watcher looks, so an overdue connection may live about this much past its
// deadline.
constexpr std::chrono::milliseconds kTick{200};

#ifdef __linux__
// The inode of a descriptor that is a socket, from /proc/self/fd; 0 if not.
unsigned long SocketInode(const char* name) {
  char link[64];
  std::string path = std::string("/proc/self/fd/") + name;
  // readlink writes no terminator; one byte is held back for it.
  ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return 0;
  link[n] = '\0';
  unsigned long ino = 0;
  // "socket:[12345]" gives 12345, while pipes and ordinary files do not match.
  if (std::sscanf(link, "socket:[%lu]", &ino) != 1) return 0;
  return ino;
}

// The peer's address and port when `fd` is a connection accepted on
// `port`.
bool AcceptedOn(int fd, int port, std::string& peer, int& peer_port) {
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) < 0) return false;
  sockaddr_storage remote{};
  socklen_t rlen = sizeof remote;
  // Fails for the listening socket, which has the right local port but no peer, and so keeps it
  // out of the table.
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rlen) < 0) return false;
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET) {
    if (ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port) != port) return false;
    auto* r = reinterpret_cast<sockaddr_in*>(&remote);
    inet_ntop(AF_INET, &r->sin_addr, text, sizeof text);
    peer_port = ntohs(r->sin_port);
  } else if (local.ss_family == AF_INET6) {
    if (ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port) != port) return false;
    auto* r = reinterpret_cast<sockaddr_in6*>(&remote);
    inet_ntop(AF_INET6, &r->sin6_addr, text, sizeof text);
    peer_port = ntohs(r->sin6_port);
  } else {
    return false;
  }
  peer = text;
  return true;
}
#endif

}  // namespace

// The thread starts during construction, so the members Watch uses must be declared ahead of
// watcher_.
ConnectionGuard::ConnectionGuard(Options opts)
    : opts_(opts), watcher_([this](std::stop_token stop) { Watch(stop); }) {}

ConnectionGuard::~ConnectionGuard() {
  watcher_.request_stop();
  // Join before closing, or the watcher could shut down a descriptor number that has already been
  // given to something else.
  if (watcher_.joinable()) watcher_.join();
#ifdef __linux__
  for (auto& [ino, c] : conns_) close(c.fd);
#endif
}

void ConnectionGuard::SetPort(int port) {
  std::lock_guard lock(mu_);
  port_ = port;
}

uint64_t ConnectionGuard::Accepted() {
#ifdef __linux__
  std::lock_guard lock(mu_);
  if (port_ <= 0) return 0;
  // One ticket per call, shared by all the connections this call finds.
  const uint64_t ticket = ++next_ticket_;
  bool noted = false;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  std::vector<std::pair<int, unsigned long>> fresh;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    unsigned long ino = SocketInode(e->d_name);
    // Our own duplicates are listed too, but they share the inode of the original and are skipped
    // here.
    if (ino == 0 || conns_.contains(ino)) continue;
    fresh.emplace_back(std::atoi(e->d_name), ino);
  }
  closedir(dir);
  const auto now = Clock::now();
  for (auto [fd, ino] : fresh) {
    Conn c;
    if (!AcceptedOn(fd, port_, c.peer, c.peer_port)) continue;
    // Same socket under a second number: shutdown through it reaches the worker's side as well.
    // The number is 3 or higher, clear of the standard streams, and is not inherited across exec.
    c.fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (c.fd < 0) continue;
    // The number may have been closed and reused since it was listed.
    struct stat st{};
    if (fstat(c.fd, &st) < 0 || st.st_ino != ino) {
      close(c.fd);
      continue;
    }
    c.ticket = ticket;
    c.deadline = now + opts_.request_read;
    // Copied out because `c` is moved into the table before the peer is compared.
    const std::string peer = c.peer;
    conns_.emplace(ino, std::move(c));
    noted = true;
    // Over the cap, the peer's slowest pending request goes: a real client
    // sends its request at once, so the oldest pending ones are those that
    // trickle, and a new call still gets through.
    std::vector<Conn*> pending;
    for (auto& [other_ino, other] : conns_) {
      if (other.pending && other.peer == peer) pending.push_back(&other);
    }
    // The new connection counts too: with a cap of 4, the fifth pending one from an address causes
    // one drop, that of the earliest deadline.
    if (pending.size() > opts_.pending_per_peer) {
      auto oldest = std::min_element(pending.begin(), pending.end(),
                                     [](const Conn* a, const Conn* b) { return a->deadline < b->deadline; });
      Drop(**oldest);
    }
  }
  return noted ? ticket : 0;
#else
  return 0;
#endif
}

// Must follow each nonzero ticket: until the duplicate is closed the socket stays open, even if
// the worker has closed its own descriptor. Ticket 0 means nothing was noted.
void ConnectionGuard::Finished(uint64_t ticket) {
  if (ticket == 0) return;
  std::lock_guard lock(mu_);
  for (auto it = conns_.begin(); it != conns_.end();) {
    if (it->second.ticket == ticket) {
#ifdef __linux__
      close(it->second.fd);
#endif
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void ConnectionGuard::RequestRead(int peer_port) {
  std::lock_guard lock(mu_);
  for (auto& [ino, c] : conns_) {
    // The watcher skips connections that are not pending, so a slow handler is not cut off while
    // it works.
    if (c.peer_port == peer_port) c.pending = false;
  }
}

void ConnectionGuard::ReplyWritten(int peer_port) {
  std::lock_guard lock(mu_);
  for (auto& [ino, c] : conns_) {
    if (c.peer_port == peer_port && c.fd >= 0) {
      c.pending = true;
      // The next request may first idle for the keep-alive time and then take the usual read time:
      // 5 s and 10 s would give 15 s from now.
      c.deadline = Clock::now() + opts_.keep_alive + opts_.request_read;
    }
  }
}

// Answers at once without consuming input. False also covers a port that is not in the table.
bool ConnectionGuard::PeerClosed(int peer_port) {
#ifdef __linux__
  std::lock_guard lock(mu_);
  for (auto& [ino, c] : conns_) {
    if (c.peer_port != peer_port || c.fd < 0) continue;
    pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    // A peer that has only shut its sending side counts as closed too.
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
    // Data after the request: the client is there (it may pipeline).
    char byte;
    // Peeking leaves the byte for the worker to read; a result of 0 is the end of the stream.
    return recv(c.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
#else
  (void)peer_port;
#endif
  return false;
}

std::size_t ConnectionGuard::Dropped() const {
  std::lock_guard lock(mu_);
  return dropped_;
}

// Call with mu_ held. The entry and its descriptor stay until Finished; clearing `pending` keeps
// it from being dropped or counted against the cap again.
void ConnectionGuard::Drop(Conn& c) {
#ifdef __linux__
  // The worker's next read then sees the end of the stream and lets the
  // connection go; our duplicate keeps the number from being reused first.
  shutdown(c.fd, SHUT_RDWR);
#endif
  c.pending = false;
  c.deadline = Clock::time_point::max();
  ++dropped_;
}

void ConnectionGuard::Watch(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    // The predicate is constantly false, so a new connection does not end the wait; it is checked
    // on the next tick.
    WaitUntil(cv_, lock, stop, Clock::now() + kTick, [] { return false; });
    const auto now = Clock::now();
    for (auto& [ino, c] : conns_) {
      if (c.pending && c.deadline <= now) Drop(c);
    }
  }
}

}  // namespace velmora::server
