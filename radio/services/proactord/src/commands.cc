#include "radio/services/proactord/commands.h"

namespace proactord {
namespace {

constexpr size_t kExpandedChars = 1027;

bool LineBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

}  // namespace

void CProSIMDisplayText::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(text);
  walk.IfRemaining(icon);
  walk.IfRemaining(immediate);
}

void CProSIMLaunchBrowser::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(browser);
  walk.Always(url);
  walk.IfRemaining(bearer);
  provisioning_files = 0;
  for (int i = 0; i < 1000 && walk.IfRemaining(provisioning); ++i) ++provisioning_files;
  walk.IfRemaining(gateway);
  walk.IfRemaining(alpha);
  walk.IfRemaining(icon);
}

void CProSIMPlayTone::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(alpha);
  walk.Always(tone);
  walk.Always(duration);
  walk.IfRemaining(icon);
}

void CProSIMGetInkey::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(text);
  walk.IfRemaining(icon);
}

void CProSIMGetInput::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(text);
  walk.Always(length);
  walk.IfRemaining(default_text);
  walk.IfRemaining(icon);
}

void CProSIMSetupCall::ParseItems(stk::IconHost* icons) {
  confirm_icon = stk::CTlvIconId(icons);
  setup_icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  walk.Always(confirm_alpha);
  walk.Always(address);
  walk.IfRemaining(capability);
  walk.IfRemaining(subaddress);
  walk.IfRemaining(duration);
  walk.IfRemaining(confirm_icon);
  walk.IfRemaining(setup_alpha);
  walk.IfRemaining(setup_icon);
}

std::u16string CProSIMSetupCall::DialString() const {
  return address.TonNpi() == 0x91 ? u"+" + address.Digits() : address.Digits();
}

void CProSIMSend::ParseItems(stk::IconHost* icons) {
  icon = stk::CTlvIconId(icons);
  ItemWalk walk(Items());
  alpha_present = walk.Always(alpha);
  switch (Type()) {
    case kTypeSendSms: {
      stk::CTlvAddress address;
      stk::CTlvSmsTpdu tpdu;
      walk.Always(address);
      walk.IfRemaining(tpdu);
      break;
    }
    case kTypeSendSs: {
      stk::CTlvSsString ss;
      walk.Always(ss);
      break;
    }
    case kTypeSendUssd: {
      stk::CTlvUssdString ussd;
      walk.Always(ussd);
      break;
    }
    default:
      walk.Always(dtmf);
      break;
  }
  walk.IfRemaining(icon);
}

std::u16string ShownText(std::u16string_view text) {
  std::u16string expanded;
  for (char16_t c : text) {
    if (expanded.size() >= kExpandedChars) break;
    expanded += c;
    if (c == u'+' && expanded.size() < kExpandedChars) expanded += u' ';
  }
  for (size_t i = 0; i + 1 < expanded.size(); ++i) {
    if (expanded[i] == u'\n' && expanded[i + 1] == u'\r') {
      expanded[i] = u'\r';
      expanded[i + 1] = u'\n';
      ++i;
    }
  }
  std::u16string shown;
  for (size_t i = 0; i < expanded.size(); ++i) {
    const char16_t c = expanded[i];
    const bool kept = !LineBreak(c) || (i + 1 < expanded.size() && LineBreak(expanded[i + 1]));
    const size_t units = kept ? 1 : 2;
    if (shown.size() + units > kShownChars) break;
    if (kept) {
      shown += c;
    } else {
      shown += u"\r\n";
    }
  }
  return shown;
}

}  // namespace proactord
