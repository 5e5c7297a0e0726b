#ifndef _WIN32
// Handing a folder or a link to the desktop's opener without waiting for it.
#include <cctype>

#include "platform/linux/launch.h"
#include "platform/platform.h"

namespace velmora::platform {
namespace {

// xdg-open picks the desktop's own handler; gio serves where only GLib's
// tools are installed. Started detached (double fork): the opener may run
// as long as it likes and never becomes a zombie of ours.
Result<void> OpenWithDesktop(const std::string& target) {
  using namespace linux_impl;
  LaunchPlan plan;
  std::string tool = LookPath("xdg-open");
  if (!tool.empty()) {
    plan.argv = {"xdg-open", target};
  } else if (tool = LookPath("gio"); !tool.empty()) {
    plan.argv = {"gio", "open", target};
  } else {
    return Fail("không mở được " + target + ": không có xdg-open");
  }
  plan.program = plan.argv[0];
  plan.path = tool;
  plan.env = MergeEnv({});
  plan.detach = true;
  auto started = Launch(plan);
  if (!started) return Fail(Wrap("không mở được " + target + ": ", started.error()));
  return {};
}

}  // namespace

// A leading "-" would be read as an option by the opener.
Result<void> OpenFolder(const std::string& path) {
  return OpenWithDesktop(path.starts_with('-') ? "./" + path : path);
}

// Only web links: handed any other text, the opener would run whatever
// program is registered for a file or scheme.
Result<void> OpenLink(const std::string& url) {
  auto lower = url.substr(0, 8);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!lower.starts_with("http://") && !lower.starts_with("https://")) {
    return Fail("không mở được " + url + ": địa chỉ không hợp lệ");
  }
  return OpenWithDesktop(url);
}

Result<void> ShowNotification(const Context& ctx, const std::string& title, const std::string& body) {
  std::string tool = LookPath("notify-send");
  if (tool.empty()) return Fail("không hiện được thông báo: không có notify-send (gói libnotify-bin)");
  ProcessOptions opts;
  opts.program = tool;
  // "--" ends the options: a title or body starting with "-" stays text.
  opts.args = {"--app-name=Velmora", "--", title, body};
  auto r = RunProcess(ctx.WithTimeout(std::chrono::seconds(10)), opts);
  if (!r) return Fail(r.error());
  if (!r->ok()) {
    std::string why = r->err.empty() ? "mã thoát " + std::to_string(r->exit_code) : r->err;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return Fail("không hiện được thông báo: " + why);
  }
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
