// The SIM-ready thread: after the radio is turned on it reads the emergency numbers of the SIM,
// waits until the SIM answers, sets up the message indications once the SIM is unlocked, asks
// for the identity, sets up cell broadcast from the user's settings, reads the USIM phonebook
// layout and waits until the phonebook count is stable. Each wait ends at once when the thread
// is told to quit (radio off, driver stop, a SIM that is gone); the completion of its commands
// (completion.cc) sets the events it waits on.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/parse.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/families/sim/sim.h"

namespace ril {
namespace {

constexpr uint32_t kApiCellBroadcast = 122;
constexpr uint32_t kEccFileId = 28599;  // 6FB7
constexpr size_t kMaxListText = 260;     // the channel and language lists, with their terminator

uint32_t ParseUserIdentity(const std::string& text, std::string& blob) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  const char* cr = std::strchr(p, '\r');
  if (!cr || cr[1] != '\n') return kHrFail;
  blob.assign(256, '\0');
  std::memcpy(blob.data(), p, static_cast<size_t>(std::min<ptrdiff_t>(cr - p, 255)));
  return 0;
}

// A cell-broadcast setting that cannot be read counts as -1.
int64_t CellBroadcastValue(SettingsStore& settings, const std::string& key, const char* name) {
  auto v = settings.GetDword(Root::kCurrentUser, key, name);
  return v ? static_cast<int64_t>(static_cast<int32_t>(*v)) : -1;
}

}  // namespace

std::vector<std::string> RilDriver::EmergencyNumbers() const {
  std::lock_guard lock(sim_files_mutex_);
  return emergency_numbers_;
}

sim::PhonebookTable RilDriver::UsimPhonebookFiles() const {
  std::lock_guard lock(sim_files_mutex_);
  return usim_phonebook_;
}

namespace {
thread_local bool on_sim_ready_thread = false;
}  // namespace

bool RilDriver::SimReadyPassEnding() const { return on_sim_ready_thread && (sim_quit_ || exit_); }

void RilDriver::StartSimReady() {
  std::lock_guard lock(sim_mutex_);
  if (sim_thread_.joinable()) {
    // Every wait of the running pass ends at once; it may be waiting for this very thread.
    sim_quit_ = true;
    sim_quit_event_.Set();
    sim_state_event_.Set();
    indication_event_.Set();
    phonebook_event_.Set();
    ecc_event_.Set();
    pbr_event_.Set();
    sim_thread_.join();
  }
  sim_quit_ = false;
  sim_quit_event_.Reset();
  sim_thread_ = std::thread([this] {
    on_sim_ready_thread = true;
    SimReadyThread();
  });
}

void RilDriver::SignalSimReadyQuit() {
  sim_quit_ = true;
  sim_quit_event_.Set();
  sim_state_event_.Set();
  indication_event_.Set();
  phonebook_event_.Set();
  ecc_event_.Set();
  pbr_event_.Set();
}

void RilDriver::StopSimReady() {
  std::lock_guard lock(sim_mutex_);
  sim_quit_ = true;
  sim_quit_event_.Set();
  sim_state_event_.Set();
  indication_event_.Set();
  phonebook_event_.Set();
  ecc_event_.Set();
  pbr_event_.Set();
  if (sim_thread_.joinable() && sim_thread_.get_id() != std::this_thread::get_id()) sim_thread_.join();
}

bool RilDriver::SimWait(Event& event, uint32_t timeout_ms) {
  if (sim_quit_ || exit_) return false;
  event.Wait(timeout_ms);
  return !sim_quit_ && !exit_;
}

bool RilDriver::SimSleep(uint32_t ms) {
  sim_quit_event_.Wait(ms);
  return !sim_quit_ && !exit_;
}

