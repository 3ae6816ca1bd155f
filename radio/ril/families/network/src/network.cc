/*
 * Turns client requests into AT command lines and their answers into the records the client
 * receives. A dispatch row unpacks the input bytes and calls a method, which queues the command
 * with a parser and returns at once; the parser runs later, on the modem's answer. Query answers
 * and unsolicited reports both feed the kept registration status, packet status and cell, which
 * the name choice, the context limit and the cell-tower answer then read. Configure loads the
 * switches and starts the system-time worker, and the workers must be joined before the object
 * goes, since they use it.
 */
#include "radio/ril/families/network/network.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kernel/kernel.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/sms/commands/sms.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using namespace network;

const std::string kKeyCallprefs = "SOFTWARE\\OEM\\Callprefs";
const std::string kKeyRssi = "System\\OEM_State\\RSSI";
const std::string kKeyCellularRil = "Comm\\Cellular\\Ril";
const std::string kKeyOperatorContexts = "Software\\OEM\\RIL\\OperatorContexts";
// The carrier whose long name reads "Vel (2G)" on GSM with "VelONSEnable".
constexpr const char* kVelNetwork = "33499";
constexpr uint32_t kPhoneInfoNetworkType = 11;
constexpr uint32_t kReadySimUnlocked = 0x8;

// Copied rather than cast, because the offset need not be aligned. There is no length check here:
// the rows that call it ask for an exact input size that covers the four bytes read.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

OperatorNames NamesAt(const uint8_t* in, size_t offset) {
  OperatorNames names;
  std::memcpy(&names, in + offset, sizeof names);
  return names;
}

NetworkFamily& Net(Family& f) { return static_cast<NetworkFamily&>(f); }
using Handle = std::shared_ptr<ClientHandle>;

// Each row holds the call's number, its name, the input rule and the input size. The exact sizes
// follow from the records: 84 is a four-byte index or mode plus the 80-byte operator names, and
// 796 is the 536-byte cost record plus a 260-byte password field. A changed record needs its row
// changed too, or the handlers read at wrong offsets.
constexpr DispatchRow kRows[] = {
    {7, "RIL_GetSubscriberNumbers", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetSubscriberNumbers(c, h); }},
    {8, "RIL_GetOperatorList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetOperatorList(c, h); }},
    {9, "RIL_GetPreferredOperatorList", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Net(f).GetPreferredOperatorList(c, h, Word(in, 0));
     }},
    {10, "RIL_AddPreferredOperator", InputRule::kExact, 84,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Net(f).AddPreferredOperator(c, h, Word(in, 0), NamesAt(in, 4));
     }},
    {11, "RIL_RemovePreferredOperator", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Net(f).RemovePreferredOperator(c, h, Word(in, 0));
     }},
    {12, "RIL_GetCurrentOperator", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Net(f).GetCurrentOperator(c, h, Word(in, 0));
     }},
    {13, "RIL_RegisterOnNetwork", InputRule::kExact, 84,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       OperatorNames names = NamesAt(in, 4);
       return Net(f).RegisterOnNetwork(c, h, Word(in, 0), &names);
     }},
    {14, "RIL_UnregisterFromNetwork", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).UnregisterFromNetwork(c, h); }},
    {15, "RIL_GetRegistrationStatus", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetRegistrationStatus(c, h); }},
    {101, "RIL_GetCostInfo", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetCostInfo(c, h); }},
    {102, "RIL_SetCostInfo", InputRule::kExact, 796,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       CostInfo info;
       std::memcpy(&info, in, sizeof info);
       const char* pw = reinterpret_cast<const char*>(in + sizeof info);
       size_t n = strnlen(pw, 260);
       // A password must end inside its field.
       if (n == 260) return kEInvalidArg;
       std::optional<std::string_view> password;
       // An empty field means no password at all, not an empty one. The view points into the
       // caller's input buffer, so SetCostInfo has to build its text from it before returning.
       if (n) password = std::string_view(pw, n);
       return Net(f).SetCostInfo(c, h, info, password);
     }},
    {103, "RIL_GetSignalQuality", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetSignalQuality(c, h); }},
    {104, "RIL_GetCellTowerInfo", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetCellTowerInfo(c, h); }},
    {114, "RIL_SendNetworkServiceUssd2", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Net(f).SendNetworkServiceUssd(c, h, static_cast<int32_t>(Word(in, 0)));
     }},
    {154, "RIL_GetAllOperatorsList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Net(f).GetAllOperatorsList(c, h); }},
};

