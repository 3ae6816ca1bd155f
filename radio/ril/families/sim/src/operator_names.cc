// The SIM family's operator-name readers at SIM ready and on over-the-air changes, the second
// line's offer and network-selection rule of EF CSP, and the line-2 mailbox read of the SIM start.
#include <cstdio>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

constexpr uint32_t kApiSelectOperator = 6;
constexpr uint32_t kFileMailboxCphs = 0x6F17, kFileMailboxUsim = 0x6FC7;
constexpr uint32_t kNoLineChosen = 0xFFFFFFFF;

}  // namespace

// Joins the worker before the members it uses are destroyed; a std::thread that is still joinable
// when destroyed terminates the process.
SimFamily::~SimFamily() { StopRefreshWorker(); }

// The flag is set under refresh_mutex_ so that the worker cannot miss it between testing its
// condition and going to sleep. The mutex is released before the join because the worker needs it
// to see the flag. A refresh already running ends first, and a second call finds nothing left to
// join.
void SimFamily::StopRefreshWorker() {
  {
    std::lock_guard lock(refresh_mutex_);
    refresh_stop_ = true;
  }
  refresh_cv_.notify_all();
  if (refresh_worker_.joinable()) refresh_worker_.join();
}

void SimFamily::OnStop(FamilyContext&) { StopRefreshWorker(); }

void SimFamily::ApplyServiceProfile(FamilyContext& context, const sim::CspOffers& offers) {
  bool disabled = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DisableALSSupport").value_or(0) != 0;
  bool offered = offers.alternate_line && !disabled;
  registry::WriteDword(context, registry::kAlsService, offered ? 1 : 0);
  SetAlternateLines(offered);
  // Without the second line the phone goes back to line 1; the driver's start mark 0xFFFFFFFF
  // (no line chosen yet) has nothing to go back from.
  uint32_t line = registry::ReadDword(context, registry::kCurrentAddressId).value_or(0);
  if (!offered && line != 0 && line != kNoLineChosen) {
    registry::WriteDword(context, registry::kCurrentAddressId, 0);
    context.QueueInternal(kApiSetLine, "AT+ALS=0\r", 0, context.Timeout(CoreTimeout::kApiDefault), nullptr);
  }
  // A nonzero AlwaysShowPLMN outranks the SIM's block on manual selection; the offers count when
  // it is absent or 0.
  auto always_show = context.GetDword(Hive::kCurrentUser, "Security\\Phone", "AlwaysShowPLMN");
  if (always_show && *always_show != 0) {
    registry::WriteDword(context, registry::kManualDisable, 0);
  } else if (offers.manual_selection_blocked) {
    registry::WriteDword(context, registry::kManualDisable, 1);
    // A manual selection the operator does not allow goes back to automatic.
    if (registry::ReadDword(context, registry::kNetSelOption).value_or(0) != 0) {
      registry::WriteDword(context, registry::kNetSelOption, 0);
      context.QueueInternal(kApiSelectOperator, "AT+COPS=0\r", 0, context.Timeout(CoreTimeout::kApiDefault), nullptr);
    }
  } else {
    registry::WriteDword(context, registry::kManualDisable, 0);
  }
}

void SimFamily::RefreshOperatorNames(FamilyContext& context) {
  // Keeps the refresh of the SIM start and that of the worker apart. names_mutex_ is held just for
  // the copies, so Names() does not wait for the SIM reads.
  std::lock_guard run(eons_run_mutex_);
  uint32_t type = sim_type_;
  sim::OperatorNameFiles files;
  if (eons_.IsDone()) {
    std::lock_guard lock(names_mutex_);
    // The names come from the kept copy here, while files.opl and files.names are not filled, so
    // the trace below counts 0 records of each.
    files.support = support_flags_;
    files.spn = names_.spn;
    files.cphs_name = names_.cphs_name;
    files.spdi = names_.spdi;
  } else {
    // Withdraws the second line while the files are read; ApplyServiceProfile then writes the
    // value this SIM gives.
    registry::WriteDword(context, registry::kAlsService, 0);
    files = sim::ReadOperatorNameFiles(context, type);
    ApplyServiceProfile(context, files.csp);
    support_flags_ = files.support;
    {
      std::lock_guard lock(names_mutex_);
      names_ = NameData{files.support, files.spn, files.cphs_name, files.spdi};
    }
    sim::WriteBroadcastIdentifiers(context, files);
    // Completed after names_ is filled, because a later call that finds IsDone() true takes the
    // names from there.
    eons_.Complete(files.opl, files.names);
  }
  sim::WriteEonsCache(context, type, files);
  char line[120];
  std::snprintf(line, sizeof line, "[RIL]EONS: SIMSupportFlag 0x%x, %zu OPL and %zu PNN records\r\n", files.support,
                files.opl.size(), files.names.size());
  context.Trace(line);
  context.Broadcast(sim::kNotifyEonsReady, {});
}

