// The command classes of the proactive commands the service runs: each parses its own items
// after the base (command details, device identities) in the order the command carries them.
// A missing or broken optional item counts as absent; what a command then answers is the
// session's business (session.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "radio/services/proactord/command.h"
#include "radio/services/stk/tlv.h"

namespace proactord {

// The shown buffer holds 300 units with its terminator.
constexpr size_t kShownChars = 299;

// DISPLAY TEXT (0x21) and SET UP IDLE MODE TEXT (0x28): text, then icon, immediate response.
class CProSIMDisplayText : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  bool Idle() const { return Type() == kTypeSetUpIdleModeText; }
  stk::CTlvImmediateResponse immediate;
  stk::CTlvText text;
  stk::CTlvIconId icon;
};

// LAUNCH BROWSER (0x15): browser identity and URL, then bearer, up to 1000 provisioning file
// references (the last one kept), gateway text, alpha identifier, icon.
class CProSIMLaunchBrowser : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  stk::CTlvBrowerId browser;
  stk::CTlvURL url;
  stk::CTlvBearer bearer;
  stk::CTlvProvisionFileRef provisioning;
  uint32_t provisioning_files = 0;
  stk::CTlvText gateway;
  stk::CTlvAlpha alpha;
  stk::CTlvIconId icon;
};

// PLAY TONE (0x20): alpha identifier, tone and duration, then icon.
class CProSIMPlayTone : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  stk::CTlvTone tone;
  stk::CTlvDuration duration;
  stk::CTlvIconId icon;
  stk::CTlvAlpha alpha;
};

// GET INKEY (0x22): prompt, then icon.
class CProSIMGetInkey : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  stk::CTlvText text;
  stk::CTlvIconId icon;
};

// GET INPUT (0x23): prompt and response length, then default text, icon.
class CProSIMGetInput : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  stk::CTlvText text;
  stk::CTlvResponseLen length;
  stk::CTlvDefaultText default_text;
  stk::CTlvIconId icon;
};

// SET UP CALL (0x10): confirmation alpha and address, then capability configuration,
// subaddress, duration, confirmation icon, call set-up alpha, call set-up icon.
class CProSIMSetupCall : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  // The address digits, "+" in front for an international number (TON/NPI 0x91).
  std::u16string DialString() const;
  stk::CTlvAlpha confirm_alpha;
  stk::CTlvAddress address;
  stk::CTlvCapabilityConfig capability;
  stk::CTlvSubaddress subaddress;
  stk::CTlvDuration duration;
  stk::CTlvIconId confirm_icon;
  stk::CTlvAlpha setup_alpha;
  stk::CTlvIconId setup_icon;
};

// SEND SHORT MESSAGE (0x13), SEND SS (0x11), SEND USSD (0x12), SEND DTMF (0x14): the alpha
// identifier, the command's string (address and TPDU for a short message), then the icon.
class CProSIMSend : public ProactiveCommand {
 public:
  void ParseItems(stk::IconHost* icons) override;
  // Present with a non-empty text: something to show.
  bool HasAlpha() const { return alpha_present && alpha.Length() != 0; }
  stk::CTlvAlpha alpha;
  bool alpha_present = false;
  stk::CTlvDtmfString dtmf;
  stk::CTlvIconId icon;
};

// Text as the user interface's edit control shows it: a space after every "+", LF CR turned
// into CR LF, a lone CR or LF made a CR LF pair; at most kShownChars units (cut, never past).
std::u16string ShownText(std::u16string_view text);

}  // namespace proactord
