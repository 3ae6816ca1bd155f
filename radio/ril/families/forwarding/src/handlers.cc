// The "+CCFC" handlers and the parsers of the two forwarding queries.
#include <cstdio>
#include <cstring>

#include "radio/ril/families/family/address.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using forwarding::CfuState;
using forwarding::ForwardingSettings;
using forwarding::HasPrefix;
using forwarding::kLineAfterQuery;
using forwarding::kLineExplicit;
using forwarding::kLineFirstNoClass;
using forwarding::kLineSecond;
using Handle = std::shared_ptr<ClientHandle>;

constexpr uint32_t kNotifyMisc = 0x00400008;

// Copied with memcpy because the input bytes need not be aligned for a 32-bit read.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// The unchecked cast holds because these rows are handed out only by ForwardingFamily::Rows.
ForwardingFamily& Fwd(Family& family) { return static_cast<ForwardingFamily&>(family); }

// Each input starts with the reason word. The exact sizes cover every offset read below: two words
// for query and removal, three for status, and 4 + 1072 = 1076 bytes for a registration.
constexpr DispatchRow kRows[] = {
    {25, "RIL_GetCallForwardingSettings", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Fwd(f).GetSettings(c, h, Word(in, 0), Word(in, 4));
     }},
    {26, "RIL_AddCallForwarding", InputRule::kExact, 4 + sizeof(ForwardingSettings),
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       ForwardingSettings settings;
       std::memcpy(&settings, in + 4, sizeof settings);
       return Fwd(f).Add(c, h, Word(in, 0), settings);
     }},
    {27, "RIL_RemoveCallForwarding", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Fwd(f).Remove(c, h, Word(in, 0), Word(in, 4));
     }},
    {28, "RIL_SetCallForwardingStatus", InputRule::kExact, 12,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Fwd(f).SetStatus(c, h, Word(in, 0), Word(in, 4), Word(in, 8));
     }},
};

void TraceCfuState(FamilyContext& context, uint32_t state) {
  char line[40];
  std::snprintf(line, sizeof line, "<CFU> CFU_State %u\r\n", state);
  context.Trace(line);
}

// The client receives the packed structs as raw bytes, 1072 for each record, so two records make
// 2144 bytes. Changing the struct's layout changes this format.
std::string Records(const std::vector<ForwardingSettings>& records) {
  return std::string(reinterpret_cast<const char*>(records.data()), records.size() * sizeof(ForwardingSettings));
}

}  // namespace

std::span<const DispatchRow> ForwardingFamily::Rows() const { return kRows; }

// Takes the lock itself, so it must not be called by code that already holds CfuMutex(); the mutex
// is not recursive.
forwarding::CfuState ForwardingFamily::CfuSnapshot() const {
  std::lock_guard lock(cfu_mutex_);
  return cfu_;
}

void ForwardingFamily::DeliverCfuState(FamilyContext& context, uint32_t state) {
  // Kept even when nothing is written below, because FollowForwardingChange falls back to this
  // value when the network query fails.
  cfu_.state = state;
  if (query_cfu_status_) return;
  registry::WriteDword(context, registry::kCfuState, state);
  context.SetNamedEvent(u"RIL_CFU_UPDATE_EVENT");
  TraceCfuState(context, state);
}

// Reading consumes the string, so it steers one request at most. Callers validate their arguments
// first, which leaves the string in place when a request is rejected.
std::optional<std::string> ForwardingFamily::TakeDialerMmi(FamilyContext& context) {
  std::optional<std::string> mmi = registry::ReadString(context, registry::kDialerMmiString);
  if (mmi && mmi->size() > 259) mmi->resize(259);
  registry::Delete(context, registry::kDialerMmiString);
  return mmi;
}

// The result is either the command id or kEFail in the same word; callers pass it on unchanged.
uint32_t ForwardingFamily::Queue(FamilyContext& context, const Handle& handle, const std::string& text, uint32_t api,
                                 ResponseParser parse) {
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, 0, api, std::move(parse), std::nullopt, id)) return forwarding::kEFail;
  return id;
}

