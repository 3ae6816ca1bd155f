// rilstate: a RIL client of the running device. Opens RIL1: (Radiolink in devmgr) through the
// proxy, turns the radio on, enters the PIN when the SIM asks for one, and prints the ready
// state once the SIM is ready (phonebook included); the driver writes its own state to the
// debug log at that moment. With --test-call it then asks for the operator shown, dials the
// number, lists the call and hangs up, each step on the output and in the debug log.
//   rilstate [--pin-file FILE] [--timeout-ms 60000] [--test-call NUMBER]
// The PIN comes from FILE, by default the device's sim.pin, never from the command line (where
// every user of the host would see it).
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "platform/telephony/ril_codes.h"
#include "platform/telephony/sim_waiter.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/driver.h"
#include "tools/cli/cli.h"
#include "tools/rilstate/device_pin.h"

namespace {

constexpr uint32_t kSimReady = ril::kReadyInitialised | ril::kReadySimAnswered | ril::kReadyUnlocked |
                               ril::kReadyIndications | ril::kReadyPhonebook;
constexpr uint32_t kLockedPin = 2;

// Results by command id, for the test call's own RIL handle.
struct Results {
  std::mutex mutex;
  std::condition_variable cv;
  std::map<int32_t, std::pair<uint32_t, uint32_t>> done;  // id -> {result kind, data size}

  static void OnResult(uint32_t code, platform::RilHresult id, const void*, uint32_t size, void* param) {
    auto* r = static_cast<Results*>(param);
    std::lock_guard lock(r->mutex);
    r->done[id] = {code, size};
    r->cv.notify_all();
  }
  // The result of `id`, or nothing when the call was refused or no result came in time.
  std::optional<std::pair<uint32_t, uint32_t>> Wait(platform::RilHresult id, uint32_t timeout_ms) {
    if (id <= 0) return std::nullopt;
    std::unique_lock lock(mutex);
    if (!platform::WaitUntil(lock, cv, platform::DeadlineAfterMs(timeout_ms), [&] { return done.count(id) > 0; })) {
      return std::nullopt;
    }
    return done[id];
  }
};

// A step of the test call, in the device's debug log (which the launcher shows).
void Report(const std::string& line) {
  std::u16string wide = u"rilstate: ";
  for (char c : line) wide.push_back(static_cast<unsigned char>(c));
  wide += u"\r\n";
  OutputDebugString(wide.c_str());
}

// Dials `number` as a voice call, lists the calls and hangs up.
bool TestCall(const std::string& number, uint32_t timeout_ms) {
  Results results;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, Results::OnResult, nullptr, 0, &results, &ril) != 0) {
    Report("test call: cannot open RIL1:");
    return false;
  }
  auto step = [&](const char* name, platform::RilHresult id) {
    auto r = results.Wait(id, timeout_ms);
    bool ok = r && r->first == ril::kResultOk;
    Report(std::string("test call: ") + name + (ok ? ": ok" : ": failed"));
    return r && ok ? std::optional<uint32_t>(r->second) : std::nullopt;
  };
  // The operator the phone shows (the driver traces its name); its failure does not stop the call.
  step("operator", platform::RIL_GetCurrentOperator(ril, 1));
  bool ok = false;
  if (step(("dial " + number).c_str(), platform::RIL_Dial(ril, number.c_str(), 1, 0))) {
    if (auto size = step("call list", platform::RIL_GetCallList(ril))) {
      Report("test call: " + std::to_string(*size / sizeof(ril::RilCallInfo)) + " call(s) listed");
    }
    ok = step("hang up", platform::RIL_Hangup(ril)).has_value();
  }
  platform::RIL_Deinitialize(ril);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("rilstate", "Turns the radio of the running device on and waits for the SIM.");
  std::string pin;
  std::filesystem::path pin_file;
  uint32_t timeout_ms = 60000;
  app.Parser().add_option("--pin-file", pin_file,
                          "File with the PIN to enter when the SIM asks for one (default: the device's sim.pin)");
  app.Parser().add_option("--timeout-ms", timeout_ms, "Longest wait for each step, in milliseconds")
      ->check(CLI::Range(1u, 3600000u));
  std::string test_call;
  app.Parser()
      .add_option("--test-call", test_call, "Number to dial once the SIM is ready (the call is listed and hung up)")
      ->check([](const std::string& n) {
        bool digits = !n.empty() && n.size() <= 40 && n.find_first_not_of("+0123456789") == std::string::npos;
        return digits ? std::string() : std::string("digits only");
      });
  if (auto code = app.Parse(argc, argv)) return *code;
  if (pin_file.empty()) pin_file = platform::Device::Current().Folder() / "sim.pin";
  std::string error;
  if (auto read = rilstate::ReadPinFile(pin_file, &error)) {
    pin = std::move(*read);
  } else {
    std::fprintf(stderr, "rilstate: no PIN: %s\n", error.c_str());
  }
  ril::SimWaiter w;
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, ril::SimWaiter::OnResult, ril::SimWaiter::OnNotify, platform::kRilNotifyAllClasses, &w, &ril) != 0) {
    return app.Fail("cannot open RIL1: (is the device running?)");
  }
  platform::RIL_SetEquipmentState(ril, ril::kEquipmentStateFull);
  std::unique_lock lock(w.mutex);
  platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                      [&] { return (w.ready & ril::kReadySimAnswered) != 0; });
  if (!(w.ready & ril::kReadyUnlocked)) {
    w.lock_id = platform::RIL_GetPhoneLockedState(ril);
    platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                        [&] { return w.lock_known || (w.ready & ril::kReadyUnlocked); });
    if (w.lock_known && w.lock_state == kLockedPin && !pin.empty()) {
      lock.unlock();
      platform::RIL_UnlockPhone(ril, pin.c_str(), nullptr);
      lock.lock();
    }
  }
  bool ok = platform::WaitUntil(lock, w.cv, platform::DeadlineAfterMs(timeout_ms),
                                [&] { return (w.ready & kSimReady) == kSimReady; });
  std::printf("rilstate: %s, ready state 0x%02x\n", ok ? "SIM ready" : "SIM not ready", w.ready);
  lock.unlock();
  if (ok && !test_call.empty()) ok = TestCall(test_call, timeout_ms);
  platform::RIL_Deinitialize(ril);
  return ok ? 0 : 1;
}
