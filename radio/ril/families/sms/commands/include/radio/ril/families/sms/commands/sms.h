// The message family: the 27.005 message and cell-broadcast commands in PDU mode, the message
// notifications as records (+CMT, +CDS with the multi-part status-report fan-out, +CBM), the
// voicemail-indication swallow, and the maker's hooks: the network-reject report's program and
// broadcast rule, and the test-network answer with its own-number reader.
//
// Threads: handlers run on the clients' IOCTL threads, parsers and OnCompleted on the command
// thread, OnUnsolicited on the reader thread, the own-number reader on its own thread. The
// state they share is under `mutex_`; the pending status-report list has its own lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/sms/codec/codec.h"

namespace ril {

class SmsFamily : public Family {
 public:
  static constexpr uint32_t kWriteInputSize = sizeof(sms::RilMessage) + 4;
  static constexpr uint32_t kNotifyVoicemailIndication = 0x80000034;
  static constexpr uint32_t kNotifyStorageChanged = 0x00020006;
  static constexpr uint32_t kNotifyMessageDeleted = 0x00020005;
  static constexpr uint32_t kNotifyMessageWritten = 0x00020004;

  // Receives the count of the voice-message-waiting indication of each incoming message whose
  // header carries one (the SIM family completes the next write of the message-waiting file
  // with it).
  using SpecialMessageSink = std::function<void(uint32_t count)>;
  SmsFamily() = default;
  explicit SmsFamily(SpecialMessageSink sink) : special_sink_(std::move(sink)) {}
  ~SmsFamily() override;
  const char* Name() const override { return "sms"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  void OnUnsolicited(FamilyContext& context, Response& result) override;

  uint32_t GetMsgServiceOptions(FamilyContext& c, const std::shared_ptr<ClientHandle>& h);
  uint32_t SetMsgServiceOptions(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in);
  uint32_t GetMsgConfig(FamilyContext& c, const std::shared_ptr<ClientHandle>& h);
  uint32_t SetMsgConfig(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in);
  uint32_t GetCellBroadcastMsgConfig(FamilyContext& c, const std::shared_ptr<ClientHandle>& h);
  uint32_t SetCellBroadcastMsgConfig(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in,
                                     uint32_t size);
  uint32_t ReadMsg(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, uint32_t index);
  uint32_t DeleteMsg(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, uint32_t index);
  uint32_t WriteMsg(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in);
  uint32_t SendMsg(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in);
  uint32_t SendStoredMsg(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, uint32_t index,
                         uint32_t options);
  uint32_t SendMsgAcknowledgement(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, uint32_t success);

  sms::PendingStatusReports& PendingReports() { return pending_; }
  sms::SpecialMessageIndication LastIndication() const;
  // The test network: the home network of the SIM (the number of the first five IMSI digits)
  // and the own number the reader stored.
  uint32_t HomeNetwork() const;
  std::string OwnNumber() const;
  // The own-number store: a subscriber number read from the SIM (+CNUM; at most 255 characters
  // kept). An empty number changes nothing. Ends the own-number reader's tries.
  void StoreOwnNumber(const std::string& number);
  // The test-network automatic answer: home network 101 and own number "99999999". The answer
  // itself needs the device's own switch as well (see Configure).
  bool OnTestNetwork() const;
  // The push-to-talk service's pending mark: set while the service awaits its wake-up message,
  // cleared by every delivered message once its push-to-talk test has run.
  void SetPushToTalkPending() { ptt_pending_ = true; }
  bool PushToTalkPending() const { return ptt_pending_; }

 private:
  sms::DecodeOptions Decoding(FamilyContext& context);
  void StoreHomeNetwork(FamilyContext& context, const std::string& imsi);
  void OwnNumberReader(FamilyContext* context);
  void StopReader();
  void OnRing(FamilyContext& context);
  // The maker's rules for a delivered message (`pdu` as the modem gave it): the e-mail
  // notification push, the voicemail indication, the push-to-talk wake-up message and the
  // second line's voicemail message.
  void OnDeliveredMessage(FamilyContext& context, const sms::RilMessage& m, std::string_view pdu, Response& r);
  void PushToTalkMessage(FamilyContext& context, const sms::RilMessage& m);

  sms::PendingStatusReports pending_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  sms::SpecialMessageIndication indication_;
  SpecialMessageSink special_sink_;
  bool trust_time_zone_ = true;
  bool reject_messages_ = false;
  bool vmi_router_ = false;
  bool test_network_answer_ = false;
  std::vector<std::string> vmi_networks_;
  std::string line2_network_;
  std::atomic<bool> ptt_pending_{false};
  std::string registered_plmn_;
  uint32_t home_network_ = 0;
  std::string imsi_prefix_;
  std::string own_number_;
  uint32_t own_record_length_ = 0;
  bool stop_ = false;
  std::thread reader_;
};

}  // namespace ril
