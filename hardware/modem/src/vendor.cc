// The maker's vendor commands that the device-specific requests send: settings kept in `Vendor`
// and answered in the forms the driver's parsers read, the microphone mute (+CMUT) and the
// continuous tone ("AT$VTS=c,1|0").
#include <cctype>
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// The name (upper case, up to "=" or "?"), the operator and the text after it.
struct Parts {
  std::string name;
  char op = 0;  // '=', '?' or 0
  bool test = false;
  std::string rest;
};

// Only the name is upper-cased: "$ftm=1a" gives "$FTM", '=' and "1a". A test command, "=?", has
// the operator '=' and the rest "?".
Parts Split(const std::string& cmd) {
  Parts p;
  size_t op = cmd.find_first_of("=?");
  for (char c : cmd.substr(0, op)) p.name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  if (op == std::string::npos) return p;
  p.op = cmd[op];
  p.test = cmd.compare(op, 2, "=?") == 0;
  p.rest = cmd.substr(op + 1);
  return p;
}

// Empty or non-numeric fields count as 0, so "1,,3" gives 1, 0, 3, and an empty text gives a
// single 0.
std::vector<uint32_t> Numbers(const std::string& text) {
  std::vector<uint32_t> out;
  size_t pos = 0;
  // The bound includes the end of the text, so that "1," still yields its empty last field as a 0.
  while (pos <= text.size()) {
    size_t comma = text.find(',', pos);
    std::string field = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    out.push_back(static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10)));
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// True and false are the command's success and refusal; no value means that no name here matched.
std::optional<bool> Interpreter::ExecuteVendor(const std::string& cmd, std::string& out) {
  Parts p = Split(cmd);
  Vendor& v = vendor_;
  auto info = [&](const std::string& line) {
    out += Info(line);
    return true;
  };
  // The digits are checked before the field is written, so a refused value leaves the old setting.
  // This also refuses "=?", whose rest is "?".
  auto set = [&](uint32_t& field) {
    if (p.op != '=' || !AllDigits(p.rest)) return false;
    field = static_cast<uint32_t>(std::strtoul(p.rest.c_str(), nullptr, 10));
    return true;
  };
  const std::string& n = p.name;
  if (n == "$V0") return info("SIM-1.0 build 7");
  if (n == "%A0") return info("ADC 0 = 0, ADC 1 = 1A2F");
  // The text after "?" picks the answer: "@TALK?1" gives 1F, anything else 0.
  if (n == "@TALK" && p.op == '?') return info("@TALK: " + std::string(p.rest == "1" ? "1F" : "0"));
  if (n == "+BANDSEL" || n == "+ESA" || n == "%AUDIOTEST" || n == "%DPRAMTEST" ||
      n == "@AUDIOTUNESAVE") {
    return true;
  }
  if (n == "+CGAATT") {
    if (p.op == '?') {
      return info("+CGAATT: " + std::to_string(v.cgaatt[0]) + "," + std::to_string(v.cgaatt[1]) + "," +
                  std::to_string(v.cgaatt[2]));
    }
    std::vector<uint32_t> a = Numbers(p.rest);
    // Fewer than three numbers leave the later settings as they were, and extra ones are ignored:
    // "=1,0" changes the first two.
    for (size_t i = 0; i < 3 && i < a.size(); ++i) v.cgaatt[i] = a[i];
    return true;
  }
  if (n == "@AUDIOTUNE") {
    if (p.op == '?') return info("@AudioTune=" + v.audio_tune);
    // Only the number of fields is checked. The text is kept as sent, so the query returns it
    // unchanged.
    if (p.op != '=' || Numbers(p.rest).size() < 5) return false;
    v.audio_tune = p.rest;
    return true;
  }
  if (n == "+BANDSET") return p.op == '?' ? info("+BANDSET: " + std::to_string(v.bandset)) : set(v.bandset);
  if (n == "+HSDPA") return p.op == '?' ? info("+HSDPA: " + std::to_string(v.hsdpa)) : set(v.hsdpa);
  if (n == "+CHZ") return set(v.home_zone);
  if (n == "+TTYMODE") return set(v.tty_mode);
  if (n == "$FTM") {
    if (p.op == '?') return info("$FTM: " + std::to_string(v.ftm));
    std::vector<uint32_t> a = Numbers(p.rest);
    if (p.op != '=' || a.empty()) return false;
    v.ftm = a[0];
    return true;
  }
  if (n == "+QBANDCAP") {
    // This must come before the operator check: "=?" also has '=' and would otherwise be answered
    // as the value 0.
    if (p.test) return info("+QBANDCAP: (0-2,5)");
    if (p.op != '=') return false;
    // A negative value gives 0 and any other 1: "=-1" answers "0,3FF,10", "=2" answers "1,3FF,10".
    return info("+QBANDCAP: " + std::to_string(std::strtol(p.rest.c_str(), nullptr, 10) < 0 ? 0 : 1) + ",3FF,10");
  }
  if (n == "@SDLOG") {
    if (p.op == '?') return info("@SDLOG: " + std::to_string(v.sd_log));
    std::vector<uint32_t> a = Numbers(p.rest);
    if (p.op != '=' || a.empty() || a[0] > 1) return false;
    v.sd_log = a[0];
    return true;
  }
  // The query answers under the name @UART, not that of the command.
  if (n == "@UARTSWITCH") return p.op == '?' ? info("@UART: " + std::to_string(v.uart)) : set(v.uart);
  if (n == "@ZYL_BTFIR") {
    // Everything after the second comma is kept, further commas included: "1,2,a,b" stores "a,b".
    size_t first = p.rest.find(','), second = first == std::string::npos ? first : p.rest.find(',', first + 1);
    if (p.op != '=' || second == std::string::npos) return false;
    v.bt_fir = p.rest.substr(second + 1);
    return true;
  }
  if (n == "+CMUT") {
    if (p.op == '?') return info("+CMUT: " + std::to_string(v.mute));
    // The text is compared whole, so "01" or an empty value is refused.
    if (p.rest != "0" && p.rest != "1") return false;
    v.mute = p.rest == "1";
    return true;
  }
  if (n == "$VTS") {
    // "c,1" starts a tone, "c,0" stops it.
    if (p.op != '=' || p.rest.size() != 3 || p.rest[1] != ',' || (p.rest[2] != '0' && p.rest[2] != '1')) return false;
    // `tones` keeps the history and `tone` the one sounding: "5,1" appends "51" and sets '5';
    // "5,0" appends "50" and clears it. A stop clears the tone whichever key it names.
    v.tones.push_back(std::string{p.rest[0], p.rest[2]});
    v.tone = p.rest[2] == '1' ? p.rest[0] : 0;
    return true;
  }
  if (n == "+VKK_SIM_EXPIRED") return info("+VKK_SIM_EXPIRED: " + std::to_string(v.sim_expired));
  if (n == "+GEVL") return info("+GEVL: 2,\"05 07\"");
  return std::nullopt;
}

}  // namespace modem
