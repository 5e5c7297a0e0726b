#ifdef _WIN32
// Stop requests on Windows: the console's control events and RequestStop
// set one event that WaitForStop waits on.
#include "platform/platform.h"
#include "platform/windows/win.h"

namespace velmora::platform {
namespace {

HANDLE StopEvent() {
  static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(StopEvent());
      // For the last three the system ends the process once this returns:
      // give the main thread its time to shut down.
      if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) Sleep(5000);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareStopWait() {
  StopEvent();
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void WaitForStop() { WaitForSingleObject(StopEvent(), INFINITE); }

void RequestStop() { SetEvent(StopEvent()); }

}  // namespace velmora::platform
#endif  // _WIN32
