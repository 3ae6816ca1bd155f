// A proactive command as the toolkit service keeps it: its own copy of the bytes, the command
// details and device identities parsed, and where its further items begin.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "radio/services/stk/tlv.h"

namespace proactord {

// General results of the terminal responses the service answers by itself.
constexpr uint8_t kResultBeyondCapabilities = 0x30;
constexpr uint8_t kResultTypeNotUnderstood = 0x31;
constexpr uint8_t kResultDataNotUnderstood = 0x32;
constexpr uint8_t kResultValuesMissing = 0x36;
constexpr uint8_t kResultSessionTerminated = 0x10;
constexpr uint8_t kResultBackward = 0x11;
constexpr uint8_t kResultNoResponse = 0x12;
constexpr uint8_t kResultUnableNow = 0x20;
// Additional information of kResultUnableNow.
constexpr uint8_t kInfoScreenBusy = 0x01;
constexpr uint8_t kInfoNotInSpeechCall = 0x07;

// Types of command.
constexpr uint8_t kTypeRefresh = 0x01;
constexpr uint8_t kTypeSetUpEventList = 0x05;
constexpr uint8_t kTypeSetUpCall = 0x10;
constexpr uint8_t kTypeSendSs = 0x11;
constexpr uint8_t kTypeSendUssd = 0x12;
constexpr uint8_t kTypeSendSms = 0x13;
constexpr uint8_t kTypeSendDtmf = 0x14;
constexpr uint8_t kTypeLaunchBrowser = 0x15;
constexpr uint8_t kTypePlayTone = 0x20;
constexpr uint8_t kTypeDisplayText = 0x21;
constexpr uint8_t kTypeGetInkey = 0x22;
constexpr uint8_t kTypeGetInput = 0x23;
constexpr uint8_t kTypeSelectItem = 0x24;
constexpr uint8_t kTypeSetUpMenu = 0x25;
constexpr uint8_t kTypeProvideLocalInfo = 0x26;
constexpr uint8_t kTypeSetUpIdleModeText = 0x28;

class ProactiveCommand {
 public:
  ProactiveCommand() = default;
  virtual ~ProactiveCommand() = default;
  // The items point into the command's own bytes.
  ProactiveCommand(const ProactiveCommand&) = delete;
  ProactiveCommand& operator=(const ProactiveCommand&) = delete;

  // Parses "D0 len ..." (the 0x81 length form too): nothing on success; else the general result
  // to answer with (data not understood for a broken frame, values missing without device
  // identities). `details` is parsed whenever the command details are readable, so that even a
  // refused command is answered with its number and type.
  std::optional<uint8_t> Parse(std::span<const uint8_t> data);

  const stk::CTlvCmdDetail& Details() const { return details_; }
  const stk::CTlvDeviceId& Devices() const { return devices_; }
  bool HasDetails() const { return details_.End() != 0; }
  uint8_t Type() const { return details_.Type(); }
  uint8_t Qualifier() const { return details_.Qualifier(); }
  // The items after the device identities.
  std::span<const uint8_t> Items() const;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

  // The command's own items, after a successful Parse; icons go through `icons` (may be null).
  virtual void ParseItems(stk::IconHost* icons) { (void)icons; }

 protected:
  // Tries items in their order at the running offset: an item that parses moves the offset past
  // it, an absent or broken one leaves it where it was for the next.
  class ItemWalk {
   public:
    explicit ItemWalk(std::span<const uint8_t> items) : rest_(items) {}
    // The item is tried whatever remains ("always" items).
    bool Always(stk::CTlvObj& item);
    // Tried only while bytes remain.
    bool IfRemaining(stk::CTlvObj& item) { return !rest_.empty() && Always(item); }

   private:
    std::span<const uint8_t> rest_;
  };

 private:
  std::vector<uint8_t> bytes_;
  stk::CTlvCmdDetail details_;
  stk::CTlvDeviceId devices_;
  size_t items_ = 0;
  size_t end_ = 0;
};

}  // namespace proactord
