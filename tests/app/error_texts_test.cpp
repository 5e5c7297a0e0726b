// Failures from the libraries and programs below the bridge, as the page
// shows them: each begins with a Vietnamese sentence, whatever English the
// library or program said, which may follow in parentheses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/config.h"
#include "db/pg_errors.h"
#include "notify/http_client.h"
#include "support/temp_dir_test.h"
#include "tiktok/ytdlp.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Answers one request with a reply that promises 100 bytes, sends 10 and
// hangs up: curl's "transfer closed with 90 bytes remaining to read".
class CutShortPeer {
 public:
  CutShortPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([fd = fd_] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      (void)::recv(c, buf, sizeof buf, 0);
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789";
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    });
  }
  ~CutShortPeer() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

class ErrorTextsTest : public testing::TempDirTest {};

TEST_F(ErrorTextsTest, EachSourceStartsWithAVietnameseSentence) {
  CutShortPeer peer;
  std::filesystem::create_directories(config::DataDir());
  std::ofstream(config::Dir()) << "a file where the folder belongs";

  struct Case {
    const char* source;
    std::function<std::string()> text;
    std::string starts_with;  // the Vietnamese sentence, then its cause
  };
  const Case cases[] = {
      {"libpq, a connection text no rule knows",
       [] { return db::ConnectErrorFromMessage("invalid sslmode value: \"sometimes\"\n").message; },
       "không kết nối được database (invalid sslmode value"},
      {"the database client's own check",
       [] { return db::ClientFault("batch ended early").message; },
       "lỗi khi trao đổi với database (batch ended early)"},
      {"curl, a reply cut short",
       [&] {
         auto r = notify::Perform(Context().WithTimeout(20s), {.url = peer.URL()});
         return r ? std::string("no error") : r.error().message;
       },
       "kết nối bị ngắt giữa chừng (Get \"" + peer.URL() + "\": transfer closed with 90 bytes remaining"},
      {"curl, a text no rule knows",
       [] {
         auto r = notify::Perform(Context().WithTimeout(20s), {.url = "ftp://127.0.0.1/x"});
         return r ? std::string("no error") : r.error().message;
       },
       "lỗi mạng khi gửi yêu cầu (Get \"ftp://127.0.0.1/x\": "},
      {"the system, saving the configuration",
       [] {
         auto r = config::Config{"postgresql://x"}.Save();
         return r ? std::string("no error") : r.error().message;
       },
       "không tạo được thư mục " + config::Dir() + ": "},
      {"a tool's exit status",
       [] {
         return tiktok::RunTool(Context(), "/bin/sh", {"-c", "echo 'ERROR: boom' >&2; exit 1"}).error->message;
       },
       "sh báo lỗi (exit status 1)"},
  };
  for (const Case& c : cases) {
    const std::string text = c.text();
    EXPECT_TRUE(text.starts_with(c.starts_with)) << c.source << ": " << text;
  }
}

}  // namespace
}  // namespace velmora
