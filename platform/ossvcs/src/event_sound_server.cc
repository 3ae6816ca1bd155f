// \Windows\eventsound.dll: the event-sound object (platform/ossvcs/event_sound.h). The host layer
// (registration helper, registry, kernel) comes from the loading process.
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/com/class_factory.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ossvcs/event_sound.h"
#include "platform/registry/registry.h"

namespace {

namespace os = platform::ossvcs;

// Implements an in-process COM object that records what it is asked to do instead of making a
// sound. Each sound method writes its call to the registry before any check, so refused calls are
// recorded too; the file and the volume live in the object behind its own mutex. The class factory
// creates the objects, and the shared count g_live tells DllCanUnloadNow whether the module is
// still in use.
constexpr HRESULT kFileNotFound = static_cast<HRESULT>(0x80070002u);

LONG g_live = 0;  // objects and LockServer holds
std::mutex g_record_lock;

void Record(const std::u16string& call) {
  // The text goes in before the count: with Count at 3 the call is stored as Call3 and Count then
  // becomes 4, so a reader who goes by Count finds the text already there. The lock keeps two
  // threads from taking the same number.
  std::lock_guard lock(g_record_lock);
  const DWORD count = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, os::kEventSoundRecordKey, u"Count", 0);
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, os::kEventSoundRecordKey,
                             u"Call" + platform::ToUtf16(std::to_string(count)), call);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, os::kEventSoundRecordKey, u"Count", count + 1);
}

std::u16string Number(DWORD value) { return platform::ToUtf16(std::to_string(value)); }

class EventSound final : public os::IEventSound {
 public:
  EventSound() { InterlockedIncrement(&g_live); }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == os::kEventSoundInterface) {
      *object = static_cast<os::IEventSound*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    // The count is kept in a local because the object is gone after the delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT SetSoundFile(LPCWSTR path) override {
    const std::u16string text = path == nullptr ? std::u16string() : std::u16string(path);
    Record(u"SetSoundFile " + text);
    if (text.empty()) return E_INVALIDARG;
    const auto host = platform::Device::Current().MapPath(text);
    std::error_code error;
    // A refused path leaves the earlier file set. The error_code form makes a failed file query
    // answer false instead of throwing.
    if (!host || !std::filesystem::is_regular_file(*host, error)) return kFileNotFound;
    std::lock_guard lock(mutex_);
    file_ = text;
    return S_OK;
  }
  HRESULT Play(HANDLE done, DWORD flags) override {
    Record(u"Play " + Number(flags));
    {
      std::lock_guard lock(mutex_);
      if (file_.empty()) return E_FAIL;
    }
    // The event is set before Play returns, so a caller's later wait on it ends at once; with no
    // file set, Play has already failed and the event is left alone.
    if (done != nullptr) SetEvent(done);
    return S_OK;
  }
  HRESULT Stop(DWORD how) override {
    Record(u"Stop " + Number(how));
    return S_OK;
  }
  HRESULT Close() override {
    Record(u"Close");
    std::lock_guard lock(mutex_);
    file_.clear();
    return S_OK;
  }
  HRESULT GetVolume(DWORD* volume) override {
    Record(u"GetVolume");
    if (volume == nullptr) return E_POINTER;
    std::lock_guard lock(mutex_);
    *volume = volume_;
    return S_OK;
  }
  HRESULT SetVolume(DWORD volume) override {
    Record(u"SetVolume " + Number(volume));
    // 0xFFFF is taken and 0x10000 refused, which leaves the old volume in place.
    if (volume > 0xFFFF) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    volume_ = volume;
    return S_OK;
  }

 private:
  // Private, so outside code cannot delete the object; Release does it when the last reference
  // goes.
  ~EventSound() { InterlockedDecrement(&g_live); }
  LONG refs_ = 1;
  std::mutex mutex_;
  std::u16string file_;
  DWORD volume_ = 0xFFFF;
};

platform::com::ClassFactory g_factory(os::kEventSoundClass, platform::com::CreateObject<EventSound>, g_live);

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return g_factory.GetClassObject(clsid, iid, object);
}

extern "C" HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }

extern "C" HRESULT DllRegisterServer() {
  return platform::com::RegisterInprocServer(os::kEventSoundClass, u"Event sound", os::kEventSoundModule, u"Free");
}

extern "C" HRESULT DllUnregisterServer() {
  return platform::com::UnregisterInprocServer(os::kEventSoundClass);
}
