// The messaging library's objects over the store file, and its functions.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/com/com.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/msgstore/mapi.h"
#include "platform/msgstore/src/database.h"

namespace platform::msgstore {
namespace {

// Balance of MAPIInitialize and MAPIUninitialize calls; MAPILogonEx refuses to open a session
// while it is zero.
std::atomic<int> g_initialized{0};
// Stamp for the next created message, with 0 meaning that none is set. CreateMessage swaps it back
// to 0 as it reads it, so a value serves one message.
std::atomic<uint32_t> g_next_stamp{0};

// ---- buffers ------------------------------------------------------------------------------------
constexpr uint64_t kBufferMagic = 0x4D41504942554646ull;

// Sits directly in front of the memory handed out by MAPIAllocateBuffer. The alignment makes its
// size a multiple of 16, so the caller's memory starts on as good a boundary as the header. `more`
// lists the blocks that are freed together with this one and stays null until the first is added.
struct alignas(16) BufferHeader {
  uint64_t magic;
  std::vector<void*>* more;
};

// Steps back one header from the caller's pointer and accepts it if the magic matches. The pointer
// must be the one MAPIAllocateBuffer returned: blocks from MAPIAllocateMore have no header and
// cannot act as parents.
BufferHeader* HeaderOf(void* buffer) {
  if (buffer == nullptr) return nullptr;
  auto* header = reinterpret_cast<BufferHeader*>(static_cast<char*>(buffer) - sizeof(BufferHeader));
  return header->magic == kBufferMagic ? header : nullptr;
}

// Guards the `more` lists of all buffers. The mutex is allocated once and never destroyed, so
// buffers can still be freed while other static objects are being torn down at exit.
std::mutex& BufferMutex() {
  static std::mutex& mutex = *new std::mutex;
  return mutex;
}

// ---- values -------------------------------------------------------------------------------------
HRESULT Fill(const Value& value, SPropValue* prop, void* parent) {
  // Clears the padding and the unused part of the union too, so each case below sets just its own
  // member. Strings and binary data are allocated as children of `parent`, so freeing the parent
  // releases them; after a failure the parent is still the caller's to free.
  std::memset(prop, 0, sizeof *prop);
  prop->ulPropTag = value.tag;
  switch (PROP_TYPE(value.tag)) {
    case PT_I2:
      prop->Value.i = static_cast<SHORT>(value.number);
      return S_OK;
    case PT_LONG:
      prop->Value.l = static_cast<LONG>(value.number);
      return S_OK;
    case PT_BOOLEAN:
      prop->Value.b = static_cast<USHORT>(value.number);
      return S_OK;
    case PT_ERROR:
      prop->Value.err = static_cast<SCODE>(value.number);
      return S_OK;
    case PT_I8:
      prop->Value.li = value.number;
      return S_OK;
    case PT_SYSTIME:
      // A time is held as one 64-bit number and split into halves: 0x01D9000012345678 gives low
      // 0x12345678 and high 0x01D90000. The cast to unsigned before the shift keeps the sign bit
      // from being smeared into the high half.
      prop->Value.ft.dwLowDateTime = static_cast<DWORD>(value.number & 0xFFFFFFFF);
      prop->Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value.number) >> 32);
      return S_OK;
    case PT_UNICODE: {
      void* text = nullptr;
      // The stored bytes carry no terminator, so two more are reserved and zeroed: "Hi" is 4
      // stored bytes and takes a block of 6.
      if (MAPIAllocateMore(static_cast<ULONG>(value.bytes.size() + 2), parent, &text) != S_OK) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      std::memcpy(text, value.bytes.data(), value.bytes.size());
      std::memset(static_cast<char*>(text) + value.bytes.size(), 0, 2);
      prop->Value.lpszW = static_cast<LPWSTR>(text);
      return S_OK;
    }
    // Binary values, and types without a case of their own, go out as counted bytes. The extra
    // byte in the allocation is not included in cb, and lpb is non-null even for an empty value.
    default: {
      void* bytes = nullptr;
      if (MAPIAllocateMore(static_cast<ULONG>(value.bytes.size() + 1), parent, &bytes) != S_OK) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      std::memcpy(bytes, value.bytes.data(), value.bytes.size());
      prop->Value.bin.cb = static_cast<ULONG>(value.bytes.size());
      prop->Value.bin.lpb = static_cast<LPBYTE>(bytes);
      return S_OK;
    }
  }
}

