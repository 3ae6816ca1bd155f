/*
 * Keeps, per thread, a stack of call scopes that answers a driver's questions about who is calling
 * and which memory belongs to the caller. Constructing a scope makes it current and destroying it
 * restores the one before, so scopes must end in reverse order on the thread that created them.
 * The global functions at the end read only the innermost scope and treat a thread without one as
 * the driver's own. Separately, FindPointerRegions uses the row table to turn an IOCTL record into
 * the list of buffers it points to.
 */
#include "platform/devices/src/call_context.h"

#include <cstring>

#include "platform/kernel/kernel.h"

namespace platform::devices {

namespace {
thread_local CallScope* current_scope = nullptr;
}

struct CallScopeAccess {
  static DWORD Process(const CallScope& s) { return s.process_id_; }
  static const std::vector<CallerRange>& Ranges(const CallScope& s) { return s.ranges_; }
  static bool Trusted(const CallScope& s) { return s.trusted_; }
};

CallScope::CallScope(DWORD process_id, std::vector<CallerRange> ranges)
    : CallScope(process_id, std::move(ranges), process_id == GetCurrentProcessId()) {}

CallScope::CallScope(DWORD process_id, std::vector<CallerRange> ranges, bool trusted)
    : process_id_(process_id), ranges_(std::move(ranges)), trusted_(trusted),
      outer_(current_scope) {
  // The initialiser list has already saved the previous scope in outer_; assigning earlier would
  // make the scope its own outer.
  current_scope = this;
}

struct ClientCallScope::Impl {
  CallScope scope;
};

ClientCallScope::ClientCallScope(DWORD process_id, bool trusted,
                                 std::initializer_list<std::pair<const void*, size_t>> memory) {
  std::vector<CallerRange> ranges;
  for (const auto& [pointer, length] : memory)
    ranges.push_back({reinterpret_cast<uintptr_t>(pointer), length});
  // The CallScope is built directly inside the Impl, without a copy, so the address it stores in
  // current_scope stays valid until the Impl is deleted.
  impl_ = std::unique_ptr<Impl>(new Impl{CallScope(process_id, std::move(ranges), trusted)});
}

// Defined here because Impl is incomplete in the header.
ClientCallScope::~ClientCallScope() = default;

CallScope::~CallScope() { current_scope = outer_; }

namespace {

enum class RangeCheck { kOutside, kInside, kOverruns };

// The first range containing the start decides; adjoining ranges are not joined. With a range of
// 16 bytes at 0x1000, 8 bytes at 0x1008 are inside and 9 overrun.
RangeCheck Check(const CallScope& scope, const void* pointer, DWORD length) {
  auto begin = reinterpret_cast<uintptr_t>(pointer);
  for (const CallerRange& range : CallScopeAccess::Ranges(scope)) {
    if (begin < range.begin || begin - range.begin >= range.length) {
      // An empty buffer may sit exactly at the end of a range.
      if (!(length == 0 && begin == range.begin + range.length)) continue;
    }
    size_t room = range.length - (begin - range.begin);
    return length <= room ? RangeCheck::kInside : RangeCheck::kOverruns;
  }
  return RangeCheck::kOutside;
}

uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

bool FindPointerRegions(DWORD code, const uint8_t* in, DWORD in_length,
                        std::vector<PointerRegion>& regions) {
  regions.clear();
  for (const IoctlPointerRow& row : IoctlPointerRows()) {
    if (row.code != code) continue;
    if (row.selector_width != 0) {
      // The sum is 64-bit so that it cannot wrap. A record too short for the row skips it and does
      // not fail the call.
      if (static_cast<uint64_t>(row.selector_offset) + row.selector_width > in_length) continue;
      uint32_t selector = 0;
      std::memcpy(&selector, in + row.selector_offset, row.selector_width);
      if (selector != row.selector_value) continue;
    }
    if (static_cast<uint64_t>(row.slot_offset) + sizeof(CallerPtr) > in_length) continue;
    CallerPtr pointer;
    std::memcpy(&pointer, in + row.slot_offset, sizeof pointer);
    if (pointer == 0) continue;
    uint32_t length = 0;
    switch (row.size_kind) {
      case PointerSize::kFixed:
        length = row.size;
        break;
      case PointerSize::kField:
        // Inside the switch, continue moves on to the next row.
        if (static_cast<uint64_t>(row.size) + 4 > in_length) continue;
        length = ReadU32(in + row.size);
        if (length > row.limit) return false;
        break;
      case PointerSize::kIndirect: {
        if (static_cast<uint64_t>(row.size) + sizeof(CallerPtr) > in_length) continue;
        CallerPtr size_pointer;
        std::memcpy(&size_pointer, in + row.size, sizeof size_pointer);
        if (size_pointer == 0) continue;
        // Reads through the record's own pointer, so this must run where the caller's addresses
        // are valid.
        length = ReadU32(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(size_pointer)));
        if (length > row.limit) return false;
        break;
      }
      case PointerSize::kCString: {
        const auto* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(pointer));
        size_t n = strnlen(text, row.limit);
        // The limit includes the NUL: with a limit of 8, seven characters pass and eight fail.
        if (n == row.limit) return false;
        length = static_cast<uint32_t>(n + 1);
        break;
      }
    }
    regions.push_back({row.slot_offset, pointer, length, row.direction});
  }
  return true;
}

}  // namespace platform::devices

using platform::devices::CallScopeAccess;
using platform::devices::RangeCheck;

DWORD GetCallerProcessId() {
  if (platform::devices::current_scope == nullptr) return GetCurrentProcessId();
  return CallScopeAccess::Process(*platform::devices::current_scope);
}

BOOL IsCallerTrusted() {
  if (platform::devices::current_scope == nullptr) return TRUE;
  return CallScopeAccess::Trusted(*platform::devices::current_scope) ? TRUE : FALSE;
}

LPVOID MapCallerPtr(LPVOID pointer, DWORD length) {
  const auto* scope = platform::devices::current_scope;
  if (scope == nullptr) return pointer;
  if (pointer == nullptr || platform::devices::Check(*scope, pointer, length) != RangeCheck::kInside) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return pointer;
}

BOOL CeSafeCopyMemory(LPVOID destination, LPCVOID source, DWORD length) {
  if (destination == nullptr || source == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (const auto* scope = platform::devices::current_scope) {
    // Unlike MapCallerPtr, this accepts kOutside, since one side is normally the driver's own
    // buffer.
    if (platform::devices::Check(*scope, destination, length) == RangeCheck::kOverruns ||
        platform::devices::Check(*scope, source, length) == RangeCheck::kOverruns) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  if (length != 0) std::memmove(destination, source, length);
  return TRUE;
}
