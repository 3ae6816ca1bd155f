// The card-reader mode of a SIM-access client (card_reader.h). The APDUs reach the SIM's files
// through the +CRSM model, so that both views of the card give the same answers.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "hardware/modem/interpreter.h"
#include "hardware/modem/hex.h"

namespace modem {
namespace {

std::string Words(int sw1, int sw2) { return std::string{static_cast<char>(sw1), static_cast<char>(sw2)}; }

}  // namespace

std::string Interpreter::CardReaderApdu(const std::string& apdu) {
  CardReader& r = card_reader_;
  if (apdu.size() < 5) return Words(0x67, 0x00);
  const auto cla = static_cast<uint8_t>(apdu[0]), ins = static_cast<uint8_t>(apdu[1]);
  const int p1 = static_cast<uint8_t>(apdu[2]), p2 = static_cast<uint8_t>(apdu[3]), p3 = static_cast<uint8_t>(apdu[4]);
  if (cla != 0xA0 && cla != 0x00) return Words(0x6E, 0x00);
  const std::string body = apdu.substr(5);
  // One +CRSM command on `file`: its status words and data, as the card sends them.
  auto crsm = [&](int command, uint32_t file, int length, const std::string& data, std::string* response) {
    std::vector<std::string> a = {std::to_string(command), std::to_string(file), std::to_string(p1),
                                  std::to_string(p2), std::to_string(length)};
    if (!data.empty()) a.push_back(hex::HexText(data));
    std::string text;
    if (SimServices("+CRSM", false, a, text) != 1) return Words(0x6F, 0x00);
    size_t at = text.find("+CRSM: ");
    if (at == std::string::npos) return Words(0x6F, 0x00);
    char* end = nullptr;
    const long sw1 = std::strtol(text.c_str() + at + 7, &end, 10);
    const long sw2 = *end == ',' ? std::strtol(end + 1, &end, 10) : 0;
    if (*end == ',' && response) {
      std::string hex;
      for (++end; std::isxdigit(static_cast<unsigned char>(*end)); ++end) hex.push_back(*end);
      *response = hex::HexBytes(hex).value_or(std::string());
    }
    return Words(static_cast<int>(sw1), static_cast<int>(sw2));
  };
  std::string data;
  switch (ins) {
    case 0xA4: {  // SELECT: the file id in the data; the response waits for GET RESPONSE
      if (body.size() < 2) return Words(0x67, 0x00);
      const uint32_t file = static_cast<uint8_t>(body[0]) << 8 | static_cast<uint8_t>(body[1]);
      std::string sw = crsm(192, file, 0, {}, &data);
      if (sw != Words(0x90, 0x00)) return sw;
      r.selected = file;
      r.pending = data;
      return Words(0x9F, static_cast<int>(data.size()));
    }
    case 0xC0: {  // GET RESPONSE
      if (r.pending.empty()) return Words(0x6F, 0x00);
      const size_t length = p3 == 0 ? r.pending.size() : std::min<size_t>(static_cast<size_t>(p3), r.pending.size());
      std::string out = r.pending.substr(0, length);
      r.pending.clear();
      return out + Words(0x90, 0x00);
    }
    case 0xF2:  // STATUS: the current directory's response
    {
      std::string sw = crsm(242, r.selected, p3, {}, &data);
      return data + sw;
    }
    case 0xB0:
    case 0xB2: {
      if (!r.selected) return Words(0x94, 0x00);
      std::string sw = crsm(ins == 0xB0 ? 176 : 178, r.selected, p3, {}, &data);
      return data + sw;
    }
    case 0xD6:
    case 0xDC:
      if (!r.selected) return Words(0x94, 0x00);
      if (body.size() != static_cast<size_t>(p3)) return Words(0x67, 0x00);
      return crsm(ins == 0xD6 ? 214 : 220, r.selected, p3, body, nullptr);
    default:
      return Words(0x6D, 0x00);
  }
}

std::optional<bool> Interpreter::ExecuteCardReader(const std::string& cmd, std::string& out) {
  size_t op = cmd.find_first_of("=?");
  std::string name;
  for (char c : cmd.substr(0, op)) name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  const std::string args = op == std::string::npos ? std::string() : cmd.substr(op + 1);
  CardReader& r = card_reader_;
  if (name == "@CR") {
    if (args == "0") {
      if (!r.active) return false;
      r.active = false;
      r.card_on = true;
      r.selected = 0;
      r.pending.clear();
      // The card was reset while it was lent: a SIM with its PIN lock on asks for the PIN again.
      if (sim_.facility_locks["SC"] == 1 && sim_.lock == SimCard::Lock::kReady) sim_.lock = SimCard::Lock::kPin;
      after_final_ += Unsolicited("+CRREADY");
      return true;
    }
    if (!args.empty() || radio_on_) return false;  // the radio leaves the network first
    r.active = true;
    return true;
  }
  if (name != "@APDU" && name != "@SIMOFF" && name != "@SIMON" && name != "@RSIM" && name != "@CRS") {
    return std::nullopt;
  }
  if (!r.active) return false;
  if (name == "@CRS") {
    // Reader present (0x10), card present (0x40), card powered (0x80).
    out += Info(std::string("@CRS: ") + (r.card_on ? "D0" : "50"));
    return true;
  }
  if (name == "@SIMOFF" || name == "@SIMON") {
    r.card_on = name == "@SIMON";
    r.selected = 0;
    r.pending.clear();
    return true;
  }
  if (name == "@RSIM") {
    if (!r.card_on) return false;
    ++r.resets;
    r.selected = 0;
    r.pending.clear();
    return true;
  }
  std::optional<std::string> apdu = hex::HexBytes(args);
  if (!r.card_on || !apdu || apdu->empty()) return false;
  r.apdus.push_back(hex::HexText(*apdu));
  out += Info("@APDU: " + hex::HexText(CardReaderApdu(*apdu)));
  return true;
}

}  // namespace modem
