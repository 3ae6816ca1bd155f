/*
 * Plays the command side of a modem: bytes go in through Feed, which gathers them into lines, and
 * the response text comes back as its return value. ExecuteLine first tries the scripted rules,
 * then walks the line and hands each command to ExecuteBasic or ExecuteExtended, which append to
 * one shared output string. A handler reports failure by returning false, and error_written_ tells
 * whether it has already written the closing result. Text that must follow the final OK waits in
 * after_final_. During a data call bytes bypass the parser and collect as peer data, and Tick must
 * be called as time passes for the "+++" escape to complete.
 */
#include "hardware/modem/interpreter.h"
#include "hardware/modem/hex.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace modem {
namespace {

// The lambda takes unsigned char because toupper is undefined for negative char values. The length
// stays the same, so an offset found in the result is valid in the original string too.
std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

using hex::HexText;

// Splits at commas outside quotes and drops the quote marks, so `1,"a,b"` gives "1" and "a,b". The
// last field is pushed unconditionally, so even an empty argument string yields one empty element,
// and callers may read a[0] without a size check.
std::vector<std::string> SplitArgs(const std::string& args) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : args) {
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (c == ',' && !quoted) {
      out.push_back(cur);
      cur.clear();
      continue;
    }
    cur.push_back(c);
  }
  out.push_back(cur);
  return out;
}

// Setting commands the simulator accepts without a model behind them.
const char* const kAccepted[] = {
    "+GTKC", "+CRC", "+CR", "+FCLASS", "+CMGF", "+CSCS", "+CSSN", "+CMUT",
    "+CNMI", "+CPPP", "@ZYLCSQ", "+ENCSQ", "@ZYLDIS", "@ZYLSAP", "+ZYLMASKW1", "+CGEQREQ",
    "+ZYLNV", "+HSDPA", "+ZYLCTZR", "+ZYLCNIV", "+ZYLAGPS", "+CGAATT", "+BANDSET", "@SYSTEMTIME",
    "+CSCB", "+CSAS", "+ECALLMODE", "+ZYL_ERROR", "+CUS_PXN", "+CUS_KW", "@DEBUG", "@ZYLDORMANCYSET",
    "@ZYLPDPFD", "@AGPSADDRESS", "+CMEE", "+CLVL", "+VTS",
};

// GSM 7-bit packing of text whose characters have the same code in the GSM default alphabet
// (letters, digits, space and most punctuation), as hex: the form a network's USSD text takes.
std::string PackedGsmHex(std::string_view text) {
  // Characters enter the accumulator above the bits still waiting, and whole octets leave from the
  // bottom. "Hi" is 0x48 and 0x69: together they make 0x34C8, so the octets are C8 and then 34.
  std::string octets;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : text) {
    acc |= static_cast<uint32_t>(c & 0x7F) << bits;
    bits += 7;
    while (bits >= 8) {
      octets.push_back(static_cast<char>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  // Up to seven bits are left over and go out with zeros above them. Eight characters fill exactly
  // seven octets, in which case there is nothing left to flush.
  if (bits > 0) octets.push_back(static_cast<char>(acc & 0xFF));
  return HexText(octets);
}

// Takes two digits at a time, so an odd last digit is dropped. A pair that does not start with a
// hex digit becomes a zero byte, because strtoul finds no number in it.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::strtoul(std::string(hex.substr(i, 2)).c_str(), nullptr, 16)));
  }
  return out;
}

}  // namespace

// GET RESPONSE in the 51.011 form (file size in bytes 2-3, linear fixed, record length in byte
// 14), READ RECORD by number, UPDATE RECORD of P3 bytes (at most the record length).
std::string Interpreter::PhonebookFileCommand(int command, uint32_t code, const std::vector<std::string>& a) {
  // The arguments in `a` are command, file code, record number, P2, P3 and data. An unknown code
  // and a file with record length 0 get the same status, so the arithmetic below can rely on a
  // length above zero.
  auto it = sim_.phonebook_files.find(code);
  if (it == sim_.phonebook_files.end() || it->second.first == 0) return "106,130";
  auto& [record_length, content] = it->second;
  size_t record = a.size() > 2 ? static_cast<size_t>(std::atoi(a[2].c_str())) : 0;
  // Records count from 1. With a record length of 28, record 2 covers bytes 28 to 55 and needs a
  // file of at least 56 bytes.
  bool in_range = record >= 1 && record * record_length <= content.size();
  switch (command) {
    case 192: {
      // The 15 bytes are positional: the size is at offsets 2 and 3, the file id at 4 and 5 (0x4F
      // and the low byte of the code), and the record length at 14. A new byte in the middle would
      // shift the fields that follow it.
      std::string r = {0, 0, static_cast<char>(content.size() >> 8), static_cast<char>(content.size() & 0xFF),
                       0x4F, static_cast<char>(code), 4, 0, 0, 0, 0, 1, 2, 1, static_cast<char>(record_length)};
      return "144,0," + HexText(r);
    }
    case 178:
      if (!in_range) return "148,2";
      return "144,0," + HexText(content.substr((record - 1) * record_length, record_length));
    case 220: {
      if (!in_range) return "148,2";
      size_t p3 = a.size() > 4 ? static_cast<size_t>(std::atoi(a[4].c_str())) : 0;
      std::string data = a.size() > 5 ? FromHex(a[5]) : std::string();
      // The decoded data must have exactly P3 bytes. Since the replacement below swaps equal
      // lengths, the file keeps its size, and a P3 shorter than the record leaves the record's
      // tail as it was.
      if (p3 == 0 || p3 > record_length || data.size() != p3) return "103,0";
      content.replace((record - 1) * record_length, p3, data);
      return "144,0";
    }
  }
  return "109,0";
}

