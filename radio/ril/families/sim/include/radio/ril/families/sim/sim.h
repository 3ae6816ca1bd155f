// The SIM family: the SIM lock state and PIN entry, facility locks and call barring (+CPIN,
// +CLCK, +CPWD) with the carrier barring rules, restricted SIM access and record status (+CRSM,
// redirected to +PHSM for the USIM phonebook files) with the phone state kept beside the SIM's
// files (message-waiting count, forwarding indication per line, mailbox write block), the SIM
// type and the USIM phonebook file table, the emergency-number lists, and the operator-name
// readers (eons.h) with the second line's offer and the service flags they read.
//
// Every PIN or password that goes into a command is digits only (1-16), so that it cannot close
// its quotes and add commands; such commands carry the secret option, so the AT log shows
// "<Suppressed>". The PIN that a command makes valid goes to the core's PIN keeper.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/sim/eons.h"
#include "radio/ril/families/sim/parse.h"

namespace ril {

class BarringFamily;
class ForwardingFamily;

class SimFamily : public Family {
 public:
  // API ids.
  static constexpr uint32_t kApiImsi = 63;
  static constexpr uint32_t kApiLockedState = 64;
  static constexpr uint32_t kApiUnlock = 65;
  static constexpr uint32_t kApiGetLocking = 66;
  static constexpr uint32_t kApiSetLocking = 67;
  static constexpr uint32_t kApiChangePassword = 68;
  static constexpr uint32_t kApiGetBarring = 69;
  static constexpr uint32_t kApiSetBarring = 70;
  static constexpr uint32_t kApiChangeBarringPassword = 71;
  static constexpr uint32_t kApiSimFile = 81;
  static constexpr uint32_t kApiRecordStatus = 82;
  static constexpr uint32_t kApiMailboxLine1 = 136;
  static constexpr uint32_t kApiMailboxLine2 = 137;
  static constexpr uint32_t kApiSetLine = 124;
  static constexpr uint32_t kApiEquipmentState = 74;

  // Command options of the core: 0x20000 secret, 0x40000 unlocks on OK, 0x100000 the PIN keeper
  // forgets the PIN on failure.
  static constexpr uint32_t kOptSecret = 0x20000;
  static constexpr uint32_t kOptUnlocks = 0x40000;
  static constexpr uint32_t kOptPinKept = 0x100000;
  static constexpr uint32_t kOptRadioOn = 0x2000;  // an equipment-state command that turns the radio on

  // Files with rules of their own.
  static constexpr uint32_t kFileMailbox = 0x6F17, kFileMailboxDialling = 0x6FC7, kFileMailboxExt = 0x6F4A,
                            kFileMailboxDiallingExt = 0x6FC8, kFileMwis = 0x6FCA, kFileCfis = 0x6FCB,
                            kFileCff = 0x6F13, kFileDir = 0x2F00, kFileServiceTable = 0x6F38;

  // The family reads the barring flags and shares the forwarding indicator; either may be absent.
  SimFamily(const BarringFamily* barring = nullptr, ForwardingFamily* forwarding = nullptr)
      : barring_(barring), forwarding_(forwarding) {}
  ~SimFamily() override;

