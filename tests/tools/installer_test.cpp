// The installer against a loopback file server serving real archives.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "support/file_server.h"
#include "support/helpers.h"
#include "support/temp_dir_test.h"
#include "tools/tools.h"

namespace velmora::tools {
namespace {

namespace fs = std::filesystem;
using velmora::testing::ReadFile;
using testing::ArchiveEntry;
using testing::ArchiveKind;
using testing::FileServer;
using testing::MakeArchive;
using testing::MakeArchiveEntries;
using testing::Sha256Hex;
using namespace std::chrono_literals;

// Bytes fixed by the seed: the same n and seed give the same string on each run, so digests are
// repeatable. Random data barely compresses, which keeps archives made from it about as large as
// their content, and it contains zero bytes and line ends that a text-mode copy would spoil.
std::string Random(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

// The archive kinds this system reads. The Windows build's archive library
// reads zip alone (the FFmpeg of the Windows catalogue comes as a zip);
// Linux reads zip and tar.xz. `kOwnArchive` is the kind this system's
// catalogue uses for FFmpeg.
#ifdef _WIN32
const std::vector<ArchiveKind> kReadable = {ArchiveKind::kZip};
constexpr ArchiveKind kOwnArchive = ArchiveKind::kZip;
#else
const std::vector<ArchiveKind> kReadable = {ArchiveKind::kZip, ArchiveKind::kTarXz};
constexpr ArchiveKind kOwnArchive = ArchiveKind::kTarXz;
#endif

// The placed tool is ready to run: rwxr-xr-x on Linux. Windows files carry
// no such bits (a program runs by its .exe name), so there is nothing to
// look at there.
void ExpectRunnable(const fs::path& p) {
#ifdef _WIN32
  EXPECT_TRUE(fs::is_regular_file(p)) << p;
#else
  struct stat st {};
  // An ASSERT in a helper leaves only the helper. It keeps `st` from being read unfilled, while
  // the calling test carries on.
  ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
  // The mask drops the file-type bits of st_mode. The comparison is exact, so a file that group or
  // others could write to fails too.
  EXPECT_EQ(st.st_mode & 0777, 0755u) << p;
#endif
}

// Each test publishes a download on its own loopback server, gets a ToolItem pointing at it,
// installs into folder_ and then looks at the result, the progress reports, the folder and the
// requests. Serving a path again replaces its earlier answer. Many tests build on that: they start
// from a good item and then spoil one thing.
class InstallerTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Only named, not created. A first installation has to make the folder itself; tests that need
    // an old tool in place create it.
    folder_ = TempPath("CONG_CU");
  }

  // A program served as it is, its digest in a checksum file beside it.
  ToolItem Program(const std::string& body) {
    server_.Serve("/rel/yt-dlp_linux", {.body = body});
    // Another file is listed first, so the right line must be found by name. That name is the last
    // part of the URL, yt-dlp_linux, and not the local name yt-dlp in File.
    server_.Serve("/rel/SHA2-256SUMS", {.body = Sha256Hex("other") + "  yt-dlp.exe\n" + Sha256Hex(body) +
                                                 "  yt-dlp_linux\n"});
    // SHA256 stays empty, which sends the installer to the checksum file. The Size of 1234 matches
    // none of the bodies served, so a report shows whether its total came from the catalogue or
    // from the response.
    return ToolItem{.Name = "yt-dlp",
                    .Version = "2026.10.26",
                    .File = "yt-dlp",
                    .URL = server_.BaseURL() + "/rel/yt-dlp_linux",
                    .Size = 1234,
                    .SumsURL = server_.BaseURL() + "/rel/SHA2-256SUMS"};
  }
  // An archive holding the program among other files, its digest pinned.
  ToolItem Archived(ArchiveKind kind, const std::string& program) {
    std::string inner = "ffmpeg-9.0/bin/ffmpeg";
    // The neighbours are there to be confused with the program: one lies in the same folder, and
    // ffmpeg.bak begins with the full inner path, so a match on the start of the path could pick
    // the wrong entry.
    std::string archive = MakeArchive(kind, {{"ffmpeg-9.0/README.txt", "read me"},
                                             {"ffmpeg-9.0/bin/ffprobe", "probe"},
                                             {inner, program},
                                             {"ffmpeg-9.0/bin/ffmpeg.bak", "not this one"}});
    std::string name = kind == ArchiveKind::kZip ? "/ff/ffmpeg.zip" : "/ff/ffmpeg.tar.xz";
    server_.Serve(name, {.body = archive});
    // The digest covers the archive as downloaded, not the program inside. A test that serves
    // other archive bytes and wants to get past the digest check has to set SHA256 anew.
    return ToolItem{.Name = "ffmpeg",
                    .Version = "9.0",
                    .File = "ffmpeg",
                    .URL = server_.BaseURL() + name,
                    .SHA256 = Sha256Hex(archive),
                    .Size = 99,
                    .Inner = inner};
  }

