// What Tetherd makes of a command line from the computer, and of the radio's answers, without
// any I/O: the classifier, the +CGDCONT, +CBST and ATDT argument readers, and the texts of the
// answers built from radio results. The port (pc_port.h) acts on what these return.
//
// A line is one read from the computer (the interpreter keeps no line buffer). It is matched on
// an upper-cased copy by prefix; argument texts are taken from the line as received.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/telephony/ril.h"
#include "radio/tools/common/ril_commands.h"

namespace tetherd {

inline constexpr size_t kMaxLine = 260;
inline constexpr std::string_view kOk = "\r\nOK\r\n";
inline constexpr std::string_view kError = "\r\nERROR\r\n";
inline constexpr std::string_view kForwardFailed = "4\r";
inline constexpr std::string_view kConnect = "\r\nCONNECT\r\n";

enum class Action {
  kDrop,          // no answer
  kOk,            // "\r\nOK\r\n" at once
  kError,         // "\r\nERROR\r\n" at once
  kForward,       // `text` to the modem as raw AT (code 51)
  kCapabilities,  // device-specific request 3104
  kModel,
  kRevision,
  kBattery,
  kSignal,
  kAudio,  // device-specific request 3105
  kManufacturer,
  kDial,        // `text`: what follows ATDT
  kSetContext,  // `text`: what follows AT+CGDCONT=
  kSetBearer,   // `text`: what follows AT+CBST=
};

struct Command {
  Action action = Action::kDrop;
  std::string text;
};

// `launched`: started with /START, /LOOPBACK or /BLUETOOTH (local answers instead of the modem).
// A forwarded line is one command: a line with ';', a further command behind its CR, or a
// control character before the CR is answered ERROR instead of reaching the modem; the bare
// prefixes "A" and "L" forward only ATA and ATL with one digit.
Command ClassifyCommand(std::string_view line, bool launched);

// The line as the log keeps it: the argument of a command that carries a PIN, PUK or password
// replaced by '*' (one per character) up to the line's end.
std::string LogText(std::string_view line);

// In data mode: the chunks that are the computer hanging up ("+++" alone, "ATH" + one byte,
// "ATH E1" + one byte).
bool IsHangupChunk(std::string_view chunk);

// +CGDCONT= arguments (text after '='): comma-separated fields up to the CR. Fewer than three
// fields: nothing (no answer). More than ten fields or a field longer than 31 characters: an
// error (`error` set). Otherwise the context record the fields describe (protocol IP, the access
// point without its quotes, no address, no compression).
struct ContextArgs {
  bool error = false;
  std::optional<platform::RilGprsContext> context;
};
ContextArgs ReadContextArgs(std::string_view args);

// +CBST= arguments: up to three decimal numbers (speed, name, connection element) mapped to
// the platform's indexes; nothing for a missing first number, a value outside its table or a
// comma without digits.
std::optional<radio::tools::RilBearerSvcInfo> ReadBearerArgs(std::string_view args);

// ATDT argument: up to the first ';' or CR, at most 31 characters.
std::string ReadDialText(std::string_view args);

// "rssi,ber" from a RILSIGNALQUALITY result, followed by OK; nothing for a short record.
std::optional<std::string> SignalAnswer(const uint8_t* data, uint32_t size);
// The answer to device-specific request 3105 (its first word in decimal, at most as many
// characters as the result had bytes) followed by OK; nothing for a result shorter than a word.
std::optional<std::string> AudioAnswer(const uint8_t* data, uint32_t size);
// A length-prefixed text result (the 32-bit length, then the text) followed by OK; nothing when
// the length runs past the result.
std::optional<std::string> LengthTextAnswer(const uint8_t* data, uint32_t size);
// The modem's answer to a forwarded line as the computer gets it: the driver's text without the
// terminating zero it counts.
std::string ForwardedAnswer(const uint8_t* data, uint32_t size);

}  // namespace tetherd
