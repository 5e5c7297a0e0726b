#pragma once
// Connection and environment status shown by the front end.
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::model {

struct Status {
  std::string Version;
  bool DBReady = false;
  std::string DBError;
  std::string DBMode;
  int DBPort = 0;
  bool ToolsReady = false;
  std::string DSNMasked;
  std::string ConfigDir;
  std::string DataDir;
  bool Window = false;  // a desktop window shows the front end
};

inline void to_json(nlohmann::json& j, const Status& s) {
  j = nlohmann::json{{"version", s.Version},       {"db_ready", s.DBReady},
                     {"db_error", s.DBError},      {"db_mode", s.DBMode},
                     {"db_port", s.DBPort},        {"tools_ready", s.ToolsReady},
                     {"dsn_masked", s.DSNMasked},  {"config_dir", s.ConfigDir},
                     {"data_dir", s.DataDir},      {"window", s.Window}};
}

}  // namespace velmora::model