// Builds the array in one parent block and hangs the string and binary data from it, so the caller
// releases everything with a single MAPIFreeBuffer. The outputs are written only on success; on
// failure the partly filled block is freed here.
HRESULT ToPropArray(const std::vector<Value>& values, ULONG* count, LPSPropValue* out) {
  void* block = nullptr;
  // An empty list still gets room for one element, so the caller receives a count of 0 with a
  // valid pointer to free.
  if (MAPIAllocateBuffer(static_cast<ULONG>(std::max<size_t>(values.size(), 1) * sizeof(SPropValue)), &block) !=
      S_OK) {
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  auto* props = static_cast<SPropValue*>(block);
  for (size_t i = 0; i < values.size(); ++i) {
    if (FAILED(Fill(values[i], &props[i], block))) {
      MAPIFreeBuffer(block);
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
  }
  *count = static_cast<ULONG>(values.size());
  *out = props;
  return S_OK;
}

// False for a type the store does not keep.
bool FromProp(const SPropValue& prop, Value* value) {
  value->tag = prop.ulPropTag;
  switch (PROP_TYPE(prop.ulPropTag)) {
    case PT_I2:
      value->number = prop.Value.i;
      return true;
    case PT_LONG:
      value->number = prop.Value.l;
      return true;
    case PT_BOOLEAN:
      value->number = prop.Value.b;
      return true;
    case PT_I8:
      value->number = prop.Value.li;
      return true;
    case PT_SYSTIME:
      // The high half must be widened before the shift, because shifting a 32-bit value by 32 is
      // undefined. This is the inverse of the split in Fill.
      value->number = static_cast<int64_t>(static_cast<uint64_t>(prop.Value.ft.dwHighDateTime) << 32 |
                                           prop.Value.ft.dwLowDateTime);
      return true;
    case PT_UNICODE:
      value->bytes.clear();
      // Writes each UTF-16 unit low byte first, whatever the host order: U+20AC becomes AC 20. The
      // terminator is not stored, and a null pointer gives an empty string.
      for (const char16_t* c = prop.Value.lpszW; c != nullptr && *c != 0; ++c) {
        value->bytes.push_back(static_cast<char>(*c & 0xFF));
        value->bytes.push_back(static_cast<char>(*c >> 8));
      }
      return true;
    case PT_BINARY:
      // A null pointer is accepted for zero bytes, which stores an empty value, but not with a
      // positive count.
      if (prop.Value.bin.cb > 0 && prop.Value.bin.lpb == nullptr) return false;
      value->bytes.assign(reinterpret_cast<const char*>(prop.Value.bin.lpb), prop.Value.bin.cb);
      return true;
    default:
      return false;
  }
}

// A null array and an array with no entries both give an empty list, which ReadProps takes as a
// request for every stored property.
std::vector<ULONG> TagsOf(const SPropTagArray* tags) {
  std::vector<ULONG> list;
  if (tags != nullptr) list.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
  return list;
}

// Reports a single problem in a buffer the caller frees with MAPIFreeBuffer. SPropProblemArray
// already has room for one entry, so its plain size is enough. A caller that passed no place for
// problems gets S_OK and no allocation.
HRESULT Problem(LPSPropProblemArray* problems, ULONG index, ULONG tag, SCODE code) {
  if (problems == nullptr) return S_OK;
  void* block = nullptr;
  if (MAPIAllocateBuffer(sizeof(SPropProblemArray), &block) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* array = static_cast<SPropProblemArray*>(block);
  array->cProblem = 1;
  array->aProblem[0] = {index, tag, code};
  *problems = array;
  return S_OK;
}

// ---- objects ------------------------------------------------------------------------------------
template <class Interface>
class Counted : public Interface {
 public:
  // Each object shares ownership of the Database, so the store stays usable for as long as an
  // object on it lives.
  explicit Counted(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  virtual ~Counted() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // Derived classes name the interfaces they answer to in Answers; IUnknown is handled here for
    // all of them. A successful query adds a reference that the caller must release.
    if (iid == IID_IUnknown || Answers(iid)) {
      this->AddRef();
      *object = static_cast<Interface*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The decremented value is kept in a local because count_ is gone once the object has deleted
    // itself.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual bool Answers(REFIID iid) const = 0;
  std::shared_ptr<Database> db_;

 private:
  // Starts at one: the creator hands that first reference to its caller, so factory methods return
  // a new object without calling AddRef.
  std::atomic<ULONG> count_{1};
};

// Selects the query behind a Table and the meaning of its owner_: a folder's row id for kContents,
// a message's for kRecipients, and unused for kStores.
enum class Rows { kStores, kContents, kRecipients };

class Table final : public Counted<IMAPITable> {
 public:
  Table(std::shared_ptr<Database> db, Rows rows, int64_t owner, std::vector<ULONG> columns)
      : Counted(std::move(db)), rows_(rows), owner_(owner), columns_(std::move(columns)) {}

  // Replaces the whole column list and leaves the cursor where it is, so the next QueryRows
  // carries on from the same place with the new columns.
  HRESULT SetColumns(LPSPropTagArray columns, ULONG) override {
    if (columns == nullptr || columns->cValues == 0) return MAPI_E_INVALID_PARAMETER;
    columns_ = TagsOf(columns);
    return S_OK;
  }

  // Reads the next `count` rows after the cursor under the database mutex, then builds the
  // caller's row set from the copies once the mutex is released. With rows 3, 7 and 9 delivered in
  // that order, a count of 2 returns 3 and 7 and leaves the cursor at 7; the next call returns 9,
  // and the one after that an empty set.
  HRESULT QueryRows(LONG count, ULONG, LPSRowSet* out) override {
    if (out == nullptr || count < 0) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    std::vector<std::vector<Value>> rows;
    {
      std::lock_guard lock(db_->mutex());
      HRESULT hr = S_OK;
      if (rows_ == Rows::kRecipients) {
        std::vector<std::vector<Value>> stored;
        hr = db_->RecipientRows(owner_, cursor_, count, &stored);
        for (auto& row : stored) {
          // Relies on RecipientRows putting the row id first in each row; a different order there
          // would break the paging.
          cursor_ = row.front().number;
          std::vector<Value> picked;
          for (ULONG tag : columns_) {
            auto it = std::find_if(row.begin(), row.end(), [&](const Value& v) { return v.tag == tag; });
            if (it != row.end()) {
              picked.push_back(*it);
            } else {
              // A missing column becomes an error value instead of being dropped, so each row
              // holds one value per requested column, in column order, and callers can index by
              // position.
              picked.push_back({CHANGE_PROP_TYPE(tag, PT_ERROR), MAPI_E_NOT_FOUND, {}});
            }
          }
          rows.push_back(std::move(picked));
        }
      } else {
        std::vector<Object> objects;
        hr = rows_ == Rows::kStores ? db_->Stores(cursor_, count, &objects)
                                    : db_->Children(owner_, MAPI_MESSAGE, cursor_, count, &objects);
        for (const Object& object : objects) {
          cursor_ = object.id;
          std::vector<Value> values;
          // After a failed read the remaining objects are not queried, and the error is returned
          // below before anything is allocated for the caller.
          if (SUCCEEDED(hr)) hr = db_->ReadProps(object, columns_, &values);
          rows.push_back(std::move(values));
        }
      }
      if (FAILED(hr)) return hr;
    }
    void* block = nullptr;
    // Room for at least one row is reserved, so reaching the end of the table yields a real row
    // set with cRows 0, not a null pointer.
    if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(static_cast<ULONG>(std::max<size_t>(rows.size(), 1)))),
                           &block) != S_OK) {
      return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    auto* set = static_cast<SRowSet*>(block);
    // cRows counts just the finished rows and goes up after each success. FreeProws depends on
    // this when a later row fails: it must not touch a row whose lpProps was not set.
    set->cRows = 0;
    for (const auto& row : rows) {
      SRow& out_row = set->aRow[set->cRows];
      out_row.ulAdrEntryPad = 0;
      if (FAILED(ToPropArray(row, &out_row.cValues, &out_row.lpProps))) {
        FreeProws(set);
        return MAPI_E_NOT_ENOUGH_MEMORY;
      }
      ++set->cRows;
    }
    *out = set;
    return S_OK;
  }

  HRESULT GetRowCount(ULONG, ULONG* count) override {
    if (count == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard lock(db_->mutex());
    HRESULT hr;
    if (rows_ == Rows::kRecipients) {
      std::vector<std::vector<Value>> rows;
      // The count starts from 0 and not from the cursor, so it is the table's total and not the
      // rows left to read. It loads the rows to count them, which makes it cost as much as reading
      // the table.
      hr = db_->RecipientRows(owner_, 0, 1 << 30, &rows);
      *count = static_cast<ULONG>(rows.size());
    } else {
      std::vector<Object> objects;
      hr = rows_ == Rows::kStores ? db_->Stores(0, 1 << 30, &objects)
                                  : db_->Children(owner_, MAPI_MESSAGE, 0, 1 << 30, &objects);
      *count = static_cast<ULONG>(objects.size());
    }
    return hr;
  }

  HRESULT SeekRow(ULONG bookmark, LONG count, LONG* sought) override {
    // Rewinding to the first row is the one move supported, because the cursor holds a row id and
    // not a position that could be offset.
    if (bookmark != BOOKMARK_BEGINNING || count != 0) return MAPI_E_NO_SUPPORT;
    cursor_ = 0;
    if (sought) *sought = 0;
    return S_OK;
  }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMAPITable; }

  Rows rows_;
  int64_t owner_;
  std::vector<ULONG> columns_;
  // Id of the last row returned, passed as the `after` bound of the next query; 0 starts from the
  // beginning.
  int64_t cursor_ = 0;
};

// The property operations of stores, folders and messages, on the object's current row.
template <class Interface>
class PropObject : public Counted<Interface> {
 public:
  PropObject(std::shared_ptr<Database> db, Object object) : Counted<Interface>(std::move(db)), object_(object) {}

  HRESULT GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override {
    if (count == nullptr || values == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::vector<Value> read;
    {
      // The mutex covers the lookup and the read; conversion to the caller's buffers works on
      // copies and needs no lock.
      std::lock_guard lock(this->db_->mutex());
      Object current;
      HRESULT hr = Current(&current);
      if (SUCCEEDED(hr)) hr = this->db_->ReadProps(current, TagsOf(tags), &read);
      if (FAILED(hr)) return hr;
    }
    const HRESULT hr = ToPropArray(read, count, values);
    if (FAILED(hr)) return hr;
    for (const Value& value : read) {
      // This is a success code: the array is still returned and the caller must free it. It tells
      // the caller to look for PT_ERROR entries, such as a requested tag that is not stored.
      if (PROP_TYPE(value.tag) == PT_ERROR) return MAPI_W_ERRORS_RETURNED;
    }
    return S_OK;
  }

  HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (count > 0 && values == nullptr) return MAPI_E_INVALID_PARAMETER;
    // All values are converted and checked before the transaction starts, so one bad property
    // rejects the whole call with nothing written.
    std::vector<Value> write;
    std::vector<ULONG> tags;
    for (ULONG i = 0; i < count; ++i) {
      Value value;
      // The entry id, object type and parent entry id describe the row itself and cannot be set.
      // Comparing ids without the type refuses them under a different property type as well.
      if (!FromProp(values[i], &value) || PROP_ID(value.tag) == PROP_ID(PR_ENTRYID) ||
          PROP_ID(value.tag) == PROP_ID(PR_OBJECT_TYPE) || PROP_ID(value.tag) == PROP_ID(PR_PARENT_ENTRYID)) {
        (void)Problem(problems, i, values[i].ulPropTag, MAPI_E_BAD_VALUE);
        // The result is the same whether or not the problem array could be allocated.
        return MAPI_E_BAD_VALUE;
      }
      tags.push_back(value.tag);
      write.push_back(std::move(value));
    }
    // Added after the loop, so the modification time is written with the caller's values but is
    // absent from `tags`, and the logged change names just what the caller set.
    write.push_back({PR_LAST_MODIFICATION_TIME, UtcNow100ns(), {}});
    std::lock_guard lock(this->db_->mutex());
    // The row is looked up again inside the transaction, so a stale object fails here before
    // anything is written or logged.
    return this->db_->Write([&]() -> HRESULT {
      Object current;
      HRESULT hr = Current(&current);
      if (SUCCEEDED(hr)) hr = this->db_->WriteProps(current, write);
      if (SUCCEEDED(hr)) this->db_->Log(current, fnevObjectModified, {}, tags);
      return hr;
    });
  }

  HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override {
    if (problems) *problems = nullptr;
    if (tags == nullptr) return MAPI_E_INVALID_PARAMETER;
    std::lock_guard lock(this->db_->mutex());
    return this->db_->Write([&]() -> HRESULT {
      Object current;
      HRESULT hr = Current(&current);
      if (SUCCEEDED(hr)) hr = this->db_->DeleteProps(current, TagsOf(tags));
      if (SUCCEEDED(hr)) this->db_->Log(current, fnevObjectModified, {}, TagsOf(tags));
      return hr;
    });
  }

  // SetProps, DeleteProps and ModifyRecipients each write in their own transaction when called, so
  // nothing is pending here.
  HRESULT SaveChanges(ULONG) override { return S_OK; }

  const Object& object() const { return object_; }

 protected:
  // The object as it stands now (its parent after a move); the caller holds the store's mutex.
  HRESULT Current(Object* current) {
    // object_ keeps the values from when the object was opened, so the row is read again by id.
    // The stamp must match too, because an id can come to belong to another object: if this one
    // was opened as id 5 with stamp 7 and row 5 now has stamp 9, it counts as deleted.
    const HRESULT hr = this->db_->Find(object_.id, current);
    if (hr == MAPI_E_NOT_FOUND || (SUCCEEDED(hr) && current->stamp != object_.stamp)) return MAPI_E_OBJECT_DELETED;
    return hr;
  }

  Object object_;
};

// Declared ahead of Store, whose OpenEntry calls it, while its definition needs the complete Store
// class.
HRESULT OpenObject(const std::shared_ptr<Database>& db, const Object& object, ULONG* type, IUnknown** out);

class Message final : public PropObject<IMessage> {
 public:
  using PropObject::PropObject;

  HRESULT GetRecipientTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = new (std::nothrow)
        Table(db_, Rows::kRecipients, object_.id,
              {PR_ROWID, PR_RECIPIENT_TYPE, PR_ADDRTYPE_W, PR_EMAIL_ADDRESS_W, PR_DISPLAY_NAME_W});
    return *table ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT ModifyRecipients(ULONG flags, LPADRLIST list) override {
    if (list == nullptr) return MAPI_E_INVALID_PARAMETER;
    // The list is unpacked in full before the lock is taken, so a malformed entry fails the call
    // with the recipients unchanged.
    std::vector<std::vector<Value>> rows;
    std::vector<int64_t> row_ids;
    for (ULONG i = 0; i < list->cEntries; ++i) {
      const ADRENTRY& entry = list->aEntries[i];
      if (entry.cValues > 0 && entry.rgPropVals == nullptr) return MAPI_E_INVALID_PARAMETER;
      std::vector<Value> row;
      for (ULONG j = 0; j < entry.cValues; ++j) {
        // The row id says which stored row an entry refers to. It is collected separately and not
        // kept among the recipient's own properties.
        if (entry.rgPropVals[j].ulPropTag == PR_ROWID) {
          row_ids.push_back(entry.rgPropVals[j].Value.l);
          continue;
        }
        Value value;
        if (!FromProp(entry.rgPropVals[j], &value)) return MAPI_E_BAD_VALUE;
        row.push_back(std::move(value));
      }
      rows.push_back(std::move(row));
    }
    std::lock_guard lock(db_->mutex());
    return db_->Write([&]() -> HRESULT {
      Object current;
      HRESULT hr = Current(&current);
      if (FAILED(hr)) return hr;
      // The flags select four behaviours. REMOVE deletes the listed row ids and adds nothing.
      // MODIFY deletes them and adds the entries again with their new values, so an entry with
      // PR_ROWID 4 replaces row 4. ADD leaves the existing rows alone and appends. With none of
      // these flags, all recipients are cleared first and the list becomes the new set.
      if (flags & (MODRECIP_REMOVE | MODRECIP_MODIFY)) {
        hr = db_->RemoveRecipients(current.id, row_ids);
      } else if ((flags & MODRECIP_ADD) == 0) {
        hr = db_->ClearRecipients(current.id);
      }
      // Must come after the removal, or ClearRecipients would also delete the rows just added.
      if (SUCCEEDED(hr) && (flags & MODRECIP_REMOVE) == 0) hr = db_->AddRecipients(current.id, rows);
      if (SUCCEEDED(hr)) db_->Log(current, fnevObjectModified, {}, {});
      return hr;
    });
  }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMessage || iid == IID_IMAPIProp; }
};

class Folder final : public PropObject<IMAPIFolder> {
 public:
  using PropObject::PropObject;

  HRESULT GetContentsTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = new (std::nothrow)
        Table(db_, Rows::kContents, object_.id, {PR_ENTRYID, PR_MESSAGE_CLASS_W, PR_SUBJECT_W, PR_MESSAGE_FLAGS});
    return *table ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT CreateMessage(const IID*, ULONG, IMessage** message) override {
    if (message == nullptr) return MAPI_E_INVALID_PARAMETER;
    *message = nullptr;
    // Takes the preset stamp and clears it in one atomic step, so two concurrent calls cannot both
    // use it. With no preset, the stamp is random.
    uint32_t stamp = g_next_stamp.exchange(0);
    if (stamp == 0) CeGenRandom(sizeof stamp, reinterpret_cast<PBYTE>(&stamp));
    Object made;
    std::lock_guard lock(db_->mutex());
    const HRESULT hr = db_->Write([&]() -> HRESULT {
      // The folder is resolved inside the transaction, so a message cannot be created under a
      // folder that has already been deleted. NewObject fills `made`, which is then logged and
      // wrapped for the caller.
      Object current;
      HRESULT result = Current(&current);
      if (SUCCEEDED(result)) result = db_->NewObject(MAPI_MESSAGE, current.store, current.id, stamp, &made);
      if (SUCCEEDED(result)) db_->Log(made, fnevObjectCreated, {}, {});
      return result;
    });
    if (FAILED(hr)) return hr;
    *message = new (std::nothrow) Message(db_, made);
    return *message ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT CopyMessages(LPENTRYLIST messages, const IID*, LPVOID destination, ULONG_PTR, LPVOID,
                       ULONG flags) override {
    // The destination arrives as a void pointer and must have been an IMAPIFolder pointer before
    // that conversion. The dynamic cast then turns null, or another implementation of the
    // interface, into a null target that is rejected below. Folders of different stores are
    // refused as well.
    auto* target = dynamic_cast<Folder*>(static_cast<IMAPIFolder*>(destination));
    if (messages == nullptr || (messages->cValues > 0 && messages->lpbin == nullptr) || target == nullptr ||
        target->object_.store != object_.store) {
      return MAPI_E_INVALID_PARAMETER;
    }
    bool partial = false;
    std::lock_guard lock(db_->mutex());
    const HRESULT hr = db_->Write([&]() -> HRESULT {
      // Both folders are resolved before the first message is touched, so a deleted source or
      // destination fails the call with nothing moved.
      Object source, into;
      HRESULT result = Current(&source);
      if (SUCCEEDED(result)) result = target->Current(&into);
      if (FAILED(result)) return result;
      const std::string source_entry = EntryIdOf(source);
      for (ULONG i = 0; i < messages->cValues && SUCCEEDED(result); ++i) {
        Object message;
        // An id that is unknown, is not a message or is not in this folder is skipped and the rest
        // go on: three ids with one from another folder move two and return
        // MAPI_W_PARTIAL_COMPLETION. An id listed twice in a move to a different folder also
        // counts as partial, since its parent has changed by the second time.
        if (FAILED(db_->FindByEntryId(messages->lpbin[i].lpb, messages->lpbin[i].cb, &message)) ||
            message.kind != MAPI_MESSAGE || message.parent != source.id) {
          partial = true;
          continue;
        }
        if (flags & MESSAGE_MOVE) {
          result = db_->MoveObject(message, into.id);
          // Updated before logging, so the change describes the message in its new folder while
          // source_entry gives the old one.
          message.parent = into.id;
          if (SUCCEEDED(result)) db_->Log(message, fnevObjectMoved, source_entry, {});
        } else {
          Object copy;
          result = db_->CopyObject(message, into.id, &copy);
          if (SUCCEEDED(result)) db_->Log(copy, fnevObjectCopied, source_entry, {});
        }
      }
      return result;
    });
    // A real error outranks the partial warning, which is itself a success code.
    return FAILED(hr) ? hr : partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }

  HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR, LPVOID, ULONG) override {
    if (messages == nullptr || (messages->cValues > 0 && messages->lpbin == nullptr)) return MAPI_E_INVALID_PARAMETER;
    bool partial = false;
    std::lock_guard lock(db_->mutex());
    const HRESULT hr = db_->Write([&]() -> HRESULT {
      Object source;
      HRESULT result = Current(&source);
      // The loop condition also covers a failed Current, so nothing is deleted when the folder
      // itself is gone.
      for (ULONG i = 0; i < messages->cValues && SUCCEEDED(result); ++i) {
        Object message;
        if (FAILED(db_->FindByEntryId(messages->lpbin[i].lpb, messages->lpbin[i].cb, &message)) ||
            message.kind != MAPI_MESSAGE || message.parent != source.id) {
          partial = true;
          continue;
        }
        db_->Log(message, fnevObjectDeleted, {}, {});
        result = db_->DeleteObject(message);
      }
      return result;
    });
    return FAILED(hr) ? hr : partial ? MAPI_W_PARTIAL_COMPLETION : S_OK;
  }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMAPIFolder || iid == IID_IMAPIProp; }
};

class Store final : public PropObject<IMsgStore> {
 public:
  using PropObject::PropObject;

  HRESULT OpenEntry(ULONG size, LPENTRYID id, const IID*, ULONG, ULONG* type, IUnknown** object) override {
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    // An empty entry id means the store itself, which is returned with an extra reference instead
    // of as a new object.
    if (size == 0 || id == nullptr) {
      AddRef();
      *object = this;
      if (type) *type = MAPI_STORE;
      return S_OK;
    }
    Object found;
    {
      std::lock_guard lock(db_->mutex());
      const HRESULT hr = db_->FindByEntryId(id, size, &found);
      if (FAILED(hr)) return hr;
    }
    // The database holds several stores, so a valid id may belong to a different one; this store
    // reports it as not found. Session's OpenEntry has no such limit.
    if (found.store != object_.store) return MAPI_E_NOT_FOUND;
    return OpenObject(db_, found, type, object);
  }

  HRESULT Advise(ULONG size, LPENTRYID id, ULONG mask, IMAPIAdviseSink* sink, ULONG* connection) override {
    if (sink == nullptr || connection == nullptr || (size > 0 && id == nullptr)) return MAPI_E_INVALID_PARAMETER;
    Connection watch;
    watch.store = object_.store;
    if (size > 0) watch.entry.assign(reinterpret_cast<const char*>(id), size);
    watch.mask = mask;
    watch.sink = sink;
    // Called without holding the database mutex because Database::Advise takes it itself, and
    // std::mutex cannot be locked twice by one thread.
    return db_->Advise(std::move(watch), connection);
  }

  HRESULT Unadvise(ULONG connection) override { return db_->Unadvise(connection); }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMsgStore || iid == IID_IMAPIProp; }
};

