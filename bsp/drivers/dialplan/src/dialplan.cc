// Dialplan: the dialer's dial-plan extension. It loads the RIL proxy "ril.dll" on first need
// (and again after every failed attempt) for the call-completion status and the barring-password
// change, and sets the RIL driver's CFWorkaround flag for "*21**10#".
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "bsp/bsplib/bsplib.h"
#include "bsp/dialplan/dial_string.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/telephony/ril.h"
#include "platform/window/window.h"

namespace {

using platform::HRIL;
using platform::RilHresult;
using namespace bsp::dialplan;

void Say(const char* text) { platform::DebugPrintf("%s", text); }

using InitializeFn = RilHresult (*)(uint32_t, platform::RILRESULTCALLBACK, platform::RILNOTIFYCALLBACK,
                                    uint32_t, void*, HRIL*);
using DeinitializeFn = RilHresult (*)(HRIL);
using CcbsFn = RilHresult (*)(HRIL, uint32_t);
using DevSpecificFn = RilHresult (*)(HRIL, const void*, uint32_t);

constexpr uint32_t kRilResultOk = 1;
constexpr uint32_t kChangeBarringPassword = 4245;

// The library's state, one per process.
std::mutex g_mutex;
HMODULE g_ril = nullptr;
DeinitializeFn g_deinit = nullptr;
CcbsFn g_ccbs = nullptr;
DevSpecificFn g_dev_specific = nullptr;
HRIL g_handle = nullptr;
// 1 once RIL_Initialize has succeeded; until then each InitRil call starts again from loading the
// library.
uint32_t g_state = 0;
// Ids of the latest accepted requests, matched by ResultCallback; 0 means that none has been sent.
RilHresult g_ccbs_id = 0;
RilHresult g_password_id = 0;
// The passwords of the last change request: the RIL driver reads them after the call returns.
char g_passwords[3][10] = {};

void ResultCallback(uint32_t code, RilHresult id, const void*, uint32_t, void*) {
  Say("RILResultCallBack() : entering...");
  RilHresult ccbs, password;
  {
    // PreprocessDialRequest holds this mutex until the new id is stored, so a result arriving
    // early on another thread waits here and then finds its id. The lock is dropped before the
    // message box, which would otherwise block further dialling until it is closed.
    std::lock_guard lock(g_mutex);
    ccbs = g_ccbs_id;
    password = g_password_id;
  }
  if (id != 0 && id == ccbs) Say("RILResultCallBack() : got result...");
  if (id != 0 && id == password) {
    Say("RILResultCallBack() : got result for FTA!! \r\n...");
    // Only a refused change is a mismatch.
    if (code != kRilResultOk) MessageBox(GetForegroundWindow(), u"Password Mismatch", u"Warning", 0);
  }
}

void NotifyCallback(uint32_t, const void*, uint32_t, void*) { Say("RILNotifyCallBack() : entering..."); }

// Called with g_mutex held. Answers true at once when the RIL is already open; a failure frees the
// library and leaves g_state at 0, so the next radio string tries again.
bool InitRil() {
  if (g_state == 1) return true;
  g_ril = LoadLibrary(u"ril.dll");
  if (g_ril == nullptr) {
    Say("InitRIL() : failed to load Radiolink.dll");
    return false;
  }
  auto init = reinterpret_cast<InitializeFn>(GetProcAddress(g_ril, "RIL_Initialize"));
  g_deinit = reinterpret_cast<DeinitializeFn>(GetProcAddress(g_ril, "RIL_Deinitialize"));
  g_ccbs = reinterpret_cast<CcbsFn>(GetProcAddress(g_ril, "RIL_GetCCBSStatus"));
  g_dev_specific = reinterpret_cast<DevSpecificFn>(GetProcAddress(g_ril, "RIL_DevSpecific"));
  const char* missing = !init ? "InitRIL() : failed to get RIL_Initialize()"
                        : !g_deinit ? "InitRIL() : failed to get RIL_Deinitialize()"
                        : !g_ccbs ? "InitRIL() : failed to get RIL_GetCCBSStatus()"
                        : !g_dev_specific ? "InitRIL() : failed to get RIL_DevSpecific()"
                                          : nullptr;
  // Reached only when all four entry points were found. A negative result is a failure and shares
  // the clean-up below with a missing entry point.
  if (missing == nullptr && init(1, ResultCallback, NotifyCallback, platform::kRilNotifyAllClasses,
                                 nullptr, &g_handle) < 0) {
    missing = "InitRIL() : failed to initialize RIL.";
  }
  if (missing != nullptr) {
    Say(missing);
    FreeLibrary(g_ril);
    g_ril = nullptr;
    return false;
  }
  Say("InitRIL() : initialize RIL successfully.");
  g_state = 1;
  return true;
}

// A negative result is an error; otherwise it is the request's id, kept for ResultCallback. The
// answer is 2 either way, so a failed request is still taken over and not dialled as a normal
// string.
DWORD Sent(RilHresult result, RilHresult* id) {
  if (result < 0) {
    Say("PreprocessDialRequest() : failed to dial.");
  } else {
    *id = result;
    Say("PreprocessDialRequest() : dial OK.");
  }
  return 2;
}

}  // namespace

