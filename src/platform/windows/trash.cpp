#ifdef _WIN32
// The recycle bin through PowerShell and Visual Basic's file system helper,
// which Windows ships with .NET. The path travels only in the variable
// VLMR_RECYCLE, never inside the command text, so no file name can change
// the command.
#include <chrono>
#include <string>

#include "platform/platform.h"

namespace velmora::platform {

Result<void> MoveToTrash(const Context& ctx, const std::string& path) {
  ProcessOptions opts;
  opts.program = "powershell";
  opts.args = {"-NoProfile", "-NonInteractive", "-Command",
               "Add-Type -AssemblyName Microsoft.VisualBasic; "
               "[Microsoft.VisualBasic.FileIO.FileSystem]::DeleteFile($env:VLMR_RECYCLE, 'OnlyErrorDialogs', "
               "'SendToRecycleBin')"};
  opts.env = {{"VLMR_RECYCLE", path}};
  auto r = RunProcess(ctx.WithTimeout(std::chrono::seconds(60)), opts);
  if (!r) return Fail(r.error());
  if (!r->ok()) return Fail("không chuyển được " + path + " vào thùng rác: " + r->err);
  return {};
}

}  // namespace velmora::platform

#endif  // _WIN32
