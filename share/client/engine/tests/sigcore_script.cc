// A scripted IMS engine program for the engine's tests, started as \Windows\Sigcore.exe of a
// test device: one copy per image name and device (a second copy exits with 3), it reports its
// service ready on ZYL_VXBR_MQ and records every record it reads from ZYL_IMS_MQ in the
// device's registry (HKLM "Software\Tests\Sigcore": "Starts", "Records" as "id:param;").
#include <cstdio>
#include <string>

#include "platform/kernel/device.h"
#include "platform/kernel/instance_lock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kKey[] = u"Software\\Tests\\Sigcore";

struct Record {
  uint32_t id;
  uint32_t param;
  char text[260];
};

MSGQUEUEOPTIONS Options(bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 1;
  options.cbMaxMessage = sizeof(Record);
  options.bReadAccess = read ? TRUE : FALSE;
  return options;
}

void Append(const std::string& entry) {
  const std::u16string old = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kKey, u"Records", u"");
  const std::u16string now = old + platform::ToUtf16(entry);
  HKEY key = nullptr;
  RegCreateKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kKey), 0, nullptr, 0, 0, nullptr, &key, nullptr);
  RegSetValueEx(key, reinterpret_cast<LPCWSTR>(u"Records"), 0, REG_SZ, reinterpret_cast<const BYTE*>(now.c_str()),
                static_cast<DWORD>((now.size() + 1) * 2));
  RegCloseKey(key);
}

}  // namespace

int main(int argc, char** argv) {
  std::string image = argc > 0 ? argv[0] : "Sigcore.exe";
  if (const auto slash = image.find_last_of("/\\"); slash != std::string::npos) image = image.substr(slash + 1);
  std::string holder, error;
  auto lock = platform::InstanceLock::Take(platform::Device::Current().Folder() / (image + ".lock"), &holder, &error);
  if (!lock) return 3;
  MSGQUEUEOPTIONS read_options = Options(true);
  HANDLE ims = CreateMsgQueue(reinterpret_cast<LPCWSTR>(u"ZYL_IMS_MQ"), &read_options);
  MSGQUEUEOPTIONS write_options = Options(false);
  HANDLE vxbr = CreateMsgQueue(reinterpret_cast<LPCWSTR>(u"ZYL_VXBR_MQ"), &write_options);
  // Counted once the queues are open, so that a test that saw the start can write to it.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Starts",
                            platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Starts", 0) + 1);
  Record ready{3, 0, {}};
  WriteMsgQueue(vxbr, &ready, sizeof ready, 10000, 0);
  for (;;) {
    Record record{};
    DWORD bytes = 0, flags = 0;
    if (!ReadMsgQueue(ims, &record, sizeof record, &bytes, INFINITE, &flags)) continue;
    Append(std::to_string(record.id) + ":" + std::to_string(record.param) + ";");
  }
}
