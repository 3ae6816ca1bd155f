/*
 * Creates, hands out and releases the records that make up a SIP call, and holds the toolkit's
 * global settings and id counters. uak_ivk_uaInitCall assembles a call object from the smaller
 * init calls, the getters share its members by reference, and the free calls give up one reference
 * each. Real cleanup, such as closing sockets and freeing application data, happens in destructors
 * when the last reference goes. The globals are changed without a lock, so callers on several
 * threads must order the calls themselves.
 */
#include "ims/sip_toolkit/call_object.h"

#include <memory>

#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/src/toolkit_error.h"
#include "ims/sip_toolkit/src/txn_store_ops.h"

namespace sip {

using toolkit_detail::fail;
using toolkit_detail::kLevelInvocation;
using toolkit_detail::ok;

namespace {

// Empty before uak_ivk_uaInitToolkit and after uak_ivk_uaDeInitToolkit.
std::unique_ptr<Uak_st_toolkitData> gToolkit;
std::uint32_t gNextCallObjectId = 1;
std::uint32_t gNextTxnId = 1;

// Hands out the current number and moves on. After 0xFFFFFFFF comes 1, so counting never reaches
// 0. Numbers can repeat after a wrap, as nothing checks whether an old one is still in use.
std::uint32_t take(std::uint32_t& counter) {
  std::uint32_t v = counter;
  counter = v == 0xFFFFFFFFu ? 1 : v + 1;
  return v;
}

// Records come from the record allocator, which does not report exhaustion, so the
// out-of-memory code of the constructors is not reached.
template <class T>
int makeRecord(Ref<T>* out) {
  *out = make<T>();
  return 1;
}

// Shared by the getters: the caller receives another reference to the same record, so changes made
// through it affect the call. A missing member is an error and leaves out as it was.
template <class T>
int handOut(const Ref<T>& member, Ref<T>* out, Uak_st_error* err, const char* what) {
  if (!member) return fail(err, kLevelInvocation, kErrInvalidParam, what);
  *out = member;
  return ok(err);
}

}  // namespace

Uak_st_txnRecordBase::~Uak_st_txnRecordBase() {
  // Sockets of kind 0 or 1 are left open; for other kinds this record is the owner and closes the
  // socket through the adapter, unless the descriptor is -1. The record's last reference must
  // therefore not go while the socket is still needed.
  if (socketKind != 1 && socketKind != 0 && socketFd != -1) uak_cbk_uaCloseSocket(socketFd, socketKind);
}

Uak_st_appData::~Uak_st_appData() {
  // The data belongs to the application, so the adapter's callback frees it, and only if some was
  // set.
  if (data) uak_cbk_uaFreeApplicationData(data);
}

namespace {
// Counts objects from constructor to destructor, so a call that someone still holds a reference to
// is included even after uak_ivk_uaFreeCallObject.
std::size_t gLiveCallObjects = 0;
}  // namespace

std::size_t uak_fn_uaLiveCallObjects() { return gLiveCallObjects; }

Uak_st_callObject::Uak_st_callObject() { ++gLiveCallObjects; }

Uak_st_callObject::~Uak_st_callObject() {
  // The count drops first, so a callback run while the members go no longer finds this call in it.
  // Each reset below gives up this object's reference only; a transaction held elsewhere lives on.
  --gLiveCallObjects;
  // The order in which the members go: the adapter may look at what is left of the call.
  sessionTimer.reset();
  commonInfo.reset();
  uacTransaction.reset();
  uasTransaction.reset();
  callInfo.reset();
  overlapTransInfo.clear();
  persistentHeaders.clear();
  persistentMsgBodies.clear();
  appData.reset();
  initData.reset();
  mediaInfo.reset();
}

// Can be called again at any time to start over with new settings. The former toolkit is torn down
// before the new one is built, so if the store can't be initialised no toolkit is left. Call
// object ids restart at 1, whereas transaction ids carry on.
int uak_ivk_uaInitToolkit(const Uak_st_toolkitInit* init, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitToolkit(): error parameter is invalid");
  if (!init) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitToolkit(): init data is invalid");
  uak_ivk_uaDeInitToolkit();
  auto t = std::make_unique<Uak_st_toolkitData>();
  t->adapterCallback = init->adapterCallback;
  t->adapterValue = init->adapterValue;
  t->compareMode = init->compareMode;
  t->noAnswerTimeout = 180000;
  t->storeLookupHook = init->storeLookupHook;
  t->storeAddHook = init->storeAddHook;
  t->imResolverHook = init->imResolverHook;
  const toolkit_detail::TxnStoreOps& store = toolkit_detail::txnStoreOps();
  // The built-in store is used only if the application gave no lookup hook and a store has been
  // registered. ownStore records that it was set up here, which tells the teardown to free it.
  if (!init->storeLookupHook && store.init) {
    Error e = kErrNone;
    if (!store.init(&e)) return fail(err, kLevelInvocation, e, "Initialising hash for transaction structures failed");
    t->ownStore = true;
  }
  // The settings become visible only now, after the store is ready, so a half-built toolkit is
  // never published.
  gToolkit = std::move(t);
  gNextCallObjectId = 1;
  return ok(err);
}

int uak_ivk_uaDeInitToolkit() {
  // The store has to be freed before the toolkit data, because the ownStore flag is read from it.
  // Without a toolkit nothing happens, so repeated calls do no harm.
  if (gToolkit && gToolkit->ownStore && toolkit_detail::txnStoreOps().free) toolkit_detail::txnStoreOps().free();
  gToolkit.reset();
  return 1;
}

// Gives a plain pointer that is null without a toolkit. It must not be kept across a new init or a
// deinit, since both destroy the object behind it.
Uak_st_toolkitData* uak_toolkitData() { return gToolkit.get(); }

namespace toolkit_detail {
// The table is created on first use, so code running during static initialisation can already fill
// it in, whatever order the files are initialised in.
TxnStoreOps& txnStoreOps() {
  static TxnStoreOps ops;
  return ops;
}
}  // namespace toolkit_detail

// Calls that are still alive keep their ids, so new calls may receive the same numbers again.
int uak_fn_uaInitCallObjectIdCounter(Uak_st_error* err) {
  gNextCallObjectId = 1;
  return ok(err);
}

std::uint32_t uak_fn_uaNextCallObjectId() { return take(gNextCallObjectId); }
std::uint32_t uak_fn_uaNextTxnId() { return take(gNextTxnId); }

// Lets the wrap be reached directly: with the next id set to 0xFFFFFFFF, the first call gets that
// value and the second gets 1.
void uak_fn_uaSetCountersForTest(std::uint32_t nextCallObjectId, std::uint32_t nextTxnId) {
  gNextCallObjectId = nextCallObjectId;
  gNextTxnId = nextTxnId;
}

// A key already present is replaced by an empty one; other holders of the old key keep it.
int uak_ivk_uaInitCallObjectKey(Uak_st_commonInfo* commonInfo, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCallObjectKey(): error parameter is invalid");
  if (!commonInfo) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCallObjectKey(): invalid parameter");
  Ref<Uak_st_callObjectKey> key;
  if (!makeRecord(&key)) return 0;
  commonInfo->key = std::move(key);
  return ok(err);
}

// Builds the record with an empty key and typed From and To headers. It is handed over as the last
// step, so on failure the caller's reference is unchanged and the partial record is released.
int uak_ivk_uaInitCommonInfo(Ref<Uak_st_commonInfo>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCommonInfo(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCommonInfo(): invalid parameter");
  Ref<Uak_st_commonInfo> ci;
  if (!makeRecord(&ci)) return 0;
  // The inner error code is passed on while the text is replaced by this method's own, so the
  // cause stays readable from the code.
  if (!uak_ivk_uaInitCallObjectKey(ci.get(), err))
    return fail(err, kLevelInvocation, err->code, "uak_ivk_uaInitCommonInfo( ): Failed to initialise CallObjectKey");
  Error e = kErrNone;
  if (!sip_initSipHeader(&ci->from, SipHdrTypeFrom, &e) || !sip_initSipHeader(&ci->to, SipHdrTypeTo, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaInitCommonInfo( ): Failed to initialise From/To header");
  *out = std::move(ci);
  return ok(err);
}

// Creates the record directly in the caller's reference, since nothing after that can fail
// halfway. The transport, application data and session timer calls do the same.
int uak_ivk_uaInitCallInfo(Ref<Uak_st_callInfo>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCallInfo(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCallInfo(): invalid parameter");
  return makeRecord(out) && ok(err);
}

int uak_ivk_uaInitTransportInfo(Ref<Uak_st_transportInfo>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitTransportInfo(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitTransportInfo(): invalid parameter");
  return makeRecord(out) && ok(err);
}

namespace {
// Does the work for both transaction kinds. They draw from one id counter, so an overlap record
// and a normal transaction do not share an id until the counter wraps or is reset. An id is used
// up even if the destination record can't be created, and name serves as the text for both
// parameter errors.
template <class T>
int initTxnRecord(Ref<T>* out, Uak_st_error* err, const char* name) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, name);
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, name);
  Ref<T> t;
  if (!makeRecord(&t)) return 0;
  t->txnId = uak_fn_uaNextTxnId();
  if (!uak_ivk_uaInitTransportInfo(&t->destInfo, err)) return 0;
  *out = std::move(t);
  return ok(err);
}
}  // namespace

int uak_ivk_uaInitTransaction(Ref<Uak_st_transaction>* out, Uak_st_error* err) {
  return initTxnRecord(out, err, "uak_ivk_uaInitTransaction(): Failed to initialise Transaction");
}

int uak_ivk_uaInitOverlapTransInfo(Ref<Uak_st_overlapTransInfo>* out, Uak_st_error* err) {
  return initTxnRecord(out, err, "uak_ivk_uaInitOverlapTransInfo(): Failed to initialise Overlap Transaction");
}

int uak_ivk_uaInitAppData(Ref<Uak_st_appData>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitAppData(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitAppData(): invalid parameter");
  return makeRecord(out) && ok(err);
}

// The correlation name groups lists so that they can be found and removed later, as the
// authorization code does with its credentials. A null name leaves the list's default in place.
int uak_ivk_uaInitHeaderList(Ref<Uak_st_headerList>* out, std::uint32_t type, const char* correlation,
                             Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitHeaderList(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitHeaderList(): invalid parameter");
  Ref<Uak_st_headerList> l;
  if (!makeRecord(&l)) return 0;
  l->type = type;
  if (correlation) l->correlation = correlation;
  *out = std::move(l);
  return ok(err);
}

int uak_ivk_uaInitMsgBody(Ref<Uak_st_msgBody>* out, const char* correlation, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitMsgBody(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitMsgBody(): invalid parameter");
  Ref<Uak_st_msgBody> b;
  if (!makeRecord(&b)) return 0;
  if (correlation) b->correlation = correlation;
  *out = std::move(b);
  return ok(err);
}

int uak_ivk_uaInitSessionTimerInfo(Ref<Uak_st_sessionTimerInfo>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitSessionTimerInfo(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitSessionTimerInfo(): invalid parameter");
  return makeRecord(out) && ok(err);
}

// Declared ahead so that its address can be stored below as the default Call-ID generator.
std::string uak_fn_uaGenerateCallIdValue(Uak_st_appData* appData);

// Prepares a profile with a From header, separate transport records for the registrar and for
// ordinary traffic, and session parameters. As with the common info, the caller's reference is set
// only once everything is complete.
int uak_ivk_uaInitInitData(Ref<Uak_st_initData>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitInitData(): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitInitData(): invalid parameter");
  Ref<Uak_st_initData> p;
  if (!makeRecord(&p)) return 0;
  Error e = kErrNone;
  if (!sip_initSipHeader(&p->from, SipHdrTypeFrom, &e))
    return fail(err, kLevelInvocation, kErrListInit, "uak_ivk_uaInitInitData(): Failed to initialise From header");
  if (!uak_ivk_uaInitTransportInfo(&p->registrar, err) || !uak_ivk_uaInitTransportInfo(&p->transport, err))
    return fail(err, kLevelInvocation, kErrProfileTransport, "uak_ivk_uaInitInitData(): Failed to initialise transport");
  // Shares its error code with the transport failure above; only the text tells them apart.
  if (!uak_ivk_uaInitSessionParam(&p->sessionParam, err))
    return fail(err, kLevelInvocation, kErrProfileTransport, "uak_ivk_uaInitInitData(): Failed to initialise session parameters");
  // The default generator can be replaced in the finished profile by storing another function
  // here.
  p->callIdFunction = uak_fn_uaGenerateCallIdValue;
  *out = std::move(p);
  return ok(err);
}

// Creates a call with its members in place, except for the profile, which has to be attached with
// uak_ivk_uaSetInitDataInCallObject. If a member fails, the local reference releases what was
// built so far, and the destructor brings the live count down again. The call object id is used up
// all the same.
int uak_ivk_uaInitCall(Ref<Uak_st_callObject>* out, Uak_st_error* err) {
  if (!err) return fail(nullptr, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCall( ): error parameter is invalid");
  if (!out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaInitCall( ): invalid parameter");
  Ref<Uak_st_callObject> co;
  if (!makeRecord(&co)) return 0;
  co->callObjectId = uak_fn_uaNextCallObjectId();
  // Evaluation runs left to right and stops at the first failure. The UAC transaction therefore
  // gets the lower id: with the counter at 1 it receives 1 and the UAS transaction 2.
  if (!uak_ivk_uaInitCommonInfo(&co->commonInfo, err) || !uak_ivk_uaInitSessionTimerInfo(&co->sessionTimer, err) ||
      !uak_ivk_uaInitTransaction(&co->uacTransaction, err) || !uak_ivk_uaInitTransaction(&co->uasTransaction, err) ||
      !uak_ivk_uaInitCallInfo(&co->callInfo, err) || !uak_ivk_uaInitAppData(&co->appData, err) ||
      !uak_ivk_uaInitMediaHandling(&co->mediaInfo, err))
    return fail(err, kLevelInvocation, kErrCallObjectMember, "uak_ivk_uaInitCall( ):Failed to initialise a member of CallObject");
  *out = std::move(co);
  return ok(err);
}

// Gives up the caller's reference and empties it; the call itself ends only when no other
// reference is left. The free calls below work the same way and also accept null.
void uak_ivk_uaFreeCallObject(Ref<Uak_st_callObject>* callObject) {
  if (callObject) callObject->reset();
}
void uak_ivk_uaFreeCommonInfo(Ref<Uak_st_commonInfo>* commonInfo) {
  if (commonInfo) commonInfo->reset();
}
void uak_ivk_uaFreeCallInfo(Ref<Uak_st_callInfo>* callInfo) {
  if (callInfo) callInfo->reset();
}
void uak_ivk_uaFreeTransaction(Ref<Uak_st_transaction>* txn) {
  if (txn) txn->reset();
}
void uak_ivk_uaFreeOverlapTransInfo(Ref<Uak_st_overlapTransInfo>* txn) {
  if (txn) txn->reset();
}
void uak_ivk_uaFreeAppData(Ref<Uak_st_appData>* appData) {
  if (appData) appData->reset();
}
void uak_ivk_uaFreeInitData(Ref<Uak_st_initData>* profile) {
  if (profile) profile->reset();
}
void uak_ivk_uaFreeHeaderList(Ref<Uak_st_headerList>* list) {
  if (list) list->reset();
}
void uak_ivk_uaFreeMsgBody(Ref<Uak_st_msgBody>* body) {
  if (body) body->reset();
}

// This and the following getters check their arguments and then share the member through handOut.
// The record stays alive as long as the caller keeps the reference, even if the call object goes
// first.
int uak_ivk_uaGetCommonInfoFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_commonInfo>* out,
                                          Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetCommonInfoFromCallObject(): invalid parameter");
  return handOut(co->commonInfo, out, err, "uak_ivk_uaGetCommonInfoFromCallObject(): No CommonInfo in call-object");
}

int uak_ivk_uaGetCallInfoFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_callInfo>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetCallInfoFromCallObject(): invalid parameter");
  return handOut(co->callInfo, out, err, "uak_ivk_uaGetCallInfoFromCallObject(): No CallInfo in call-object");
}

int uak_ivk_uaGetMediaInfo(const Uak_st_callObject* co, Ref<Uak_st_mediaHandling>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetMediaInfo(): invalid parameter");
  return handOut(co->mediaInfo, out, err, "uak_ivk_uaGetMediaInfo():  pMediaInfo in pObject is invalid ");
}

int uak_ivk_uaGetAppDataFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_appData>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetAppDataFromCallObject(): invalid parameter");
  return handOut(co->appData, out, err, "uak_ivk_uaGetAppDataFromCallObject(): No AppData in call-object");
}

// Fails until a profile has been attached, because uak_ivk_uaInitCall does not create one.
int uak_ivk_uaGetInitDataFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_initData>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetInitDataFromCallObject(): invalid parameter");
  return handOut(co->initData, out, err, "uak_ivk_uaGetInitDataFromCallObject(): No InitData in call-object");
}

int uak_ivk_uaGetTransactionFromCallObject(const Uak_st_callObject* co, std::uint32_t which,
                                           Ref<Uak_st_transaction>* out, Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetTransactionFromCallObject(): invalid parameter");
  // The value 1 selects the UAS side; any other number gives the UAC transaction and no error.
  if (which == 1) return handOut(co->uasTransaction, out, err, "No UAS transaction in call-object");
  return handOut(co->uacTransaction, out, err, "No UAC transaction in call-object");
}

int uak_ivk_uaGetCallObjectKeyFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_callObjectKey>* out,
                                             Uak_st_error* err) {
  // The key sits inside the common info, so a call without that record is treated as an invalid
  // parameter, while a missing key has its own message.
  if (!co || !out || !co->commonInfo)
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetCallObjectKeyFromCallObject(): invalid parameter");
  return handOut(co->commonInfo->key, out, err, "uak_ivk_uaGetCallObjectKeyFromCallObject(): No key in call-object");
}

int uak_ivk_uaGetDestInfoFromTransaction(const Uak_st_transaction* txn, const Uak_st_overlapTransInfo* overlap,
                                         Ref<Uak_st_transportInfo>* out, Uak_st_error* err) {
  if (!out || (!txn && !overlap))
    return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetDestInfoFromTransaction(): invalid parameter");
  // The overlap record is preferred when both are given. At least one must be present, which the
  // check above ensures before txn is used.
  const Ref<Uak_st_transportInfo>& d = overlap ? overlap->destInfo : txn->destInfo;
  return handOut(d, out, err, "uak_ivk_uaGetDestInfoFromTransaction(): No destination info");
}

int uak_ivk_uaGetTransportInfoFromInitData(const Uak_st_initData* profile, Ref<Uak_st_transportInfo>* out,
                                           Uak_st_error* err) {
  if (!profile || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetTransportInfoFromInitData(): invalid parameter");
  return handOut(profile->transport, out, err, "uak_ivk_uaGetTransportInfoFromInitData(): No transport info");
}

int uak_ivk_uaGetRegistrarInfoFromInitData(const Uak_st_initData* profile, Ref<Uak_st_transportInfo>* out,
                                           Uak_st_error* err) {
  if (!profile || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetRegistrarInfoFromInitData(): invalid parameter");
  return handOut(profile->registrar, out, err, "uak_ivk_uaGetRegistrarInfoFromInitData(): No registrar info");
}

int uak_ivk_uaGetSessionTimerInfoFromCallObjec(const Uak_st_callObject* co, Ref<Uak_st_sessionTimerInfo>* out,
                                               Uak_st_error* err) {
  if (!co || !out) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaGetSessionTimerInfoFromCallObjec(): invalid parameter");
  return handOut(co->sessionTimer, out, err, "uak_ivk_uaGetSessionTimerInfoFromCallObjec(): No session timer info");
}

int uak_ivk_uaSetInitDataInCallObject(Uak_st_callObject* co, const Ref<Uak_st_initData>& profile, Uak_st_error* err) {
  if (!co || !profile) return fail(err, kLevelInvocation, kErrInvalidParam, "uak_ivk_uaSetInitDataInCallObject(): invalid parameter");
  // The profile is shared, not copied, so several calls can use the same one and a later change to
  // it shows in each of them. A profile attached earlier loses this call's reference.
  co->initData = profile;
  return ok(err);
}

}  // namespace sip
