#pragma once
// Imports older scan data: folders named raw holding one JSON file per
// channel. Channels and videos go through the ordinary store operations
// with the data's own time as the scan time, so imported counters become
// snapshots of the time series and never overwrite newer ones.
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "db/db.h"
#include "model/import.h"

namespace velmora::importer {

// Imports `folder` when it holds a raw folder itself, otherwise each of
// its direct subfolders that does, in name order. A folder that fails
// stops there (what it stored stays) and is reported in Details; the
// others are still imported. Fails only when `folder` cannot be listed or
// no data folder is found.
Result<model::ImportResult> ImportDir(const Context& ctx, db::DB& store, const std::string& folder);

}  // namespace velmora::importer
