// Fixmux.dll: the GPS device GPD0: and the multiplexer's port, as stream entry points over the
// process's one Fixmux. The object is made by the first GPD_Init (a failure refuses the device)
// and goes with the GPS device's Deinit, while the host layer it uses is still there.
#include <memory>

#include "gps/fixmux/fixmux.h"

namespace {

std::unique_ptr<gps::fixmux::Fixmux>& Instance() {
  static std::unique_ptr<gps::fixmux::Fixmux> instance;
  return instance;
}

gps::fixmux::Fixmux* Driver() { return Instance().get(); }

}  // namespace

extern "C" {

// For in-process harnesses (tests, tools) until the driver selection lands: installs the factory
// of driver objects; FALSE before GPD_Init made the driver.
BOOL Fixmux_SetDriverFactory(gps::fixmux::DriverFactory factory) {
  if (Driver() == nullptr) return FALSE;
  Driver()->SetDriverFactory(std::move(factory));
  return TRUE;
}

DWORD_PTR GPD_Init(LPCWSTR active_key, LPCVOID param) {
  if (!Instance()) {
    auto driver = std::make_unique<gps::fixmux::Fixmux>();
    if (!driver->Ok()) return 0;
    Instance() = std::move(driver);
  }
  return Driver()->GPD_Init(active_key, param);
}
BOOL GPD_Deinit(DWORD_PTR context) {
  if (Driver() == nullptr) return FALSE;
  const BOOL result = Driver()->GPD_Deinit(context);
  if (context == gps::fixmux::GPD_INSTANCE_CONTEXT) Instance().reset();
  return result;
}
DWORD_PTR GPD_Open(DWORD_PTR context, DWORD access, DWORD share) {
  return Driver() ? Driver()->GPD_Open(context, access, share) : 0;
}
BOOL GPD_Close(DWORD_PTR open_context) { return Driver() ? Driver()->GPD_Close(open_context) : FALSE; }
DWORD GPD_Read(DWORD_PTR open_context, LPVOID buffer, DWORD length) {
  return Driver() ? Driver()->Read(open_context, buffer, length) : static_cast<DWORD>(-1);
}
DWORD GPD_Write(DWORD_PTR open_context, LPCVOID buffer, DWORD length) {
  return Driver() ? Driver()->Write(open_context, buffer, length) : static_cast<DWORD>(-1);
}
BOOL GPD_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                   DWORD out_size, PDWORD returned) {
  return Driver() ? Driver()->GPD_IOControl(open_context, code, in, in_size, out, out_size, returned)
                  : FALSE;
}
void GPD_PowerUp(DWORD_PTR) {}
void GPD_PowerDown(DWORD_PTR) {}

DWORD_PTR COM_Init(LPCWSTR, LPCVOID param) { return Driver() ? Driver()->COM_Init(param) : 0; }
BOOL COM_Deinit(DWORD_PTR context) { return Driver() ? Driver()->COM_Deinit(context) : FALSE; }
DWORD_PTR COM_Open(DWORD_PTR context, DWORD access, DWORD share) {
  return Driver() ? Driver()->COM_Open(context, access, share) : 0;
}
BOOL COM_Close(DWORD_PTR open_context) { return Driver() ? Driver()->COM_Close(open_context) : FALSE; }
DWORD COM_Read(DWORD_PTR open_context, LPVOID buffer, DWORD length) {
  return Driver() ? Driver()->Read(open_context, buffer, length) : static_cast<DWORD>(-1);
}
DWORD COM_Write(DWORD_PTR open_context, LPCVOID buffer, DWORD length) {
  return Driver() ? Driver()->Write(open_context, buffer, length) : static_cast<DWORD>(-1);
}
BOOL COM_IOControl(DWORD_PTR open_context, DWORD code, PBYTE in, DWORD in_size, PBYTE out,
                   DWORD out_size, PDWORD returned) {
  return Driver() ? Driver()->COM_IOControl(open_context, code, in, in_size, out, out_size, returned)
                  : FALSE;
}

}  // extern "C"
