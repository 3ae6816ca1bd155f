/*
 * Wraps Extended MAPI for the voicemail store. Logon brings up COM, MAPI and a session and looks
 * for the "SMS" store, and Logoff undoes this in reverse order. A UI_MAPI object holds a reference
 * on one store and caches the special folders that its message copies and moves use. The free
 * functions read properties, open messages by entry id through the store in VKD_Global and hash
 * entry ids to 16-bit numbers. Most of them report failure as 0 or null, and a property value
 * obtained from GetProperty must be freed by its caller.
 */
#include "messaging/voicemail/store/ui_mapi.h"

#include <cstring>
#include <vector>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/store/addresses.h"
#include "platform/com/com.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"

namespace messaging::voicemail {
namespace {

constexpr const char* kSource = "UI_MAPI";

std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    uint16_t crc = static_cast<uint16_t>(byte << 8);
    // The shift is done in int, so the cast drops the bit that leaves the top. For byte 1, seven
    // shifts turn 0x0100 into 0x8000, and the eighth folds in the polynomial, giving table[1] =
    // 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    table[byte] = crc;
  }
  return table;
}

// A missing property and a stored false both come back as 0, so callers can't tell them apart.
int StoreFlag(IMsgStore* store, ULONG tag) {
  if (store == nullptr) return 0;
  LPSPropValue value = nullptr;
  if (!GetProperty(store, tag, &value)) return 0;
  // The flag is copied out first because the buffer holding it is freed on the next line.
  const int flag = value->Value.b;
  MAPIFreeBuffer(value);
  return flag;
}

}  // namespace

void LogStoreFailure(HRESULT result, const char* source, int line) {
  platform::DebugPrintf("FAILED(0x%08x) at %s:%d\n", static_cast<unsigned>(result), source, line);
}

// Each failure undoes only the steps that succeeded before it. Success means that a session
// exists: the result of the store search is not checked, so session->store can be null after a
// return of 1.
int Logon(StoreSession* session) {
  if (session == nullptr) return 0;
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 0;
  if (FAILED(MAPIInitialize(nullptr))) {
    CoUninitialize();
    return 0;
  }
  if (FAILED(MAPILogonEx(0, nullptr, nullptr, 0, &session->session))) {
    session->session = nullptr;
    MAPIUninitialize();
    CoUninitialize();
    return 0;
  }
  FindStoreByName(session, &session->store, u"SMS");
  return 1;
}

// The store goes before the session it was opened from, and COM goes last. Nulling the session
// makes a second call return early, which keeps the uninitialise calls balanced with Logon.
void Logoff(StoreSession* session) {
  if (session == nullptr || session->session == nullptr) return;
  if (session->store) session->store->Release();
  session->store = nullptr;
  session->session->Logoff(0, 0, 0);
  session->session->Release();
  session->session = nullptr;
  MAPIUninitialize();
  CoUninitialize();
}

// On a match the caller receives the open store and must release it. Stores that can't be opened
// or have no readable name are skipped, and the comparison ignores case.
int FindStoreByName(StoreSession* session, IMsgStore** found, std::u16string_view name) {
  if (session == nullptr || session->session == nullptr || found == nullptr) return 0;
  *found = nullptr;
  IMAPITable* table = nullptr;
  if (FAILED(session->session->GetMsgStoresTable(MAPI_UNICODE, &table))) return 0;
  SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
  const HRESULT columns_result = table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
  if (FAILED(columns_result)) LogStoreFailure(columns_result, kSource, 402);
  int result = 0;
  for (;;) {
    LPSRowSet rows = nullptr;
    if (FAILED(table->QueryRows(1, 0, &rows)) || rows == nullptr) break;
    // An empty row set marks the end of the table. The tag check also stops the loop when the
    // first column is not the entry id, for instance after SetColumns failed.
    if (rows->cRows == 0 || rows->aRow[0].cValues == 0 || rows->aRow[0].lpProps[0].ulPropTag != PR_ENTRYID) {
      FreeProws(rows);
      break;
    }
    // This refers to memory inside rows, so the row set must not be freed until OpenMsgStore has
    // used the id.
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    IMsgStore* store = nullptr;
    if (SUCCEEDED(session->session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr,
                                                 MAPI_BEST_ACCESS, &store))) {
      LPSPropValue display = nullptr;
      if (GetProperty(store, PR_DISPLAY_NAME_W, &display)) {
        const bool match = display->Value.lpszW != nullptr && EqualIgnoringCase(display->Value.lpszW, name);
        MAPIFreeBuffer(display);
        if (match) {
          *found = store;
          result = 1;
        }
      }
      if (!result) store->Release();
    }
    FreeProws(rows);
    if (result) break;
  }
  table->Release();
  return result;
}

UI_MAPI::UI_MAPI(IMsgStore* store) : store_(store) {
  if (store_) store_->AddRef();
}

// Folders are released before the store they were opened from.
UI_MAPI::~UI_MAPI() {
  for (IMAPIFolder*& folder : folders_) {
    if (folder) folder->Release();
    folder = nullptr;
  }
  if (store_) store_->Release();
}

