/*
 * Builds the AT command text that initialises the modem and cuts it into single command lines.
 * BuildInitChain joins the registry's and the caller's extra strings (stage 0 only), the fixed
 * chain and the rows of the stage; Apply runs each row, which reads settings through ChainContext
 * and appends to the one shared string. SplitInitChain then turns that string into lines with
 * options and retry data. StageZeroFollowUps makes three more commands that are not part of the
 * chain. The settings are only read, and log lines are collected in `trace` for the caller.
 */
#include "radio/ril/driver/src/init_chain.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <iterator>
#include <span>

#include "platform/kernel/kernel.h"
#include "radio/ril/core/command.h"

namespace ril {
namespace {

// The fixed chain of each stage; the rows below add to it.
constexpr const char* kChains[kInitStages] = {
    "ZE0S0=0Q0V0X3&C1&D1|+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+CSSN=0,1;+CLIP=1;"
    "+COLP=0;+CCWA=1;+CMUT=0;+CLIR=0;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1|@v;+RADIOVER|@ZYLCSQ=1;+ENCSQ=1|"
    "@ZYLDIS=1;@ZYLSAP=1|",
    "E0|",
};

// A longer PreInitString is cut to this many characters before it enters the chain.
constexpr size_t kMaxPreInitString = 260;
// A longer ServerIP text drops the AGPS command with no log line.
constexpr size_t kMaxServerAddress = 128;
constexpr uint32_t kDebugModemTrace = 0x8;  // radio debug flag: the modem's own debug output

// Each key stands for a registry root and path. A new one needs a case in PathOf, and one in
// RootOf too if it is not under the local machine.
enum class Key { kRil, kBuiltIn, kOemRil, kCallprefs, kExtendFunction, kAgps };

Root RootOf(Key key) { return key == Key::kExtendFunction ? Root::kCurrentUser : Root::kLocalMachine; }

// Returns a reference to a string with static lifetime, so callers may hold on to it.
const std::string& PathOf(Key key) {
  static const std::string kExtendFunction = "ControlPanel\\PhoneExtendFunction";
  static const std::string kAgps = "SOFTWARE\\ZYL\\SUPL AGPS";
  switch (key) {
    case Key::kRil: return kKeyRil;
    case Key::kBuiltIn: return kKeyBuiltIn;
    case Key::kOemRil: return kKeyOemRil;
    case Key::kCallprefs: return kKeyCallprefs;
    case Key::kExtendFunction: return kExtendFunction;
    case Key::kAgps: return kAgps;
  }
  // Reached only with a value outside the enum. The switch has no default, so that a compiler can
  // warn about a key without a case.
  return kKeyRil;
}

// Holds references only and lives for one BuildInitChain call. What a row appends to `chain` lands
// directly in the string that call returns.
struct ChainContext {
  SettingsStore& settings;
  const InitChainInputs& inputs;
  std::string& chain;
  std::vector<std::string>& trace;

