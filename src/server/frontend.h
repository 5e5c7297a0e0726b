#pragma once
// The built front end compiled into the program (linked into the program
// only, not into the core library the tests use).
#include <vector>

#include "base/embedded.h"

namespace velmora::frontend {

const std::vector<EmbeddedFile>& Files();

}  // namespace velmora::frontend
