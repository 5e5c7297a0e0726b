#pragma once
// The statements behind the paged video list, built apart from running them
// so a benchmark can EXPLAIN exactly what the list sends.
#include "db/pg.h"
#include "model/video.h"

namespace velmora::db {

inline constexpr int kDefaultPageSize = 50;
inline constexpr int kMaxPageSize = 500;

struct VideoListQuery {
  Statement count;  // one row: the number of matching videos
  Statement page;   // the video projection of one page, in list order
};

// Only fixed texts (the order expressions of the sort table, the condition
// fragments) enter the SQL; every filter value is a parameter.
VideoListQuery BuildVideoListQuery(const model::VideoFilter& filter);

// Every video of the filter in list order (paging ignored), at most `limit`.
Statement BuildVideoExportQuery(const model::VideoFilter& filter, int64_t limit);

}  // namespace velmora::db
