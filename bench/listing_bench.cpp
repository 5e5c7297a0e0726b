// Decoding a whole channel's listing as yt-dlp prints it: the first scan of
// a large channel lists every video, tens of thousands of entries carrying
// keys the program never reads. The document is generated here in the
// shape of a real flat-playlist listing.
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tiktok/ytdlp_internal.h"

namespace {

constexpr const char* kSecUid = "MS4wLjABAAAAPtYgjmUhBel31iEl2hpChYgCfrL1spNxnyVmihA_2O76UMFxFkM_R5Kjp1vRt-1f";

std::string Listing(int entries) {
  std::string out = fmt::format(R"({{"id": "{}", "title": "bepnhaminh", "_type": "playlist", "entries": [)",
                                kSecUid);
  for (int i = 0; i < entries; ++i) {
    uint64_t id = 7451234567890123456ULL - static_cast<uint64_t>(i) * 7919;
    if (i > 0) out += ", ";
    out += fmt::format(
        R"({{"_type": "url", "ie_key": "TikTok", "id": "{0}", )"
        R"("url": "https://www.tiktok.com/@bepnhaminh/video/{0}", )"
        R"("title": "Mẹo nấu ăn số {1} #nấuăn #bếp", "description": "Mẹo nấu ăn số {1} #nấuăn #bếp", )"
        R"("uploader": "bepnhaminh", "uploader_id": "6820838815978423302", )"
        R"("channel": "Bếp Nhà Mình", "channel_id": "{2}", "track": "nhạc nền - Bếp Nhà Mình", )"
        R"("artists": ["Bếp Nhà Mình"], "timestamp": {3}, "duration": {4}, )"
        R"("view_count": {5}, "like_count": {6}, "repost_count": {7}, "comment_count": {8}, "save_count": {9}, )"
        R"("thumbnails": [{{"id": "cover", "url": "https://p16-sign-sg.tiktokcdn.com/obj/tos-alisg-p-0037/{0}~tplv-photomode-zoomcover:720:720.jpeg?x-expires=1734300000&x-signature=Qm9ndXM%3D", "preference": -2}}, )"
        R"({{"id": "originCover", "url": "https://p16-sign-sg.tiktokcdn.com/obj/tos-alisg-p-0037/{0}-origin.jpeg", "preference": -1}}], )"
        R"("webpage_url": "https://www.tiktok.com/@bepnhaminh/video/{0}", "extractor": "TikTok", "extractor_key": "TikTok", )"
        R"("__x_forwarded_for_ip": null}})",
        id, i, kSecUid, 1734200000 - i * 3600, 15 + i % 170, 1000 + int64_t{i} * 977, 50 + i * 13, i % 400,
        i % 900, i % 5000);
  }
  out += R"(], "extractor": "tiktok:user", "extractor_key": "TikTokUser", "playlist_count": )" +
         std::to_string(entries) + "}";
  return out;
}

void BM_ParsePlaylist(benchmark::State& state) {
  const std::string text = Listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto l = velmora::tiktok::parsePlaylist(text, "bepnhaminh");
    if (!l || l->videos.size() != static_cast<size_t>(state.range(0))) {
      state.SkipWithError("listing not decoded");
      break;
    }
    benchmark::DoNotOptimize(l);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ParsePlaylist)->Arg(50)->Arg(20000)->Unit(benchmark::kMillisecond);

// For comparison: the same document read into nlohmann's DOM.
void BM_ParseListingDom(benchmark::State& state) {
  const std::string text = Listing(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseListingDom)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