// The returned folder is borrowed: the cache keeps the only reference and releases it in the
// destructor, so callers must not release it. A failure leaves the slot null, and the next call
// tries again.
IMAPIFolder* UI_MAPI::OpenSpecialFolder(ULONG tag) {
  size_t slot = 0;
  while (slot < kSpecialFolderTags.size() && kSpecialFolderTags[slot] != tag) ++slot;
  if (slot == kSpecialFolderTags.size() || store_ == nullptr) return nullptr;
  if (folders_[slot]) return folders_[slot];
  SizedSPropTagArray(1, tags) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue value = nullptr;
  const HRESULT hr = store_->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &value);
  if (FAILED(hr)) {
    LogStoreFailure(hr, kSource, 170);
    MAPIFreeBuffer(value);
    return nullptr;
  }
  // GetProps can succeed with a warning and return an error value in place of the property. Its
  // tag then differs from the one asked for, and its union holds no entry id.
  if (count == 0 || value == nullptr || value->ulPropTag != tag) {
    LogStoreFailure(E_FAIL, kSource, 174);
    MAPIFreeBuffer(value);
    return nullptr;
  }
  IUnknown* object = nullptr;
  ULONG type = 0;
  const HRESULT opened = store_->OpenEntry(value->Value.bin.cb, reinterpret_cast<LPENTRYID>(value->Value.bin.lpb),
                                           nullptr, MAPI_MODIFY, &type, &object);
  MAPIFreeBuffer(value);
  if (FAILED(opened) || type != MAPI_FOLDER) {
    if (object) object->Release();
    folders_[slot] = nullptr;
    return nullptr;
  }
  folders_[slot] = static_cast<IMAPIFolder*>(object);
  return folders_[slot];
}

// Passing MESSAGE_MOVE in flags turns the copy into a move. A tag outside kSpecialFolderTags gives
// E_FAIL, like a folder that won't open.
HRESULT UI_MAPI::CopyMessages(ULONG source_tag, LPENTRYLIST messages, ULONG destination_tag, ULONG flags) {
  std::lock_guard lock(copy_mutex_);
  IMAPIFolder* source = OpenSpecialFolder(source_tag);
  IMAPIFolder* destination = OpenSpecialFolder(destination_tag);
  if (source == nullptr || destination == nullptr) return E_FAIL;
  return source->CopyMessages(messages, nullptr, destination, 0, nullptr, flags);
}

int StoreFlagA(IMsgStore* store) { return StoreFlag(store, 0x811A000Bu); }
int StoreFlagB(IMsgStore* store) { return StoreFlag(store, 0x811B000Bu); }

IMessage* OpenMessage(ULONG size, const BYTE* entry_id) {
  auto* store = static_cast<IMsgStore*>(VKD_Global::GetGlobal()->message_store);
  if (store == nullptr || entry_id == nullptr || size == 0) return nullptr;
  IUnknown* object = nullptr;
  ULONG type = 0;
  if (FAILED(store->OpenEntry(size, reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entry_id)), nullptr,
                              MAPI_BEST_ACCESS, &type, &object))) {
    return nullptr;
  }
  // The cast below is valid only for a message, so an entry id of another kind of object is
  // released and refused.
  if (type != MAPI_MESSAGE) {
    object->Release();
    return nullptr;
  }
  return static_cast<IMessage*>(object);
}

// The tag must match in type as well as in id. On success the caller owns *value and frees it with
// MAPIFreeBuffer; on failure *value is null if the pointers were valid.
int GetProperty(IMAPIProp* object, ULONG tag, LPSPropValue* value) {
  if (object == nullptr || value == nullptr) return 0;
  *value = nullptr;
  SizedSPropTagArray(1, tags) = {1, {tag}};
  ULONG count = 0;
  LPSPropValue values = nullptr;
  const HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
  if (FAILED(hr) || hr == MAPI_W_ERRORS_RETURNED || count == 0 || values == nullptr || values->ulPropTag != tag) {
    MAPIFreeBuffer(values);
    return 0;
  }
  *value = values;
  return 1;
}

int ReadBinaryStoreProperty(ULONG tag, BinaryValue* value) {
  if (value == nullptr) return 0;
  auto* store = static_cast<IMsgStore*>(VKD_Global::GetGlobal()->message_store);
  if (store == nullptr) return 0;
  UI_MAPI cache(store);
  LPSPropValue prop = nullptr;
  if (!GetProperty(cache.store(), tag, &prop)) return 0;
  value->size = prop->Value.bin.cb;
  // At least one byte is allocated, so bytes is non-null even when the property is empty.
  value->bytes = std::make_unique<BYTE[]>(std::max<ULONG>(value->size, 1));
  if (value->size) std::memcpy(value->bytes.get(), prop->Value.bin.lpb, value->size);
  MAPIFreeBuffer(prop);
  return 1;
}

void ReleaseBinary(BinaryValue* value) {
  if (value == nullptr) return;
  value->bytes.reset();
  value->size = 0;
}

// The result is 0 to 65535, or -1 for a null or too short id. The last four bytes count as zero,
// so ids that differ only there share a number, and callers need another way to tell such messages
// apart.
int MessageHash(const BYTE* entry_id, size_t size) {
  if (entry_id == nullptr || size < 4) return -1;
  static const std::array<uint16_t, 256> table = MakeCrcTable();
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    const BYTE byte = i + 4 >= size ? 0 : entry_id[i];
    crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ byte) & 0xFF]);
  }
  return crc;
}

// The size counts characters including the terminator, and so does the result: "abc" needs 4 and
// returns 4. A buffer that is too small gives 0 and an empty string.
int AnsiToWide(char16_t* destination, const char* source, int size) {
  if (destination == nullptr || source == nullptr || size <= 0) return 0;
  const int written = MultiByteToWideChar(GetACP(), 0, source, -1, destination, size);
  if (written == 0) destination[0] = 0;
  return written;
}

}  // namespace messaging::voicemail