  const char* Name() const override { return "sim"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  // On the command thread before a command goes out: marks the line-2 mailbox read running, and
  // answers the record status of the CPHS information file "not found" for a SIM that has none
  // of its services (a 2G SIM of the network "CPHSInfoHomeNetwork"; a 3G SIM without mailbox,
  // message-waiting and forwarding-indication services).
  std::optional<std::string> AnswerWithoutModem(FamilyContext& context, const CompletedCommand& command) override;
  // At SIM ready: the operator-name read run and cache, then the line-2 mailbox record.
  void OnSimReady(FamilyContext& context) override;
  // A change over the air of an operator-name file, or of the whole SIM unless
  // "DisableCOTAReadONS", reads the names again (on the family's own worker); "+SIM_SWITCH"
  // empties the reader set.
  void OnUnsolicited(FamilyContext& context, Response& result) override;
  // Ends the refresh worker (it reads through the context); no refresh starts afterwards.
  void OnStop(FamilyContext& context) override;

  using Handle = std::shared_ptr<ClientHandle>;
  uint32_t GetLockedState(FamilyContext& context, const Handle& handle);
  // The parser of "AT+CPIN?" answers, also of the core's SIM start: the lock state as the result;
  // SIMState, the driver's last lock state and SIM-state indicator, and the PIN-state notification
  // for a recognised state.
  static uint32_t ParseLockStateAnswer(FamilyContext& context, const std::string& text, std::string& blob);
  uint32_t Unlock(FamilyContext& context, const Handle& handle, std::string_view pin,
                  std::optional<std::string_view> new_pin);
  uint32_t GetLocking(FamilyContext& context, const Handle& handle, uint32_t facility,
                      std::optional<std::string_view> password);
  uint32_t SetLocking(FamilyContext& context, const Handle& handle, uint32_t facility,
                      std::optional<std::string_view> password, uint32_t status);
  uint32_t ChangePassword(FamilyContext& context, const Handle& handle, uint32_t facility, uint32_t type,
                          std::string_view old_password, std::string_view new_password);
  uint32_t GetBarring(FamilyContext& context, const Handle& handle, uint32_t type, uint32_t classes,
                      std::optional<std::string_view> password);
  uint32_t SetBarring(FamilyContext& context, const Handle& handle, uint32_t type, uint32_t classes,
                      std::optional<std::string_view> password, uint32_t status);
  uint32_t ChangeBarringPassword(FamilyContext& context, const Handle& handle, uint32_t type,
                                 std::string_view old_password, std::string_view new_password);

  // Restricted SIM access: the platform's command (1 READ BINARY .. 6 STATUS), its parameters
  // ({size, mask 0x1 file 0x2 P1 0x4 P2 0x8 P3, file, P1, P2, P3}) and data.
  struct SimCommandParameters {
    uint32_t size = 24;
    uint32_t params = 0;
    uint32_t file = 0;
    uint32_t p1 = 0;
    uint32_t p2 = 0;
    uint32_t p3 = 0;
  };
  uint32_t SendRestrictedSimCmd(FamilyContext& context, const Handle& handle, uint32_t command,
                                const SimCommandParameters& parameters, std::string_view data);
  uint32_t GetSimRecordStatus(FamilyContext& context, const Handle& handle, uint32_t file);
  // The parser of "+CRSM: " answers (also of the redirected "+PHSM: " ones): the record, then the
  // forwarding-file reads that are pending.
  // `capture` is the voicemail-name kind of a mailbox read (0: none).
  uint32_t ParseRestrictedAnswer(FamilyContext& context, const std::string& text, std::string_view prefix,
                                 std::string& blob, uint32_t capture = 0);

  // The SMS family records the count of a message-waiting indication here; the next write of
  // the message-waiting file carries it.
  void RecordSpecialMessage(uint32_t count);
  // The SIM's service profile offers the second line (the operator-name readers' CSP read).
  void SetAlternateLines(bool offered);
  // Reads whose answers the restricted-access parser applies to the forwarding state.
  enum Pending : uint32_t {
    kPendingCff = 0x1,
    kPendingCfis1 = 0x2,
    kPendingCfis2 = 0x4,
    kPendingLine2Mailbox = 0x8,
    kPendingServiceFlags = 0x10,
  };
  void MarkPending(uint32_t reads) { pending_ |= reads; }

  // The voicemail name of a mailbox record (kind 1 line 1, 2 line 2) for the platform: line 1's
  // goes to HKLM "Security\ResOver" "0"; line 2's is taken without a write. False for an empty
  // name or another kind.
  static bool StoreVoicemailName(FamilyContext& context, std::u16string_view name, uint32_t kind);
  // The SIM holds a line-2 mailbox record (learnt from its read at SIM start).
  bool HasLine2Mailbox() const { return line2_mailbox_; }
  // The line-2 mailbox read failed: the second line's number is unknown, but it was tried.
  bool Line2MailboxTried() const { return line2_tried_; }

  uint32_t SimType() const { return sim_type_; }
  // The second line as the SIM's service profile offers it (EF CSP, unless "DisableALSSupport").
  bool AlternateLinesOffered() const { return alternate_lines_; }

  // The operator-name readers: a blocking read run over the SIM's files (not on the driver's
  // command or reader thread), its registry cache and the notification 0x00400011. A complete
  // reader set is not read again; the cache and notification follow all the same.
  void RefreshOperatorNames(FamilyContext& context);
  sim::EonsReaderSet& OperatorNames() { return eons_; }
  sim::OperatorInputs& Operator() { return operator_; }
  // SIMSupportFlag as the last run (or the service-table read of a record-status request) left it.
  uint32_t SupportFlags() const { return support_flags_; }
  // The SIM's name for the registered network (EF OPL and EF PNN); nothing while the network is
  // unknown, the set incomplete or the SIM names another network.
  std::optional<sim::NetworkNameRecord> CurrentNetworkName();
  // What the last read run found of the SPN, the SPDI networks and the CPHS operator name; the
  // support flags say which of them the SIM offers.
  struct NameData {
    uint32_t support = 0;
    sim::Spn spn;
    std::string cphs_name;
    std::vector<std::string> spdi;
  };
  NameData Names() const;
  sim::PhonebookTable Phonebook() const;

  // The emergency lists: "GlobalEccList", "NoSimList", "ExtraECCList" (HKLM Software\OEM\RIL)
  // and the platform list "List" (HKLM Security\ECall), as multi-strings.
  static bool WriteEmergencyNumberList(FamilyContext& context, const std::vector<std::string>& numbers);
  static bool MergeExtraEmergencyNumbers(FamilyContext& context, const std::vector<std::string>& numbers);
  static void SendEmergencyNumbersToModem(FamilyContext& context, const std::vector<std::string>& numbers);

 private:
  uint32_t Queue(FamilyContext& context, const Handle& handle, std::string text, uint32_t options, uint32_t api,
                 ResponseParser parse);
  std::string BarringClassTail(FamilyContext& context, uint32_t classes, bool with_password);
  void QueueCfisLine2Read(FamilyContext& context);
  void DeliverCfu(FamilyContext& context, uint32_t state);
  bool LineSelected(int line);
  void ObserveSimStart(FamilyContext& context, const CompletedCommand& command, const Response& answer);
  void ApplyServiceProfile(FamilyContext& context, const sim::CspOffers& offers);
  void ReadLine2Mailbox(FamilyContext& context);
  void RefreshWorker(FamilyContext* context);
  void StopRefreshWorker();
  void RequestRefresh(FamilyContext& context);
  static bool IsLine2MailboxRead(std::string_view text);

  const BarringFamily* barring_;
  ForwardingFamily* forwarding_;
  bool cbcw_no_vt_ = false;
  bool brask_ = false;
  bool mervode_ = false;
  std::string brask_home_;
  std::string mervode_home_;
  bool transfer_to_phsm_ = false;
  bool override_vmail_alpha_ = false;
  bool line2_vmn_ = false;
  std::atomic<bool> line2_mailbox_{false};
  std::atomic<bool> line2_read_running_{false};
  std::atomic<bool> line2_tried_{false};
  bool cota_reads_names_ = true;
  bool als_disabled_ = false;
  std::string line2_vmi_home_;
  std::string cphs_info_home_;
  std::atomic<uint32_t> sim_type_{1};
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> alternate_lines_{false};
  std::atomic<bool> special_message_{false};
  std::atomic<uint32_t> special_count_{0};
  std::atomic<uint32_t> support_flags_{0};

  mutable std::mutex names_mutex_;
  NameData names_;
  sim::EonsReaderSet eons_;
  sim::OperatorInputs operator_;
  // One read run at a time.
  std::mutex eons_run_mutex_;
  // The over-the-air refresh: a request wakes the worker, which empties the set and reads again.
  std::mutex refresh_mutex_;
  std::condition_variable refresh_cv_;
  bool refresh_requested_ = false;
  bool refresh_stop_ = false;
  std::thread refresh_worker_;

  mutable std::mutex table_mutex_;
  sim::PhonebookTable table_;
  // The emergency working list of one SIM start: the start list, then the SIM's numbers.
  std::vector<std::string> ecc_working_;
  std::optional<sim::EccDescription> ecc_description_;
};

}  // namespace ril