// The digits of the emergency numbers are swapped within each byte and filled up with F: 11 F2 FF
// reads as 1, 1, 2, and 19 F1 FF as 9, 1, 1.
Interpreter::Interpreter() {
  // The emergency-number file: transparent, two numbers in BCD (112, 911).
  sim_.files[0x6FB7] = {0, std::string("\x11\xF2\xFF\x19\xF1\xFF", 6)};
  AddToolkitImages(sim_);
}

// Rules are tried in the order they were added and the first matching prefix wins, so a specific
// rule has to be added before a more general one.
void Interpreter::AddRule(Rule rule) { rules_.push_back(std::move(rule)); }

std::string Interpreter::Feed(std::string_view bytes, uint64_t now_ms) {
  now_ms_ = now_ms;
  std::string out;
  for (char c : bytes) {
    // The order of these checks decides who owns a byte: the fax code first, then an online data
    // call, then a message PDU being entered, and last the command line. A byte taken by an
    // earlier stage is not seen by a later one.
    if (FaxByte(c, out)) continue;
    if (online_) {
      OnlineByte(c);
      continue;
    }
    if (SmsPduByte(c, out)) continue;
    if (c == '\n') continue;
    if (c == '\r') {
      // The echo goes out when the line is complete, ahead of its response, and not character by
      // character.
      if (echo_) out += line_ + "\r";
      std::string line;
      // The line is moved out of line_ before it runs, so the next byte starts with an empty
      // buffer.
      line.swap(line_);
      // Anything before the command prefix on the line is noise (a half-sent escape, garbage).
      size_t at = Upper(line).find("AT");
      if (at != std::string::npos) out += ExecuteLine(line.substr(at));
      continue;
    }
    // ESC throws away the line typed so far.
    if (c == 0x1B) {
      line_.clear();
      continue;
    }
    line_.push_back(c);
    // Bounds the buffer when no carriage return comes: past 1024 characters the collected text is
    // dropped and collecting starts again.
    if (line_.size() > 1024) line_.clear();
  }
  return out;
}

// Watches for the "+++" escape in the data. The first plus counts only after a silence of at least
// guard_ms_, and the second and third need no pause. The pluses are held back, since it is not yet
// known whether they are data. Tick settles the matter when no further byte comes.
void Interpreter::OnlineByte(char c) {
  bool quiet = now_ms_ - last_rx_ms_ >= guard_ms_;
  last_rx_ms_ = now_ms_;
  if (c == '+' && (held_.empty() ? quiet : held_.size() < 3)) {
    held_.push_back(c);
    return;
  }
  // Any other byte, or a fourth plus, shows that the held ones were data, so they are passed on
  // first to keep the byte order.
  peer_data_ += held_;
  held_.clear();
  peer_data_.push_back(c);
}

// Ends the wait for an escape once guard_ms_ has gone by since the last byte. One or two held
// pluses become data. Three switch to command mode and answer OK, while connected_ stays set so
// that ATO can resume the call.
std::string Interpreter::Tick(uint64_t now_ms) {
  now_ms_ = now_ms;
  if (std::string fax = FaxTick(now_ms); !fax.empty()) return fax;
  if (!online_ || held_.empty() || now_ms - last_rx_ms_ < guard_ms_) return {};
  if (held_.size() < 3) {
    peer_data_ += held_;
    held_.clear();
    return {};
  }
  held_.clear();
  online_ = false;
  return Final(true);
}

