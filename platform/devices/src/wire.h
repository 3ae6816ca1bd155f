// The device-file protocol between client processes and a device-manager process.
//
// A stream socket carries frames: u32 length, then that many bytes. A client sends one request
// frame and reads one response frame; calls on one connection never overlap (a client opens
// more connections for concurrent calls). Both ends run on the same host, so numbers are in
// host byte order. Decoding checks every length against the frame: a bad frame is refused,
// never read past.
//
// Request:  RequestHead, name (name_units UTF-16 units), input bytes (in_length), with kOutBytes
//           the caller's output buffer (out_length bytes), then region_count x { RegionHead, RegionHead.length bytes when the region is In }.
// Response: ResponseHead, output bytes (out_length), input copy-back (in_length),
//           then the bytes of each Out region of the request, in request order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace platform::devices::wire {

// The largest frame either way: a device call moves at most 1 MiB of buffers, with room for the
// heads, the name and the pointed-to regions.
inline constexpr uint32_t kMaxFrame = (1u << 20) + (64u << 10);
inline constexpr uint32_t kInNull = 0x1;
inline constexpr uint32_t kOutNull = 0x2;
inline constexpr uint32_t kOutBytes = 0x4;  // the caller's output buffer travels with the request

enum class Op : uint32_t {
  kOpen = 1,      // arg0 access, arg1 share; value: handle id
  kClose = 2,
  kRead = 3,      // out_length: bytes wanted
  kWrite = 4,
  kSeek = 5,      // arg0 amount (LONG), arg1 move method; value: new position
  kIoControl = 6, // arg0 code
  kActivate = 7,  // name: device key; arg0: param; value: device id
  kDeactivate = 8,
  kPower = 9,     // arg0: 0 down, 1 up
};

#pragma pack(push, 1)
struct RequestHead {
  uint32_t op;
  uint32_t arg0;
  uint32_t arg1;
  uint32_t name_units;
  uint64_t handle;
  uint32_t in_length;
  uint32_t out_length;
  uint32_t region_count;
  uint32_t flags;  // kInNull, kOutNull: the caller passed no buffer (length still given); kOutBytes
};
static_assert(sizeof(RequestHead) == 40);

struct RegionHead {
  uint32_t slot_offset;  // where the pointer sits in the input record
  uint32_t length;
  uint32_t direction;    // PointerDirection
  uint32_t reserved;
};
static_assert(sizeof(RegionHead) == 16);

struct ResponseHead {
  uint32_t result;
  uint32_t last_error;
  uint32_t actual;
  uint32_t reserved;
  uint64_t value;
  uint32_t out_length;
  uint32_t in_length;
};
static_assert(sizeof(ResponseHead) == 32);
#pragma pack(pop)

struct Region {
  uint32_t slot_offset = 0;
  uint32_t direction = 0;
  std::vector<uint8_t> bytes;  // In: the caller's bytes; Out only: zeros of the length
};

struct Request {
  Op op = Op::kOpen;
  uint32_t arg0 = 0;
  uint32_t arg1 = 0;
  uint64_t handle = 0;
  std::u16string name;
  std::vector<uint8_t> in;
  uint32_t out_length = 0;
  std::vector<uint8_t> out;  // with kOutBytes: out_length bytes, the caller's output buffer
  uint32_t flags = 0;
  uint32_t in_null_length = 0;  // with kInNull: the length the caller gave for no buffer
  std::vector<Region> regions;
};

struct Response {
  BOOL result = FALSE;
  DWORD last_error = 0;
  DWORD actual = 0;
  uint64_t value = 0;
  std::vector<uint8_t> out;
  std::vector<uint8_t> in;
  std::vector<std::vector<uint8_t>> regions;  // one per Out region of the request
};

std::vector<uint8_t> Encode(const Request& request);
// The length of Encode(request), without encoding it.
size_t EncodedSize(const Request& request);
std::optional<Request> DecodeRequest(std::span<const uint8_t> frame);
std::vector<uint8_t> Encode(const Response& response);
// `request` gives the Out regions the response must carry and their lengths.
std::optional<Response> DecodeResponse(std::span<const uint8_t> frame, const Request& request);

// Blocking frame I/O on a stream socket; false when the peer is gone or the frame is bad. A
// received frame's buffer grows as its bytes arrive, never ahead of them by more than a chunk:
// an announced length alone allocates nothing.
bool SendFrame(int fd, std::span<const uint8_t> frame);
bool ReceiveFrame(int fd, std::vector<uint8_t>& frame);

}  // namespace platform::devices::wire