  // An archive whose ffmpeg-9.0/bin/ffmpeg is whatever `entries` make it,
  // its digest pinned.
  ToolItem ArchivedEntries(ArchiveKind kind, const std::vector<ArchiveEntry>& entries) {
    // Nothing is added to the entries, so a case decides alone whether the inner path is a file, a
    // link or empty, and in which order the entries stand.
    std::string archive = MakeArchiveEntries(kind, entries);
    std::string name = kind == ArchiveKind::kZip ? "/ff/linked.zip" : "/ff/linked.tar.xz";
    server_.Serve(name, {.body = archive});
    return ToolItem{.Name = "ffmpeg",
                    .Version = "9.0",
                    .File = "ffmpeg",
                    .URL = server_.BaseURL() + name,
                    .SHA256 = Sha256Hex(archive),
                    .Size = 99,
                    .Inner = "ffmpeg-9.0/bin/ffmpeg"};
  }

  struct Run {
    Result<void> result;
    std::vector<ToolProgress> reports;
  };
  // Hides the installer's function of the same name, hence the qualified call inside. It passes no
  // HTTP client; tests about time limits call tools::Install directly with a client of their own.
  Run Install(const ToolItem& item, const Context& ctx = Context::Background()) {
    std::vector<ToolProgress> reports;
    // The callback writes to a local vector without a lock, and the vector is moved out only after
    // the installer has returned.
    auto r = tools::Install(ctx, nullptr, folder_, [&](const ToolProgress& p) { reports.push_back(p); }, item);
    return {std::move(r), std::move(reports)};
  }

