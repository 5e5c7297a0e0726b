#pragma once
// The hook export: a Markdown table of the found hooks or a CSV file of
// every listed video, the file name offered in the save dialog, and a
// writer that never leaves half a file behind.
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/video.h"

namespace velmora::hook {

// "md" for format "md", "csv" for anything else.
std::string ExportExtension(std::string_view format);

// "hooks-YYYY-MM-DD-HHMMSS.<extension>" with the local date and time of
// `now`: two exports of one day get names of their own.
std::string ExportFileName(std::string_view format, std::chrono::system_clock::time_point now);

// `name` when no entry of `folder` has it, else the first free one of
// "<stem>-2<extension>", "<stem>-3<extension>", …
std::string UnusedFileName(const std::string& folder, std::string_view name);

// Makes a new, empty file in `folder` under UnusedFileName(folder, name)
// and returns its path. The name is taken atomically, so an export that
// runs at the same moment gets another one.
velmora::Result<std::string> CreateUnusedFile(const std::string& folder, std::string_view name);

// The table of the videos whose hook was found ("ok"); the two header
// lines alone when there is none.
std::string HooksMarkdown(const std::vector<model::Video>& videos);

// UTF-8 with a byte-order mark (spreadsheet programs need it to read
// Vietnamese), one record per video whatever its hook status. The id is
// marked as text and so is any text a spreadsheet would run (base/csv.h).
std::string HooksCSV(const std::vector<model::Video>& videos);

// HooksMarkdown for format "md", HooksCSV otherwise.
std::string ExportText(std::string_view format, const std::vector<model::Video>& videos);

// Writes `content` beside `path` and renames it into place, replacing any
// file there: a failure leaves neither a partial file nor a changed one.
velmora::Result<void> WriteFileAtomic(const std::string& path, std::string_view content);

// The same for content too large to hold at once: `write` writes it into
// the file aside. Its error is returned as is, and like a failed write
// leaves nothing behind.
velmora::Result<void> WriteFileAtomicWith(const std::string& path,
                                          const std::function<velmora::Result<void>(std::ostream&)>& write);

}  // namespace velmora::hook
