// The unsolicited-result parser: every response the splitter cuts is offered here first. The
// prefix table is tested in order and the first match decides; its handler leaves the cursor at
// the CR LF that ends the result. The order matters where prefixes overlap: "+CGREG: " must be
// tested on its own, "CONNECT 9600" before the plain numbers, and the extended errors are searched
// anywhere because they end an answer that may carry information lines before them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/message_storage.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {
namespace {

struct Ctx {
  Response& r;
  ParserState& st;
  const char* text;    // r.text.c_str()
  bool whole = false;  // the cursor is past the result's own end (numeric results, the escape)
  bool power = true;   // the result counts as radio activity for the power policy

  void Print(std::string line) { r.trace.push_back(std::move(line)); }
};

constexpr size_t kMaxDeferredToolkit = 3;

void SetUnsolicited(Response& r, uint32_t code, std::string data) {
  r.flags |= kResponseUnsolicited;
  r.code = code;
  r.data = std::move(data);
}

bool CrLfAnywhere(Cursor p) { return std::strstr(p, "\r\n") != nullptr; }

void CopyWide(char16_t* dst, size_t capacity, std::u16string_view src) {
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

// Numeric V.250 results with the modem's extra CONNECT codes; 0 (OK) and 4 (ERROR) are finals.
bool NumericResult(Response& r, uint32_t code) {
  auto connect = [&](uint32_t params, uint32_t baud) {
    uint32_t rec[4] = {16, params, 2, baud};
    SetUnsolicited(r, kNotifyConnect, std::string(reinterpret_cast<char*>(rec), 16));
  };
  switch (code) {
    case 1: case 5: connect(0x1, 0); return true;
    case 2: {
      // Call type 0 and nothing else: the numeric RING carries no service record.
      RilRingInfo ring;
      ring.params = 0x1;
      ring.service = {0, 0, 0, 0};
      SetUnsolicited(r, kNotifyRing, AsBlob(ring));
      return true;
    }
    case 3: r.code = kResultNoCarrier; r.flags &= ~kResponseUnsolicited; return true;
    case 6: r.code = kResultNoDialTone; r.flags &= ~kResponseUnsolicited; return true;
    case 7:
      SetUnsolicited(r, kResultBusy, {});
      r.extra.push_back({kNotifyBusyBroadcast, {}});
      return true;
    case 8: r.code = kResultNoAnswer; r.flags &= ~kResponseUnsolicited; return true;
    case 10: connect(0x3, 300); return true;
    case 11: case 12: connect(0x3, 1200); return true;
    case 13: connect(0x3, 2400); return true;
    case 14: connect(0x3, 4800); return true;
    case 15: connect(0x3, 9600); return true;
    default:
      if (code >= 16 && code <= 99) {
        connect(0x1, 0);
        return true;
      }
      return false;
  }
}

// Extended errors; the cursor is after the prefix. Not recognised until the line has its CR.
bool ExtendedError(Ctx& c, Cursor& p, int kind) {
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  uint32_t code = 0;
  int32_t signed_code = 0;
  bool have = kind == 2 ? ParseInt(p, signed_code, p) : ParseUInt(p, true, code, p);
  if (!have) {
    c.r.flags = (c.r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
    p = cr;
    return true;
  }
  if (kind == 2) code = static_cast<uint32_t>(signed_code);
  if (code == 154) {
    c.st.maker_error_154 |= 1u << kind;
    code = 15;
    signed_code = 15;
  }
  uint32_t error = kind == 0 ? CmeErrorToDriverError(code)
                 : kind == 1 ? CmsErrorToDriverError(code)
                             : ExtErrorToDriverError(signed_code);
  c.r.SetError(error);
  c.st.last_extended_error = (kind == 0 ? 0x20000 : kind == 1 ? 0x30000 : 0x10000) | (code & 0xFFFF);
  if (kind == 0 && code == 12) c.st.cached_lock_state = 3;
  if (kind == 0 && code == 18) c.st.cached_lock_state = 8;
  // A full message store is also reported to the message program; the waiting command still gets
  // this error as its answer (it must not run into a time-out and an escape).
  if (error == kErrorStorageFull) c.r.extra.push_back({kNotifyStorageFullInternal, {}});
  return true;
}

uint32_t MapRegistration(uint32_t status) {
  static constexpr uint32_t kMap[] = {1, 2, 3, 4, 0, 5};
  return status < 6 ? kMap[status] : 0;
}

// While a radio restart is in progress the modem reports its way back to the network: each of
// not registered, searching and denied is skipped once, and every +CGREG; anything else ends the
// restart. True when this report is skipped.
bool SkipDuringRestart(Ctx& c, uint32_t status, uint32_t ril, bool gprs) {
  ParserState& st = c.st;
  if (!st.restart_skip_switch || !st.restart_in_progress) return false;
  if (gprs) {
    c.Print("[RIL]Restarting..Skip CGREG\r\n");
    return true;
  }
  uint32_t bit = 1u << ril;
  if ((ril == 1 || ril == 3 || ril == 4) && !(st.restart_skipped & bit)) {
    st.restart_skipped |= bit;
    c.Print("[RIL]Restarting..Skip CREG:" + std::to_string(status) + "\r\n");
    return true;
  }
  c.Print("[RIL]Restart end\n");
  st.restart_in_progress = false;
  st.restart_skipped = 0;
  return false;
}

bool Registered(uint32_t ril) { return ril == 2 || ril == 5; }

constexpr const char* kKeyPhoneState = "System\\State\\Phone";
constexpr const char* kCellularAvailable = "Cellular System Available";

// The "Cellular System Available" value of a registered phone on the current bearer.
uint32_t Availability(uint32_t system_type) {
  static constexpr uint32_t kBySystem[] = {1, 1, 0x10, 0x8, 0x40};
  uint32_t type = system_type & 0xF;
  return (type < 5 ? kBySystem[type] : 0) | kBySystem[0];
}

void Write(Response& r, const char* key, const char* name, StateWrite::Op op, uint32_t value) {
  r.writes.push_back({key, name, op, value});
}

// The circuit registration's status icons; returns whether the report is broadcast.
bool CircuitRegistration(Ctx& c, uint32_t ril) {
  ParserState& st = c.st;
  bool registered = Registered(ril);
  if (!registered) Write(c.r, kKeyPhoneState, kCellularAvailable, StateWrite::Op::kSet, 0);
  bool broadcast = st.last_creg != ril;
  st.last_creg = ril;
  if (st.attach_rejected_switch && st.attach_rejected) {
    if (Registered(st.last_cgreg)) st.attach_rejected = false;
  } else if (st.attached_icon_switch) {
    Write(c.r, kKeyPhoneState, kCellularAvailable, StateWrite::Op::kSet, registered ? Availability(st.system_type) : 0);
  }
  if (!registered) Write(c.r, "System\\OEM_State\\RSSI", "CSAF", StateWrite::Op::kSet, 0);
  return broadcast;
}

// The packet registration's status icons; returns whether the report is broadcast.
bool PacketRegistration(Ctx& c, uint32_t ril) {
  ParserState& st = c.st;
  bool registered = Registered(ril);
  bool broadcast = st.last_cgreg != ril;
  st.last_cgreg = ril;
  if (st.attach_rejected_switch && st.attach_rejected) {
    if (registered) st.attach_rejected = false;
  } else if (st.attached_icon_switch && Registered(st.last_creg) && !registered) {
    broadcast = false;
  }
  if (st.skip_cgreg_switch && st.packet_service) {
    if (registered) {
      Write(c.r, kKeyPhoneState, "Status", StateWrite::Op::kSetBits, 0x1000);
      Write(c.r, kKeyPhoneState, kCellularAvailable, StateWrite::Op::kSet, Availability(st.system_type));
    } else {
      Write(c.r, kKeyPhoneState, "Status", StateWrite::Op::kClearBits, 0x1000);
      static constexpr uint32_t kIconSystems[] = {0, 1, 2, 3, 4, 16, 19};
      bool icon_system = std::find(std::begin(kIconSystems), std::end(kIconSystems), st.system_type) !=
                         std::end(kIconSystems);
      if (!st.attached_icon_switch && icon_system) {
        Write(c.r, kKeyPhoneState, kCellularAvailable, StateWrite::Op::kSet, 0);
      }
      broadcast = false;
    }
  }
  return broadcast;
}

bool Registration(Ctx& c, Cursor& p, bool gprs) {
  if (!CrLfAnywhere(p)) return false;
  uint32_t status = 0;
  if (!ParseUInt(p, true, status, p)) return false;
  uint32_t ril = MapRegistration(status);
  bool located = false;
  if (!gprs && *p == ',') {
    Cursor q = p + 1;
    uint32_t lac = 0, ci = 0;
    if (*q == '"') ++q;
    if (ParseHexUInt(q, true, lac, q)) {
      if (*q == '"') ++q;
      if (*q == ',') {
        ++q;
        if (*q == '"') ++q;
        if (ParseHexUInt(q, true, ci, q) && *q == '"') ++q;
      }
      c.st.last_location_area = lac;
      c.st.last_cell_id = ci;
      located = true;
      p = q;
    }
  }
  if (*p != '\r' || p[1] != '\n') return false;
  if (located && c.st.location_reports) {
    uint32_t rec[3] = {12, c.st.last_location_area, c.st.last_cell_id};
    c.r.extra.push_back({kNotifyLocationUpdate, std::string(reinterpret_cast<char*>(rec), 12)});
  }
  uint32_t reported = (ril == 4 && !(c.st.network_option_flags & 0x8)) ? 1 : ril;
  SetUnsolicited(c.r, gprs ? kNotifyGprsRegStatusChanged : kNotifyRegStatusChanged, DwordBlob(reported));
  if (SkipDuringRestart(c, status, ril, gprs)) {
    c.r.no_broadcast = true;
  } else {
    c.r.no_broadcast = !(gprs ? PacketRegistration(c, ril) : CircuitRegistration(c, ril));
  }
  c.r.board.push_back({BoardAction::Kind::kLed, Registered(c.st.last_creg) ? kLedRegistered : kLedOff, {}});
  return true;
}

bool Ring(Ctx& c, Cursor& p) {
  RilRingInfo ring;
  ring.params = 0x5;
  struct Kind { const char* name; uint32_t type; int sync; int transparent; };
  static constexpr Kind kKinds[] = {
      {"VOICE\r", 1, -1, -1}, {"FAX\r", 3, -1, -1}, {"REL ASYNC\r", 2, 0, 0}, {"REL SYNC\r", 2, 1, 0},
      {"ASYNC\r", 2, 0, 1},   {"SYNC\r", 2, 1, 1},
  };
  Cursor q = p;
  c.st.ringing_line = MatchStringBeginning(q, "AUX ", q) ? 1 : 0;
  bool matched = false;
  for (const Kind& k : kKinds) {
    Cursor after;
    if (MatchStringBeginning(q, k.name, after)) {
      ring.call_type = k.type;
      if (k.sync >= 0) {
        ring.params |= 0x2;
        ring.service.synchronous = static_cast<uint32_t>(k.sync);
        ring.service.transparent = static_cast<uint32_t>(k.transparent);
      }
      p = after - 1;
      matched = true;
      break;
    }
  }
  if (!matched) {
    const char* cr = std::strchr(q, '\r');
    if (!cr) return false;
    p = cr;
  }
  if (ring.call_type == 2 && ring.service.synchronous && ring.service.transparent) {
    // A transparent synchronous data call is a video call: the ring carries no record.
    c.Print("[RIL] An incoming VT call.\r\n");
    c.r.extra.push_back({kNotifyVideoCall, {}});
    SetUnsolicited(c.r, kNotifyRing, {});
    return true;
  }
  SetUnsolicited(c.r, kNotifyRing, AsBlob(ring));
  return true;
}

// number, type[, subaddress, satype[, alpha[, validity]]] as +CLIP, +COLP and +CCWA give them.
bool RemoteParty(Ctx& c, Cursor& p, RilRemotePartyInfo& info, bool waiting, uint32_t& call_class) {
  std::string number;
  if (!ParseQuotedString(p, number, 256, p)) return false;
  uint32_t toa = 129;
  if (*p == ',') {
    ++p;
    ParseUInt(p, true, toa, p);
  }
  info.params |= 0x1;
  info.address = AddressFromModem(number, toa);
  if (waiting) {
    if (*p != ',' ) return false;
    ++p;
    if (!ParseUInt(p, true, call_class, p)) return false;
  }
  if (*p == ',') {
    ++p;
    std::string sub;
    Cursor q = p;
    if (!waiting && ParseQuotedString(q, sub, 256, q)) {
      info.params |= 0x2;
      info.subaddress.params = 0x3;
      CopyWide(info.subaddress.subaddress, 256, std::u16string(sub.begin(), sub.end()));
      p = q;
      if (*p == ',') { ++p; ParseUInt(p, true, info.subaddress.type, p); }
      if (*p == ',') ++p;
    } else if (!waiting && *p == ',') {
      ++p;
      if (*p == ',') ++p;
    }
    std::u16string alpha;
    Cursor q2 = p;
    if (ParseQuotedEncodedString(1, q2, alpha, 256)) {
      if (!alpha.empty()) {
        info.params |= 0x4;
        CopyWide(info.description, 256, alpha);
      }
      p = q2;
    } else {
      std::string raw;
      if (ParseQuotedString(p, raw, 256, p) && !raw.empty()) {
        info.params |= 0x4;
        CopyWide(info.description, 256, std::u16string(raw.begin(), raw.end()));
      }
    }
    if (*p == ',') {
      ++p;
      uint32_t validity = 0;
      if (ParseUInt(p, true, validity, p)) {
        if (validity >= 4) return false;
        if (validity == 3 && !c.st.cli_validity_switch) validity = 2;
        info.params |= 0x8;
        info.validity = validity + 1;
      }
    }
  }
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  p = cr;
  return true;
}

bool CallerId(Ctx& c, Cursor& p, uint32_t code) {
  RilRemotePartyInfo info;
  uint32_t unused = 0;
  if (!RemoteParty(c, p, info, false, unused)) return false;
  SetUnsolicited(c.r, code, AsBlob(info));
  return true;
}

bool CallWaiting(Ctx& c, Cursor& p) {
  RilCallWaitingInfo info;
  uint32_t call_class = 0;
  if (!RemoteParty(c, p, info.caller, true, call_class)) return false;
  info.params = 0x3;
  switch (call_class) {
    case 1: info.call_type = 1; break;
    case 2: case 16: case 32: case 64: case 128: info.call_type = 2; break;
    case 4: info.call_type = 3; break;
    case 89: case 256: info.call_type = 1; info.address_id = 1; break;
    default: info.call_type = 0; break;
  }
  c.st.ringing_line = call_class == 89 ? 1 : 0;
  SetUnsolicited(c.r, kNotifyCallWaiting, AsBlob(info));
  return true;
}

bool SuppServiceUnsolicited(Ctx& c, Cursor& p) {
  uint32_t code = 0;
  if (!ParseUIntAndVerifyBelow(p, true, 11, code, p)) return false;
  if (code == 5) {
    SetUnsolicited(c.r, kNotifyDisconnect, DwordBlob(2));
  } else {
    RilSuppServiceInfo info;
    info.params = 0x1;
    info.code = code;
    if (*p == ',') {
      ++p;
      if (ParseUInt(p, true, info.index, p)) info.params |= 0x2;
      if (*p == ',') {
        ++p;
        std::string number;
        if (ParseQuotedString(p, number, 256, p)) {
          uint32_t toa = 129;
          if (*p == ',') { ++p; ParseUInt(p, true, toa, p); }
          info.address = AddressFromModem(number, toa);
          info.params |= 0x4;
          c.Print("Parse CSSU: found address and type \r\n");
          std::string sub;
          if (*p == ',' && ParseQuotedString(p + 1, sub, 256, p)) {
            info.subaddress.params = 0x3;
            CopyWide(info.subaddress.subaddress, 256, std::u16string(sub.begin(), sub.end()));
            if (*p == ',') { ++p; ParseUInt(p, true, info.subaddress.type, p); }
            info.params |= 0x8;
            c.Print("Parse CSSU: found subaddress and type \r\n");
          }
        }
      }
    }
    SetUnsolicited(c.r, kNotifySuppServiceUnsolicited, AsBlob(info));
  }
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  p = cr;
  return true;
}

bool SuppServiceIntermediate(Ctx& c, Cursor& p) {
  uint32_t code = 0;
  if (!ParseUIntAndVerifyBelow(p, true, 9, code, p)) return false;
  uint32_t rec[4] = {16, 1, code, 0};
  if (code == 4 && *p == ',') {
    ++p;
    if (ParseUInt(p, true, rec[3], p)) rec[1] = 3;
  }
  SetUnsolicited(c.r, kNotifySuppServiceIntermediate, std::string(reinterpret_cast<char*>(rec), 16));
  return true;
}

// %CPI: call id, message type, in-band tones, traffic channel[, direction, mode, number, type[, cause]]
bool CallProgress(Ctx& c, Cursor& p) {
  uint32_t id = 0, msg = 0, tones = 0, tch = 0;
  if (!ParseUInt(p, true, id, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, msg, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, tones, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, tch, p)) return false;
  // The call cache has ten slots and the mode table ten rows: anything else is not a call of ours.
  if (msg >= 10 || id >= 10) return false;
  RilCallInfo call;
  call.params = 0x1 | 0x2 | 0x8 | 0x80;
  call.call_id = id;
  call.disconnect_reason = 7;
  call.direction = 2;
  if (msg == 1 || msg == 7 || msg == 8) call.status = 4;
  if (msg == 6) call.status = 3;
  bool cause_given = false;
  if (*p == ',') {
    ++p;
    uint32_t dir = 0, mode = 0;
    if (ParseUInt(p, true, dir, p)) call.direction = dir == 0 ? 2 : 1;
    if (*p == ',') {
      ++p;
      ParseUInt(p, true, mode, p);
      if (mode >= 10) return false;
      static constexpr uint32_t kModeToType[10] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
      call.call_type = kModeToType[mode];
    }
    if (*p == ',') {
      ++p;
      std::string number;
      Cursor q = p;
      if (ParseQuotedString(q, number, 256, q)) p = q;
      uint32_t toa = 256;
      if (*p == ',') { ++p; ParseUInt(p, true, toa, p); }
      if (toa < 256 && !number.empty()) {
        call.address = AddressFromModem(number, toa);
        call.params |= 0x20;
        c.Print("Parse CPI: found address and type \r\n");
      }
      if (*p == ',') {
        ++p;
        uint32_t cause = 0;
        if (ParseUInt(p, true, cause, p)) {
          cause_given = true;
          if (msg == 1 && cause != 16) {
            call.disconnect_reason = cause == 17 ? 5 : 2;
            call.params |= 0x100;
          }
        }
      }
    }
  }
  if (msg == 4) call.status = call.direction == 1 ? 2 : 1;
  if (msg == 1 && call.disconnect_reason == 7 && tch == 1) {
    call.status = 0;
    call.params &= ~0x80u;
    c.Print("<RIL>Parse CPI: RIL_CPISTAT_DISCONNECTED changed to UNKNOWN \r\n");
  }
  if (!cause_given && call.status == 4 && (msg == 7 || msg == 8)) {
    call.disconnect_reason = 2;
    c.Print("Parse CPI: no cause code - using abort or no carrier " + std::to_string(msg) + "\r\n");
  }
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  p = cr;
  SetUnsolicited(c.r, kNotifyCallProgress, AsBlob(call));
  return true;
}

bool IsUcs2Scheme(uint32_t dcs) {
  return ((dcs & 0xC0) == 0x40 && (dcs & 0x0C) == 0x08) || ((dcs & 0x10) && (dcs & 0x01));
}

bool Ussd(Ctx& c, Cursor& p) {
  if (!CrLfAnywhere(p)) return false;
  uint32_t m = 0;
  if (!ParseUIntAndVerifyBelow(p, true, 6, m, p)) return false;
  uint32_t type = m + 1;
  std::string data;
  if (*p == ',') {
    ++p;
    std::string raw;
    if (!ParseQuotedString(p, raw, 1024, p)) return false;
    uint32_t dcs = 0;
    if (*p == ',') { ++p; ParseUInt(p, true, dcs, p); }
    std::u16string text;
    bool ucs2 = IsUcs2Scheme(dcs);
    if ((dcs <= 15 && !ucs2) || dcs == 0x44) {
      // 7-bit default alphabet, as hex text of the packed octets when it is hex, else as is.
      text = IsHexText(raw) ? *ToUnicode(Encoding::GsmPackedHex, raw, 1024)
                            : std::u16string(raw.begin(), raw.end());
    } else if (dcs >= 0x40 && dcs <= 0x5F && ((dcs >> 2) & 3) != 0) {
      uint32_t bits = (dcs >> 2) & 3;
      if (bits == 3 || !ConvertEncodedStringToUnicode(bits == 1 ? 1 : 4, raw, text, 1024)) return false;
    } else if (ucs2) {
      text = *ToUnicode(Encoding::Ucs2Hex, raw, 1024);
    } else {
      return false;
    }
    uint32_t header[3] = {0, 0x3, type};
    data.assign(reinterpret_cast<char*>(header), 12);
    data.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    data.append(2, '\0');
    uint32_t size = static_cast<uint32_t>(data.size());
    std::memcpy(data.data(), &size, 4);
  } else {
    uint32_t rec[3] = {12, 0x1, type};
    data.assign(reinterpret_cast<char*>(rec), 12);
  }
  SetUnsolicited(c.r, kNotifySupServiceData, std::move(data));
  c.r.event_type = kEventResponseUssd;
  if (type == 2) {
    c.r.code = 0x80000005;
    uint32_t rec[3] = {12, 0x1, 1};
    c.r.extra.push_back({kNotifySupServiceData, std::string(reinterpret_cast<char*>(rec), 12)});
  } else if (type == 3) {
    if (c.st.disable_terminate_ussd) c.r.code = kNotifyUssdEnded;
    else c.r.extra.push_back({kNotifyUssdEnded, {}});
  }
  // The quoted text may itself have run over the line end: then the result is not whole.
  const char* crlf = std::strstr(p, "\r\n");
  if (!crlf) return false;
  p = crlf;
  return true;
}

bool MessageStored(Ctx& c, Cursor& p, uint32_t code) {
  std::string storage;
  uint32_t index = 0;
  if (!ParseQuotedString(p, storage, 16, p) || *p++ != ',' || !ParseUInt(p, true, index, p)) return false;
  uint32_t rec[4] = {16, 3, MessageStorageFromName(storage), index};
  SetUnsolicited(c.r, code, std::string(reinterpret_cast<char*>(rec), 16));
  return true;
}

// The line after a message header: its text up to CR LF, or null while that line is not whole.
bool NextLine(Cursor eol, std::string_view& line) {
  const char* begin = eol + 2;
  const char* end = std::strstr(begin, "\r\n");
  if (!end) return false;
  line = std::string_view(begin, static_cast<size_t>(end - begin));
  return true;
}

void MarkLogOnly(Response& r) {
  r.flags = (r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
  r.code = 0;
  r.data.clear();
  r.extra.clear();
}

enum class MessageKind { kDeliver, kBroadcast, kStatus };

// The protocol identifier of an SMS-DELIVER TPDU (after the originator address), or -1.
int DeliverProtocolId(std::string_view tpdu) {
  if (tpdu.size() < 2 || (static_cast<uint8_t>(tpdu[0]) & 0x3) != 0) return -1;
  size_t digits = static_cast<uint8_t>(tpdu[1]);
  size_t at = 3 + (digits + 1) / 2;
  return at < tpdu.size() ? static_cast<uint8_t>(tpdu[at]) : -1;
}

// +CMT / +CBM / +CDS: the header ends with the PDU length in octets (for +CMT after the alpha);
// the PDU follows on the next line as hex, for +CMT and +CDS with the service-centre part when
// the modem sends one (its first octet gives its length). Nothing is recognised until the PDU line
// is whole, and a malformed pair is consumed as one logged-only response so that the PDU line is
// not taken for a result of its own. The PDU bytes are the notification data.
bool Message(Ctx& c, Cursor& p, MessageKind kind) {
  const char* eol = std::strstr(p, "\r\n");
  if (!eol) return false;
  std::string_view line;
  // Another result right after the header: the header alone is logged and the result kept.
  if (eol[2] == '+') {
    MarkLogOnly(c.r);
    p = eol;
    return true;
  }
  if (!NextLine(eol, line)) return false;
  auto log_pair = [&] {
    MarkLogOnly(c.r);
    p = line.data() + line.size();
    return true;
  };
  Cursor q = p;
  if (kind == MessageKind::kDeliver) {
    std::string alpha;
    if (*q == '"' && !ParseQuotedString(q, alpha, 256, q)) return log_pair();
    if (*q++ != ',') return log_pair();
  }
  uint32_t length = 0;
  if (!ParseUInt(q, true, length, q) || q != eol || length > 255) return log_pair();

  size_t expected = 2 * static_cast<size_t>(length);
  size_t service_centre = 0;
  if (kind == MessageKind::kBroadcast) {
    if (length == 0) expected = line.size();
  } else if (line.size() > expected) {
    auto octet = HexPairToByte(line[0], line.size() > 1 ? line[1] : 0);
    if (!octet) return log_pair();
    service_centre = (static_cast<size_t>(*octet) + 1) * 2;
  }
  std::string_view hex = line.substr(0, std::min(line.size(), service_centre + expected));
  if (hex.size() < service_centre + expected || !IsHexText(hex) || hex.empty()) return log_pair();
  std::string pdu = HexToBytes(hex);
  std::string_view tpdu = std::string_view(pdu).substr(service_centre / 2);

  static constexpr uint32_t kCodes[] = {kNotifyMessage, kNotifyBcMessage, kNotifyStatusMessage};
  SetUnsolicited(c.r, kCodes[static_cast<int>(kind)], pdu);
  if (kind == MessageKind::kDeliver) {
    c.r.effects |= kEffectStoreSmsTick;
    int pid = DeliverProtocolId(tpdu);
    if (pid >= 0) {
      // Protocol identifier 27 marks a message that is not for the clients.
      if (pid == 27) c.r.no_broadcast = true;
      c.r.extra.push_back({kNotifyDeliveredMessage, pdu});
    }
  } else if (kind == MessageKind::kBroadcast && c.st.cell_broadcast_routing && tpdu.size() >= 4) {
    uint32_t id = (static_cast<uint32_t>(static_cast<uint8_t>(tpdu[2])) << 8) | static_cast<uint8_t>(tpdu[3]);
    if (id == 221) c.r.code = kNotifyRoutedBcMessage;
  }
  if (kind == MessageKind::kBroadcast && (c.r.no_broadcast || c.r.code == kNotifyRoutedBcMessage)) c.power = false;
  p = line.data() + line.size();
  return true;
}

bool SimFileChanged(Ctx& c, Cursor& p) {
  uint32_t file = 0;
  if (!ParseHexUInt(p, true, file, p)) return false;
  int32_t report = static_cast<int32_t>(file);
  switch (file) {
    case 0x6F3A: report = -3; break;
    case 0x6F40: report = -1; break;
    case 0x6F17: case 0x6F42: case 0x6FC7: case 0xFFFF: report = -4; break;
    default: break;
  }
  SetUnsolicited(c.r, kNotifySimDataChange, DwordBlob(static_cast<uint32_t>(report)));
  return true;
}

bool Readiness(Ctx& c, Cursor& p) {
  struct { const char* name; uint32_t bits; } kKinds[] = {{"PHB,1", 0x10}, {"SMS,1", 0x4}, {"RDY,1", 0x14}};
  for (const auto& k : kKinds) {
    Cursor q;
    if (MatchStringBeginning(p, k.name, q)) {
      c.st.ready_bits_added |= k.bits;
      p = q;
      break;
    }
  }
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  p = cr;
  RilReadyStateRecord rec;
  SetUnsolicited(c.r, kNotifyRadioEquipmentStateChanged, AsBlob(rec));
  c.r.no_broadcast = true;  // the driver broadcasts the ready state once it has applied the bits
  return true;
}

// +PCD: context id, status. Context ids outside 1-3 are refused: the order slots and the context
// table have no place for them. With DeactPDPwithOrder the order slots rank the active contexts by
// recency (1 the newest) for the context limiter.
bool PacketContext(Ctx& c, Cursor& p) {
  uint32_t id = 0, status = 0;
  if (!ParseUInt(p, true, id, p) || *p++ != ',' || !ParseUInt(p, true, status, p)) return false;
  if (id < 1 || id > 3) return false;
  ParserState& st = c.st;
  // Every context change goes out as {id, status}, before what the change itself broadcasts.
  uint32_t rec[2] = {id, status};
  std::string state(reinterpret_cast<char*>(rec), 8);
  c.r.extra.push_back({kNotifyPacketContextState, state});
  uint32_t bit = 1u << (id - 1);
  uint32_t& slot = st.activation_order[id - 1];
  if (status) {
    st.active_context_mask |= bit;
    ++st.active_context_count;
    if (st.order_switch) {
      for (uint32_t& other : st.activation_order) {
        if (other) ++other;
      }
      slot = 1;
    }
    st.data_context_state[id] = 3;
    SetUnsolicited(c.r, kNotifyPacketContextState, state);
    c.r.no_broadcast = true;
    return true;
  }
  st.active_context_mask &= ~bit;
  if (st.active_context_count) --st.active_context_count;
  if (st.order_switch) {
    for (uint32_t& other : st.activation_order) {
      if (slot && other > slot) --other;
    }
    slot = 0;
    Write(c.r, "Software\\OEM\\RIL", "PDPInUse", StateWrite::Op::kClearIfEqual, id);
  }
  bool being_deactivated = st.data_context_state[id] == 4;
  st.data_context_state[id] = 0;
  if (being_deactivated) {
    c.r.code = kNotifyContextDeactivated;
    c.r.flags &= ~kResponseUnsolicited;
    c.r.data.clear();
  } else {
    SetUnsolicited(c.r, kNotifyDisconnect, DwordBlob(2));
  }
  return true;
}

bool LogOnlyLine(Ctx& c, Cursor& p) {
  const char* cr = std::strstr(p, "\r\n");
  if (!cr) return false;
  MarkLogOnly(c.r);
  p = cr;
  return true;
}

// The cursor to the CR that ends the line; false while the line is not whole.
bool ToLineEnd(Cursor& p) {
  const char* cr = std::strstr(p, "\r\n");
  if (!cr) return false;
  p = cr;
  return true;
}

bool Blob(Ctx& c, uint32_t code, std::string data) {
  SetUnsolicited(c.r, code, std::move(data));
  return true;
}

// A result that carries nothing: recognised, delivered (or not) under its code.
template <uint32_t kCode, bool kBroadcast = true>
bool Plain(Ctx& c, Cursor&) {
  SetUnsolicited(c.r, kCode, {});
  c.r.no_broadcast = !kBroadcast;
  return true;
}

// A result a command family reads from the text (Family::OnUnsolicited: the network time and
// names, the fax reports): kept out of the answers, nothing broadcast as it stands.
bool FamilyResult(Ctx& c, Cursor& p) {
  if (!ToLineEnd(p)) return false;
  c.r.flags |= kResponseUnsolicited;
  c.r.no_broadcast = true;
  return true;
}

bool Escape(Ctx& c, Cursor& p) {
  if (*p != '3') return false;
  c.r.code = kResultNoCarrier;
  ++p;
  // The echoed escape ends with the numeric NO CARRIER, "3\r".
  if (*p == '\r' && p[1] != '\n') ++p;
  c.whole = true;
  return true;
}

bool Connect9600(Ctx& c, Cursor&) {
  c.power = false;
  return NumericResult(c.r, 15);
}

bool DownloadMode(Ctx& c, Cursor&) {
  c.r.effects |= kEffectRadioGone;
  c.r.board.push_back({BoardAction::Kind::kLed, kLedOff, {}});
  return Blob(c, kNotifyRadioPresenceChanged, DwordBlob(0));
}

bool ModemRestart(Ctx& c, Cursor&) {
  c.r.code = 0;
  c.r.modem_restarted = true;
  c.Print("<RIL>Reset long DTMF counter. (Radio-Reset)\r\n");
  c.Print("[RIL-Rsp] 1\r\n");
  if (c.st.restart_skip_switch) {
    c.st.restart_in_progress = true;
    c.st.restart_skipped = 0;
    c.st.signal_after_restart = true;
  }
  return true;
}

bool ModemDebugLine(Ctx& c, Cursor& p) {
  c.power = false;
  Cursor start = p;
  if (!LogOnlyLine(c, p)) return false;
  std::string_view line(start, static_cast<size_t>(p - start));
  if (line.find("FATAL:") != std::string_view::npos) {
    std::string fatal(line.substr(0, 260));
    c.Print("[WCDMA] " + fatal + "\r\n");
    c.r.board.push_back({BoardAction::Kind::kFatalBox, 0, std::move(fatal)});
  }
  return true;
}

// The maker's debug marker: only the line that holds it is taken, so that results before it in
// the pending text are not swallowed with it.
bool DebugMessage(Ctx& c, Cursor& p) {
  if (!ToLineEnd(p)) return false;
  SetUnsolicited(c.r, 0, {});
  c.r.no_broadcast = true;
  return true;
}

bool Numeric(Ctx& c, Cursor& p) {
  // A numeric result code stands alone on its line: at most three digits and a CR.
  Cursor d = p;
  uint32_t code = 0;
  int digits = 0;
  while (*d >= '0' && *d <= '9' && digits < 4) code = code * 10 + static_cast<uint32_t>(*d++ - '0'), ++digits;
  if (digits > 3 || *d != '\r' || d[1] == '\n' || !NumericResult(c.r, code)) return false;
  if (c.r.code == kResultNoCarrier || c.r.code == kNotifyConnect) c.power = false;
  p = d + 1;
  c.whole = true;
  return true;
}

bool DataService(Ctx& c, Cursor& p) {
  struct Kind { const char* name; uint32_t sync; uint32_t transparent; };
  // Tested in this order: "SYNC" cannot match the "REL" forms, which begin otherwise.
  static constexpr Kind kKinds[] = {{"ASYNC", 0, 1}, {"SYNC", 1, 1}, {"REL ASYNC", 0, 0}, {"REL SYNC", 1, 0}};
  for (const Kind& k : kKinds) {
    Cursor e;
    if (MatchStringBeginning(p, k.name, e)) {
      RilServiceInfo svc;
      svc.synchronous = k.sync;
      svc.transparent = k.transparent;
      p = e;
      return Blob(c, kNotifyDataSvcNegotiated, AsBlob(svc));
    }
  }
  return LogOnlyLine(c, p);
}

bool CallMeter(Ctx& c, Cursor& p) {
  uint32_t meter = 0;
  Cursor e = p;
  if (*e == '"') ++e;
  if (!ParseHexUInt(e, true, meter, e)) return LogOnlyLine(c, p);
  if (*e == '"') ++e;
  p = e;
  return Blob(c, kNotifyCallMeter, DwordBlob(meter));
}

bool DeliverMessage(Ctx& c, Cursor& p) { return Message(c, p, MessageKind::kDeliver); }
bool BroadcastMessage(Ctx& c, Cursor& p) { return Message(c, p, MessageKind::kBroadcast); }
bool StatusMessage(Ctx& c, Cursor& p) { return Message(c, p, MessageKind::kStatus); }

bool MessageStoredDeliver(Ctx& c, Cursor& p) {
  if (!MessageStored(c, p, kNotifyMessageStored)) return false;
  c.r.effects |= kEffectStoreSmsTick;
  return true;
}
bool MessageStoredBroadcast(Ctx& c, Cursor& p) { return MessageStored(c, p, kNotifyBcMessageStored); }
bool MessageStoredStatus(Ctx& c, Cursor& p) { return MessageStored(c, p, kNotifyStatusMessageStored); }

// +CHSR: receive slots, transmit slots, air-interface user rate, channel coding.
bool Hscsd(Ctx& c, Cursor& p) {
  uint32_t v[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != ',') return false;
    if (!ParseUInt(p, true, v[i], p)) return false;
  }
  RilHscsdInfo info;
  info.receive_slots = v[0];
  info.transmit_slots = v[1];
  info.air_interface_rate = v[2] <= 7 ? v[2] : 0;
  switch (v[3]) {
    case 1: info.channel_coding = 1; break;
    case 2: info.channel_coding = 0; break;
    case 4: info.channel_coding = 2; break;
    case 8: info.channel_coding = 4; break;
    default: info.channel_coding = 0; break;
  }
  return Blob(c, kNotifyHscsdParams, AsBlob(info));
}

void ReportSignal(Ctx& c, const RilSignalQuality& quality, bool zero) {
  SetUnsolicited(c.r, kNotifySignalQuality, AsBlob(quality));
  // Right after a modem restart its first zero report says nothing about the network.
  if (c.st.signal_after_restart) {
    c.st.signal_after_restart = false;
    if (zero) {
      c.Print("[RIL]Skip ZYLCSQ:0 after restart\r\n");
      c.r.no_broadcast = true;
      return;
    }
  }
  c.st.last_signal_quality = c.r.data;
}

// "@ZYLCSQ: " bars 0-4: the strength of a table value v is 2 x (v + 7) - 113 dBm; 0 and 5 or more
// leave it unknown.
bool MakerSignal(Ctx& c, Cursor& p) {
  uint32_t bars = 0;
  if (!ParseUInt(p, true, bars, p)) return false;
  c.power = false;
  static constexpr int32_t kLevel[] = {-1, 6, 13, 16, 22};
  RilSignalQuality quality;
  quality.signal_strength = bars >= 1 && bars <= 4 ? 2 * (kLevel[bars] + 7) - 113 : -1;
  ReportSignal(c, quality, bars == 0);
  return true;
}

// "%CSQ: " rssi, ber[, ...] on the 27.007 scale (SignalFromModem).
bool Signal(Ctx& c, Cursor& p) {
  uint32_t rssi = 0, ber = 99;
  if (!ParseUInt(p, true, rssi, p)) return false;
  if (*p == ',') {
    ++p;
    if (!ParseUInt(p, true, ber, p)) return false;
  }
  if (!ToLineEnd(p)) return false;
  ReportSignal(c, SignalFromModem(rssi, ber), rssi == 0);
  return true;
}

bool DisplayStatus(Ctx& c, Cursor& p) {
  uint32_t value = 0;
  if (!ParseHexUInt(p, true, value, p)) return false;
  c.r.extra.push_back({kNotifyDisplayStatus, DwordBlob(value)});
  // The display states 0xF0-0xF3 are the message program's to show.
  static constexpr const char* kProgramArgument[] = {"3", "2", "7", "8"};
  if (value >= 0xF0 && value <= 0xF3) {
    c.r.board.push_back({BoardAction::Kind::kMessageProgram, 0, kProgramArgument[value - 0xF0]});
  }
  return Blob(c, kNotifyDisplayStatusAnswer, DwordBlob(value));
}

bool SimAccessReady(Ctx& c, Cursor& p) {
  c.power = false;
  return Plain<0, false>(c, p);
}

bool IncomingCallId(Ctx& c, Cursor& p) {
  uint32_t id = 0;
  if (!ParseUInt(p, true, id, p)) return false;
  return Blob(c, kNotifyIncomingCallId, DwordBlob(id));
}

bool HomeZone(Ctx& c, Cursor& p) {
  uint32_t zone = 0;
  if (!ParseHexUInt(p, true, zone, p)) return false;
  c.power = false;
  return Blob(c, kNotifyHomeZone, DwordBlob(zone));
}

// "+ZYLerror: " type, cause (hex): the network's reject report. Type 1 cause 7 is a rejected
// packet attach; a type 4 report (other than cause 2) is the maker's message program's alone.
bool NetworkReject(Ctx& c, Cursor& p) {
  RilNetworkReject reject;
  if (!ParseHexUInt(p, true, reject.type, p) || *p++ != ',' || !ParseHexUInt(p, true, reject.cause, p)) {
    return false;
  }
  Blob(c, kNotifyNetworkReject, AsBlob(reject));
  if (reject.type == 1 && reject.cause == 7) c.st.attach_rejected = true;
  c.r.no_broadcast = reject.type == 4 && reject.cause != 2;
  return true;
}

bool PacketDetached(Ctx& c, Cursor&) {
  c.power = false;
  return Blob(c, kNotifyGprsRegStatusChanged, DwordBlob(3));
}

// %CTZV: "yy/mm/dd,hh:mm:ss" and the signed zone in hours, inside or after the quotes.
bool NetworkTime(Ctx& c, Cursor& p) {
  if (*p != '"') return false;
  Cursor q = p + 1;
  uint32_t date[3] = {}, time[3] = {};
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *q++ != '/') return false;
    if (!ParseUInt(q, true, date[i], q)) return false;
  }
  if (*q++ != ',') return false;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && *q++ != ':') return false;
    if (!ParseUInt(q, true, time[i], q)) return false;
  }
  if (*q == '"') ++q;
  if (*q == ',') ++q;
  bool negative = *q == '-';
  if (*q != '+' && *q != '-') return false;
  ++q;
  uint32_t zone = 0;
  if (!ParseUInt(q, true, zone, q) || zone > 24) return false;
  if (*q == '"') ++q;
  RilNetworkTime nitz;
  nitz.code = kNotifyNitz;
  nitz.zone_minutes = (negative ? -1 : 1) * static_cast<int32_t>(zone) * 60;
  uint16_t* fields[] = {&nitz.time.year, &nitz.time.month, &nitz.time.day,
                        &nitz.time.hour, &nitz.time.minute, &nitz.time.second};
  uint32_t values[] = {date[0], date[1], date[2], time[0], time[1], time[2]};
  for (int i = 0; i < 6; ++i) {
    if (values[i] > 0xFFFF) return false;
    *fields[i] = static_cast<uint16_t>(values[i]);
  }
  p = q;
  return Blob(c, kNotifyNitz, AsBlob(nitz));
}

