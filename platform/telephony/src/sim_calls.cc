// The proxy's SIM security, barring, SIM file and forwarding functions: each packs its request
// record as the driver reads it (little-endian, fixed text fields of 256 bytes) and sends it.
// Buffers that held a password are cleared before they go.
#include <array>
#include <string>
#include <cstring>

#include "platform/telephony/ril.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {
namespace {

constexpr size_t kText = 256;

// The bytes start as zeros, so a field left unwritten is sent as 0 and a short text is followed by
// zeros up to the end of its field.
template <size_t N>
struct Request {
  std::array<uint8_t, N> bytes{};
  ~Request() { std::memset(bytes.data(), 0, N); }
  void Word(size_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); }
  // The longest text is 255 characters: the 256th byte keeps its zero and ends the string. A
  // longer one is refused before a byte is written, and `text` must not be null.
  bool Text(size_t offset, const char* text) {
    size_t n = std::strlen(text);
    if (n >= kText) return false;
    std::memcpy(bytes.data() + offset, text, n);
    return true;
  }
  // An optional password: its flag at `flag`, its text after it.
  bool Password(size_t flag, const char* text) {
    // A null password counts as success and leaves flag and text zero; an empty string still sets
    // the flag to 1.
    if (!text) return true;
    Word(flag, 1);
    return Text(flag + 4, text);
  }
  RilHresult Send(HRIL ril, uint32_t index) { return CallDriver(ril, index, bytes.data(), N); }
};

}  // namespace

RilHresult RIL_GetLockingStatus(HRIL ril, uint32_t facility, const char* password) {
  // 4 bytes of facility, 4 of password flag and 256 of text make 264.
  Request<264> r;
  r.Word(0, facility);
  if (!r.Password(4, password)) return kRilEInvalidArg;
  return r.Send(ril, 77);
}

RilHresult RIL_SetLockingStatus(HRIL ril, uint32_t facility, const char* password, uint32_t status) {
  Request<268> r;
  r.Word(0, facility);
  if (!r.Password(4, password)) return kRilEInvalidArg;
  r.Word(264, status);
  return r.Send(ril, 78);
}

RilHresult RIL_ChangeLockingPassword(HRIL ril, uint32_t facility, uint32_t type, const char* old_password,
                                     const char* new_password) {
  // A null password gives kRilEFail here, while one that is too long gives kRilEInvalidArg below.
  if (!old_password || !new_password) return kRilEFail;
  // The words at 0 and 4 are followed by two text fields, 8 to 263 and 264 to 519.
  Request<520> r;
  r.Word(0, facility);
  r.Word(4, type);
  if (!r.Text(8, old_password) || !r.Text(264, new_password)) return kRilEInvalidArg;
  return r.Send(ril, 79);
}

RilHresult RIL_GetCallBarringStatus(HRIL ril, uint32_t type, uint32_t info_classes, const char* password) {
  Request<268> r;
  r.Word(0, type);
  r.Word(4, info_classes);
  if (!r.Password(8, password)) return kRilEInvalidArg;
  return r.Send(ril, 80);
}

RilHresult RIL_SetCallBarringStatus(HRIL ril, uint32_t type, uint32_t info_classes, const char* password,
                                    uint32_t status) {
  // The flag is at 8 and its text at 12 to 267, so the status lands at 268 and the record ends at
  // 272.
  Request<272> r;
  r.Word(0, type);
  r.Word(4, info_classes);
  if (!r.Password(8, password)) return kRilEInvalidArg;
  r.Word(268, status);
  return r.Send(ril, 81);
}

RilHresult RIL_ChangeCallBarringPassword(HRIL ril, uint32_t type, const char* old_password, const char* new_password) {
  if (!old_password || !new_password) return kRilEFail;
  Request<516> r;
  r.Word(0, type);
  if (!r.Text(4, old_password) || !r.Text(260, new_password)) return kRilEInvalidArg;
  return r.Send(ril, 82);
}

RilHresult RIL_SendRestrictedSimCmd(HRIL ril, uint32_t command, const void* parameters, const void* data,
                                    uint32_t size) {
  if (size && !data) return kRilEFail;
  // Checked before the addition below, so 28 + size cannot wrap and is at most 4124.
  if (size > 4096) return kRilEInvalidArg;
  // The command is at 0, the 24-byte parameter record at 4 and the data from 28 on.
  std::string in(28 + size, '\0');
  std::memcpy(in.data(), &command, 4);
  if (parameters) {
    std::memcpy(in.data() + 4, parameters, 24);
  } else {
    // Without parameters a default record goes out: its first word holds its own size, 24, and the
    // other 20 bytes stay zero.
    uint32_t record_size = 24;
    std::memcpy(in.data() + 4, &record_size, 4);
  }
  if (size) std::memcpy(in.data() + 28, data, size);
  return CallDriver(ril, 93, in.data(), static_cast<uint32_t>(in.size()));
}

RilHresult RIL_GetSimRecordStatus(HRIL ril, uint32_t file_id) { return CallDriver(ril, 94, &file_id, 4); }

RilHresult RIL_GetCallForwardingSettings(HRIL ril, uint32_t reason, uint32_t info_classes) {
  uint32_t in[2] = {reason, info_classes};
  return CallDriver(ril, 25, in, sizeof in);
}

RilHresult RIL_AddCallForwarding(HRIL ril, uint32_t reason, const void* settings) {
  if (!settings) return kRilEFail;
  Request<1076> r;
  r.Word(0, reason);
  // No size comes with `settings`, so the caller must supply at least 1072 readable bytes.
  std::memcpy(r.bytes.data() + 4, settings, 1072);
  return r.Send(ril, 26);
}

RilHresult RIL_RemoveCallForwarding(HRIL ril, uint32_t reason, uint32_t info_classes) {
  uint32_t in[2] = {reason, info_classes};
  return CallDriver(ril, 27, in, sizeof in);
}

RilHresult RIL_SetCallForwardingStatus(HRIL ril, uint32_t reason, uint32_t info_classes, uint32_t status) {
  uint32_t in[3] = {reason, info_classes, status};
  return CallDriver(ril, 28, in, sizeof in);
}

}  // namespace platform
