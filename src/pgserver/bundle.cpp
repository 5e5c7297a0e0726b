// Finding and checking a PostgreSQL server bundle.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "base/path.h"
#include "pgserver/internal.h"
#include "pgserver/pgserver.h"
#include "platform/platform.h"

namespace velmora::pgserver {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

#ifdef _WIN32
constexpr const char* kExe = ".exe";
#else
constexpr const char* kExe = "";
#endif
constexpr const char* kRequired[] = {"postgres", "initdb", "pg_ctl", "psql", "createdb"};
constexpr const char* kSystemRoot = "/usr/lib/postgresql";

std::string programDir() {
  std::string exe = platform::ExecutablePath();
  if (exe.empty()) exe = platform::ExecutablePathUnresolved();
  if (exe.empty()) return {};
  return PathText(ToPath(exe).parent_path());
}

bool isDir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Existence and file type of one required program.
Result<void> checkFile(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (!fs::exists(st)) return Fail(fmt::format("thiếu {}", PathText(p)));
  if (!fs::is_regular_file(st)) return Fail(fmt::format("không phải file: {}", PathText(p)));
  return {};
}

}  // namespace

std::string distDirOf(const std::string& bundle) {
  fs::path b = ToPath(bundle);
  if (!isDir(b / "bin") && isDir(b / "dist" / "bin")) return PathText(b / "dist");
  return PathText(b);
}

std::string BundleBesideProgram() {
  std::string dir = programDir();
  if (dir.empty()) return {};
  return PathText(ToPath(dir) / "pg");
}

Result<void> ValidateBundle(const std::string& bundle) {
  fs::path bin = ToPath(distDirOf(bundle)) / "bin";
  for (const char* name : kRequired) {
    if (auto r = checkFile(bin / (std::string(name) + kExe)); !r) return r;
  }
#ifdef _WIN32
  if (auto r = checkFile(ToPath(bundle) / "velmora-pgsup.exe"); !r) return r;
#endif
  return {};
}

std::vector<std::string> systemBundles(const std::string& root) {
  std::vector<std::pair<long, std::string>> found;
  std::error_code ec;
  for (fs::directory_iterator it(ToPath(root), ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = PathText(it->path().filename());
    if (name.empty() || name.size() > 6 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    found.emplace_back(std::strtol(name.c_str(), nullptr, 10), PathText(it->path()));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

std::string firstValidBundle(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    if (!c.empty() && ValidateBundle(c)) return c;
  }
  return {};
}

std::string FindBundle() {
  std::vector<std::string> candidates;
  if (std::string env = EnvText("VLMR_PG_DIR").value_or(""); !env.empty()) candidates.push_back(env);
  candidates.push_back(BundleBesideProgram());
#ifndef _WIN32
  for (std::string& s : systemBundles(kSystemRoot)) candidates.push_back(std::move(s));
#endif
  return firstValidBundle(candidates);
}

Options BundleOptions(const std::string& bundle) {
  Options o;
  o.DistDir = distDirOf(bundle);
#ifdef _WIN32
  o.Supervisor = PathText(ToPath(bundle) / "velmora-pgsup.exe");
#else
  // The supervisor is built with the program and lives beside it; system
  // installations of PostgreSQL know nothing of it.
  std::string dir = programDir();
  if (!dir.empty()) o.Supervisor = PathText(ToPath(dir) / "velmora-pgsup");
#endif
  return o;
}

std::string parseMajorVersion(const std::string& out) {
  // "postgres (PostgreSQL) 15.8 (Debian 15.8-0+deb12u1)"
  const std::string mark = "(PostgreSQL) ";
  size_t at = out.find(mark);
  if (at == std::string::npos) return {};
  at += mark.size();
  auto number = [&](size_t& i) {
    size_t start = i;
    while (i < out.size() && out[i] >= '0' && out[i] <= '9') ++i;
    return out.substr(start, i - start);
  };
  size_t i = at;
  std::string first = number(i);
  if (first.empty()) return {};
  // Before version 10 the major version had two parts (9.6).
  if (std::strtol(first.c_str(), nullptr, 10) < 10 && i < out.size() && out[i] == '.') {
    ++i;
    std::string second = number(i);
    if (!second.empty()) return first + "." + second;
  }
  return first;
}

Result<std::string> bundleMajorVersion(const Context& ctx, const std::string& bin_dir) {
  platform::ProcessOptions p;
  p.program = PathText(ToPath(bin_dir) / (std::string("postgres") + kExe));
  p.args = {"-V"};
  p.output_limit = 4096;
  auto r = platform::RunProcess(ctx.WithTimeout(15s), p);
  if (!r) return Fail(r.error());
  if (!r->ok()) {
    return Fail(fmt::format("không đọc được phiên bản của {} (mã {}): {}", p.program, r->exit_code,
                            r->err.substr(0, 500)));
  }
  std::string major = parseMajorVersion(r->out);
  if (major.empty()) {
    return Fail(fmt::format("không hiểu phiên bản của {}: {}", p.program, r->out.substr(0, 200)));
  }
  return major;
}

}  // namespace velmora::pgserver
