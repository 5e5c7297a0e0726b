#pragma once
// The records of the tool installer and the database backups as the front
// end sees them.
#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

// One entry of the tool catalogue. The expected digest is either pinned
// (SHA256) or read at installation time from the checksum file published
// with the same release (SumsURL); an entry carries one of the two.
struct ToolItem {
  std::string Name;
  std::string Version;
  std::string File;     // the file name inside the tool folder
  std::string URL;      // the download address
  std::string SHA256;   // 64 hexadecimal digits, or empty when SumsURL is set
  int64_t Size = 0;     // the expected download size in bytes (progress only)
  std::string Inner;    // the wanted file inside an archive; empty: the download is the program
  std::string Note;     // what the tool is for, shown to the user
  std::string SumsURL;  // a checksum file ("<digest>  <name>" lines) naming the download
};
void to_json(nlohmann::json& j, const ToolItem& t);

struct ToolStatus {
  ToolItem Item;
  bool Present = false;
  std::string Path;
  std::string Installed;  // the version written at installation
};
void to_json(nlohmann::json& j, const ToolStatus& s);

struct ToolProgress {
  std::string Name;
  std::string Phase;  // "downloading", "extracting", "done" or "error"
  int64_t Done = 0;
  int64_t Total = 0;
  std::string Error;
};
void to_json(nlohmann::json& j, const ToolProgress& p);

struct BackupInfo {
  std::string Name;
  std::string Path;
  double SizeMB = 0;
  std::chrono::system_clock::time_point ModTime;
};
void to_json(nlohmann::json& j, const BackupInfo& b);

}  // namespace velmora::model
