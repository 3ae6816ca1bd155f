// Test helper: a RIL client in its own process. Opens RIL1: through the proxy, asks for the
// equipment state, and reports in the device's debug log ("rilclient: result ...", "rilclient:
// notify ..."); sets the named event "rilclient.ready" once a result came, and then runs
// until killed.

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "tools/cli/cli.h"

namespace {

HANDLE g_ready = nullptr;

void OnResult(uint32_t code, platform::RilHresult id, const void*, uint32_t size, void*) {
  platform::DebugPrintf("rilclient: result 0x%08x for %d, %u bytes", static_cast<unsigned>(code),
                        static_cast<int>(id), static_cast<unsigned>(size));
  SetEvent(g_ready);
}

void OnNotify(uint32_t code, const void*, uint32_t size, void*) {
  platform::DebugPrintf("rilclient: notify 0x%08x, %u bytes", static_cast<unsigned>(code), static_cast<unsigned>(size));
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("rilclient", "A RIL client of the running device that reports in its debug log.");
  if (auto code = app.Parse(argc, argv)) return *code;
  g_ready = CreateEvent(nullptr, TRUE, FALSE, u"rilclient.ready");
  platform::HRIL ril = nullptr;
  platform::RilHresult r =
      platform::RIL_Initialize(1, OnResult, OnNotify, platform::kRilNotifyAllClasses, nullptr, &ril);
  if (r != 0) {
    platform::DebugPrintf("rilclient: RIL_Initialize failed 0x%08x", static_cast<unsigned>(r));
    return 2;
  }
  platform::RilHresult id = platform::RIL_GetEquipmentState(ril);
  platform::DebugPrintf("rilclient: command %d", static_cast<int>(id));
  Sleep(INFINITE);
  return 0;
}