extern "C" {

DWORD IsImmediateDialRequestRequired() { return 0; }

// Answers 2 for a string handled here and 1 for one left to the normal path. A null string parses
// as normal and gives 1.
DWORD PreprocessDialRequest(DWORD, const char16_t* dial_string) {
  const size_t length = dial_string ? std::char_traits<char16_t>::length(dial_string) : 0;
  const DialRequest request = ParseDialString(dial_string, length);
  // Held through the whole request, which guards the RIL state, the password buffers and the ids
  // against a second dial request and against the result callback.
  std::unique_lock lock(g_mutex);
  switch (request.kind) {
    case DialKind::kCcbsStatus: {
      Say("PreprocessDialRequest() : dialed CCBS get status string");
      if (!InitRil()) return 2;
      const RilHresult result = g_ccbs(g_handle, 0xFFFFFFFF);
      return Sent(result, &g_ccbs_id);
    }
    case DialKind::kTuneview:
      Say("PreprocessDialRequest() : launching TUNEVIEW.exe \r\n");
      CreateProcess(u"Tuneview.exe", u"_ZYL_ENTERTUNEVIEW", nullptr, nullptr, FALSE, 0, nullptr,
                    nullptr, nullptr, nullptr);
      return 2;
    case DialKind::kForwardingWorkaround:
      Say("PreprocessDialRequest() : Call Forwarding workaround for *21**10# \r\n");
      bsp::RegSetDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"CFWorkaround", 1);
      // Answers 1 although the flag was set, so the string itself still goes the normal way.
      return 1;
    case DialKind::kBarringPassword: {
      Say("PreprocessDialRequest() : dialed new password mismatch (rejected) string");
      // Comes before the check of the passwords: without a RIL even an equal pair answers 2, while
      // with one it falls through to the normal answer 1.
      if (!InitRil()) return 2;
      if (!request.change) break;
      const std::string* fields[3] = {&request.old_password, &request.new_password, &request.new_again};
      for (int i = 0; i < 3; ++i) {
        // Clearing first ends each password with a NUL and removes the rest of a longer earlier
        // one. The parser allows at most 9 digits, which leaves one byte of the 10 for the NUL.
        std::memset(g_passwords[i], 0, sizeof g_passwords[i]);
        std::memcpy(g_passwords[i], fields[i]->data(), fields[i]->size());
      }
#pragma pack(push, 1)
      // Packed so that the three 64-bit addresses follow the 4-byte code directly: 4 + 3 * 8 = 28
      // bytes. With natural alignment they would start at offset 8.
      struct {
        uint32_t code;
        uint64_t passwords[3];
      } command{kChangeBarringPassword, {}};
#pragma pack(pop)
      static_assert(sizeof command == 28);
      // The command carries addresses, not digits, so they must point at the static buffers and
      // not at the strings of the local request.
      for (int i = 0; i < 3; ++i) command.passwords[i] = reinterpret_cast<uintptr_t>(g_passwords[i]);
      const RilHresult result = g_dev_specific(g_handle, &command, sizeof command);
      return Sent(result, &g_password_id);
    }
    case DialKind::kNormal:
      break;
  }
  Say("PreprocessDialRequest() : normal situation");
  return 1;
}

}  // extern "C"
