/*
 * Holds the video-share settings and works out where the next recording goes. Registry watches and
 * a storage-card watcher feed the object from outside: the record location is cached in an atomic
 * that the folder methods read, while service and codec changes go on to the settings callback.
 * The codec is not cached but read from the registry on each request. Both callback setters write
 * the same context pointer, so they have to be given the same object. Choosing a file name builds
 * on choosing the folder, and its result is stored as the recorded path under a mutex.
 */
#include "share/client/engine/src/config.h"

#include <cstdio>

#include "platform/kernel/codepage.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/folders.h"

namespace share::engine {
namespace {

// The position in this table is the `which` that OnValueChanged switches on (0 service, 1 record
// location, 2 codec), so reordering it means changing that switch too.
constexpr const char16_t* kWatched[3] = {u"VS_ServiceONOFF", u"VS_RecordStorage", u"VS_VideoCodecFormat"};
constexpr size_t kMaxPath = 259;
// Passed as the default to ReadDword so that an absent value can be told from a stored 0.
constexpr DWORD kMissing = 0xFFFFFFFFu;

std::u16string Format(const char* format, int value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return platform::ToUtf16(text);
}

}  // namespace

char* WideToNarrow(char* destination, const char16_t* source, size_t destination_size, UINT code_page) {
  if (destination == nullptr || source == nullptr) return nullptr;
  if (destination_size == 0) return nullptr;
  destination[0] = 0;
  // With a length of -1 the terminating zero is converted and counted too, so the text fits only
  // if its bytes plus one are within `destination_size`.
  const int written = WideCharToMultiByte(code_page, 0, reinterpret_cast<LPCWSTR>(source), -1,
                                          destination, static_cast<int>(destination_size), nullptr, nullptr);
  if (written <= 0) {
    destination[0] = 0;
    return nullptr;
  }
  return destination;
}

void CheckRecordingDir(const std::u16string& path) {
  VXBR_LOG("CheckRecordingDir %s", platform::ToUtf8(path).c_str());
  if (path.size() > kMaxPath) return;
  // Starting at 1 skips a leading separator, which would give an empty name. "\A\B\" makes "\A"
  // and "\A\B" here, parents first.
  for (size_t i = 1; i < path.size(); ++i) {
    if (path[i] == u'\\' || path[i] == u'/') CreateDirectoryCe(std::u16string_view(path).substr(0, i));
  }
  CreateDirectoryCe(path);
}

RuzorEzidiConfig::RuzorEzidiConfig(HINSTANCE module) {
  // The lambdas capture `this`, so the watches have to be closed before the object goes; the
  // destructor does that first.
  for (int i = 0; i < 3; ++i) {
    platform::reg::NotifyValue(
        HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kVsDataKey), reinterpret_cast<LPCWSTR>(kWatched[i]),
        [this, i](HREGNOTIFY, const BYTE* data, UINT size) { OnValueChanged(i, data, size); },
        &watchers_[i]);
  }
  card_watcher_ = std::make_unique<StorageCardWatcher>(module);
  const BOOL present = IsStorageCardPresent();
  card_watcher_->Register(this, &RuzorEzidiConfig::OnCardChanged);
  SetStorageCardFlag(present ? 1 : 0);
  RefreshVSData();
  char16_t folder[MAX_PATH] = {};
  if (SHGetSpecialFolderPath(nullptr, reinterpret_cast<LPWSTR>(folder), CSIDL_MYVIDEO, TRUE)) {
    video_folder_ = folder;
  }
  // The path itself is dropped; the call is made because it creates the folders.
  std::u16string dir;
  GetRecordDir(&dir);
}

RuzorEzidiConfig::~RuzorEzidiConfig() {
  StopWatching();
  if (card_watcher_) card_watcher_->Unregister(this);
  card_watcher_.reset();
}

void RuzorEzidiConfig::StopWatching() {
  for (HREGNOTIFY& watcher : watchers_) {
    if (watcher) RegistryCloseNotification(watcher);
    watcher = nullptr;
  }
}

void RuzorEzidiConfig::RefreshVSData() {
  uint32_t location = record_location_;
  ReadVSData(&service_on_, &location);
  record_location_ = location;
}

void RuzorEzidiConfig::OnValueChanged(int which, const BYTE* data, UINT size) {
  if (data == nullptr || size == 0) return;
  // Only the lowest byte of the value counts: a stored 0x100 is taken as 0.
  const uint32_t value = data[0];
  switch (which) {
    case 0:
    case 2: {
      VXBR_LOG(which == 0 ? "[VXBR] Ruzorezidi service settings changed" : "[VXBR] Codec settings changed");
      const uint32_t id = which == 0 ? 1 : 2;
      const ChangeRecord change{id, value};
      void* context = context_;
      SettingsCallback callback = settings_callback_;
      if (context && callback) callback(context, &change, id);
      break;
    }
    case 1:
      VXBR_LOG("[VXBR] Record path settings change detected %d:", static_cast<int>(value));
      // The registry's 1 becomes 0, which GetRecordDir takes as the storage card; other values
      // become 1, the device's video folder.
      record_location_ = value == 1 ? 0 : 1;
      break;
  }
}

void RuzorEzidiConfig::OnCardChanged(void* context, BOOL added) {
  auto* self = static_cast<RuzorEzidiConfig*>(context);
  // Only a removal reaches the callback; an insertion just updates the flag.
  if (!added) {
    VXBR_LOG("[VXBR] Storage card removed");
    CardCallback callback = self->card_callback_;
    void* engine = self->context_;
    if (callback) callback(engine, FALSE);
  }
  SetStorageCardFlag(added ? 1 : 0);
}

