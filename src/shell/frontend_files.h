#pragma once
// The front end's built files (frontend/dist), compiled into the window
// program when they were built before configuring.
#include "server/static_files.h"

namespace velmora::shell {

// The embedded front end, or the server's one-page stand-in when the build
// carries none.
server::StaticSource FrontendFiles();

}  // namespace velmora::shell
