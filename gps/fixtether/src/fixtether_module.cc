// Fixtether.dll: GPC1: over the process's one CFixtether and the connection manager it owns. The
// first GPC_Init makes and starts them; a start that does not succeed keeps nothing and refuses
// the device.
#include <memory>

#include "gps/fixtether/fixtether.h"
#include "platform/kernel/kernel.h"

namespace {

struct Instance {
  std::unique_ptr<platform::connmgr::ConnectionManager> connections;
  std::unique_ptr<gps::fixtether::CFixtether> tether;
};

Instance& Process() {
  static Instance instance;
  return instance;
}

bool IsInstance(DWORD_PTR context) {
  return Process().tether && context == reinterpret_cast<DWORD_PTR>(Process().tether.get());
}

}  // namespace

extern "C" {

DWORD_PTR GPC_Init(LPCWSTR /*active_key*/, LPCVOID /*param*/) {
  Instance& p = Process();
  if (!p.tether) {
    auto connections = std::make_unique<platform::connmgr::ConnectionManager>();
    auto tether = std::make_unique<gps::fixtether::CFixtether>(*connections);
    if (tether->Start() != bsp::velmo::VELMO_STATUS_DONE) return 0;
    p.connections = std::move(connections);
    p.tether = std::move(tether);
  }
  return reinterpret_cast<DWORD_PTR>(p.tether.get());
}

BOOL GPC_Deinit(DWORD_PTR context) {
  if (!IsInstance(context)) return FALSE;
  Process().tether.reset();
  Process().connections.reset();
  return TRUE;
}

DWORD_PTR GPC_Open(DWORD_PTR context, DWORD /*access*/, DWORD /*share*/) { return context; }
BOOL GPC_Close(DWORD_PTR /*open_context*/) { return TRUE; }
DWORD GPC_Read(DWORD_PTR /*open_context*/, LPVOID /*buffer*/, DWORD /*length*/) { return 0; }
DWORD GPC_Write(DWORD_PTR /*open_context*/, LPCVOID /*buffer*/, DWORD /*length*/) { return 0; }
DWORD GPC_Seek(DWORD_PTR /*open_context*/, LONG /*amount*/, DWORD /*method*/) { return 0; }
void GPC_PowerUp(DWORD_PTR /*context*/) {}
void GPC_PowerDown(DWORD_PTR /*context*/) {}

// The outcome of the code (FALSE with the error), not TRUE whatever happened.
BOOL GPC_IOControl(DWORD_PTR open_context, DWORD code, PBYTE /*in*/, DWORD /*in_length*/, PBYTE /*out*/,
                   DWORD /*out_length*/, PDWORD /*actual_out*/) {
  if (!IsInstance(open_context)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return Process().tether->IoControl(code);
}
}