// Wraps a row in the class for its kind and gives the caller the object's first reference. `type`
// may be null. On failure *out is left as it was, so callers set it to null beforehand.
HRESULT OpenObject(const std::shared_ptr<Database>& db, const Object& object, ULONG* type, IUnknown** out) {
  IUnknown* made = nullptr;
  switch (object.kind) {
    case MAPI_STORE:
      made = static_cast<IMsgStore*>(new (std::nothrow) Store(db, object));
      break;
    case MAPI_FOLDER:
      made = static_cast<IMAPIFolder*>(new (std::nothrow) Folder(db, object));
      break;
    case MAPI_MESSAGE:
      made = static_cast<IMessage*>(new (std::nothrow) Message(db, object));
      break;
    default:
      return MAPI_E_NOT_FOUND;
  }
  if (made == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  if (type) *type = object.kind;
  *out = made;
  return S_OK;
}

class Session final : public Counted<IMAPISession> {
 public:
  using Counted::Counted;

  HRESULT GetMsgStoresTable(ULONG, IMAPITable** table) override {
    if (table == nullptr) return MAPI_E_INVALID_PARAMETER;
    *table = new (std::nothrow) Table(db_, Rows::kStores, 0, {PR_ENTRYID, PR_DISPLAY_NAME_W});
    return *table ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT OpenMsgStore(ULONG_PTR, ULONG size, LPENTRYID id, const IID*, ULONG, IMsgStore** store) override {
    if (store == nullptr) return MAPI_E_INVALID_PARAMETER;
    *store = nullptr;
    Object found;
    {
      std::lock_guard lock(db_->mutex());
      const HRESULT hr = db_->FindByEntryId(id, size, &found);
      if (FAILED(hr)) return hr;
    }
    // Entry ids of folders and messages resolve too, so the kind is checked before the row is
    // wrapped as a Store.
    if (found.kind != MAPI_STORE) return MAPI_E_INVALID_ENTRYID;
    *store = new (std::nothrow) Store(db_, found);
    return *store ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
  }

  HRESULT OpenEntry(ULONG size, LPENTRYID id, const IID*, ULONG, ULONG* type, IUnknown** object) override {
    if (object == nullptr) return MAPI_E_INVALID_PARAMETER;
    *object = nullptr;
    Object found;
    {
      std::lock_guard lock(db_->mutex());
      const HRESULT hr = db_->FindByEntryId(id, size, &found);
      if (FAILED(hr)) return hr;
    }
    return OpenObject(db_, found, type, object);
  }

  // Ends nothing by itself: the session keeps its share of the database until its last reference
  // is released.
  HRESULT Logoff(ULONG_PTR, ULONG, ULONG) override { return S_OK; }

 private:
  bool Answers(REFIID iid) const override { return iid == IID_IMAPISession; }
};

}  // namespace

void SetNextMessageStamp(uint32_t stamp) { g_next_stamp = stamp; }

void CloseStore() { Database::CloseAll(); }

}  // namespace platform::msgstore