template <typename T>
std::string Records(const std::vector<T>& records) {
  std::string blob;
  for (const T& r : records) blob += AsBlob(r);
  return blob;
}

// A name that goes between quotes on a command line: printable, no quote, no separator.
bool PlainName(std::string_view name) {
  // An empty name passes, so a caller that must have a name checks for that itself. The separator
  // matters because several commands can share one line: a name holding a quote or a semicolon
  // could end its argument and start another command. Bytes above 0x7F are let through.
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == ';' || c == 0x7F) return false;
  }
  return true;
}

bool Digits(std::string_view s) {
  // Empty text is refused, which lets callers pass accepted text to std::stoul without it throwing
  // for want of a digit.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The location of a registration report "+CREG: stat,"lac","ci"".
std::optional<std::pair<uint32_t, uint32_t>> LocationOfReport(const std::string& text) {
  // The report has no leading mode number, unlike the answer to the query, so the first number is
  // already the status. The prefix is 7 characters long. For example +CREG: 1,"00C3","1A2B" gives
  // area 0xC3 and cell 0x1A2B. A report with the status alone gives nothing, and the caller then
  // keeps the cell it had.
  size_t at = text.find("+CREG: ");
  if (at == std::string::npos) return std::nullopt;
  const char* p = text.c_str() + at + 7;
  uint32_t stat = 0, lac = 0, cell = 0;
  if (!ParseUInt(p, true, stat, p) || *p != ',') return std::nullopt;
  ++p;
  if (!ParseQuotedHexUInt(p, true, lac, p) || *p != ',') return std::nullopt;
  ++p;
  if (!ParseQuotedHexUInt(p, true, cell, p)) return std::nullopt;
  return std::make_pair(lac, cell);
}

}  // namespace

// Both stops are repeated here for a family that was destroyed without OnStop. Destroying a
// std::thread that is still joinable would end the process; after an earlier stop neither is
// joinable and the calls do nothing.
NetworkFamily::~NetworkFamily() {
  StopWorker();
  StopContextWorker();
}

void NetworkFamily::StopWorker() {
  // The lock is held across the join, so the worker must not take worker_mutex_ itself or the two
  // would wait for each other. The stop event stays set and its handle is kept, which also makes a
  // later Configure leave the worker stopped.
  std::lock_guard lock(worker_mutex_);
  if (worker_stop_) SetEvent(worker_stop_.get());
  if (worker_.joinable()) worker_.join();
}

std::span<const DispatchRow> NetworkFamily::Rows() const { return kRows; }

void NetworkFamily::Configure(FamilyContext& c) {
  prefix_3g_ = c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "Enable3GLongNamePrefix").value_or(0) != 0;
  if (prefix_3g_) {
    auto prefix = c.GetString(Hive::kLocalMachine, kKeyCallprefs, "LongNamePrefix");
    // A missing prefix, or one longer than 10 characters, turns the feature off as a whole. The
    // long name has room for 31 characters, so the limit leaves at least 20 for the name after the
    // prefix and the space.
    if (prefix && prefix->size() <= 10) long_name_prefix_ = *prefix;
    else prefix_3g_ = false;
  }
  pxn_features_ = c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnablePXNFeatures").value_or(0) != 0;
  deactivate_timeout_ms_ = c.GetDword(Hive::kLocalMachine, "Comm\\Cellular\\RIL", "DeactPDPTimeout").value_or(30000);
  deactivate_by_order_ = c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DeactPDPwithOrder").value_or(0) != 0;
  // Auto-reset, so one set releases a single waiter. It is made once and survives a repeated
  // Configure, so waiters holding the named event keep the same object.
  if (!network_available_) network_available_.reset(CreateEvent(nullptr, FALSE, FALSE, u"NetworkAcailable"));
  std::lock_guard lock(worker_mutex_);
  if (worker_.joinable() || worker_stop_) return;
  // Manual-reset, unlike the event above: once set it stays set, so the worker sees the stop
  // whenever it next looks, even if it was busy at that moment.
  worker_stop_.reset(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  if (!worker_stop_) {
    c.Trace("[RIL]System-time worker not started\r\n");
    return;
  }
  // The thread gets the bare handle and the address of the context. Both must outlive it, which
  // holds for the handle because StopWorker joins before the members are destroyed.
  worker_ = std::thread([this, &c, stop = worker_stop_.get()] { TimeWorker(&c, stop); });
}