// Queues the read of a SIM file's header and waits for its answer. The parsed header is kept in
// `slot` too, for the parsers of the file's records. Nothing when the read cannot be queued, the
// wait ends early or the answer holds no header.
std::optional<sim::FileHeader> RilDriver::ReadSimFileHeader(const std::string& text, const char* prefix,
                                                            uint32_t options, uint32_t api,
                                                            std::optional<sim::FileHeader>& slot, Event& answered,
                                                            uint32_t timeout) {
  auto parser = [this, prefix, &slot, &answered](const std::string& answer_text, std::string& blob) -> uint32_t {
    auto answer = sim::ParseSimAnswer(answer_text, prefix, true);
    std::optional<sim::FileHeader> header;
    if (answer && answer->Ok()) header = sim::ParseFileHeader(answer->data);
    {
      std::lock_guard lock(sim_files_mutex_);
      slot = header;
    }
    answered.Set();
    if (!header) return kHrFail;
    blob = sim::SimResponseRecord(*answer);
    return 0;
  };
  answered.Reset();
  uint32_t id = 0;
  if (!QueueCmd(nullptr, text, options, api, parser, std::nullopt, id, timeout)) return std::nullopt;
  if (!SimWait(answered, timeout)) return std::nullopt;
  std::lock_guard lock(sim_files_mutex_);
  return slot;
}

// Emergency numbers on the SIM: the header of file 6FB7, then its contents (one read of a
// transparent file, or one read per record). The reads are queued and not waited for; their
// parser keeps the numbers.
void RilDriver::ReadEmergencyNumbers() {
  auto timing = GetApiInfo(kApiSimFile);
  {
    std::lock_guard lock(sim_files_mutex_);
    ecc_header_.reset();
    emergency_numbers_.clear();
  }
  auto record_parser = [this](const std::string& text, std::string& blob) -> uint32_t {
    auto answer = sim::ParseSimAnswer(text, "+CRSM: ", true);
    if (!answer || !answer->Ok()) return kHrFail;
    // A record of the USIM file holds the number in its first 3 bytes, then alpha and category.
    std::lock_guard lock(sim_files_mutex_);
    uint32_t structure = ecc_header_ ? ecc_header_->structure : sim::FileHeader::kTransparent;
    for (std::string& n : sim::DecodeSimEmergencyNumbers(answer->data, structure)) {
      emergency_numbers_.push_back(std::move(n));
    }
    blob = sim::SimResponseRecord(*answer);
    return 0;
  };
  char text[64];
  std::snprintf(text, sizeof text, "AT+CRSM=192,%u\r", kEccFileId);
  // Set before the read goes out: a failed answer clears it.
  ecc_read_flag_ = true;
  auto header = ReadSimFileHeader(text, "+CRSM: ", kOptEccFile, kApiSimState, ecc_header_, ecc_event_, timing.second);
  if (!ecc_read_flag_ || !header) return;
  uint32_t id = 0;
  for (uint32_t i = 0; i < header->count && i < 256; ++i) {
    if (header->structure == sim::FileHeader::kTransparent) {
      std::snprintf(text, sizeof text, "AT+CRSM=176,%u,%u,0,%u\r", kEccFileId, i, header->length);
    } else {
      std::snprintf(text, sizeof text, "AT+CRSM=178,%u,%u,4,%u\r", kEccFileId, i + 1, header->length);
    }
    if (!QueueCmd(nullptr, text, kOptEccFile, kApiSimState, record_parser, std::nullopt, id, timing.second)) break;
  }
}

