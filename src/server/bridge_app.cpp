#include "server/bridge_app.h"

#include "app/app.h"
#include "server/bridge.h"

namespace velmora::server {
namespace {

using app::App;

// Every method the front end may call, and nothing else. The macro keeps
// the published name identical to the member's name.
#define VELMORA_BRIDGE(method) Bind<&App::method>(#method)
constexpr Binding<App> kAppMethods[] = {
    VELMORA_BRIDGE(GetDSN),
    VELMORA_BRIDGE(GetSettings),
    VELMORA_BRIDGE(GetStatus),
    VELMORA_BRIDGE(OpenDataDir),
    VELMORA_BRIDGE(OpenURL),
    VELMORA_BRIDGE(QuitApp),
    VELMORA_BRIDGE(RetryDB),
    VELMORA_BRIDGE(SaveDSN),
    VELMORA_BRIDGE(SaveSettings),
    VELMORA_BRIDGE(TestDB),
};
#undef VELMORA_BRIDGE

static_assert(NamesUnique(kAppMethods));

}  // namespace

nlohmann::json Dispatch(App& app, std::string_view method, const nlohmann::json& args) {
  return DispatchIn(std::span<const Binding<App>>(kAppMethods), app, method, args);
}

}  // namespace velmora::server