bool PacketEvent(Ctx& c, Cursor& p) {
  Cursor e;
  if (MatchStringBeginning(p, "NW DETACH", e)) {
    uint32_t rec[4] = {16, 2, 0, 0};
    p = e;
    if (!ToLineEnd(p)) return false;
    c.Print("Parse CGEV: found NW DETACH \r\n");
    return Blob(c, kNotifyGprsDisconnect, std::string(reinterpret_cast<char*>(rec), 16));
  }
  if (MatchStringBeginning(p, "NW DEACT", e)) {
    // NW DEACT <PDP type>, <address>[, <cid>]
    uint32_t rec[4] = {16, 1, 0xFFFFFFFF, 0};
    const char* cr = std::strstr(e, "\r\n");
    if (!cr) return false;
    const char* last = nullptr;
    int commas = 0;
    for (const char* k = e; k < cr; ++k) {
      if (*k == ',') ++commas, last = k;
    }
    uint32_t cid = 0;
    Cursor k = last ? last + 1 : cr;
    if (commas >= 2 && ParseUInt(k, true, cid, k)) rec[2] = cid;
    p = cr;
    c.Print("Parse CGEV: found NW DEACT \r\n");
    return Blob(c, kNotifyGprsDisconnect, std::string(reinterpret_cast<char*>(rec), 16));
  }
  // The other events are named in the log and otherwise only logged.
  static constexpr const char* kNamed[] = {"ME DEACT", "ME DETACH", "NW REACT"};
  for (const char* name : kNamed) {
    if (MatchStringBeginning(p, name, e)) c.Print(std::string("Parse CGEV: found ") + name + " \r\n");
  }
  return LogOnlyLine(c, p);
}

