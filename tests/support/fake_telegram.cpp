#include "support/fake_telegram.h"

#include <strings.h>

#include <cstdlib>
#include <stdexcept>

#include <httplib.h>

#include "support/telegram_html.h"

namespace velmora::testing {

struct FakeTelegram::State {
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::deque<Reply> script;
  Reply fallback = Ok();
  std::map<std::string, Reply> files;
  std::vector<Request> requests;
  long long release_epoch = 0;
  bool stopping = false;
  bool check_html = false;
};

FakeTelegram::Reply FakeTelegram::Ok(nlohmann::json result) {
  return Reply{200, nlohmann::json{{"ok", true}, {"result", std::move(result)}}.dump()};
}

FakeTelegram::Reply FakeTelegram::Refuse(int status, std::string description) {
  return Reply{status,
               nlohmann::json{{"ok", false}, {"error_code", status}, {"description", std::move(description)}}.dump()};
}

FakeTelegram::Reply FakeTelegram::RateLimit(long long retry_after) {
  nlohmann::json j = {{"ok", false},
                      {"error_code", 429},
                      {"description", "Too Many Requests: retry after " + std::to_string(retry_after)},
                      {"parameters", {{"retry_after", retry_after}}}};
  return Reply{429, j.dump()};
}

FakeTelegram::Reply FakeTelegram::ServerError(int status, std::string description) {
  return Refuse(status, std::move(description));
}

FakeTelegram::Reply FakeTelegram::Raw(int status, std::string body, std::string content_type) {
  return Reply{status, std::move(body), std::move(content_type)};
}

FakeTelegram::Reply FakeTelegram::Hang() {
  Reply r = Ok();
  r.hang = true;
  return r;
}

nlohmann::json FakeTelegram::Request::Json() const {
  auto j = nlohmann::json::parse(body, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

std::string FakeTelegram::Request::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

namespace {

FakeTelegram::Request Record(const httplib::Request& req) {
  FakeTelegram::Request r;
  r.at = std::chrono::steady_clock::now();
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  r.content_type = req.get_header_value("Content-Type");
  for (const auto& [k, v] : req.headers) r.headers.emplace(k, v);
  if (req.path.starts_with("/bot")) {
    auto slash = req.path.find('/', 4);
    if (slash != std::string::npos) {
      r.token = req.path.substr(4, slash - 4);
      r.api_method = req.path.substr(slash + 1);
    }
  }
  return r;
}

// Reads the body of a POST: multipart forms part by part (keeping their
// order), anything else as raw bytes.
void ReadBody(const httplib::Request& req, const httplib::ContentReader& reader, FakeTelegram::Request& r) {
  if (!req.is_multipart_form_data()) {
    reader([&](const char* data, size_t n) {
      r.body.append(data, n);
      return true;
    });
    return;
  }
  std::string current;
  reader(
      [&](const httplib::MultipartFormData& head) {
        current = head.name;
        r.part_names.push_back(head.name);
        r.parts[head.name] = FakeTelegram::Part{"", head.filename, head.content_type};
        return true;
      },
      [&](const char* data, size_t n) {
        r.parts[current].content.append(data, n);
        return true;
      });
}

// Telegram's complaint about the HTML of a message or caption sent with
// parse_mode "HTML"; empty when there is none.
std::string HTMLComplaint(const FakeTelegram::Request& r) {
  std::string mode, text;
  if (auto j = r.Json(); j.is_object()) {
    if (j.contains("parse_mode") && j["parse_mode"].is_string()) mode = j["parse_mode"];
    if (j.contains("text") && j["text"].is_string()) text = j["text"];
  } else {
    if (auto it = r.parts.find("parse_mode"); it != r.parts.end()) mode = it->second.content;
    if (auto it = r.parts.find("caption"); it != r.parts.end()) text = it->second.content;
  }
  if (mode != "HTML") return {};
  TelegramHTML parsed = ParseTelegramHTML(text);
  return parsed.ok ? std::string() : parsed.error;
}

}  // namespace

FakeTelegram::FakeTelegram() : state_(std::make_shared<State>()), server_(std::make_unique<httplib::Server>()) {
  auto state = state_;
  server_->Post(".*", [state](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader& reader) {
    Request recorded = Record(req);
    ReadBody(req, reader, recorded);
    Reply reply;
    {
      std::unique_lock lock(state->mu);
      std::string complaint = state->check_html ? HTMLComplaint(recorded) : std::string();
      state->requests.push_back(std::move(recorded));
      if (!complaint.empty()) {
        // Refused before anything else, as Telegram does; the script waits.
        state->cv.notify_all();
        Reply refused = Refuse(400, complaint);
        res.status = refused.status;
        res.set_content(refused.body, refused.content_type.c_str());
        return;
      }
      if (!state->script.empty()) {
        reply = std::move(state->script.front());
        state->script.pop_front();
      } else {
        reply = state->fallback;
      }
      state->cv.notify_all();
      if (reply.hang) {
        long long epoch = state->release_epoch;
        state->cv.wait(lock, [&] { return state->stopping || state->release_epoch != epoch; });
      }
    }
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
  });
  server_->Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(state->mu);
    state->requests.push_back(Record(req));
    state->cv.notify_all();
    auto it = state->files.find(req.path);
    if (it == state->files.end()) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    res.status = it->second.status;
    res.set_content(it->second.body, it->second.content_type.c_str());
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake Telegram: no loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that runs, so the constructor returns once
  // it does.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeTelegram::~FakeTelegram() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeTelegram::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeTelegram::Script(std::vector<Reply> replies) {
  std::lock_guard lock(state_->mu);
  for (auto& r : replies) state_->script.push_back(std::move(r));
}

void FakeTelegram::CheckHTML(bool on) {
  std::lock_guard lock(state_->mu);
  state_->check_html = on;
}

void FakeTelegram::SetDefault(Reply reply) {
  std::lock_guard lock(state_->mu);
  state_->fallback = std::move(reply);
}

void FakeTelegram::Serve(const std::string& path, std::string body, std::string content_type, int status) {
  std::lock_guard lock(state_->mu);
  state_->files[path] = Reply{status, std::move(body), std::move(content_type)};
}

std::vector<FakeTelegram::Request> FakeTelegram::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<FakeTelegram::Request> FakeTelegram::Calls(const std::string& api_method) const {
  std::lock_guard lock(state_->mu);
  std::vector<Request> out;
  for (const auto& r : state_->requests) {
    if (r.method == "POST" && r.api_method == api_method) out.push_back(r);
  }
  return out;
}

size_t FakeTelegram::Count() const {
  std::lock_guard lock(state_->mu);
  return state_->requests.size();
}

bool FakeTelegram::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, limit, [&] { return state_->requests.size() >= n; });
}

void FakeTelegram::Release() {
  {
    std::lock_guard lock(state_->mu);
    ++state_->release_epoch;
  }
  state_->cv.notify_all();
}

ScopedTelegramAPI::ScopedTelegramAPI(const std::string& base) {
  if (const char* v = std::getenv("VLMR_TELEGRAM_API")) old_ = v;
  ::setenv("VLMR_TELEGRAM_API", base.c_str(), 1);
}

ScopedTelegramAPI::~ScopedTelegramAPI() {
  if (old_) {
    ::setenv("VLMR_TELEGRAM_API", old_->c_str(), 1);
  } else {
    ::unsetenv("VLMR_TELEGRAM_API");
  }
}

}  // namespace velmora::testing
