// The registry values that the driver shares with the applications and services of the system:
// one table of names, roots and defaults. Values that only the driver reads (its own switches
// and time-outs) stay with the families that use them.
//
// "Missing" (the value or key absent or unreadable) reads as the default given; a value with no
// default (`has_default` false) is then simply absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "radio/ril/families/family/family.h"

namespace ril::registry {

enum class Kind { kDword, kString, kMultiString };

struct SharedValue {
  Hive hive;
  std::string_view key;
  std::string_view name;
  Kind kind;
  bool has_default;
  uint32_t default_value;
};

constexpr SharedValue Dword(Hive hive, std::string_view key, std::string_view name, uint32_t def) {
  return {hive, key, name, Kind::kDword, true, def};
}
constexpr SharedValue NoDefault(Hive hive, std::string_view key, std::string_view name, Kind kind = Kind::kDword) {
  return {hive, key, name, kind, false, 0};
}

constexpr Hive kLm = Hive::kLocalMachine;
constexpr Hive kCu = Hive::kCurrentUser;

// Keys.
constexpr std::string_view kKeyRil = "Drivers\\BuiltIn\\RIL";
constexpr std::string_view kKeyAutoPickUp = "ControlPanel\\AutoPickUp";
constexpr std::string_view kKeyPhone = "ControlPanel\\Phone";
constexpr std::string_view kKeyExtend = "ControlPanel\\PhoneExtendFunction";
constexpr std::string_view kKeyCellBroadcast = "ControlPanel\\CellBroadcast";
// One subkey per channel: the key and "\\item" with the item number.
constexpr std::string_view kKeyCellBroadcastItemPrefix = "ControlPanel\\CellBroadcast\\item";
constexpr std::string_view kKeyNetSelMode = "ControlPanel\\PhoneNetSelMode";
constexpr std::string_view kKeyPhoneInfo = "ControlPanel\\Phone\\ZYLPhoneInfo";
constexpr std::string_view kKeyBacklight = "ControlPanel\\Backlight";
constexpr std::string_view kKeyVmailLine1 = "System\\State\\Messages\\vmail\\Line1\\Unread";
constexpr std::string_view kKeyVmailLine2 = "System\\State\\Messages\\vmail\\Line2\\Unread";
constexpr std::string_view kKeyStatePhone = "System\\State\\Phone";
constexpr std::string_view kKeyRssi = "System\\OEM_State\\RSSI";
constexpr std::string_view kKeyCellularRil = "Comm\\Cellular\\Ril";
constexpr std::string_view kKeyTetherd = "SOFTWARE\\OEM\\Tetherd";
constexpr std::string_view kKeySecurityPhone = "Security\\Phone";
constexpr std::string_view kKeyPowerTimeouts = "System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr std::string_view kKeySupl = "SOFTWARE\\ZYL\\SUPL AGPS";
constexpr std::string_view kKeyResOver = "Security\\ResOver";
constexpr std::string_view kKeyPtt = "Services\\PTT";
constexpr std::string_view kKeyOemRil = "Software\\OEM\\RIL";
constexpr std::string_view kKeyCallprefs = "Software\\OEM\\Callprefs";
constexpr std::string_view kKeyECall = "Security\\ECall";

// Driver settings and state under HKLM "Drivers\BuiltIn\RIL".
constexpr SharedValue kSimChanged = Dword(kLm, kKeyRil, "SIMChanged", 0);
constexpr SharedValue kCurrentAddressId = Dword(kLm, kKeyRil, "CurrentAddressId", 0);
constexpr SharedValue kAlsService = Dword(kLm, kKeyRil, "ALSService", 0);
constexpr SharedValue kNitzEnable = Dword(kLm, kKeyRil, "NITZEnable", 0);
constexpr SharedValue kMaskW1 = Dword(kLm, kKeyRil, "ZYLmaskW1", 0);
constexpr SharedValue kCfWorkaround = Dword(kLm, kKeyRil, "CFWorkaround", 0);
constexpr SharedValue kCfuState = NoDefault(kLm, kKeyRil, "CFU_State");
constexpr SharedValue kVoiceMailNumber = NoDefault(kLm, kKeyRil, "VoiceMailNumber", Kind::kString);
constexpr SharedValue kEnableDeactivatePdp = Dword(kLm, kKeyRil, "EnableDeactivatePDP", 0);
constexpr SharedValue kSyncTime = Dword(kLm, kKeyRil, "SyncTime", 10);
constexpr SharedValue kPlmnForFd = NoDefault(kLm, kKeyRil, "PLMNForFD", Kind::kMultiString);
constexpr SharedValue kFastDormancyRule = Dword(kLm, kKeyRil, "FastDormancyRule", 0);
constexpr SharedValue kEnableKrvRejectMsg = Dword(kLm, kKeyRil, "EnableKRVRejectMsg", 0);
constexpr SharedValue kDisableRilRestartRadio = Dword(kLm, kKeyRil, "DisableRILRestartRadio", 0);
// The SIM lock state the driver last read (1 READY, 2 SIM PIN, 3 SIM PUK, 7 SIM PIN2, 8 SIM PUK2,
// 17 an unknown text), and the MMI string the dialer leaves for the next forwarding or barring
// request (deleted by that request).
constexpr SharedValue kSimState = NoDefault(kLm, kKeyRil, "SIMState");
constexpr SharedValue kDialerMmiString = NoDefault(kLm, kKeyRil, "MMI_String_from_Dialer", Kind::kString);

// Emergency numbers: the platform's list that the dialer reads, and the device's lists the driver
// builds it from (numbers always allowed, those without a SIM, those added to any list).
constexpr SharedValue kEmergencyList = NoDefault(kLm, kKeyECall, "List", Kind::kMultiString);
constexpr SharedValue kGlobalEccList = NoDefault(kLm, kKeyOemRil, "GlobalEccList", Kind::kMultiString);
constexpr SharedValue kNoSimList = NoDefault(kLm, kKeyOemRil, "NoSimList", Kind::kMultiString);
constexpr SharedValue kExtraEccList = NoDefault(kLm, kKeyOemRil, "ExtraECCList", Kind::kMultiString);

// Call settings of the phone's settings program: mailbox records may not be written; the
// carrier's forwarding menu rule.
constexpr SharedValue kBlockWriteMbdn = Dword(kLm, kKeyCallprefs, "BlockWriteMBDN", 0);
constexpr SharedValue kCfForMerivane = Dword(kLm, kKeyCallprefs, "CFForMerivane", 0);

// Phone settings of the current user.
constexpr SharedValue kAutoPickUp = Dword(kCu, kKeyAutoPickUp, "AutoPickUp", 0);
constexpr SharedValue kAutoPickUpRing = Dword(kCu, kKeyAutoPickUp, "Ring", 0);
constexpr SharedValue kAutoAns = Dword(kCu, kKeyPhone, "AutoAns", 0xFFFFFFFF);
constexpr SharedValue kCbstSpeed = NoDefault(kCu, kKeyExtend, "CBSTSpeed");
constexpr SharedValue kCbstName = NoDefault(kCu, kKeyExtend, "CBSTName");
constexpr SharedValue kCbstCe = NoDefault(kCu, kKeyExtend, "CBSTCe");
constexpr SharedValue kPacketAuthMethod = NoDefault(kCu, kKeyExtend, "PacketauthMethod");
constexpr SharedValue kCellBroadcastRoute = Dword(kCu, kKeyExtend, "CellBroadCastMessageRoute", 0);
constexpr SharedValue kCbEnable = Dword(kCu, kKeyCellBroadcast, "Enable", 0);
constexpr SharedValue kCbLanguage = Dword(kCu, kKeyCellBroadcast, "Language", 0);
constexpr SharedValue kCbTotalItems = Dword(kCu, kKeyCellBroadcast, "TotalItems", 0);
constexpr std::string_view kCbItemChecked = "bChecked";
constexpr std::string_view kCbItemNumber = "Number";
constexpr SharedValue kCbmiSize = Dword(kCu, kKeyCellBroadcast, "CBMI_Size", 0);
constexpr SharedValue kCbmirSize = Dword(kCu, kKeyCellBroadcast, "CBMIR_Size", 0);
constexpr SharedValue kNetSelOption = Dword(kCu, kKeyNetSelMode, "Option", 0);
// The phone-information items, in item order (item 0 is "RingCount").
constexpr std::string_view kPhoneInfoNames[] = {
    "RingCount",        "VoiceCallCount", "VoiceInCallCount", "VoiceOutCallCount", "VoiceActiveCallCount",
    "VoiceCallOnHoldCount", "ActivatedCID", "VTCallCount",   "VTInCallCount",     "VTOutCallCount"};
constexpr uint32_t kPhoneInfoRingCount = 0;
constexpr SharedValue kRingCount = Dword(kCu, kKeyPhoneInfo, "RingCount", 0);
constexpr SharedValue kBatteryTimeout = NoDefault(kCu, kKeyBacklight, "BatteryTimeout");
constexpr SharedValue kVmailLine1Count = Dword(kCu, kKeyVmailLine1, "Count", 0);
constexpr SharedValue kVmailLine2Count = Dword(kCu, kKeyVmailLine2, "Count", 0);

// Machine-wide state and settings.
constexpr SharedValue kCellularSystemAvailable = Dword(kLm, kKeyStatePhone, "Cellular System Available", 0);
constexpr SharedValue kPhoneStatus = NoDefault(kLm, kKeyStatePhone, "Status");
constexpr uint32_t kPhoneStatusRegisteredBit = 0x1000;
constexpr SharedValue kMultiLineCapabilities = NoDefault(kLm, kKeyStatePhone, "MultiLine Capabilities");
constexpr SharedValue kCsaf = Dword(kLm, kKeyRssi, "CSAF", 0);
constexpr SharedValue kNetworkContexts = Dword(kLm, kKeyCellularRil, "NetworkContexts", 1);
constexpr SharedValue kChannelId = Dword(kLm, kKeyTetherd, "ChannelID", 0);
constexpr SharedValue kManualDisable = Dword(kLm, kKeySecurityPhone, "ManualDisable", 0);
constexpr SharedValue kBattSuspendTimeout = NoDefault(kLm, kKeyPowerTimeouts, "BattSuspendTimeout");
constexpr SharedValue kSuplServerIp = NoDefault(kLm, kKeySupl, "ServerIP", Kind::kString);
constexpr SharedValue kSuplServerPort = NoDefault(kLm, kKeySupl, "ServerPort");
constexpr SharedValue kResOverName = NoDefault(kLm, kKeyResOver, "0", Kind::kString);
constexpr SharedValue kPttTag1 = NoDefault(kLm, kKeyPtt, "SMSTag1", Kind::kString);
constexpr SharedValue kPttTag2 = NoDefault(kLm, kKeyPtt, "SMSTag2", Kind::kString);
constexpr SharedValue kDisH = Dword(kLm, kKeyOemRil, "DisH", 0);
constexpr SharedValue kEnableUssdHook = Dword(kLm, kKeyOemRil, "EnableUssdHook", 0);

// Every row, for the tests and for tools that list them.
constexpr SharedValue kAll[] = {
    kSimChanged, kCurrentAddressId, kAlsService, kNitzEnable, kMaskW1, kCfWorkaround, kCfuState, kVoiceMailNumber,
    kEnableDeactivatePdp, kSyncTime, kPlmnForFd, kFastDormancyRule, kEnableKrvRejectMsg, kDisableRilRestartRadio,
    kAutoPickUp, kAutoPickUpRing, kAutoAns, kCbstSpeed, kCbstName, kCbstCe, kPacketAuthMethod, kCellBroadcastRoute,
    kCbEnable, kCbLanguage, kCbTotalItems, kCbmiSize, kCbmirSize, kNetSelOption, kRingCount, kBatteryTimeout,
    kVmailLine1Count, kVmailLine2Count, kCellularSystemAvailable, kPhoneStatus, kMultiLineCapabilities, kCsaf,
    kNetworkContexts, kChannelId, kManualDisable, kBattSuspendTimeout, kSuplServerIp, kSuplServerPort, kResOverName,
    kPttTag1, kPttTag2, kDisH, kEnableUssdHook, kSimState, kDialerMmiString, kEmergencyList, kGlobalEccList,
    kNoSimList, kExtraEccList, kBlockWriteMbdn, kCfForMerivane};

// Reads a DWORD row: its value, or its default when missing (nullopt for a row without one).
inline std::optional<uint32_t> ReadDword(FamilyContext& context, const SharedValue& row) {
  auto value = context.GetDword(row.hive, std::string(row.key), std::string(row.name));
  if (value) return value;
  return row.has_default ? std::optional<uint32_t>(row.default_value) : std::nullopt;
}

inline std::optional<std::string> ReadString(FamilyContext& context, const SharedValue& row) {
  return context.GetString(row.hive, std::string(row.key), std::string(row.name));
}
inline std::optional<std::string> ReadMultiString(FamilyContext& context, const SharedValue& row) {
  return context.GetMultiString(row.hive, std::string(row.key), std::string(row.name));
}
inline bool WriteDword(FamilyContext& context, const SharedValue& row, uint32_t value) {
  return context.SetDword(row.hive, std::string(row.key), std::string(row.name), value);
}
inline bool WriteMultiString(FamilyContext& context, const SharedValue& row, const std::string& value) {
  return context.SetMultiString(row.hive, std::string(row.key), std::string(row.name), value);
}
inline bool Delete(FamilyContext& context, const SharedValue& row) {
  return context.DeleteValue(row.hive, std::string(row.key), std::string(row.name));
}

}  // namespace ril::registry
