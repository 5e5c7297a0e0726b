#pragma once
// The program with its bridge server on a loopback port and a private test
// database; tests call bridge methods over HTTP with the session cookie and
// read the event stream. yt-dlp is the fake under tests/fixtures, linked
// into the test's folder (see tests/fixtures/fake-yt-dlp for its orders).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "server/bridge_app.h"
#include "server/server.h"
#include "support/event_stream.h"
#include "support/pg_cluster.h"
#include "support/temp_dir_test.h"
#include "support/locations.h"

namespace velmora::app::testing {

namespace fs = std::filesystem;
using J = nlohmann::json;
using namespace std::chrono_literals;
using velmora::testing::EventStream;

template <class Pred>
inline bool Eventually(Pred pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

class AppHttpTest : public velmora::testing::TempDirTest {
 protected:
  // The application log so far.
  std::string LogText() const {
    std::ifstream in(log_->File(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void SetUp() override {
    TempDirTest::SetUp();
    yt_dlp_ = TempPath(velmora::testing::ToolFile("yt-dlp"));
    velmora::testing::InstallFakeTool(yt_dlp_, "fake-yt-dlp");
    Prepare();

    log_ = std::make_unique<applog::Logger>(config::LogDir(), false);
    ASSERT_TRUE(config::Config{velmora::testing::FreshDatabaseURL("scanflow")}.Save());
    Options o;
    o.log = log_.get();
    // No 3-8 s pauses between channels and no wait for a real network.
    o.scheduler_deps.sleep = [](const Context& ctx, std::chrono::milliseconds) { return !ctx.Done(); };
    o.scheduler_deps.lookup = [](const Context&, const std::string&) -> Result<void> { return {}; };
    Configure(o);
    app_ = std::make_unique<App>(std::move(o));

    server::ServerOptions sopts;
    sopts.dispatch = [this](std::string_view method, const J& args) { return server::Dispatch(*app_, method, args); };
    server_ = std::make_unique<server::BridgeServer>(std::move(sopts));
    ASSERT_TRUE(server_->Start());
    app_->SetEventSink([this](std::string_view name, const J& payload) {
      if (name == "db:ready") ready_ = true;
      server_->Events().Publish(name, payload);
    });
    app_->startup();
    ASSERT_TRUE(Eventually([&] { return ready_.load(); }, 60s));

    std::string url = server_->URL();
    auto res = Client().Get("/?k=" + url.substr(url.find("?k=") + 3));
    ASSERT_TRUE(res);
    std::string set_cookie = res->get_header_value("Set-Cookie");
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
  }
  void TearDown() override {
    app_->shutdown();
    server_->Stop();  // ends the event stream, so its reader returns at once
    events_.reset();
    app_.reset();
    TempDirTest::TearDown();
  }

  // Before the program starts: files for the fake yt-dlp, more options.
  virtual void Prepare() {}
  virtual void Configure(Options&) {}

  // Stores the fake yt-dlp as the yt-dlp path.
  void UseFakeYtDlp() {
    J settings = Ok("GetSettings");
    settings["ytdlp_path"] = yt_dlp_;
    Ok("SaveSettings", J::array({settings}));
  }
  // The arguments of every call of the fake yt-dlp, oldest first.
  std::vector<std::vector<std::string>> FakeCalls() const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(TempPath("calls.jsonl"));
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) calls.push_back(J::parse(line)["args"].get<std::vector<std::string>>());
    }
    return calls;
  }
  // Opens the event stream (once) and waits until the server sees it.
  EventStream& Listen() {
    if (!events_) {
      events_ = std::make_unique<EventStream>(server_->Port(), cookie_);
      EXPECT_TRUE(Eventually([&] { return server_->Events().ListenerCount() == 1; }, 10s));
    }
    return *events_;
  }
  // The names of the events seen so far.
  static std::vector<std::string> Names(const EventStream& events) {
    std::vector<std::string> out;
    for (const auto& e : events.events()) out.push_back(e.name);
    return out;
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", server_->Port());
    c.set_read_timeout(120s);
    return c;
  }
  // One bridge call over HTTP: {"result": …} or {"error": …}.
  J Call(const std::string& method, const J& args = J::array()) {
    auto res = Client().Post("/api/" + method, {{"Cookie", cookie_}}, args.dump(), "application/json");
    if (!res) return J{{"error", "no reply"}};
    EXPECT_EQ(res->status, 200) << method << " " << res->body;
    return J::parse(res->body);
  }
  J Ok(const std::string& method, const J& args = J::array()) {
    J reply = Call(method, args);
    EXPECT_TRUE(reply.contains("result")) << method << ": " << reply.dump();
    return reply.value("result", J());
  }

  std::string yt_dlp_;
  std::unique_ptr<applog::Logger> log_;
  std::unique_ptr<App> app_;
  std::unique_ptr<server::BridgeServer> server_;
  std::atomic<bool> ready_{false};
  std::string cookie_;
  std::unique_ptr<EventStream> events_;
};

}  // namespace velmora::app::testing
