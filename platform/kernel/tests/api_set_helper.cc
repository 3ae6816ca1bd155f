// A second process for the API-set tests: `ready N EVENT` marks API set N ready, sets the named
// event EVENT and waits to be killed (the set goes with it); `clear N` runs, marks it not ready
// and exits 0.
#include <cstdlib>
#include <string>

#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string action = argv[1];
  const DWORD api = static_cast<DWORD>(std::atoi(argv[2]));
  if (action == "ready" && argc == 4) {
    if (!platform::SetApiReady(api, true)) return 3;
    HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, platform::ToUtf16(argv[3]).c_str());
    if (event == nullptr || !SetEvent(event)) return 4;
    for (;;) Sleep(1000);
  }
  return 2;
}
