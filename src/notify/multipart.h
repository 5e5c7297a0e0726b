#pragma once
// The multipart/form-data body of a Telegram upload, built once in memory
// so every attempt resends the same bytes.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velmora::notify {

// A file of an upload: the form field, the file name announced to
// Telegram and the bytes.
struct FilePart {
  std::string field;
  std::string file_name;
  std::shared_ptr<const std::string> data;
};

using TextFields = std::vector<std::pair<std::string, std::string>>;

struct MultipartBody {
  std::shared_ptr<const std::string> bytes;
  std::string content_type;  // "multipart/form-data; boundary=…"
};

// Every text field first (one part each, in the given order), then every
// file part as application/octet-stream. The boundary is random and never
// occurs inside a value or a file.
Result<MultipartBody> multipartBody(const TextFields& fields, const std::vector<FilePart>& files);

}  // namespace velmora::notify
