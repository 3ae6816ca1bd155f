// The control panel's side of the applet interface: the applet messages, the information record
// an applet fills on CPL_NEWINQUIRE, and a host that loads an applet library and talks to it.
// The control panel itself is outside the system; tools/cplhost stands in for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

// The applet messages: CPlApplet(window, message, applet index, parameter).
inline constexpr UINT CPL_INIT = 1;
inline constexpr UINT CPL_GETCOUNT = 2;
inline constexpr UINT CPL_DBLCLK = 5;
inline constexpr UINT CPL_EXIT = 7;
inline constexpr UINT CPL_NEWINQUIRE = 8;
inline constexpr UINT CPL_IDNAME = 100;

// The applet information record. On the phone it is 468 bytes; on this host the icon handle takes
// 8 bytes and sits at an 8-byte boundary, so the record is kNewCplInfoSize bytes.
struct NEWCPLINFO {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHelpContext;
  DWORD lData;
  HICON hIcon;
  WCHAR szName[32];
  WCHAR szInfo[64];
  WCHAR szHelpFile[128];
};
inline constexpr DWORD kNewCplInfoSize = sizeof(NEWCPLINFO);
static_assert(kNewCplInfoSize == 472);

// The buffer, in characters, that the host passes with CPL_IDNAME.
inline constexpr std::size_t kCplIdNameChars = 64;

using APPLET_PROC = LONG (*)(HWND window, UINT message, LPARAM applet, LPARAM parameter);

namespace platform::cpl {

// What the host learned of one applet.
struct Applet {
  int index = 0;
  DWORD data = 0;
  HICON icon = nullptr;
  std::u16string name;
  std::u16string info;
  std::u16string helpFile;
  std::u16string idName;
};

// One loaded applet library. The library stays loaded while the object lives; an initialised
// library gets CPL_EXIT before it is freed.
class AppletLibrary {
 public:
  // Loads `module` (`Panelhost.dll` or a CE path) and binds its `CPlApplet`; null with the last
  // error set when the module or the entry is missing.
  static std::unique_ptr<AppletLibrary> Load(const std::u16string& module);
  ~AppletLibrary();
  AppletLibrary(const AppletLibrary&) = delete;
  AppletLibrary& operator=(const AppletLibrary&) = delete;

  // CPL_INIT; true when the applet library answered non-zero.
  bool Init();
  // CPL_GETCOUNT.
  int Count();
  // CPL_NEWINQUIRE for applet `index`: the record as the applet filled it (the host clears it
  // first), or nothing when the applet answered non-zero or filled in a wrong size.
  std::optional<NEWCPLINFO> Inquire(int index);
  // CPL_IDNAME: the id name, or nothing when the applet answered non-zero.
  std::optional<std::u16string> IdName(int index);
  // CPL_DBLCLK: the applet's answer.
  LONG DoubleClick(int index);
  // CPL_EXIT (only after a successful Init).
  void Exit();
  // Init, then every applet's record and id name: the control panel's list.
  std::vector<Applet> List();

  LONG Send(UINT message, LPARAM applet, LPARAM parameter);

 private:
  AppletLibrary(HMODULE module, APPLET_PROC proc) : module_(module), proc_(proc) {}
  HMODULE module_;
  APPLET_PROC proc_;
  bool initialised_ = false;
};

}  // namespace platform::cpl