// Swapping hands over the collected bytes and empties the buffer in one step, so each byte is
// delivered once.
std::string Interpreter::TakePeerData() {
  std::string out;
  out.swap(peer_data_);
  return out;
}

// Ends a data call from the far side. Held pluses can no longer become an escape, so they are
// delivered as data. Without a call the result is empty and nothing changes.
std::string Interpreter::HangUpData() {
  if (!connected_) return {};
  connected_ = online_ = false;
  peer_data_ += held_;
  held_.clear();
  return Result(3, "NO CARRIER");
}

// "*99#" or "*99***<cid>#": a packet-data call, answered CONNECT when the radio is on and the
// phone is registered; other dial strings are not data calls here.
bool Interpreter::DataDial(const std::string& number, std::string& out) {
  std::string n = Upper(number);
  // A leading T or P is the tone or pulse letter of ATDT and ATDP. A number ending in ';' fails
  // the '#' test below and is left to the voice path.
  if (!n.empty() && (n[0] == 'T' || n[0] == 'P')) n.erase(0, 1);
  if (n.rfind("*99", 0) != 0 || n.back() != '#') return false;
  // Registration status 1 is home and 5 is roaming, and both will do for data. A second call while
  // one is connected is turned down with NO CARRIER.
  if (!radio_on_ || (network_.status != 1 && network_.status != 5) || connected_) {
    out += Result(3, "NO CARRIER");
  } else {
    connected_ = online_ = true;
    packet_data_.dialled_context = DialledContext(n);
    // Restarts the silence measurement, so a plus sent right after CONNECT is treated as data.
    last_rx_ms_ = now_ms_;
    out += Result(1, "CONNECT");
  }
  // CONNECT and NO CARRIER are themselves the closing result. The flag keeps ExecuteLine from
  // adding ERROR when ExecuteBasic returns false to stop the line.
  error_written_ = true;
  return true;
}

std::string Interpreter::Info(std::string_view text) const {
  return verbose_ ? "\r\n" + std::string(text) + "\r\n" : std::string(text) + "\r\n";
}

// The numeric form ends in a lone carriage return and has no line feed: OK is "0\r" there and
// "\r\nOK\r\n" in the verbose form.
std::string Interpreter::Result(int numeric, const char* verbose) const {
  return verbose_ ? std::string("\r\n") + verbose + "\r\n" : std::to_string(numeric) + "\r";
}

std::string Interpreter::Final(bool ok) const { return ok ? Result(0, "OK") : Result(4, "ERROR"); }

// With +CMEE at 0 the code is hidden behind a plain ERROR. Any other setting gives the numeric
// form.
std::string Interpreter::CmeError(int code) const {
  if (cmee_ == 0) return Final(false);
  return Info("+CME ERROR: " + std::to_string(code));
}

// Framed the same way whatever the verbose setting, unlike Info.
std::string Interpreter::Unsolicited(std::string_view line) const { return "\r\n" + std::string(line) + "\r\n"; }

// Checks that the card is ready and otherwise appends the matching error to `out`. It does not set
// error_written_, so the caller must do so before it returns false, or a second ERROR would
// follow.
bool Interpreter::SimUsable(std::string& out) {
  switch (sim_.lock) {
    case SimCard::Lock::kReady: return true;
    case SimCard::Lock::kPin: out += CmeError(11); return false;
    case SimCard::Lock::kPuk: out += CmeError(12); return false;
    case SimCard::Lock::kBlocked: out += CmeError(13); return false;
    case SimCard::Lock::kAbsent: out += CmeError(10); return false;
  }
  return false;
}

