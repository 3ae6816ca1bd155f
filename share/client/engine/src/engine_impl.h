// The engine object behind `VSCEngine`: its sub-objects, the hidden engine window and its
// timers, the start and end of the IMS engine program, and its reactions to the bridge, the
// queue records, the voice call, the settings and the RIL.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/telephony/ril.h"
#include "share/client/engine/engine.h"
#include "share/client/engine/src/bridge.h"
#include "share/client/engine/src/config.h"
#include "share/client/engine/src/ipc.h"
#include "share/client/engine/src/managers.h"
#include "share/client/engine/src/services.h"

namespace share::engine {

inline constexpr char16_t kImsProgram[] = u"\\Windows\\Sigcore.exe";
// Windows keys timers by window and id, so these values must stay distinct for timers set on the
// same window: calling SetTimer with an id already running there replaces that timer instead of
// adding another.
inline constexpr UINT_PTR kRecordTimer = 1;
inline constexpr UINT_PTR kServiceReadyTimer = 2;
inline constexpr UINT_PTR kRetryTimer = 9;
// The fixed number an invitation carries in place of the inviting party's.
inline constexpr char16_t kInvitePlaceholder[] = u"12345678";

// Engine message ids from the bridge.
enum : uint32_t {
  // Later names count up from this 1, so MSG_VS_CALL_CONNECTED is 3 and MSG_VS_STORAGECARD_REMOVED
  // is 12. Inserting a name in the middle shifts those after it and breaks agreement with whoever
  // sends the ids as plain numbers.
  MSG_VS_CALL_INVITED = 1,
  MSG_VS_CALL_INVITING,
  MSG_VS_CALL_CONNECTED,
  MSG_VS_CALL_CONNECTING,
  MSG_VS_CALL_ENDED,
  MSG_VS_CALL_REMOTE_TERMINATED,
  MSG_VS_CALL_TERMINATED,
  MSG_VS_REGISTERED,
  MSG_VS_REGISTRATION_FAILED,
  MSG_VS_DEREGISTERED,
  MSG_VS_TEMP_REGISTRATION_FAILURE,
  MSG_VS_STORAGECARD_REMOVED,
};

// The library's module handle (set by the module's entry, null in a program that links the
// engine).
void SetModuleHandle(HINSTANCE module);

class VSCEngineImpl : public VSCEngine {
 public:
  VSCEngineImpl(HWND notify_window, UINT notify_message);
  ~VSCEngineImpl() override;
  // A copy would duplicate raw handles, and callbacks get the engine as a bare pointer, so the
  // object has to keep one identity and one address while they are registered.
  VSCEngineImpl(const VSCEngineImpl&) = delete;
  VSCEngineImpl& operator=(const VSCEngineImpl&) = delete;

  uint32_t StartZovadUharing(uint32_t VSType, const VSStartInfo* info, HWND hWnd, const DisplayData* area,
                             BOOL bAutoRecord) override;
  uint32_t CancelZovadUharing() override;
  uint32_t StopZovadUharing() override;
  uint32_t AcceptVSInvite(HWND hWnd, const DisplayData* area) override;
  uint32_t RejectVSInvite() override;
  uint32_t StartRecordVideo() override;
  uint32_t StopRecordVideo() override;
  uint32_t DeleteRecordVideo(const char16_t* szFilePath) override;
  uint32_t SetCameraSource() override;
  uint32_t SetDisplayArea(const DisplayData* area) override;
  uint32_t ActiveDisplay() override;
  uint32_t InActiveDisplay() override;
  uint32_t SetScreenOrientation(int32_t orientation) override;
  uint32_t SetCameraBrightness(int32_t level) override;
  uint32_t GetCameraBrightness(uint32_t* level) override;
  uint32_t SetCameraZoom(int32_t level) override;
  uint32_t GetCameraZoom(uint32_t* level) override;
  uint32_t CheckVideoFileFormat(const char16_t* szFilePath, uint32_t* pnErrCode) override;
  uint32_t SyncPhoneStatusToEngine(uint32_t kind, const uint32_t* status) override;
  uint32_t GetEngineStatus(uint32_t* state, uint32_t* stage, uint32_t* serviceReady) override;
  uint32_t GetVersion(uint32_t* major, uint32_t* minor, uint32_t* build) override;
  uint32_t SelfEndCall() override;

