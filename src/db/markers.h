#pragma once
// Names of the markers kept in the settings table beside the user's
// settings: what the program remembers between runs. Marker times are
// written with FormatLocal: whole seconds with the local offset, so they
// read the same to a person looking at the table.
#include <cstdint>
#include <string>

namespace velmora::db {

// When the last full scan run ended.
inline constexpr const char* kLastFullScanAt = "last_full_scan_at";
// When the last report (daily report or digest) went out.
inline constexpr const char* kLastReportAt = "last_report_at";
// The last successful scan the "no signal" health message was sent for
// (its database time as UTC text with microseconds, compared as text);
// empty once recovery was reported.
inline constexpr const char* kHealthSignalAlerted = "health_signal_alerted";
// The failure of channel `id` last reported to the admin chat.
inline std::string HealthChannelKey(int64_t id) { return "health_ch_" + std::to_string(id); }

}  // namespace velmora::db
