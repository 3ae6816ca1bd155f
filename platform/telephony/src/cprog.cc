// \Windows\cprog.exe: the phone program that other programs start (without arguments) to bring
// the phone up. Its screens belong to the platform's call handling; this one records each start
// in the device's debug log ("cprog: started with \"COMMAND LINE\"") so that the start is seen from
// other processes, and ends.
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

int main() {
  platform::DebugPrintf("cprog: started with \"%s\"", platform::ToUtf8(platform::WideView(GetCommandLineW())).c_str());
  return 0;
}