void NetworkFamily::OnStop(FamilyContext&) {
  StopWorker();
  StopContextWorker();
}

uint32_t NetworkFamily::Queue(FamilyContext& c, const Handle& h, std::string text, uint32_t options, uint32_t api,
                              ResponseParser parse) {
  uint32_t id = 0;
  // Success and failure share the return value: a caller gets either the command's id or an error
  // code. The parser is moved into the queue and runs after this method has returned, so it must
  // not capture locals by reference.
  if (!c.QueueCmd(h, std::move(text), options, api, std::move(parse), std::nullopt, id)) return network::kEFail;
  return id;
}

std::function<void(OperatorNames&)> NetworkFamily::Completer(FamilyContext& c) {
  return [&c](OperatorNames& names) { CompleteListedOperatorNames(c, names); };
}

uint32_t NetworkFamily::GetSubscriberNumbers(FamilyContext& c, const Handle& h) {
  return Queue(c, h, "AT+CNUM\r", 0, kApiSubscriberNumbers, [this](const std::string& text, std::string& blob) {
    std::vector<SubscriberNumber> numbers;
    uint32_t hr = ParseSubscriberNumbers(text, numbers);
    // The records read before a malformed end are still put in the blob and stored, whatever
    // result is returned. The list queries below differ: they fill the blob only on success.
    for (const SubscriberNumber& n : numbers) {
      blob += AsBlob(n.info);
      // The own-number store keeps the last number read; it makes the test network's own-number
      // reader unnecessary.
      if (sms_) sms_->StoreOwnNumber(n.number);
    }
    return hr;
  });
}

uint32_t NetworkFamily::GetOperatorList(FamilyContext& c, const Handle& h) {
  return Queue(c, h, "AT+COPS=?\r", 0, kApiOperatorList, [this, &c](const std::string& text, std::string& blob) {
    // Read when the answer is parsed, not at Configure, so a changed switch counts from the next
    // list.
    bool show_rat = c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "ShowRATOnGetOperatorList").value_or(0) != 0;
    std::vector<OperatorInfo> list;
    uint32_t hr = ParseOperatorList(text, show_rat, Completer(c), list);
    if (hr == kSOk) blob = Records(list);
    return hr;
  });
}

uint32_t NetworkFamily::GetPreferredOperatorList(FamilyContext& c, const Handle& h, uint32_t format) {
  if (format < 1 || format > 3) return kEInvalidArg;
  // The client's formats 1 to 3 are the command's 0 to 2: long, short and numeric. Format 3 gives
  // AT+CPOL=,2;+CPOL?. Setting the format and reading the list on one line keeps another command
  // from changing the format in between.
  std::string text = "AT+CPOL=," + std::to_string(format - 1) + ";+CPOL?\r";
  return Queue(c, h, std::move(text), 0, kApiPreferredList, [this, &c](const std::string& answer, std::string& blob) {
    std::vector<OperatorInfo> list;
    uint32_t hr = ParsePreferredOperators(answer, Completer(c), list);
    if (hr == kSOk) blob = Records(list);
    return hr;
  });
}

uint32_t NetworkFamily::AddPreferredOperator(FamilyContext& c, const Handle& h, uint32_t index,
                                             const OperatorNames& names) {
  // Index 0xFFFFFFFF leaves the index out, and the modem then takes the next free place in the
  // list. Of the names given, the numeric one wins over the short and the short over the long,
  // since the command carries just one.
  std::string text = index == 0xFFFFFFFF ? "AT+CPOL=," : "AT+CPOL=" + std::to_string(index) + ",";
  std::string name;
  if (names.params & kNameNumeric) {
    name = Field(names.num_name);
    if (!Digits(name)) return kEInvalidArg;
    text += "2,\"" + name + "\"";
  } else if (names.params & (kNameShort | kNameLong)) {
    bool by_short = names.params & kNameShort;
    name = by_short ? Field(names.short_name) : Field(names.long_name);
    if (!PlainName(name)) return kEInvalidArg;
    text += std::string(by_short ? "1" : "0") + ",\"" + name + "\"";
  } else {
    return kEInvalidArg;
  }
  // The three flags stand for GSM, GSM compact and UTRAN. A SIM type below 2 gets the entry for
  // GSM alone, the others for GSM and UTRAN.
  text += c.SimType() < 2 ? ",1,0,0\r" : ",1,0,1\r";
  return Queue(c, h, std::move(text), 0, kApiAddPreferred, nullptr);
}

