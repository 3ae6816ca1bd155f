#include "radio/services/proactord/session.h"

#include <cstring>

#include "radio/services/stk/response.h"

namespace proactord {
namespace {

constexpr uint32_t kNotifyCommand = 0x00200001, kNotifyCommandAlt = 0x002000A1;
constexpr uint32_t kNotifySessionEnd = 0x00200004, kNotifySessionEndAlt = 0x002000A4;

uint32_t Word(const BYTE* in) {
  uint32_t v;
  std::memcpy(&v, in, 4);
  return v;
}

std::u16string Quoted(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

std::u16string Decimal(uint32_t n) {
  std::string digits = std::to_string(n);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

void CStkSession::Respond(uint8_t result) {
  pending_ = false;
  func_.Respond(current_.HasDetails() ? &current_.Details() : nullptr, result);
}

void CStkSession::OnStkCommand(const void* data, uint32_t size) {
  std::lock_guard lock(mutex_);
  if (!data || size == 0) return;
  // A command that still waited for the user is given up: the SIM has moved on.
  pending_ = false;
  if (std::optional<uint8_t> refused = current_.Parse(std::span(static_cast<const uint8_t*>(data), size))) {
    host_.Trace(u"Proactord: command refused");
    Respond(*refused);
    return;
  }
  pending_ = true;
  switch (current_.Type()) {
    case kTypeSetUpMenu: {
      if (std::optional<uint8_t> refused = menu_.Build(current_)) {
        Respond(*refused);
        return;
      }
      menu_present_ = !menu_.Removed();
      host_.Trace(menu_present_ ? u"Proactord: menu " + Quoted(menu_.Title()) : u"Proactord: menu removed");
      for (const StkMenuItem& item : menu_.Items()) {
        host_.Trace(u"Proactord: item " + Decimal(item.id) + u" " + Quoted(item.text));
      }
      Respond(stk::kResultOk);
      host_.OnSetUpMenu(menu_.Title(), !menu_present_);
      if (menu_present_) host_.PostToUi(WM_STK_MENU, menu_.RecordSize());
      return;
    }
    case kTypeSelectItem: {
      if (std::optional<uint8_t> refused = menu_.Build(current_)) {
        Respond(*refused);
        return;
      }
      menu_present_ = true;
      if (!host_.PostToUi(WM_STK_MENU, menu_.RecordSize())) Respond(kResultNoResponse);
      return;
    }
    default:
      Respond(kResultBeyondCapabilities);
      return;
  }
}

void CStkSession::OnStkSessionEnd() {
  std::lock_guard lock(mutex_);
  if (pending_) Respond(kResultSessionTerminated);
}

uint32_t CStkSession::MenuRecordSize() {
  std::lock_guard lock(mutex_);
  return menu_.RecordSize();
}

BOOL CStkSession::SelectItem(uint8_t index, uint8_t action) {
  const uint8_t type = current_.Type();
  if (type == kTypeSendSs || type == kTypeSendUssd || type == kTypeSendSms) return TRUE;
  const bool waiting = pending_ && type == kTypeSelectItem;
  if (action == kBackward || action == kEndedByUser || action == kNoResponse) {
    if (waiting) {
      Respond(action == kBackward ? kResultBackward : action == kEndedByUser ? kResultSessionTerminated
                                                                            : kResultNoResponse);
    }
    return TRUE;
  }
  std::optional<uint8_t> id = menu_.ItemId(index);
  if (!id) return TRUE;
  if (type == kTypeSetUpMenu || type == kTypeSetUpCall) {
    const bool help = action == kHelp && (current_.Qualifier() & 0x80) != 0;
    func_.SendEnvelope(stk::MenuSelection(*id, help));
  } else if (waiting) {
    pending_ = false;
    func_.RespondItem(&current_.Details(), action == kHelp ? stk::kResultHelpRequired : stk::kResultOk, *id);
  }
  return TRUE;
}

BOOL CStkSession::IoControl(DWORD code, const BYTE* in, DWORD in_size, BYTE* out, DWORD out_size, DWORD* actual,
                            bool trusted) {
  if (!in) in_size = 0;
  if (!out) out_size = 0;
  auto answered = [&](DWORD n) {
    if (actual) *actual = n;
    return TRUE;
  };
  if (code == IOCTL_STK_DEBUG_INJECT) {
    // A test entry: any process could otherwise make the service act on a forged command.
    if (!trusted || in_size != 4) return FALSE;
    uint32_t notification = Word(in);
    if (notification == kNotifyCommand || notification == kNotifyCommandAlt) {
      OnStkCommand(out, out_size);
    } else if (notification == kNotifySessionEnd || notification == kNotifySessionEndAlt) {
      OnStkSessionEnd();
    }
    return TRUE;
  }
  std::lock_guard lock(mutex_);
  switch (code) {
    case IOCTL_STK_GET_MENU: {
      uint32_t size = menu_.RecordSize();
      if (!menu_.WriteRecord(std::span<uint8_t>(out, out_size))) return FALSE;
      return answered(size);
    }
    case IOCTL_STK_GET_MENU_SIZE: {
      if (out_size < 4) return FALSE;
      uint32_t size = menu_.RecordSize();
      std::memcpy(out, &size, 4);
      return answered(4);
    }
    case IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION: {
      if (in_size < 1 || out_size < 1) return FALSE;
      std::optional<uint8_t> next = menu_.NextAction(in[0]);
      if (!next) return FALSE;
      out[0] = *next;
      return answered(1);
    }
    case IOCTL_STK_SET_UI_WINDOW:
      if (in_size < 4) return FALSE;
      ui_window_ = Word(in);
      return answered(0);
    case IOCTL_STK_SELECT_ITEM:
      if (in_size < 2) return FALSE;
      return SelectItem(in[0], in[1]);
    case IOCTL_STK_UI_DONE:
      return answered(0);
    default:
      return FALSE;
  }
}

}  // namespace proactord