  // What the tool folder holds, by name.
  std::vector<std::string> FolderNames() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code passed, a folder that does not exist gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(folder_, ec)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, and the tests compare the names as a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  FileServer server_;
  std::string folder_;
};

TEST_F(InstallerTest, PlacesProgramAfterDigestMatchWithThrottledProgress) {
  // 10 MiB, so that the download passes the 4 MiB reporting step twice and progress depends on
  // more than the first and last bytes.
  const std::string body = Random(10 << 20, 1);
  ToolItem item = Program(body);
  auto start = std::chrono::steady_clock::now();
  Run run = Install(item);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(run.result) << run.result.error().message;

  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp"), body);
  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp.version"), "2026.10.26\n");
  ExpectRunnable(fs::path(folder_) / "yt-dlp");
  // The exact list also proves that no temporary file is left beside the program and its version
  // file.
  EXPECT_EQ(FolderNames(), (std::vector<std::string>{"yt-dlp", "yt-dlp.version"}));

  // Downloading reports grow to the whole body, then one "done".
  ASSERT_GE(run.reports.size(), 2u);
  const int64_t size = static_cast<int64_t>(body.size());
  int64_t last = 0;
  // Stops before the last report, which is the "done" one checked further down. The size was
  // asserted to be at least 2, so at least one downloading report is looked at.
  for (size_t i = 0; i + 1 < run.reports.size(); ++i) {
    const ToolProgress& p = run.reports[i];
    EXPECT_EQ(p.Name, "yt-dlp");
    EXPECT_EQ(p.Phase, "downloading");
    EXPECT_EQ(p.Total, size);  // the response's length, not the catalogue's
    // Strictly greater, starting from 0: a report with no bytes yet, or one that repeats the
    // previous count, fails.
    EXPECT_GT(p.Done, last);
    last = p.Done;
  }
  EXPECT_LE(run.reports.front().Done, 1 << 20);  // the first write reports
  const ToolProgress& done = run.reports.back();
  EXPECT_EQ(done.Phase, "done");
  EXPECT_EQ(done.Done, size);
  EXPECT_EQ(done.Total, size);
  // Throttled: one report per half second or per 4 MiB, plus the first.
  size_t allowed = 2 + static_cast<size_t>(seconds * 2) + static_cast<size_t>(size / 4194303);
  // The bound is 2, plus two per second taken, plus one per 4 MiB of body, with fractions dropped.
  // A download of 0.2 s may give 2 + 0 + 2 = 4 reports, one of 1.3 s 2 + 2 + 2 = 6. The final
  // "done" is not counted.
  EXPECT_LE(run.reports.size() - 1, allowed) << seconds << " s";

  auto requests = server_.Requests();
  // Two requests and no more: neither file is fetched twice or probed beforehand.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/rel/SHA2-256SUMS");  // the digest is known before the download
  EXPECT_EQ(requests[1].path, "/rel/yt-dlp_linux");
  EXPECT_EQ(requests[1].user_agent, "Velmora-tools");
}

TEST_F(InstallerTest, ExtractsTheInnerFileOfZipAndTarXz) {
  for (ArchiveKind kind : kReadable) {
    SCOPED_TRACE(kind == ArchiveKind::kZip ? "zip" : "tar.xz");
    // 300,006 bytes with a readable ending, so a copy that loses its last block does not compare
    // equal.
    const std::string program = Random(300000, 7) + "ffmpeg";
    ToolItem item = Archived(kind, program);
    Run run = Install(item);
    ASSERT_TRUE(run.result) << run.result.error().message;
    EXPECT_EQ(ReadFile(fs::path(folder_) / "ffmpeg"), program);
    EXPECT_EQ(ReadFile(fs::path(folder_) / "ffmpeg.version"), "9.0\n");
    ExpectRunnable(fs::path(folder_) / "ffmpeg");  // placed ready to run
    EXPECT_EQ(FolderNames(), (std::vector<std::string>{"ffmpeg", "ffmpeg.version"}));
    std::vector<std::string> phases;
    for (const auto& p : run.reports) {
      // Runs of the same phase are folded into one, because the number of downloading reports
      // depends on timing. A sequence of downloading, downloading, extracting, done becomes the
      // three names expected below.
      if (phases.empty() || phases.back() != p.Phase) phases.push_back(p.Phase);
    }
    EXPECT_EQ(phases, (std::vector<std::string>{"downloading", "extracting", "done"}));
    // Both archive kinds place the same names. Without this the second round could pass on files
    // left by the first.
    fs::remove_all(folder_);
  }
}

TEST_F(InstallerTest, WithoutContentLengthTheCatalogueSizeIsTheTotal) {
  const std::string body = Random(200000, 3);
  ToolItem item = Program(body);
  // The same bytes again, so the published digest still fits, but a chunked response announces no
  // length.
  server_.Serve("/rel/yt-dlp_linux", {.body = body, .chunked = true});
  Run run = Install(item);
  ASSERT_TRUE(run.result) << run.result.error().message;
  ASSERT_FALSE(run.reports.empty());
  for (const auto& p : run.reports) EXPECT_EQ(p.Total, 1234) << p.Phase;
  // The last report takes the catalogue's size for Done as well, though 200,000 bytes arrived, so
  // done and total agree at the end.
  EXPECT_EQ(run.reports.back().Done, 1234);
  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp"), body);
}

// Every failure leaves the installed tool as it was and no temporary,
// staging or version file behind.
TEST_F(InstallerTest, FailuresLeaveTheInstalledToolAlone) {
  struct Case {
    std::string name;
    // Called inside the loop and not when the table is built, because most cases publish at the
    // same paths and would overwrite each other.
    std::function<ToolItem()> prepare;
    // Given the item because several messages quote its URL, and the server's address is known
    // only at run time.
    std::function<std::string(const ToolItem&)> want;
  };
  const std::string body = Random(100000, 5);
  // As long as `body` but with other bytes, so the length gives nothing away and the digest alone
  // reveals the swap.
  const std::string wrong = Random(100000, 6);
  // Filled by a case's `prepare` and read by its `want`, both by reference; the loop calls them in
  // that order.
  std::string archive_digest;
  std::vector<Case> cases = {
      {"404",
       [&] {
         ToolItem item = Program(body);
         server_.Serve("/rel/yt-dlp_linux", {.body = "no such release", .status = 404});
         return item;
       },
       [](const ToolItem&) { return std::string("tải yt-dlp: máy chủ trả 404 Not Found"); }},
      {"server error",
       [&] {
         ToolItem item = Program(body);
         server_.Serve("/rel/yt-dlp_linux", {.body = "oops", .status = 503});
         return item;
       },
       [](const ToolItem&) { return std::string("tải yt-dlp: máy chủ trả 503 Service Unavailable"); }},
      {"wrong digest",
       [&] {
         ToolItem item = Program(body);
         // The checksum file still lists the digest of `body`. The message shows the first 12
         // digits of what arrived, then of what was expected.
         server_.Serve("/rel/yt-dlp_linux", {.body = wrong});
         return item;
       },
       [&](const ToolItem&) {
         return "file yt-dlp tải về không khớp SHA-256 (" + Sha256Hex(wrong).substr(0, 12) + "… ≠ " +
                Sha256Hex(body).substr(0, 12) + "…) — thử lại, nếu vẫn lỗi báo hỗ trợ";
       }},
      {"wrong pinned digest",
       [&] {
         ToolItem item = Archived(ArchiveKind::kZip, body);
         archive_digest = item.SHA256;
         // Well formed at 64 hex digits, but not the archive's digest, so the failure comes from
         // the comparison and not from the shape of the pin.
         item.SHA256 = std::string(64, 'A');
         return item;
       },
       [&](const ToolItem&) {
         return "file ffmpeg tải về không khớp SHA-256 (" + archive_digest.substr(0, 12) + "… ≠ AAAAAAAAAAAA…) — thử lại, nếu vẫn lỗi báo hỗ trợ";
       }},
      {"inner path missing",
       [&] {
         ToolItem item = Archived(kOwnArchive, body);
         // The archive holds the same path without .exe. The inner path has to match exactly; a
         // near miss is not accepted in its place.
         item.Inner = "ffmpeg-9.0/bin/ffmpeg.exe";
         return item;
       },
       [](const ToolItem&) { return std::string("giải nén ffmpeg: không thấy ffmpeg-9.0/bin/ffmpeg.exe trong file nén"); }},
      {"checksum file without the entry",
       [&] {
         ToolItem item = Program(body);
         // The digest is the right one but stands beside another file's name, and the list has no
         // line for yt-dlp_linux. A digest that cannot be tied to the download by name is not
         // used.
         server_.Serve("/rel/SHA2-256SUMS", {.body = Sha256Hex(body) + "  yt-dlp.exe\n"});
         return item;
       },
       [&](const ToolItem& item) {
         return "tải yt-dlp: file mã kiểm tra " + item.SumsURL +
                " không có dòng cho yt-dlp_linux — không dám cài file chưa kiểm";
       }},
      {"checksum file missing",
       [&] {
         ToolItem item = Program(body);
         item.SumsURL = server_.BaseURL() + "/rel/nothing";
         return item;
       },
       [&](const ToolItem& item) {
         return "tải yt-dlp: không lấy được mã SHA-256 từ " + item.SumsURL + ": máy chủ trả 404 Not Found";
       }},
      {"connection closed before the announced length",
       [&] {
         ToolItem item = Program(body);
         // The response announces 100,000 bytes and the connection ends after 1,000, which leaves
         // the 99,000 quoted in the expected text.
         server_.Serve("/rel/yt-dlp_linux", {.body = body, .cut_after = 1000});
         return item;
       },
       [&](const ToolItem& item) {
         return "tải yt-dlp: kết nối bị ngắt giữa chừng (Get \"" + item.URL +
                "\": transfer closed with 99000 bytes remaining to read)";
       }},
      {"truncated archive",
       [&] {
         ToolItem item = Archived(kOwnArchive, body);
         std::string archive = MakeArchive(kOwnArchive, {{"ffmpeg-9.0/bin/ffmpeg", body}});
         archive.resize(archive.size() / 2);
         server_.Serve(kOwnArchive == ArchiveKind::kZip ? "/ff/ffmpeg.zip" : "/ff/ffmpeg.tar.xz", {.body = archive});
         // Pinned again to the halved archive. Otherwise the digest check would stop it first and
         // the unpacking error would not be reached.
         item.SHA256 = Sha256Hex(archive);
         return item;
       },
       [](const ToolItem&) {
         // The library's own reason, for this system's kind of archive.
         return std::string(kOwnArchive == ArchiveKind::kZip
                                ? "giải nén ffmpeg: file nén hỏng hoặc bị cắt ngang (ZIP decompression failed (-5))"
                                : "giải nén ffmpeg: file nén hỏng hoặc bị cắt ngang (Lzma library error:  No "
                                  "progress is possible)");
       }},
      {"empty download",
       [&] { return Program(""); },
       [](const ToolItem&) {
         return std::string("tải yt-dlp: file yt-dlp nhận được rỗng — không cài, công cụ cũ giữ nguyên");
       }},
      {"not http",
       [&] {
         ToolItem item = Program(body);
         // Refused for its scheme, although the item's checksum file is in order.
         item.URL = "file:///etc/passwd";
         return item;
       },
       [](const ToolItem&) { return std::string("tải yt-dlp: địa chỉ file:///etc/passwd không phải http:// hoặc https://"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolItem item = c.prepare();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The stream is a temporary that closes at the end of the statement, so the old tool is
    // complete on disk before the installer starts.
    std::ofstream(fs::path(folder_) / item.File) << "old tool";
    Run run = Install(item);
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error().message, c.want(item));
    EXPECT_EQ(ReadFile(fs::path(folder_) / item.File), "old tool");
    // The old tool had no version file. One appearing here would claim a version for a program
    // that was never replaced.
    EXPECT_EQ(FolderNames(), std::vector<std::string>{item.File});
    for (const auto& p : run.reports) EXPECT_NE(p.Phase, "done");
  }
}

TEST_F(InstallerTest, CancelStopsASlowDownload) {
  ToolItem item = Program("whatever");
  // Sent in pieces with a pause of 200 ms between them, so the transfer is still under way when
  // the cancel arrives.
  server_.Serve("/rel/yt-dlp_linux", {.body = "", .pause = 200ms});
  fs::create_directories(folder_);
  std::ofstream(fs::path(folder_) / "yt-dlp") << "old tool";

  auto [ctx, cancel] = Context::Background().WithCancel();
  std::mutex mu;
  std::vector<ToolProgress> reports;
  Result<void> result;
  // The installer blocks, so it runs on a thread of its own while this one watches the server and
  // cancels. `result` is written there and read here only after the join.
  std::thread t([&, ctx = ctx] {
    result = tools::Install(ctx, nullptr, folder_, [&](const ToolProgress& p) {
      // Reports arrive on the installing thread; the lock guards the vector that the test reads at
      // the end.
      std::lock_guard lock(mu);
      reports.push_back(p);
    }, item);
  });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // 256 KiB must have left the server before the cancel, so that it lands in the middle of the
  // body and not before the request. The 20 s bound keeps the loop from turning for ever if
  // nothing is sent.
  while (server_.SlowBytesSent() < (256u << 10) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  auto cancelled_at = std::chrono::steady_clock::now();
  cancel();
  t.join();
  // A cancelled transfer has to end promptly, not when the download would have finished.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 5s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "tải yt-dlp: đã dừng vì chương trình tắt hoặc thao tác bị huỷ (Get \"" + item.URL + "\": context canceled)");
  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp"), "old tool");
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"yt-dlp"});
  std::lock_guard lock(mu);
  // Guards front() below, and shows that the download had really begun when it was cancelled.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front().Phase, "downloading");
}

TEST_F(InstallerTest, AServerThatNeverAnswersIsGivenUp) {
  ToolItem item = Program("program");
  // The server holds back the response head for 10 s, while the client below waits 1 s for it. The
  // checksum file answers at once, so the error names the program's URL.
  server_.Serve("/rel/yt-dlp_linux", {.body = "program", .head_delay = 10s});
  // Owned by the test and lent to the installer as a plain pointer, so it has to live until the
  // call returns.
  auto client = NewHttpClient(1s);
  auto start = std::chrono::steady_clock::now();
  auto r = tools::Install(Context::Background(), client.get(), folder_, nullptr, item);
  // Under the server's 10 s delay, so passing means that the client gave up and did not wait for
  // the late answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "tải yt-dlp: Get \"" + item.URL + "\": máy chủ không trả lời sau 1 giây");
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "yt-dlp"));
}

