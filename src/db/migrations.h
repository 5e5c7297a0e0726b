#pragma once
// The schema migrations compiled into the program (migrations/*.sql).
#include <vector>

#include "base/embedded.h"

namespace velmora::db::embedded {

const std::vector<velmora::EmbeddedFile>& Files();

}  // namespace velmora::db::embedded
