// \Windows\Wifiprefs.exe: the WLAN settings program. Its sheet answers the device's probe.
#include "platform/ui/probe/probe.h"
#include "radio/tools/wifiprefs/src/app.h"

int main() {
  platform::ui::StartProbe();
  wifiprefs::CWifiprefsApp app;
  const int result = app.InitInstance();
  platform::ui::StopProbe();
  return result == 1 ? 0 : 1;
}
