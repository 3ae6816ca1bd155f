// The platform messaging library's interfaces: sessions, message stores, folders, messages and
// their tables, as reference-counted objects on IUnknown.
//
// Every store of a device lives in one SQLite file, <device>/msgstore.db, shared by all of the
// device's processes; a new file is given the "SMS" store with its folders (Inbox, Drafts,
// Outbox, Sent Items, Deleted Items under the root) and publishes their entry ids as the store's
// properties. Every write (SetProps, CreateMessage, ModifyRecipients, CopyMessages,
// DeleteMessages) is one transaction, committed when the call returns, so a process killed in a
// write leaves the store as before or after that call; SaveChanges has nothing left to do.
//
// Entry ids: 4 flag bytes (zero), "PMS1", the store's number, a stamp and the object's serial
// (each 4 bytes, little-endian), 20 bytes in all. A message's stamp is drawn at random when it is
// made, so two messages may differ only in their serial, the last four bytes.
//
// Notifications: Advise registers a sink for a store (or one object of it); every committed
// change becomes a row of the store's change log, and the writer then sets the named event of
// every process that advises, whose store thread reads the new rows and calls the sinks there.
// A sink is therefore called on the watching process's store thread, never inside the writer's
// call, whichever process wrote.
//
// Threading: every object may be used from any thread; calls into one device's store are
// serialised within a process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

using SCODE = LONG;

// ---- codes --------------------------------------------------------------------------------------
#define MAPI_E_CALL_FAILED static_cast<HRESULT>(0x80004005u)
#define MAPI_E_NO_SUPPORT static_cast<HRESULT>(0x80040102u)
#define MAPI_E_BAD_CHARWIDTH static_cast<HRESULT>(0x80040103u)
#define MAPI_E_CORRUPT_STORE static_cast<HRESULT>(0x80040600u)
#define MAPI_E_NOT_FOUND static_cast<HRESULT>(0x8004010Fu)
#define MAPI_E_INVALID_ENTRYID static_cast<HRESULT>(0x80040107u)
#define MAPI_E_INVALID_PARAMETER static_cast<HRESULT>(0x80070057u)
#define MAPI_E_NOT_ENOUGH_MEMORY static_cast<HRESULT>(0x8007000Eu)
#define MAPI_E_BUSY static_cast<HRESULT>(0x8004010Bu)
#define MAPI_E_NOT_INITIALIZED static_cast<HRESULT>(0x80040605u)
#define MAPI_E_OBJECT_DELETED static_cast<HRESULT>(0x8004010Au)
#define MAPI_E_UNKNOWN_FLAGS static_cast<HRESULT>(0x80040106u)
#define MAPI_W_ERRORS_RETURNED static_cast<HRESULT>(0x00040380u)

// ---- flags --------------------------------------------------------------------------------------
#define MAPI_UNICODE 0x80000000u
#define MAPI_MODIFY 0x00000001u
#define MAPI_BEST_ACCESS 0x00000010u
#define MESSAGE_MOVE 0x00000001u
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u

// Object types (PR_OBJECT_TYPE).
#define MAPI_STORE 1u
#define MAPI_FOLDER 3u
#define MAPI_MESSAGE 5u

// Notification events.
#define fnevNewMail 0x00000002u
#define fnevObjectCreated 0x00000004u
#define fnevObjectDeleted 0x00000008u
#define fnevObjectModified 0x00000010u
#define fnevObjectMoved 0x00000020u
#define fnevObjectCopied 0x00000040u

// ---- property tags ------------------------------------------------------------------------------
#define PT_UNSPECIFIED 0x0000u
#define PT_I2 0x0002u
#define PT_LONG 0x0003u
#define PT_ERROR 0x000Au
#define PT_BOOLEAN 0x000Bu
#define PT_I8 0x0014u
#define PT_UNICODE 0x001Fu
#define PT_SYSTIME 0x0040u
#define PT_BINARY 0x0102u

