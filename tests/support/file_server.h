#pragma once
// A file server on a free loopback port for download tests: files with any
// status, with or without a content length, bodies that trickle until the
// client gives up, and a record of every request. Also builds real zip and
// tar.xz archives in memory, and SHA-256 digests, for the installer tests.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::testing {

class FileServer {
 public:
  struct File {
    std::string body;
    int status = 200;
    // Sent in chunks without a Content-Length.
    bool chunked = false;
    // After the first 64 KiB, one more 64 KiB piece per `pause` (the client
    // must cancel a long body; the server ends with the test).
    std::chrono::milliseconds pause{0};
    // Nothing at all, not even the status line, for this long.
    std::chrono::milliseconds head_delay{0};
    // The body sent at once without a Content-Length, then nothing more
    // until the test ends: a server that stopped sending.
    bool stall = false;
    // The body's full Content-Length announced, then the connection closed
    // after this many bytes.
    size_t cut_after = 0;
  };
  struct Request {
    std::string path;
    std::string user_agent;
  };

  FileServer();  // listening when constructed
  ~FileServer();
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  std::string BaseURL() const;  // "http://127.0.0.1:<port>"
  // Unknown paths answer 404 Not Found.
  void Serve(const std::string& path, File file);
  std::vector<Request> Requests() const;
  // Bytes of slow bodies sent so far.
  size_t SlowBytesSent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// A zip or tar.xz archive holding the entries (path → content), in order.
enum class ArchiveKind { kZip, kTarXz };
std::string MakeArchive(ArchiveKind kind, const std::vector<std::pair<std::string, std::string>>& entries);

// One entry of an archive with links: a file with `content`, or a symbolic
// link to `symlink` (relative to its folder), or a hard link to the earlier
// entry `hardlink` (a path from the archive's top).
struct ArchiveEntry {
  std::string path;
  std::string content;
  std::string symlink;
  std::string hardlink;
};
std::string MakeArchiveEntries(ArchiveKind kind, const std::vector<ArchiveEntry>& entries);

// Lower-case hexadecimal SHA-256.
std::string Sha256Hex(const std::string& data);

}  // namespace velmora::testing
