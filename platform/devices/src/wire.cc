/*
 * Turns requests and responses into byte frames and back, and moves frames over a stream socket. A
 * client encodes a request, sends it, and decodes the answer with the same request at hand, since
 * the response does not repeat the region lengths. The decoders read through a bounds-checked
 * cursor and give nothing back unless the frame is used up exactly. Encode, EncodedSize and the
 * decoders share one field order, so a change to the layout must be made in all of them.
 */
#include "platform/devices/src/wire.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/devices/devices.h"

namespace platform::devices::wire {
namespace {

class Writer {
 public:
  void Put(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + length);
  }
  template <typename T>
  void Put(const T& value) {
    Put(&value, sizeof value);
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// A cursor over bytes it does not own, so the frame must outlive it. A read that does not fit
// fails and leaves the position where it was.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Get(void* data, size_t length) {
    // pos_ never passes the size, so the subtraction cannot wrap, while pos_ + length could. With
    // 10 bytes and pos_ at 8, a length of 3 is over the 2 left and is refused.
    if (length > bytes_.size() - pos_) return false;
    if (length != 0) std::memcpy(data, bytes_.data() + pos_, length);
    pos_ += length;
    return true;
  }
  template <typename T>
  bool Get(T& value) {
    return Get(&value, sizeof value);
  }
  bool Bytes(std::vector<uint8_t>& out, size_t length) {
    if (length > bytes_.size() - pos_) return false;
    out.assign(bytes_.begin() + pos_, bytes_.begin() + pos_ + length);
    pos_ += length;
    return true;
  }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

bool HasIn(uint32_t direction) {
  return (direction & static_cast<uint32_t>(PointerDirection::kIn)) != 0;
}
bool HasOut(uint32_t direction) {
  return (direction & static_cast<uint32_t>(PointerDirection::kOut)) != 0;
}

}  // namespace

std::vector<uint8_t> Encode(const Request& request) {
  Writer w;
  RequestHead head{};
  head.op = static_cast<uint32_t>(request.op);
  head.arg0 = request.arg0;
  head.arg1 = request.arg1;
  head.name_units = static_cast<uint32_t>(request.name.size());
  head.handle = request.handle;
  // With kInNull this is only the number the caller gave. No input bytes follow, so request.in has
  // to be empty.
  head.in_length = (request.flags & kInNull) ? request.in_null_length
                                              : static_cast<uint32_t>(request.in.size());
  head.out_length = request.out_length;
  head.region_count = static_cast<uint32_t>(request.regions.size());
  head.flags = request.flags;
  w.Put(head);
  w.Put(request.name.data(), request.name.size() * sizeof(char16_t));
  w.Put(request.in.data(), request.in.size());
  if (request.flags & kOutBytes) w.Put(request.out.data(), request.out.size());
  for (const Region& region : request.regions) {
    // The length is sent for an Out-only region too, though no bytes follow: the decoder makes a
    // zeroed buffer of that size.
    RegionHead rh{region.slot_offset, static_cast<uint32_t>(region.bytes.size()),
                  region.direction, 0};
    w.Put(rh);
    if (HasIn(region.direction)) w.Put(region.bytes.data(), region.bytes.size());
  }
  return w.Take();
}

// A request with a 5-unit name and nothing else takes 40 + 10 = 50 bytes.
size_t EncodedSize(const Request& request) {
  size_t size = sizeof(RequestHead) + request.name.size() * sizeof(char16_t) + request.in.size();
  if (request.flags & kOutBytes) size += request.out.size();
  for (const Region& region : request.regions)
    size += sizeof(RegionHead) + (HasIn(region.direction) ? region.bytes.size() : 0);
  return size;
}

std::optional<Request> DecodeRequest(std::span<const uint8_t> frame) {
  Reader r(frame);
  RequestHead head;
  if (!r.Get(head)) return std::nullopt;
  if (head.op < static_cast<uint32_t>(Op::kOpen) || head.op > static_cast<uint32_t>(Op::kPower))
    return std::nullopt;
  // Checked before anything is sized by these numbers: the name is resized below, and the server
  // allocates out_length bytes for the answer.
  if (head.name_units > MAX_PATH || head.out_length > kMaxFrame) return std::nullopt;
  Request request;
  request.op = static_cast<Op>(head.op);
  request.arg0 = head.arg0;
  request.arg1 = head.arg1;
  request.handle = head.handle;
  request.out_length = head.out_length;
  // Unknown flag bits are dropped, not refused.
  request.flags = head.flags & (kInNull | kOutNull | kOutBytes);
  if ((request.flags & kOutNull) && (request.flags & kOutBytes)) return std::nullopt;
  request.name.resize(head.name_units);
  if (!r.Get(request.name.data(), head.name_units * sizeof(char16_t))) return std::nullopt;
  if (request.flags & kInNull) {
    request.in_null_length = head.in_length;
  } else if (!r.Bytes(request.in, head.in_length)) {
    return std::nullopt;
  }
  if ((request.flags & kOutBytes) && !r.Bytes(request.out, head.out_length)) return std::nullopt;
  // Out-only regions cost the frame just a 16-byte head but allocate their full length, so the sum
  // is capped separately. It is 64 bits wide so that 32-bit lengths cannot wrap it.
  uint64_t region_total = 0;
  for (uint32_t i = 0; i < head.region_count; ++i) {
    RegionHead rh;
    if (!r.Get(rh)) return std::nullopt;
    if (rh.direction == 0 || rh.direction > static_cast<uint32_t>(PointerDirection::kInOut))
      return std::nullopt;
    // The whole pointer must fit in the input. With kInNull the input is empty, so a request with
    // a region is refused.
    if (static_cast<uint64_t>(rh.slot_offset) + sizeof(CallerPtr) > request.in.size())
      return std::nullopt;
    region_total += rh.length;
    if (region_total > kMaxFrame) return std::nullopt;
    Region region;
    region.slot_offset = rh.slot_offset;
    region.direction = rh.direction;
    if (HasIn(rh.direction)) {
      if (!r.Bytes(region.bytes, rh.length)) return std::nullopt;
    } else {
      region.bytes.assign(rh.length, 0);
    }
    request.regions.push_back(std::move(region));
  }
  if (!r.AtEnd()) return std::nullopt;
  return request;
}

std::vector<uint8_t> Encode(const Response& response) {
  Writer w;
  ResponseHead head{};
  head.result = static_cast<uint32_t>(response.result);
  head.last_error = response.last_error;
  head.actual = response.actual;
  head.value = response.value;
  head.out_length = static_cast<uint32_t>(response.out.size());
  head.in_length = static_cast<uint32_t>(response.in.size());
  w.Put(head);
  w.Put(response.out.data(), response.out.size());
  w.Put(response.in.data(), response.in.size());
  for (const auto& bytes : response.regions) w.Put(bytes.data(), bytes.size());
  return w.Take();
}

std::optional<Response> DecodeResponse(std::span<const uint8_t> frame, const Request& request) {
  Reader r(frame);
  ResponseHead head;
  if (!r.Get(head)) return std::nullopt;
  // The input copy-back is all or nothing: either absent or exactly as long as the input that was
  // sent.
  if (head.out_length > request.out_length ||
      (head.in_length != 0 && head.in_length != request.in.size()))
    return std::nullopt;
  Response response;
  response.result = static_cast<BOOL>(head.result);
  response.last_error = head.last_error;
  response.actual = head.actual;
  response.value = head.value;
  if (!r.Bytes(response.out, head.out_length) || !r.Bytes(response.in, head.in_length))
    return std::nullopt;
  for (const Region& region : request.regions) {
    if (!HasOut(region.direction)) continue;
    std::vector<uint8_t> bytes;
    // With an In region of 4 bytes, an Out region of 8 and an in-out region of 12, the response
    // must carry 8 and then 12 bytes here.
    if (!r.Bytes(bytes, region.bytes.size())) return std::nullopt;
    response.regions.push_back(std::move(bytes));
  }
  if (!r.AtEnd()) return std::nullopt;
  return response;
}

bool SendFrame(int fd, std::span<const uint8_t> frame) {
  if (frame.size() > kMaxFrame) return false;
  uint32_t length = static_cast<uint32_t>(frame.size());
  auto send_all = [fd](const uint8_t* p, size_t n) {
    while (n > 0) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished peer
      // into an error instead of a SIGPIPE that would end the process.
      ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  };
  return send_all(reinterpret_cast<const uint8_t*>(&length), sizeof length) &&
         send_all(frame.data(), frame.size());
}

bool ReceiveFrame(int fd, std::vector<uint8_t>& frame) {
  auto receive_all = [fd](uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t got = ::recv(fd, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      // Zero means the peer closed its end, so a close between two frames also makes ReceiveFrame
      // return false.
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  };
  uint32_t length = 0;
  if (!receive_all(reinterpret_cast<uint8_t*>(&length), sizeof length)) return false;
  if (length > kMaxFrame) return false;
  constexpr size_t kChunk = 64u << 10;
  frame.clear();
  while (frame.size() < length) {
    const size_t have = frame.size();
    // A frame of 150000 bytes grows the buffer to 65536, then 131072, then 150000, each step only
    // after the bytes before it have arrived.
    frame.resize(have + std::min<size_t>(kChunk, length - have));
    if (!receive_all(frame.data() + have, frame.size() - have)) {
      frame.clear();
      frame.shrink_to_fit();
      return false;
    }
  }
  return true;
}

}  // namespace platform::devices::wire
