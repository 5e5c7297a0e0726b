#pragma once
// What a legacy-data import stored, as the bridge sends it.
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace velmora::model {

struct ImportResult {
  int Channels = 0;                  // files imported
  int Videos = 0;                    // valid videos read
  int NewVideos = 0;                 // videos stored for the first time
  std::vector<std::string> Details;  // one line per file and per failed folder
  bool operator==(const ImportResult&) const = default;
};

// "details" is always an array, empty when there is nothing to say.
void to_json(nlohmann::json& j, const ImportResult& r);
void from_json(const nlohmann::json& j, ImportResult& r);

}  // namespace velmora::model
