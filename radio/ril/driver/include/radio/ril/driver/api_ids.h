// The driver's own function numbers (API ids) that the core itself uses, and the test for
// commands that carry a secret.
#pragma once

#include <cstdint>
#include <string_view>

#include "radio/ril/core/secret.h"

namespace ril {

constexpr uint32_t kApiEquipmentStateGet = 73;
constexpr uint32_t kApiEquipmentState = 74;
constexpr uint32_t kApiImsi = 63;
constexpr uint32_t kApiSimState = 64;
constexpr uint32_t kApiUnlock = 68;
constexpr uint32_t kApiSignalQuality = 91;
constexpr uint32_t kApiDevSpecific = 93;
constexpr uint32_t kApiAtLogging = 131;
constexpr uint32_t kApiSendUssd = 113;
constexpr uint32_t kApiSimFile = 81;
// The mailbox alpha-id writes of lines 1 and 2 (EnableOverrideVmailAlphaIdFromSIM).
constexpr uint32_t kApiMailboxAlphaLine1 = 136;
constexpr uint32_t kApiMailboxAlphaLine2 = 137;
// The one queued command that a repeated modem restart answers with OK and a zero word, not
// with the lost link.
constexpr uint32_t kApiOkOnRestart = 139;

// Radio support in the equipment-state record (its third word).
constexpr uint32_t kRadioSupportOff = 1;
constexpr uint32_t kRadioSupportOn = 2;

}  // namespace ril