// +GTKI (command) / +GTKN (notification): the hex bytes of the toolkit data, quoted or not.
bool ToolkitData(Ctx& c, Cursor& p, bool command) {
  Cursor e = p;
  if (!ToLineEnd(e)) return false;
  std::string_view hex(p, static_cast<size_t>(e - p));
  if (hex.size() >= 2 && hex.front() == '"' && hex.back() == '"') hex = hex.substr(1, hex.size() - 2);
  if (!IsHexText(hex)) return LogOnlyLine(c, p);
  p = e;
  std::string bytes = HexToBytes(hex);
  if (!command) return Blob(c, bytes.empty() ? kNotifySimToolkitSessionEnd : kNotifySimToolkitEvent, bytes);
  Blob(c, kNotifySimToolkitCmd, bytes);
  if (c.st.toolkit_delivery) return true;
  // Until a client enables delivery the command waits with the reader; three are kept.
  if (c.st.deferred_toolkit.size() < kMaxDeferredToolkit) {
    Response kept;
    kept.code = c.r.code;
    kept.data = c.r.data;
    kept.flags = kResponseUnsolicited;
    c.st.deferred_toolkit.push_back(std::move(kept));
  } else {
    c.Print("Dropping Toolkit notification");
  }
  MarkLogOnly(c.r);
  return true;
}
bool ToolkitCommand(Ctx& c, Cursor& p) { return ToolkitData(c, p, true); }
bool ToolkitEvent(Ctx& c, Cursor& p) { return ToolkitData(c, p, false); }

