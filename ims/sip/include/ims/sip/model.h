// SIP message model: the parsed, in-memory form of SIP requests and responses and of SDP session
// descriptions.
//
// Every record carries a 16-bit reference count. A new record starts at 1 (owned by the `Ref`
// that `make` returns); every further `Ref` raises it and its destruction lowers it; the step to 0
// releases the members and the record. A record that hands out a member hands out a `Ref`, so the
// caller's reference is released when the caller drops it. Records are used on one thread only.
//
// Texts are owned strings; an empty string means "none". Every repeated member is a `List` of
// references kept in order; an element may be empty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sip {

// Toolkit error codes (`Uak_ty_error`) used by the message layer.
using Error = std::uint32_t;
inline constexpr Error kErrInvalidHeader = 2000;
inline constexpr Error kErrInvalidIndex = 2001;
inline constexpr Error kErrNoMemory = 2002;
inline constexpr Error kErrInvalidType = 2003;
inline constexpr Error kErrDoesNotExist = 2012;
inline constexpr Error kErrInvalidParam = 2015;
inline constexpr Error kErrNone = 2016;
inline constexpr Error kErrParser = 2017;
inline constexpr Error kErrIncomplete = 2021;      // "Maybe incomplete SIP Message"
inline constexpr Error kErrInfoIncomplete = 2022;  // "The info is incomplete"
inline constexpr Error kErrOverflow = 2027;        // number conversion out of range
inline constexpr Error kErrBufferOverflow = 2033;  // text does not fit the caller's buffer

// Allocation of every record. While a `RecordArenaScope` is open on the thread (the decoder opens
// one per message), records come from that scope's arena: one block of memory per message, handed
// out in order and given back whole once the scope has ended and the last of its records is
// freed. Other records come from a cache of freed blocks per size class on the freeing thread.
// Sanitizer builds bypass the cache and mark freed arena records, so that a use after free is
// still caught.
void* recordAlloc(std::size_t size);
void recordFree(void* p, std::size_t size) noexcept;

// One message's records: handed out in order from chunks and never freed one by one. The arena
// counts its live records and gives its chunks back once it is closed and the last record is
// freed, so a record that outlives its message keeps the arena's memory until it goes.
class RecordArena {
 public:
  static RecordArena* open();
  static void destroy(RecordArena* a) noexcept;

  void* alloc(std::size_t need) {
    if (static_cast<std::size_t>(end_ - cur_) < need) [[unlikely]]
      addChunk(need);
    char* b = cur_;
    cur_ += need;
    ++live_;
    return b;
  }
  // A record went; true when the arena is to be destroyed.
  bool release() { return --live_ == 0 && closed_; }
  // Its scope ended; true when the arena is to be destroyed.
  bool close() {
    closed_ = true;
    return live_ == 0;
  }

 private:
  struct Chunk {
    Chunk* next;
    std::size_t size;
  };
  explicit RecordArena(char* first);
  void addChunk(std::size_t need);

  char* first_;
  char* cur_;
  char* end_;
  Chunk* chunks_ = nullptr;
  std::size_t live_ = 0;
  bool closed_ = false;
};

class RecordArenaScope {
 public:
  // Opens an arena unless one is open on this thread already (nested decodes share it).
  RecordArenaScope();
  ~RecordArenaScope();
  RecordArenaScope(const RecordArenaScope&) = delete;
  RecordArenaScope& operator=(const RecordArenaScope&) = delete;

 private:
  RecordArena* arena_ = nullptr;
};

namespace record_detail {
// The arena of the scope open on this thread, if any.
inline constinit thread_local RecordArena* openArena = nullptr;
// Every record block starts with the arena it came from (none for a heap block).
struct BlockHeader {
  RecordArena* arena;
};
inline std::size_t blockSize(std::size_t size) { return sizeof(BlockHeader) + (size + 7) / 8 * 8; }
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPoisonFreed = true;
#elif defined(__has_feature)
inline constexpr bool kPoisonFreed = __has_feature(address_sanitizer);
#else
inline constexpr bool kPoisonFreed = false;
#endif
}  // namespace record_detail

// Base of every counted record. Allocation from an open arena and release into one are inline:
// a message has dozens of records.
struct Counted {
  std::uint16_t refCount = 1;