// Picks the class field in this order: explicit classes, the all-classes value 7 (no class field),
// the dialer string, then the currently selected line. The choice is also left in forwarding_line,
// which ParseClientQuery reads when the answer arrives.
uint32_t ForwardingFamily::GetSettings(FamilyContext& context, const Handle& handle, uint32_t reason,
                                       uint32_t classes) {
  auto modem_reason = forwarding::ModemReason(reason);
  if (!modem_reason) return forwarding::kEInvalidArg;
  std::optional<std::string> mmi = TakeDialerMmi(context);
  bool second = second_line_();
  char text[64];
  {
    std::lock_guard lock(cfu_mutex_);
    if (classes != 0 && classes != 7) {
      std::snprintf(text, sizeof text, "AT+CCFC=%u,2,,,%u\r", *modem_reason, forwarding::ModemClasses(classes));
      // Queries without the voice bit leave the word as the last request set it.
      if (classes & 1) cfu_.forwarding_line = kLineExplicit;
    } else if (classes == 7) {
      cfu_.forwarding_line = kLineFirstNoClass;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,2\r", *modem_reason);
    } else if (mmi && HasPrefix(*mmi, {"*#21#", "*#21*", "*#61#", "*#61*", "*#62#", "*#62*", "*#67#", "*#67*"})) {
      // "*#21**89#" has nine characters and passes; the length test also keeps size() - 4 from
      // wrapping below zero.
      bool line2 = mmi->size() > 8 && mmi->compare(mmi->size() - 4, 4, "*89#") == 0;
      cfu_.forwarding_line = line2 ? kLineSecond : kLineFirstNoClass;
      std::snprintf(text, sizeof text, line2 ? "AT+CCFC=%u,2,,,89\r" : "AT+CCFC=%u,2\r", *modem_reason);
    } else {
      cfu_.forwarding_line = second ? 1 : 0;
      std::snprintf(text, sizeof text, second ? "AT+CCFC=%u,2,,,89\r" : "AT+CCFC=%u,2\r", *modem_reason);
    }
    // Only unconditional queries that include voice or name no class may move the indicator.
    // Classes 7 qualifies through its voice bit. It is set before queueing so that the parser
    // finds it.
    cfu_.query_pending = reason == 1 && (classes == 0 || (classes & 1));
  }
  // The parser holds this and the context by reference, so both must outlive the queued command.
  return Queue(context, handle, text, kApiGetForwarding, [this, &context](const std::string& t, std::string& blob) {
    return ParseClientQuery(context, t, blob);
  });
}

// Registers a number with mode 3. Address and classes must both be flagged in params, though the
// class value may be 0, which lets the dialer string decide. The command is built without its
// final CR so that a delay can be appended.
uint32_t ForwardingFamily::Add(FamilyContext& context, const Handle& handle, uint32_t reason,
                               const ForwardingSettings& settings) {
  if (!(settings.params & forwarding::kParamAddress) || !(settings.params & forwarding::kParamClasses)) {
    return forwarding::kEInvalidArg;
  }
  auto modem_reason = forwarding::ModemReason(reason);
  if (!modem_reason) return forwarding::kEInvalidArg;
  std::string number;
  uint32_t toa = 0;
  if (uint32_t hr = RilAddressToString(settings.address, number, toa)) return hr;
  std::optional<std::string> mmi = TakeDialerMmi(context);
  uint32_t classes = forwarding::ModemClasses(settings.info_classes);
  // Done before the class is chosen, so with this setting the classless branch below is not
  // reached and the dialer string's class field is not examined.
  if (merivane_ && classes == 0) classes = 255;
  bool second = second_line_();
  char text[384];
  bool class_written = true;
  {
    std::lock_guard lock(cfu_mutex_);
    cfu_.forwarding_line = kLineExplicit;
    if (classes == 0) {
      if (mmi && forwarding::SecondLineRequested(*mmi, reason, "*")) {
        cfu_.forwarding_line = kLineSecond;
        std::snprintf(text, sizeof text, "AT+CCFC=%u,3,\"%s\",%u,89", *modem_reason, number.c_str(), toa);
      } else {
        cfu_.forwarding_line = kLineFirstNoClass;
        class_written = false;
        std::snprintf(text, sizeof text, "AT+CCFC=%u,3,\"%s\",%u", *modem_reason, number.c_str(), toa);
      }
    } else {
      // A plain voice request follows the selected line and becomes class 89 while the second one
      // is current. If the dialer string spells out a registration, class 1 is meant literally and
      // stays.
      if (classes == 1 && !(mmi && HasPrefix(*mmi, {"**21*", "**61*", "**62*", "**67*", "*21*", "*61*", "*62*", "*67*"}))) {
        cfu_.forwarding_line = second ? 1 : 0;
        classes = second ? 89 : 1;
      }
      std::snprintf(text, sizeof text, "AT+CCFC=%u,3,\"%s\",%u,%u", *modem_reason, number.c_str(), toa, classes);
    }
  }
  std::string command = text;
  // Only modem reasons 2, 4 and 5 get a delay here; for others a supplied delay is ignored.
  if ((settings.params & forwarding::kParamDelay) && (reason == 3 || reason == 5 || reason == 6)) {
    // The delay's position is fixed, so the empty fields must be counted. With a class the end
    // reads "145,1,,,20"; without one it needs a fourth comma, "145,,,,20".
    std::snprintf(text, sizeof text, class_written ? ",,,%u" : ",,,,%u", settings.delay);
    command += text;
  }
  return Queue(context, handle, command + "\r", kApiAddForwarding, nullptr);
}

