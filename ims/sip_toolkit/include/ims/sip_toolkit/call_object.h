// Call objects: one dialog (or one stand-alone transaction) as a tree of counted records, the
// user profile it is formed from, the toolkit's one instance and its two counters.
//
// Every record is a counted record of the message model (`Counted`, `Ref`): a constructor starts
// it at 1, a release drops one reference and frees the record and its members at 0. Accessors
// named get ... from ... hand out a `Ref` (one more count) that the caller drops. Operations take
// the toolkit error record last, return 1 (2016) or 0; without an error record they report their
// text through the error printer and return 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/media.h"
#include "ims/sip_toolkit/txn_records.h"

namespace sip {

// Toolkit error codes used by the call-object operations.
inline constexpr Error kErrCallObjectMember = 2036;
inline constexpr Error kErrProfileTransport = 2042;
inline constexpr Error kErrListInit = 2051;
inline constexpr Error kErrStackInit = 2053;

// How a message relates to a call object (`Uak_ty_txnClass`).
enum Uak_ty_txnClass : std::uint32_t {
  kTxnClassCallUac = 0,
  kTxnClassCallUas = 1,
  kTxnClassOverlap = 2,
  kTxnClassOtherUac = 3,
  kTxnClassOtherUas = 4,
  kTxnClassInvalid = 5,
};

struct Uak_st_callObjectKey : Counted {
  SipHeader localHeader;   // type 44 until the first message fills it
  SipHeader remoteHeader;
  std::string callId;
  std::string localViaBranch;   // branch of the last request sent
  std::string remoteViaBranch;  // branch of the request received
  std::uint32_t callDirection = 0;  // 1 made by a local request, 2 by a received one
};

struct Uak_st_commonInfo : Counted {
  Ref<Uak_st_callObjectKey> key;
  SipHeader from{SipHdrTypeFrom, {}};
  SipHeader to{SipHdrTypeTo, {}};
  Ref<SipAddrSpec> remoteTarget;
  std::vector<SipHeader> contacts;
  std::uint32_t routeSetProvisional = 0;
  std::uint32_t inviteHadSdp = 0;
  std::uint32_t remoteCseq = 0;
  std::uint32_t localCseq = 1;
  std::string callId;
  std::uint32_t transportScheme = 0;  // 0 none, 1 UDP, 2 TCP
  std::uint32_t cancelState = 0;      // 1 CANCEL sent, 2 its final response arrived
  std::uint32_t localRseq = 1;
  std::uint32_t lastRemoteRseq = 0;
  std::uint32_t rprCseq = 0;
  std::string lastRequestMethod;
  std::uint32_t overlapCseq = 1;
  std::uint32_t remoteOverlapCseq = 0;
  std::uint32_t overrideFlag = 0;
  Uak_st_timerHandle noAnswerTimer = 0;
  std::vector<SipHeader> routeSet;
  std::string authText;
};

struct Uak_st_callInfo : Counted {
  std::uint32_t callState = 1;
  std::uint32_t inviteInProgress = 0;
  std::uint32_t contactAllKinds = 0;
};

// Headers of one type kept together, found again by their correlation text.
struct Uak_st_headerList : Counted {
  std::uint32_t type = SipHdrTypeNone;
  std::vector<SipHeader> headers;
  std::string correlation;
};

struct Uak_st_msgBody : Counted {
  Ref<SipMsgBody> body;
  std::string correlation;
};

// What both kinds of transaction record hold. A stream socket of the record (kind other than 0
// and 1, descriptor not -1) is closed through the adapter when the record goes.
struct Uak_st_txnRecordBase : Counted {
  Uak_st_txnRecordBase() = default;
  ~Uak_st_txnRecordBase();
  Uak_st_txnRecordBase(const Uak_st_txnRecordBase&) = delete;
  Uak_st_txnRecordBase& operator=(const Uak_st_txnRecordBase&) = delete;