bool ToolkitCallSetup(Ctx& c, Cursor& p) {
  Cursor e = p;
  while (*e == ' ') ++e;
  uint32_t value = 0;
  if (*e == '"' && ParseUInt(e + 1, true, value, e) && *e == '"') {
    p = e + 1;
    return Blob(c, kNotifySimToolkitCallSetup, DwordBlob(value));
  }
  return LogOnlyLine(c, p);
}

bool CmeError(Ctx& c, Cursor& p) { return ExtendedError(c, p, 0); }
bool CmsError(Ctx& c, Cursor& p) {
  c.power = false;
  return ExtendedError(c, p, 1);
}
bool ExtError(Ctx& c, Cursor& p) { return ExtendedError(c, p, 2); }

bool ContextActivated(Ctx& c, Cursor&) {
  c.power = false;
  c.st.data_context_state[1] = 3;
  SetUnsolicited(c.r, 0, {});
  c.r.no_broadcast = true;
  return true;
}

bool ContextDeactivated(Ctx& c, Cursor&) {
  c.power = false;
  Blob(c, kNotifyDisconnect, DwordBlob(2));
  c.r.no_broadcast = c.st.data_context_state[1] == 4;
  c.st.data_context_state[1] = 0;
  return true;
}

// +PCSCF: context id, address type, "hex of the address text"
bool Pcscf(Ctx& c, Cursor& p) {
  RilPcscfAddress rec;
  std::string hex;
  if (!ParseUInt(p, true, rec.context_id, p) || *p++ != ',' || !ParseUInt(p, true, rec.address_type, p) ||
      *p++ != ',') {
    return false;
  }
  if (!ParseQuotedString(p, hex, 2 * sizeof(rec.address) + 1, p)) {
    std::string raw;
    if (!ParseUntilDelimiter(p, '\r', raw, 2 * sizeof(rec.address) + 1, p)) return false;
    hex = raw;
  }
  if (!IsHexText(hex)) return false;
  std::string text = HexToBytes(hex);
  // The address stays a terminated text within its field.
  std::memcpy(rec.address, text.data(), std::min(text.size(), sizeof(rec.address) - 1));
  return Blob(c, kNotifyPcscfAddress, AsBlob(rec));
}