  std::optional<uint32_t> Dword(Key key, const char* name) { return settings.GetDword(RootOf(key), PathOf(key), name); }
  std::optional<std::string> String(Key key, const char* name) {
    return settings.GetString(RootOf(key), PathOf(key), name);
  }
};

// Declared apart from the definition to carry the attribute, which makes the compiler check
// literal formats against their arguments. The formats in the row tables are not literals at the
// call and get no such check.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[192];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so it is bounded by what the buffer
  // holds: a text of 200 characters comes back as its first 191.
  return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// When a switch row adds its text.
enum class When { kIsOne, kNonZero, kBelowFour };

enum class Kind {
  kFixed,   // `text` as it stands
  kString,  // the string value, when present
  kSwitch,  // `text` (with the value for a %d) when the DWORD passes `when`, else `otherwise`
  kValue,   // `text` with the DWORD (`fallback` when absent), put through `normalise`
  kBuild,   // `build` adds what it reads
};

// The kind decides which fields are read. For kSwitch and kValue `text` is a printf format that
// gets exactly one int, so it may hold at most one %d; kFixed text and `otherwise` are appended
// raw. Designated initialisers must keep the order of the fields.
struct ChainRow {
  Kind kind;
  Key key = Key::kRil;
  const char* name = nullptr;
  const char* text = nullptr;
  When when = When::kNonZero;
  const char* otherwise = nullptr;
  // Read for kValue only; a kSwitch row with no value in the registry takes `otherwise`.
  uint32_t fallback = 0;
  uint32_t (*normalise)(uint32_t) = nullptr;
  void (*build)(ChainContext&) = nullptr;
};

uint32_t AtMostOne(uint32_t v) { return v > 1 ? 1 : v; }
uint32_t AtMostFour(uint32_t v) { return v > 4 ? 4 : v; }
// Anything but 8, 10 and 12 becomes 12, so 9 gives 12.
uint32_t MscMode(uint32_t v) { return v == 8 || v == 10 || v == 12 ? v : 12; }
uint32_t HsdpaCategory(uint32_t v) { return v == 6 || v == 8 || v == 12 ? v : 6; }

// Starts from the stored mask and only ever sets bits, so a switch that is off does not clear a
// bit already in the mask. With ZYLmaskW1 at 0x100, En52 at 1 and the rest absent, the mask is
// 0x4100 and the command reads +ZYLmaskW1=16640,0.
void FeatureMask(ChainContext& c) {
  struct Bit {
    Key key;
    const char* name;
    uint32_t bit;
  };
  static constexpr Bit kBits[] = {
      {Key::kOemRil, "EnableHSDPAIcon", 0x2000}, {Key::kBuiltIn, "En52", 0x4000}, {Key::kBuiltIn, "En53", 0x8000},
      {Key::kBuiltIn, "DisCon", 0x20000},        {Key::kBuiltIn, "EnableVT", 0x100},
  };
  uint32_t mask = c.Dword(Key::kBuiltIn, "ZYLmaskW1").value_or(0);
  for (const Bit& b : kBits) {
    // Only the value 1 switches a bit on; 2 counts as off.
    if (c.Dword(b.key, b.name).value_or(0) == 1) mask |= b.bit;
  }
  c.chain += Format("+ZYLmaskW1=%d,%d|", static_cast<int>(mask),
                    static_cast<int>(c.Dword(Key::kBuiltIn, "ZYLmaskW1BitMask").value_or(0)));
}

// Each value gets its default first and is then forced into the accepted set. With nothing in the
// registry the command is +ZYLNV=1,12,6.
void NvSettings(ChainContext& c) {
  c.chain += Format("+ZYLNV=%d,%d,%d|", static_cast<int>(AtMostOne(c.Dword(Key::kBuiltIn, "EnDTM").value_or(1))),
                    static_cast<int>(MscMode(c.Dword(Key::kBuiltIn, "MSCMode").value_or(12))),
                    static_cast<int>(HsdpaCategory(c.Dword(Key::kBuiltIn, "HSDPACat").value_or(6))));
}

void ModemDebug(ChainContext& c) {
  if (c.inputs.debug_flags & kDebugModemTrace) c.chain += "@DEBUG=1|";
}

// A rule of 0 or none adds no command, but the log line is written either way. The rule's value is
// not sent: it only decides whether the two commands go out.
void FastDormancy(ChainContext& c) {
  uint32_t rule = c.Dword(Key::kBuiltIn, "FastDormancyRule").value_or(0);
  if (rule) {
    uint32_t timeout = c.Dword(Key::kBuiltIn, "FastDormancyTimeout").value_or(3);
    // A stored timeout of 0 is treated like a missing one and becomes 3.
    c.chain += Format("@ZYLDORMANCYSET=%d|@ZYLPDPFD=0|", static_cast<int>(timeout ? timeout : 3));
  }
  c.trace.push_back(Format("ZYL_RIL: g_dwFastDormancy=%d\r\n", static_cast<int>(rule)));
}

// The server address comes from the registry and goes into a '|'-separated chain: only a dotted
// IPv4 address is taken, so that it cannot add commands of its own.
void AgpsServer(ChainContext& c) {
  std::optional<std::string> ip = c.String(Key::kAgps, "ServerIP");
  std::optional<uint32_t> port = c.Dword(Key::kAgps, "ServerPort");
  if (!ip || !port || ip->size() > kMaxServerAddress) return;
  unsigned a, b, d1, d2;
  char tail;
  // The trailing %c is there to catch extra text: anything after the fourth number makes the count
  // 5, and a missing number makes it less than 4, so both are refused. %3u still lets 256 to 999
  // through, hence the range tests.
  if (std::sscanf(ip->c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &d1, &d2, &tail) != 4 || a > 255 || b > 255 ||
      d1 > 255 || d2 > 255) {
    c.trace.push_back("[RIL]AGPS server address refused\r\n");
    return;
  }
  c.chain += Format("@AGPSADDRESS=%u,%u,%u,%u,%d|", a, b, d1, d2, static_cast<int>(*port));
}

// Sends the caller's last modes after the fixed stage-0 chain has set +CLIP=1 and +CLIR=0. The
// defaults of InitChainInputs give the same two values.
void CallerIdModes(ChainContext& c) {
  c.chain += Format("+CLIP=%u|+CLIR=%u|", c.inputs.last_clip, c.inputs.last_clir);
}

void PacketAuthentication(ChainContext& c) {
  uint32_t method = c.Dword(Key::kExtendFunction, "PacketauthMethod").value_or(0);
  // The command's number is one above the setting: 1 gives +CPPP=2 and 3 gives +CPPP=4. Other
  // values add nothing, which leaves the +CPPP=1 of the stage-0 chain in force.
  if (method >= 1 && method <= 3) c.chain += Format("+CPPP=%u|", method + 1);
}

// The order of the rows is the order of the commands, so +CREG=2 comes after the +CREG=1 of the
// fixed chain. Each text written here ends in '|', which keeps the next row in a segment of its
// own. ComInitString is added as stored and must bring its own closing '|', or +CREG=2 joins its
// last segment.
const ChainRow kStageZeroRows[] = {
    {.kind = Kind::kString, .key = Key::kRil, .name = "ComInitString"},
    {.kind = Kind::kFixed, .text = "+CREG=2|"},
    {.kind = Kind::kSwitch, .key = Key::kRil, .name = "Textroute", .text = "+CGSMS=%d|", .when = When::kBelowFour},
    {.kind = Kind::kSwitch, .key = Key::kOemRil, .name = "EmergencyCallMode", .text = "+ECALLMODE=1|",
     .when = When::kIsOne},
    {.kind = Kind::kSwitch, .key = Key::kCallprefs, .name = "EnableErrorCause", .text = "+ZYL_ERROR=1|",
     .when = When::kIsOne},
    {.kind = Kind::kBuild, .build = FeatureMask},
    {.kind = Kind::kValue, .key = Key::kCallprefs, .name = "QOSTrafficClass",
     .text = "+CGEQREQ=1,%d,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0|", .fallback = 4, .normalise = AtMostFour},
    {.kind = Kind::kBuild, .build = NvSettings},
    {.kind = Kind::kSwitch, .key = Key::kOemRil, .name = "DisH", .text = "+HSDPA=0|", .otherwise = "+HSDPA=1|"},
    {.kind = Kind::kSwitch, .key = Key::kBuiltIn, .name = "NITZEnable", .text = "+ZYLCTZR=1|",
     .otherwise = "+ZYLCTZR=0|"},
    {.kind = Kind::kSwitch, .key = Key::kBuiltIn, .name = "NIEnable", .text = "+ZYLCNIV=1|",
     .otherwise = "+ZYLCNIV=0|"},
    {.kind = Kind::kBuild, .build = ModemDebug},
    {.kind = Kind::kBuild, .build = FastDormancy},
    {.kind = Kind::kValue, .key = Key::kBuiltIn, .name = "AGPSNVSetting", .text = "+ZYLAGPS=%d|", .fallback = 5},
    {.kind = Kind::kBuild, .build = AgpsServer},
    {.kind = Kind::kSwitch, .key = Key::kBuiltIn, .name = "EnablePXNFeatures", .text = "+CUS_PXN=1|"},
    {.kind = Kind::kSwitch, .key = Key::kBuiltIn, .name = "EnableCauseNoCLIKW", .text = "+CUS_KW=1|"},
};

const ChainRow kStageOneRows[] = {
    {.kind = Kind::kBuild, .build = CallerIdModes},
    {.kind = Kind::kBuild, .build = PacketAuthentication},
};

// Any stage but 0 gets the stage-1 rows, so the caller must have turned away stages out of range,
// as BuildInitChain does.
std::span<const ChainRow> RowsOfStage(uint32_t stage) {
  if (stage == 0) return kStageZeroRows;
  return kStageOneRows;
}

bool Passes(When when, uint32_t value) {
  switch (when) {
    case When::kIsOne: return value == 1;
    case When::kNonZero: return value != 0;
    case When::kBelowFour: return value < 4;
  }
  return false;
}

void Apply(const ChainRow& row, ChainContext& c) {
  switch (row.kind) {
    case Kind::kFixed:
      c.chain += row.text;
      return;
    case Kind::kString:
      if (auto text = c.String(row.key, row.name)) c.chain += *text;
      return;
    case Kind::kSwitch: {
      std::optional<uint32_t> value = c.Dword(row.key, row.name);
      // A missing value and one that fails the test are treated alike: both lead to `otherwise`,
      // or to nothing when the row has none.
      if (value && Passes(row.when, *value)) {
        // Texts without a %d ignore the extra argument, so one call serves both forms.
        c.chain += Format(row.text, static_cast<int>(*value));
      } else if (row.otherwise) {
        c.chain += row.otherwise;
      }
      return;
    }
    case Kind::kValue: {
      uint32_t value = c.Dword(row.key, row.name).value_or(row.fallback);
      // Runs on the fallback too. For QOSTrafficClass a stored 7 becomes 4, and a missing value
      // takes the fallback 4 and stays 4.
      if (row.normalise) value = row.normalise(value);
      c.chain += Format(row.text, static_cast<int>(value));
      return;
    }
    case Kind::kBuild:
      row.build(c);
      return;
  }
}

}  // namespace

std::string BuildInitChain(SettingsStore& settings, uint32_t stage, const InitChainInputs& inputs,
                           const std::string& tmp_init, std::vector<std::string>& trace) {
  std::string chain;
  // A stage out of range gives an empty chain, which SplitInitChain would still turn into one bare
  // AT line.
  if (stage >= kInitStages) return chain;
  ChainContext c{settings, inputs, chain, trace};
  if (stage == 0) {
    // This text and `tmp_init` go in front of the fixed chain with no separator added, so each
    // must end in '|' to stand as a command of its own.
    if (auto pre = c.String(Key::kRil, "PreInitString")) chain += pre->substr(0, kMaxPreInitString);
    chain += tmp_init;
  }
  chain += kChains[stage];
  for (const ChainRow& row : RowsOfStage(stage)) Apply(row, c);
  // The limit counts characters, not commands, and the rows come last, so long registry strings
  // are paid for by the commands at the end of the chain.
  if (chain.size() > kMaxInitChain) chain.resize(kMaxInitChain);
  return chain;
}

// What follows the last '|' is also a segment, even when empty. The default stage-1 chain
// E0|+CLIP=1|+CLIR=0| thus gives four lines: ATE0, AT+CLIP=1, AT+CLIR=0 and a bare AT, which
// carries the end-of-chain option.
std::vector<ChainLine> SplitInitChain(std::string_view chain) {
  std::vector<ChainLine> lines;
  size_t pos = 0;
  while (true) {
    size_t bar = chain.find('|', pos);
    bool last = bar == std::string_view::npos;
    std::string segment(chain.substr(pos, last ? std::string_view::npos : bar - pos));
    ChainLine line;
    line.options = kOptInitChainCommand | (last ? uint32_t{kOptChainEnd} : 0u);
    // Five characters is the shortest possible suffix: two backslashes, two digits and a comma.
    if (segment.size() >= 5 && segment.back() == '\\') {
      // The search starts one character before the closing backslash, so it finds the opening one
      // and not the closing one again.
      size_t open = segment.rfind('\\', segment.size() - 2);
      unsigned retries = 0, delay = 0;
      char end = 0;
      if (open != std::string::npos &&
          std::sscanf(segment.c_str() + open, "\\%u,%u%c", &retries, &delay, &end) == 3 && end == '\\') {
        line.retries = static_cast<int>(retries);
        line.retry_delay_ms = delay;
        segment.resize(open);
      }
    }
    line.text = "AT" + segment + "\r";
    lines.push_back(std::move(line));
    if (last) break;
    pos = bar + 1;
  }
  return lines;
}

// Returns three lines whatever the registry holds: a missing PrefRAT, OpMode or Band is logged and
// replaced by 1, 0 and 0. The lines are complete, with AT and CR, and do not go through
// SplitInitChain.
std::vector<std::string> StageZeroFollowUps(SettingsStore& settings, std::vector<std::string>& trace) {
  std::vector<std::string> lines;
  std::optional<uint32_t> pref_rat = settings.GetDword(Root::kLocalMachine, kKeyUmts, "PrefRAT");
  if (!pref_rat) trace.push_back("[RIL]Get PrefRAT failed!\r\n");
  std::optional<uint32_t> op_mode = settings.GetDword(Root::kLocalMachine, kKeyUmts, "OpMode");
  if (!op_mode) trace.push_back("[RIL]Get OpMode failed!\r\n");
  // The setting is a negative one: any value but 0 sends 0, while 0 or no value sends 2.
  uint32_t attach =
      settings.GetDword(Root::kCurrentUser, PathOf(Key::kExtendFunction), "NoGPRSAutoAttach").value_or(0) ? 0 : 2;
  lines.push_back(Format("AT+CGAATT=%u,%u,%u\r", attach, pref_rat.value_or(1), op_mode.value_or(0)));
  std::optional<uint32_t> band = settings.GetDword(Root::kLocalMachine, kKeyUmts + "\\BandSelection", "Band");
  if (!band) trace.push_back("[RIL-err]Get band failed!\r\n");
  lines.push_back(Format("AT+BANDSET=%u\r", band.value_or(0)));
  SYSTEMTIME local{};
  GetLocalTime(&local);
  // The order is hour, minute, second, year, month, day. The text holds the time of this call, so
  // it ages while the line waits to be sent.
  lines.push_back(Format("AT@SYSTEMTIME=%u,%u,%u,%u,%u,%u\r", local.wHour, local.wMinute, local.wSecond, local.wYear,
                         local.wMonth, local.wDay));
  return lines;
}

}  // namespace ril
