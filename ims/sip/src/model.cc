#include "ims/sip/model.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#endif
#endif

namespace sip {

namespace {

#if defined(__SANITIZE_ADDRESS__)
#define SIP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIP_ASAN 1
#endif
#endif

#ifdef SIP_ASAN
// Sanitizer builds go straight to the allocator for heap records, and mark a freed arena record
// as unaddressable, so that a use after free is still caught.
constexpr bool kCacheBlocks = false;
void poison(void* p, std::size_t n) { __asan_poison_memory_region(p, n); }
void unpoison(void* p, std::size_t n) { __asan_unpoison_memory_region(p, n); }
#else
constexpr bool kCacheBlocks = true;
void poison(void*, std::size_t) {}
void unpoison(void*, std::size_t) {}
#endif

constexpr std::size_t kGranule = 16;
constexpr std::size_t kClasses = 96;  // blocks up to 1536 bytes: a message record fits
constexpr std::size_t kMaxCachedPerClass = 4096;
// Bounds what a burst leaves behind: blocks past it go back to the allocator.
constexpr std::size_t kMaxCachedBytes = 512 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct BlockCache;

// The cache of this thread. A plain pointer is read without the guard that a thread-local object
// with a destructor costs on every access; the object itself is made on the thread's first use.
// Once it is gone (thread exit), blocks go straight to the allocator.
constinit thread_local BlockCache* tlsCache = nullptr;
constinit thread_local bool tlsCacheGone = false;

struct BlockCache {
  FreeBlock* head[kClasses] = {};
  std::size_t count[kClasses] = {};
  std::size_t bytes = 0;
  void* spareArena = nullptr;  // the memory of the last arena given back, for the next message
  ~BlockCache() {
    for (FreeBlock*& h : head)
      while (h) ::operator delete(std::exchange(h, h->next));
    ::operator delete(spareArena);
    tlsCache = nullptr;
    tlsCacheGone = true;
  }
};

BlockCache* cache() {
  if (!tlsCache && !tlsCacheGone) [[unlikely]] {
    thread_local BlockCache c;
    tlsCache = &c;
  }
  return tlsCache;
}

std::size_t classOf(std::size_t size) { return (size + kGranule - 1) / kGranule; }

void* heapAlloc(std::size_t size) {
  std::size_t c = classOf(size);
  if (kCacheBlocks && c < kClasses) {
    if (BlockCache* bc = cache()) {
      if (FreeBlock* b = bc->head[c]) {
        bc->head[c] = b->next;
        --bc->count[c];
        bc->bytes -= c * kGranule;
        return b;
      }
    }
    return ::operator new(c * kGranule);
  }
  return ::operator new(size);
}

void heapFree(void* p, std::size_t size) noexcept {
  std::size_t c = classOf(size);
  if (kCacheBlocks && c < kClasses) {
    BlockCache* bc = cache();
    if (bc && bc->count[c] < kMaxCachedPerClass && bc->bytes + c * kGranule <= kMaxCachedBytes) {
      bc->head[c] = new (p) FreeBlock{bc->head[c]};
      ++bc->count[c];
      bc->bytes += c * kGranule;
      return;
    }
  }
  ::operator delete(p);
}

using record_detail::BlockHeader;
using record_detail::blockSize;

// A message of the SIP corpus needs 2 to 5 KB of records (an INVITE with SDP the most).
constexpr std::size_t kFirstChunk = 6144;
constexpr std::size_t kChunk = 8192;

}  // namespace

RecordArena::RecordArena(char* first) : first_(first), cur_(first), end_(first + kFirstChunk) {}

RecordArena* RecordArena::open() {
  BlockCache* bc = kCacheBlocks ? cache() : nullptr;
  void* mem = bc ? std::exchange(bc->spareArena, nullptr) : nullptr;
  if (!mem) mem = ::operator new(sizeof(RecordArena) + kFirstChunk);
  return new (mem) RecordArena(static_cast<char*>(mem) + sizeof(RecordArena));
}

void RecordArena::destroy(RecordArena* a) noexcept {
  while (Chunk* c = a->chunks_) {
    a->chunks_ = c->next;
    unpoison(c, c->size);
    ::operator delete(c);
  }
  unpoison(a->first_, kFirstChunk);
  a->~RecordArena();
  BlockCache* bc = kCacheBlocks ? cache() : nullptr;
  if (bc && !bc->spareArena) bc->spareArena = a;
  else ::operator delete(a);
}

void RecordArena::addChunk(std::size_t need) {
  std::size_t size = sizeof(Chunk) + (need > kChunk ? need : kChunk);
  auto* c = static_cast<Chunk*>(::operator new(size));
  c->next = chunks_;
  c->size = size;
  chunks_ = c;
  cur_ = reinterpret_cast<char*>(c + 1);
  end_ = reinterpret_cast<char*>(c) + size;
}

RecordArenaScope::RecordArenaScope() {
  if (!record_detail::openArena) record_detail::openArena = arena_ = RecordArena::open();
}

RecordArenaScope::~RecordArenaScope() {
  if (!arena_) return;
  record_detail::openArena = nullptr;
  if (arena_->close()) RecordArena::destroy(arena_);
}

void* recordAlloc(std::size_t size) {
  std::size_t need = blockSize(size);
  RecordArena* a = record_detail::openArena;
  auto* h = static_cast<BlockHeader*>(a ? a->alloc(need) : heapAlloc(need));
  h->arena = a;
  return h + 1;
}

void recordFree(void* p, std::size_t size) noexcept {
  BlockHeader* h = static_cast<BlockHeader*>(p) - 1;
  std::size_t need = blockSize(size);
  if (RecordArena* a = h->arena) {
    poison(h, need);
    if (a->release()) RecordArena::destroy(a);
    return;
  }
  heapFree(h, need);
}

bool typeAllowedIn(std::uint32_t type, std::uint32_t kind) {
  switch (headerInfo(type).cls) {
    case HeaderClass::General:
      return true;
    case HeaderClass::Request:
      return kind == SipMessageRequest;
    case HeaderClass::Response:
      return kind == SipMessageResponse;
    case HeaderClass::None:
      return false;
  }
  return false;
}

int sip_initSipMessage(Ref<SipMessage>* out, std::uint32_t kind, Error* err) {
  if (!out || kind > SipMessageResponse) {
    if (err) *err = !out ? kErrInvalidParam : kErrInvalidType;
    return 0;
  }
  *out = make<SipMessage>();
  (*out)->kind = kind;
  (*out)->startLine = make<SipStartLine>();
  if (err) *err = kErrNone;
  return 1;
}

int sip_initSipHeader(SipHeader* out, std::uint32_t type, Error* err) {
  if (!out || type >= kHeaderTypeCount) {
    if (err) *err = !out ? kErrInvalidParam : kErrInvalidType;
    return 0;
  }
  out->type = type;
  out->body.reset();
  if (type != SipHdrTypeNone) {
    out->body = make<SipCommonHeader>();
    switch (type) {
      case SipHdrTypeContactAddress:
      case SipHdrTypeExpiresDelta:
      case SipHdrTypeRetryAfterDelta:
        out->body->number = 1;
        break;
      case SipHdrTypeContactStar:
      case SipHdrTypeExpiresDate:
      case SipHdrTypeRetryAfterDate:
        out->body->number = 0;
        break;
      case SipHdrTypeContact:
      case SipHdrTypeExpires:
      case SipHdrTypeRetryAfter:
        out->body->number = kFormUnknown;
        break;
      default:
        break;
    }
  }
  if (err) *err = kErrNone;
  return 1;
}

void sip_freeSipHeader(SipHeader* h) {
  if (!h) return;
  h->body.reset();
  h->type = SipHdrTypeNone;
}

}  // namespace sip
