// The fax machine of the simulated modem (fax.h): class 2.0 sessions and the class-1 data commands.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

// The escape byte of page data: Shielded doubles it on the way out and FaxByte undoes that on the
// way in.
constexpr char kDle = 0x10;
constexpr char kEtx = 0x03;

// Upper bound of each session value (T.32 Table 21, the ranges this machine offers).
constexpr std::array<uint32_t, 9> kSessionMax = {1, 5, 2, 2, 3, 1, 0, 7, 0};
const char kSessionRanges[] = "(0,1),(0-5),(0-2),(0-2),(0-3),(0,1),(0),(0-7),(0)";

std::string FaxUpper(const std::string& text) {
  std::string out;
  for (char c : text) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return out;
}

// There is one more field than there are commas, so "1,,3" gives "1", "" and "3", and an empty
// text gives one empty field.
std::vector<std::string> FaxFields(const std::string& text) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == ',') {
      out.emplace_back();
    } else {
      out.back().push_back(c);
    }
  }
  return out;
}

bool FaxNumber(const std::string& field, uint32_t& value) {
  // Nine digits are at most 999999999, which fits 32 bits, so the conversion below cannot
  // overflow.
  if (field.empty() || field.size() > 9) return false;
  for (char c : field) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  value = static_cast<uint32_t>(std::strtoul(field.c_str(), nullptr, 10));
  return true;
}

template <size_t N>
std::string List(const std::array<uint32_t, N>& values) {
  std::string text;
  for (size_t i = 0; i < N; ++i) text += (i ? "," : "") + std::to_string(values[i]);
  return text;
}

// The positions given replace their values (each at most its bound); an empty one keeps it.
template <size_t N>
bool SetList(const std::string& args, std::array<uint32_t, N>& values, const std::array<uint32_t, N>& max) {
  std::vector<std::string> fields = FaxFields(args);
  if (fields.size() > N) return false;
  // The work goes on in a copy, so a bad field leaves the whole list as it was: with bounds 1, 5,
  // 2 the text "1,,9" fails at the 9 and the first value is not stored either.
  std::array<uint32_t, N> next = values;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].empty()) continue;
    if (!FaxNumber(fields[i], next[i]) || next[i] > max[i]) return false;
  }
  values = next;
  return true;
}

// Bytes 41 10 42 become 41 10 10 42 10 03: a 10 in the data is doubled, so a single 10 followed by
// 03 can only be the end.
std::string Shielded(const std::string& data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    if (c == kDle) out.push_back(kDle);
  }
  return out + kDle + kEtx;
}

// The session both ends can run: each value the smaller of the two.
std::array<uint32_t, 9> Negotiated(const std::array<uint32_t, 9>& a, const std::array<uint32_t, 9>& b) {
  std::array<uint32_t, 9> out{};
  for (size_t i = 0; i < 9; ++i) out[i] = std::min(a[i], b[i]);
  return out;
}

bool ValidModulation(const std::string& name, const std::string& args) {
  uint32_t m = 0;
  if (!FaxNumber(args, m)) return false;
  // The two HDLC commands take 3 alone; the data commands take the list below, which ExecuteFax
  // repeats in its test answer, so the two must change together.
  if (name == "+FTH" || name == "+FRH") return m == 3;
  for (uint32_t ok : {24u, 48u, 72u, 73u, 74u, 96u, 97u, 98u, 121u, 122u, 145u, 146u}) {
    if (m == ok) return true;
  }
  return false;
}

}  // namespace

// Closes one page and returns the answer instead of sending it, because FaxByte may have to hold
// it back. A '.' ends the session and drops the calls; other marks go back to kCalling, where +FDT
// is accepted for the next page.
std::string Interpreter::FaxPageDone(char post_page) {
  FaxMachine& f = fax_;
  std::string out = Info("+FPS:1," + std::to_string(f.remote.page_lines) + ",0,0,0");
  ++f.pages_done;
  if (post_page == '.') {
    out += Info("+FHS:00");
    FaxHangUp();
  } else {
    f.phase = FaxMachine::Phase::kCalling;
  }
  return out + Final(true);
}

