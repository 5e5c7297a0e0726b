#include "model/import.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const ImportResult& r) {
  j = nlohmann::json{{"channels", r.Channels},
                     {"videos", r.Videos},
                     {"new_videos", r.NewVideos},
                     {"details", nlohmann::json(r.Details)}};
}

void from_json(const nlohmann::json& j, ImportResult& r) {
  Read(j, "channels", r.Channels);
  Read(j, "videos", r.Videos);
  Read(j, "new_videos", r.NewVideos);
  Read(j, "details", r.Details);
}

}  // namespace velmora::model
