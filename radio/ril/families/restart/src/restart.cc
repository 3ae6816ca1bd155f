/*
 * Keeps the last successful session commands and replays them once the modem reports its own
 * restart. OnCompleted records them as answers arrive, and OnCriticalError queues the replay in a
 * fixed order. Both, like SavedSession, reach the saved state under one mutex.
 */
#include "radio/ril/families/restart/restart.h"

#include <cstdio>
#include <cstdlib>

#include "radio/ril/core/notifications.h"

namespace ril {
namespace {

constexpr uint32_t kApiEquipmentState = 74;
constexpr uint32_t kOptRestartRadioOn = 0x3006;  // urgent, radio-off allowed, re-initialises
constexpr uint32_t kReadyUnlocked = 0x8;
constexpr uint32_t kDisconnectRemote = 2;

// substr clamps to the text's length, so a text shorter than the prefix compares unequal instead
// of reading past its end.
bool Begins(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

}  // namespace

void RestartFamily::OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) {
  // A refused command must not replace the last one that worked, since the replay would then
  // repeat the failure.
  if (!answer.IsOk()) return;
  std::string_view text = command.text;
  std::lock_guard lock(mutex_);
  if (Begins(text, "AT+COPS=") && text.size() <= 40) {
    network_selection_ = text;
  } else if (Begins(text, "AT+CPBS=") && text.size() <= 20) {
    phonebook_storage_ = text;
  } else if (Begins(text, "AT+CLVL=")) {
    // strtoul stops at the first non-digit, so "AT+CLVL=4\r" gives 4.
    speaker_level_ = static_cast<uint32_t>(std::strtoul(std::string(text.substr(8)).c_str(), nullptr, 10));
  }
}

std::pair<std::string, std::string> RestartFamily::SavedSession() {
  std::lock_guard lock(mutex_);
  return {network_selection_, phonebook_storage_};
}

void RestartFamily::OnCriticalError(FamilyContext& context, uint32_t id) {
  if (id != kModemRestarted) return;
  // Sampled once, so +CFUN and the network selection are sent or left out together.
  bool radio_off = context.RadioOff();
  uint32_t saved_ready = context.RestartSession();
  uint32_t init = context.Timeout(CoreTimeout::kCmdInit);
  context.Trace("[RIL] Radio restart: restoring the modem session\r\n");
  // Every client sees its calls end: the modem lost them.
  context.QueueInternalWithNotification(kNoApiId, "", kOptNoOp | kOptUrgent, init, nullptr,
                                        NotificationData{kNotifyDisconnect, Words({kDisconnectRemote}), false});
  if (!radio_off) {
    context.QueueInternalWithNotification(
        kApiEquipmentState, "AT+CFUN=1\r", kOptRestartRadioOn, context.Timeout(CoreTimeout::kApiDefault), nullptr,
        NotificationData{kNotifyRadioEquipmentStateChanged, Words({20, 7, 2, 2, 0}), false});
  }
  // A saved state of 0x1F has bit 0x8 and replays the kept PIN; 0x7 lacks it and sends none.
  if (saved_ready & kReadyUnlocked) {
    if (std::optional<std::string> pin = context.KeptPin()) {
      context.QueueInternal(kNoApiId, "AT+CPIN=\"" + *pin + "\"\r", kOptUrgent | kOptSecret | kOptPin, init, nullptr);
      pin->assign(pin->size(), '\0');
    }
  }
  std::string selection, storage;
  uint32_t level;
  {
    // Copying under the lock gives one consistent set and releases the mutex before anything is
    // queued.
    std::lock_guard lock(mutex_);
    selection = network_selection_;
    storage = phonebook_storage_;
    level = speaker_level_;
  }
  if (!selection.empty() && !radio_off) context.QueueInternal(kNoApiId, selection, kOptUrgent, init, nullptr);
  char text[32];
  // The longest result, ten digits with prefix, CR and NUL, takes 20 of the 32 bytes.
  std::snprintf(text, sizeof text, "AT+CLVL=%u\r", level);
  context.QueueInternal(kNoApiId, text, kOptUrgent, init, nullptr);
  if (!storage.empty()) context.QueueInternal(kNoApiId, storage, kOptUrgent, init, nullptr);
}

}  // namespace ril