uint32_t NetworkFamily::RemovePreferredOperator(FamilyContext& c, const Handle& h, uint32_t index) {
  // An index without an operator after it is the command's form for deleting that entry.
  return Queue(c, h, "AT+CPOL=" + std::to_string(index) + "\r", 0, kApiRemovePreferred, nullptr);
}

uint32_t NetworkFamily::GetCurrentOperator(FamilyContext& c, const Handle& h, uint32_t format) {
  if (format < 1 || format > 3) return kEInvalidArg;
  // Mode 3 only sets the format of the answer and leaves the registration alone, so the query has
  // no effect on the network selection.
  std::string text = "AT+COPS=3," + std::to_string(format - 1) + ";+COPS?\r";
  return Queue(c, h, std::move(text), 0, kApiCurrentOperator, [this, &c](const std::string& answer, std::string& blob) {
    return ParseCurrentOperatorAnswer(c, answer, blob);
  });
}

NameInputs NetworkFamily::NameInputsFor(FamilyContext& c, const OperatorNames& names) {
  NameInputs in;
  in.rule = c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "ONSDisplayRule").value_or(0);
  in.spn_on_canvas = c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "SPNUsePhoneCanvas").value_or(0) != 0;
  in.status = reg_status_.load();
  std::string imsi = c.CurrentImsi();
  // With no IMSI known this gives an empty text, which matches no network's country, so rule 2
  // then treats a roaming network as foreign.
  in.home_mcc = imsi.substr(0, 3);
  std::string code = Field(names.num_name);
  if (names.params & kNameNumeric) in.override_name = ReadOperatorNameOverride(c, code);
  // Without the SIM family the rule, the status, the home country and the registry override are
  // still filled. The SPN, CPHS and network-name inputs keep their defaults, which say that the
  // SIM has none.
  if (!sim_) return in;
  SimFamily::NameData data = sim_->Names();
  in.spn_available = (data.support & sim::kSupportSpn) && !data.spn.name.empty();
  in.spn_condition = data.spn.condition;
  in.spn = data.spn.name;
  in.cphs_available = data.support & sim::kSupportCphsName;
  in.cphs_name = data.cphs_name;
  // The digit check has to come before std::stoul, which throws on text without a leading number.
  // The location area goes into the search along with the code because EF OPL can give one network
  // different names in different areas.
  if ((names.params & kNameNumeric) && Digits(code)) {
    uint32_t plmn = static_cast<uint32_t>(std::stoul(code));
    in.in_spdi = (data.support & sim::kSupportSpdi) && sim::PlmnInPatterns(plmn, data.spdi);
    sim::NetworkNameRecord record{};
    uint32_t lac = sim_->Operator().Lac();
    if (sim_->OperatorNames().FindPnnForPlmn(plmn, lac, &record)) {
      in.sim_found = true;
      if (record[0] & sim::kNameLong) in.sim_long = sim::LongName(record);
      if (record[0] & sim::kNameShort) in.sim_short = sim::ShortName(record);
    }
  }
  return in;
}

uint32_t NetworkFamily::ParseCurrentOperatorAnswer(FamilyContext& c, const std::string& text, std::string& blob) {
  CurrentOperator current;
  uint32_t hr = ParseCurrentOperator(text, current);
  if (hr != kSOk) return hr;
  OperatorNames& names = current.names;
  // An answer without an access technology is handled as 0, which is GSM.
  uint32_t act = current.act.value_or(0);
  // The SIM family's operator inputs take the answer at its completion.
  if (!current.numeric.empty()) {
    // The number drops leading zeros: "00101" is kept as 101, and NumericText restores the five
    // digits where the code is shown.
    c.SetCurrentPlmn(static_cast<uint32_t>(std::stoul(current.numeric)));
  }
  c.SetPhoneInfo(kPhoneInfoNetworkType, act == 2 ? 1 : 0);
  if (!sim_ || sim_->OperatorNames().IsDone()) {
    ChooseLongOperatorName(NameInputsFor(c, names), names);
  } else {
    // The SIM's names are still being read: no name rather than a wrong one.
    SetField(names.long_name, "");
    names.params |= kNameLong;
  }
  // The order matters from here on. The system type and the context limit depend on the answer
  // alone, but AdjustLongName works on the name chosen above and would be overwritten if it ran
  // before the choice. The blob is a copy of the record, so it is taken last.
  ApplySystemType(c, act);
  WantContexts(c, current.numeric, act);
  AdjustLongName(c, names, act);
  blob = AsBlob(names);
  char line[96];
  std::snprintf(line, sizeof line, "[RIL]Operator shown: \"%s\"\r\n", names.long_name);
  c.Trace(line);
  return kSOk;
}

