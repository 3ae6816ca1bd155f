// Terminal responses and envelopes of the SIM toolkit service, as bytes: the platform's
// RILSIMTOOLKITRSP record and the data objects that follow it, and the ENVELOPE commands (event
// download, menu selection). `CStkFunc` sends them through the RIL.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "radio/services/stk/tlv.h"

namespace stk {

// The platform's RILSIMTOOLKITRSP: little-endian u32 fields.
struct RilSimToolkitRsp {
  uint32_t size = 32;
  uint32_t params = 0x1F;  // identifier, tag, type, qualifier, response; 0x20 additional info
  uint32_t id = 0;
  uint32_t tag = 0;
  uint32_t type = 0;
  uint32_t qualifier = 0;
  uint32_t response = 0;
  uint32_t additional = 0;
};
static_assert(sizeof(RilSimToolkitRsp) == 32);

// General results used here.
constexpr uint8_t kResultOk = 0x00;
constexpr uint8_t kResultOkIconNotShown = 0x04;
constexpr uint8_t kResultHelpRequired = 0x13;

// Whether a command carried an icon and whether its bitmap could be shown.
struct IconState {
  uint32_t displayed = 0;
  uint32_t present = 0;
};
// 0x00 becomes 0x04 when an icon was asked for and could not be shown.
uint8_t ApplyIconRule(uint8_t result, IconState icons);

// The record for a command (number, tag, type, qualifier from its command details).
RilSimToolkitRsp ResponseRecord(const CTlvCmdDetail& command, uint8_t result);
RilSimToolkitRsp ResponseRecordWithInfo(const CTlvCmdDetail& command, uint8_t result, uint8_t info);

// BER-TLV length: one byte below 128, else 0x81 and one byte (texts stay below 256).
void AppendLength(std::vector<uint8_t>& out, size_t length);
// Item identifier: 90 01 id.
std::vector<uint8_t> ItemIdentifierItem(uint8_t id);
// GET INPUT's text string (8D): coding from the qualifier (0x02 UCS2, else 0x08 packed, else
// 8-bit default alphabet).
std::vector<uint8_t> InputTextItem(uint8_t qualifier, std::u16string_view text);
// GET INKEY's text string: length characters x 2 + 1 (UCS2) or characters + 1; an empty text is
// 8D 00; with the yes/no qualifier (0x04) "Y" and "N" answer 0x01 and 0x00.
std::vector<uint8_t> KeyTextItem(uint8_t qualifier, std::u16string_view text);

// ENVELOPE (D6 event download, D3 menu selection), byte for byte.
std::vector<uint8_t> EventMtCall();
std::vector<uint8_t> EventCallConnected(uint8_t source);
std::vector<uint8_t> EventCallDisconnected(uint8_t source);
std::vector<uint8_t> EventUserActivity();
std::vector<uint8_t> EventBrowserTermination();
std::vector<uint8_t> EventLanguageSelection(std::u16string_view language);
std::vector<uint8_t> MenuSelection(uint8_t item, bool help);

// The complete TERMINAL RESPONSE data (TS 102 223 6.8) the modem sends for a record and its
// details, as the driver builds it: command details (the record's tag), device identities (02)
// terminal to UICC, result (03, with the additional information when the record has it), then
// the details as given.
std::vector<uint8_t> TerminalResponseBytes(const RilSimToolkitRsp& record, std::span<const uint8_t> details);

}  // namespace stk
