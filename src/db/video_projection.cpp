#include "db/video_projection.h"

namespace velmora::db {

model::Video ScanVideo(const Row& r, int c) {
  model::Video v;
  v.ID = r.Int64(c + 0);
  v.TikTokID = r.Text(c + 1);
  v.ChannelID = r.Int64(c + 2);
  v.ChannelHandle = r.Text(c + 3);
  v.URL = r.Text(c + 4);
  v.Caption = r.Text(c + 5);
  v.PostedAt = r.Time(c + 6);
  v.Duration = r.Int32(c + 7);
  v.ThumbURL = r.Text(c + 8);
  v.FirstSeenAt = r.Time(c + 9);
  v.LastSeenAt = r.Time(c + 10);
  v.Status = r.Text(c + 11);
  v.Views = r.Int64(c + 12);
  v.Likes = r.Int64(c + 13);
  v.Comments = r.Int64(c + 14);
  v.Shares = r.Int64(c + 15);
  v.Saves = r.Int64(c + 16);
  v.LikeVelocity = r.Double(c + 17);
  v.VelocityKind = r.Text(c + 18);
  v.HookText = r.Text(c + 19);
  v.HookSource = r.Text(c + 20);
  v.HookLabel = r.Text(c + 21);
  v.HookStatus = r.Text(c + 22);
  v.HookAt = r.OptTime(c + 23);
  return v;
}

Result<std::vector<model::Video>> ReadVideos(const Result<Rows>& rows) {
  return ReadAll(rows, [](const Row& row) { return ScanVideo(row); });
}

}  // namespace velmora::db