// +PSRABHS: the bearer (non-zero HSPA): a system-type change, kept for the registration parser.
bool RadioBearer(Ctx& c, Cursor& p) {
  if (!std::strstr(p, "\r\n")) return false;
  uint32_t hspa = 0;
  if (!ParseUInt(p, true, hspa, p)) return false;
  c.power = false;
  c.st.system_type = hspa ? 4 : 2;
  c.r.extra.push_back({kNotifySystemChanged, DwordBlob(hspa ? 0x200 : 0x100)});
  SetUnsolicited(c.r, 0, {});
  c.r.no_broadcast = true;
  return true;
}

bool VideoCallRejected(Ctx& c, Cursor&) { return Blob(c, kNotifyVideoCallRejected, DwordBlob(1)); }

bool MakerUssd(Ctx& c, Cursor& p) {
  std::string text;
  Cursor q = p;
  if (!ParseQuotedString(q, text, 1024, q)) return false;
  p = q;
  text.resize(std::min<size_t>(text.size(), 255));
  text.push_back('\0');
  return Blob(c, kNotifyMakerUssd, text);
}

bool RegistrationCs(Ctx& c, Cursor& p) { return Registration(c, p, false); }
bool RegistrationPs(Ctx& c, Cursor& p) { return Registration(c, p, true); }
bool CallerIdResult(Ctx& c, Cursor& p) { return CallerId(c, p, kNotifyCallerId); }
bool ConnectedLine(Ctx& c, Cursor& p) { return CallerId(c, p, kNotifyConnectedLine); }