// A link entry as the archive's program is followed inside the archive to
// the data it names; a link that leads nowhere, out of the archive or round
// in a circle, and an empty entry, leave the installed tool as it was.
TEST_F(InstallerTest, LinkEntriesAreFollowedToTheirDataOrRefused) {
  const std::string program = Random(200000, 11) + "ffmpeg";
  const std::string inner = "ffmpeg-9.0/bin/ffmpeg";
  struct Case {
    std::string name;
    // The kind the case asks for; the loop may fall back to zip where tar.xz cannot be read.
    ArchiveKind kind;
    std::vector<ArchiveEntry> entries;
    std::string error;  // empty: `program` is placed
  };
  // Symbolic links count from the folder of the link, hard links from the top of the archive. The
  // chain runs from bin/ffmpeg to bin/ffmpeg-a, through ./../share/ffmpeg-b to share/ffmpeg-b,
  // then by hard link to ffmpeg-9.0/ffmpeg-c, which holds the data. The link out of the archive
  // climbs three levels from ffmpeg-9.0/bin, which lies only two deep.
  std::vector<Case> cases = {
      {"symbolic link beside its target", ArchiveKind::kTarXz,
       {{.path = inner, .symlink = "ffmpeg-real"}, {.path = "ffmpeg-9.0/bin/ffmpeg-real", .content = program}}},
      {"symbolic link into another folder (zip)", ArchiveKind::kZip,
       {{.path = "ffmpeg-9.0/lib/ffmpeg", .content = program}, {.path = inner, .symlink = "../lib/ffmpeg"}}},
      {"hard link to an earlier entry", ArchiveKind::kTarXz,
       {{.path = "ffmpeg-9.0/lib/ffmpeg", .content = program}, {.path = inner, .hardlink = "ffmpeg-9.0/lib/ffmpeg"}}},
      {"a chain of links", ArchiveKind::kTarXz,
       {{.path = inner, .symlink = "ffmpeg-a"},
        {.path = "ffmpeg-9.0/bin/ffmpeg-a", .symlink = "./../share/ffmpeg-b"},
        {.path = "ffmpeg-9.0/share/ffmpeg-b", .hardlink = "ffmpeg-9.0/ffmpeg-c"},
        {.path = "ffmpeg-9.0/ffmpeg-c", .content = program}}},
      {"link to a missing entry", ArchiveKind::kTarXz,
       {{.path = inner, .symlink = "nothing"}, {.path = "ffmpeg-9.0/bin/ffmpeg-real", .content = program}},
       "giải nén ffmpeg: ffmpeg-9.0/bin/ffmpeg trong file nén là liên kết tới ffmpeg-9.0/bin/nothing, nhưng file "
       "nén không có ffmpeg-9.0/bin/nothing"},
      {"link out of the archive", ArchiveKind::kTarXz,
       {{.path = inner, .symlink = "../../../usr/bin/ffmpeg"}},
       "giải nén ffmpeg: ffmpeg-9.0/bin/ffmpeg trong file nén là liên kết ra ngoài file nén (../../../usr/bin/ffmpeg) — "
       "không cài"},
      {"absolute link", ArchiveKind::kZip,
       {{.path = inner, .symlink = "/usr/bin/ffmpeg"}},
       "giải nén ffmpeg: ffmpeg-9.0/bin/ffmpeg trong file nén là liên kết ra ngoài file nén (/usr/bin/ffmpeg) — "
       "không cài"},
      {"links in a circle", ArchiveKind::kTarXz,
       {{.path = inner, .symlink = "ffmpeg-a"}, {.path = "ffmpeg-9.0/bin/ffmpeg-a", .symlink = "ffmpeg"}},
       "giải nén ffmpeg: ffmpeg-9.0/bin/ffmpeg trong file nén là chuỗi liên kết vòng — không cài"},
      {"empty entry", ArchiveKind::kTarXz,
       {{.path = inner, .content = ""}},
       "tải ffmpeg: file ffmpeg-9.0/bin/ffmpeg nhận được rỗng — không cài, công cụ cũ giữ nguyên"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveKind kind = c.kind;
    // True only on Windows, where kReadable holds zip alone.
    if (std::find(kReadable.begin(), kReadable.end(), kind) == kReadable.end()) {
      // Made as a zip where tar.xz cannot be read, but for hard links,
      // which a zip cannot hold.
      if (std::any_of(c.entries.begin(), c.entries.end(), [](const ArchiveEntry& e) { return !e.hardlink.empty(); })) {
        // The hard-link case and the chain, whose third step is a hard link, are left out there;
        // the other cases run as zips.
        continue;
      }
      kind = ArchiveKind::kZip;
    }
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    std::ofstream(fs::path(folder_) / "ffmpeg") << "old tool";
    // Installed over an old tool, so a success must replace it and a refusal must leave it
    // untouched.
    Run run = Install(ArchivedEntries(kind, c.entries));
    if (c.error.empty()) {
      ASSERT_TRUE(run.result) << run.result.error().message;
      EXPECT_EQ(ReadFile(fs::path(folder_) / "ffmpeg"), program);
      ExpectRunnable(fs::path(folder_) / "ffmpeg");
      EXPECT_EQ(FolderNames(), (std::vector<std::string>{"ffmpeg", "ffmpeg.version"}));
    } else {
      ASSERT_FALSE(run.result);
      // The whole message is compared: it names the entry and, for a missing or outside target,
      // where the link leads, so one kind of refusal cannot pass for another.
      EXPECT_EQ(run.result.error().message, c.error);
      EXPECT_EQ(ReadFile(fs::path(folder_) / "ffmpeg"), "old tool");
      EXPECT_EQ(FolderNames(), std::vector<std::string>{"ffmpeg"});
      for (const auto& p : run.reports) EXPECT_NE(p.Phase, "done");
    }
  }
}

// A server that stops sending mid-body is given up once the transfer moves
// slower than the idle limit for its whole period; the old tool stays.
TEST_F(InstallerTest, AServerThatStopsSendingIsGivenUp) {
  ToolItem item = Program("whatever");
  // Part of the body is sent and then nothing more, with the connection left open. The checksum
  // file still belongs to "whatever", but the transfer fails before a digest can be compared.
  server_.Serve("/rel/yt-dlp_linux", {.body = Random(100000, 9), .stall = true});
  fs::create_directories(folder_);
  std::ofstream(fs::path(folder_) / "yt-dlp") << "old tool";
  // Both numbers come back in the expected error: 1024 bytes per second as 1 kB and 500 ms as 0.5
  // seconds. The 5 s is the separate limit for the server's first answer.
  auto client = NewHttpClient(5s, IdleLimit{.min_bytes_per_second = 1024, .period = 500ms});
  // Bounded here so that a client without the limit fails rather than hangs.
  Context ctx = Context::Background().WithTimeout(20s);
  auto start = std::chrono::steady_clock::now();
  auto r = tools::Install(ctx, client.get(), folder_, nullptr, item);
  // Half the context's 20 s, so the idle limit must have ended the transfer and not the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "tải yt-dlp: Get \"" + item.URL + "\": máy chủ ngừng gửi dữ liệu (dưới 1 kB/giây trong 0.5 giây)");
  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp"), "old tool");
  EXPECT_EQ(FolderNames(), std::vector<std::string>{"yt-dlp"});
}

// The idle limit counts bytes, not silence: a download that keeps moving
// above the limit, in pieces with pauses between them, completes.
TEST_F(InstallerTest, ASlowButSteadyDownloadIsNotCut) {
  const std::string body = Random(600000, 10);
  ToolItem item = Program(body);
  // Served again with the same bytes, so the digest in the checksum file still holds and the
  // download can finish.
  server_.Serve("/rel/yt-dlp_linux", {.body = body, .chunked = true});
  // The same rate as in the stalled download above, but measured over a tenth of the period, which
  // makes the limit much quicker to act on a gap.
  auto client = NewHttpClient(5s, IdleLimit{.min_bytes_per_second = 1024, .period = 50ms});
  auto r = tools::Install(Context::Background(), client.get(), folder_, nullptr, item);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(ReadFile(fs::path(folder_) / "yt-dlp"), body);
}

TEST_F(InstallerTest, AnAlreadyCancelledContextDownloadsNothing) {
  ToolItem item = Program("program");
  auto [ctx, cancel] = Context::Background().WithCancel();
  cancel();
  // The context is cancelled before the call, so even the checksum file's request has no chance to
  // succeed.
  Run run = Install(item, ctx);
  ASSERT_FALSE(run.result);
  // Only the reason is looked for, as the text around it depends on which request was stopped.
  EXPECT_NE(run.result.error().message.find("context canceled"), std::string::npos) << run.result.error().message;
  // False also when the folder itself was never made, which is just as good here.
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "yt-dlp"));
}