  std::uint32_t txnId = 0;
  std::uint32_t txnState = 1;
  List<Uak_st_headerList> processedHeaders;
  List<Uak_st_headerList> unprocessedHeaders;
  List<SipMsgBody> msgBodies;
  Ref<SipMessage> lastMessage;
  Ref<SipMessage> lastRequestSent;
  Ref<Uak_st_transportInfo> destInfo;
  std::int32_t socketFd = -1;
  std::uint32_t socketKind = 1;
};

// A call transaction (INVITE, CANCEL, ACK, BYE) of one side.
struct Uak_st_transaction : Uak_st_txnRecordBase {
  Ref<Uak_st_txnKey> lastKey;
  Ref<Uak_st_txnKey> inviteKey;
};

// Any other transaction: PRACK, COMET or a reliable provisional response inside a pending
// INVITE, or a request of another method.
struct Uak_st_overlapTransInfo : Uak_st_txnRecordBase {
  std::uint32_t method = 0;  // `Uak_ty_method`
  std::string remoteViaBranch;
  std::uint32_t rseq = 0;
  std::uint32_t localCseq = 0;
  std::uint32_t remoteCseq = 0;
  Ref<Uak_st_txnKey> rprKey;
  Ref<Uak_st_txnKey> otherKey;
};

// The adapter's context of a call object; the adapter frees it when the last holder lets go.
struct Uak_st_appData : Counted {
  Uak_st_appData() = default;
  ~Uak_st_appData();
  Uak_st_appData(const Uak_st_appData&) = delete;
  Uak_st_appData& operator=(const Uak_st_appData&) = delete;
  void* data = nullptr;
};

// A header that the profile adds to requests: name and values, and "yes" for every request.
struct Uak_st_configExtraHeaders {
  Ref<SipParam> param;
  std::string flag;
};

using Uak_fn_callIdFunction = std::string (*)(Uak_st_appData* appData);

// The user profile a call object is formed from.
struct Uak_st_initData : Counted {
  SipHeader from{SipHdrTypeFrom, {}};
  std::string tagPrefix = "OVX";
  std::vector<SipHeader> contacts;
  Ref<Uak_st_transportInfo> registrar;
  Ref<Uak_st_transportInfo> transport;
  List<Uak_st_transportInfo> contactTransports;
  List<SipMsgBody> msgBodies;
  Ref<Uak_st_sessionParam> sessionParam;
  std::vector<Uak_st_configExtraHeaders> extraHeaders;
  Uak_fn_callIdFunction callIdFunction = nullptr;
  std::vector<SipHeader> preloadedRoutes;
};

// Refresher values of the session timer.
inline constexpr std::uint32_t kRefresherNone = 0;
inline constexpr std::uint32_t kRefresherLocal = 1;
inline constexpr std::uint32_t kRefresherRemote = 2;

// The session timer of a call object (see session_timer.h).
struct Uak_st_sessionTimerInfo : Counted {
  std::uint32_t refresher = kRefresherNone;
  std::uint32_t minSe = 0;            // s; 0 none
  std::uint32_t sessionInterval = 0;  // s; 0 none
  std::uint32_t peerSupportsTimer = 0;
  std::uint32_t pendingRequest = 2;  // 0 an INVITE, 1 an UPDATE carried Session-Expires; 2 none
  std::uint32_t negotiated = 0;      // 1 once a 2xx with Session-Expires (or a 422) went either way
  Uak_st_timerHandle timer = 0;
};

struct Uak_st_callObject : Counted {
  Uak_st_callObject();
  ~Uak_st_callObject();
  Uak_st_callObject(const Uak_st_callObject&) = delete;
  Uak_st_callObject& operator=(const Uak_st_callObject&) = delete;

