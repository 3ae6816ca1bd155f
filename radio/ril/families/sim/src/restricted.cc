// Restricted SIM access (+CRSM, or +PHSM for the USIM phonebook files) and the record status,
// with the phone state kept beside the SIM's files: the message-waiting count, the forwarding
// indication per line (EF_CFIS and the CPHS flags), the mailbox write block.
#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sim/sim.h"

namespace ril {
namespace {


// Bits that say which fields of SimCommandParameters the caller filled in.
constexpr uint32_t kParamFile = 0x1, kParamP1 = 0x2, kParamP2 = 0x4, kParamP3 = 0x8;
constexpr uint32_t kReadBinary = 176, kReadRecord = 178, kGetResponse = 192, kUpdateBinary = 214,
                   kUpdateRecord = 220, kStatus = 242;
// The longest data of one command: P3 is one octet.
constexpr size_t kMaxData = 255;
// The number part at the end of a mailbox record: length, type, ten BCD octets, two identifiers.
constexpr size_t kDialNumberOctets = 14;
// Maker notification: the SIM holds a second line's mailbox and that line is current.
constexpr uint32_t kNotifyMailboxLine2 = 0x00400008;

std::optional<uint32_t> ModemCommand(uint32_t command) {
  static constexpr uint32_t kCodes[] = {kReadBinary, kReadRecord, kGetResponse, kUpdateBinary, kUpdateRecord, kStatus};
  // Commands count from 1; without this test 0 would index in front of the table.
  if (command < 1 || command > 6) return std::nullopt;
  return kCodes[command - 1];
}

bool IsMailboxFile(uint32_t file) {
  return file == SimFamily::kFileMailbox || file == SimFamily::kFileMailboxDialling ||
         file == SimFamily::kFileMailboxExt || file == SimFamily::kFileMailboxDiallingExt;
}

}  // namespace

// Which status byte a forwarding-file write sets: the line of the last forwarding request, but
// only when the SIM has a second line to offer; otherwise line 1.
bool SimFamily::LineSelected(int line) {
  // Reads the shared forwarding state without locking or testing forwarding_, so the caller must
  // hold CfuMutex() and have a forwarding family.
  const forwarding::CfuState& cfu = forwarding_->Cfu();
  if (!(cfu.second_record && alternate_lines_)) return line == 1;
  switch (cfu.forwarding_line) {
    case 0: return line == 1;
    case 1: return line == 2;
    case 2: return true;
    default: return false;
  }
}

// forwarding_ is used untested; the callers check it first.
void SimFamily::DeliverCfu(FamilyContext& context, uint32_t state) { forwarding_->DeliverCfuState(context, state); }

// Checks the request, adjusts the data for files whose state is kept here, builds the command text
// and queues it. The order matters: the record number is settled before the text and the capture
// kind are made from it, and the data is rewritten before it is turned into hex. Returns the
// request id or an error.
uint32_t SimFamily::SendRestrictedSimCmd(FamilyContext& context, const Handle& handle, uint32_t command,
                                         const SimCommandParameters& p, std::string_view data) {
  auto code = ModemCommand(command);
  if (!code) return sim::kEInvalidArg;
  bool has_file = p.params & kParamFile;
  uint32_t file = has_file ? p.file : 0;
  // P1 to P3 count as a group: unless all three are given, none is put into the command.
  bool all_p = (p.params & (kParamP1 | kParamP2 | kParamP3)) == (kParamP1 | kParamP2 | kParamP3);
  // The data must fit one command and agree with the length the command names.
  if (data.size() > kMaxData || (all_p && !data.empty() && p.p3 != data.size()) || (all_p && p.p3 > kMaxData) ||
      (all_p && (p.p1 > 255 || p.p2 > 255))) {
    return sim::kEInvalidArg;
  }
  // While the registry value is nonzero, record updates of the four mailbox files fail before
  // anything is queued; reads still pass.
  if (*code == kUpdateRecord && IsMailboxFile(file) &&
      registry::ReadDword(context, registry::kBlockWriteMbdn).value_or(0) != 0) {
    return sim::kEFail;
  }
  std::string payload(data);
  if (*code == kUpdateRecord && file == kFileMwis && payload.size() >= 2) {
    uint8_t count = 0;
    // Octet 1 is the message count. With the waiting bit clear it becomes 0, and with it set it is
    // the special message count if one is pending, otherwise 0xFF.
    if (payload[0] & 1) {
      // The exchange takes the pending mark, so one special count goes into one write.
      count = special_message_.exchange(false) ? static_cast<uint8_t>(special_count_.load()) : 0xFF;
    }
    payload[1] = static_cast<char>(count);
  }
  char buf[64];
  std::string text;
  bool redirected = false;
  if (sim_type_ == 2 && transfer_to_phsm_ && has_file) {
    std::optional<uint16_t> index;
    {
      std::lock_guard lock(table_mutex_);
      index = table_.Lookup(file);
    }
    // A file in the phonebook table is addressed by its index instead of its id: file 0x4F30,
    // index 0, read as a record starts "AT+PHSM=178,0". A file not in the table goes out as +CRSM.
    if (index) {
      std::snprintf(buf, sizeof buf, "AT+PHSM=%u,%u", *code, *index);
      text = buf;
      redirected = true;
      std::snprintf(buf, sizeof buf, "[RIL]CRSM --> PHSM!! fileID: %u --> index: %u\r\n", file, *index);
      context.Trace(buf);
    }
  }
  if (!redirected) {
    std::snprintf(buf, sizeof buf, "AT+CRSM=%u", *code);
    text = buf;
    if (has_file) {
      std::snprintf(buf, sizeof buf, ",%u", file);
      text += buf;
    }
  }
  uint32_t p1 = p.p1;
  // The second line's mailbox is the record after line 1's when the SIM has one and line 2 is
  // the current line.
  if (line2_vmn_ && all_p && (file == kFileMailbox || file == kFileMailboxDialling) &&
      (*code == kReadRecord || *code == kUpdateRecord) && p1 == 1 && p.p2 == 4 && line2_mailbox_ && forwarding_ &&
      forwarding_->SecondLine()) {
    p1 = 2;
  }
  if (all_p) {
    std::snprintf(buf, sizeof buf, ",%u,%u,%u", p1, p.p2, p.p3);
    text += buf;
  }
  if (forwarding_ && has_file && file == kFileCfis && *code == kReadRecord) pending_ |= kPendingCfis1;
  // The CPHS forwarding flags read from their start: the answer sets the forwarding state.
  if (forwarding_ && has_file && file == kFileCff && *code == kReadBinary && all_p && p.p1 == 0 && p.p2 == 0) {
    pending_ |= kPendingCff;
  }
  bool cfis_line1_read = forwarding_ && has_file && file == kFileCfis && *code == kReadRecord && all_p &&
                         p1 == 1 && p.p2 == 4 && p.p3 == 16;
  if (forwarding_ && has_file && file == kFileCfis && *code == kUpdateRecord && payload.size() >= 2) {
    // Held while both lines' status is changed and delivered, since ParseRestrictedAnswer changes
    // the same state from answers.
    std::lock_guard lock(forwarding_->CfuMutex());
    forwarding::CfuState& cfu = forwarding_->Cfu();
    bool active = payload[1] & 1;
    // Bit 0 alone changes; the other bits of the kept status stay.
    auto set = [active](uint8_t& status) { status = static_cast<uint8_t>((status & ~1u) | (active ? 1u : 0u)); };
    if (LineSelected(1)) set(cfu.cfis_line1);
    if (LineSelected(2)) set(cfu.cfis_line2);
    DeliverCfu(context, forwarding::StateFromFlags(cfu.cfis_line1 & 1, cfu.cfis_line2 & 1));
    if (cfu.second_record) {
      context.QueueInternal(kApiSimFile,
                            (cfu.cfis_line2 & 1) ? "AT+CRSM=220,28619,2,4,16,0201FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r"
                                                 : "AT+CRSM=220,28619,2,4,16,0200FFFFFFFFFFFFFFFFFFFFFFFFFFFF\r",
                            0, context.Timeout(CoreTimeout::kApiDefault),
                            [this, &context](const std::string& t, std::string& blob) {
                              return ParseRestrictedAnswer(context, t, "+CRSM: ", blob);
                            });
    }
    payload[1] = static_cast<char>(cfu.cfis_line1);
  }
  if (forwarding_ && has_file && file == kFileCff && *code == kUpdateBinary && !payload.empty()) {
    std::lock_guard lock(forwarding_->CfuMutex());
    forwarding::CfuState& cfu = forwarding_->Cfu();
    // The CPHS flags use one nibble per line, 0xA for active and 0x5 for inactive. The request's
    // state is read from the low nibble, whichever line it is for.
    uint8_t nibble = (payload[0] & 0xF) == 0xA ? 0xA : 0x5;
    bool line1 = true, line2 = false;
    if (cfu.alternate_lines || alternate_lines_) {
      line1 = cfu.forwarding_line == 0 || cfu.forwarding_line == 2;
      line2 = cfu.forwarding_line == 1 || cfu.forwarding_line == 2;
    }
    if (line1) cfu.cff = static_cast<uint8_t>((cfu.cff & 0xF0) | nibble);
    if (line2) cfu.cff = static_cast<uint8_t>((cfu.cff & 0x0F) | nibble << 4);
    DeliverCfu(context, forwarding::StateFromCphs(cfu.cff));
    // Both lines share this octet, so it is sent with the other line's kept nibble in it.
    payload.assign(1, static_cast<char>(cfu.cff));
  }
  if (!payload.empty()) text += "," + BytesToHex(payload);
  uint32_t api = kApiSimFile;
  // Mailbox reads get an api code per line, from which the capture kind below is derived; the
  // parser then knows whose name the record holds.
  if (override_vmail_alpha_ && file == kFileMailbox && *code == kReadRecord && all_p && p.p2 == 4) {
    if (p1 == 1) api = kApiMailboxLine1;
    if (p1 == 2) api = kApiMailboxLine2;
  }
  uint32_t capture = api == kApiMailboxLine1 ? 1 : api == kApiMailboxLine2 ? 2 : 0;
  std::string prefix = redirected ? "+PHSM: " : "+CRSM: ";
  uint32_t id = Queue(context, handle, text + "\r", 0, api,
                      [this, &context, prefix, capture](const std::string& t, std::string& blob) {
                        return ParseRestrictedAnswer(context, t, prefix, blob, capture);
                      });
  if (cfis_line1_read && id < 0x80000000u) QueueCfisLine2Read(context);
  return id;
}

// Line 2's forwarding-indication record, read behind line 1's so that the kept forwarding state
// has both lines. Its answer is parsed also when the SIM refuses it (no second record then).
void SimFamily::QueueCfisLine2Read(FamilyContext& context) {
  context.QueueInternal(kApiSimFile, "AT+CRSM=178,28619,2,4,16\r", kOptParseAlways,
                        context.Timeout(CoreTimeout::kApiDefault),
                        [this, &context](const std::string& t, std::string& blob) {
                          // The mark of line 1 belongs to line 1's answer, gone by now.
                          pending_.fetch_and(~static_cast<uint32_t>(kPendingCfis1));
                          MarkPending(kPendingCfis2);
                          uint32_t hr = ParseRestrictedAnswer(context, t, "+CRSM: ", blob);
                          // Text that cannot be parsed returns before ParseRestrictedAnswer takes
                          // the marks, so this one is removed here and cannot reach a later
                          // answer.
                          if (hr != sim::kOk) pending_.fetch_and(~static_cast<uint32_t>(kPendingCfis2));
                          return hr;
                        });
}

bool SimFamily::StoreVoicemailName(FamilyContext& context, std::u16string_view name, uint32_t kind) {
  if (name.empty()) return false;
  if (kind == 2) return true;
  if (kind != 1) return false;
  auto text = FromUnicode(Encoding::Utf8, name, 256);
  return text && context.SetString(Hive::kLocalMachine, std::string(registry::kResOverName.key),
                                   std::string(registry::kResOverName.name), *text);
}

// Handles the answers of the restricted commands: fills the blob, stores a captured mailbox name,
// then applies the data to whatever state the pending marks name. A parsed answer gives kOk even
// when the SIM refused the command, since the status words travel in the blob.
uint32_t SimFamily::ParseRestrictedAnswer(FamilyContext& context, const std::string& text, std::string_view prefix,
                                          std::string& blob, uint32_t capture) {
  auto answer = sim::ParseSimAnswer(text, prefix);
  if (!answer) return sim::kEFail;
  blob = sim::SimResponseRecord(*answer);
  const std::string& d = answer->data;
  // The alpha identifier is the record without its 14-octet number part, unused octets removed.
  if (capture && override_vmail_alpha_ && d.size() > kDialNumberOctets) {
    // A record of 30 octets leaves 16 for the name, from which trailing 0xFF octets are then cut.
    std::string_view alpha(d.data(), d.size() - kDialNumberOctets);
    while (!alpha.empty() && static_cast<uint8_t>(alpha.back()) == 0xFF) alpha.remove_suffix(1);
    if (auto name = SimAlphaToUnicode(alpha, 256)) StoreVoicemailName(context, *name, capture);
  }
  // Takes all marks at once, so each is served by one answer. A mark whose data turns out too
  // short below is used up as well.
  uint32_t pending = pending_.exchange(0);
  if ((pending & kPendingLine2Mailbox) && line2_vmn_ && !d.empty()) {
    // Data in the answer proves that the record exists; from now on SendRestrictedSimCmd can turn
    // a line-1 mailbox access into one of record 2.
    line2_mailbox_ = true;
    if (forwarding_ && forwarding_->SecondLine()) context.Broadcast(kNotifyMailboxLine2, {});
  }
  // The USIM service table's mailbox, message-waiting and forwarding-indication services.
  if ((pending & kPendingServiceFlags) && d.size() >= 7) {
    // The three bits are cleared first so that a service the table lacks loses its flag. Service n
    // is bit (n - 1) % 8 of octet (n - 1) / 8: service 47 is octet 5, mask 0x40.
    uint32_t flags = support_flags_ & ~(sim::kSupportMailbox | sim::kSupportMwis | sim::kSupportCfis);
    if (static_cast<uint8_t>(d[5]) & 0x40) flags |= sim::kSupportMailbox;
    if (static_cast<uint8_t>(d[5]) & 0x80) flags |= sim::kSupportMwis;
    if (static_cast<uint8_t>(d[6]) & 0x01) flags |= sim::kSupportCfis;
    support_flags_ = flags;
  }
  // Everything below belongs to the forwarding state and dereferences forwarding_.
  if (!forwarding_) return sim::kOk;
  std::lock_guard lock(forwarding_->CfuMutex());
  forwarding::CfuState& cfu = forwarding_->Cfu();
  if ((pending & kPendingCff) && !d.empty()) {
    cfu.cff = static_cast<uint8_t>(d[0]);
    DeliverCfu(context, forwarding::StateFromCphs(cfu.cff));
  }
  if ((pending & kPendingCfis1) && d.size() >= 2) {
    cfu.cfis_line1 = static_cast<uint8_t>(d[1]);
    cfu.usim_cfis = true;
    DeliverCfu(context, forwarding::StateFromFlags(cfu.cfis_line1 & 1, cfu.cfis_line2 & 1));
  }
  if (pending & kPendingCfis2) {
    if (d.size() >= 2) {
      cfu.cfis_line2 = static_cast<uint8_t>(d[1]);
      cfu.second_record = true;
      DeliverCfu(context, forwarding::StateFromFlags(cfu.cfis_line1 & 1, cfu.cfis_line2 & 1));
    } else {
      cfu.second_record = false;
    }
  }
  return sim::kOk;
}

uint32_t SimFamily::GetSimRecordStatus(FamilyContext& context, const Handle& handle, uint32_t file) {
  if ((sim_type_ == 2 || sim_type_ == 3) && file == kFileDir && !eons_.IsDone()) {
    context.Trace("[RIL]EFust has not read yet, read EFust before reading EF-2F00\r\n");
    // File 28472 is 0x6F38, the USIM service table. Seven octets are asked for because the flags
    // sit in octets 5 and 6. It is queued ahead of the status request below, so its answer can set
    // the support flags first.
    context.QueueInternal(kApiSimFile, "AT+CRSM=176,28472,0,0,7\r", 0, context.Timeout(CoreTimeout::kApiDefault),
                          [this, &context](const std::string& answer, std::string& blob) {
                            MarkPending(kPendingServiceFlags);
                            return ParseRestrictedAnswer(context, answer, "+CRSM: ", blob);
                          });
  }
  char buf[80];
  std::optional<uint16_t> index;
  if (sim_type_ == 2 && transfer_to_phsm_) {
    std::lock_guard lock(table_mutex_);
    index = table_.Lookup(file);
  }
  // 15 octets reach the record length in octet 14, the last one ParseRecordStatus reads for an
  // elementary file; directories are asked for 22.
  uint32_t p3 = IsElementaryFileId(file) ? 15 : 22;
  if (index) {
    std::snprintf(buf, sizeof buf, "AT+PHSM=%u,%u,0,0,%u\r", kGetResponse, *index, p3);
    char line[80];
    std::snprintf(line, sizeof line, "[RIL]CRSM --> PHSM!! fileID: %u --> index: %u\r\n", file, *index);
    context.Trace(line);
  } else {
    std::snprintf(buf, sizeof buf, "AT+CRSM=%u,%u,0,0,%u\r", kGetResponse, file, p3);
  }
  std::string prefix = index ? "+PHSM: " : "+CRSM: ";
  // The prefix is captured by value because the parser runs after this method has returned.
  return Queue(context, handle, buf, 0, index ? kApiSimFile : kApiRecordStatus,
               [prefix](const std::string& t, std::string& blob) {
                 sim::RecordStatus status;
                 if (uint32_t hr = sim::ParseRecordStatus(t, prefix, status)) return hr;
                 // The caller receives the structure's raw bytes, so its layout is part of the
                 // interface. On an error the blob is left alone.
                 blob.assign(reinterpret_cast<const char*>(&status), sizeof status);
                 return sim::kOk;
               });
}

}  // namespace ril