void Interpreter::FaxHangUp() {
  FaxReset();
  // Every call goes, not only the one that carried the fax.
  calls_.clear();
}

std::string Interpreter::FaxTick(uint64_t now_ms) {
  if (fax_.held.empty() || now_ms < fax_.release_ms) return {};
  std::string out;
  // The swap empties the held text, so an answer is handed out once.
  out.swap(fax_.held);
  return out;
}

// Clears what belongs to one session. The service class, the negotiable values and the pages
// already in `sent` stay.
void Interpreter::FaxReset() {
  fax_.phase = FaxMachine::Phase::kIdle;
  fax_.class1_data = false;
  fax_.dle = false;
  fax_.page.clear();
  fax_.pages_done = 0;
  fax_.session_reported = false;
  fax_.held.clear();
}

// Takes one byte of page data and returns false when no data is being collected. The pending
// escape is kept in `dle`, so a pair may be split between calls.
bool Interpreter::FaxByte(char c, std::string& out) {
  FaxMachine& f = fax_;
  if (f.phase != FaxMachine::Phase::kPageFromPhone && !f.class1_data) return false;
  if (f.dle) {
    f.dle = false;
    if (c == kDle) {
      f.page.push_back(kDle);
      return true;
    }
    // In class 1 the end mark stores the data and gives the final result at once; an escape
    // followed by some other byte is dropped, both bytes of it.
    if (f.class1_data) {
      if (c == kEtx) {
        f.class1_data = false;
        f.sent.push_back(std::move(f.page));
        f.page.clear();
        out += Final(true);
      }
      return true;
    }
    if (c == kEtx || c == ',' || c == ';' || c == '.') {
      // The size must be read before the page is moved into `sent`.
      const uint64_t bits = uint64_t{f.page.size()} * 8;
      f.sent.push_back(std::move(f.page));
      f.page.clear();
      // A plain end mark counts as ',', so the session stays open for another page.
      std::string answer = FaxPageDone(c == kEtx ? ',' : c);
      if (!f.paced) {
        out += answer;
        return true;
      }
      // This must come after FaxPageDone: with '.' that call resets the machine and would clear a
      // held answer stored earlier.
      f.held = std::move(answer);
      // The answer is due when the line would have carried the page: 18000 bytes are 144000 bits,
      // so 10000 ms at 14400 bit/s, counted from the start of the page. +FDT sets the rate before
      // it enters this phase, so the divisor is not zero.
      f.release_ms = f.page_started_ms + bits * 1000 / f.bit_rate;
    }
    return true;
  }
  if (c == kDle) {
    f.dle = true;
    return true;
  }
  f.page.push_back(c);
  // Bounds the buffer: the byte that takes it past 1048576 empties it and collecting goes on from
  // nothing.
  if (f.page.size() > 1 << 20) f.page.clear();
  return true;
}

bool Interpreter::FaxDial(std::string& out) {
  FaxMachine& f = fax_;
  if (!radio_on_ || (network_.status != 1 && network_.status != 5)) {
    out += Result(3, "NO CARRIER");
    error_written_ = true;
    return false;
  }
  // The reset sets the phase to idle, so it has to come before the phase is set.
  FaxReset();
  f.phase = FaxMachine::Phase::kCalling;
  out += Info("+FCO");
  // The switches come from +FNR: after +FNR=1,0,0,0 the capabilities are reported and the identity
  // is not.
  if (f.reports[2]) out += Info("+FCI:\"" + f.remote.id + "\"");
  if (f.reports[0]) out += Info("+FIS:" + List(f.remote.capabilities));
  return true;
}

// Takes the ringing calls as a fax. It returns false, with nothing changed or written, outside
// class 2.0, with +FCR at 0, or when no call is in state 4.
bool Interpreter::FaxAnswer(std::string& out) {
  FaxMachine& f = fax_;
  if (f.service_class != "2.0" || f.receive == 0) return false;
  bool ringing = false;
  for (Call& call : calls_) {
    if (call.state == 4) {
      call.state = 0;
      ringing = true;
    }
  }
  if (!ringing) return false;
  f.phase = FaxMachine::Phase::kAnswering;
  f.pages_done = 0;
  out += Info("+FCO");
  if (f.reports[2]) out += Info(std::string(f.remote.polls ? "+FPI:\"" : "+FTI:\"") + f.remote.id + "\"");
  out += Info("+FCS:" + List(Negotiated(f.remote.capabilities, f.capabilities)));
  return true;
}

