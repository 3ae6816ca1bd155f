/*
 * Loads an applet library, calls its one entry point with numbered messages and gathers the
 * answers. Calls to the entry go through Send, which passes a null window. Init sets initialised_
 * when the applet answers non-zero; Exit sends CPL_EXIT only while that flag is set, then clears
 * it, so calling Exit again does nothing. List runs the sequence: Init, Count, then Inquire and
 * IdName for each index.
 */
#include "platform/cpl/cpl.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::cpl {

namespace {

std::u16string Field(const WCHAR* text, std::size_t chars) {
  // Bounded by `chars`, so a text that fills its field with no terminator is not read past the
  // end.
  std::size_t n = 0;
  while (n < chars && text[n] != 0) ++n;
  return std::u16string(text, text + n);
}

}  // namespace

std::unique_ptr<AppletLibrary> AppletLibrary::Load(const std::u16string& module) {
  HMODULE handle = LoadLibrary(module.c_str());
  if (handle == nullptr) return nullptr;
  auto proc = reinterpret_cast<APPLET_PROC>(GetProcAddress(handle, "CPlApplet"));
  if (proc == nullptr) {
    // FreeLibrary can change the last error, so the reason for the failed lookup is saved and put
    // back.
    const DWORD error = GetLastError();
    FreeLibrary(handle);
    SetLastError(error);
    return nullptr;
  }
  return std::unique_ptr<AppletLibrary>(new AppletLibrary(handle, proc));
}

AppletLibrary::~AppletLibrary() {
  // Must come before FreeLibrary: CPL_EXIT runs code inside the module.
  Exit();
  FreeLibrary(module_);
}

LONG AppletLibrary::Send(UINT message, LPARAM applet, LPARAM parameter) {
  return proc_(nullptr, message, applet, parameter);
}

bool AppletLibrary::Init() {
  if (initialised_) return true;
  initialised_ = Send(CPL_INIT, 0, 0) != 0;
  return initialised_;
}

int AppletLibrary::Count() { return static_cast<int>(Send(CPL_GETCOUNT, 0, 0)); }

std::optional<NEWCPLINFO> AppletLibrary::Inquire(int index) {
  NEWCPLINFO info;
  std::memset(&info, 0, sizeof info);
  if (Send(CPL_NEWINQUIRE, index, reinterpret_cast<LPARAM>(&info)) != 0) return std::nullopt;
  if (info.dwSize != kNewCplInfoSize) return std::nullopt;
  // The texts are read within their fields whatever the applet left in them.
  info.szName[31] = 0;
  info.szInfo[63] = 0;
  info.szHelpFile[127] = 0;
  return info;
}

std::optional<std::u16string> AppletLibrary::IdName(int index) {
  WCHAR name[kCplIdNameChars] = {};
  if (Send(CPL_IDNAME, index, reinterpret_cast<LPARAM>(name)) != 0) return std::nullopt;
  return Field(name, kCplIdNameChars);
}

LONG AppletLibrary::DoubleClick(int index) { return Send(CPL_DBLCLK, index, 0); }

void AppletLibrary::Exit() {
  if (!initialised_) return;
  Send(CPL_EXIT, 0, 0);
  initialised_ = false;
}

std::vector<Applet> AppletLibrary::List() {
  std::vector<Applet> applets;
  if (!Init()) return applets;
  const int count = Count();
  for (int i = 0; i < count; ++i) {
    const auto info = Inquire(i);
    // A refused index is left out, so a position in the list can differ from Applet::index.
    if (!info) continue;
    Applet applet;
    applet.index = i;
    applet.data = info->lData;
    applet.icon = info->hIcon;
    applet.name = Field(info->szName, 32);
    applet.info = Field(info->szInfo, 64);
    applet.helpFile = Field(info->szHelpFile, 128);
    applet.idName = IdName(i).value_or(u"");
    applets.push_back(std::move(applet));
  }
  return applets;
}

}  // namespace platform::cpl