// Erases with mode 4. Class 1 follows the selected line unless the dialer string is an erase code,
// and 7 sends no class. With classes 0 the string is tested for a second-line request before the
// registry setting's class 255, and a command without class is the last resort.
uint32_t ForwardingFamily::Remove(FamilyContext& context, const Handle& handle, uint32_t reason, uint32_t classes) {
  auto modem_reason = forwarding::ModemReason(reason);
  if (!modem_reason) return forwarding::kEInvalidArg;
  std::optional<std::string> mmi = TakeDialerMmi(context);
  bool second = second_line_();
  char text[64];
  {
    std::lock_guard lock(cfu_mutex_);
    if (classes != 0 && classes != 7) {
      uint32_t cls = forwarding::ModemClasses(classes);
      if (cls == 1 && !(mmi && HasPrefix(*mmi, {"##21*", "##61*", "##62*", "##67*"}))) {
        cfu_.forwarding_line = second ? 1 : 0;
        cls = second ? 89 : 1;
      } else if (cls == 1) {
        cfu_.forwarding_line = kLineExplicit;
      }
      std::snprintf(text, sizeof text, "AT+CCFC=%u,4,,,%u\r", *modem_reason, cls);
    } else if (classes == 7) {
      cfu_.forwarding_line = kLineExplicit;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,4\r", *modem_reason);
    } else if (mmi && forwarding::SecondLineRequested(*mmi, reason, "#")) {
      cfu_.forwarding_line = kLineSecond;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,4,,,89\r", *modem_reason);
    } else if (merivane_) {
      cfu_.forwarding_line = kLineSecond;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,4,,,255\r", *modem_reason);
    } else {
      cfu_.forwarding_line = kLineFirstNoClass;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,4\r", *modem_reason);
    }
  }
  return Queue(context, handle, text, kApiRemoveForwarding, nullptr);
}

// Status 2 becomes mode 1 and status 1 becomes mode 0. Enabling reason 1 with class 1 on the first
// line thus sends "AT+CCFC=0,1,,,1".
uint32_t ForwardingFamily::SetStatus(FamilyContext& context, const Handle& handle, uint32_t reason, uint32_t classes,
                                     uint32_t status) {
  if (status != 1 && status != 2) return forwarding::kEInvalidArg;
  uint32_t mode = status == 2 ? 1 : 0;
  auto modem_reason = forwarding::ModemReason(reason);
  if (!modem_reason) return forwarding::kEInvalidArg;
  // The registry flag works once: it is cleared here and replaces the caller's classes for this
  // request. As 13 is neither 0, 1 nor 7, it is sent literally whatever the selected line or
  // dialer string. Invalid requests return earlier and leave the flag set.
  if (registry::ReadDword(context, registry::kCfWorkaround) == 1u) {
    registry::WriteDword(context, registry::kCfWorkaround, 0);
    classes = 13;
  }
  std::optional<std::string> mmi = TakeDialerMmi(context);
  bool second = second_line_();
  char text[64];
  {
    std::lock_guard lock(cfu_mutex_);
    if (classes != 0 && classes != 7) {
      uint32_t cls = forwarding::ModemClasses(classes);
      if (cls == 1 && !(mmi && HasPrefix(*mmi, {"*21**11", "#21**11", "*61**11", "#61**11", "*62**11", "#62**11",
                                                "*67**11", "#67**11"}))) {
        cfu_.forwarding_line = second ? 1 : 0;
        cls = second ? 89 : 1;
      } else if (cls == 1) {
        cfu_.forwarding_line = kLineExplicit;
      }
      std::snprintf(text, sizeof text, "AT+CCFC=%u,%u,,,%u\r", *modem_reason, mode, cls);
    } else if (classes == 7) {
      cfu_.forwarding_line = kLineExplicit;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,%u\r", *modem_reason, mode);
    } else if (mmi && forwarding::SecondLineRequested(*mmi, reason, "*#")) {
      cfu_.forwarding_line = kLineSecond;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,%u,,,89\r", *modem_reason, mode);
    } else if (merivane_) {
      cfu_.forwarding_line = kLineSecond;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,%u,,,255\r", *modem_reason, mode);
    } else {
      cfu_.forwarding_line = kLineFirstNoClass;
      std::snprintf(text, sizeof text, "AT+CCFC=%u,%u\r", *modem_reason, mode);
    }
  }
  return Queue(context, handle, text, kApiSetForwardingStatus, nullptr);
}