  std::uint32_t callObjectId = 0;
  std::uint32_t inUse = 0;
  Ref<Uak_st_commonInfo> commonInfo;
  Ref<Uak_st_callInfo> callInfo;
  List<Uak_st_overlapTransInfo> overlapTransInfo;
  Ref<Uak_st_transaction> uacTransaction;
  Ref<Uak_st_transaction> uasTransaction;
  List<Uak_st_headerList> persistentHeaders;
  List<Uak_st_msgBody> persistentMsgBodies;
  Ref<Uak_st_appData> appData;
  Ref<Uak_st_initData> initData;
  Ref<Uak_st_sessionTimerInfo> sessionTimer;
  Ref<Uak_st_mediaHandling> mediaInfo;
};

// An adapter's own store of transactions in place of the toolkit's table: the lookup hands out
// the transaction of a matching key (`remove` 1 also takes it out; none: 0 with 2012), the add
// stores one under its key.
using Uak_fn_txnStoreLookup = int (*)(Ref<Uak_st_sipTxn>* out, const Uak_st_txnKey* key, void* hookArg,
                                      std::uint32_t remove, Error* err);
using Uak_fn_txnStoreAdd = int (*)(const Ref<Uak_st_sipTxn>& txn, void* hookArg, Error* err);
// Resolves an im URI into the text scheme ":" host [":" port]; 1 resolved, 0 not. The phone has
// no im resolution: none is given and every im URI stays unresolved.
using Uak_fn_imResolver = int (*)(std::string* out, const SipAddrSpec* im);

// The toolkit's one instance.
struct Uak_st_toolkitData : Counted {
  std::uint32_t noAnswerTimeout = 180000;  // ms
  std::uint32_t compareMode = 1;           // 0 tags only, else tags and full URIs
  void* adapterCallback = nullptr;
  std::uint32_t adapterValue = 0;
  Uak_fn_txnStoreLookup storeLookupHook = nullptr;
  Uak_fn_txnStoreAdd storeAddHook = nullptr;
  Uak_fn_imResolver imResolverHook = nullptr;
  bool ownStore = false;  // the toolkit made the transaction store (500 buckets) and frees it
};

// Without a lookup hook the toolkit makes its own transaction store (as `uak_fn_uaTxnStoreInit`).
struct Uak_st_toolkitInit {
  Uak_fn_txnStoreLookup storeLookupHook = nullptr;
  Uak_fn_txnStoreAdd storeAddHook = nullptr;
  std::uint32_t compareMode = 1;
  void* adapterCallback = nullptr;
  std::uint32_t adapterValue = 0;
  Uak_fn_imResolver imResolverHook = nullptr;
};

// Toolkit life cycle. The instance is reachable through `uak_toolkitData()` (none before init).
[[nodiscard]] int uak_ivk_uaInitToolkit(const Uak_st_toolkitInit* init, Uak_st_error* err);
int uak_ivk_uaDeInitToolkit();
Uak_st_toolkitData* uak_toolkitData();
// Call objects alive, for the tests' leak checks.
std::size_t uak_fn_uaLiveCallObjects();

// The call-object and transaction counters: each hands out its value and moves on; after
// 0xFFFFFFFF it continues at 1, so 0 is never handed out.
[[nodiscard]] int uak_fn_uaInitCallObjectIdCounter(Uak_st_error* err);
std::uint32_t uak_fn_uaNextCallObjectId();
std::uint32_t uak_fn_uaNextTxnId();
// Test seam: sets the counters' next values.
void uak_fn_uaSetCountersForTest(std::uint32_t nextCallObjectId, std::uint32_t nextTxnId);

// Constructors.
[[nodiscard]] int uak_ivk_uaInitCall(Ref<Uak_st_callObject>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitCommonInfo(Ref<Uak_st_commonInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitCallObjectKey(Uak_st_commonInfo* commonInfo, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitCallInfo(Ref<Uak_st_callInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitTransaction(Ref<Uak_st_transaction>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitOverlapTransInfo(Ref<Uak_st_overlapTransInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitAppData(Ref<Uak_st_appData>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitTransportInfo(Ref<Uak_st_transportInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitHeaderList(Ref<Uak_st_headerList>* out, std::uint32_t type, const char* correlation,
                                           Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitMsgBody(Ref<Uak_st_msgBody>* out, const char* correlation, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitInitData(Ref<Uak_st_initData>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaInitSessionTimerInfo(Ref<Uak_st_sessionTimerInfo>* out, Uak_st_error* err);

// Releases: drop one reference (none is accepted) and empty the caller's `Ref`; the last
// reference frees the record with its members.
void uak_ivk_uaFreeCallObject(Ref<Uak_st_callObject>* callObject);
void uak_ivk_uaFreeCommonInfo(Ref<Uak_st_commonInfo>* commonInfo);
void uak_ivk_uaFreeCallInfo(Ref<Uak_st_callInfo>* callInfo);
void uak_ivk_uaFreeTransaction(Ref<Uak_st_transaction>* txn);
void uak_ivk_uaFreeOverlapTransInfo(Ref<Uak_st_overlapTransInfo>* txn);
void uak_ivk_uaFreeAppData(Ref<Uak_st_appData>* appData);
void uak_ivk_uaFreeInitData(Ref<Uak_st_initData>* profile);
void uak_ivk_uaFreeHeaderList(Ref<Uak_st_headerList>* list);
void uak_ivk_uaFreeMsgBody(Ref<Uak_st_msgBody>* body);

// Counted accessors: 2015 when an argument is none or the member is absent.
[[nodiscard]] int uak_ivk_uaGetCommonInfoFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_commonInfo>* out,
                                                        Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetCallInfoFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_callInfo>* out,
                                                      Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetAppDataFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_appData>* out,
                                                     Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetInitDataFromCallObject(const Uak_st_callObject* co, Ref<Uak_st_initData>* out,
                                                      Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetMediaInfo(const Uak_st_callObject* co, Ref<Uak_st_mediaHandling>* out,
                                         Uak_st_error* err);
// `which` 1: the UAS transaction; any other value the UAC one.
[[nodiscard]] int uak_ivk_uaGetTransactionFromCallObject(const Uak_st_callObject* co, std::uint32_t which,
                                                         Ref<Uak_st_transaction>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetCallObjectKeyFromCallObject(const Uak_st_callObject* co,
                                                           Ref<Uak_st_callObjectKey>* out, Uak_st_error* err);
// The overlap record's destination when one is given, else the transaction's.
[[nodiscard]] int uak_ivk_uaGetDestInfoFromTransaction(const Uak_st_transaction* txn,
                                                       const Uak_st_overlapTransInfo* overlap,
                                                       Ref<Uak_st_transportInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetTransportInfoFromInitData(const Uak_st_initData* profile,
                                                         Ref<Uak_st_transportInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetRegistrarInfoFromInitData(const Uak_st_initData* profile,
                                                         Ref<Uak_st_transportInfo>* out, Uak_st_error* err);
[[nodiscard]] int uak_ivk_uaGetSessionTimerInfoFromCallObjec(const Uak_st_callObject* co,
                                                             Ref<Uak_st_sessionTimerInfo>* out, Uak_st_error* err);
// Releases the profile the call object held and keeps a reference to the new one.
[[nodiscard]] int uak_ivk_uaSetInitDataInCallObject(Uak_st_callObject* co, const Ref<Uak_st_initData>& profile,
                                                    Uak_st_error* err);

}  // namespace sip
