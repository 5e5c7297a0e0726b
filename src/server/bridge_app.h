#pragma once
// The bridge table of the application object.
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/server.h"

namespace velmora::app {
class App;
}

namespace velmora::server {

// Calls the App method `method` with the JSON argument array `args`; the
// reply is {"result": value} or {"error": text}. Never throws.
nlohmann::json Dispatch(app::App& app, std::string_view method, const nlohmann::json& args);

// The bridge of `app` on 127.0.0.1:`port` (0: any free one), serving
// `files` and the export folder, every call dispatched to `app` and its
// events published to the pages. Not started yet.
std::unique_ptr<BridgeServer> AppBridge(app::App& app, int port, StaticSource files);

}  // namespace velmora::server
