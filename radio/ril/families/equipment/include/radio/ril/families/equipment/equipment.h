// The equipment identity of the modem, the SIM phonebooks and generic SIM access:
//
//   83  RIL_GetEquipmentInfo     "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN\r", API 72, options 0x1000: the
//                                520-byte RilEquipmentInfo. With `EnableShortIMEI` (HKLM
//                                Drivers\BuiltIn\RIL, read at each request) a serial number longer
//                                than 15 characters is cut to its first 15.
//   84  RIL_GetEquipmentState    "AT+CFUN?\r", API 73, options 0x1000: the 20-byte equipment-state
//                                record {20, 7, radio support, state, ready state}.
//   85  RIL_SetEquipmentState    the state (1-5) as its +CFUN level, API 74, notification
//                                0x00800001 with the new state's record; full function (2) with
//                                the board's SIM door: open, the door message ("ZYLMessage.exe"
//                                "6") once the shell is up and "AT+CFUN=0"; closed, the door
//                                detection armed, "AT+GTKC=2" and "AT+CFUN=1".
//   86  RIL_GetPhonebookOptions  "AT+CPBS?\r", API 75: RilPhonebookInfo.
//   87  RIL_SetPhonebookOptions  "AT+CPBS=\"<name>\"\r", API 76, notification 0x00100003 with the
//                                storage.
//   88  RIL_ReadPhonebookEntries "AT+CPBR=first,last\r", API 77: RilPhonebookEntry array.
//   89  RIL_WritePhonebookEntry  "AT+CPBW=[index],\"number\",type[,\"text\"]\r", API 78,
//                                notification 0x00100001 with the index.
//   90  RIL_DeletePhonebookEntry "AT+CPBW=index\r", API 79, notification 0x00100002 with the index.
//   92  RIL_SendSimCmd           "AT+CSIM=2n,\"HEX\"\r", API 80, secret (an APDU may carry a PIN):
//                                the answer's hex characters as UTF-16 text.
//   162 RIL_GetATR               "AT@ATR\r", API 133, options 0x21000: RilAtrInfo.
//
// Texts travel in the driver's +CSCS "HEX" character set (the SIM alpha identifier in hex).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/telephony/ril_records.h"

#include "radio/ril/families/family/family.h"

namespace ril {

namespace equipment {

constexpr uint32_t kApiGetEquipmentInfo = 72;
constexpr uint32_t kParamManufacturer = 0x1, kParamModel = 0x2, kParamRevision = 0x4, kParamSerialNumber = 0x8;
// The length of the serial number (the IMEI) with `EnableShortIMEI`.
constexpr size_t kShortSerialLength = 15;

// The five answer lines: manufacturer, model, the "@v" version, "+RADIOVER: " with the radio
// version, the serial number. The revision is "<radio version>_<@v version>". Each text is cut
// to 127 characters so that it keeps its terminating NUL. E_FAIL when a line or the
// "+RADIOVER: " prefix is missing.
uint32_t ParseEquipmentInfo(const std::string& text, bool short_serial, std::string& blob);

constexpr uint32_t kApiGetEquipmentState = 73, kApiSetEquipmentState = 74;
constexpr uint32_t kNotifyEquipmentState = 0x00800001;
constexpr uint32_t kRadioSupportOff = 1, kRadioSupportOn = 2;
constexpr uint32_t kStateFull = 2;
// The other states' +CFUN commands wait this long for their answer.
constexpr uint32_t kEquipmentStateTimeoutMs = 120000;
// How many 2-second steps the door message waits for the shell before it goes anyway.
constexpr uint32_t kShellWaitSteps = 60;
// The record {20, mask 7, radio support, state, ready state} of an equipment state (0-5; the
// radio support 0 for state 0, on for 2, off for the others).
std::string EquipmentStateRecord(uint32_t state, uint32_t ready_state);
// "+CFUN: " and the level (0-4 give the states 1-5, another level 0) to the record.
uint32_t ParseEquipmentState(const std::string& text, uint32_t ready_state, std::string& blob);

constexpr uint32_t kApiGetPhonebookOptions = 75, kApiSetPhonebookOptions = 76, kApiReadPhonebook = 77,
                   kApiWritePhonebook = 78, kApiDeletePhonebook = 79, kApiSendSimCmd = 80, kApiGetAtr = 133;
constexpr uint32_t kNotifyPhonebookStored = 0x00100001, kNotifyPhonebookDeleted = 0x00100002,
                   kNotifyPhonebookStorageChanged = 0x00100003;
constexpr uint32_t kPhonebookStorage = 0x1, kPhonebookUsed = 0x2, kPhonebookTotal = 0x4;
constexpr uint32_t kEntryIndex = 0x1, kEntryAddress = 0x2, kEntryText = 0x4;
constexpr uint32_t kFirstFreeIndex = 0xFFFFFFFF;
constexpr uint32_t kAtrPhase = 26;  // reported, not marked
constexpr uint32_t kAtrSize = 0x2, kAtrBytes = 0x4;
constexpr uint32_t kMaxSimAnswerCharacters = 256;
constexpr uint32_t kAtrOptions = 0x21000;

// The name of a phonebook location (1 "EN", 2 "FD", 3 "LD", 4 "ON", 5 "SM"), else nullptr.
const char* StorageName(uint32_t location);
// "+CPBS: "name"[,used,total]" to RilPhonebookInfo: the storage marked (0 when the name is
// unknown), used and total marked when given, a total of 255 reported as 254.
uint32_t ParsePhonebookOptions(const std::string& text, std::string& blob);
// Every "+CPBR: index,"number",type,"hex text"" line to a RilPhonebookEntry ("D" in the number
// read as "?", "W" and "w" in the address as "p"); a line that breaks the form fails the answer.
uint32_t ParsePhonebookEntries(const std::string& text, std::string& blob);
// The +CPBW command of a write: E_INVALIDARG unless index and address are marked, the address
// converter's error, E_FAIL for a marked text without its terminator.
uint32_t PhonebookWriteText(const RilPhonebookEntry& entry, std::string& text);
// "AT+CSIM=2n,"HEX"\r" of the command bytes.
std::string SimCommandText(std::string_view command);
// "+CSIM: length," then nothing for 0, else the quoted answer of exactly `length` (at most 256)
// characters: those characters as UTF-16 text.
uint32_t ParseSimCommandAnswer(const std::string& text, std::string& blob);
// "@ATR: " and 2 to 66 hexadecimal characters up to the carriage return: RilAtrInfo.
uint32_t ParseAtr(const std::string& text, std::string& blob);

}  // namespace equipment

class EquipmentFamily : public Family {
 public:
  const char* Name() const override { return "equipment"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
};

}  // namespace ril
