// The device-specific family's parsers and text builders, pure over their input: the answers of
// the maker's query codes (single values, SIM responses, ISIM authentication, images, band
// capabilities, the audio-tune record) and the command texts of the SIM command header (codes 89
// and 128). Each parser takes the modem's answer text (with or without the line break in front)
// and returns kOk with the result block, or kEFail with an empty block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ril::devspecific {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kENotImpl = 0x80004001;
constexpr uint32_t kEOutOfMemory = 0x8007000E;

// Code 1: the first answer line up to the carriage return, in a 260-byte NUL-terminated block.
uint32_t ParseFirstLine(std::string_view text, std::string& blob);
// Codes 2 and 17: the hexadecimal number after `token` (anywhere in the answer) and any blanks.
uint32_t ParseHexAfterToken(std::string_view text, const char* token, std::string& blob);
// Codes 53, 107, 131: `count` decimal numbers after `prefix`, separated by commas (u32 each).
uint32_t ParseNumbers(std::string_view text, const char* prefix, size_t count, std::string& blob);
// Code 103: the 532-byte audio-tune record {103, four numbers, 512 bytes of text} of
// "@AudioTune=" a "," b "," c "," d "," text.
uint32_t ParseAudioTune(std::string_view text, std::string& blob);
constexpr size_t kAudioTuneRecordSize = 532;

// Single value: `prefix`, an unsigned decimal number, the line end (codes 90, 112, 127, 129, 200,
// 201).
uint32_t ParseSingleValue(std::string_view text, const char* prefix, std::string& blob);
// SIM response record {size 16 + n, mask 0x3 (| 0x4 with data), sw1, sw2, n bytes} of `prefix`
// sw1 "," sw2 ["," hex] (codes 89 "+ISIMR: ", 128 "+PHSM: ").
uint32_t ParseSimResponse(std::string_view text, const char* prefix, std::string& blob);
// Code 88: {88, N, N bytes} of "+ISIMA: " number "," quoted hex.
uint32_t ParseIsimAuthentication(std::string_view text, std::string& blob);
// Code 120: the image bytes of "+GIMG: " length "," quoted hex: the first `length`, at most as
// many as the text holds and at most 259.
uint32_t ParseSimImage(std::string_view text, std::string& blob);
// Code 121: the quoted text of "+GEVL: " number "," quoted text, in a 260-byte block.
uint32_t ParseEventList(std::string_view text, std::string& blob);
// Code 122: the answer must begin with "+GTKE: "; no data.
uint32_t ParseEnvelope(std::string_view text, std::string& blob);
// Code 91: the 16-byte PIN-counter record of "+CPINC: " and four numbers.
uint32_t ParsePinCounters(std::string_view text, std::string& blob);
// Code 162: the 16-byte band-capability record {16, a, b, c} of "+QBANDCAP: " dec "," hex ","
// hex.
uint32_t ParseBandCapability(std::string_view text, std::string& blob);
// Code 163: "+QBANDCAP: " and a range list; band n (0-5) sets bit n.
uint32_t ParseBandRange(std::string_view text, std::string& blob);

// The SIM command header of codes 89 and 128 (little-endian u32 words after the code).
struct SimCommand {
  uint32_t mask = 0;     // bit 0 file; bits 1-3 P1, P2, P3
  uint32_t command = 0;  // the command byte sent
  uint32_t file = 0;
  uint32_t p1 = 0, p2 = 0, p3 = 0;
  std::string_view data;  // only sent with the file and all three parameters
};
// `prefix` ("AT+ISIMR=" or "AT+PHSM="), the command byte, ",file" with mask bit 0, ",P1,P2,P3"
// with bits 0-3, then ",HEX" when data is given, then "\r".
std::string SimCommandText(const char* prefix, const SimCommand& command);

// The command byte of a code-128 command index (1-6), or 0 for another index.
uint32_t RecordCommandByte(uint32_t index);

// The "+PHSM" index of a USIM phonebook file: the number of the first table pair whose file
// identifier equals the low 16 bits of `file`, or -1.
int32_t LookupPhsmFileIndex(std::span<const std::pair<uint16_t, uint16_t>> table, uint32_t file);

// The system type of an access technology (RILDrv_GetCurrentSystemType): 0x100 UMTS for 2, else
// 0x08 GSM.
uint32_t SystemTypeOf(uint32_t access_technology);

}  // namespace ril::devspecific
