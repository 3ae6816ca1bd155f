// \Windows\Radiodiag.exe: the field-test screen, one instance at a time. Its window answers the
// device's probe.
#include "platform/kernel/kernel.h"
#include "platform/ui/probe/probe.h"
#include "radio/tools/radiodiag/src/app.h"

int main() {
  platform::ui::StartProbe();
  int result = 0;
  {
    radiodiag::CRadiodiagSetup setup;
    radiodiag::CRadiodiagRil engine;
    radiodiag::CRadiodiagApp app(engine, setup);
    result = app.Run(GetModuleHandle(nullptr), nullptr, u"", SW_SHOW);
  }
  platform::ui::StopProbe();
  return result;
}