void NetworkFamily::ApplySystemType(FamilyContext& c, uint32_t act) {
  uint32_t packet = packet_status_.load();
  // Status 2 or 5, home or roaming, counts as registered for packet data, and this decides whether
  // the access technology is reported as EDGE. A packet status that arrives later is taken into
  // account at the next operator answer.
  SystemType s = SystemTypeOfAct(act, packet == 2 || packet == 5);
  c.Broadcast(kNotifyAct, DwordBlob(act));
  c.Broadcast(kNotifyCapability, DwordBlob(s.capability));
  c.Broadcast(kNotifySystemChanged, DwordBlob(s.type));
  c.SetAccessTechnology(s.type == 0x200 ? 4 : s.type == 0x100 ? 2 : 0);
  if (!c.SetDword(Hive::kLocalMachine, kKeyRssi, "CSAF", s.icon)) c.Trace("[RIL]CSAF not written\r\n");
}

void NetworkFamily::WantContexts(FamilyContext& c, const std::string& numeric, uint32_t act) {
  auto limit_of = [&](const std::string& plmn) -> std::optional<uint32_t> {
    // The numeric code goes through a number to form the key, so leading zeros vanish there too:
    // "00101" is looked up under the subkey 101. The numeric code is present only if the operator
    // was asked for in format 3; without it there is no limit for the current network.
    if (plmn.empty()) return std::nullopt;
    const char* name = (act == 2 || act == 4) ? "UMTSContextNumber"
                       : (act == 0 || act == 1 || act == 3 || act == 16 || act == 19) ? "GPRSContextNumber"
                                                                                        : nullptr;
    if (!name) return std::nullopt;
    return c.GetDword(Hive::kLocalMachine, kKeyOperatorContexts + "\\" + std::to_string(std::stoul(plmn)), name);
  };
  uint32_t status = reg_status_.load();
  std::optional<uint32_t> current = limit_of(numeric);
  uint32_t wanted = 0;
  if (status == 5) {
    std::string imsi = c.CurrentImsi();
    auto home = [&]() -> uint32_t {
      // An IMSI does not tell whether its network code has two or three digits, so five digits are
      // tried first and six only if those have no entry. An IMSI beginning 001010 is looked up as
      // 101, then as 1010. With no entry for either the home limit is 1.
      if (imsi.size() >= 5 && Digits(imsi.substr(0, 5))) {
        if (auto v = limit_of(imsi.substr(0, 5))) return *v;
      }
      if (imsi.size() >= 6 && Digits(imsi.substr(0, 6))) {
        if (auto v = limit_of(imsi.substr(0, 6))) return *v;
      }
      return 1;
    };
    // While roaming the setting picks whose limit counts: 0 a fixed single context, 1 the home
    // network's, 2 the smaller of both, any other value the current network's. With a home limit
    // of 3 and a current one of 2, setting 2 gives 2. A current network without an entry counts as
    // 1.
    switch (c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "PDPNumberForRoaming").value_or(0)) {
      case 0: wanted = 1; break;
      case 1: wanted = home(); break;
      case 2: wanted = std::min(home(), current.value_or(1)); break;
      default: wanted = current.value_or(1); break;
    }
  } else if (status == 2) {
    wanted = current.value_or(1);
  } else {
    // With no home or roaming registration the published limit is left as it is, so a short loss
    // of the network does not close contexts.
    return;
  }
  auto setting = c.GetDword(Hive::kLocalMachine, kKeyCellularRil, "NetworkContexts");
  // A missing value is written as 1 and then passed on as 1, so LimitContexts compares against
  // what the registry now holds. If 1 is also the wanted count, it has nothing more to publish.
  if (!setting) c.SetDword(Hive::kLocalMachine, kKeyCellularRil, "NetworkContexts", 1);
  LimitContexts(c, wanted, setting.value_or(1));
}

