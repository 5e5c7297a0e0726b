#pragma once
// The CSV export of the videos list: the file name offered, the header and
// one record per video. Spreadsheet-friendly: a byte-order mark so the
// Vietnamese headers and captions read as UTF-8, counters as plain
// integers, ids and text cells written so that spreadsheets neither round
// nor run them (base/csv.h), times in the machine's local zone as
// year-month-day hour:minute, which spreadsheets read as a date and time.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"
#include "model/video.h"

namespace velmora::app {

// The most videos one export writes.
inline constexpr int64_t kVideoExportLimit = 100000;

// "videos-YYYY-MM-DD-HHMMSS.csv" with the local date and time of `now`:
// two exports of one day get names of their own.
std::string VideoExportFileName(std::chrono::system_clock::time_point now);

// The byte-order mark and the header record.
std::string VideoCSVHeader();

// Appends the record of one video.
void AppendVideoCSV(std::string& out, const model::Video& v);

// Writes the videos of the filter in its list order (all pages, at most
// `limit`) as a CSV file at `path`, replacing it only once complete. The
// rows are read through a cursor and written in chunks as they come, so
// memory stays flat whatever the count. Returns the number written.
Result<int64_t> WriteVideosCSV(const Context& ctx, db::DB& d, const model::VideoFilter& filter,
                               const std::string& path, int64_t limit = kVideoExportLimit);

}  // namespace velmora::app
