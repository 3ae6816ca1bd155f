// The store watcher: MessageHandle logs on, opens one folder by the store property holding its
// entry id, advises on the whole store and reports the changes of that folder's messages to a
// callback, from the store's thread (events 1 created, 2 deleted, 3 modified, 4 moved out,
// 5 moved in).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "messaging/voicemail/store/ui_mapi.h"

namespace messaging::voicemail {

using MessageCallback = void (*)(void* user, ULONG folder_tag, ULONG id_size, const BYTE* entry_id, int event,
                                 ULONG property_tag);

class MessageHandle;

class StoreAdviseSink final : public IMAPIAdviseSink {
 public:
  explicit StoreAdviseSink(MessageHandle* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) override;

 private:
  ~StoreAdviseSink() = default;
  std::atomic<ULONG> count_{1};
  MessageHandle* owner_;
};

class MessageHandle {
 public:
  explicit MessageHandle(ULONG folder_tag) : folder_tag_(folder_tag) {}
  ~MessageHandle() { Stop(); }
  MessageHandle(const MessageHandle&) = delete;
  MessageHandle& operator=(const MessageHandle&) = delete;

  bool Init();
  void SetCallback(MessageCallback callback, void* user);
  void Stop();
  IMsgStore* store() const { return session_.store; }
  IMAPIFolder* folder(ULONG tag) { return cache_ ? cache_->OpenSpecialFolder(tag) : nullptr; }

 private:
  friend class StoreAdviseSink;
  // The watched folder's tag when `parent` is its entry id, else 0.
  ULONG Matches(ULONG size, const ENTRYID* parent) const;
  void Report(ULONG size, const ENTRYID* id, ULONG parent_size, const ENTRYID* parent, int event, ULONG property_tag);

  StoreSession session_;
  bool logged_on_ = false;
  std::unique_ptr<UI_MAPI> cache_;
  ULONG folder_tag_;
  std::vector<BYTE> folder_id_;
  IMAPIFolder* folder_ = nullptr;
  std::mutex callback_mutex_;
  MessageCallback callback_ = nullptr;
  void* user_ = nullptr;
  StoreAdviseSink* sink_ = nullptr;
  ULONG connection_ = 0;
};

}  // namespace messaging::voicemail