void SimFamily::ReadLine2Mailbox(FamilyContext& context) {
  uint32_t file = sim_type_ == 2 ? kFileMailboxUsim : kFileMailboxCphs;
  sim::CRSMStatus status(file);
  if (status.Read(context) != sim::kOk) return;
  const sim::RecordStatus& s = status.Status();
  // ParseRecordStatus adds bit 0x2 for record files alone, so 0x6 asks for a known record length.
  // With fewer than two records there is no line-2 mailbox to read.
  if ((s.params & 0x6) != 0x6 || s.count < 2 || s.file_size == 0) return;
  char text[48];
  // For a record files.file_size holds the length of one record: with 28 octets in 0x6F17 the
  // command is AT+CRSM=178,28439,2,4,28, which reads record 2.
  std::snprintf(text, sizeof text, "AT+CRSM=178,%u,2,4,%u\r", file, s.file_size);
  // The mark goes with the answer it belongs to, not with whatever restricted answer comes first.
  context.QueueInternal(kApiSimFile, text, 0, context.Timeout(CoreTimeout::kApiDefault),
                        [this, &context](const std::string& answer, std::string& blob) {
                          MarkPending(kPendingLine2Mailbox);
                          return ParseRestrictedAnswer(context, answer, "+CRSM: ", blob, 2);
                        });
}

void SimFamily::OnSimReady(FamilyContext& context) {
  RefreshOperatorNames(context);
  if (line2_vmn_) ReadLine2Mailbox(context);
}

SimFamily::NameData SimFamily::Names() const {
  std::lock_guard lock(names_mutex_);
  return names_;
}

std::optional<sim::NetworkNameRecord> SimFamily::CurrentNetworkName() {
  auto plmn = operator_.Plmn();
  if (!plmn) return std::nullopt;
  sim::NetworkNameRecord name{};
  if (!eons_.FindPnnForPlmn(*plmn, operator_.Lac(), &name)) return std::nullopt;
  return name;
}

void SimFamily::RefreshWorker(FamilyContext* context) {
  while (true) {
    {
      std::unique_lock lock(refresh_mutex_);
      refresh_cv_.wait(lock, [&] { return refresh_requested_ || refresh_stop_; });
      if (refresh_stop_) return;
      // Cleared before the work starts, so a request that arrives during a refresh causes another
      // one, while several requests made before it starts share one.
      refresh_requested_ = false;
    }
    // Without the reset RefreshOperatorNames would take its IsDone() branch and repeat the kept
    // names.
    eons_.Reset();
    RefreshOperatorNames(*context);
  }
}

void SimFamily::OnUnsolicited(FamilyContext& context, Response& r) {
  if (r.code == kNotifySimSwitch) {
    eons_.Reset();
    return;
  }
  if (sim::ReadsNamesAgain(r, cota_reads_names_)) RequestRefresh(context);
}

void SimFamily::RequestRefresh(FamilyContext& context) {
  std::lock_guard lock(refresh_mutex_);
  // Tested under the same mutex that sets it, so no thread can start once StopRefreshWorker has
  // set the flag. The worker keeps a pointer to the context, which must therefore live until the
  // join.
  if (refresh_stop_) return;
  refresh_requested_ = true;
  if (!refresh_worker_.joinable()) refresh_worker_ = std::thread([this, c = &context] { RefreshWorker(c); });
  refresh_cv_.notify_all();
}

}  // namespace ril