std::string Interpreter::ExecuteLine(const std::string& line) {
  transcript_.push_back(line);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // The comparison is case-sensitive and starts at the "AT" of the line, so a rule's prefix has
    // to include it.
    if (line.compare(0, it->prefix.size(), it->prefix) != 0) continue;
    // The rule is copied because erasing a one-time rule destroys the element that `it` refers to,
    // and the reply is still needed afterwards.
    Rule rule = *it;
    if (rule.once) rules_.erase(it);
    switch (rule.kind) {
      case Rule::Kind::kReply: return rule.text;
      case Rule::Kind::kOk: return Final(true);
      case Rule::Kind::kError: return Final(false);
      // Scripted errors carry their code whatever +CMEE says, since they do not go through
      // CmeError.
      case Rule::Kind::kCme: return Info("+CME ERROR: " + std::to_string(rule.code));
      case Rule::Kind::kCms: return Info("+CMS ERROR: " + std::to_string(rule.code));
      case Rule::Kind::kSilence: return {};
    }
  }
  std::string body = line.substr(2);
  std::string out;
  error_written_ = false;
  after_final_.clear();
  size_t pos = 0;
  while (pos < body.size()) {
    char c = body[pos];
    if (c == '+' || c == '%' || c == '@' || c == '$') {
      size_t end = pos;
      bool quoted = false;
      // An extended command runs to the next semicolon outside quotes, so a quoted argument may
      // contain one. "+CREG=2;+CSQ" is therefore run as two commands.
      while (end < body.size() && (quoted || body[end] != ';')) {
        if (body[end] == '"') quoted = !quoted;
        ++end;
      }
      // The first failing command ends the line: later commands are not run, and text from earlier
      // ones stays in the output.
      if (!ExecuteExtended(body.substr(pos, end - pos), out)) {
        return error_written_ ? out : out + Final(false);
      }
      pos = end < body.size() ? end + 1 : end;
      continue;
    }
    if (c == ';' || c == ' ') {
      ++pos;
      continue;
    }
    if (!ExecuteBasic(body, pos, out)) return error_written_ ? out : out + Final(false);
  }
  out += Final(true);
  // Unsolicited lines follow the OK, as from a network that answers after the command has been
  // accepted.
  out += after_final_;
  after_final_.clear();
  return out;
}

bool Interpreter::ExecuteBasic(const std::string& body, size_t& pos, std::string& out) {
  char c = static_cast<char>(std::toupper(static_cast<unsigned char>(body[pos++])));
  if (c == '&') {
    if (pos >= body.size()) return false;
    // Skips the letter after '&' and then its digits. These settings are accepted without effect.
    ++pos;
    while (pos < body.size() && std::isdigit(static_cast<unsigned char>(body[pos]))) ++pos;
    return true;
  }
  if (c == 'D') {
    std::string number = body.substr(pos);
    // The dial string takes up the rest of the line, so no further command can follow it.
    pos = body.size();
    // DataDial has written the whole result by now, and returning false here only stops the line.
    if (DataDial(number, out)) return false;
    bool voice = !number.empty() && number.back() == ';';
    if (voice) number.pop_back();
    if (!voice && fax_.service_class == "2.0") {
      if (!FaxDial(out)) return false;
      AddCall(0, 0, number);
      return true;
    }
    if (!radio_on_ || network_.status != 1) {
      out += Result(3, "NO CARRIER");
      error_written_ = true;
      return false;
    }
    // The call modifiers (closed group, caller id restricted or shown) are not part of the number.
    while (!number.empty() && (number.back() == 'G' || number.back() == 'g' || number.back() == 'I' ||
                               number.back() == 'i')) {
      number.pop_back();
    }
    // Call states follow +CLCC: 0 active, 1 held, 4 incoming, 5 waiting. The active calls are put
    // on hold before the new one is added, or it would be held as well.
    for (Call& call : calls_) {
      if (call.state == 0) call.state = 1;
    }
    AddCall(0, 0, number);
    return true;
  }
  if (c == 'S') {
    size_t eq = body.find_first_of("=?", pos);
    if (eq == std::string::npos) return false;
    int reg = std::atoi(body.substr(pos, eq - pos).c_str());
    bool set = body[eq] == '=';
    pos = eq + 1;
    size_t digits = pos;
    while (pos < body.size() && std::isdigit(static_cast<unsigned char>(body[pos]))) ++pos;
    // S12: the escape guard time in fiftieths of a second.
    if (reg == 12 && set) guard_ms_ = static_cast<uint32_t>(std::atoi(body.substr(digits, pos - digits).c_str())) * 20;
    return true;
  }
  int value = 0;
  bool has_value = false;
  while (pos < body.size() && std::isdigit(static_cast<unsigned char>(body[pos]))) {
    value = value * 10 + (body[pos++] - '0');
    has_value = true;
  }
  switch (c) {
    case 'Z':
      echo_ = true;
      verbose_ = true;
      cmee_ = 0;
      return true;
    // A bare E or V counts as 0, because has_value is then false.
    case 'E': echo_ = has_value && value == 1; return true;
    case 'V': verbose_ = has_value && value == 1; return true;
    case 'Q': case 'X': case 'L': case 'M': return true;
    case 'H':
      FaxReset();
      calls_.clear();
      connected_ = false;
      return true;
    // Goes back to the data of a call left with "+++". Success also returns false, since CONNECT
    // replaces the OK.
    case 'O':
      if (!connected_) {
        out += Result(3, "NO CARRIER");
      } else {
        online_ = true;
        last_rx_ms_ = now_ms_;
        out += Result(1, "CONNECT");
      }
      error_written_ = true;
      return false;
    case 'A':
      if (FaxAnswer(out)) return true;
      for (Call& call : calls_) {
        if (call.state == 4 || call.state == 5) {
          // Holding the active calls has to come before the ringing one becomes active, or the
          // loop would put the answered call on hold too.
          for (Call& other : calls_) {
            if (other.state == 0) other.state = 1;
          }
          call.state = 0;
          return true;
        }
      }
      out += Result(3, "NO CARRIER");
      error_written_ = true;
      return false;
    case 'I': out += Info("Simulated modem"); return true;
    default: return false;
  }
}

