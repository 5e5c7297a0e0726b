#pragma once
// A channel listing in the form the fake yt-dlp prints for
// "--flat-playlist": the scans under test read their videos from it.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmora::testing {

struct ListedVideo {
  std::string id;
  std::string title;
  int hours_old = 10;  // its timestamp, counted back from now
  int64_t views = 0;
  int64_t likes = 0;
};

// Channel `handle`'s listing holding `videos`, in that order.
inline nlohmann::json ChannelListing(const std::string& handle, const std::vector<ListedVideo>& videos) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& v : videos) {
    entries.push_back({{"id", v.id},
                       {"url", "https://www.tiktok.com/@" + handle + "/video/" + v.id},
                       {"title", v.title},
                       {"timestamp", now - static_cast<int64_t>(v.hours_old) * 3600},
                       {"view_count", v.views},
                       {"like_count", v.likes}});
  }
  return nlohmann::json{{"id", "MS4wLjABAAAA" + handle}, {"entries", entries}};
}

}  // namespace velmora::testing