// Builds the client's records and, for a tracked query, moves the indicator too. Changes go to a
// copy, so an answer that fails to parse leaves the line flags as they were.
uint32_t ForwardingFamily::ParseClientQuery(FamilyContext& context, const std::string& text, std::string& blob) {
  std::lock_guard lock(cfu_mutex_);
  CfuState copy = cfu_;
  bool tracking = cfu_.query_pending;
  // After a first-line query without class, a line the answer does not mention counts as off. In
  // the other cases it keeps its earlier flag.
  if (tracking && cfu_.forwarding_line == kLineFirstNoClass) copy.Reset();
  std::vector<ForwardingSettings> records;
  uint32_t hr = forwarding::ParseForwardingLines(text, second_line_(), [&](uint32_t status, uint32_t cls) {
    // With false, a status other than 0 or 1 leaves the indicator unchanged, unlike in the
    // driver's own query.
    if (tracking) forwarding::UpdateIndicator(copy, status, cls, false);
  }, records);
  if (hr) return hr;
  blob = Records(records);
  if (tracking) {
    cfu_.query_pending = false;
    cfu_.forwarding_line = kLineAfterQuery;
    // Only the indicator fields are copied back; the rest of the copy was never changed.
    cfu_.cphs = copy.cphs;
    cfu_.line1 = copy.line1;
    cfu_.line2 = copy.line2;
    uint32_t state = cfu_.usim_cfis ? forwarding::StateFromFlags(cfu_.line1, cfu_.line2)
                                    : forwarding::StateFromCphs(cfu_.cphs);
    cfu_.state = state;
    registry::WriteDword(context, registry::kCfuState, state);
    context.SetNamedEvent(u"RIL_CFU_UPDATE_EVENT");
    TraceCfuState(context, state);
  }
  return forwarding::kOk;
}

bool ForwardingFamily::QueueUnconditionalQuery(FamilyContext& context) {
  // FollowForwardingChange recognises the answer by this exact text, so a change here must be made
  // there as well.
  return context.QueueInternal(kApiGetForwarding, "AT+CCFC=0,2\r", 0, context.Timeout(CoreTimeout::kApiDefault),
                               [this, &context](const std::string& t, std::string& blob) {
                                 return ParseUnconditionalQuery(context, t, blob);
                               });
}