constexpr ULONG PROP_TYPE(ULONG tag) { return tag & 0xFFFFu; }
constexpr ULONG PROP_ID(ULONG tag) { return tag >> 16; }
constexpr ULONG PROP_TAG(ULONG type, ULONG id) { return (id << 16) | type; }
constexpr ULONG CHANGE_PROP_TYPE(ULONG tag, ULONG type) { return (tag & 0xFFFF0000u) | type; }

#define PR_ENTRYID 0x0FFF0102u
#define PR_OBJECT_TYPE 0x0FFE0003u
#define PR_PARENT_ENTRYID 0x0E090102u
#define PR_DISPLAY_NAME_W 0x3001001Fu
#define PR_LAST_MODIFICATION_TIME 0x30080040u
#define PR_MESSAGE_CLASS_W 0x001A001Fu
#define PR_SUBJECT_W 0x0037001Fu
#define PR_MESSAGE_FLAGS 0x0E070003u
#define PR_MESSAGE_SIZE 0x0E080003u
#define PR_MESSAGE_DELIVERY_TIME 0x0E060040u
#define PR_RECIPIENT_TYPE 0x0C150003u
#define PR_ADDRTYPE_W 0x3002001Fu
#define PR_EMAIL_ADDRESS_W 0x3003001Fu
#define PR_ROWID 0x30000003u
#define PR_IPM_SUBTREE_ENTRYID 0x35E00102u
#define PR_IPM_OUTBOX_ENTRYID 0x35E20102u
#define PR_IPM_WASTEBASKET_ENTRYID 0x35E30102u
#define PR_IPM_SENTMAIL_ENTRYID 0x35E40102u
// The special folders of the "SMS" store that are not standard tags: the Inbox and Drafts.
#define PR_CE_IPM_INBOX_ENTRYID 0x81060102u
#define PR_CE_IPM_DRAFTS_ENTRYID 0x81040102u

// ---- records ------------------------------------------------------------------------------------
struct ENTRYID {
  BYTE abFlags[4];
  BYTE ab[1];
};
using LPENTRYID = ENTRYID*;

struct SBinary {
  ULONG cb;
  LPBYTE lpb;
};

union PV {
  SHORT i;
  LONG l;
  USHORT b;  // PT_BOOLEAN: 16 bits
  LONGLONG li;
  FILETIME ft;
  LPWSTR lpszW;
  SBinary bin;
  SCODE err;
};

struct SPropValue {
  ULONG ulPropTag;
  ULONG dwAlignPad;
  PV Value;
};
using LPSPropValue = SPropValue*;

struct SPropTagArray {
  ULONG cValues;
  ULONG aulPropTag[1];
};
using LPSPropTagArray = SPropTagArray*;
#define SizedSPropTagArray(n, name) \
  struct {                          \
    ULONG cValues;                  \
    ULONG aulPropTag[n];            \
  } name

struct SPropProblem {
  ULONG ulIndex;
  ULONG ulPropTag;
  SCODE scode;
};
struct SPropProblemArray {
  ULONG cProblem;
  SPropProblem aProblem[1];
};
using LPSPropProblemArray = SPropProblemArray*;

struct SRow {
  ULONG ulAdrEntryPad;
  ULONG cValues;
  LPSPropValue lpProps;
};
struct SRowSet {
  ULONG cRows;
  SRow aRow[1];
};
using LPSRowSet = SRowSet*;

struct ADRENTRY {
  ULONG ulReserved1;
  ULONG cValues;
  LPSPropValue rgPropVals;
};
struct ADRLIST {
  ULONG cEntries;
  ADRENTRY aEntries[1];
};
using LPADRLIST = ADRLIST*;
constexpr size_t CbNewADRLIST(ULONG entries) { return offsetof(ADRLIST, aEntries) + entries * sizeof(ADRENTRY); }
constexpr size_t CbNewSRowSet(ULONG rows) { return offsetof(SRowSet, aRow) + rows * sizeof(SRow); }
constexpr size_t CbNewSPropTagArray(ULONG tags) { return offsetof(SPropTagArray, aulPropTag) + tags * sizeof(ULONG); }

