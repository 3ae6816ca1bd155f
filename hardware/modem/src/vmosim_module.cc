// \Windows\Vmosim.dll: the simulated board's modem-API server VMO1: with the modem's GPS engine
// as its program 1, as a driver of devmgr (VMS1:, Vmosim.reg), so that the GPS drivers of a
// booted device (Fixtether, the poll driver of Fixmux) reach the engine. VMO1: is a device of
// the process that makes the server: devmgr, where those drivers run. VMS1: itself answers
// nothing but opens and closes.
#include <memory>
#include <mutex>

#include "hardware/board/vmo_server.h"
#include "hardware/modem/gps_engine.h"
#include "platform/kernel/kernel.h"

namespace {

struct Board {
  std::mutex lock;
  std::unique_ptr<board::VmoServer> server;
  std::unique_ptr<modem::GpsEngine> engine;
};

Board& TheBoard() {
  static Board board;
  return board;
}

}  // namespace

extern "C" {

DWORD_PTR VMS_Init(LPCWSTR, LPCVOID) {
  Board& b = TheBoard();
  std::lock_guard guard(b.lock);
  if (!b.server) {
    b.server = std::make_unique<board::VmoServer>();
    b.engine = std::make_unique<modem::GpsEngine>(*b.server);
  }
  return 1;
}

BOOL VMS_Deinit(DWORD_PTR) {
  Board& b = TheBoard();
  std::lock_guard guard(b.lock);
  b.engine.reset();
  b.server.reset();
  return TRUE;
}

DWORD_PTR VMS_Open(DWORD_PTR, DWORD, DWORD) { return 1; }
BOOL VMS_Close(DWORD_PTR) { return TRUE; }
BOOL VMS_IOControl(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD) {
  SetLastError(ERROR_NOT_SUPPORTED);
  return FALSE;
}

}  // extern "C"
