// +CSIM and "@ATR" (sim_access.h). The file commands go through +CRSM's file system.
#include "hardware/modem/sim_access.h"

#include <cstdio>
#include <cstdlib>

#include "hardware/modem/hex.h"
#include "hardware/modem/interpreter.h"

namespace modem {
using hex::HexBytes;
using hex::HexText;

// Answers @ATR from stored text and runs raw +CSIM card commands by splitting the hex APDU into
// header and data. File instructions become +CRSM calls to SimServices, so both commands work on
// the same files and status words. SELECT leaves the file id and its answer in sim_access_, and
// GET RESPONSE, reads and updates depend on that earlier step. The result is nullopt for another
// command name, true once an answer is written and false after an error.
std::optional<bool> Interpreter::ExecuteSimAccess(const std::string& name, const std::vector<std::string>& a,
                                                  std::string& out) {
  if (name == "@ATR") {
    out += Info("@ATR: " + sim_access_.atr);
    return true;
  }
  if (name != "+CSIM") return std::nullopt;
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  // The length counts hex characters, not bytes: seven bytes need 14. Checking for one to four
  // digits first keeps std::stoul from throwing.
  if (a.size() != 2 || a[0].empty() || a[0].find_first_not_of("0123456789") != std::string::npos || a[0].size() > 4 ||
      std::stoul(a[0]) != a[1].size()) {
    return fail(4);
  }
  std::optional<std::string> apdu = HexBytes(a[1]);
  if (!apdu) return fail(4);
  if (!SimUsable(out)) return error_written_ = true, false;
  sim_access_.apdus.push_back(a[1]);
  auto answer = [&](const std::string& data, const std::string& sw) {
    out += Info("+CSIM: " + std::to_string(2 * data.size() + sw.size()) + ",\"" + HexText(data) + sw + "\"");
    return true;
  };
  // Five bytes guarantee that b[4] exists and that substr(5) is valid; an APDU of exactly five has
  // empty data.
  if (apdu->size() < 5) return answer({}, "6700");
  const auto* b = reinterpret_cast<const uint8_t*>(apdu->data());
  const uint8_t ins = b[1], p1 = b[2], p2 = b[3], p3 = b[4];
  const std::string data = apdu->substr(5);
  // A file command through +CRSM: its status words and data, or nullopt after an error answer.
  auto file_command = [&](int command, uint32_t file, const std::string& with = {}) -> std::optional<std::string> {
    std::vector<std::string> args = {std::to_string(command), std::to_string(file), std::to_string(p1),
                                     std::to_string(p2), std::to_string(p3)};
    if (!with.empty()) args.push_back(HexText(with));
    std::string crsm;
    if (SimServices("+CRSM", false, args, crsm) != 1) return std::nullopt;
    size_t at = crsm.find("+CRSM: ");
    if (at == std::string::npos) return std::nullopt;
    // "sw1,sw2[,hex]"
    std::string line = crsm.substr(at + 7, crsm.find('\r', at) - at - 7);
    size_t first = line.find(','), second = line.find(',', first + 1);
    if (first == std::string::npos) return std::nullopt;
    // The status words come as decimal text, so "144,0" becomes the bytes 0x90 0x00; atoi stops at
    // the comma. These two bytes always lead the result, which is why callers may index it and
    // take substr(2).
    std::string sw = {static_cast<char>(std::atoi(line.c_str())), static_cast<char>(std::atoi(line.c_str() + first + 1))};
    std::optional<std::string> bytes = second == std::string::npos ? std::string() : HexBytes(line.substr(second + 1));
    return sw + bytes.value_or("");
  };
  auto from_file = [&](std::optional<std::string> result) {
    if (!result) return answer({}, "6F00");
    return answer(result->substr(2), HexText(result->substr(0, 2)));
  };
  switch (ins) {
    case 0xA4: {  // SELECT
      if (data.size() != 2) return answer({}, "6700");
      const uint32_t file = static_cast<uint32_t>(static_cast<uint8_t>(data[0]) << 8 | static_cast<uint8_t>(data[1]));
      std::optional<std::string> result = file_command(192, file);
      // A failed SELECT returns here, leaving the earlier selection and its response in place.
      if (!result || static_cast<uint8_t>((*result)[0]) != 0x90) return from_file(result ? result : std::nullopt);
      sim_access_.selected = file;
      sim_access_.response = result->substr(2);
      char sw[5];
      // The second status byte tells how much GET RESPONSE can fetch: a 15-byte file answer gives
      // 9F0F.
      std::snprintf(sw, sizeof sw, "9F%02X", static_cast<unsigned>(sim_access_.response.size() & 0xFF));
      return answer({}, sw);
    }
    case 0xC0:  // GET RESPONSE
      if (!sim_access_.selected) return answer({}, "6F00");
      // P3 of 0 asks for 256 bytes, and substr stops at what is held.
      return answer(sim_access_.response.substr(0, p3 ? p3 : 256), "9000");
    case 0xB0:
    case 0xB2:
    case 0xD6:
    case 0xDC: {
      if (!sim_access_.selected) return answer({}, "9400");
      const int command = ins == 0xB0 ? 176 : ins == 0xB2 ? 178 : ins == 0xD6 ? 214 : 220;
      return from_file(file_command(command, *sim_access_.selected, data));
    }
    case 0x20: {  // VERIFY CHV: the PIN padded with FF to 8 bytes
      std::string pin = data.substr(0, data.find('\xFF'));
      return answer({}, p2 == 1 && pin == sim_.pin ? "9000" : "9804");
    }
    case 0xF2:  // STATUS
      return answer({}, "9000");
    default:
      return answer({}, "6D00");
  }
}

}  // namespace modem
