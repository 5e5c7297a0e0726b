// The one way the package starts outside tools.
#include <cctype>
#include <chrono>
#include <filesystem>

#ifndef _WIN32
#include <string.h>  // sigdescr_np
#endif

#include "base/path.h"
#include "base/strings.h"
#include "platform/platform.h"
#include "tiktok/network.h"
#include "tiktok/ytdlp_internal.h"

namespace velmora::tiktok {
namespace {

using namespace std::chrono_literals;

// A whole channel's listing (tens of thousands of entries) runs to tens of
// megabytes; a cut-off document would be unreadable, so allow far more than
// that. Memory is only taken as output arrives.
constexpr size_t kOutputLimit = size_t{512} << 20;

constexpr auto kRunToolTimeout = 180s;
constexpr size_t kRunToolTail = 1500;

// The program as a user knows it: its file name without folder or ".exe".
std::string ToolName(const std::string& program) {
  std::string name = PathText(ToPath(program).filename());
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name.empty() ? program : name;
}

// How the run ended: a Vietnamese sentence naming the tool, the exit status
// or signal after it for whoever reads the log.
std::string ExitText(const std::string& program, const platform::ProcessResult& r) {
  const std::string name = ToolName(program);
  if (r.exit_code >= 0) return name + " báo lỗi (exit status " + std::to_string(r.exit_code) + ")";
  std::string signal = std::to_string(r.term_signal);
#if defined(__GLIBC__)
  if (r.term_signal != 0) {
    if (const char* d = sigdescr_np(r.term_signal)) {
      std::string text(d);
      if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
        signal = text;
      }
    }
  }
#endif
  if (r.term_signal != 0) return name + " bị dừng giữa chừng (signal: " + signal + ")";
  return name + " báo lỗi (exit status " + std::to_string(r.exit_code) + ")";
}

}  // namespace

RunOutput run(const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  platform::ProcessOptions opts;
  opts.program = program;
  opts.args = args;
  opts.env = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
  opts.output_limit = kOutputLimit;

  RunOutput o;
  auto r = platform::RunProcess(ctx, opts);
  bool failed = false;
  if (!r) {
    o.error = r.error();
    failed = true;
  } else {
    o.out = std::move(r->out);
    o.err = std::move(r->err);
    failed = !r->ok();
    if (failed) o.error = Error(ExitText(program, *r));
  }
  // A run the context ended reads as a time-out (or as a stop, when the
  // program is shutting down) whatever the child's own status was: the kill
  // caused it.
  if (failed && ctx.Done()) o.error = ctx.Err();
  return o;
}

RunOutput runYtDlp(const Context& ctx, const Tools& tools, const std::vector<std::string>& args) {
  std::vector<std::string> full = NetworkArgs(tools);
  full.insert(full.end(), args.begin(), args.end());
  RunOutput r = run(ctx, tools.YtDlp, full);
  r.err = HideProxyPassword(std::move(r.err), tools.Proxy);
  if (r.error) r.error->message = HideProxyPassword(std::move(r.error->message), tools.Proxy);
  return r;
}

ToolOutput RunTool(const Context& ctx, const std::string& program, const std::vector<std::string>& args) {
  RunOutput r = run(ctx.WithTimeout(kRunToolTimeout), program, args);
  std::string text = Trim(r.out + "\n" + r.err);
  if (text.size() > kRunToolTail) text = "…" + std::string(TailBytes(text, kRunToolTail));
  return {RepairUTF8(text), std::move(r.error)};
}

}  // namespace velmora::tiktok