  static void* operator new(std::size_t size) {
    using namespace record_detail;
    if (RecordArena* a = openArena) {
      auto* h = static_cast<BlockHeader*>(a->alloc(blockSize(size)));
      h->arena = a;
      return h + 1;
    }
    return recordAlloc(size);
  }
  static void operator delete(void* p, std::size_t size) noexcept {
    using namespace record_detail;
    RecordArena* a = (static_cast<BlockHeader*>(p) - 1)->arena;
    if (a && !kPoisonFreed) {
      if (a->release()) RecordArena::destroy(a);
      return;
    }
    recordFree(p, size);
  }
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes over the reference a fresh record starts with.
  static Ref adopt(T* p) {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a reference to a record that someone else holds.
  static Ref share(T* p) {
    if (p) ++p->refCount;
    return adopt(p);
  }
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) ++p_->refCount;
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (p_ && --p_->refCount == 0) delete p_;
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  bool operator==(const Ref& o) const { return p_ == o.p_; }

 private:
  T* p_ = nullptr;
};

// A record type whose every member has its own initializer: made without zeroing its block
// first (a message has dozens of records).
template <class T>
inline constexpr bool kSelfInitialized = false;

template <class T, class... A>
Ref<T> make(A&&... args) {
  static_assert(alignof(T) <= 8, "record blocks are 8-byte aligned");
  if constexpr (sizeof...(A) == 0 && kSelfInitialized<T>) return Ref<T>::adopt(new T);
  else return Ref<T>::adopt(new T{std::forward<A>(args)...});
}

