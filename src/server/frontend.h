#pragma once
// The built front end compiled into the program (linked into the program
// only, not into the core library the tests use).
#include <cstdlib>
#include <vector>

#include "base/embedded.h"
#include "server/static_files.h"

namespace velmora::frontend {

const std::vector<EmbeddedFile>& Files();

// What the program serves: the front-end build folder named by
// VLMR_FRONTEND_DIR (for working on the front end without rebuilding the
// program), else the copy compiled in.
inline server::StaticSource ProgramFiles() {
  if (const char* dir = std::getenv("VLMR_FRONTEND_DIR"); dir && *dir) return server::FolderSource(dir);
  return server::EmbeddedSource(Files());
}

}  // namespace velmora::frontend