void NetworkFamily::AdjustLongName(FamilyContext& c, OperatorNames& names, uint32_t act) {
  uint32_t rule = c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "ONSDisplayRule").value_or(0);
  uint32_t status = reg_status_.load();
  std::string name = Field(names.long_name);
  bool named = (names.params & kNameLong) && !name.empty();
  // An empty name is never decorated, so the blank shown while the SIM's names are being read
  // stays blank. On UTRAN the configured prefix goes in front, except at home under rule 5. On
  // other technologies "GPRS " is added only when roaming under rule 5.
  if (named && act == 2 && !(rule == 5 && status == 2)) {
    if (prefix_3g_) SetField(names.long_name, long_name_prefix_ + " " + name);
  } else if (named && act != 2 && rule == 5 && status == 5) {
    SetField(names.long_name, "GPRS " + name);
  }
  if (c.GetDword(Hive::kLocalMachine, kKeyCallprefs, "VelONSEnable").value_or(0) == 1 &&
      Field(names.num_name).rfind(kVelNetwork, 0) == 0 && act == 0 && named) {
    // Replaces the whole name, including a "GPRS " put in front just above, so this check has to
    // come last.
    SetField(names.long_name, "Vel (2G)");
  }
}

uint32_t NetworkFamily::RegisterOnNetwork(FamilyContext& c, const Handle& h, uint32_t mode,
                                          const OperatorNames* names) {
  // Indexed by the client's mode, so the first entry is only filler for the refused mode 0. Mode 1
  // becomes 0, automatic; 2 becomes 1, manual; 3 becomes 4, manual with a fall back to automatic.
  static constexpr uint32_t kModes[] = {0, 0, 1, 4};
  if (mode < 1 || mode > 3) return kEInvalidArg;
  auto always_show = c.GetDword(Hive::kCurrentUser, "Security\\Phone", "AlwaysShowPLMN").value_or(0);
  bool blocked = registry::ReadDword(c, registry::kManualDisable).value_or(0) == 1;
  // A manual choice is refused while it is disabled in the registry, unless AlwaysShowPLMN is set.
  // The stored selection option is put back to 0 so that it does not go on showing a choice that
  // was not made. Automatic mode passes in either case.
  if (mode != 1 && always_show == 0 && blocked) {
    registry::WriteDword(c, registry::kNetSelOption, 0);
    return kEInvalidArg;
  }
  std::string text = "AT+COPS=" + std::to_string(kModes[mode]);
  if (names && names->params) {
    std::string name;
    if (names->params & kNameNumeric) {
      text += ",2";
      name = Field(names->num_name);
      if (!name.empty() && !Digits(name)) return kEInvalidArg;
    } else if (names->params & kNameShort) {
      text += ",1";
      name = Field(names->short_name);
    } else if (names->params & kNameLong) {
      text += ",0";
      name = Field(names->long_name);
    } else {
      return kEInvalidArg;
    }
    if (!PlainName(name)) return kEInvalidArg;
    // Automatic mode sends no operator, even when one was given. For mode 2 with the numeric name
    // 00101 and the UTRAN bit the line is AT+COPS=1,2,"00101",2. UTRAN is tested first, so it wins
    // when several technology bits are set; with none set the modem chooses.
    if (mode != 1 && !name.empty()) {
      text += ",\"" + name + "\"";
      if (names->params & kActUtran) text += ",2";
      else if (names->params & kActGsmCompact) text += ",1";
      else if (names->params & kActGsm) text += ",0";
    }
  }
  text += "\r";
  return Queue(c, h, std::move(text), 0, kApiRegister, nullptr);
}

uint32_t NetworkFamily::UnregisterFromNetwork(FamilyContext& c, const Handle& h) {
  // The push-to-talk wrapper may have a message to send before the radio goes off.
  if (HMODULE wrapper = LoadLibrary(u"\\Windows\\Talkwrap.dll")) {
    using RadioOff = int (*)(void*);
    if (auto hook = reinterpret_cast<RadioOff>(GetProcAddress(wrapper, "Talkshim_DeviceRadioOff"))) {
      // Zeroed, so that fields the hook leaves alone read as 0. The buffer is used only if the
      // hook returns 1.
      std::vector<uint8_t> request(sizeof(sms::RilMessage) + 4, 0);
      if (hook(request.data()) == 1 && sms_) {
        uint32_t sent = sms_->SendMsg(c, h, request.data());
        char line[80];
        std::snprintf(line, sizeof line, "[RIL]Push-to-talk message before radio off: 0x%x\r\n", sent);
        c.Trace(line);
      }
    }
    FreeLibrary(wrapper);
  }
  if (pxn_features_ && hangup_seen_) {
    // Unsigned subtraction stays right when the tick counter wraps: a hang-up at 0xFFFFFF38 and a
    // present tick of 500 are 700 ms apart, so 2300 ms remain. The wait blocks the calling thread
    // and comes before queuing, so the command cannot overtake it.
    uint32_t since = c.Now() - hangup_tick_.load();
    if (since < 3000) Sleep(3000 - since);
  }
  return Queue(c, h, "AT+COPS=2\r", 0, kApiUnregister, nullptr);
}

