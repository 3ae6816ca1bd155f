// A program that tests start in a second process of the device. Its command line names one
// action; the exit code reports the outcome.
//   mutex NAME             create a named mutex; exit 183 if it already existed, else 0
//   hold-mutex NAME READY  own the named mutex, set event READY, then wait to be killed
//   hold-event NAME READY  create event NAME, set event READY, then wait to be killed
//   fill-events READY      create unnamed events until the kernel refuses one (its share of the
//                          object table is used up), set event READY, then wait to be killed;
//                          exit 5 if the refusal's error is not ERROR_OUTOFMEMORY
//   service-events N       as one of the device's services, create N unnamed events; exit 0
//                          when all were made, else 6
//   set-event NAME         set the named event; exit with the last error on failure
//   write-queue NAME N     write N 268-byte records (byte i of record r is r) into queue NAME,
//                          allow-broken, one slot; exit 0 or the failing write's last error
//   read-queue NAME N      read N records from queue NAME and check them; exit 0 or 1
//   bump-globals N         add 1 to driver-globals word 1, N times, under the interrupt lock
//   exit CODE              exit with CODE
//   close-at-exit          an exit handler registered before the first foreign handle range
//                          closes a handle of that range; exit 0 once its closer ran, else 8
//   leader-exits READY GO CODE  end the first thread (READY set just before), the process living
//                          on in a second thread that exits with CODE once event GO is set
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/instance_lock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace {

std::u16string Wide(const char* text) { return platform::ToUtf16(text); }

MSGQUEUEOPTIONS QueueOptions(BOOL read) { return {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 1, 268, read}; }

[[noreturn]] void WaitForever() {
  for (;;) Sleep(1000);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string action = argv[1];
  const std::u16string name = argc > 2 ? Wide(argv[2]) : u"";
  if (action == "mutex") {
    HANDLE h = CreateMutex(nullptr, FALSE, name.c_str());
    return h != nullptr && GetLastError() == ERROR_ALREADY_EXISTS ? 183 : 0;
  }
  if (action == "hold-mutex" || action == "hold-event") {
    if (argc < 4) return 2;
    HANDLE h = action == "hold-mutex" ? CreateMutex(nullptr, TRUE, name.c_str())
                                      : CreateEvent(nullptr, TRUE, FALSE, name.c_str());
    if (h == nullptr) return 3;
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, Wide(argv[3]).c_str());
    if (ready == nullptr || !SetEvent(ready)) return 4;
    WaitForever();
  }
  if (action == "fill-events") {
    while (CreateEvent(nullptr, TRUE, FALSE, nullptr) != nullptr) {
    }
    if (GetLastError() != ERROR_OUTOFMEMORY) return 5;
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (ready == nullptr || !SetEvent(ready)) return 4;
    WaitForever();
  }
  if (action == "service-events") {
    platform::MarkDeviceService();
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      if (CreateEvent(nullptr, TRUE, FALSE, nullptr) == nullptr) return 6;
    }
    return 0;
  }
  if (action == "set-event") {
    HANDLE h = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
    if (h == nullptr || !SetEvent(h)) return static_cast<int>(GetLastError());
    return 0;
  }
  if (action == "write-queue" || action == "read-queue") {
    if (argc < 4) return 2;
    const int count = std::atoi(argv[3]);
    const bool read = action == "read-queue";
    MSGQUEUEOPTIONS options = QueueOptions(read);
    HANDLE q = CreateMsgQueue(name.c_str(), &options);
    if (q == nullptr) return 3;
    for (int r = 0; r < count; ++r) {
      std::vector<BYTE> record(268, static_cast<BYTE>(r));
      if (read) {
        DWORD got = 0, flags = 0;
        if (!ReadMsgQueue(q, record.data(), 268, &got, INFINITE, &flags)) return 1;
        if (got != 268 || record[0] != r || record[267] != r) return 1;
      } else if (!WriteMsgQueue(q, record.data(), 268, INFINITE, 0)) {
        return static_cast<int>(GetLastError());
      }
    }
    return 0;
  }
  if (action == "bump-globals") {
    auto* word = static_cast<volatile uint32_t*>(platform::DriverGlobals()) + 1;
    for (int i = std::atoi(argv[2]); i > 0; --i) {
      platform::InterruptGuard guard;
      *word = *word + 1;
    }
    return 0;
  }
  if (action == "leader-exits") {
    if (argc < 5) return 2;
    HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, name.c_str());
    HANDLE go = OpenEvent(EVENT_ALL_ACCESS, FALSE, Wide(argv[3]).c_str());
    if (ready == nullptr || go == nullptr) return 4;
    const int code = std::atoi(argv[4]);
    std::thread([go, code] {
      WaitForSingleObject(go, INFINITE);
      ::_exit(code);
    }).detach();
    SetEvent(ready);
    ::pthread_exit(nullptr);
  }
  if (action == "close-at-exit") {
    static bool closed = false;
    std::atexit([] {
      const bool answered = CloseHandle(reinterpret_cast<HANDLE>(uintptr_t{0x7A000010})) != FALSE;
      ::_exit(answered && closed ? 0 : 8);
    });
    platform::RegisterHandleRange(0x7A000000, 0x100, [](HANDLE) -> BOOL {
      closed = true;
      return TRUE;
    });
    return 1;
  }
  if (action == "exit") ExitProcess(static_cast<UINT>(std::atoi(argv[2])));
  return 2;
}
