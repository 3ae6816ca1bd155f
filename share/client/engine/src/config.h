// The video-share configuration: the user's settings from `VSData` (watched), the codec profile,
// simulation mode, the network flag, the recording folders and the next recording's file name.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"
#include "share/client/engine/src/services.h"

namespace share::engine {

#pragma pack(push, 1)
struct CodecProfile {
  uint8_t default_codec;  // 1 H.263, 2 MPEG-4
  uint8_t codec_set;      // bit 1 H.263, bit 2 MPEG-4
  uint8_t frames_per_second;
  uint16_t bit_rate;      // kbit/s
};
#pragma pack(pop)

struct ChangeRecord {
  uint32_t id;     // 1 service switch, 2 codec
  uint32_t value;  // low byte of the registry value
};

class RuzorEzidiConfig {
 public:
  using SettingsCallback = void (*)(void* context, const ChangeRecord* change, uint32_t id);
  using CardCallback = void (*)(void* context, BOOL present);

  explicit RuzorEzidiConfig(HINSTANCE module);
  ~RuzorEzidiConfig();
  RuzorEzidiConfig(const RuzorEzidiConfig&) = delete;
  RuzorEzidiConfig& operator=(const RuzorEzidiConfig&) = delete;

  HRESULT GetCodec(uint32_t* codec);
  HRESULT GetCodecProfile(CodecProfile* profile);
  bool IsSimulated();
  void UpdateNetworkStatus(BOOL is3g);
  HRESULT GetRecordDir(std::u16string* path);
  HRESULT GetRecordFileName(std::u16string* path);
  HRESULT GetRecordedPath(std::u16string* path);
  HRESULT SetRecordedPath(const std::u16string& path);
  HRESULT GetStorageRoot(std::u16string* path);
  HRESULT OnRecordedFileDeleted(const std::u16string& path);
  void SetSettingsCallback(void* context, SettingsCallback callback);
  void SetStorageCardCallback(void* context, CardCallback callback);
  bool ServiceOn() const { return service_on_ == 1; }
  uint32_t RecordLocation() const { return record_location_; }
  void RefreshVSData();
  // Ends the three registry watches; once it returns no settings callback runs.
  void StopWatching();

 private:
  void OnValueChanged(int which, const BYTE* data, UINT size);
  static void OnCardChanged(void* self, BOOL added);

  HREGNOTIFY watchers_[3] = {};
  std::unique_ptr<StorageCardWatcher> card_watcher_;
  std::atomic<uint32_t> record_location_{1};
  uint32_t service_on_ = 1;
  std::atomic<void*> context_{nullptr};
  std::atomic<SettingsCallback> settings_callback_{nullptr};
  std::atomic<CardCallback> card_callback_{nullptr};
  std::mutex path_mutex_;
  std::u16string recorded_path_;
  std::u16string video_folder_;
};

// UTF-16 to 8-bit text with `code_page` (0: the platform's default); null when either pointer
// is null or the text does not fit (the destination then holds an empty text).
char* WideToNarrow(char* destination, const char16_t* source, size_t destination_size, UINT code_page);

// Makes every folder along `path` (separators "\" or "/"); failures are not reported.
void CheckRecordingDir(const std::u16string& path);

}  // namespace share::engine
