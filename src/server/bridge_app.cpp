/*
 * Publishes the application object's methods to the front end and connects it to a server. A call
 * comes in through the server's dispatch hook, is looked up by name in one constant table and runs
 * the matching App member through its generated adapter. Events go the other way, from the app's
 * event sink to the server's publisher. Both links hold plain references, so the lifetimes of app
 * and server depend on each other.
 */
#include "server/bridge_app.h"

#include "app/app.h"
#include "config/config.h"
#include "server/bridge.h"

namespace velmora::server {
namespace {

using app::App;

// Every method the front end may call, and nothing else. The macro keeps
// the published name identical to the member's name.
#define VELMORA_BRIDGE(method) Bind<&App::method>(#method)
// Order has no effect on the result, as lookup compares names one by one. An entry must name a
// member that is not overloaded, or &App::method cannot be resolved and the build fails.
constexpr Binding<App> kAppMethods[] = {
    VELMORA_BRIDGE(AddChannels),
    VELMORA_BRIDGE(BackupNow),
    VELMORA_BRIDGE(CancelChannelAnalysis),
    VELMORA_BRIDGE(CancelInstallTools),
    VELMORA_BRIDGE(CheckTools),
    VELMORA_BRIDGE(CountRuleAlerts),
    VELMORA_BRIDGE(CountUnseenAlerts),
    VELMORA_BRIDGE(DeepScanChannel),
    VELMORA_BRIDGE(DeleteChannel),
    VELMORA_BRIDGE(DeleteRule),
    VELMORA_BRIDGE(DryRunRule),
    VELMORA_BRIDGE(ExportHooks),
    VELMORA_BRIDGE(ExportVideos),
    VELMORA_BRIDGE(GetABPairs),
    VELMORA_BRIDGE(GetAlerts),
    VELMORA_BRIDGE(GetAnalysisRun),
    VELMORA_BRIDGE(GetAnalysisStatus),
    VELMORA_BRIDGE(GetBackups),
    VELMORA_BRIDGE(GetChannelStats),
    VELMORA_BRIDGE(GetChannels),
    VELMORA_BRIDGE(GetDSN),
    VELMORA_BRIDGE(GetHookStats),
    VELMORA_BRIDGE(GetHooks),
    VELMORA_BRIDGE(GetOverview),
    VELMORA_BRIDGE(GetRules),
    VELMORA_BRIDGE(GetScanLogs),
    VELMORA_BRIDGE(GetScanStatus),
    VELMORA_BRIDGE(GetScriptGroups),
    VELMORA_BRIDGE(GetSettings),
    VELMORA_BRIDGE(GetStatus),
    VELMORA_BRIDGE(GetToolItems),
    VELMORA_BRIDGE(GetTranscript),
    VELMORA_BRIDGE(GetVideoSeries),
    VELMORA_BRIDGE(GetVideos),
    VELMORA_BRIDGE(GetWarRoom),
    VELMORA_BRIDGE(ImportLegacy),
    VELMORA_BRIDGE(InstallTools),
    VELMORA_BRIDGE(MarkAlertSeen),
    VELMORA_BRIDGE(MarkAllAlertsSeen),
    VELMORA_BRIDGE(OpenDataDir),
    VELMORA_BRIDGE(OpenURL),
    VELMORA_BRIDGE(PickDirectory),
    VELMORA_BRIDGE(QuickLookup),
    VELMORA_BRIDGE(QuitApp),
    VELMORA_BRIDGE(RequestHook),
    VELMORA_BRIDGE(RestoreBackup),
    VELMORA_BRIDGE(ResendTelegram),
    VELMORA_BRIDGE(RetryDB),
    VELMORA_BRIDGE(RunRulesNow),
    VELMORA_BRIDGE(SaveDSN),
    VELMORA_BRIDGE(SaveRule),
    VELMORA_BRIDGE(SaveSettings),
    VELMORA_BRIDGE(ScanNow),
    VELMORA_BRIDGE(SetChannelEnabled),
    VELMORA_BRIDGE(StartChannelAnalysis),
    VELMORA_BRIDGE(TestDB),
    VELMORA_BRIDGE(TestTelegram),
    VELMORA_BRIDGE(UpdateYtDlp),
};
#undef VELMORA_BRIDGE

// Lookup stops at the first match, so a second entry with the same name could never be reached.
static_assert(NamesUnique(kAppMethods));

}  // namespace

nlohmann::json Dispatch(App& app, std::string_view method, const nlohmann::json& args) {
  // The span is spelled out because Target cannot be deduced from a plain array.
  return DispatchIn(std::span<const Binding<App>>(kAppMethods), app, method, args);
}

std::unique_ptr<BridgeServer> AppBridge(app::App& app, int port, StaticSource files) {
  ServerOptions opts;
  opts.port = port;
  opts.files = std::move(files);
  opts.exports_dir = config::ExportDir();
  // Holds `app` by reference: it must outlive every call the server dispatches.
  opts.dispatch = [&app](std::string_view method, const nlohmann::json& a) { return Dispatch(app, method, a); };
  auto server = std::make_unique<BridgeServer>(std::move(opts));
  // The sink keeps a bare pointer. Handing the unique_ptr to the caller does not move the server
  // itself, so the pointer stays good, but the sink must not be called once the server is
  // destroyed.
  app.SetEventSink([s = server.get()](std::string_view name, const nlohmann::json& payload) {
    s->Events().Publish(name, payload);
  });
  return server;
}

}  // namespace velmora::server