enum class Where { kBeginning, kAnywhere, kFirstLine, kDigit };
struct Row {
  const char* prefix;
  Where where;
  bool (*handle)(Ctx&, Cursor&);
};

// The prefixes in test order; the first match decides. Overlaps that the order settles:
// "CONNECT 9600" before the plain numbers, "+CR: " apart from "+CREG: " and "+CRING: " by its
// colon, and the extended errors searched anywhere (they end answers with lines before them)
// after every prefix that may carry the same text inside a quoted string.
constexpr Row kRows[] = {
    {"+++", Where::kBeginning, Escape},
    {"CONNECT 9600", Where::kBeginning, Connect9600},
    {"+dload_entry", Where::kBeginning, DownloadMode},
    {"AT-Command Interpreter ready", Where::kAnywhere, ModemRestart},
    {"[WCDMA] ", Where::kBeginning, ModemDebugLine},
    {"DEBUGMSG", Where::kFirstLine, DebugMessage},
    {nullptr, Where::kDigit, Numeric},
    {"%CPI: ", Where::kBeginning, CallProgress},
    {"+CREG: ", Where::kBeginning, RegistrationCs},
    {"+CGREG: ", Where::kBeginning, RegistrationPs},
    {"+CRING: ", Where::kBeginning, Ring},
    {"+CR: ", Where::kBeginning, DataService},
    {"+CLIP: ", Where::kBeginning, CallerIdResult},
    {"+COLP: ", Where::kBeginning, ConnectedLine},
    {"+CCWA: ", Where::kBeginning, CallWaiting},
    {"+CSSU: ", Where::kBeginning, SuppServiceUnsolicited},
    {"+CSSI: ", Where::kBeginning, SuppServiceIntermediate},
    {"+CCCM: ", Where::kBeginning, CallMeter},
    {"+CMT: ", Where::kBeginning, DeliverMessage},
    {"+CBM: ", Where::kBeginning, BroadcastMessage},
    {"+CDS: ", Where::kBeginning, StatusMessage},
    {"+CMTI: ", Where::kBeginning, MessageStoredDeliver},
    {"+CBMI: ", Where::kBeginning, MessageStoredBroadcast},
    {"+CDSI: ", Where::kBeginning, MessageStoredStatus},
    {"+CUSD: ", Where::kBeginning, Ussd},
    {"+CHSR: ", Where::kBeginning, Hscsd},
    {"@ZYLCSQ: ", Where::kBeginning, MakerSignal},
    {"%CSQ: ", Where::kBeginning, Signal},
    {"@ZYLDIS: ", Where::kBeginning, DisplayStatus},
    {"+PB_READY", Where::kBeginning, Plain<0, false>},
    {"@ZYLMTCID: ", Where::kBeginning, IncomingCallId},
    {"+CRREADY", Where::kBeginning, SimAccessReady},
    {"+CHZ: ", Where::kBeginning, HomeZone},
    {"+ZYLerror: ", Where::kBeginning, NetworkReject},
    {"+ZYL_DEACT", Where::kBeginning, PacketDetached},
    {"%CSTAT: ", Where::kBeginning, Readiness},
    {"%CTZV: ", Where::kBeginning, NetworkTime},
    {"+CGEV: ", Where::kBeginning, PacketEvent},
    {"+GTKI: ", Where::kBeginning, ToolkitCommand},
    {"+GTKN: ", Where::kBeginning, ToolkitEvent},
    {"+GTKA:", Where::kBeginning, ToolkitCallSetup},
    {"+EXT ERROR: ", Where::kBeginning, ExtError},
    {"+CME ERROR: ", Where::kAnywhere, CmeError},
    {"+CMS ERROR: ", Where::kAnywhere, CmsError},
    {"+PCD: ", Where::kBeginning, PacketContext},
    {"+PDP_ACTIVATED", Where::kBeginning, ContextActivated},
    {"+PDP_DEACTIVATED", Where::kBeginning, ContextDeactivated},
    {"+COTA: ", Where::kBeginning, SimFileChanged},
    {"+SIM_SWITCH", Where::kBeginning, Plain<kNotifySimSwitch>},
    {"+SIM_INIT", Where::kBeginning, Plain<kNotifySimInit>},
    {"+SIM_APP_RESET", Where::kBeginning, Plain<kNotifySimAppReset>},
    {"+SIM_SESSION_RESET", Where::kBeginning, Plain<kNotifySimSessionReset>},
    {"+PCSCF: ", Where::kBeginning, Pcscf},
    {"+PSRABHS: ", Where::kBeginning, RadioBearer},
    {"+FCO", Where::kBeginning, LogOnlyLine},
    {"+FCI:", Where::kBeginning, FamilyResult},
    {"+FIS:", Where::kBeginning, FamilyResult},
    {"+FCS:", Where::kBeginning, FamilyResult},
    {"+FET:", Where::kBeginning, FamilyResult},
    {"+FHS:", Where::kBeginning, FamilyResult},
    {"+FPS:", Where::kBeginning, FamilyResult},
    {"+FTI:", Where::kBeginning, FamilyResult},
    {"+FPI:", Where::kBeginning, FamilyResult},
    {"+ZYLCTZV: ", Where::kBeginning, FamilyResult},
    {"+ZYLCNIV: ", Where::kBeginning, FamilyResult},
    {"+MTVTDISC", Where::kBeginning, VideoCallRejected},
    {"+ZYLCUSD: ", Where::kBeginning, MakerUssd},
};

