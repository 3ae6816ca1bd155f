// The simulated modem's message commands and its network's message delivery (sms.h).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// Runs the message commands against the state in sms_ and passes the network's messages on to the
// host. ExecuteSms answers most commands at once, but sending or writing a message opens a prompt,
// and SmsPduByte then collects the PDU until Ctrl-Z or Escape ends it. DeliverSms and
// DeliverBroadcast build the text that announces incoming messages. Of the three storages named in
// mem, the first is read, listed and deleted from, the second written to and sent from, and the
// third receives.
int Number(const std::vector<std::string>& a, size_t i, int fallback) {
  return i < a.size() && !a[i].empty() ? std::atoi(a[i].c_str()) : fallback;
}

// The service centre in the PDU's own form: length, type of address, swapped digits.
std::string CentreHex(const std::string& centre, int type) {
  std::string digits;
  for (char c : centre) {
    if (std::isdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  // A zero length octet alone means no centre, so readers of the PDU skip just that octet.
  if (digits.empty()) return "00";
  if (digits.size() % 2) digits.push_back('F');
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // The length counts the type octet as well as the digit pairs. "+12345" with type 145 is padded
  // to 12345F and gives 04 91 21 43 F5.
  size_t octets = digits.size() / 2 + 1;
  out.push_back(kDigits[octets >> 4]);
  out.push_back(kDigits[octets & 0xF]);
  out.push_back(kDigits[(type >> 4) & 0xF]);
  out.push_back(kDigits[type & 0xF]);
  for (size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(digits[i + 1]);
    out.push_back(digits[i]);
  }
  return out;
}

int Octet(const std::string& hex, size_t i) {
  // Returns -1 when the text ends before octet i: octet 1 needs at least four characters.
  if (2 * i + 2 > hex.size()) return -1;
  return static_cast<int>(std::strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
}

std::string Two(int value) {
  static const char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(value >> 4) & 0xF], kDigits[value & 0xF]};
}

// "a,b-c" contains `id`.
bool InList(const std::string& list, int id) {
  size_t start = 0;
  while (start < list.size()) {
    size_t comma = list.find(',', start);
    std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    size_t dash = item.find('-');
    int low = std::atoi(item.c_str());
    int high = dash == std::string::npos ? low : std::atoi(item.c_str() + dash + 1);
    // An empty item would read as 0 through atoi, so it is kept from matching id 0.
    if (!item.empty() && id >= low && id <= high) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

// Gives the lowest free index from 1, so deleted places are used again; 0 means full.
int FreeIndex(const SmsState::Storage& storage) {
  for (int i = 1; i <= storage.total; ++i) {
    if (!storage.messages.count(i)) return i;
  }
  return 0;
}

}  // namespace

std::optional<bool> Interpreter::ExecuteSms(const std::string& name, bool query, const std::vector<std::string>& a,
                                            std::string& out) {
  SmsState& s = sms_;
  auto cms = [&](int code) {
    out += Info("+CMS ERROR: " + std::to_string(code));
    error_written_ = true;
    return false;
  };
  auto storage_of = [&](int which) -> SmsState::Storage& { return s.storages[s.mem[which]]; };
  if (name == "+CSMS") {
    if (query) {
      out += Info("+CSMS: " + std::to_string(s.service) + ",1,1,1");
    } else {
      s.service = Number(a, 0, 0);
      out += Info("+CSMS: 1,1,1");
    }
    return true;
  }
  if (name == "+CPMS") {
    if (!query) {
      for (size_t i = 0; i < 3 && i < a.size(); ++i) {
        // An empty argument leaves that storage as it is.
        if (a[i].empty()) continue;
        // Checked before the name is stored, because storage_of indexes the map with it and would
        // create an unknown storage.
        if (!s.storages.count(a[i])) return cms(302);
        s.mem[i] = a[i];
      }
    }
    std::string line = "+CPMS: ";
    for (int i = 0; i < 3; ++i) {
      const auto& st = storage_of(i);
      if (i) line += ",";
      // The names appear only in the query's answer; setting gives just the counts.
      if (query) line += "\"" + s.mem[i] + "\",";
      line += std::to_string(st.messages.size()) + "," + std::to_string(st.total);
    }
    out += Info(line);
    return true;
  }
  if (name == "+CSCA") {
    if (query) {
      out += Info("+CSCA: \"" + s.centre + "\"," + std::to_string(s.centre_type));
    } else {
      if (a.empty() || a[0].empty()) return cms(304);
      s.centre = a[0];
      s.centre_type = Number(a, 1, a[0][0] == '+' ? 145 : 129);
    }
    return true;
  }
  if (name == "+CSAS") return true;
  if (name == "+CSCB") {
    if (query) {
      out += Info("+CSCB: " + std::to_string(s.cb_mode) + ",\"" + s.cb_ids + "\",\"" + s.cb_codings + "\"");
      return true;
    }
    s.cb_mode = Number(a, 0, 0);
    if (a.size() > 1) s.cb_ids = a[1];
    if (a.size() > 2) s.cb_codings = a[2];
    return true;
  }
  // Only PDU mode is accepted; asking for text mode gives error 303.
  if (name == "+CMGF") return query || Number(a, 0, 0) == 0 ? true : cms(303);
  if (name == "+CNMI") {
    if (!query) {
      // Omitted arguments keep their present values.
      s.cnmi_mt = Number(a, 1, s.cnmi_mt);
      s.cnmi_ds = Number(a, 3, s.cnmi_ds);
    }
    return true;
  }
  if (name == "+CMMS") {
    s.more_messages = Number(a, 0, 0);
    return true;
  }
  if (name == "+CNMA") {
    ++s.acknowledgements;
    return true;
  }
  if (name == "+CMGR") {
    auto& st = storage_of(0);
    auto it = st.messages.find(Number(a, 0, -1));
    if (it == st.messages.end()) return cms(321);
    int sc = Octet(it->second.pdu, 0);
    // The reported length leaves out the service centre and its length octet: 27 octets starting
    // with 07 give 27 - 8 = 19.
    int length = static_cast<int>(it->second.pdu.size() / 2) - (sc + 1);
    out += Info("+CMGR: " + std::to_string(it->second.stat) + ",," + std::to_string(length)) + it->second.pdu + "\r\n";
    // Changed only after the line was built, so the first read still shows the message as unread.
    if (it->second.stat == 0) it->second.stat = 1;
    return true;
  }
  if (name == "+CMGL") {
    // 27.005 stat 0-3, or 4 for all; each listed unread message is read afterwards.
    int stat = Number(a, 0, 4);
    if (stat < 0 || stat > 4) return cms(302);
    for (auto& [index, message] : storage_of(0).messages) {
      if (stat != 4 && message.stat != stat) continue;
      int sc = Octet(message.pdu, 0);
      int length = static_cast<int>(message.pdu.size() / 2) - (sc + 1);
      out += Info("+CMGL: " + std::to_string(index) + "," + std::to_string(message.stat) + ",," +
                  std::to_string(length)) +
             message.pdu + "\r\n";
      if (message.stat == 0) message.stat = 1;
    }
    return true;
  }
  if (name == "+CMGD") {
    // Deleting an index that holds nothing also succeeds.
    storage_of(0).messages.erase(Number(a, 0, -1));
    return true;
  }
  if (name == "+CMSS") {
    auto& st = storage_of(1);
    auto it = st.messages.find(Number(a, 0, -1));
    if (it == st.messages.end()) return cms(321);
    int reference = s.next_reference;
    // The reference is a single octet in the PDU, so 255 is followed by 0.
    s.next_reference = (s.next_reference + 1) % 256;
    int sc = Octet(it->second.pdu, 0);
    // The sent form has no service centre: with a first octet of 07 it starts at character 16.
    s.sent.push_back(it->second.pdu.substr(2 * static_cast<size_t>(sc + 1)));
    it->second.stat = 3;
    out += Info("+CMSS: " + std::to_string(reference));
    return true;
  }
  if (name == "+CMGS" || name == "+CMGC" || name == "+CMGW") {
    int length = Number(a, 0, 0);
    // This length counts octets without the service centre and is compared with the PDU at Ctrl-Z.
    if (length <= 0 || length > 255) return cms(304);
    // A non-empty prompt is what makes SmsPduByte take the following input.
    s.prompt = name;
    s.prompt_length = length;
    s.prompt_stat = Number(a, 1, 2);
    s.pdu_buffer.clear();
    out += "\r\n> ";
    // No final result yet: it follows the PDU.
    error_written_ = true;
    return false;
  }
  return std::nullopt;
}

bool Interpreter::SmsTestAnswer(const std::string& name, std::string& out) {
  static const std::map<std::string, std::string> kAnswers = {
      {"+CPMS", "+CPMS: (\"SM\",\"BM\",\"SR\"),(\"SM\"),(\"SM\")"},
      {"+CSMS", "+CSMS: (0,1)"},
      {"+CMGF", "+CMGF: (0)"},
      {"+CNMI", "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"},
      {"+CMGL", "+CMGL: (0-4)"},
      {"+CMGD", "+CMGD: (1-30)"},
      {"+CSCB", "+CSCB: (0,1)"},
      {"+CMMS", "+CMMS: (0-2)"},
  };
  auto it = kAnswers.find(name);
  if (it == kAnswers.end()) return false;
  out += Info(it->second);
  return true;
}

bool Interpreter::SmsPduByte(char c, std::string& out) {
  SmsState& s = sms_;
  // False hands the byte back, as no PDU is expected.
  if (s.prompt.empty()) return false;
  if (c == 0x1B) {
    s.prompt.clear();
    out += Final(true);
    return true;
  }
  if (c != 0x1A) {
    // Anything but hex digits, such as line ends, is dropped, and the digits are stored in upper
    // case.
    if (std::isxdigit(static_cast<unsigned char>(c))) s.pdu_buffer.push_back(static_cast<char>(std::toupper(c)));
    if (s.pdu_buffer.size() > 1024) {
      s.prompt.clear();
      out += Info("+CMS ERROR: 304");
    }
    return true;
  }
  std::string command = s.prompt;
  // Cleared before the checks, so the prompt is closed on each path below, errors included.
  s.prompt.clear();
  transcript_.push_back(s.pdu_buffer + "<Ctrl-Z>");
  int sc = Octet(s.pdu_buffer, 0);
  // An empty buffer has no first octet; pointing at its end gives an empty TPDU and avoids using
  // -1 as a length.
  size_t tpdu_at = sc < 0 ? s.pdu_buffer.size() : 2 * static_cast<size_t>(sc + 1);
  std::string tpdu = tpdu_at <= s.pdu_buffer.size() ? s.pdu_buffer.substr(tpdu_at) : std::string();
  // Half an octet, or a TPDU that does not match the announced length, is refused before anything
  // is stored or sent.
  if (sc < 0 || s.pdu_buffer.size() % 2 || static_cast<int>(tpdu.size() / 2) != s.prompt_length) {
    out += Info("+CMS ERROR: 304");
    return true;
  }
  if (command == "+CMGW") {
    auto& st = s.storages[s.mem[1]];
    int index = FreeIndex(st);
    if (!index) {
      out += Info("+CMS ERROR: 322");
      return true;
    }
    // The message is stored with its service centre, since +CMGR and +CMSS expect to find one in
    // front.
    st.messages[index] = {std::clamp(s.prompt_stat, 0, 3), s.pdu_buffer};
    out += Info("+CMGW: " + std::to_string(index)) + Final(true);
    return true;
  }
  int reference = s.next_reference;
  s.next_reference = (s.next_reference + 1) % 256;
  s.sent.push_back(tpdu);
  out += Info(command + ": " + std::to_string(reference)) + Final(true);
  // A submit that asks for a status report gets one, naming its reference: the recipient is the
  // submit's destination address.
  int fo = Octet(tpdu, 0);
  // Octet 2 follows the first octet and the reference, and counts the destination's digits, not
  // octets.
  int digits = Octet(tpdu, 2);
  // Bit 0x20 of the first octet asks for the report, and the host must have switched reports on
  // with +CNMI.
  if (command == "+CMGS" && fo >= 0 && (fo & 0x20) && digits >= 0 && s.cnmi_ds >= 1) {
    // The address is a length octet, a type octet and two digits per octet: 11 digits take 6 + 2 =
    // 8.
    size_t address_octets = static_cast<size_t>((digits + 1) / 2 + 2);
    if (tpdu.size() >= 2 * (2 + address_octets)) {
      std::string report = "06" + Two(reference) + tpdu.substr(4, 2 * address_octets) + "42506121745200" +
                           "42506121745300" + "00";
      // The 00 in front is an empty service centre, which the length does not count.
      out += Unsolicited("+CDS: " + std::to_string(report.size() / 2) + "\r\n00" + report);
    }
  }
  return true;
}

std::string Interpreter::DeliverSms(std::string_view tpdu_hex) {
  SmsState& s = sms_;
  std::string pdu = CentreHex(s.centre, s.centre_type) + std::string(tpdu_hex);
  // Mode 2 hands the message straight to the host without storing it; the length again leaves out
  // the centre.
  if (s.cnmi_mt == 2) return "+CMT: ," + std::to_string(tpdu_hex.size() / 2) + "\r\n" + pdu;
  auto& st = s.storages[s.mem[2]];
  int index = FreeIndex(st);
  // With the receiving storage full the message is dropped and the empty result announces nothing.
  if (!index) return {};
  st.messages[index] = {0, pdu};
  return "+CMTI: \"" + s.mem[2] + "\"," + std::to_string(index);
}

std::string Interpreter::DeliverBroadcast(std::string_view page_hex) {
  SmsState& s = sms_;
  std::string page(page_hex);
  // Octets 2 and 3 hold the message identifier, high octet first: 11 12 gives 0x1112, or 4370.
  // Shorter pages are dropped.
  int high = Octet(page, 2), low = Octet(page, 3);
  if (high < 0 || low < 0) return {};
  bool listed = InList(s.cb_ids, high << 8 | low);
  // In mode 0 the list names the identifiers to accept; in other modes it names those to leave
  // out.
  if (s.cb_mode == 0 ? !listed : listed) return {};
  return "+CBM: " + std::to_string(page.size() / 2) + "\r\n" + page;
}

}  // namespace modem
