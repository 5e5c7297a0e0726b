// Tracked channels: adding, listing, switching on and off, deleting, and
// the per-channel bookkeeping a scan leaves behind.
#include "db/db.h"

namespace velmora::db {
namespace {

// ScanChannel reads these columns by position, so the order here and its indexes 0 to 11 must
// change together. A query using the list has to name the table c, because the correlated subquery
// counts videos through c.id; a channel without videos gets 0.
constexpr const char* kChannelColumns =
    "c.id, c.handle, c.name, c.sec_uid, c.enabled, c.scan_depth_first, c.first_scan_done, c.added_at, "
    "c.last_scan_at, c.last_error, c.consecutive_errors, "
    "(SELECT count(*) FROM videos v WHERE v.channel_id = c.id)::int";

// Needs a row selected with kChannelColumns. AddChannel's insert gives last_scan_at no value,
// hence the optional read of column 8.
model::Channel ScanChannel(const Row& r) {
  model::Channel c;
  c.ID = r.Int64(0);
  c.Handle = r.Text(1);
  c.Name = r.Text(2);
  c.SecUID = r.Text(3);
  c.Enabled = r.Bool(4);
  c.ScanDepthFirst = r.Int32(5);
  c.FirstScanDone = r.Bool(6);
  c.AddedAt = r.Time(7);
  c.LastScanAt = r.OptTime(8);
  c.LastError = r.Text(9);
  c.ConsecutiveErrors = r.Int32(10);
  c.VideoCount = r.Int32(11);
  return c;
}

// Keeps only the error and drops the row count, so an UPDATE or DELETE whose id matches nothing
// still comes back as success.
Result<void> Done(const Result<Rows>& r) {
  if (!r) return Fail(r.error());
  return {};
}

}  // namespace

// With a handle stored under the name "Old", passing "" keeps "Old" and passing "New" replaces it;
// both return the existing id with inserted false.
Result<AddedChannel> DB::AddChannel(const Context& ctx, const std::string& handle, const std::string& name) {
  // xmax is 0 only in a row version this statement inserted; the update
  // branch always runs (even with the old name kept) so RETURNING yields
  // the existing row's id.
  auto rows = pool_->Exec(ctx,
                          "INSERT INTO channels (handle, name) VALUES ($1, $2) "
                          "ON CONFLICT (handle) DO UPDATE SET name = CASE WHEN EXCLUDED.name <> '' "
                          "THEN EXCLUDED.name ELSE channels.name END "
                          "RETURNING id, (xmax = 0)",
                          handle, name);
  return ReadOne(rows, [](const Row& row) { return AddedChannel{row.Int64(0), row.Bool(1)}; });
}

// GetWarRoom leans on this order: its strict comparison and stable sort let the channel listed
// first win a tie. The id settles equal added_at values, which keeps the order repeatable.
Result<std::vector<model::Channel>> DB::ListChannels(const Context& ctx) {
  auto rows = pool_->Exec(ctx, std::string("SELECT ") + kChannelColumns +
                                   " FROM channels c ORDER BY c.added_at DESC, c.id DESC");
  return ReadAll(rows, ScanChannel);
}

Result<model::Channel> DB::GetChannel(const Context& ctx, int64_t id) {
  auto rows = pool_->Exec(ctx, std::string("SELECT ") + kChannelColumns + " FROM channels c WHERE c.id = $1", id);
  return ReadOne(rows, ScanChannel);
}

Result<void> DB::SetChannelEnabled(const Context& ctx, int64_t id, bool enabled) {
  return Done(pool_->Exec(ctx, "UPDATE channels SET enabled = $2 WHERE id = $1", id, enabled));
}

Result<void> DB::DeleteChannel(const Context& ctx, int64_t id) {
  return Done(pool_->Exec(ctx, "DELETE FROM channels WHERE id = $1", id));
}

// Unlike ChannelScanned, this leaves last_scan_at alone: learning the sec_uid does not count as a
// scan.
Result<void> DB::SetChannelSecUID(const Context& ctx, int64_t id, const std::string& sec_uid) {
  if (sec_uid.empty()) return {};
  return Done(pool_->Exec(ctx,
                          "UPDATE channels SET sec_uid = $2, last_error = '', consecutive_errors = 0 "
                          "WHERE id = $1",
                          id, sec_uid));
}

// A scan only fills gaps in the name: a stored one outlasts whatever the scan found.
// first_scan_done can turn true but never back, since true OR false stays true.
Result<void> DB::ChannelScanned(const Context& ctx, int64_t id, const std::string& sec_uid, const std::string& name,
                                bool first_scan_done) {
  return Done(pool_->Exec(ctx,
                          "UPDATE channels SET last_scan_at = now(), last_error = '', consecutive_errors = 0, "
                          "sec_uid = CASE WHEN $2::text <> '' THEN $2::text ELSE sec_uid END, "
                          "name = CASE WHEN name = '' AND $3::text <> '' THEN $3::text ELSE name END, "
                          "first_scan_done = first_scan_done OR $4::boolean "
                          "WHERE id = $1",
                          id, sec_uid, name, first_scan_done));
}

// last_scan_at moves on failure too, so it marks the latest attempt, not the latest success. The
// server does the increment, so overlapping failures are both counted: a stored 2 becomes 3, and 3
// is returned.
Result<int> DB::ChannelScanFailed(const Context& ctx, int64_t id, const std::string& error_text) {
  auto rows = pool_->Exec(ctx,
                          "UPDATE channels SET last_scan_at = now(), last_error = $2, "
                          "consecutive_errors = consecutive_errors + 1 WHERE id = $1 "
                          "RETURNING consecutive_errors",
                          id, error_text);
  return ReadOne(rows, [](const Row& row) { return row.Int32(0); });
}

}  // namespace velmora::db