  // Separate from the constructor so that setup can report failure through an HRESULT.
  HRESULT Init();

  // Build number of a build stamp ("Mar 14 2008", "18:59:42").
  static uint16_t BuildNumberOf(const char* date, const char* time);
  static uint16_t GetBuildNumber();
  static uint32_t GetScreenRotation();
  static HRESULT LaunchProcess(const char16_t* path);
  // LaunchProcess hands back only an HRESULT and no process handle, so the program is identified
  // here by its path.
  static HRESULT TerminateProcessByPath(const char16_t* path);

  // Callbacks (registered by Init).
  static int OnMessageCallback(void* engine, uint32_t id);
  // Being static, the callbacks have no `this`; the untyped `engine` argument stands in for it and
  // must point to a live object whenever one runs.
  static int OnRegisterStatusChanged(void* engine, uint32_t status);
  static int OnErrorCallback(void* engine, uint32_t error);
  static int OnCapabilityChanged(void* engine, uint32_t status);
  static void OnIMSCallback(void* engine, uint32_t id, uint32_t param, const char* text);
  static void OnCallStateChanged(void* engine, uint32_t call_state);
  static void OnSettingChanged(void* engine, const ChangeRecord* change, uint32_t id);
  static void OnStorageCardChanged(void* engine, BOOL present);
  // RIL commands complete asynchronously: the result carries the id of the command it answers,
  // while a notification is unsolicited and so has no id.
  static void RIL_ResultCallback(uint32_t code, platform::RilHresult command_id, const void* data, uint32_t size, void* param);
  static void RIL_NotifyCallback(uint32_t code, const void* data, uint32_t size, void* param);
  void OnTimer(HWND window);

  // For tests and tools.
  VSB* bridge() const { return bridge_.get(); }
  // These accessors lend the pointer without giving up ownership: callers must not delete it, and
  // it is null while the sub-object doesn't exist.
  RuzorEzidiConfig* config() const { return config_.get(); }
  CallStateMgr* call_state_manager() const { return call_state_.get(); }
  ConcurrencyManager* concurrency() const { return concurrency_.get(); }
  HWND engine_window() const { return engine_window_; }
  // Returned by value, so the caller's string stays intact if the stored number changes later.
  std::u16string remote_number();
  bool bridge_running() const { return bridge_running_; }
  uint32_t retry_index() const { return retry_index_; }

 private:
  static LRESULT EngineWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  void Shutdown();
  VSDisplayInfo DisplayRequest(const DisplayData& area, HWND window) const;
  // Takes ownership of `block`; the caller must move it in and not use it afterwards.
  void NotifyUI(uint32_t code, std::unique_ptr<VSENotifyBlock> block);
  void Notify(uint32_t code);
  void UpdateStatus();
  HRESULT RunVSB();
  bool IsMemoryFull();
  void VerifyFileFormat();
  void PlayRemindEvent();
  void StopRemindEvent();
  void SetPowerKey();
  void SetServiceReady(bool ready);
  void NotifyError(uint32_t error);
  void FetchRemoteNumber();
  void SetRemoteNumber(const char16_t* number);
  void StartRecordTimer(uint32_t action);