// Storage of the record lists: from the same place as the records (the open arena, if any), so
// that decoding a message costs no trip through the general allocator for its lists either.
template <class T>
struct RecordAllocator {
  using value_type = T;
  RecordAllocator() = default;
  template <class U>
  RecordAllocator(const RecordAllocator<U>&) {}
  T* allocate(std::size_t n) { return static_cast<T*>(Counted::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { Counted::operator delete(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const RecordAllocator<U>&) const {
    return true;
  }
};

template <class T>
using List = std::vector<Ref<T>, RecordAllocator<Ref<T>>>;

// Header types (`SipHdrType`).
enum SipHdrType : std::uint32_t {
  SipHdrTypeAllow = 0,
  SipHdrTypeAllowEvents = 1,
  SipHdrTypeAuthorization = 2,
  SipHdrTypeCallId = 3,
  SipHdrTypeContactAddress = 4,
  SipHdrTypeContactStar = 5,
  SipHdrTypeContact = 6,
  SipHdrTypeContentDisposition = 7,
  SipHdrTypeContentEncoding = 8,
  SipHdrTypeContentLength = 9,
  SipHdrTypeContentType = 10,
  SipHdrTypeCseq = 11,
  SipHdrTypeEvent = 12,
  SipHdrTypeExpiresDate = 13,
  SipHdrTypeExpiresDelta = 14,
  SipHdrTypeExpires = 15,
  SipHdrTypeAccept = 16,
  SipHdrTypeMinExpires = 17,
  SipHdrTypeFrom = 18,
  SipHdrTypeMaxForwards = 19,
  SipHdrTypeMimeVersion = 20,
  SipHdrTypeMinSE = 21,
  SipHdrTypeProxyAuthenticate = 22,
  SipHdrTypeProxyAuthorization = 23,
  SipHdrTypeRAck = 24,
  SipHdrTypeRecordRoute = 25,
  SipHdrTypeReferredBy = 26,
  SipHdrTypeReferTo = 27,
  SipHdrTypeReplaces = 28,
  SipHdrTypeRequire = 29,
  SipHdrTypeRoute = 30,
  SipHdrTypeRSeq = 31,
  SipHdrTypeSessionExpires = 32,
  SipHdrTypeSubscriptionState = 33,
  SipHdrTypeSupported = 34,
  SipHdrTypeTimestamp = 35,
  SipHdrTypeTo = 36,
  SipHdrTypeUnsupported = 37,
  SipHdrTypeVia = 38,
  SipHdrTypeWwwAuthenticate = 39,
  SipHdrTypeExtension = 40,
  SipHdrTypeRetryAfterDate = 41,
  SipHdrTypeRetryAfterDelta = 42,
  SipHdrTypeRetryAfter = 43,
  SipHdrTypeNone = 44,
};
inline constexpr std::uint32_t kHeaderTypeCount = 45;

enum SipMessageKind : std::uint32_t { SipMessageRequest = 0, SipMessageResponse = 1 };

// The values of a parameter. Nearly every parameter has one value, which is kept inline.
class SipValueList {
 public:
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const std::string& operator[](std::size_t i) const { return i == 0 ? first_ : more_[i - 1]; }
  std::string& operator[](std::size_t i) { return i == 0 ? first_ : more_[i - 1]; }
  template <class T>
  void emplace_back(T&& v) {
    if (n_ == 0) first_ = std::string(std::forward<T>(v));
    else more_.emplace_back(std::forward<T>(v));
    ++n_;
  }
  // A piece of received text: appended to the empty first value, the short way.
  void emplace_back(std::string_view v) {
    if (n_ == 0) first_.append(v.data(), v.size());
    else more_.emplace_back(v);
    ++n_;
  }
  void clear() {
    first_.clear();
    more_.clear();
    n_ = 0;
  }

 private:
  std::string first_;
  std::vector<std::string> more_;
  std::size_t n_ = 0;
};

struct SipParam : Counted {
  std::string name;
  SipValueList values;
};

struct SipUrl : Counted {
  std::string user, password, host;
  std::optional<std::uint16_t> port;
  List<SipParam> params;
  std::string headers;
};

enum SipAddrKind : std::uint32_t { SipAddrSip = 0, SipAddrSips = 1, SipAddrOther = 2 };

struct SipAddrSpec : Counted {
  std::uint32_t kind = SipAddrSip;
  Ref<SipUrl> url;  // kinds 0 and 1
  std::string uri;  // kind 2
};

// A telephone number of a tel URI: the digits, the ISDN subaddress and the other parameters.
struct SipTelNumber : Counted {
  std::string number;
  std::string isub;
  List<SipParam> params;
  std::vector<std::string> areaSpecifiers;
};
// A tel URI: exactly one of the two numbers is set.
struct SipTelUrl : Counted {
  Ref<SipTelNumber> global;  // "+" numbers
  Ref<SipTelNumber> local;
};
// An "im:" URI: [display name "%3C" [routes ":"] user "@" host "%3E"] ["?" header parameters].
struct SipImUrl : Counted {
  std::string displayName;
  std::vector<std::string> routes;  // the host of each source route
  std::string user, host;
  List<SipParam> params;  // header parameters, name and value
};
struct SipDayPart : Counted {
  std::uint8_t day = 0;
  std::uint32_t month = 0;  // 0 January .. 11 December
  std::uint16_t year = 0;
};

struct SipTimePart : Counted {
  std::uint8_t hour = 0, minute = 0, second = 0;
};

struct SipDate : Counted {
  std::uint32_t weekday = 7;  // 0 Monday .. 6 Sunday, 7 none
  Ref<SipDayPart> dayPart;
  Ref<SipTimePart> timePart;
};

// Forms of the Expires and Retry-After bodies (kept in `number`).
inline constexpr std::uint32_t kFormDate = 0;
inline constexpr std::uint32_t kFormDelta = 1;
inline constexpr std::uint32_t kFormUnknown = 2;

// Body record of every header type. For Expires and Retry-After `number` is the form and the
// value is `extra` (seconds) or `date`.
struct SipCommonHeader : Counted {
  std::string text;
  Ref<SipAddrSpec> addrSpec;
  List<SipParam> params;
  std::string text2;
  std::uint32_t number = 0;
  std::uint32_t number2 = 0;
  std::uint32_t extra = 0;
  Ref<SipDate> date;
};

// A Contact parameter by its meaning.
enum SipContactParamKind : std::uint32_t {
  SipContactParamQ = 0,          // `text`: the q-value
  SipContactParamExpires = 1,    // `expires`: an Expires body (form 1 seconds, form 0 date)
  SipContactParamExtension = 3,  // `text`: name "=" value
  SipContactParamFlag = 4,       // `text`: the name of a parameter without value
};
struct SipContactParam : Counted {
  std::uint32_t kind = SipContactParamQ;
  std::string text;
  Ref<SipCommonHeader> expires;
};
struct SipAuthScheme : Counted {
  std::string scheme;
  List<SipParam> params;
};
enum SipCredentialKind : std::uint32_t { SipCredentialBasic = 0, SipCredentialScheme = 1, SipCredentialNone = 2 };
struct SipCredential : Counted {
  std::uint32_t kind = SipCredentialNone;
  std::string cookie;            // kind 0
  Ref<SipAuthScheme> authScheme;  // kind 1
};
// Handle through which a header moves in and out of a message. Not counted itself; it holds one
// reference to its body.
struct SipHeader {
  std::uint32_t type = SipHdrTypeNone;
  Ref<SipCommonHeader> body;
};

struct SipHeaderOrderEntry : Counted {
  std::uint32_t type = 0;     // family type for Contact, Expires and Retry-After
  std::uint32_t compact = 0;  // 1: written with the compact name
  std::uint32_t count = 0;    // values on this line
};

struct SdpOrigin : Counted {
  std::string user, sessionId, sessionVersion, netType, addrType, address;
};
struct SdpConnection : Counted {
  std::string netType, addrType, address;
};
struct SdpTime : Counted {
  std::string start, stop;
  std::vector<std::string> repeats;
  std::string zone;
};
struct SdpAttr : Counted {
  std::string name;
  std::optional<std::string> value;  // none for a flag attribute
};
struct SdpMedia : Counted {
  std::string info;
  List<SdpConnection> connections;
  std::vector<std::string> bandwidths;
  std::string key;
  std::string formats;
  std::uint32_t port = 0;
  std::optional<std::uint32_t> portCount;
  std::string transport;
  List<SdpAttr> attrs;
  std::string mediaType;
};
struct SdpMessage : Counted {
  std::string version;
  Ref<SdpOrigin> origin;
  std::optional<std::string> sessionName;
  std::string info, uri;
  std::vector<std::string> emails, phones;
  Ref<SdpConnection> connection;
  std::vector<std::string> bandwidths;
  List<SdpTime> times;
  std::string key;
  List<SdpAttr> attrs;
  List<SdpMedia> media;
};

struct SipRawBody : Counted {
  std::vector<std::uint8_t> buffer;
};

struct SipMimeHeader : Counted {
  Ref<SipCommonHeader> contentType;
  Ref<SipCommonHeader> contentDisposition;
  std::string contentId, contentDescription, contentTransferEncoding;
  std::vector<std::string> extraHeaders;
};

enum SipBodyKind : std::uint32_t {
  SipBodySdp = 0,
  SipBodyIsup = 1,
  SipBodyMultipart = 2,
  SipBodySipFrag = 3,
  SipBodyUnknown = 4,
  SipBodyNone = 5,
};

struct SipMessage;
struct SipMsgBody;

struct SipMultipartBody : Counted {
  List<SipMsgBody> parts;
};

struct SipMsgBody : Counted {
  std::uint32_t kind = SipBodyNone;
  Ref<SipMimeHeader> mimeHeader;
  Ref<SdpMessage> sdp;              // kind 0
  Ref<SipRawBody> raw;              // kinds 1 and 4
  Ref<SipMultipartBody> multipart;  // kind 2
  Ref<SipMessage> fragment;         // kind 3
};

// A start line: request line (method `text`, Request-URI `addrSpec`, version `text2`) or status
// line (version `text`, code `number`, reason `text2`).
using SipStartLine = SipCommonHeader;

// The header bodies of one family type in index order. Most types stand once in a message, so
// the first body is kept inline and only a second one moves the bodies to the heap.
class SipHeaderSlot {
 public:
  SipHeaderSlot() = default;
  SipHeaderSlot(const SipHeaderSlot&) = delete;
  SipHeaderSlot& operator=(const SipHeaderSlot&) = delete;

  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const Ref<SipCommonHeader>& operator[](std::size_t i) const { return data()[i]; }
  Ref<SipCommonHeader>& operator[](std::size_t i) { return data()[i]; }
  void push_back(Ref<SipCommonHeader> b) { insertAt(size_, std::move(b)); }
  void insertAt(std::size_t i, Ref<SipCommonHeader> b) {
    if (size_ == capacity()) grow();
    Ref<SipCommonHeader>* d = data();
    for (std::size_t k = size_; k > i; --k) d[k] = std::move(d[k - 1]);
    d[i] = std::move(b);
    ++size_;
  }
  void eraseAt(std::size_t i) {
    Ref<SipCommonHeader>* d = data();
    for (std::size_t k = i; k + 1 < size_; ++k) d[k] = std::move(d[k + 1]);
    d[--size_].reset();
  }
  void clear() {
    Ref<SipCommonHeader>* d = data();
    for (std::size_t k = 0; k < size_; ++k) d[k].reset();
    size_ = 0;
  }
  template <class Pred>
  void eraseIf(Pred pred) {
    Ref<SipCommonHeader>* d = data();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < size_; ++k)
      if (!pred(d[k])) d[kept++] = std::move(d[k]);
    for (std::size_t k = kept; k < size_; ++k) d[k].reset();
    size_ = static_cast<std::uint32_t>(kept);
  }

 private:
  std::size_t capacity() const { return heap_ ? cap_ : 1; }
  Ref<SipCommonHeader>* data() { return heap_ ? heap_.get() : &inline_; }
  const Ref<SipCommonHeader>* data() const { return heap_ ? heap_.get() : &inline_; }
  void grow() {
    std::uint32_t cap = heap_ ? cap_ * 2 : 4;
    auto bigger = std::make_unique<Ref<SipCommonHeader>[]>(cap);
    Ref<SipCommonHeader>* d = data();
    for (std::size_t k = 0; k < size_; ++k) bigger[k] = std::move(d[k]);
    heap_ = std::move(bigger);
    cap_ = cap;
  }

  Ref<SipCommonHeader> inline_;  // the only body while `heap_` is none
  std::unique_ptr<Ref<SipCommonHeader>[]> heap_;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
};

struct SipMessage : Counted {
  std::uint32_t kind = SipMessageRequest;
  List<SipHeaderOrderEntry> headerOrder;
  List<SipMsgBody> bodies;
  Ref<SipStartLine> startLine;
  // Header bodies by family type (Contact, Expires and Retry-After under 6, 15 and 43). Single
  // slots hold at most one element. Which types a message may hold follows its kind.
  std::array<SipHeaderSlot, kHeaderTypeCount> slots;
};

template <> inline constexpr bool kSelfInitialized<SipParam> = true;
template <> inline constexpr bool kSelfInitialized<SipUrl> = true;
template <> inline constexpr bool kSelfInitialized<SipAddrSpec> = true;
template <> inline constexpr bool kSelfInitialized<SipDayPart> = true;
template <> inline constexpr bool kSelfInitialized<SipTimePart> = true;
template <> inline constexpr bool kSelfInitialized<SipDate> = true;
template <> inline constexpr bool kSelfInitialized<SipCommonHeader> = true;
template <> inline constexpr bool kSelfInitialized<SipHeaderOrderEntry> = true;
template <> inline constexpr bool kSelfInitialized<SdpOrigin> = true;
template <> inline constexpr bool kSelfInitialized<SdpConnection> = true;
template <> inline constexpr bool kSelfInitialized<SdpTime> = true;
template <> inline constexpr bool kSelfInitialized<SdpAttr> = true;
template <> inline constexpr bool kSelfInitialized<SdpMedia> = true;
template <> inline constexpr bool kSelfInitialized<SdpMessage> = true;
template <> inline constexpr bool kSelfInitialized<SipRawBody> = true;
template <> inline constexpr bool kSelfInitialized<SipMimeHeader> = true;
template <> inline constexpr bool kSelfInitialized<SipMultipartBody> = true;
template <> inline constexpr bool kSelfInitialized<SipMsgBody> = true;
template <> inline constexpr bool kSelfInitialized<SipMessage> = true;

// Static facts about a header type.
enum class HeaderClass : std::uint8_t { General, Request, Response, None };
struct HeaderInfo {
  const char* fullName;     // name as written
  const char* compactName;  // compact letter as written, or nullptr
  bool single;              // at most one per message
  HeaderClass cls;
};
namespace header_detail {
using HC = HeaderClass;
// Indexed by header type; the order is the type numbering.
inline constexpr HeaderInfo kHeaderInfo[kHeaderTypeCount] = {
    {"Allow", nullptr, false, HC::General},                 // 0
    {"Allow-Events", "u", false, HC::General},              // 1
    {"Authorization", nullptr, false, HC::Request},         // 2
    {"Call-ID", "i", true, HC::General},                    // 3
    {"Contact", "m", false, HC::General},                   // 4
    {"Contact", "m", false, HC::General},                   // 5
    {"Contact", "m", false, HC::General},                   // 6
    {"Content-Disposition", nullptr, false, HC::General},   // 7
    {"Content-Encoding", "e", false, HC::General},          // 8
    {"Content-Length", "l", true, HC::General},             // 9
    {"Content-Type", "c", true, HC::General},               // 10
    {"CSeq", nullptr, true, HC::General},                   // 11
    {"Event", "o", true, HC::Request},                      // 12
    {"Expires", nullptr, true, HC::General},                // 13
    {"Expires", nullptr, true, HC::General},                // 14
    {"Expires", nullptr, true, HC::General},                // 15
    {"Accept", nullptr, false, HC::General},                // 16
    {"Min-Expires", nullptr, true, HC::Response},           // 17
    {"From", "f", true, HC::General},                       // 18
    {"Max-Forwards", nullptr, true, HC::Request},           // 19
    {"Mime-Version", nullptr, true, HC::General},           // 20
    {"Min-SE", nullptr, true, HC::General},                 // 21
    {"Proxy-Authenticate", nullptr, false, HC::Response},   // 22
    {"Proxy-Authorization", nullptr, false, HC::Request},   // 23
    {"RAck", nullptr, true, HC::Request},                   // 24
    {"Record-Route", nullptr, false, HC::General},          // 25
    {"Referred-By", "b", true, HC::Request},                // 26
    {"Refer-To", "r", true, HC::Request},                   // 27
    {"Replaces", nullptr, true, HC::Request},               // 28
    {"Require", nullptr, false, HC::General},               // 29
    {"Route", nullptr, false, HC::Request},                 // 30
    {"RSeq", nullptr, true, HC::Response},                  // 31
    {"Session-Expires", "x", true, HC::General},            // 32
    {"Subscription-State", nullptr, true, HC::Request},     // 33
    {"Supported", "k", false, HC::General},                 // 34
    {"Timestamp", nullptr, true, HC::General},              // 35
    {"To", "t", true, HC::General},                         // 36
    {"Unsupported", nullptr, false, HC::Response},          // 37
    {"Via", "v", false, HC::General},                       // 38
    {"Www-Authenticate", nullptr, false, HC::Response},     // 39
    {"", nullptr, false, HC::General},                      // 40
    {"Retry-After", nullptr, true, HC::General},            // 41
    {"Retry-After", nullptr, true, HC::General},            // 42
    {"Retry-After", nullptr, true, HC::General},            // 43
    {"", nullptr, false, HC::None},                         // 44
};
}  // namespace header_detail

inline const HeaderInfo& headerInfo(std::uint32_t type) {
  return header_detail::kHeaderInfo[type < kHeaderTypeCount ? type : SipHdrTypeNone];
}

// Family type of a type (4, 5 -> 6; 13, 14 -> 15; 41, 42 -> 43; others unchanged).
inline std::uint32_t familyType(std::uint32_t type) {
  switch (type) {
    case SipHdrTypeContactAddress:
    case SipHdrTypeContactStar:
      return SipHdrTypeContact;
    case SipHdrTypeExpiresDate:
    case SipHdrTypeExpiresDelta:
      return SipHdrTypeExpires;
    case SipHdrTypeRetryAfterDate:
    case SipHdrTypeRetryAfterDelta:
      return SipHdrTypeRetryAfter;
    default:
      return type;
  }
}
// Whether a message of this kind may hold headers of the type.
bool typeAllowedIn(std::uint32_t type, std::uint32_t kind);

// `sip_initSipMessage`: a new empty message of kind 0 or 1 with an empty start line.
[[nodiscard]] int sip_initSipMessage(Ref<SipMessage>* out, std::uint32_t kind, Error* err);
// `sip_initSipHeader`: a handle of the type with the body that type starts with.
[[nodiscard]] int sip_initSipHeader(SipHeader* out, std::uint32_t type, Error* err);
// `sip_freeSipHeader`: drops the handle's body reference and marks the handle type 44.
void sip_freeSipHeader(SipHeader* h);

}  // namespace sip
