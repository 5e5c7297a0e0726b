#include "support/file_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>

#include "platform/platform.h"

namespace velmora::testing {

struct FileServer::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, File> files;
  std::vector<Request> requests;
  bool stopping = false;
  std::atomic<size_t> slow_sent{0};
};

FileServer::FileServer() : state_(std::make_shared<State>()), server_(std::make_unique<httplib::Server>()) {
  auto state = state_;
  server_->Get(".*", [state](const httplib::Request& req, httplib::Response& res) {
    File file;
    {
      std::lock_guard lock(state->mu);
      state->requests.push_back({req.path, req.get_header_value("User-Agent")});
      auto it = state->files.find(req.path);
      if (it == state->files.end()) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
      }
      file = it->second;
    }
    if (file.head_delay.count() > 0) {
      std::unique_lock lock(state->mu);
      state->cv.wait_for(lock, file.head_delay, [&] { return state->stopping; });
    }
    res.status = file.status;
    auto body = std::make_shared<std::string>(std::move(file.body));
    if (file.stall) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [state, body](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0 && !body->empty()) return sink.write(body->data(), body->size());
                                         std::unique_lock lock(state->mu);
                                         state->cv.wait(lock, [&] { return state->stopping; });
                                         return false;
                                       });
      return;
    }
    if (file.cut_after > 0) {
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cut = file.cut_after](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // closes the connection
                                 return sink.write(body->data() + offset, std::min(cut, body->size()) - offset);
                               });
      return;
    }
    if (file.pause.count() > 0) {
      // The first piece at once, then one piece per pause, forever.
      res.set_chunked_content_provider(
          "application/octet-stream", [state, body, pause = file.pause](size_t offset, httplib::DataSink& sink) {
            if (offset > 0) {
              std::unique_lock lock(state->mu);
              if (state->cv.wait_for(lock, pause, [&] { return state->stopping; })) return false;
            }
            std::string piece(64 * 1024, 'x');
            if (!sink.write(piece.data(), piece.size())) return false;
            state->slow_sent += piece.size();
            return true;
          });
      return;
    }
    if (file.chunked) {
      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        size_t n = std::min<size_t>(64 * 1024, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
      return;
    }
    res.set_content(*body, "application/octet-stream");
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("file server: no loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FileServer::~FileServer() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FileServer::BaseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FileServer::Serve(const std::string& path, File file) {
  std::lock_guard lock(state_->mu);
  state_->files[path] = std::move(file);
}

std::vector<FileServer::Request> FileServer::Requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

size_t FileServer::SlowBytesSent() const { return state_->slow_sent; }

std::string MakeArchive(ArchiveKind kind, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<ArchiveEntry> plain;
  for (const auto& [path, content] : entries) plain.push_back({.path = path, .content = content});
  return MakeArchiveEntries(kind, plain);
}

std::string MakeArchiveEntries(ArchiveKind kind, const std::vector<ArchiveEntry>& entries) {
  archive* a = archive_write_new();
  if (kind == ArchiveKind::kZip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_set_format_pax_restricted(a);
    archive_write_add_filter_xz(a);
  }
  std::string out(64 << 20, '\0');
  size_t used = 0;
  if (archive_write_open_memory(a, out.data(), out.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error(archive_error_string(a));
  }
  for (const ArchiveEntry& entry : entries) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, entry.path.c_str());
    archive_entry_set_perm(e, 0755);
    if (!entry.symlink.empty()) {
      archive_entry_set_filetype(e, AE_IFLNK);
      archive_entry_set_symlink(e, entry.symlink.c_str());
      archive_entry_set_size(e, 0);
    } else if (!entry.hardlink.empty()) {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_hardlink(e, entry.hardlink.c_str());
      archive_entry_set_size(e, 0);
    } else {
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_size(e, static_cast<la_int64_t>(entry.content.size()));
    }
    if (archive_write_header(a, e) != ARCHIVE_OK) throw std::runtime_error(archive_error_string(a));
    if (!entry.content.empty()) archive_write_data(a, entry.content.data(), entry.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

std::string Sha256Hex(const std::string& data) {
  platform::Sha256 sum;
  sum.Update(data);
  return sum.Hex();
}

}  // namespace velmora::testing
