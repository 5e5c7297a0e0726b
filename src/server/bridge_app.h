#pragma once
// The bridge table of the application object.
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora::app {
class App;
}

namespace velmora::server {

// Calls the App method `method` with the JSON argument array `args`; the
// reply is {"result": value} or {"error": text}. Never throws.
nlohmann::json Dispatch(app::App& app, std::string_view method, const nlohmann::json& args);

}  // namespace velmora::server
