#pragma once
// The built front end compiled into the program (linked into the program
// only, not into the core library the tests use).
#include <string>
#include <vector>

#include "base/embedded.h"
#include "base/path.h"
#include "server/static_files.h"

namespace velmora::frontend {

const std::vector<EmbeddedFile>& Files();

// What the program serves: the front-end build folder named by
// VLMR_FRONTEND_DIR (for working on the front end without rebuilding the
// program), else the copy compiled in.
inline server::StaticSource ProgramFiles() {
  if (std::string dir = EnvText("VLMR_FRONTEND_DIR").value_or(""); !dir.empty()) return server::FolderSource(dir);
  return server::EmbeddedSource(Files());
}

}  // namespace velmora::frontend
