/*
 * Connects to a message store, finds one folder through a property of the store, and turns store
 * notifications into callbacks about that folder. Init logs on, opens the folder and registers the
 * sink. The sink sorts incoming events and passes them to Report, which drops those whose parent
 * is not the folder and hands the rest to the callback. Stop undoes Init, and its resets let Init
 * run again.
 */
#include "messaging/voicemail/store/message_handle.h"

#include <cstring>

#include "platform/com/com.h"

namespace messaging::voicemail {
namespace {

constexpr const char* kHandleSource = "MessageHandle";
constexpr ULONG kEventMask = 0xC00003FFu;

}  // namespace

HRESULT StoreAdviseSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown) {
    AddRef();
    *object = static_cast<IUnknown*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG StoreAdviseSink::AddRef() { return ++count_; }

ULONG StoreAdviseSink::Release() {
  const ULONG left = --count_;
  // The object frees itself here, so the count is copied to a local first and no member is touched
  // afterwards.
  if (left == 0) delete this;
  return left;
}

ULONG StoreAdviseSink::OnNotify(ULONG count, LPNOTIFICATION notifications) {
  if (notifications == nullptr) return 0;
  for (ULONG i = 0; i < count; ++i) {
    const NOTIFICATION& n = notifications[i];
    const OBJECT_NOTIFICATION& obj = n.info.obj;
    const ULONG type = n.ulEventType;
    // A deleted entry can no longer be opened to learn its type, so it is reported before the open
    // and message check that the other events go through.
    if (type == fnevObjectDeleted) {
      owner_->Report(obj.cbEntryID, obj.lpEntryID, obj.cbParentID, obj.lpParentID, 2, 0);
      continue;
    }
    if (type != fnevObjectCreated && type != fnevObjectModified && type != fnevObjectMoved) continue;
    IMsgStore* store = owner_->store();
    if (store == nullptr || obj.lpEntryID == nullptr) continue;
    IUnknown* object = nullptr;
    ULONG kind = 0;
    if (FAILED(store->OpenEntry(obj.cbEntryID, obj.lpEntryID, nullptr, MAPI_BEST_ACCESS, &kind, &object))) continue;
    if (kind == MAPI_MESSAGE) {
      if (type == fnevObjectCreated) {
        owner_->Report(obj.cbEntryID, obj.lpEntryID, obj.cbParentID, obj.lpParentID, 1, 0);
      } else if (type == fnevObjectModified) {
        ULONG tag = 0;
        const SPropTagArray* tags = obj.lpPropTagArray;
        if (tags != nullptr && tags->cValues > 0) {
          // Starts with the last listed tag and replaces it with the first message flags or
          // message class tag found. A list of {X, PR_MESSAGE_FLAGS, Y} reports PR_MESSAGE_FLAGS,
          // {X, Y} reports Y, and a missing or empty list reports 0.
          tag = tags->aulPropTag[tags->cValues - 1];
          for (ULONG t = 0; t < tags->cValues; ++t) {
            if (tags->aulPropTag[t] == PR_MESSAGE_FLAGS || tags->aulPropTag[t] == PR_MESSAGE_CLASS_W) {
              tag = tags->aulPropTag[t];
              break;
            }
          }
        }
        owner_->Report(obj.cbEntryID, obj.lpEntryID, obj.cbParentID, obj.lpParentID, 3, tag);
      } else {
        // A move is sent twice, as 4 with the old parent and 5 with the new one. Report filters by
        // parent, so a message leaving the watched folder for another yields just 4, and one
        // arriving yields just 5.
        owner_->Report(obj.cbEntryID, obj.lpEntryID, obj.cbOldParentID, obj.lpOldParentID, 4, 0);
        owner_->Report(obj.cbEntryID, obj.lpEntryID, obj.cbParentID, obj.lpParentID, 5, 0);
      }
    }
    object->Release();
  }
  return 0;
}

// Each stage runs only if its member is still unset, so a repeated call retries what failed
// before. Failing to open the folder or to register is not fatal; only a failed logon or sink
// allocation returns false.
bool MessageHandle::Init() {
  if (!logged_on_) {
    if (!Logon(&session_)) return false;
    logged_on_ = true;
  }
  if (!cache_) cache_ = std::make_unique<UI_MAPI>(session_.store);
  if (folder_ == nullptr && session_.store != nullptr) {
    SizedSPropTagArray(1, tags) = {1, {folder_tag_}};
    ULONG count = 0;
    LPSPropValue value = nullptr;
    const HRESULT hr =
        session_.store->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &value);
    IUnknown* object = nullptr;
    ULONG type = 0;
    if (FAILED(hr) || value == nullptr) {
      LogStoreFailure(hr, kHandleSource, 114);
    } else if (value->ulPropTag != folder_tag_) {
      LogStoreFailure(E_FAIL, kHandleSource, 118);
    } else if (FAILED(session_.store->OpenEntry(value->Value.bin.cb,
                                                reinterpret_cast<LPENTRYID>(value->Value.bin.lpb), nullptr,
                                                MAPI_MODIFY, &type, &object)) ||
               type != MAPI_FOLDER) {
      LogStoreFailure(E_FAIL, kHandleSource, 128);
      if (object) object->Release();
    } else {
      folder_ = static_cast<IMAPIFolder*>(object);
      // The ID is copied because the property buffer is freed below, while Matches needs the bytes
      // until Stop.
      folder_id_.assign(value->Value.bin.lpb, value->Value.bin.lpb + value->Value.bin.cb);
    }
    MAPIFreeBuffer(value);
  }
  if (sink_ == nullptr) sink_ = new (std::nothrow) StoreAdviseSink(this);
  if (sink_ == nullptr) return false;
  if (connection_ == 0 && session_.store != nullptr) {
    if (FAILED(session_.store->Advise(0, nullptr, kEventMask, sink_, &connection_))) connection_ = 0;
  }
  return true;
}

void MessageHandle::SetCallback(MessageCallback callback, void* user) {
  std::lock_guard lock(callback_mutex_);
  callback_ = callback;
  user_ = user;
}

void MessageHandle::Stop() {
  // Unadvise needs the store, so it comes before Logoff; the folder and cache are also let go
  // while the session is still open.
  if (connection_ != 0 && session_.store != nullptr) session_.store->Unadvise(connection_);
  connection_ = 0;
  if (folder_) folder_->Release();
  folder_ = nullptr;
  folder_id_.clear();
  cache_.reset();
  if (logged_on_) Logoff(&session_);
  logged_on_ = false;
  if (sink_) sink_->Release();
  sink_ = nullptr;
  SetCallback(nullptr, nullptr);
}

ULONG MessageHandle::Matches(ULONG size, const ENTRYID* parent) const {
  if (folder_ == nullptr || parent == nullptr || size != folder_id_.size()) return 0;
  // The result serves as both match flag and folder tag: 0 means no match, which Report treats as
  // a reason to drop the event.
  return std::memcmp(parent, folder_id_.data(), size) == 0 ? folder_tag_ : 0;
}

void MessageHandle::Report(ULONG size, const ENTRYID* id, ULONG parent_size, const ENTRYID* parent, int event,
                           ULONG property_tag) {
  const ULONG tag = Matches(parent_size, parent);
  // The lock is held during the callback, so SetCallback on another thread waits for a running
  // call to finish before swapping the pointer and its user data.
  std::lock_guard lock(callback_mutex_);
  if (callback_ == nullptr || tag == 0 || size == 0 || id == nullptr) return;
  callback_(user_, tag, size, reinterpret_cast<const BYTE*>(id), event, property_tag);
}

}  // namespace messaging::voicemail