// The user's cell-broadcast channels and languages (HKCU ControlPanel\CellBroadcast), or all
// broadcasts when none are configured.
void RilDriver::SetUpCellBroadcast() {
  const std::string key = "ControlPanel\\CellBroadcast";
  uint32_t timeout = GetApiInfo(kApiCellBroadcast).second;
  auto queue = [&](const std::string& text) {
    return QueueInternalCmd(kNoApiId, text, 0, timeout, nullptr, std::nullopt, 5, 5, 3000);
  };
  int64_t enable = CellBroadcastValue(*settings_, key, "Enable");
  int64_t ch0 = CellBroadcastValue(*settings_, key, "CH0");
  int64_t language = CellBroadcastValue(*settings_, key, "Language");
  int64_t total = CellBroadcastValue(*settings_, key, "TotalItems");
  if (enable == -1 || enable == 0 || ((ch0 == -1 || ch0 == 0) && (total == -1 || total == 0))) {
    queue("AT+CSCB=1\r");
    return;
  }
  // The tables hold kMaxCellBroadcastItems entries; a larger TotalItems is cut to them.
  size_t items = total > 0 ? std::min<size_t>(static_cast<size_t>(total), kMaxCellBroadcastItems) : 0;
  for (size_t n = 0; n < items; ++n) {
    std::string item = key + "\\item" + std::to_string(n);
    auto number = settings_->GetDword(Root::kCurrentUser, item, "Number");
    auto checked = settings_->GetDword(Root::kCurrentUser, item, "bChecked");
    if (!number || !checked) break;
    cb_channel_[n] = *number;
    cb_checked_[n] = *checked;
  }
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  if (ch0 > 0) ranges.emplace_back(0, 0);
  for (size_t n = 0; n < items; ++n) {
    if (cb_checked_[n]) ranges.emplace_back(cb_channel_[n], cb_channel_[n]);
  }
  uint32_t languages = language >= 0 && language <= 15 ? 1u << (language + 1) : 1u;
  queue("AT+CSCB=1\r");
  queue("AT+CSCB=0,\"" + BuildRangeList(ranges, kMaxListText) + "\",\"" + BuildClassList(languages, kMaxListText) +
        "\";+CSAS\r");
}

// The USIM phonebook reference file (4F30): its header, then up to four records, whose files
// make the phonebook layout.
void RilDriver::ReadUsimPhonebookLayout() {
  auto timing = GetApiInfo(kApiSimFile);
  {
    std::lock_guard lock(sim_files_mutex_);
    pbr_header_.reset();
    usim_phonebook_ = sim::PhonebookTable{};
    usim_phonebook_.Reset();
  }
  auto header = ReadSimFileHeader("AT+PHSM=192,0,0,0,15\r", "+PHSM: ", 0, kApiSimFile, pbr_header_, pbr_event_,
                                  timing.second);
  if (!header) return;
  uint32_t id = 0;
  Trace("[RIL]the PBR actual size of record: %u\r\n", header->count);
  if (header->count > 4) {
    Trace("[RIL]Error! the PBR actual size of record: %u\r\n", header->count);
    return;
  }
  {
    std::lock_guard lock(sim_files_mutex_);
    usim_phonebook_.record_length = header->structure == sim::FileHeader::kRecords ? header->length : 0;
    usim_phonebook_.record_count = usim_phonebook_.record_length ? header->count : 0;
  }
  for (uint32_t i = 1; i <= header->count; ++i) {
    auto record_parser = [this, i](const std::string& text, std::string& blob) -> uint32_t {
      auto answer = sim::ParseSimAnswer(text, "+PHSM: ", true);
      if (!answer) return kHrFail;
      if (answer->Ok()) {
        std::lock_guard lock(sim_files_mutex_);
        usim_phonebook_.AddRecord(answer->data, i - 1);
      } else {
        Trace("[RIL]Error:Wrong SW1:%x , SW2:%x !\r\n", answer->sw1, answer->sw2);
      }
      blob = sim::SimResponseRecord(*answer);
      return 0;
    };
    char text[48];
    std::snprintf(text, sizeof text, "AT+PHSM=178,0,%u,4,%u\r", i, header->length);
    if (!QueueCmd(nullptr, text, 0, kApiSimFile, record_parser, std::nullopt, id, timing.second)) break;
  }
}