TEST(DigestFor, ReadsChecksumFiles) {
  // Both are 64 hex digits. `b` is in capitals and ends in 0, which shows that the digest comes
  // back in small letters and belongs to the right line.
  const std::string a(64, 'a'), b = std::string(63, 'B') + "0";
  struct Case {
    // An empty `want` means that no digest could be tied to the name.
    std::string sums, name, want;
  };
  std::vector<Case> cases = {
      {a + "  yt-dlp\n" + b + "  yt-dlp_linux\n", "yt-dlp_linux", std::string(63, 'b') + "0"},
      {a + "  yt-dlp\n" + b + "  yt-dlp_linux\n", "yt-dlp", a},
      {a + " *ffmpeg.tar.xz\r\n", "ffmpeg.tar.xz", a},
      {"# comment\n" + a + "  ./ffmpeg.zip\n", "ffmpeg.zip", a},
      {a + "  yt-dlp_linux.zip\n", "yt-dlp_linux", ""},
      {a + "\n", "anything.zip", a},          // a one-file checksum file
      {a + "\n" + b + "\n", "anything.zip", ""},  // two bare digests name nothing
      {"abc  yt-dlp\n", "yt-dlp", ""},        // not a digest
      {"", "yt-dlp", ""},
  };
  // Names match whole, once a leading * or ./ and a carriage return are dropped, so
  // yt-dlp_linux.zip does not answer for yt-dlp_linux. A digest without a name counts only when it
  // stands alone in the file.
  for (const Case& c : cases) EXPECT_EQ(DigestFor(c.sums, c.name), c.want) << c.sums << " / " << c.name;
}