  // Handlers of the bridge's messages; each fills `block` and gives the code to post, or
  // returns false to post nothing.
  bool OnCallInvited(VSENotifyBlock& block, uint32_t* code);
  bool OnCallInviting(VSENotifyBlock& block, uint32_t* code);
  bool OnCallConnecting(VSENotifyBlock& block, uint32_t* code);
  bool OnCallConnected(VSENotifyBlock& block, uint32_t* code);
  bool OnCallRemoteTerminated(VSENotifyBlock& block, uint32_t* code);
  bool OnCallTerminated(VSENotifyBlock& block, uint32_t* code);
  // The registration handlers have neither a block nor a code to fill, so unlike the call handlers
  // they cannot ask their caller for a post.
  void OnRegistered();
  void OnRegistrationFailed();
  void OnDeregistered();
  void OnTempRegistrationFailure();
  void LoseService(bool switch_off_icon);
  bool HandleMessage(uint32_t id, VSENotifyBlock& block, uint32_t* code);

  // Not recursive: a method holding it must not call another that locks it, or the thread
  // deadlocks.
  std::mutex lock_;
  // Each atomic is consistent only by itself. A reader loading `state_` and then `stage_` can see
  // values from two different moments.
  std::atomic<uint32_t> state_{VS_STATE_UNAVAILABLE};
  std::atomic<uint32_t> stage_{VS_STAGE_NONE};
  std::atomic<uint32_t> call_state_value_{0};
  std::atomic<bool> self_ended_{false};
  std::atomic<bool> is3g_{false};
  std::atomic<bool> connecting_{false};
  std::atomic<bool> cancel_pending_{false};
  std::atomic<bool> card_removed_{false};
  std::atomic<bool> own_share_{false};
  std::atomic<bool> peer_capable_{false};
  std::atomic<bool> service_ready_{false};
  std::atomic<bool> bridge_running_{false};
  // Zero can mean "no timer", since SetTimer returns zero only on failure.
  std::atomic<UINT_PTR> retry_timer_{0};
  std::atomic<UINT_PTR> service_ready_timer_{0};
  // OnTimer receives only a window, so what a tick should do has to be kept in the object between
  // arming and firing.
  std::atomic<uint32_t> record_action_{0};
  std::atomic<UINT_PTR> record_timer_{0};
  // Members still held after the destructor body are destroyed in reverse order of declaration, so
  // `bridge_` goes before `call_state_`, `queue_`, `concurrency_` and `config_`. Reordering these
  // lines changes that.
  std::unique_ptr<RuzorEzidiConfig> config_;
  std::unique_ptr<ConcurrencyManager> concurrency_;
  std::unique_ptr<IPCHandler> queue_;
  std::unique_ptr<CallStateMgr> call_state_;
  std::unique_ptr<VSB> bridge_;
  std::unique_ptr<DisplayData> area_;
  // Rotation, zoom and brightness are plain integers, unlike the atomics around them, so sharing
  // them between threads needs a lock.
  uint32_t rotation_ = 1;
  // Narrower than the int32_t level the setters take: unchecked, 65536 would be stored as 0 and -1
  // as 65535.
  uint16_t zoom_ = 0;
  uint16_t brightness_ = 1;
  std::atomic<bool> recording_{false};
  // No default here or for the message below, so the constructor must set both.
  HWND notify_window_;
  UINT notify_message_;
  std::unique_ptr<EventSoundPlayer> sounds_;
  std::atomic<uint32_t> format_error_{0};
  HWND video_window_ = nullptr;
  HWND engine_window_ = nullptr;
  const uint32_t call_id_ = 0;
  std::atomic<bool> memory_full_pending_{false};
  // This mutex and the number are declared after `bridge_` and so are destroyed before it;
  // callbacks that use them must have stopped by then.
  std::mutex number_mutex_;
  std::u16string remote_number_;
  // Raw handles close nothing by themselves; whatever is opened into them needs an explicit close.
  HANDLE number_event_ = nullptr;
  HANDLE registration_event_ = nullptr;
  platform::HRIL ril_ = nullptr;
  std::atomic<platform::RilHresult> pending_ril_{0};
  std::atomic<uint32_t> retry_index_{0};
};

}  // namespace share::engine