bool Matches(const Row& row, Cursor line, Cursor& after) {
  switch (row.where) {
    case Where::kBeginning:
      return MatchStringBeginning(line, row.prefix, after);
    case Where::kAnywhere:
      return MatchStringAnywhere(line, row.prefix, after);
    case Where::kFirstLine: {
      const char* eol = std::strstr(line, "\r\n");
      if (!MatchStringAnywhere(line, row.prefix, after)) return false;
      return !eol || after <= eol;
    }
    case Where::kDigit:
      after = line;
      return *line >= '0' && *line <= '9';
  }
  return false;
}

}  // namespace

bool AwaitsNextLine(std::string_view text) {
  if (text.substr(0, 2) == "\r\n") text.remove_prefix(2);
  size_t eol = text.find("\r\n");
  if (eol == std::string_view::npos) return false;
  bool header = false;
  for (std::string_view prefix : {"+CMT: ", "+CDS: ", "+CBM: "}) header = header || text.substr(0, prefix.size()) == prefix;
  return header && text.find("\r\n", eol + 2) == std::string_view::npos;
}

bool ParseUnsolicited(Response& r, ParserState& st, size_t& consumed) {
  r.data.clear();
  r.extra.clear();
  r.no_broadcast = false;
  r.code = 0;
  r.effects = 0;
  r.writes.clear();
  r.board.clear();
  r.event_type = 0;
  r.power_activity = false;
  r.trace.clear();
  r.flags &= ~(kResponseUnsolicited | kResponseLogOnly);
  Ctx c{r, st, r.text.c_str()};
  size_t start = r.parse_start < r.text.size() ? r.parse_start : r.text.size();
  Cursor p = c.text + start;
  SkipRspPrefix(p, p);
  // A modem debug line may also begin with a lone CR.
  if (p[0] == '\r' && std::strncmp(p + 1, "[WCDMA] ", 8) == 0) ++p;

  bool recognised = false;
  for (const Row& row : kRows) {
    Cursor after = nullptr;
    if (!Matches(row, p, after)) continue;
    Cursor q = after;
    recognised = row.handle(c, q);
    if (recognised) p = q;
    break;
  }

  if (recognised) {
    if (!r.event_type) r.event_type = kEventResponseText;
    r.power_activity = c.power;
    if (c.whole) {
      consumed = static_cast<size_t>(p - c.text);
      return true;
    }
    // The common end: the result must be followed by CR LF.
    if (p[0] == '\r' && p[1] == '\n') {
      consumed = static_cast<size_t>(p + 2 - c.text);
      return true;
    }
    if (p[0] == '\r' && (r.code == 0 && r.modem_restarted)) {
      consumed = static_cast<size_t>(p + 1 - c.text);
      return true;
    }
  }
  // Bytes of a timed-out command that nothing recognises: drop the first line.
  if (r.flags & kResponseAfterTimeout) {
    const char* cr = std::strchr(c.text + start, '\r');
    if (cr) {
      const char* end = cr[1] == '\n' ? cr + 2 : cr + 1;
      r.flags = kResponseLogOnly;
      r.data.clear();
      r.extra.clear();
      r.effects = 0;
      r.event_type = kEventResponseLogged;
      r.power_activity = false;
      r.trace.clear();
      r.writes.clear();
      r.board.clear();
      consumed = static_cast<size_t>(end - c.text);
      return true;
    }
  }
  r.data.clear();
  r.extra.clear();
  r.code = 0;
  r.no_broadcast = false;
  r.modem_restarted = false;
  r.effects = 0;
  r.writes.clear();
  r.board.clear();
  r.event_type = 0;
  r.power_activity = false;
  r.trace.clear();
  r.flags &= ~(kResponseUnsolicited | kResponseLogOnly | kResponseAfterTimeout);
  return false;
}

}  // namespace ril