// The result has three values: nothing for a command not handled here, true for success, and false
// either for a refusal or, with error_written_ set, for an answer already complete.
std::optional<bool> Interpreter::ExecuteFax(const std::string& cmd, std::string& out) {
  size_t op = cmd.find_first_of("=?");
  std::string name = FaxUpper(cmd.substr(0, op));
  if (name.size() < 3 || name.compare(0, 2, "+F") != 0) return std::nullopt;
  // The first '=' or '?' splits the command: "+FCC?" is a query, "+FCC=?" a test, "+FCC=1,5" a set
  // with the arguments "1,5", and a bare "+FDT" none of them.
  bool query = op != std::string::npos && cmd[op] == '?';
  bool test = op != std::string::npos && cmd.compare(op, 2, "=?") == 0;
  bool set = op != std::string::npos && cmd[op] == '=' && !test;
  std::string args = set ? cmd.substr(op + 1) : std::string();
  FaxMachine& f = fax_;
  bool class2 = f.service_class == "2.0";
  auto info = [&](const std::string& line) {
    out += Info(line);
    return true;
  };
  // Serves the settings that hold one number. The bare form is refused, and the value changes only
  // after the number has passed its bound.
  auto flag = [&](uint32_t& value, uint32_t max, const char* range) {
    if (test) return info(std::string("(") + range + ")");
    if (query) return info(name + ":" + std::to_string(value));
    uint32_t v = 0;
    if (!set || !FaxNumber(args, v) || v > max) return false;
    value = v;
    return true;
  };
  // A phase's answer is written here in full: no final result after it.
  auto phase_answer = [&](const std::string& text) {
    out += text;
    error_written_ = true;
    return false;
  };
  // Handled before the class checks, so the class can be changed whatever it is now.
  if (name == "+FCLASS") {
    if (test) return info("0,1,2.0,8");
    if (query) return info(f.service_class);
    if (args != "0" && args != "1" && args != "2.0" && args != "8") return false;
    f.service_class = args;
    return true;
  }
  if (name == "+FTS" || name == "+FRS") {
    uint32_t v = 0;
    // The number is checked and accepted at once, without waiting and in whatever class is set.
    return set && FaxNumber(args, v) && v <= 255;
  }
  if (name == "+FTM" || name == "+FRM" || name == "+FTH" || name == "+FRH") {
    if (f.service_class != "1") return false;
    if (test) return info(name == "+FTH" || name == "+FRH" ? "3" : "24,48,72,73,74,96,97,98,121,122,145,146");
    if (!set || !ValidModulation(name, args)) return false;
    std::string text = Result(1, "CONNECT");
    // The third character tells sending (+FTM, +FTH) from receiving (+FRM, +FRH).
    if (name[2] == 'T') {
      // With data on the line the answer stops at CONNECT, and FaxByte adds the final result at
      // the end mark. Without it both come together.
      if (f.page_data_on_line) {
        f.class1_data = true;
        return phase_answer(text);
      }
      return phase_answer(text + Final(true));
    }
    // The far end's frames: its DIS for HDLC, its first page for data.
    std::string frames = name == "+FRH" ? std::string("\xFF\x13\x80\x00\xCE\xF4\x80\x80\x81\x80\x80\x80\x18", 13)
                                        : (f.remote.pages.empty() ? std::string() : f.remote.pages.front());
    if (f.page_data_on_line) text += Shielded(frames);
    return phase_answer(text + Final(true));
  }
  // Everything below belongs to class 2.0; in another class these names are left unhandled.
  if (!class2) return std::nullopt;
  if (name == "+FCC" || name == "+FIS") {
    // The two lists serve different directions: +FDT negotiates with `session`, FaxAnswer with
    // `capabilities`.
    std::array<uint32_t, 9>& values = name == "+FCC" ? f.capabilities : f.session;
    if (test) return info(name + ":" + kSessionRanges);
    if (query) return info(name + ":" + List(values));
    return set && SetList(args, values, kSessionMax);
  }
  if (name == "+FNR") {
    if (test) return info("+FNR:(0,1),(0,1),(0,1),(0,1)");
    if (query) return info("+FNR:" + List(f.reports));
    return set && SetList(args, f.reports, std::array<uint32_t, 4>{1, 1, 1, 1});
  }
  if (name == "+FCR") return flag(f.receive, 1, "0,1");
  // The receiving host's verdict on the last page (1 MCF ... 5 PIN), for the post-page response.
  if (name == "+FPS") return flag(f.page_verdict, 5, "1-5");
  if (name == "+FIP") {
    if (op != std::string::npos) return false;
    // A fresh machine supplies the defaults. The phase, the service class and the remote side are
    // not touched.
    const FaxMachine defaults;
    f.capabilities = defaults.capabilities;
    f.session = defaults.session;
    f.reports = defaults.reports;
    f.receive = defaults.receive;
    f.bit_order = defaults.bit_order;
    f.local_id.clear();
    f.page_verdict = defaults.page_verdict;
    return true;
  }
  if (name == "+FBO") return flag(f.bit_order, 3, "0-3");
  if (name == "+FLI") {
    if (test) return info("+FLI:(20)(32-127)");
    if (query) return info("+FLI:\"" + f.local_id + "\"");
    // The length check keeps a lone quote from passing as both the opening and the closing one.
    if (!set || args.size() < 2 || args.front() != '"' || args.back() != '"') return false;
    std::string id = args.substr(1, args.size() - 2);
    if (id.size() > 20) return false;
    for (char c : id) {
      if (c < 0x20 || c > 0x7E || c == '"') return false;
    }
    f.local_id = id;
    return true;
  }
  if (name == "+FDT") {
    // FaxDial sets this phase, and FaxPageDone sets it again after a page that is not the last.
    if (op != std::string::npos || f.phase != FaxMachine::Phase::kCalling) return false;
    std::string text;
    // The negotiated values are reported before the first page only; FaxReset clears the mark for
    // the next session.
    if (!f.session_reported) {
      text += Info("+FCS:" + List(Negotiated(f.session, f.remote.capabilities)));
      f.session_reported = true;
    }
    text += Result(1, "CONNECT");
    static const uint32_t kBitRates[] = {2400, 4800, 7200, 9600, 12000, 14400};
    // The smaller rate index counts: 5 against 3 gives 9600. +FIS admits at most 5, which keeps
    // the index inside the six entries.
    f.bit_rate = kBitRates[std::min(f.session[1], f.remote.capabilities[1])];
    f.page_started_ms = now_ms_;
    if (f.page_data_on_line) {
      f.phase = FaxMachine::Phase::kPageFromPhone;
      return phase_answer(text);
    }
    // No data will come, so an empty page stands in `sent` and the page count decides the ending:
    // with phone_pages 2 the first +FDT ends in ',' and the second in '.', which hangs up.
    f.sent.emplace_back();
    return phase_answer(text + FaxPageDone(f.pages_done + 1 < f.phone_pages ? ',' : '.'));
  }
  if (name == "+FDR") {
    if (op != std::string::npos || f.phase != FaxMachine::Phase::kAnswering) return false;
    // With two remote pages the first +FDR ends in +FET:0, the second in +FET:2, and a third comes
    // here and hangs up.
    if (f.pages_done >= f.remote.pages.size()) {
      out += Info("+FHS:00");
      FaxHangUp();
      return true;
    }
    std::string text = Result(1, "CONNECT");
    if (f.page_data_on_line) text += Shielded(f.remote.pages[f.pages_done]);
    ++f.pages_done;
    text += Info("+FPS:1," + std::to_string(f.remote.page_lines) + ",0,0,0");
    text += Info(f.pages_done < f.remote.pages.size() ? "+FET:0" : "+FET:2");
    return phase_answer(text + Final(true));
  }
  return std::nullopt;
}

}  // namespace modem
