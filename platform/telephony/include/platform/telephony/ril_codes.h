// The codes the RIL driver and its clients share: result codes of an answer, the errors a failed
// answer carries, and the notification codes (class in the high byte, as the proxy filters them).
#pragma once

#include <cstdint>

namespace ril {

// RIL result codes of an answer.
enum ResultCode : uint32_t {
  kResultOk = 1,
  kResultNoCarrier = 2,
  // Equal to kRilResultError in ril.h, the code that commands still waiting on a lost device are
  // given along with E_FAIL as data. The two constants must stay the same number.
  kResultError = 3,
  kResultNoDialTone = 4,
  kResultBusy = 5,
  kResultNoAnswer = 6,
  kResultCallAborted = 7,
};

// Errors of a failed answer's data.
constexpr uint32_t kEFail = 0x80004005;
// Bit 31 is set, as in kEFail, so the value is negative when read as a signed RilHresult. Compare
// it unsigned, or cast first as ril.h does for its own errors.
constexpr uint32_t kErrorStorageFull = 0x81000938;

// Notification codes.
constexpr uint32_t kNotifyRing = 0x00010001;
constexpr uint32_t kNotifyConnect = 0x00010002;
constexpr uint32_t kNotifyDisconnect = 0x00010003;
constexpr uint32_t kNotifyDataSvcNegotiated = 0x00010004;
constexpr uint32_t kNotifyCallStateChanged = 0x00010005;
constexpr uint32_t kNotifyEmergencyModeEntered = 0x00010006;
constexpr uint32_t kNotifyEmergencyModeExited = 0x00010007;
// The numbering has gaps (0x00010008 is not defined here), so take codes from their constants and
// don't count up from a neighbour.
constexpr uint32_t kNotifyHscsdParams = 0x00010009;
constexpr uint32_t kNotifyCallProgress = 0x0001000B;
constexpr uint32_t kNotifyGprsDisconnect = 0x0001000D;
// The upper 16 bits are the class and the lower 16 the event within it: 0x00020001 &
// kRilNotifyAllClasses (0x80FF0000) leaves 0x00020000.
constexpr uint32_t kNotifyMessage = 0x00020001;
constexpr uint32_t kNotifyBcMessage = 0x00020002;
constexpr uint32_t kNotifyStatusMessage = 0x00020003;
// The three stored variants are the direct codes plus 6: 0x00020001 becomes 0x00020007, and so on
// to 0x00020009.
constexpr uint32_t kNotifyMessageStored = 0x00020007;
constexpr uint32_t kNotifyBcMessageStored = 0x00020008;
constexpr uint32_t kNotifyStatusMessageStored = 0x00020009;
constexpr uint32_t kNotifyRegStatusChanged = 0x00040001;
constexpr uint32_t kNotifyCallMeter = 0x00040002;
// Packet registration shares class 0x00040000 with kNotifyRegStatusChanged, so a class mask can't
// separate the two; compare the whole code.
constexpr uint32_t kNotifyGprsRegStatusChanged = 0x00040004;
constexpr uint32_t kNotifySystemChanged = 0x00040005;
constexpr uint32_t kNotifyLocationUpdate = 0x00040008;
constexpr uint32_t kNotifyCallerId = 0x00080001;
constexpr uint32_t kNotifyConnectedLine = 0x00080002;
constexpr uint32_t kNotifyCallWaiting = 0x00080003;
constexpr uint32_t kNotifySupServiceData = 0x00080004;
constexpr uint32_t kNotifySuppServiceIntermediate = 0x00080005;
constexpr uint32_t kNotifySuppServiceUnsolicited = 0x00080006;
constexpr uint32_t kNotifySimToolkitCmd = 0x00200001;
constexpr uint32_t kNotifySimToolkitCallSetup = 0x00200002;
constexpr uint32_t kNotifySimToolkitEvent = 0x00200003;
constexpr uint32_t kNotifySimToolkitSessionEnd = 0x00200004;
constexpr uint32_t kNotifySimNotAccessible = 0x00400001;
constexpr uint32_t kNotifySignalQuality = 0x00400005;
constexpr uint32_t kNotifySimDataChange = 0x00400008;
constexpr uint32_t kNotifyAtLog = 0x00400009;
constexpr uint32_t kNotifySimStatusChanged = 0x00400010;
constexpr uint32_t kNotifyNitz = 0x00400012;
constexpr uint32_t kNotifyRadioEquipmentStateChanged = 0x00800001;
// Bears on RIL_GetRadioPresence, whose answer drops to 0 once the driver has reported the radio
// gone.
constexpr uint32_t kNotifyRadioPresenceChanged = 0x00800002;
// The maker's notifications.
constexpr uint32_t kNotifyRoutedBcMessage = 0x80000002;
// The maker's codes have only bit 31 as their class (0x80000005 masks to 0x80000000), so a client
// that asks for one gets the whole group and must tell them apart by the low bits.
constexpr uint32_t kNotifyUssdActionRequired = 0x80000005;
constexpr uint32_t kNotifySimSwitch = 0x8000000B;
constexpr uint32_t kNotifyBusyBroadcast = 0x8000000C;
constexpr uint32_t kNotifyHomeZone = 0x8000000D;
constexpr uint32_t kNotifyVideoCall = 0x80000020;
constexpr uint32_t kNotifyDisplayStatus = 0x8000002A;
constexpr uint32_t kNotifyIncomingCallId = 0x8000002B;
constexpr uint32_t kNotifyPacketContextState = 0x80000031;
constexpr uint32_t kNotifyVideoCallRejected = 0x80000032;
constexpr uint32_t kNotifyDeliveredMessage = 0x80000033;
constexpr uint32_t kNotifyDisplayStatusAnswer = 0x80000035;
constexpr uint32_t kNotifyMakerUssd = 0x80000036;
constexpr uint32_t kNotifyNetworkReject = 0x80000037;
constexpr uint32_t kNotifyContextDeactivated = 0x80000038;
constexpr uint32_t kNotifyPcscfAddress = 0x8000003A;
constexpr uint32_t kNotifySimInit = 0x8000003B;
constexpr uint32_t kNotifySimAppReset = 0x8000003C;
constexpr uint32_t kNotifySimSessionReset = 0x8000003D;
constexpr uint32_t kNotifyUssdEnded = 0x80000050;

// Equipment states of RIL_SetEquipmentState and the equipment-state record: minimum function
// (+CFUN 0), full (1), transmitter off (2), receiver off (3), both off (4).
constexpr uint32_t kEquipmentStateMinimum = 1;
// One more than the +CFUN number: full is +CFUN 1 but 2 here. A raw modem value of 1 would mean
// minimum function.
constexpr uint32_t kEquipmentStateFull = 2;
constexpr uint32_t kEquipmentStateTransmitterOff = 3;
constexpr uint32_t kEquipmentStateReceiverOff = 4;
constexpr uint32_t kEquipmentStateOff = 5;

}  // namespace ril