uint32_t NetworkFamily::GetRegistrationStatus(FamilyContext& c, const Handle& h) {
  return Queue(c, h, "AT+CREG?\r", 0, kApiRegistrationStatus, [this, &c](const std::string& text, std::string& blob) {
    return ParseRegistrationAnswer(c, text, blob);
  });
}

uint32_t NetworkFamily::ParseRegistrationAnswer(FamilyContext& c, const std::string& text, std::string& blob) {
  Registration reg;
  uint32_t hr = ParseRegistration(text, reg);
  // A malformed answer leaves the kept status and cell as they were.
  if (hr != kSOk) return hr;
  // The location area goes to the SIM family's operator inputs at the answer's completion.
  if (reg.cell) cell_ = *reg.cell;
  uint32_t status = reg.status;
  if ((status == 2 || status == 5) && network_available_) SetEvent(network_available_.get());
  // A denial is reported as plain unregistered while the ready state does not show the SIM as
  // unlocked; once it does, a denial is passed on as such. The kept status and the client's answer
  // get the same value.
  if (status == 4 && !(c.ReadyState() & kReadySimUnlocked)) status = 1;
  reg_status_ = status;
  blob = DwordBlob(status);
  return kSOk;
}

uint32_t NetworkFamily::GetAllOperatorsList(FamilyContext& c, const Handle& h) {
  // The list comes from the built-in table and the modem's answer is ignored. Going through the
  // queue still gives the client a command id and an answer like those of the other calls.
  return Queue(c, h, "AT\r", kOptNoOp, kApiAllOperators, [](const std::string&, std::string& blob) {
    blob = Records(AllOperatorsSorted());
    return kSOk;
  });
}

uint32_t NetworkFamily::GetSignalQuality(FamilyContext& c, const Handle& h) {
  return Queue(c, h, "AT+CSQ\r", kOptLogCategory2, kApiSignal, [&c](const std::string& text, std::string& blob) {
    RilSignalQuality quality;
    uint32_t hr = ParseSignalQuality(text, quality);
    if (hr == kSOk) {
      blob = AsBlob(quality);
      // The raw text is kept only after it has parsed, so a malformed answer never replaces a good
      // one.
      c.KeepSignalAnswer(text);
    }
    return hr;
  });
}

uint32_t NetworkFamily::GetCostInfo(FamilyContext& c, const Handle& h) {
  // ParseCostInfo expects the four answers in this order, so the two must be changed together.
  return Queue(c, h, "AT+CAOC=0;+CACM?;+CAMM?;+CPUC?\r", 0, kApiGetCost, [](const std::string& text, std::string& blob) {
    CostInfo info;
    uint32_t hr = ParseCostInfo(text, info);
    if (hr == kSOk) blob = AsBlob(info);
    return hr;
  });
}

uint32_t NetworkFamily::SetCostInfo(FamilyContext& c, const Handle& h, const CostInfo& info,
                                    std::optional<std::string_view> password) {
  std::string text;
  // Zero is success here; an error goes straight back to the client and nothing is queued.
  if (uint32_t hr = BuildSetCostInfo(info, password, text)) return hr;
  // The PIN2 never reaches the AT log.
  return Queue(c, h, std::move(text), password ? uint32_t{kOptSecret} : 0u, kApiSetCost, nullptr);
}

uint32_t NetworkFamily::GetCellTowerInfo(FamilyContext& c, const Handle& h) {
  return Queue(c, h, "AT\r", kOptNoOp, kApiCellTower, [this](const std::string&, std::string& blob) {
    uint32_t status = reg_status_.load();
    auto plmn = sim_ ? sim_->Operator().Plmn() : std::nullopt;
    // Checked when the parser runs, not when the call is made, so the answer reflects the
    // registration at that moment. Without the SIM family plmn is empty, so this test also guards
    // the use of sim_ below.
    if ((status != 2 && status != 5) || !plmn) return network::kEFail;
    blob = AsBlob(CellTowerOf(*plmn, sim_->Operator().Lac(), cell_.load()));
    return kSOk;
  });
}