HRESULT RuzorEzidiConfig::GetCodec(uint32_t* codec) {
  // A missing value gives codec 2 with kFail, a stored 0 gives codec 2 with kOk, and other values
  // give codec 1. The output is written in each case, so GetCodecProfile can ignore the result.
  const DWORD value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVsDataKey, u"VS_VideoCodecFormat", kMissing);
  const HRESULT hr = value == kMissing ? kFail : kOk;
  *codec = value != kMissing && value != 0 ? 1 : 2;
  VXBR_LOG("[VXBR] GetCodec() END nCodec: %d, hr: 0x%08x", static_cast<int>(*codec), static_cast<unsigned>(hr));
  return hr;
}

HRESULT RuzorEzidiConfig::GetCodecProfile(CodecProfile* profile) {
  if (profile == nullptr) return kPointer;
  uint32_t codec = 2;
  GetCodec(&codec);
  profile->default_codec = static_cast<uint8_t>(codec);
  profile->codec_set = 3;
  profile->frames_per_second = 15;
  profile->bit_rate = 64;
  VXBR_LOG("[VXBR] byDefaultCodec: %d", profile->default_codec);
  return kOk;
}

bool RuzorEzidiConfig::IsSimulated() {
  const bool on = ReadClientDword(u"EnableSimulate", 0) == 1;
  if (on) VXBR_LOG("[VXBR] IsSimulated()");
  return on;
}

void RuzorEzidiConfig::UpdateNetworkStatus(BOOL is3g) {
  const DWORD value = is3g ? 1 : 0;
  WriteClientDword(u"Is3G", value);
  VXBR_LOG("[VXBR] UpdateNetworkStatus() - Write to Is3G reg key: %d", static_cast<int>(value));
}

HRESULT RuzorEzidiConfig::GetRecordDir(std::u16string* path) {
  if (record_location_ == 0) {
    if (!card_watcher_) return kPointer;
    if (IsStorageCardPresent()) {
      std::u16string dir;
      GetStorageCardPath(&dir);
      dir += u"\\DCIM";
      CreateDirectoryCe(dir);
      dir += u"\\100MEDIA";
      CreateDirectoryCe(dir);
      dir += u"\\Video Share\\";
      CheckRecordingDir(dir);
      *path = dir;
      return kOk;
    }
  }
  *path = video_folder_ + u"\\Video Share\\";
  CheckRecordingDir(*path);
  return kOk;
}

HRESULT RuzorEzidiConfig::GetRecordFileName(std::u16string* path) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char date[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", now.wYear, now.wMonth, now.wDay);
  const DWORD counter = ReadClientDword(u"RecordingFileCounter", 0);
  uint32_t codec = 2;
  GetCodec(&codec);
  const std::u16string extension = codec == 2 ? u".mp4" : u".3gp";
  std::u16string dir;
  GetRecordDir(&dir);
  const std::u16string stem = dir + u"VS_" + platform::ToUtf16(date);
  // The number found is stored as it is, not plus one, so a name whose file was never made is
  // offered again. With the counter at 4 and "_004.mp4" present, "_005" is chosen and 5 is stored.
  // Both extensions are tested because a recording may be renamed from one to the other
  // afterwards.
  for (DWORD n = counter; n <= 999; ++n) {
    const std::u16string candidate = stem + Format("_%03d", static_cast<int>(n));
    if (!FileExists((candidate + u".3gp").c_str()) && !FileExists((candidate + u".mp4").c_str())) {
      *path = candidate + extension;
      SetRecordedPath(*path);
      WriteClientDword(u"RecordingFileCounter", n);
      return kOk;
    }
  }
  // Every number from the counter up to 999 is taken today: no name.
  path->clear();
  return kFail;
}

HRESULT RuzorEzidiConfig::GetRecordedPath(std::u16string* path) {
  std::lock_guard lock(path_mutex_);
  *path = recorded_path_;
  VXBR_LOG("[VXBR] GetRecordedPath %s", platform::ToUtf8(recorded_path_).c_str());
  return kOk;
}

HRESULT RuzorEzidiConfig::SetRecordedPath(const std::u16string& path) {
  std::lock_guard lock(path_mutex_);
  recorded_path_ = path;
  VXBR_LOG("[VXBR] SetRecordedPath %s", platform::ToUtf8(path).c_str());
  return kOk;
}

HRESULT RuzorEzidiConfig::GetStorageRoot(std::u16string* path) {
  if (!card_watcher_) return kPointer;
  if (record_location_ == 0 && IsStorageCardPresent()) return GetStorageCardPath(path);
  *path = u"\\";
  return kOk;
}

HRESULT RuzorEzidiConfig::OnRecordedFileDeleted(const std::u16string& path) {
  const DWORD counter = ReadClientDword(u"RecordingFileCounter", 0);
  // Only deleting the file that carries the current number moves the counter back: at 5, a path
  // containing "_005" sets it to 4, and other paths return kFail.
  if (path.find(Format("_%03d", static_cast<int>(counter))) == std::u16string::npos) return kFail;
  return WriteClientDword(u"RecordingFileCounter", counter == 0 ? 0 : counter - 1) == ERROR_SUCCESS ? kOk : kFail;
}

void RuzorEzidiConfig::SetSettingsCallback(void* context, SettingsCallback callback) {
  context_ = context;
  settings_callback_ = callback;
}

void RuzorEzidiConfig::SetStorageCardCallback(void* context, CardCallback callback) {
  context_ = context;
  card_callback_ = callback;
}

}  // namespace share::engine
