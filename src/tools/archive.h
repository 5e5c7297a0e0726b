#pragma once
// Reading one file out of a downloaded archive (zip, tar.xz, tar.gz),
// streamed from disk block by block.
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace velmora::tools {

// Writes the content of the first entry named exactly `inner` to `out`
// (created or truncated). A link entry (symbolic or hard) is followed to
// the entry it leads to inside the archive; a link leading outside it, a
// chain of links that never ends and an entry that is no regular file are
// refused. A failure while writing removes `out`. The cause of a missing
// entry reads "không thấy <inner> trong file nén".
Result<void> ExtractEntry(const Context& ctx, const std::string& archive_path, const std::string& inner,
                          const std::string& out);

}  // namespace velmora::tools
