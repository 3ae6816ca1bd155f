// The unsolicited-result parser: every response the splitter cuts is offered here first. The
// prefix table is tested in order and the first match decides; its handler leaves the cursor at
// the CR LF that ends the result. The order matters where prefixes overlap: "+CGREG: " must be
// tested on its own, "CONNECT 9600" before the plain numbers, and the extended errors are searched
// anywhere because they end an answer that may carry information lines before them.
#include <cstring>
#include <string>

#include "charset.h"
#include "notifications.h"
#include "parse.h"
#include "records.h"
#include "response.h"

namespace ril {
namespace {

// Turns the modem text at the parse position into a code, flags and a binary record, and reports
// how many bytes it used up. ParseUnsolicited clears the old result, wraps the response and the
// parser state in one context, and hands the matching handler a cursor that the handler moves by
// reference. Handlers fill the response, mostly through SetUnsolicited, and keep lasting facts
// such as registration, location and active contexts in the parser state. A handler's true is not
// yet success: the dispatcher still checks the line end at the cursor. On failure the response
// fields are cleared, but changes to the parser state stay.
struct Ctx {
  Response& r;
  ParserState& st;
  const char* text;  // r.text.c_str()
};

// Leaves extra and no_broadcast alone, so a handler may queue further notifications before or
// after this call. Code and data are replaced, so a handler that wants another code must set it
// afterwards, as Ussd does.
void SetUnsolicited(Response& r, uint32_t code, std::string data) {
  r.flags |= kResponseUnsolicited;
  r.code = code;
  r.data = std::move(data);
}

bool CrLfAnywhere(Cursor p) { return std::strstr(p, "\r\n") != nullptr; }

// The capacity counts char16_t units, not bytes, and must be at least 1 because of the
// subtraction. With 256, at most 255 units are copied and the terminator always fits.
void CopyWide(char16_t* dst, size_t capacity, std::u16string_view src) {
  size_t n = src.size() < capacity - 1 ? src.size() : capacity - 1;
  std::memcpy(dst, src.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

// Numeric V.250 results with the modem's extra CONNECT codes; 0 (OK) and 4 (ERROR) are finals.
bool NumericResult(Response& r, uint32_t code) {
  auto connect = [&](uint32_t params, uint32_t baud) {
    // The record opens with its own size, four words of 4 bytes making 16. Bit 0x2 of params is
    // set only where the rate is known: code 15 gives {16, 3, 2, 9600}, code 1 gives {16, 1, 2,
    // 0}.
    uint32_t rec[4] = {16, params, 2, baud};
    SetUnsolicited(r, kNotifyConnect, std::string(reinterpret_cast<char*>(rec), 16));
  };
  switch (code) {
    case 1: case 5: connect(0x1, 0); return true;
    case 2: {
      RilRingInfo ring;
      ring.params = 0x1;
      SetUnsolicited(r, kNotifyRing, AsBlob(ring));
      return true;
    }
    // NO CARRIER, like codes 6 and 8 below, goes without the unsolicited flag, so it counts as a
    // result and not as a notification.
    case 3: r.code = kResultNoCarrier; r.flags &= ~kResponseUnsolicited; return true;
    case 6: r.code = kResultNoDialTone; r.flags &= ~kResponseUnsolicited; return true;
    case 7:
      // Busy yields two items: this response itself and a separate broadcast queued in extra.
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
      // Codes from 16 to 99 count as a connection of unknown rate. Code 9 and anything above 99
      // are refused here, as are 0 and 4.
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
  // The dispatcher passes kind 0 for +CME ERROR, 1 for +CMS ERROR and 2 for +EXT ERROR; only the
  // last is read as a signed number.
  bool have = kind == 2 ? ParseInt(p, signed_code, p) : ParseUInt(p, true, code, p);
  if (!have) {
    // An error line without a readable number is used up for the log only; no error is set from
    // it. The cursor goes to the CR so that the dispatcher's line-end check can pass.
    c.r.flags = (c.r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
    p = cr;
    return true;
  }
  if (kind == 2) code = static_cast<uint32_t>(signed_code);
  // Done before the mapping and before the code is remembered: +CMS ERROR: 154 is mapped as 15 and
  // stored below as 0x3000F.
  if (code == 154) code = 15;
  uint32_t error = kind == 0 ? CmeErrorToDriverError(code)
                 : kind == 1 ? CmsErrorToDriverError(code)
                             : ExtErrorToDriverError(signed_code);
  c.r.SetError(error);
  // The upper half tells the error family and the lower 16 bits hold the code, so equal numbers
  // from different families stay apart. +CME ERROR: 12 is stored as 0x2000C; an extended error of
  // -1 becomes 0x1FFFF.
  c.st.last_extended_error = (kind == 0 ? 0x20000 : kind == 1 ? 0x30000 : 0x10000) | (code & 0xFFFF);
  // In the standard CME numbering 12 is SIM PUK required and 18 is SIM PUK2 required, so the error
  // itself updates the cached lock state. The test on kind matters because the same numbers mean
  // other things in the other families.
  if (kind == 0 && code == 12) c.st.cached_lock_state = 3;
  if (kind == 0 && code == 18) c.st.cached_lock_state = 8;
  // A full message store is also reported to the message program; the waiting command still gets
  // this error as its answer (it must not run into a time-out and an escape).
  if (error == kErrorStorageFull) c.r.extra.push_back({kNotifyStorageFullInternal, {}});
  return true;
}

// Shifts the modem's status up by one so that 0 can stand for unknown: 0 becomes 1 and 3 becomes
// 4, while 4 (unknown) becomes 0 and 5 (roaming) stays 5. Values above 5 also become unknown.
uint32_t MapRegistration(uint32_t status) {
  static constexpr uint32_t kMap[] = {1, 2, 3, 4, 0, 5};
  return status < 6 ? kMap[status] : 0;
}

bool Registration(Ctx& c, Cursor& p, bool gprs) {
  // Waits for the whole line before touching the parser state. Otherwise a line that arrives in
  // two pieces would store its status on the first try and be taken for a repeat on the second.
  if (!CrLfAnywhere(p)) return false;
  uint32_t status = 0;
  if (!ParseUInt(p, true, status, p)) return false;
  uint32_t ril = MapRegistration(status);
  // Area and cell are read for +CREG only, as hex with optional quotes: 1,"00C3","0041" stores
  // area 0xC3 and cell 0x41. The main cursor moves only if the area was readable; a missing cell
  // is stored as 0.
  if (!gprs && *p == ',') {
    Cursor q = p + 1;
    std::string area, cell;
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
      p = q;
    }
  }
  // Each network domain remembers its own last state, so a +CGREG line is never taken for a repeat
  // of a +CREG line.
  uint32_t& last = gprs ? c.st.last_cgreg : c.st.last_creg;
  bool repeat = last == ril;
  last = ril;
  // State 4 is shown to clients as 1 unless option bit 0x8 is set. The repeat test uses the state
  // before this change: +CREG: 3 followed by +CREG: 0 is no repeat, although both may be reported
  // as 1.
  uint32_t reported = (ril == 4 && !(c.st.network_option_flags & 0x8)) ? 1 : ril;
  SetUnsolicited(c.r, gprs ? kNotifyGprsRegStatusChanged : kNotifyRegStatusChanged, DwordBlob(reported));
  // A repeat is still parsed and used up as a normal result; only its broadcast is held back.
  if (repeat) c.r.no_broadcast = true;
  return true;
}

bool Ring(Ctx& c, Cursor& p) {
  RilRingInfo ring;
  ring.params = 0x5;
  struct Kind { const char* name; uint32_t type; int sync; int transparent; };
  // The CR in each name makes the match cover the whole word. A sync value of -1 marks calls that
  // have no data service to describe.
  static constexpr Kind kKinds[] = {
      {"VOICE\r", 1, -1, -1}, {"FAX\r", 3, -1, -1}, {"REL ASYNC\r", 2, 0, 0}, {"REL SYNC\r", 2, 1, 0},
      {"ASYNC\r", 2, 0, 1},   {"SYNC\r", 2, 1, 1},
  };
  Cursor q = p;
  // Written on each ring, so a call without "AUX " sets the line back to 0. CallWaiting writes the
  // same field.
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
      // The matched name included the CR, so one step back puts the cursor on it, where the
      // dispatcher expects it.
      p = after - 1;
      matched = true;
      break;
    }
  }
  // An unknown call type still rings, with the record's default type, as long as the line has its
  // CR.
  if (!matched) {
    const char* cr = std::strchr(q, '\r');
    if (!cr) return false;
    p = cr;
  }
  // Of the table's names only "SYNC" gets here, with type 2 and both values 1. "REL SYNC" has
  // transparent 0 and is sent with its record.
  if (ring.call_type == 2 && ring.service.synchronous && ring.service.transparent) {
    // A transparent synchronous data call is a video call: the ring carries no record.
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
  // 129 is the standard type for a number of unknown kind in the ISDN plan; it stands when the
  // line gives no type.
  uint32_t toa = 129;
  if (*p == ',') {
    ++p;
    ParseUInt(p, true, toa, p);
  }
  info.params |= 0x1;
  info.address = AddressFromModem(number, toa);
  // +CCWA has the call class as its third field, where +CLIP and +COLP have the subaddress. For a
  // waiting call the class is required, and the name follows directly.
  if (waiting) {
    if (*p != ',' ) return false;
    ++p;
    if (!ParseUInt(p, true, call_class, p)) return false;
  }
  if (*p == ',') {
    ++p;
    std::string sub;
    // Tried on a copy, so that a field that is not a quoted string leaves the main cursor where it
    // was for the branches below.
    Cursor q = p;
    if (!waiting && ParseQuotedString(q, sub, 256, q)) {
      info.params |= 0x2;
      info.subaddress.params = 0x3;
      CopyWide(info.subaddress.subaddress, 256, std::u16string(sub.begin(), sub.end()));
      p = q;
      if (*p == ',') { ++p; ParseUInt(p, true, info.subaddress.type, p); }
      if (*p == ',') ++p;
    } else if (!waiting && *p == ',') {
      // Steps over an empty subaddress and its empty type. In 145,,,"Bob" the cursor is on the
      // second comma here; the two steps take it to the quote that opens the name.
      ++p;
      if (*p == ',') ++p;
    }
    std::u16string alpha;
    Cursor q2 = p;
    // The name is first tried as encoded text, again on a copy. If that fails, the quoted bytes
    // are taken as they are, each widened to one character. An empty name leaves bit 0x4 unset.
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
        // A validity of 4 or more refuses the whole line. Accepted values are stored one higher: 0
        // becomes 1, and 3 becomes 4 with the switch on but 3 with it off, because it is first
        // lowered to 2.
        if (validity >= 4) return false;
        if (validity == 3 && !c.st.cli_validity_switch) validity = 2;
        info.params |= 0x8;
        info.validity = validity + 1;
      }
    }
  }
  // Skips fields the parser does not use; without a CR the line is not complete and is refused.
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
  // The class is a bearer number: 1 is voice, 4 is fax, and the data classes 2, 16, 32, 64 and 128
  // share one type. 89 and 256 are treated as voice with address id 1; other values give type 0.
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
  // Code 5, a held call that was released, is reported as a disconnect and not as a supplementary
  // service record.
  if (code == 5) {
    SetUnsolicited(c.r, kNotifyDisconnect, DwordBlob(2));
  } else {
    RilSuppServiceInfo info;
    info.params = 0x1;
    info.code = code;
    if (*p == ',') {
      ++p;
      // An index that cannot be read only leaves bit 0x2 unset; the number after the next comma is
      // still tried.
      if (ParseUInt(p, true, info.index, p)) info.params |= 0x2;
      if (*p == ',') {
        ++p;
        std::string number;
        if (ParseQuotedString(p, number, 256, p)) {
          uint32_t toa = 129;
          if (*p == ',') { ++p; ParseUInt(p, true, toa, p); }
          info.address = AddressFromModem(number, toa);
          info.params |= 0x4;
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
  // Only code 4, a closed user group call, carries an index. "+CSSI: 4,7" gives {16, 3, 4, 7},
  // while "+CSSI: 2" gives {16, 1, 2, 0}.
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
  // The first four fields are required. The comma is tested and stepped over in one go, and only
  // after the number before it was read.
  if (!ParseUInt(p, true, id, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, msg, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, tones, p) || *p++ != ',') return false;
  if (!ParseUInt(p, true, tch, p)) return false;
  // The call cache has ten slots and the mode table ten rows: anything else is not a call of ours.
  if (msg >= 10 || id >= 10) return false;
  RilCallInfo call;
  call.params = 0x1 | 0x2 | 0x8 | 0x80;
  call.call_id = id;
  // 7 stands for no particular reason and is tested as such further down, so it must be set before
  // the cause is read.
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
      // Checked before the mode is used as an index into the ten-entry table below. Modes 0 to 4
      // become types 1 to 5, the remaining ones type 0.
      if (mode >= 10) return false;
      static constexpr uint32_t kModeToType[10] = {1, 2, 3, 4, 5, 0, 0, 0, 0, 0};
      call.call_type = kModeToType[mode];
    }
    if (*p == ',') {
      ++p;
      std::string number;
      Cursor q = p;
      if (ParseQuotedString(q, number, 256, q)) p = q;
      // 256 lies outside the one-byte type range and so marks a missing type. Without a type the
      // number is left out here, while the other handlers fall back on 129.
      uint32_t toa = 256;
      if (*p == ',') { ++p; ParseUInt(p, true, toa, p); }
      if (toa < 256 && !number.empty()) {
        call.address = AddressFromModem(number, toa);
        call.params |= 0x20;
      }
      if (*p == ',') {
        ++p;
        uint32_t cause = 0;
        if (ParseUInt(p, true, cause, p)) {
          cause_given = true;
          // The cause counts only for message 1. Cause 16, normal clearing, keeps reason 7; cause
          // 17, user busy, gives 5; any other gives 2.
          if (msg == 1 && cause != 16) {
            call.disconnect_reason = cause == 17 ? 5 : 2;
            call.params |= 0x100;
          }
        }
      }
    }
  }
  // Has to wait until the direction field has been read, since the status for message 4 depends on
  // it.
  if (msg == 4) call.status = call.direction == 1 ? 2 : 1;
  // Message 1 with a traffic channel and no special cause loses its status 4 again, together with
  // bit 0x80. "%CPI: 1,1,0,1" ends with status 0; the same call with cause 17 keeps status 4 and
  // reason 5.
  if (msg == 1 && call.disconnect_reason == 7 && tch == 1) {
    call.status = 0;
    call.params &= ~0x80u;
  }
  if (!cause_given && call.status == 4 && (msg == 7 || msg == 8)) call.disconnect_reason = 2;
  const char* cr = std::strchr(p, '\r');
  if (!cr) return false;
  p = cr;
  SetUnsolicited(c.r, kNotifyCallProgress, AsBlob(call));
  return true;
}

// Two forms count as UCS2: the general group with alphabet bits 10, such as 0x48, and values with
// both 0x10 and 0x01 set, such as 0x11.
bool IsUcs2Scheme(uint32_t dcs) {
  return ((dcs & 0xC0) == 0x40 && (dcs & 0x0C) == 0x08) || ((dcs & 0x10) && (dcs & 0x01));
}

bool Ussd(Ctx& c, Cursor& p) {
  if (!CrLfAnywhere(p)) return false;
  uint32_t m = 0;
  if (!ParseUIntAndVerifyBelow(p, true, 6, m, p)) return false;
  // The record counts from 1 where the modem counts from 0, so types 2 and 3 further down are the
  // modem's 1 (an answer is wanted) and 2 (ended by the network).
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
    // 0x44 must be caught here: its alphabet bits are 1, so the next branch would convert it with
    // encoding 1.
    if ((dcs <= 15 && !ucs2) || dcs == 0x44) {
      // 7-bit default alphabet, as hex text of the packed octets when it is hex, else as is.
      text = IsHexText(raw) ? *ToUnicode(Encoding::GsmPackedHex, raw, 1024)
                            : std::u16string(raw.begin(), raw.end());
    } else if (dcs >= 0x40 && dcs <= 0x5F && ((dcs >> 2) & 3) != 0) {
      // Bits 2 and 3 choose the alphabet: 0x48 gives 2 and encoding 4, 0x54 gives 1 and encoding
      // 1. The value 3 is refused.
      uint32_t bits = (dcs >> 2) & 3;
      if (bits == 3 || !ConvertEncodedStringToUnicode(bits == 1 ? 1 : 4, raw, text, 1024)) return false;
    } else if (ucs2) {
      text = *ToUnicode(Encoding::Ucs2Hex, raw, 1024);
    } else {
      return false;
    }
    // The size word stays 0 until the text has been added, then it is overwritten. For a text of
    // two characters the total is 12 + 4 + 2 = 18, with the two zero bytes of the terminator
    // counted.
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
  // These changes must follow SetUnsolicited, which sets the code. Type 2 keeps its text under
  // another code and queues a bare type 1 record beside it.
  if (type == 2) {
    c.r.code = 0x80000005;
    uint32_t rec[3] = {12, 0x1, 1};
    c.r.extra.push_back({kNotifySupServiceData, std::string(reinterpret_cast<char*>(rec), 12)});
  } else if (type == 3) {
    // With the option set, the text itself travels under the ended code; otherwise the end is
    // queued as a second notification without data.
    if (c.st.disable_terminate_ussd) c.r.code = kNotifyUssdEnded;
    else c.r.extra.push_back({kNotifyUssdEnded, {}});
  }
  // The quoted text may itself have run over the line end: then the result is not whole.
  const char* crlf = std::strstr(p, "\r\n");
  if (!crlf) return false;
  p = crlf;
  return true;
}

// The comparison is exact. An unknown storage gives 0, and the message is still reported with its
// index.
uint32_t StorageValue(const std::string& name) {
  static const struct { const char* name; uint32_t value; } kStorage[] = {
      {"BM", 1}, {"ME", 2}, {"MT", 3}, {"SM", 4}, {"SR", 5}, {"TA", 6},
  };
  for (const auto& s : kStorage) {
    if (name == s.name) return s.value;
  }
  return 0;
}

bool MessageStored(Ctx& c, Cursor& p, uint32_t code) {
  std::string storage;
  uint32_t index = 0;
  if (!ParseQuotedString(p, storage, 16, p) || *p++ != ',' || !ParseUInt(p, true, index, p)) return false;
  // +CMTI: "SM",5 gives {16, 3, 4, 5}.
  uint32_t rec[4] = {16, 3, StorageValue(storage), index};
  SetUnsolicited(c.r, code, std::string(reinterpret_cast<char*>(rec), 16));
  return true;
}

// +CMT / +CBM / +CDS: the header ends with the PDU length; the PDU follows on its own line. The
// PDU bytes travel as the notification data until the message codec decodes them.
bool Message(Ctx& c, Cursor& p, uint32_t code) {
  // Both line ends must have arrived, the header's and the PDU's, before anything is used up.
  const char* eol = std::strstr(p, "\r\n");
  if (!eol) return false;
  const char* pdu = eol + 2;
  const char* pdu_end = std::strstr(pdu, "\r\n");
  if (!pdu_end) return false;
  const char* comma = nullptr;
  // The length is the last field of the header, so the last comma counts, even if a name before it
  // holds commas. A header without a comma is the length alone.
  for (const char* q = p; q < eol; ++q) {
    if (*q == ',') comma = q;
  }
  uint32_t length = 0;
  Cursor q = comma ? comma + 1 : p;
  std::string_view hex(pdu, static_cast<size_t>(pdu_end - pdu));
  // The number must reach exactly to the end of the header and the next line must be hex.
  // Otherwise both lines go to the log together, so that the second does not come back as a result
  // of its own.
  if (!ParseUInt(q, true, length, q) || q != eol || !IsHexText(hex)) {
    c.r.flags = (c.r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
    p = pdu_end;
    return true;
  }
  SetUnsolicited(c.r, code, HexToBytes(hex));
  p = pdu_end;
  return true;
}

bool SimFileChanged(Ctx& c, Cursor& p) {
  uint32_t file = 0;
  if (!ParseHexUInt(p, true, file, p)) return false;
  // Listed file ids are replaced by small negative numbers, the others are reported as they are:
  // 6F40 becomes -1 and is sent as 0xFFFFFFFF, while 6F07 stays 0x6F07.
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
      // Bits are added and not assigned, so one line does not wipe out what an earlier one
      // announced. "RDY,1" stands for both others: 0x14 is 0x10 plus 0x4. Other lines add nothing
      // but are still reported.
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
// table have no place for them.
bool PacketContext(Ctx& c, Cursor& p) {
  uint32_t id = 0, status = 0;
  if (!ParseUInt(p, true, id, p) || *p++ != ',' || !ParseUInt(p, true, status, p)) return false;
  if (id < 1 || id > 3) return false;
  // The mask counts contexts from bit 0, so id 3 is 0x4, while the state table is indexed by the
  // id itself.
  uint32_t bit = 1u << (id - 1);
  if (status) {
    c.st.active_context_mask |= bit;
    c.st.data_context_state[id] = 3;
    uint32_t rec[2] = {id, status};
    SetUnsolicited(c.r, kNotifyPacketContextState, std::string(reinterpret_cast<char*>(rec), 8));
    c.r.no_broadcast = true;
    return true;
  }
  c.st.active_context_mask &= ~bit;
  // Must be read before the state is reset on the next line. State 4 means the context was already
  // being taken down, so its end is passed on without the unsolicited flag; in any other state it
  // is reported as a disconnect.
  bool being_deactivated = c.st.data_context_state[id] == 4;
  c.st.data_context_state[id] = 0;
  if (being_deactivated) {
    c.r.code = 0x80000038;
    c.r.flags &= ~kResponseUnsolicited;
    c.r.data.clear();
  } else {
    SetUnsolicited(c.r, kNotifyDisconnect, DwordBlob(2));
  }
  return true;
}

// Looks for the CR LF pair, so a lone CR within the line does not end it.
bool LogOnlyLine(Ctx& c, Cursor& p) {
  const char* cr = std::strstr(p, "\r\n");
  if (!cr) return false;
  c.r.flags = (c.r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
  p = cr;
  return true;
}

// The cursor stays right behind the matched word, so the line is accepted only if CR LF follows at
// once.
bool Simple(Ctx& c, Cursor&, uint32_t code) {
  SetUnsolicited(c.r, code, {});
  return true;
}

}  // namespace

// consumed is written only when the result is true. It counts from the start of r.text, not from
// parse_start.
bool ParseUnsolicited(Response& r, ParserState& st, size_t& consumed) {
  r.data.clear();
  r.extra.clear();
  r.no_broadcast = false;
  r.code = 0;
  // The after-timeout flag is left standing on purpose: it decides near the end whether an unknown
  // line is dropped.
  r.flags &= ~(kResponseUnsolicited | kResponseLogOnly);
  // Every cursor points into the buffer of r.text, so no handler may change that string while
  // parsing.
  Ctx c{r, st, r.text.c_str()};
  // A start beyond the end is cut to the text size, which puts the cursor on the closing zero
  // byte, where no prefix matches.
  size_t start = r.parse_start < r.text.size() ? r.parse_start : r.text.size();
  Cursor p = c.text + start;
  SkipRspPrefix(p, p);
  Cursor q = nullptr;
  bool recognised = false;

  if (MatchStringBeginning(p, "+++", q) && *q == '3') {
    r.code = kResultNoCarrier;
    p = q + 1;
    // A CR that is followed by LF is left in place. For "+++3" and a lone CR, consumed is 5.
    if (*p == '\r' && p[1] != '\n') ++p;
    // The echoed escape ends with the numeric NO CARRIER, "3\r".
    consumed = static_cast<size_t>(p - c.text);
    return true;
  } else if (MatchStringBeginning(p, "CONNECT 9600", q)) {
    p = q;
    recognised = NumericResult(r, 15);
  } else if (MatchStringAnywhere(p, "AT-Command Interpreter ready", q)) {
    p = q;
    r.code = 0;
    r.modem_restarted = true;
    recognised = true;
  } else if (MatchStringBeginning(p, "[WCDMA] ", q) || MatchStringBeginning(c.text + start, "\r[WCDMA] ", q)) {
    p = q;
    recognised = LogOnlyLine(c, p);
  } else if (*p >= '0' && *p <= '9') {
    // A numeric result code stands alone on its line: at most three digits and a CR.
    Cursor d = p;
    uint32_t code = 0;
    // Reading stops after four digits, which is enough to see that the number is too long and
    // keeps the value at 9999 or less.
    int digits = 0;
    while (*d >= '0' && *d <= '9' && digits < 4) code = code * 10 + static_cast<uint32_t>(*d++ - '0'), ++digits;
    // A CR LF after the digits means ordinary text, not a result code, so only a lone CR is
    // accepted. "15" with its CR uses up three bytes.
    if (digits <= 3 && *d == '\r' && d[1] != '\n') {
      if (NumericResult(r, code)) {
        consumed = static_cast<size_t>(d + 1 - c.text);
        return true;
      }
    }
  } else if (MatchStringBeginning(p, "%CPI: ", q)) {
    p = q; recognised = CallProgress(c, p);
  } else if (MatchStringBeginning(p, "+CREG: ", q)) {
    p = q; recognised = Registration(c, p, false);
  } else if (MatchStringBeginning(p, "+CGREG: ", q)) {
    p = q; recognised = Registration(c, p, true);
  } else if (MatchStringBeginning(p, "+CRING: ", q)) {
    p = q; recognised = Ring(c, p);
  } else if (MatchStringBeginning(p, "+CR: ", q)) {
    p = q;
    RilServiceInfo svc;
    Cursor e;
    if (MatchStringBeginning(p, "ASYNC", e)) { svc.synchronous = 0; svc.transparent = 1; }
    else if (MatchStringBeginning(p, "SYNC", e)) { svc.synchronous = 1; svc.transparent = 1; }
    else if (MatchStringBeginning(p, "REL ASYNC", e)) { svc.synchronous = 0; svc.transparent = 0; }
    else if (MatchStringBeginning(p, "REL SYNC", e)) { svc.synchronous = 1; svc.transparent = 0; }
    else e = nullptr;
    if (e) { p = e; recognised = true; SetUnsolicited(r, kNotifyDataSvcNegotiated, AsBlob(svc)); }
    else recognised = LogOnlyLine(c, p);
  } else if (MatchStringBeginning(p, "+CLIP: ", q)) {
    p = q; recognised = CallerId(c, p, kNotifyCallerId);
  } else if (MatchStringBeginning(p, "+COLP: ", q)) {
    p = q; recognised = CallerId(c, p, kNotifyConnectedLine);
  } else if (MatchStringBeginning(p, "+CCWA: ", q)) {
    p = q; recognised = CallWaiting(c, p);
  } else if (MatchStringBeginning(p, "+CSSU: ", q)) {
    p = q; recognised = SuppServiceUnsolicited(c, p);
  } else if (MatchStringBeginning(p, "+CSSI: ", q)) {
    p = q; recognised = SuppServiceIntermediate(c, p);
  } else if (MatchStringBeginning(p, "+CCCM: ", q)) {
    p = q;
    uint32_t meter = 0;
    // The meter is hex with optional quotes, so "00001E" is 30. It is read on a copy, and an
    // unreadable value turns the line into a log entry.
    Cursor e = p;
    if (*e == '"') ++e;
    if (ParseHexUInt(e, true, meter, e)) {
      if (*e == '"') ++e;
      p = e;
      SetUnsolicited(r, kNotifyCallMeter, DwordBlob(meter));
      recognised = true;
    } else {
      recognised = LogOnlyLine(c, p);
    }
  } else if (MatchStringBeginning(p, "+CMT: ", q)) {
    p = q; recognised = Message(c, p, kNotifyMessage);
  } else if (MatchStringBeginning(p, "+CBM: ", q)) {
    p = q; recognised = Message(c, p, kNotifyBcMessage);
  } else if (MatchStringBeginning(p, "+CDS: ", q)) {
    p = q; recognised = Message(c, p, kNotifyStatusMessage);
  } else if (MatchStringBeginning(p, "+CMTI: ", q)) {
    p = q; recognised = MessageStored(c, p, kNotifyMessageStored);
  } else if (MatchStringBeginning(p, "+CBMI: ", q)) {
    p = q; recognised = MessageStored(c, p, kNotifyBcMessageStored);
  } else if (MatchStringBeginning(p, "+CDSI: ", q)) {
    p = q; recognised = MessageStored(c, p, kNotifyStatusMessageStored);
  } else if (MatchStringBeginning(p, "+CUSD: ", q)) {
    p = q; recognised = Ussd(c, p);
  } else if (MatchStringBeginning(p, "%CSTAT: ", q)) {
    p = q; recognised = Readiness(c, p);
  } else if (MatchStringBeginning(p, "+CGEV: ", q)) {
    p = q;
    Cursor e;
    if (MatchStringBeginning(p, "NW DETACH", e)) {
      uint32_t rec[4] = {16, 2, 0, 0};
      SetUnsolicited(r, kNotifyGprsDisconnect, std::string(reinterpret_cast<char*>(rec), 16));
      p = e;
      const char* cr = std::strchr(p, '\r');
      recognised = cr != nullptr;
      if (cr) p = cr;
    } else if (MatchStringBeginning(p, "NW DEACT", e)) {
      uint32_t rec[4] = {16, 1, 0xFFFFFFFF, 0};
      // NW DEACT <PDP type>, <address>[, <cid>]
      const char* cr = std::strchr(e, '\r');
      if (cr) {
        const char* last = nullptr;
        int commas = 0;
        for (const char* k = e; k < cr; ++k) if (*k == ',') { ++commas; last = k; }
        uint32_t cid = 0;
        Cursor k = last ? last + 1 : cr;
        // With a single comma the last field is the address, whose leading digits could pass for a
        // context id. Hence an id is taken only after a second comma; otherwise 0xFFFFFFFF stays.
        if (commas >= 2 && ParseUInt(k, true, cid, k)) rec[2] = cid;
        SetUnsolicited(r, kNotifyGprsDisconnect, std::string(reinterpret_cast<char*>(rec), 16));
        p = cr;
        recognised = true;
      }
    } else {
      recognised = LogOnlyLine(c, p);
    }
  } else if (MatchStringBeginning(p, "+EXT ERROR: ", q)) {
    p = q; recognised = ExtendedError(c, p, 2);
  } else if (MatchStringAnywhere(p, "+CME ERROR: ", q)) {
    // The cursor jumps to the error, but consumed still counts from the start of the text, so the
    // information lines before it are used up too.
    p = q; recognised = ExtendedError(c, p, 0);
  } else if (MatchStringAnywhere(p, "+CMS ERROR: ", q)) {
    p = q; recognised = ExtendedError(c, p, 1);
  } else if (MatchStringBeginning(p, "+PCD: ", q)) {
    p = q; recognised = PacketContext(c, p);
  } else if (MatchStringBeginning(p, "+COTA: ", q)) {
    p = q; recognised = SimFileChanged(c, p);
  } else if (MatchStringBeginning(p, "+SIM_SWITCH", q)) {
    p = q; recognised = Simple(c, p, 0x8000000B);
  } else if (MatchStringBeginning(p, "+SIM_INIT", q)) {
    p = q; recognised = Simple(c, p, 0x8000003B);
  } else if (MatchStringBeginning(p, "+SIM_APP_RESET", q)) {
    p = q; recognised = Simple(c, p, 0x8000003C);
  } else if (MatchStringBeginning(p, "+SIM_SESSION_RESET", q)) {
    p = q; recognised = Simple(c, p, 0x8000003D);
  } else if (MatchStringBeginning(p, "+MTVTDISC", q)) {
    p = q;
    SetUnsolicited(r, 0x80000032, DwordBlob(1));
    recognised = true;
  }

  if (recognised) {
    // The common end: the result must be followed by CR LF.
    if (p[0] == '\r' && p[1] == '\n') {
      consumed = static_cast<size_t>(p + 2 - c.text);
      return true;
    }
    // The restart banner is the one result of this group that may end with a CR alone.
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
      // Assigned and not added, so the after-timeout flag goes as well and just one line is
      // dropped for it.
      r.flags = kResponseLogOnly;
      r.data.clear();
      r.extra.clear();
      consumed = static_cast<size_t>(end - c.text);
      return true;
    }
  }
  // A handler may have filled in its record before the line end failed the check, so the half-made
  // result is wiped before the caller sees the response.
  r.data.clear();
  r.extra.clear();
  r.code = 0;
  r.no_broadcast = false;
  r.modem_restarted = false;
  r.flags &= ~(kResponseUnsolicited | kResponseLogOnly | kResponseAfterTimeout);
  return false;
}

}  // namespace ril
