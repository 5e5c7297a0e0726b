#ifndef _WIN32
// Stop requests on Linux: the stop signals blocked in every thread and
// taken by sigwait on the main one.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void PrepareStopWait() {
  sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void WaitForStop() {
  sigset_t set = StopSignals();
  int sig = 0;
  sigwait(&set, &sig);
}

void RequestStop() { kill(getpid(), SIGTERM); }

}  // namespace velmora::platform
#endif  // !_WIN32
