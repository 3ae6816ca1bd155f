// Tetherd's AT interpreter port, data-channel port and radio client: what a computer sees of
// the phone as a modem.
//
// `CPcPort` reads the computer's port a command line at a time (up to its CR): it answers some commands
// itself, forwards others to the modem as raw AT text, turns ATDT into a data call and, once the
// call is connected, relays bytes to the data channel until the computer hangs up ("+++" or
// "ATH" alone in one read). `CDataChannelPort` is the RIL driver's data port of the call; what it
// reads goes to the computer while the call is up. `CModemRil` places and ends the call and
// reacts to the radio's reports.
//
// Threading: the PC port's read thread runs the commands and blocks on the radio's answers (up
// to 180 s for a dial). The data port's read thread relays radio data. Radio reports arrive on
// the RIL proxy's notification thread; they set flags and call the hooks, and the connect report
// pauses 1000 ms before CONNECT. The flags shared between the threads are atomics.
//
// The service controller (service.h) fills the hooks below; tests fill their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/telephony/ril.h"
#include "radio/tools/common/comm.h"
#include "radio/tools/common/ril_client.h"
#include "radio/tools/common/ril_commands.h"

namespace tetherd {

class Tether;

// The registry of the program: `\Software\OEM\Tetherd` (HKLM).
inline constexpr char16_t kTetherdKey[] = u"Software\\OEM\\Tetherd";
inline constexpr DWORD kForwardWaitMs = 10000;
inline constexpr DWORD kRadioWaitMs = 15000;
inline constexpr DWORD kDialWaitMs = 180000;
inline constexpr DWORD kConnectPauseMs = 1000;
inline constexpr uint32_t kNotifyDataChannelState = 0x80000031;
// The free-channel query of RIL1: (bits 0x1, 0x2, 0x4: channels 1, 2, 3 free).
inline constexpr DWORD kIoctlFreeChannels = 0x03000A50;
// The board's version block (2-byte input 0x1000, 260-byte output).
inline constexpr DWORD kIoctlVersionBlock = 0x01012000;

class CPcPort : public radio::tools::BB_CCommRx {
 public:
  explicit CPcPort(Tether& tether);
  ~CPcPort() override;

  // WriteBlock to the computer; appended to the log when it succeeded outside data mode.
  bool WriteLogged(std::string_view bytes);
  void AppendLog(std::string_view bytes);

  void OnCommand(std::string_view line);
  void OnDial(std::string_view text);
  void OnSetContext(std::string_view text);
  void OnSetBearer(std::string_view text);
  bool OnHangupRequest();
  bool OnForward(uint32_t code);
  bool OnManufacturerQuery();
  bool OnModelQuery();
  // "bcs,bcl" from the power status.
  bool OnBatteryQuery();
  // The 15 characters at byte 44 of the board's version block.
  bool OnRevisionQuery();

  bool InDataMode() const { return data_mode_ != 0; }
  void SetDataMode(bool on) { data_mode_ = on ? 1 : 0; }
  // Outside launched mode the USB port's holder is told that the port is free again.
  void ClosePort() override;
  // The computer's hang-up (also the cable's removal): command mode, the call values deleted,
  // the call hung up. True when the radio confirmed.
  bool LocalHangup();
  // A control code without buffers to the port's driver (when open).
  void Control(DWORD code);

 protected:
  void OnReceive(const uint8_t* bytes, DWORD length) override;

 private:
  Tether& tether_;
  std::atomic<uint32_t> data_mode_{0};
  std::string pending_;  // the forwarded command
  // Command mode: the line so far, and whether it grew too long (dropped up to its CR).
  std::string line_;
  bool overlong_ = false;
};

class CDataChannelPort : public radio::tools::BB_CCommRx {
 public:
  explicit CDataChannelPort(Tether& tether);
  ~CDataChannelPort() override;
  // Chooses the data channel, opens its port and sets the packet context (packet dial).
  bool OpenDataChannel(bool packet);
  void ClosePort() override;

 protected:
  void OnReceive(const uint8_t* bytes, DWORD length) override;

 private:
  bool OpenChannelPort(const std::u16string& name);
  Tether& tether_;
};

class CModemRil : public radio::tools::BB_CRil {
 public:
  explicit CModemRil(Tether& tether);
  ~CModemRil() override;

