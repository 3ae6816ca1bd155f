// One input, three readers: the first byte picks the proactive command walk (every item tried at
// each offset, as a command does), the image writers, or the text decoders. Nothing may read past
// the input; a successful item must end inside it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/testing/testing.h"
#include "radio/services/stk/icon.h"
#include "radio/services/stk/text.h"
#include "radio/services/stk/tlv.h"

namespace {

// Answers by the lowest bit of the record number, so icon items meet both outcomes without files:
// record 3 is present, record 4 is not.
class AnyIcon : public stk::IconHost {
 public:
  bool EnsureIconFile(uint32_t record) override { return record & 1; }
};

// Walks the bytes as a run of items. At each offset the objects are tried in array order and the
// first that parses consumes its length; the walk stops when none does. The same objects serve the
// whole walk, so a repeated item is parsed into an object that has been used before.
void Command(std::span<const uint8_t> bytes) {
  AnyIcon icons;
  stk::CTlvCmdDetail cmd;
  stk::CTlvDeviceId dev;
  stk::CTlvResult result;
  stk::CTlvDuration duration;
  stk::CTlvAlpha alpha;
  stk::CTlvAddress address;
  stk::CTlvCapabilityConfig caps;
  stk::CTlvSubaddress sub;
  stk::CTlvSsString ss;
  stk::CTlvUssdString ussd;
  stk::CTlvSmsTpdu tpdu;
  stk::CTlvText text;
  stk::CTlvTone tone;
  stk::CTlvItem item;
  stk::CTlvItemId item_id;
  stk::CTlvResponseLen len;
  stk::CTlvDefaultText default_text;
  stk::CTlvItemsNextAction next;
  // Both icon items are given a pointer to icons, which is declared first and therefore destroyed
  // last.
  stk::CTlvIconId icon(&icons);
  stk::CTlvItemIconList icon_list(&icons);
  stk::CTlvImmediateResponse immediate;
  stk::CTlvDtmfString dtmf;
  stk::CTlvBrowerId browser;
  stk::CTlvURL url;
  stk::CTlvBearer bearer;
  stk::CTlvProvisionFileRef file_ref;
  stk::CTlvObj* items[] = {&cmd,  &dev,  &result,       &duration, &alpha, &address,  &caps,      &sub,
                           &ss,   &ussd, &tpdu,         &text,     &tone,  &item,     &item_id,   &len,
                           &default_text, &next, &icon, &icon_list, &immediate, &dtmf, &browser, &url,
                           &bearer, &file_ref};
  size_t offset = 0;
  while (offset < bytes.size()) {
    bool advanced = false;
    for (stk::CTlvObj* it : items) {
      auto rest = bytes.subspan(offset);
      if (it->Parse(rest) != stk::kTlvOk) continue;
      // End() counts from the current offset. Zero would keep the loop in place for ever, and a
      // value beyond rest would carry offset past the input: with 10 bytes at offset 4, 6 ends the
      // walk and 7 traps.
      if (it->End() == 0 || it->End() > rest.size()) __builtin_trap();
      offset += it->End();
      advanced = true;
      break;
    }
    if (!advanced) break;
  }
  // Parses from the start of the input again, not from where the walk stopped; the select-item
  // form is tried only after a normal parse succeeds.
  if (icon.Parse(bytes) == stk::kTlvOk) icon.ParseForSelectItem(bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto device = std::make_unique<platform::testing::TestDevice>();
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  // The selector byte is already cut off, so the readers get size - 1 bytes, possibly none. A
  // first byte of 4 gives remainder 1, the image writers.
  switch (data[0] % 3) {
    case 0:
      Command(bytes);
      break;
    case 1: {
      auto mono = stk::MonochromeBitmap(bytes);
      auto colour = stk::ColourBitmap(bytes);
      // Refusing the input is fine, but a bitmap that is returned must have at least 54 bytes.
      if (mono && mono->size() < 54) __builtin_trap();
      if (colour && colour->size() < 54) __builtin_trap();
      (void)stk::ParseImageRecord(bytes);
      (void)stk::ColourInstanceSize(bytes, 0);
      break;
    }
    default:
      (void)stk::GsmToUnicode(bytes);
      (void)stk::GsmPackedToUnicode(bytes, 100);
      (void)stk::SwapBytesNoLineFeed(bytes);
      (void)stk::Ucs2Base81ToUnicode(bytes);
      (void)stk::Ucs2Base82ToUnicode(bytes);
      (void)stk::DecodeAlphaText(bytes, true);
      (void)stk::DecodeBcd(bytes, stk::BcdKind::kDtmf, stk::kDtmfDigits);
      break;
  }
  return 0;
}