bool Interpreter::CallWaiting(const std::vector<std::string>& a, bool query, std::string& out) {
  if (query) {
    out += Info("+CCWA: 1");
    return true;
  }
  if (a.size() < 2 || a[1].empty()) return true;  // presentation of waiting calls only
  int mode = std::atoi(a[1].c_str());
  // The classes are a bit mask, and a missing mask means 7, the sum of 1, 2 and 4.
  int classes = a.size() > 2 && !a[2].empty() ? std::atoi(a[2].c_str()) : 7;
  if (classes == 89 && !services_.line2_provisioned) {
    out += CmeError(30);
    error_written_ = true;
    return false;
  }
  if (mode == 2) {
    bool any = false;
    for (const auto& [cls, on] : services_.call_waiting) {
      // 89 stands for the second line and is compared as a whole value. As a mask it would share
      // bit 1 with class 1 (89 & 7 is 1), and a setting for the first line would then reach the
      // second.
      bool asked = classes == 89 ? cls == 89 : cls != 89 && (cls & classes);
      if (cls == 89 && (classes == 7 || classes == 1) && services_.line2_provisioned) asked = true;
      if (!asked || !on) continue;
      out += Info("+CCWA: 1," + std::to_string(cls));
      any = true;
    }
    // With nothing switched on, a single status 0 line still answers the query.
    if (!any) out += Info("+CCWA: 0," + std::to_string(classes == 89 ? 89 : 7));
    return true;
  }
  if (mode != 0 && mode != 1) return false;
  // Changes just the entries that already exist in the table; a class without an entry is passed
  // over.
  for (auto& [cls, on] : services_.call_waiting) {
    if (classes == 89 ? cls == 89 : cls != 89 && (cls & classes)) on = mode == 1;
  }
  return true;
}

bool Interpreter::Ussd(const std::vector<std::string>& a, std::string& out) {
  // Mode 2 cancels the session. A missing or empty mode counts as 0.
  int n = a.empty() || a[0].empty() ? 0 : std::atoi(a[0].c_str());
  if (n == 2) {
    ussd_menu_open_ = false;
    return true;
  }
  if (a.size() < 2) return true;  // presentation setting only
  if (!radio_on_) {
    out += CmeError(30);
    error_written_ = true;
    return false;
  }
  // With the UCS2 character set (+CSCS) the texts go as UCS2 hex both ways.
  bool ucs2 = charset_ == "UCS2";
  std::string request = ucs2 ? Ucs2HexToText(a[1]) : FromHex(a[1]);
  ussd_requests_.push_back(request);
  // The answer is queued in after_final_, so the +CUSD line arrives after the OK. The closing
  // number is the coding scheme, 72 for UCS2 and 15 for the GSM alphabet, and must match how the
  // text was encoded.
  auto answer = [this, ucs2](int status, std::string_view text) {
    after_final_ += Unsolicited("+CUSD: " + std::to_string(status) + ",\"" +
                                (ucs2 ? TextToUcs2Hex(text) + "\",72" : PackedGsmHex(text) + "\",15"));
  };
  if (request == "*100#" || request == "*9991#") {
    ussd_menu_open_ = true;
    answer(1, "Balance menu: 1 Credit");
  } else if (request == "#37#" || (request.size() == 6 && request.rfind("#37*", 0) == 0 && request[5] == '#')) {
    // The maker's fixed network-service request (the driver's "#37#" and "#37*<d>#").
    ussd_menu_open_ = false;
    // Cuts the first and last '#' from the request, so "#37*5#" is answered with "Network service
    // 37*5 done".
    answer(0, "Network service " + request.substr(1, request.size() - 2) + " done");
  } else if (ussd_menu_open_ && request == "1") {
    ussd_menu_open_ = false;
    answer(0, "Credit 10.00");
  } else {
    ussd_menu_open_ = false;
    // Status 4 means the operation is not supported. A "1" ends up here too when no menu is open.
    after_final_ += Unsolicited("+CUSD: 4");
  }
  return true;
}