  bool Dial(std::string_view text);
  bool Hangup();
  bool SetBearer(const radio::tools::RilBearerSvcInfo* bearer);
  bool ApplyContext(uint32_t channel_id);
  void QueryCallWaiting();
  // The answer to a forwarded command: result code and data.
  bool DevSpecific(const void* record, uint32_t size, uint32_t& code, std::string& data);
  bool SignalQuality(std::string& data);

  uint32_t ContextSetState() const { return context_set_state_; }
  void ClearContextState() { context_set_state_ = 0; }
  // Not waited for: the activated contexts (their answer tells the link hook), the tether mode.
  void RequestActivatedContexts();
  void SetTetherMode(uint32_t value);
  void ReadCallList();

 protected:
  void OnConnect(const uint8_t* data, uint32_t size) override;
  void OnDisconnect(uint32_t reason) override;
  void OnDevSpecific(uint32_t code, const uint8_t* data, uint32_t size) override;
  void OnEquipmentStateChanged(const uint8_t* data, uint32_t size) override;
  void OnRadioPresenceChanged(uint32_t present) override;

 private:
  Tether& tether_;
  radio::tools::RilDialCmd dial_{*this};
  radio::tools::RilHangupCmd hangup_{*this};
  radio::tools::RilCallWaitingQueryCmd cw_query_{*this};
  radio::tools::RilCallWaitingSetCmd cw_set_{*this};
  radio::tools::RilContextSetCmd context_set_{*this};
  radio::tools::RilContextActivationCmd activation_{*this};
  radio::tools::RilBearerSetCmd bearer_set_{*this};
  radio::tools::RilActivatedContextListCmd activated_{*this};
  radio::tools::RilCallListCmd call_list_{*this};
  radio::tools::RilDevSpecificCmd tether_mode_{*this};
  radio::tools::RilDevSpecificCmd forward_{*this};
  // The equipment state asked when the radio came back: its ready bits go to the hook.
  class EquipmentStateCmd : public radio::tools::RilEquipmentStateCmd {
   public:
    EquipmentStateCmd(BB_CRil& client, Tether& tether) : RilEquipmentStateCmd(client), tether_(tether) {}

   protected:
    void OnData(const uint8_t* data, uint32_t size) override;

   private:
    Tether& tether_;
  };
  EquipmentStateCmd equipment_{*this, tether_};
  std::atomic<uint32_t> call_waiting_restore_{0};
  std::atomic<uint32_t> context_set_state_{0};
  int64_t call_waiting_classes_ = -1;
};

// The hooks through which the data call reaches the service controller and the window.
struct TetherHooks {
  std::function<void(bool connected)> link;  // the link is (no longer) connected
  std::function<void()> remote_disconnect;    // the network ended the call: stop the service
  std::function<void()> no_channel;           // "Please end data call first!"
  std::function<void(uint32_t ready_bits)> radio_ready;  // the radio's ready state (& 0xA), 0 when gone
  std::function<void()> hung_up;              // a hang-up was sent
};

// One tethering session: the state shared by the ports and the radio client, and the three.
class Tether {
 public:
  explicit Tether(TetherHooks hooks = {});
  ~Tether();

  TetherHooks hooks;
  // Set by /START, /LOOPBACK and /BLUETOOTH.
  bool launched = false;
  std::u16string log_path = u"\\Temp\\Tetherd.log";
  void DeleteLog();
  std::string gprs_address = "*99";
  // `Multi-NAI`: each dial writes `TetherdDUN` 1.
  bool multi_nai = false;
  // Bluetooth mode: the platform's dial-up profile serves the computer; a hang-up ends context
  // 1 and the call once the phone's own data link was reported up.
  std::atomic<bool> bluetooth_mode{false};
  std::atomic<bool> phone_data_link{false};
  std::atomic<uint32_t> local_hangup{0};
  std::atomic<uint32_t> channel_id{0};
  std::atomic<uint32_t> channel_index{999};
  std::atomic<bool> cdma{false};
  std::atomic<bool> single_context{false};
  std::atomic<bool> stopping{false};
  // The context the computer gave with +CGDCONT= (launched mode).
  std::mutex context_lock;
  bool pc_context_given = false;
  platform::RilGprsContext pc_context{};
  // The preset access point name in effect (empty: "internet").
  std::u16string preset_apn;

  CModemRil radio{*this};
  CDataChannelPort data{*this};
  CPcPort pc{*this};
};

}  // namespace tetherd