TEST(Catalogue, EveryEntryHasAVerifiableHttpsSource) {
  // Both catalogues are looked at on either system, so an error in the Windows entries shows on
  // Linux as well.
  for (Platform platform : {Platform::kWindows, Platform::kLinux}) {
    auto items = Catalogue(platform, "");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, "yt-dlp");
    EXPECT_EQ(items[1].Name, "ffmpeg");
    // An empty Inner means that the download is itself the program. FFmpeg comes in an archive, so
    // it needs the path.
    EXPECT_FALSE(items[1].Inner.empty());
    for (const auto& it : items) {
      EXPECT_TRUE(it.URL.starts_with("https://")) << it.URL;
      // Each item needs a pinned digest of 64 digits or a checksum file fetched over https; with
      // neither, its download could not be checked.
      EXPECT_TRUE(it.SHA256.size() == 64 || it.SumsURL.starts_with("https://")) << it.Name;
      EXPECT_GT(it.Size, 0);
    }
  }
  auto windows = Catalogue(Platform::kWindows, "");
  EXPECT_EQ(windows[0].File, "yt-dlp.exe");
  EXPECT_EQ(windows[0].Size, 23575744);
  // The path contains the release number, so moving to another FFmpeg release changes it, and most
  // likely the size below too.
  EXPECT_EQ(windows[1].Inner, "ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe");
  EXPECT_EQ(windows[1].Size, 114768076);
  auto linux_items = Catalogue(Platform::kLinux, "");
  EXPECT_EQ(linux_items[0].File, "yt-dlp");
  EXPECT_TRUE(linux_items[1].URL.ends_with(".tar.xz"));
}