// Gives the call the lowest free id: with calls 1 and 3 present the next is 2. An incoming call
// (direction 1, state 4) is stored as waiting (5) when another call is active, held or being set
// up.
int Interpreter::AddCall(int direction, int state, std::string number) {
  int id = 1;
  while (std::any_of(calls_.begin(), calls_.end(), [id](const Call& c) { return c.id == id; })) ++id;
  bool busy = std::any_of(calls_.begin(), calls_.end(), [](const Call& c) { return c.state <= 3; });
  if (direction == 1 && state == 4 && busy) state = 5;
  calls_.push_back({id, direction, state, std::move(number)});
  return id;
}

bool Interpreter::ManageCalls(const std::string& arg) {
  if (arg.empty() || !std::isdigit(static_cast<unsigned char>(arg[0]))) return false;
  int n = arg[0] - '0';
  // The first digit selects the action and the rest is a call id: "12" is action 1 on call 2. A
  // plain "1" gives id 0, which means no particular call.
  int id = arg.size() > 1 ? std::atoi(arg.c_str() + 1) : 0;
  auto erase_if = [&](auto pred) { calls_.erase(std::remove_if(calls_.begin(), calls_.end(), pred), calls_.end()); };
  auto find = [&](int which) {
    return std::find_if(calls_.begin(), calls_.end(), [which](const Call& c) { return c.id == which; });
  };
  auto waiting = [&] {
    return std::find_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.state == 4 || c.state == 5; });
  };
  switch (n) {
    case 0:  // release the held calls, or the waiting one
      if (waiting() != calls_.end()) calls_.erase(waiting());
      else erase_if([](const Call& c) { return c.state == 1; });
      return true;
    case 1:
      if (id) {
        if (find(id) == calls_.end()) return false;
        calls_.erase(find(id));
        return true;
      }
      erase_if([](const Call& c) { return c.state == 0; });
      // The waiting call is looked up after the erase, because erasing moves elements and would
      // leave an earlier iterator invalid.
      if (auto w = waiting(); w != calls_.end()) {
        w->state = 0;
      } else {
        for (Call& c : calls_) {
          if (c.state == 1) c.state = 0;
        }
      }
      return true;
    case 2:
      if (id) {
        auto it = find(id);
        // Only a member of a multiparty call can be split off. The other active calls go on hold
        // and this one stays active alone.
        if (it == calls_.end() || !it->multiparty) return false;
        for (Call& c : calls_) {
          if (c.state == 0) c.state = 1;
        }
        it->state = 0;
        it->multiparty = false;
        return true;
      }
      if (auto w = waiting(); w != calls_.end()) {
        for (Call& c : calls_) {
          if (c.state == 0) c.state = 1;
        }
        w->state = 0;
        return true;
      }
      for (Call& c : calls_) {
        // The else matters: without it a call just put on hold would be made active again in the
        // same pass.
        if (c.state == 0) c.state = 1;
        else if (c.state == 1) c.state = 0;
      }
      return true;
    case 3: {
      int joined = 0;
      for (Call& c : calls_) {
        if (c.state == 0 || c.state == 1) {
          c.state = 0;
          ++joined;
        }
      }
      if (joined < 2) return false;
      for (Call& c : calls_) {
        if (c.state == 0) c.multiparty = true;
      }
      return true;
    }
    case 4:
      // Explicit transfer: the active and held calls leave this phone, while a ringing or waiting
      // call remains.
      erase_if([](const Call& c) { return c.state == 0 || c.state == 1; });
      return true;
    default:
      return false;
  }
}