using platform::msgstore::BufferHeader;

HRESULT MAPIInitialize(LPVOID) {
  ++platform::msgstore::g_initialized;
  return S_OK;
}

void MAPIUninitialize() {
  int count = platform::msgstore::g_initialized.load();
  // Decrements without going below zero, so surplus calls have no effect. A failed exchange
  // reloads `count`: if two threads both see 1, one stores 0, and the other then reads 0 and
  // stops.
  while (count > 0 && !platform::msgstore::g_initialized.compare_exchange_weak(count, count - 1)) {
  }
}

HRESULT MAPILogonEx(ULONG_PTR, LPWSTR, LPWSTR, ULONG, IMAPISession** session) {
  if (session == nullptr) return MAPI_E_INVALID_PARAMETER;
  *session = nullptr;
  if (platform::msgstore::g_initialized.load() <= 0) return MAPI_E_NOT_INITIALIZED;
  HRESULT hr = S_OK;
  auto db = platform::msgstore::Database::Current(&hr);
  // Database::Current reports the reason for a failure through hr, which is passed on unchanged.
  if (!db) return hr;
  *session = new (std::nothrow) platform::msgstore::Session(std::move(db));
  return *session ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

SCODE MAPIAllocateBuffer(ULONG bytes, LPVOID* buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  // The memory is zeroed, and a request for 0 bytes still gets one, so success yields a usable
  // pointer.
  void* block = std::calloc(1, sizeof(BufferHeader) + std::max<ULONG>(bytes, 1));
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  auto* header = static_cast<BufferHeader*>(block);
  header->magic = platform::msgstore::kBufferMagic;
  header->more = nullptr;
  *buffer = header + 1;
  return S_OK;
}

// Allocates memory that lives as long as `parent`, which must come from MAPIAllocateBuffer. The
// result is not to be freed on its own; MAPIFreeBuffer on the parent releases it.
SCODE MAPIAllocateMore(ULONG bytes, LPVOID parent, LPVOID* buffer) {
  if (buffer == nullptr) return MAPI_E_INVALID_PARAMETER;
  *buffer = nullptr;
  BufferHeader* header = platform::msgstore::HeaderOf(parent);
  if (header == nullptr) return MAPI_E_INVALID_PARAMETER;
  void* block = std::calloc(1, std::max<ULONG>(bytes, 1));
  if (block == nullptr) return MAPI_E_NOT_ENOUGH_MEMORY;
  // Several threads may add to the same parent, so creating the list and appending to it happen
  // under one lock.
  std::lock_guard lock(platform::msgstore::BufferMutex());
  if (header->more == nullptr) header->more = new (std::nothrow) std::vector<void*>;
  if (header->more == nullptr) {
    // The block is not on a list yet, so it has to be released here or it would leak.
    std::free(block);
    return MAPI_E_NOT_ENOUGH_MEMORY;
  }
  header->more->push_back(block);
  *buffer = block;
  return S_OK;
}

ULONG MAPIFreeBuffer(LPVOID buffer) {
  BufferHeader* header = platform::msgstore::HeaderOf(buffer);
  if (header == nullptr) return 0;
  std::vector<void*>* more;
  {
    std::lock_guard lock(platform::msgstore::BufferMutex());
    more = header->more;
    header->magic = 0;
  }
  if (more != nullptr) {
    // Child blocks are plain calloc memory without a header, so they go straight to free and not
    // through MAPIFreeBuffer.
    for (void* block : *more) std::free(block);
    delete more;
  }
  std::free(header);
  return 0;
}

void FreeProws(LPSRowSet rows) {
  if (rows == nullptr) return;
  // Each row's properties are a separate buffer from ToPropArray, so freeing the set alone would
  // leak them. They go first because the pointers to them are stored in the set.
  for (ULONG i = 0; i < rows->cRows; ++i) MAPIFreeBuffer(rows->aRow[i].lpProps);
  MAPIFreeBuffer(rows);
}
