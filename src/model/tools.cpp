#include "model/tools.h"

#include <nlohmann/json.hpp>

#include "base/timefmt.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const ToolItem& t) {
  j = nlohmann::json{{"name", t.Name},   {"version", t.Version}, {"file", t.File},
                     {"url", t.URL},     {"sha256", t.SHA256},   {"size", t.Size},
                     {"inner", t.Inner}, {"note", t.Note},       {"sums_url", t.SumsURL}};
}

void to_json(nlohmann::json& j, const ToolStatus& s) {
  j = nlohmann::json{{"item", s.Item}, {"present", s.Present}, {"path", s.Path}, {"installed", s.Installed}};
}

void to_json(nlohmann::json& j, const ToolProgress& p) {
  j = nlohmann::json{{"name", p.Name}, {"phase", p.Phase}, {"done", p.Done}, {"total", p.Total}, {"error", p.Error}};
}

void to_json(nlohmann::json& j, const BackupInfo& b) {
  j = nlohmann::json{{"name", b.Name}, {"path", b.Path}, {"size_mb", b.SizeMB}, {"mod_time", FormatTime(b.ModTime)}};
}

}  // namespace velmora::model
