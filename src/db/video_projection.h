#pragma once
// The one definition of how a Video record is read: the 24 columns in
// order, from videos v joined with its channel c and the velocity view vv.
// Every query that returns videos selects kVideoColumns FROM kVideoFrom
// (plus its own joins and conditions) and reads rows with ScanVideo.
#include <string_view>
#include <vector>

#include "db/pg.h"
#include "model/video.h"

namespace velmora::db {

inline constexpr std::string_view kVideoColumns =
    "v.id, v.tiktok_id, v.channel_id, c.handle, v.url, v.caption, v.posted_at, v.duration, "
    "v.thumb_url, v.first_seen_at, v.last_seen_at, v.status, v.views, v.likes, v.comments, "
    "v.shares, v.saves, COALESCE(vv.like_velocity, 0)::float8, COALESCE(vv.velocity_kind, 'none'), "
    "v.hook_text, v.hook_source, v.hook_label, v.hook_status, v.hook_at";

inline constexpr std::string_view kVideoFrom =
    "videos v JOIN channels c ON c.id = v.channel_id "
    "LEFT JOIN video_velocity vv ON vv.video_id = v.id";

inline constexpr int kVideoColumnCount = 24;

// Sent in the same batch before a list that reads videos in the order of
// an index until its limit (the video list, the rule preview): such a
// read takes milliseconds, and the planner cannot know how soon the limit
// comes, so a parallel plan, whose workers take tens of milliseconds to
// start, is never worth it there. The setting ends with the batch's
// transaction.
inline constexpr std::string_view kSerialPlans = "SELECT set_config('max_parallel_workers_per_gather', '0', true)";

// Reads the projection starting at column `first`.
model::Video ScanVideo(const Row& row, int first = 0);

// Every row of a statement that selects the projection, or the statement's
// error, or the first value that did not convert.
Result<std::vector<model::Video>> ReadVideos(const Result<Rows>& rows);

}  // namespace velmora::db