uint32_t NetworkFamily::SendNetworkServiceUssd(FamilyContext& c, const Handle& h, int32_t digit) {
  std::string text;
  if (digit == -1) {
    text = "AT+CUSD=1,\"23333723\",15\r";
  } else if (digit >= 0 && digit <= 9) {
    // The ASCII codes of the digits are 0x30 to 0x39, so a 3 before the digit makes its hex pair:
    // 5 becomes 35.
    text = "AT+CUSD=1,\"2333372A3" + std::to_string(digit) + "23\",15\r";
  } else {
    // Only a digit has a hex pair of its own; anything else would be sent as garbage.
    return kEInvalidArg;
  }
  return Queue(c, h, std::move(text), kOptSecret, kApiUssd, nullptr);
}

std::optional<uint32_t> NetworkFamily::MakerIoctl(FamilyContext& c, uint32_t code) {
  constexpr uint32_t kReportsOff = 0x03002800, kReportsOn = 0x03002804;
  // An empty result says that the code is not one of this family's, which is different from an
  // error.
  if (code != kReportsOff && code != kReportsOn) return std::nullopt;
  if (c.RadioOff()) return kSOk;
  const char* n = code == kReportsOn ? "1" : "0";
  for (const char* command : {"AT%CSQ=", "AT+CREG=", "AT+CGREG="}) {
    // Stops at the first command that cannot be queued. Those before it stay queued, so after a
    // failure some of the reports may already be switched.
    if (!c.QueueInternal(kNoApiId, std::string(command) + n + "\r", 0, c.Timeout(CoreTimeout::kApiDefault), nullptr)) {
      return network::kEFail;
    }
  }
  return kSOk;
}

void NetworkFamily::OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) {
  constexpr uint32_t kApiPacketRegistration = 116;
  // The size is tested before the copy because the status is read as exactly four bytes.
  if (command.api_id == kApiPacketRegistration && answer.IsOk() && answer.data.size() == 4) {
    uint32_t status;
    std::memcpy(&status, answer.data.data(), 4);
    packet_status_ = status;
  }
}

void NetworkFamily::OnUnsolicited(FamilyContext& c, Response& r) {
  if (r.code == kNotifyRegStatusChanged && r.data.size() == 4) {
    uint32_t status;
    std::memcpy(&status, r.data.data(), 4);
    reg_status_ = status;
    // The SIM family takes the area from the report text, while the cell is kept here; a report
    // without a location leaves the cell unchanged.
    if (sim_) sim_->Operator().Observe(r.text);
    if (auto location = LocationOfReport(r.text)) cell_ = location->second;
    return;
  }
  if (r.code == kNotifyGprsRegStatusChanged && r.data.size() == 4) {
    uint32_t status;
    std::memcpy(&status, r.data.data(), 4);
    packet_status_ = status;
    return;
  }
  // Only results without a notification code are searched for the two text reports. The 10 added
  // to the position skips the prefix, as both prefixes have that length.
  if (r.code != 0) return;
  if (size_t at = r.text.find("+ZYLCTZV: "); at != std::string::npos) {
    if (auto report = ParseNetworkTime(std::string_view(r.text).substr(at + 10))) ApplyNetworkTime(c, *report);
    else c.Trace("[RIL]Network time report not understood\r\n");
  } else if (size_t at2 = r.text.find("+ZYLCNIV: "); at2 != std::string::npos) {
    if (auto report = ParseNetworkNames(std::string_view(r.text).substr(at2 + 10))) ApplyNetworkNames(c, *report);
  }
}

bool NetworkFamily::ApplyNetworkNames(FamilyContext& c, const NetworkNameReport& report) {
  if (c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "NIEnable").value_or(0) == 0 || report.long_name.empty()) return false;
  // The value is named by the code: digits only, so that no report names another value.
  if (!Digits(report.numeric)) return false;
  // The name is stored as the registry override for this network, so it takes precedence over the
  // built-in table when the name is next chosen. The status is broadcast again although it has not
  // changed, which gives listeners a reason to ask for the operator anew.
  if (!c.SetString(Hive::kLocalMachine, OperatorNamesKey(), report.numeric, report.long_name)) return false;
  uint32_t status = reg_status_.load();
  if (status == 2 || status == 5) c.Broadcast(kNotifyRegStatusChanged, DwordBlob(status));
  return true;
}

}  // namespace ril
