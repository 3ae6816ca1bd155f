// IOCTL codes of the RIL device: 0x03000000 + 4 x the function's index in the RIL interface, the
// maker's own codes and the device manager's process-end notice.
#pragma once

#include <cstdint>

namespace ril {

constexpr uint32_t kIoctlBase = 0x03000000;
constexpr uint32_t IoctlOfIndex(uint32_t index) { return kIoctlBase + 4 * index; }

enum IoctlCode : uint32_t {
  kIoctlProcessEnded = 0x010303FF,
  kIoctlReserved1 = IoctlOfIndex(1),
  kIoctlEmergencyHandle = IoctlOfIndex(2),
  kIoctlInitNotifications = IoctlOfIndex(4),
  kIoctlGetNextNotification = IoctlOfIndex(5),
  kIoctlSerialPortStatistics = IoctlOfIndex(6),
  kIoctlDriverCaps137 = IoctlOfIndex(137),
  kIoctlLastExtendedError = IoctlOfIndex(142),
  kIoctlDataPortName = IoctlOfIndex(164),
  kIoctlAuxDataPortName = IoctlOfIndex(166),
  kIoctlDriverVersion = IoctlOfIndex(167),
  // The maker's codes.
  kIoctlArmToolkitDial = 0x03000310,
  kIoctlRadioGone = 0x03000314,
  kIoctlRadioBack = 0x03000318,
  kIoctlArmCancelUssd = 0x0300032C,
  kIoctlEnableToolkitDelivery = 0x03000330,
  kIoctlCurrentPlmn = 0x03000334,
  kIoctlSimDataChanged = 0x03000338,
  kIoctlArmQuickHangup = 0x03000344,
  kIoctlDisconnect = 0x03000348,
  kIoctlAudioPath = 0x0300034C,
  kIoctlDisableRegistrationReports = 0x03002800,
  kIoctlEnableRegistrationReports = 0x03002804,
};

// Dispatch indexes that the driver core answers itself.
enum IoctlIndex : uint32_t {
  kIndexGetUserIdentity = 74,
  kIndexGetPhoneLockedState = 75,
  kIndexUnlockPhone = 76,
  kIndexGetEquipmentState = 84,
  kIndexSetEquipmentState = 85,
  kIndexDevSpecific = 105,
  kIndexSetAtLogging = 155,
};

// The code of DevSpecific that carries raw AT text.
constexpr uint32_t kDevSpecificRawAt = 51;

// Bit of the radio debug flags that traces every IOCTL.
constexpr uint32_t kDebugTraceIoctl = 0x2;

}  // namespace ril