struct SBinaryArray {
  ULONG cValues;
  SBinary* lpbin;
};
using ENTRYLIST = SBinaryArray;
using LPENTRYLIST = ENTRYLIST*;

struct OBJECT_NOTIFICATION {
  ULONG cbEntryID;
  LPENTRYID lpEntryID;
  ULONG ulObjType;
  ULONG cbParentID;
  LPENTRYID lpParentID;
  ULONG cbOldID;
  LPENTRYID lpOldID;
  ULONG cbOldParentID;
  LPENTRYID lpOldParentID;
  LPSPropTagArray lpPropTagArray;
};
struct NOTIFICATION {
  ULONG ulEventType;
  ULONG ulAlignPad;
  union {
    OBJECT_NOTIFICATION obj;
  } info;
};
using LPNOTIFICATION = NOTIFICATION*;

// ---- interfaces ---------------------------------------------------------------------------------
// This library's interface ids ({504D530n-0000-0000-C000-000000000046}); QueryInterface answers
// an object's own interface, its bases and IID_IUnknown.
inline constexpr IID IID_IMAPIAdviseSink = {0x504D5301, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPITable = {0x504D5302, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPIProp = {0x504D5303, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMessage = {0x504D5304, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPIFolder = {0x504D5305, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMsgStore = {0x504D5306, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IMAPISession = {0x504D5307, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IMAPIAdviseSink : public IUnknown {
 public:
  virtual ULONG OnNotify(ULONG count, LPNOTIFICATION notifications) = 0;

 protected:
  ~IMAPIAdviseSink() = default;
};

class IMAPITable : public IUnknown {
 public:
  // The columns of the rows QueryRows gives (the table's default columns until called).
  virtual HRESULT SetColumns(LPSPropTagArray columns, ULONG flags) = 0;
  // Up to `count` rows from the cursor on, in a MAPIAllocateBuffer block (FreeProws); no rows
  // left gives cRows 0.
  virtual HRESULT QueryRows(LONG count, ULONG flags, LPSRowSet* rows) = 0;
  virtual HRESULT GetRowCount(ULONG flags, ULONG* count) = 0;
  // Back to the first row (the only origin supported, BOOKMARK_BEGINNING).
  virtual HRESULT SeekRow(ULONG bookmark, LONG count, LONG* sought) = 0;

 protected:
  ~IMAPITable() = default;
};
#define BOOKMARK_BEGINNING 0u

class IMAPIProp : public IUnknown {
 public:
  // The values of `tags` (null: every stored property) in one MAPIAllocateBuffer block. A
  // property missing, or stored with another type, comes back as PT_ERROR with
  // MAPI_E_NOT_FOUND and the call answers MAPI_W_ERRORS_RETURNED.
  virtual HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) = 0;
  // Writes the values in one transaction; a value of an unsupported type is a problem
  // (MAPI_E_BAD_VALUE in `problems` when asked for) and nothing is written.
  virtual HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) = 0;
  virtual HRESULT DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) = 0;
  virtual HRESULT SaveChanges(ULONG flags) = 0;

 protected:
  ~IMAPIProp() = default;
};
#define MAPI_E_BAD_VALUE static_cast<HRESULT>(0x80040301u)

class IMessage : public IMAPIProp {
 public:
  virtual HRESULT GetRecipientTable(ULONG flags, IMAPITable** table) = 0;
  // MODRECIP_ADD appends the rows; MODRECIP_REMOVE removes the rows whose PR_ROWID is given;
  // 0 replaces every recipient by the rows.
  virtual HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) = 0;

 protected:
  ~IMessage() = default;
};

class IMAPIFolder : public IMAPIProp {
 public:
  virtual HRESULT GetContentsTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT CreateMessage(const IID* iid, ULONG flags, IMessage** message) = 0;
  // Copies (or with MESSAGE_MOVE moves) the messages of this folder into `destination` (an
  // IMAPIFolder of the same store). Ids that are not messages of this folder are skipped and the
  // call answers MAPI_W_PARTIAL_COMPLETION.
  virtual HRESULT CopyMessages(LPENTRYLIST messages, const IID* iid, LPVOID destination, ULONG_PTR ui_param,
                               LPVOID progress, ULONG flags) = 0;
  virtual HRESULT DeleteMessages(LPENTRYLIST messages, ULONG_PTR ui_param, LPVOID progress, ULONG flags) = 0;

 protected:
  ~IMAPIFolder() = default;
};
#define MAPI_W_PARTIAL_COMPLETION static_cast<HRESULT>(0x00040680u)

class IMsgStore : public IMAPIProp {
 public:
  // Opens a folder or message of this store (MAPI_STORE for the store's own id, an extra
  // reference to this object).
  virtual HRESULT OpenEntry(ULONG size, LPENTRYID id, const IID* iid, ULONG flags, ULONG* type,
                            IUnknown** object) = 0;
  // Changes of the whole store (null id) or of the object whose id is given (the object itself,
  // or a message whose parent it is), of the events in `mask`.
  virtual HRESULT Advise(ULONG size, LPENTRYID id, ULONG mask, IMAPIAdviseSink* sink, ULONG* connection) = 0;
  // Waits for a notification of this connection that is being delivered on another thread.
  virtual HRESULT Unadvise(ULONG connection) = 0;

 protected:
  ~IMsgStore() = default;
};

class IMAPISession : public IUnknown {
 public:
  // Rows of PR_ENTRYID, PR_DISPLAY_NAME_W (by default) of every store.
  virtual HRESULT GetMsgStoresTable(ULONG flags, IMAPITable** table) = 0;
  virtual HRESULT OpenMsgStore(ULONG_PTR ui_param, ULONG size, LPENTRYID id, const IID* iid, ULONG flags,
                               IMsgStore** store) = 0;
  virtual HRESULT OpenEntry(ULONG size, LPENTRYID id, const IID* iid, ULONG flags, ULONG* type,
                            IUnknown** object) = 0;
  virtual HRESULT Logoff(ULONG_PTR ui_param, ULONG flags, ULONG reserved) = 0;

 protected:
  ~IMAPISession() = default;
};

// ---- functions ----------------------------------------------------------------------------------
HRESULT MAPIInitialize(LPVOID init);
void MAPIUninitialize();
// MAPI_E_NOT_INITIALIZED before MAPIInitialize; MAPI_E_CORRUPT_STORE for a store file that is
// not a sound store; MAPI_E_BUSY when another process holds it locked past the wait.
HRESULT MAPILogonEx(ULONG_PTR ui_param, LPWSTR profile, LPWSTR password, ULONG flags, IMAPISession** session);
// A block freed with MAPIFreeBuffer, with every block MAPIAllocateMore hung on it.
SCODE MAPIAllocateBuffer(ULONG bytes, LPVOID* buffer);
SCODE MAPIAllocateMore(ULONG bytes, LPVOID parent, LPVOID* buffer);
ULONG MAPIFreeBuffer(LPVOID buffer);
// Frees every row's values and the row set.
void FreeProws(LPSRowSet rows);

namespace platform::msgstore {

inline constexpr ULONG kEntryIdBytes = 20;

// The middle word of the next message's entry id made by this process (0: drawn at random), so
// a test can make two messages whose ids differ only in their serial.
void SetNextMessageStamp(uint32_t stamp);
// Closes this process's connection to the current device's store (tests call it before their
// device goes); the next call opens it again.
void CloseStore();

}  // namespace platform::msgstore
