// A module that calls the COM ports and the window system without linking them: it binds to
// the copies in the process that loads it.
#include "platform/serial/serial.h"
#include "platform/window/window.h"

extern "C" void* HostGetCommState() { return reinterpret_cast<void*>(&GetCommState); }
extern "C" void* HostFindWindow() { return reinterpret_cast<void*>(&FindWindow); }
extern "C" BOOL HostCommState(HANDLE port, DCB* dcb) { return GetCommState(port, dcb); }
