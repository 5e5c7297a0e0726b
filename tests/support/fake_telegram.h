#pragma once
// A fake Telegram Bot API on a free loopback port, for tests of anything
// that sends to Telegram. Point the client at it with
//   notify::TelegramOptions{.api_base = fake.BaseURL()}
// or, for code that builds its own client, with the environment variable
// VLMR_TELEGRAM_API=fake.BaseURL() (see ScopedTelegramAPI below).
//
// Every request is recorded (Requests()); POSTs are answered from a script
// of replies, in order, then with the default reply (200 {"ok":true,…}).
// The same server also serves files for GET (cover images and the like):
// Serve("/cover.jpg", …) and then fake.BaseURL() + "/cover.jpg".
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace velmora::testing {

class FakeTelegram {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    bool hang = false;  // wait until Release() (or the fake's end), then answer
  };
  // 200 {"ok":true,"result":result}.
  static Reply Ok(nlohmann::json result = {{"message_id", 1}});
  // `status` {"ok":false,"error_code":status,"description":description}.
  static Reply Refuse(int status, std::string description);
  // 429 with "parameters": {"retry_after": seconds}.
  static Reply RateLimit(long long retry_after);
  // A server error (5xx) with a JSON description.
  static Reply ServerError(int status = 500, std::string description = "Internal Server Error");
  // Any status, body and content type (for replies that are not JSON).
  static Reply Raw(int status, std::string body, std::string content_type = "text/html");
  // Hangs until Release(), then answers Ok().
  static Reply Hang();

  struct Part {
    std::string content;
    std::string file_name;     // empty for a plain text field
    std::string content_type;  // of the part, empty when not given
  };
  struct Request {
    std::string method;        // "POST" or "GET"
    std::string path;          // "/bot<token>/sendMessage"
    std::string token;         // from the path, empty when it is no Bot API path
    std::string api_method;    // "sendMessage", "sendPhoto", …
    std::string content_type;  // of the request
    std::string body;          // raw body (empty for multipart forms: see parts)
    std::multimap<std::string, std::string> headers;
    std::map<std::string, Part> parts;    // multipart fields by name
    std::vector<std::string> part_names;  // the same, in the order sent
    std::chrono::steady_clock::time_point at;  // when it arrived
    // The body parsed as JSON (null when it is not JSON).
    nlohmann::json Json() const;
    std::string Header(const std::string& name) const;  // first value or ""
  };

  FakeTelegram();  // listening when constructed
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  int Port() const { return port_; }
  std::string BaseURL() const;  // "http://127.0.0.1:<port>"

  // Replies for the next POSTs, in order (appended to what is left).
  void Script(std::vector<Reply> replies);
  // From now on, refuses (400 "Bad Request: can't parse entities: …") a
  // message or caption sent with parse_mode "HTML" that Telegram could not
  // parse (see telegram_html.h), before any scripted reply.
  void CheckHTML(bool on = true);
  // The reply once the script is used up (Ok() unless set).
  void SetDefault(Reply reply);
  // Serves `body` for GET `path` with the status and content type given.
  void Serve(const std::string& path, std::string body, std::string content_type = "image/jpeg",
             int status = 200);

  std::vector<Request> Requests() const;
  // The recorded POSTs to one Bot API method, oldest first.
  std::vector<Request> Calls(const std::string& api_method) const;
  size_t Count() const;
  // Waits until at least `n` requests have arrived; false after `limit`.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // Lets every request hanging now answer.
  void Release();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

// Sets VLMR_TELEGRAM_API for the scope and restores the old value after.
class ScopedTelegramAPI {
 public:
  explicit ScopedTelegramAPI(const std::string& base);
  ~ScopedTelegramAPI();
  ScopedTelegramAPI(const ScopedTelegramAPI&) = delete;
  ScopedTelegramAPI& operator=(const ScopedTelegramAPI&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace velmora::testing