bool Interpreter::ExecuteExtended(const std::string& cmd, std::string& out) {
  size_t op = cmd.find_first_of("=?");
  std::string name = Upper(cmd.substr(0, op));
  bool query = op != std::string::npos && cmd[op] == '?';
  // For "+X=?" op points at '=', so query stays false and args becomes "?". With no operator at
  // all the npos check comes first, which keeps compare from throwing.
  bool test = op != std::string::npos && cmd.compare(op, 2, "=?") == 0;
  std::string args = (op != std::string::npos && cmd[op] == '=') ? cmd.substr(op + 1) : std::string();
  std::vector<std::string> a = SplitArgs(args);
  auto fail = [&](int cme) {
    out += CmeError(cme);
    error_written_ = true;
    return false;
  };
  // Each handler returns an empty optional for a command that is not its own, so the search goes
  // on. The first one to claim the command decides its result.
  if (std::optional<bool> fax = ExecuteFax(cmd, out)) return *fax;
  if (std::optional<bool> stk = ExecuteToolkit(name, args, out)) return *stk;
  if (std::optional<bool> vendor = ExecuteVendor(cmd, out)) return *vendor;
  if (std::optional<bool> reader = ExecuteCardReader(cmd, out)) return *reader;
  if (std::optional<bool> field_test = ExecuteFieldTest(cmd, out)) return *field_test;
  if (std::optional<bool> sim_access = ExecuteSimAccess(name, a, out)) return *sim_access;
  if (auto identity = ExecuteIdentity(name, query, test, a, out)) return *identity;
  if (auto selection = ExecuteOperator(name, query, test, a, out)) return *selection;
  if (auto phonebook = ExecutePhonebook(name, query, test, a, out)) return *phonebook;
  if (test && SmsTestAnswer(name, out)) return true;
  if (test && PacketDataTestAnswer(name, out)) return true;
  if (bool ok = true; ExecuteCsd(name, query, test, a, out, ok)) return ok;
  // Remaining test forms end here with a plain OK. Further down they would be taken for settings:
  // "+CFUN=?" would parse "?" as 0 and turn the radio off.
  if (test) return true;
  if (auto sms = ExecuteSms(name, query, a, out)) return *sms;
  if (bool ok = true; ExecuteIsimOrPacketData(name, query, a, out, ok)) return ok;
  if (name == "+CMEE" && !query) {
    cmee_ = std::atoi(args.c_str());
    return true;
  }
  if (int done = SimServices(name, query, a, out); done >= 0) return done == 1;
  if (name == "+CIMI") {
    // The comma expression sets error_written_ and then returns false, because SimUsable has
    // already written the error.
    if (!SimUsable(out)) return error_written_ = true, false;
    out += Info(sim_.imsi);
    return true;
  }
  if (name == "+CFUN") {
    if (query) {
      out += Info(radio_on_ ? "+CFUN: 1" : "+CFUN: 4");
      return true;
    }
    // Any value other than 1 turns the radio off.
    radio_on_ = std::atoi(args.c_str()) == 1;
    // The SIM's toolkit application starts once the radio is on (a restart goes on with it).
    if (radio_on_) after_final_ += StartToolkit();
    return true;
  }
  if (name == "+CSQ") {
    out += Info("+CSQ: " + std::to_string(network_.rssi) + ",99");
    return true;
  }
  if (name == "+CREG" || name == "+CGREG") {
    int& mode = name == "+CREG" ? network_.creg_mode : network_.cgreg_mode;
    if (query) {
      int status = name == "+CREG" ? network_.status : network_.gprs_status;
      // With the radio off the status reads 0, but the stored one is kept and shows again when the
      // radio returns.
      std::string line = name + ": " + std::to_string(mode) + "," + std::to_string(radio_on_ ? status : 0);
      if (mode == 2) line += "," + RegistrationLocation();
      out += Info(line);
      return true;
    }
    mode = std::atoi(args.c_str());
    return true;
  }
  if (name == "+CGATT") {
    // Packet attach: attached while packet-registered (home or roaming); a detach deregisters.
    if (query) {
      bool attached = radio_on_ && (network_.gprs_status == 1 || network_.gprs_status == 5);
      out += Info(attached ? "+CGATT: 1" : "+CGATT: 0");
      return true;
    }
    if (args == "0") network_.gprs_status = 0;
    else if (args == "1") network_.gprs_status = 1;
    else return false;
    return true;
  }
  if (name == "+SIMTYPE") {
    if (!SimUsable(out)) return error_written_ = true, false;
    out += Info("+SIMTYPE: " + std::to_string(sim_.type));
    return true;
  }
  if (name == "+PHSM") {
    // The USIM phonebook reference file (code 0): GET RESPONSE as an FCP template, READ RECORD by
    // number; the other phonebook files by their code (PhonebookFileCommand).
    if (!SimUsable(out)) return error_written_ = true, false;
    int command = std::atoi(a[0].c_str());
    uint32_t code = a.size() > 1 ? static_cast<uint32_t>(std::atoi(a[1].c_str())) : 0;
    if (code != 0) {
      out += Info("+PHSM: " + PhonebookFileCommand(command, code, a));
      return true;
    }
    auto it = sim_.usim_files.find(0x4F30);
    if (it == sim_.usim_files.end() || !it->second.first) {
      out += Info("+PHSM: 106,130");
      return true;
    }
    const auto& [record_length, content] = it->second;
    if (command == 192) {
      uint32_t count = static_cast<uint32_t>(content.size() / record_length);
      // The template holds 15 bytes: descriptor 82 with record length and count, 83 with file id
      // 4F30, and 80 with the file size. The outer tag 62 and its length bring the answer to 17
      // bytes.
      std::string fcp = {'\x82', 5, 0x42, 0x21, 0, static_cast<char>(record_length), static_cast<char>(count),
                         '\x83', 2, 0x4F, 0x30, '\x80', 2, static_cast<char>(content.size() >> 8),
                         static_cast<char>(content.size() & 0xFF)};
      out += Info("+PHSM: 144,0," + HexText(std::string{'\x62', static_cast<char>(fcp.size())} + fcp));
      return true;
    }
    size_t index = static_cast<size_t>(std::atoi(a.size() > 2 ? a[2].c_str() : "0"));
    if (command != 178 || index == 0 || index * record_length > content.size()) {
      out += Info("+PHSM: 106,131");
      return true;
    }
    out += Info("+PHSM: 144,0," + HexText(content.substr((index - 1) * record_length, record_length)));
    return true;
  }
  if (name == "+CLCC") {
    for (const Call& call : calls_) {
      bool international = !call.number.empty() && call.number[0] == '+';
      // Type 145 marks an international number, one that starts with '+', and 129 any other.
      out += Info("+CLCC: " + std::to_string(call.id) + "," + std::to_string(call.direction) + "," +
                  std::to_string(call.state) + ",0," + (call.multiparty ? "1" : "0") + ",\"" + call.number +
                  "\"," + (international ? "145" : "129"));
    }
    return true;
  }
  if (name == "+CCWA") return CallWaiting(a, query, out);
  if (name == "+CUSD") {
    if (query) {
      out += Info("+CUSD: 1");
      return true;
    }
    return Ussd(a, out);
  }
  if (name == "+CLIP" || name == "+COLP") {
    int& n = name == "+CLIP" ? services_.clip : services_.colp;
    if (query) {
      out += Info(name + ": " + std::to_string(n) + ",1");
      return true;
    }
    n = std::atoi(args.c_str());
    return n == 0 || n == 1;
  }
  if (name == "+CLIR") {
    if (query) {
      out += Info("+CLIR: " + std::to_string(services_.clir) + "," + std::to_string(services_.clir_provisioning));
      return true;
    }
    services_.clir = std::atoi(args.c_str());
    return services_.clir >= 0 && services_.clir <= 2;
  }
  if (name == "+CCUG") {
    if (query) {
      out += Info("+CCUG: " + std::to_string(services_.cug[0]) + "," + std::to_string(services_.cug[1]) + "," +
                  std::to_string(services_.cug[2]));
      return true;
    }
    // Fields missing at the end keep their earlier values.
    for (size_t i = 0; i < 3 && i < a.size(); ++i) services_.cug[i] = std::atoi(a[i].c_str());
    return true;
  }
  if (name == "+CHLD") {
    if (query) return false;
    return ManageCalls(args);
  }
  if (name == "+CPAS") {
    int status = 0;
    // 3 is ringing and 4 a call in progress. Taking the maximum lets an active call outweigh a
    // waiting one.
    for (const Call& call : calls_) status = std::max(status, call.state == 4 || call.state == 5 ? 3 : 4);
    out += Info("+CPAS: " + std::to_string(status));
    return true;
  }
  if (name == "+ALS") {
    if (query) {
      out += Info("+ALS: " + std::to_string(als_line_));
      return true;
    }
    // Line 0 is the first line of the alternate line service, 1 the second.
    int line = std::atoi(args.c_str());
    // The empty check is needed because atoi turns an empty argument into 0, which is a valid
    // line.
    if (args.empty() || (line != 0 && line != 1)) return fail(4);
    als_line_ = line;
    return true;
  }
  if (name == "+CTFR") {
    // Deflects the ringing or waiting call to the given number.
    auto it = std::find_if(calls_.begin(), calls_.end(), [](const Call& c) { return c.state == 4 || c.state == 5; });
    if (a.empty() || a[0].empty() || it == calls_.end()) return fail(3);
    calls_.erase(it);
    return true;
  }
  if (name == "@V") {
    out += Info(equipment_.firmware);
    return true;
  }
  if (name == "+RADIOVER") {
    out += Info("+RADIOVER: " + equipment_.radio);
    return true;
  }
  if (name == "+CGMI" || name == "+CGMM" || name == "+CGSN") {
    out += Info(name == "+CGMI" ? equipment_.manufacturer : name == "+CGMM" ? equipment_.model : equipment_.serial);
    return true;
  }
  if (name == "+CSCA") {
    out += Info("Simulated");
    return true;
  }
  // Reached once no modelled command has matched. A name missing from this list as well makes the
  // whole line end in ERROR.
  for (const char* accepted : kAccepted) {
    if (name == Upper(accepted)) return true;
  }
  return false;
}

}  // namespace modem