// Unlike the client parser, it starts from both lines off and counts any status but 1 as disabled,
// so the answer alone decides the indicator. The result then goes to the SIM, the registry and the
// clients, in that order of calls.
uint32_t ForwardingFamily::ParseUnconditionalQuery(FamilyContext& context, const std::string& text,
                                                   std::string& blob) {
  std::lock_guard lock(cfu_mutex_);
  CfuState copy = cfu_;
  copy.Reset();
  std::vector<ForwardingSettings> records;
  uint32_t hr = forwarding::ParseForwardingLines(text, second_line_(), [&](uint32_t status, uint32_t cls) {
    forwarding::UpdateIndicator(copy, status, cls, true);
  }, records);
  if (hr) return hr;
  blob = Records(records);
  cfu_.cphs = copy.cphs;
  cfu_.line1 = copy.line1;
  cfu_.line2 = copy.line2;
  cfu_.forwarding_line = kLineAfterQuery;
  uint32_t timeout = context.Timeout(CoreTimeout::kApiDefault);
  char command[96];
  uint32_t state = 0;
  if (cfu_.usim_cfis) {
    state = forwarding::StateFromFlags(cfu_.line1, cfu_.line2);
    // The digit completes the status octet, 01 for forwarding on and 00 for off; the other bytes
    // of the record are written as FF.
    std::snprintf(command, sizeof command, "AT+CRSM=220,28619,1,4,16,FF0%xFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r",
                  cfu_.line1 ? 1u : 0u);
    context.QueueInternal(kApiSimFile, command, 0, timeout, nullptr);
    if (cfu_.second_record) {
      std::snprintf(command, sizeof command, "AT+CRSM=220,28619,2,4,16,FF0%xFFFFFFFFFFFFFFFFFFFFFFFFFFFF\r",
                    cfu_.line2 ? 1u : 0u);
      context.QueueInternal(kApiSimFile, command, 0, timeout, nullptr);
    }
  } else {
    state = forwarding::StateFromCphs(cfu_.cphs);
    // Both nibbles are 5 or A after the reset and updates, so this prints two hex digits and no
    // padding blank.
    std::snprintf(command, sizeof command, "AT+CRSM=214,28435,0,0,1,%2X\r", cfu_.cphs);
    context.QueueInternal(kApiSimFile, command, 0, timeout, nullptr);
  }
  // The state is stored and announced without looking at the outcome of the SIM writes queued
  // above.
  cfu_.state = state;
  registry::WriteDword(context, registry::kCfuState, state);
  context.SetNamedEvent(u"RIL_CFU_UPDATE_EVENT");
  TraceCfuState(context, state);
  uint32_t all = 0xFFFFFFFE;
  context.Broadcast(kNotifyMisc, std::string_view(reinterpret_cast<const char*>(&all), 4));
  return forwarding::kOk;
}

ForwardingFamily::~ForwardingFamily() {
  {
    // Setting the flag under the mutex keeps the worker from missing the wake-up between its test
    // and its wait. The join must finish before the mutexes and the state the worker uses are
    // destroyed.
    std::lock_guard lock(worker_mutex_);
    worker_stop_ = true;
  }
  worker_cv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

// A call while a worker is still polling, or once the family is ending, does nothing.
void ForwardingFamily::StartCfuQuery(FamilyContext& context) {
  std::unique_lock lock(worker_mutex_);
  if (!worker_done_ || worker_stop_) return;
  // A finished worker stays joinable, and assigning a new thread over a joinable one would
  // terminate the program.
  if (worker_.joinable()) {
    lock.unlock();
    worker_.join();
    lock.lock();
  }
  // Set before the thread exists, so a second start or a wait that follows at once sees the worker
  // as running.
  worker_done_ = false;
  worker_ = std::thread([this, &context] { CfuQueryWorker(context); });
}

// Returns true at once when no worker was ever started.
bool ForwardingFamily::WaitCfuQueryDone(uint32_t ms) {
  std::unique_lock lock(worker_mutex_);
  return worker_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return worker_done_; });
}

// 600 polls of 100 ms give the SIM about a minute to register. After that the worker ends without
// a query and the indicator stays as it was.
void ForwardingFamily::CfuQueryWorker(FamilyContext& context) {
  std::unique_lock lock(worker_mutex_);
  for (int poll = 0; poll < kRegistrationPolls && !worker_stop_; ++poll) {
    if (context.Registered()) {
      // Released before cfu_mutex_ is taken, so the two locks are not nested and a stop request
      // need not wait for the queueing.
      lock.unlock();
      context.Trace("<CFU> registered, query CFU\r\n");
      {
        std::lock_guard cfu(cfu_mutex_);
        cfu_.Reset();
      }
      QueueUnconditionalQuery(context);
      // Taken again because worker_done_ below must change under this mutex.
      lock.lock();
      break;
    }
    // A wait on the condition rather than a plain sleep, so the destructor ends the pause at once.
    worker_cv_.wait_for(lock, std::chrono::milliseconds(kRegistrationPollMs), [this] { return worker_stop_; });
  }
  worker_done_ = true;
  worker_cv_.notify_all();
}

}  // namespace ril
