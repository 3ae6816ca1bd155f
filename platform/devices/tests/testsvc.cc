// A service DLL for the services host's tests: prefix TSV, Init(Context), and the service
// IOCTLs start, stop, refresh, status and query-can-deinit.
#include <atomic>
#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

// Made by TSV_Init and freed by TSV_Deinit. The atomics let control calls on several threads
// change state and refreshes without a lock; data is written once, before the context is handed
// out.
struct Service {
  DWORD data = 0;
  std::atomic<DWORD> state{0};  // 0 stopped, 1 running
  std::atomic<DWORD> refreshes{0};
};

Service* Svc(DWORD_PTR context) { return reinterpret_cast<Service*>(context); }

}  // namespace

extern "C" DWORD_PTR TSV_Init(DWORD_PTR data) {
  auto* service = new Service;
  service->data = static_cast<DWORD>(data);
  return reinterpret_cast<DWORD_PTR>(service);
}

extern "C" BOOL TSV_Deinit(DWORD_PTR context) {
  delete Svc(context);
  return TRUE;
}

// Returns the service itself as the open context, so handles share one state and TSV_Close has
// nothing to free.
extern "C" DWORD_PTR TSV_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
extern "C" BOOL TSV_Close(DWORD_PTR) { return TRUE; }

extern "C" BOOL TSV_IOControl(DWORD_PTR context, DWORD code, PBYTE, DWORD, PBYTE out,
                              DWORD out_length, PDWORD actual) {
  Service* service = Svc(context);
  switch (code) {
    case IOCTL_SERVICE_START:
      // Sets and tests in one step: of two simultaneous starts, one sees 0 and succeeds while the
      // other gets the error.
      if (service->state.exchange(1) == 1) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return FALSE;
      }
      return TRUE;
    case IOCTL_SERVICE_STOP:
      // Stopping a service that is already stopped also succeeds.
      service->state = 0;
      return TRUE;
    case IOCTL_SERVICE_REFRESH:
      ++service->refreshes;
      return TRUE;
    case IOCTL_SERVICE_STATUS: {
      if (out == nullptr || out_length < 8) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      // State first, then the Init value: started with 7, the service answers 1, 7.
      DWORD words[2] = {service->state.load(), service->data};
      std::memcpy(out, words, sizeof words);
      *actual = sizeof words;
      return TRUE;
    }
    case IOCTL_SERVICE_QUERY_CAN_DEINIT:
      if (out != nullptr) std::memset(out, 0, out_length);
      return TRUE;
    default:
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
  }
}