void RilDriver::SimReadyThread() {
  uint32_t init_timeout = config_.timeout_cmd_init;
  ReadEmergencyNumbers();
  if (sim_quit_ || exit_) return;

  // SIM state: ask until the SIM answers.
  state_ &= ~kStateSimReady;
  auto sim_timing = GetApiInfo(kApiSimState);
  while (!(state_ & kStateSimReady)) {
    sim_state_event_.Reset();
    // The SIM family's lock-state answer, as for a client's query.
    auto parse = [this](const std::string& text, std::string& blob) {
      return SimFamily::ParseLockStateAnswer(*family_context_, text, blob);
    };
    if (!QueueInternalCmd(kApiSimState, "AT+CPIN?\r", kOptSimState, sim_timing.second, parse, std::nullopt, 0, 0, 0)) {
      Trace("[RIL-CPIN?] 2\r\n");
      break;
    }
    if (!SimWait(sim_state_event_, sim_timing.second)) return;
    if (!(state_ & kStateSimReady) && !SimSleep(timing_.cpin_poll_ms)) return;
  }
  Trace("[RIL-CPIN?] 3\r\n");

  // Phase 2: message indications once the SIM is unlocked.
  Trace("[RIL]SimReadyPhase2\r\n");
  QueueInternalCmd(kNoApiId, "AT+SIMTYPE\r", kOptUrgent, init_timeout,
                   [this](const std::string& text, std::string&) -> uint32_t {
                     auto type = sim::ParseSimType(text);
                     if (!type) return kHrFail;
                     sim_type_ = *type;
                     return 0;
                   },
                   std::nullopt, 0, 0, 0);
  state_ &= ~kStateIndications;
  if (!SimSleep(timing_.indication_settle_ms)) return;
  while (true) {
    if (ready_state_ & kReadyUnlocked) {
      indication_event_.Reset();
      if (!QueueInternalCmd(kNoApiId, "AT+CNMI=1,2,2,2,0\r", kOptIndications, init_timeout, nullptr,
                            std::nullopt, 0, 0, 0)) {
        break;
      }
      if (!SimWait(indication_event_, init_timeout)) {
        Trace("[RIL-SIM] m_fQuitReadyStateThread\r\n");
        return;
      }
    }
    if (state_ & kStateIndications) {
      SetReadyState(kReadyIndications);
      break;
    }
    if (!SimSleep(timing_.indication_poll_ms)) {
      Trace("[RIL-SIM] m_fQuitReadyStateThread\r\n");
      return;
    }
  }

  // Phase 3: identity, cell broadcast, phonebook.
  Trace("[RIL]SimReadyPhase3\r\n");
  QueueInternalCmd(kApiImsi, "AT+CIMI\r", 0, GetApiInfo(kApiImsi).second, ParseUserIdentity, std::nullopt, 5, 5,
                   3000);
  // The families' SIM-ready steps: the operator-name cache (it waits for the SIM-file readers),
  // the line-2 mailbox record.
  for (const auto& family : families_) family->OnSimReady(*family_context_);
  if (sim_quit_ || exit_) return;
  SetUpCellBroadcast();
  state_ &= ~kStatePhonebookStable;
  last_phonebook_used_ = -1;
  if (sim_type_ == 2 && settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableTransferToPHSM").value_or(0) == 1) {
    ReadUsimPhonebookLayout();
    if (sim_quit_ || exit_) return;
  }
  QueueInternalCmd(kNoApiId, "AT+CPBS=\"SM\"\r", 0, init_timeout, nullptr, std::nullopt, 0, 0, 0);
  while (true) {
    if (sim_access_mode_) {
      Trace("[RIL-Sap]Device is at CR mode!\r\n");
      return;
    }
    if (ready_state_ & kReadyUnlocked) {
      phonebook_event_.Reset();
      if (!QueueInternalCmd(kNoApiId, "AT+CPBS?\r", kOptPhonebookPoll, init_timeout, nullptr, std::nullopt, 0, 0,
                            0)) {
        return;
      }
      if (!SimWait(phonebook_event_, init_timeout)) return;
    }
    if (state_ & kStatePhonebookStable) {
      SetReadyState(kReadyPhonebook);
      return;
    }
    if (!SimSleep(timing_.phonebook_poll_ms)) return;
  }
}

}  // namespace ril
