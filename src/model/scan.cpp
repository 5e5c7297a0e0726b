#include "model/scan.h"

#include <nlohmann/json.hpp>

#include "model/json_util.h"

namespace velmora::model {

void to_json(nlohmann::json& j, const ScanStatus& s) {
  j = nlohmann::json{{"running", s.Running},
                     {"current_handle", s.CurrentHandle},
                     {"done", s.Done},
                     {"total", s.Total},
                     {"next_at", TimeJSON(s.NextAt)},
                     {"last_run_at", TimeJSON(s.LastRunAt)},
                     {"interval_min", s.IntervalMin},
                     {"deep_limit", s.DeepLimit}};
}

void from_json(const nlohmann::json& j, ScanStatus& s) {
  Read(j, "running", s.Running);
  Read(j, "current_handle", s.CurrentHandle);
  Read(j, "done", s.Done);
  Read(j, "total", s.Total);
  Read(j, "next_at", s.NextAt);
  Read(j, "last_run_at", s.LastRunAt);
  Read(j, "interval_min", s.IntervalMin);
  Read(j, "deep_limit", s.DeepLimit);
}

}  // namespace velmora::model