TEST(Catalogue, BaseOverrideKeepsThePaths) {
  auto plain = Catalogue(Platform::kLinux, "");
  // The base is given with a slash at its end, and the paths begin with one; the joined address
  // must contain just one of them.
  auto moved = Catalogue(Platform::kLinux, "http://127.0.0.1:9/");
  ASSERT_EQ(plain.size(), moved.size());
  for (size_t i = 0; i < plain.size(); ++i) {
    std::string path = plain[i].URL.substr(plain[i].URL.find('/', 8));
    EXPECT_EQ(moved[i].URL, "http://127.0.0.1:9" + path);
    // Relies on each Linux item having a checksum URL: with an empty one the search finds nothing
    // and substr throws.
    std::string sums = plain[i].SumsURL.substr(plain[i].SumsURL.find('/', 8));
    EXPECT_EQ(moved[i].SumsURL, "http://127.0.0.1:9" + sums);
  }
}

TEST_F(InstallerTest, CheckReportsWhatIsOnDisk) {
  fs::create_directories(folder_);
  std::vector<ToolItem> items = {{.Name = "a", .File = "a"}, {.Name = "b", .File = "b"}, {.Name = "c", .File = "c"}};
  std::ofstream(fs::path(folder_) / "a") << "program";
  // The blanks and the line end around the number must be trimmed when it is read back.
  std::ofstream(fs::path(folder_) / "a.version") << " 1.2.3 \n";
  std::ofstream(fs::path(folder_) / "b");  // 0 bytes: not present
  auto st = Check(folder_, items);
  ASSERT_EQ(st.size(), 3u);
  EXPECT_TRUE(st[0].Present);
  // The path is given only for a tool that is present; for the empty file `b` it stays empty, so
  // callers cannot pick up a program that would not run.
  EXPECT_EQ(st[0].Path, (fs::path(folder_) / "a").string());
  EXPECT_EQ(st[0].Installed, "1.2.3");
  EXPECT_FALSE(st[1].Present);
  EXPECT_EQ(st[1].Path, "");
  EXPECT_FALSE(st[2].Present);
  // A tool that is missing altogether still gets its row, in the order of the items and with its
  // item attached.
  EXPECT_EQ(st[2].Item.Name, "c");
}

}  // namespace
}  // namespace velmora::tools
