/*
 * Decodes the TLV objects of SIM toolkit commands, one class per kind. A Parse starts with Begin,
 * which checks the tag, reads the length and makes sure the value fits; it then copies fields out
 * of Value() and hands Finish the offset where the object ends. A tag mismatch is reported as
 * absent, apart from malformed, so that optional objects can take defaults. Text and digits go
 * through DecodeAlphaText, DecodeBcd and the converters of text.h, while the icon classes also ask
 * their host for the icon file and publish the result in the registry.
 */
#include "radio/services/stk/tlv.h"

#include <algorithm>
#include <string>

#include "platform/registry/registry.h"
#include "radio/services/stk/text.h"

namespace stk {
namespace {

constexpr char16_t kStkKey[] = u"SOFTWARE\\OEM\\STK";

// One group of icon values under HKLM "SOFTWARE\OEM\STK\<subkey>", flushed after the last write
// succeeded. Registry failures leave the parse result as it is.
class IconKey {
 public:
  explicit IconKey(std::u16string_view subkey) {
    std::u16string path = std::u16string(kStkKey) + u"\\" + std::u16string(subkey);
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      // A null key turns Set and the destructor into no-ops, so callers need no check of their
      // own.
      key_ = nullptr;
    }
  }
  ~IconKey() {
    if (!key_) return;
    if (ok_) RegFlushKey(key_);
    RegCloseKey(key_);
  }
  IconKey(const IconKey&) = delete;
  IconKey& operator=(const IconKey&) = delete;
  void Set(std::u16string_view name, DWORD value) {
    if (!key_) return;
    // A string_view need not end in a zero, which the registry call requires, hence the copy.
    std::u16string n(name);
    ok_ = RegSetValueEx(key_, n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
          ERROR_SUCCESS;
  }

 private:
  HKEY key_ = nullptr;
  // False until a Set succeeds, so a key that was opened but not written is closed without a
  // flush.
  bool ok_ = false;
};

}  // namespace

uint32_t CTlvObj::HeaderSize() const { return data_.size() >= 2 && data_[1] == 0x81 ? 3 : 2; }

// Handles two length forms. After 0x81 the length is in the third byte: D0 81 90 gives length 144
// with the value at offset 3. Otherwise the second byte is itself the length and the value starts
// at offset 2. Whether the value fits is left to Begin.
uint32_t CTlvObj::ParseHeader() {
  if (data_.empty()) return kTlvAbsent;
  tag_ = data_[0];
  if (data_.size() < 2) return kTlvMalformed;
  if (data_[1] == 0x81) {
    if (data_.size() < 3) return kTlvMalformed;
    length_ = data_[2];
    length_bytes_ = 2;
    position_ = 3;
  } else {
    length_ = data_[1];
    length_bytes_ = 1;
    position_ = 2;
  }
  return kTlvOk;
}

uint32_t CTlvObj::Begin(std::span<const uint8_t> bytes) {
  data_ = bytes;
  end_ = 0;
  // The top bit of the tag is masked off before comparing, so 0x8D and 0x0D both match an own tag
  // of 0x0D. own_tag_ must therefore be stored without that bit.
  if (bytes.empty() || (bytes[0] & 0x7F) != own_tag_) {
    if (!bytes.empty()) tag_ = bytes[0];
    return kTlvAbsent;
  }
  uint32_t header = ParseHeader();
  if (header != kTlvOk) return header;
  // A value cut short is malformed: length 5 at offset 2 needs at least 7 bytes. Once this passes,
  // parsers need to check just length_ before they index Value().
  if (position_ + length_ > data_.size()) return kTlvMalformed;
  return kTlvOk;
}

uint32_t CTlvObj::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  return Finish(position_ + length_);
}

// Ends the object after the fields that were read, not after the declared length: size 3 at offset
// 2 gives 5 even if length_ is 4.
uint32_t CTlvObj::FixedValue(size_t size) {
  if (length_ < size) return kTlvMalformed;
  return Finish(position_ + static_cast<uint32_t>(size));
}

// Ends after the whole declared value, so bytes the caller did not decode are passed over, and
// marks the object as present.
uint32_t CTlvObj::SkipValue() {
  present_ = 1;
  return Finish(position_ + length_);
}

uint32_t CTlvCmdDetail::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  // The length check has to come before v[0] to v[2] are read; a shorter value would be indexed
  // past its end.
  if (r != kTlvOk || length_ < 3) return kTlvMalformed;
  auto v = Value();
  number_ = v[0];
  type_ = v[1];
  qualifier_ = v[2];
  return FixedValue(3);
}

// Writes five bytes with the short length form and returns the start of the buffer, not the
// position after them. A null or smaller buffer is left untouched and gives null. The tag goes out
// as it was parsed, top bit included.
uint8_t* CTlvCmdDetail::Encode(uint8_t* buffer, size_t size) const {
  if (!buffer || size < 5) return nullptr;
  buffer[0] = tag_;
  buffer[1] = 0x03;
  buffer[2] = number_;
  buffer[3] = type_;
  buffer[4] = qualifier_;
  return buffer;
}

uint32_t CTlvDeviceId::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk || length_ < 2) return kTlvMalformed;
  source_ = Value()[0];
  destination_ = Value()[1];
  return FixedValue(2);
}

uint32_t CTlvResult::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  // An empty value is accepted here and leaves general_ as it was.
  if (length_ > 0) general_ = Value()[0];
  return Finish(position_ + length_);
}

uint32_t CTlvDuration::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) {
    unit_ = 1;
    DWORD fallback = platform::reg::ReadDword(HKEY_CURRENT_USER, u"ControlPanel\\ZYLSTK", u"DurationDefault", 0);
    // A missing or zero DurationDefault gives 10; with unit 1, GetTenths then returns 100, which
    // is ten seconds.
    interval_ = static_cast<uint8_t>(fallback != 0 ? fallback : 10);
    return AbsentWithoutLength();
  }
  if (r != kTlvOk || length_ < 2) return kTlvMalformed;
  unit_ = Value()[0];
  interval_ = Value()[1];
  present_ = 1;
  return FixedValue(2);
}

// Units 0, 1 and 2 are minutes, seconds and tenths of a second, so 2 minutes give 1200. Other
// units give 0.
uint32_t CTlvDuration::GetTenths() const {
  switch (unit_) {
    case 0: return interval_ * 600u;
    case 1: return interval_ * 10u;
    case 2: return interval_;
    default: return 0;
  }
}

// The first byte selects the coding. Below 0x80 it is already the first GSM character, so the
// whole value is decoded; 0x80, 0x81 and 0x82 are markers and are left out of the text. Other lead
// bytes give an empty text.
std::u16string DecodeAlphaText(std::span<const uint8_t> v, bool item_text) {
  if (v.empty()) return {};
  if (v[0] < 0x80) return GsmToUnicode(v, kTextChars);
  switch (v[0]) {
    case 0x80: {
      if (!item_text) return SwapBytesNoLineFeed(v.subspan(1), kTextChars);
      // Item texts: trailing 0xFF fill (never the first byte) becomes 0 and ends the text.
      std::vector<uint8_t> ucs2(v.begin() + 1, v.end());
      // 00 41 FF FF becomes 00 41 00 00 and then "A"; left alone, the fill would decode to U+FFFF.
      for (size_t n = ucs2.size(); n > 1 && ucs2[n - 1] == 0xFF; --n) ucs2[n - 1] = 0;
      std::u16string text = SwapBytesNoLineFeed(ucs2, kTextChars);
      // find returns npos when there is no zero, and min then keeps the full size.
      text.resize(std::min(text.size(), text.find(u'\0')));
      return text;
    }
    case 0x81:
    case 0x82: {
      if (v.size() < 2) return {};
      size_t base_bytes = v[0] == 0x81 ? 1 : 2;
      // The count says how many characters follow the base; never more than the value holds.
      size_t wanted = v[1] + base_bytes;
      // For 81 03 08 90 91 92, wanted is 3 + 1 = 4 and the body is 08 90 91 92: base 0x0400, then
      // U+0410, U+0411 and U+0412. With 0x82 the base takes two bytes, so wanted is the count plus
      // 2.
      auto body = v.subspan(2, std::min(wanted, v.size() - 2));
      return v[0] == 0x81 ? Ucs2Base81ToUnicode(body, kTextChars) : Ucs2Base82ToUnicode(body, kTextChars);
    }
    default:
      return {};
  }
}

uint32_t CTlvAlpha::Parse(std::span<const uint8_t> bytes) {
  // Cleared before Begin so that a reused object shows no old text when this one is absent or
  // malformed.
  text_.clear();
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  text_ = DecodeAlphaText(Value(), false);
  return SkipValue();
}

// The low nibble of a byte comes first, so 21 F3 gives "123". Nibble 12 is 'p' in an address and
// 'C' in a DTMF string.
std::u16string DecodeBcd(std::span<const uint8_t> value, BcdKind kind, size_t max_chars) {
  std::u16string out;
  auto digit = [&](uint8_t nibble) {
    if (out.size() >= max_chars) return;
    if (nibble <= 9) out.push_back(static_cast<char16_t>(u'0' + nibble));
    else if (nibble == 10) out.push_back(u'*');
    else if (nibble == 11) out.push_back(u'#');
    else if (nibble == 12) out.push_back(kind == BcdKind::kAddress ? u'p' : u'C');
    else out.push_back(u'?');
  };
  for (uint8_t b : value) {
    digit(b & 0x0F);
    // A high nibble of 15 is the filler of an odd digit count and adds no character.
    if (b < 0xF0) digit(b >> 4);
  }
  return out;
}

uint32_t CTlvAddress::Parse(std::span<const uint8_t> bytes) {
  digits_.clear();
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  auto v = Value();
  // An empty value is still accepted: digits_ stays empty and ton_npi_ keeps its earlier value.
  if (!v.empty()) {
    ton_npi_ = v[0];
    digits_ = DecodeBcd(v.subspan(1), BcdKind::kAddress, kTextChars);
  }
  return Finish(position_ + length_);
}

uint32_t CTlvSkipped::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  return SkipValue();
}

uint32_t CTlvText::Parse(std::span<const uint8_t> bytes) {
  text_.clear();
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  // Without a value there is no coding byte to read, so v[0] below must not be reached.
  if (length_ == 0) return Finish(position_);
  auto v = Value();
  coding_ = v[0];
  auto body = v.subspan(1);
  // Two bits of the coding byte select the alphabet: 0xF4 & 0x0C is 0x04, one GSM code per byte.
  // Both 0x00 and 0x0C fall to the packed 7-bit default.
  switch (coding_ & 0x0C) {
    case 0x04: text_ = GsmToUnicode(body, kTextChars); break;
    case 0x08: text_ = SwapBytesNoLineFeed(body, kTextChars); break;
    default: text_ = GsmPackedToUnicode(body, kTextChars); break;
  }
  return Finish(position_ + length_);
}

uint32_t CTlvDefaultText::Parse(std::span<const uint8_t> bytes) {
  // A text string under its own tag (the item's tag is 0x17).
  uint32_t r = CTlvText::Parse(bytes);
  if (r == kTlvOk) present_ = 1;
  return r;
}

uint32_t CTlvTone::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) {
    // The tone is preset for a command without this object, yet the caller still gets kTlvAbsent.
    tone_ = 0x10;
    return r;
  }
  if (r != kTlvOk || length_ < 1) return kTlvMalformed;
  tone_ = Value()[0];
  return FixedValue(1);
}

uint32_t CTlvItem::Parse(std::span<const uint8_t> bytes) {
  text_.clear();
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  auto v = Value();
  if (!v.empty()) {
    identifier_ = v[0];
    // The item flag makes DecodeAlphaText drop trailing 0xFF fill from UCS2 text.
    text_ = DecodeAlphaText(v.subspan(1), true);
  }
  return Finish(position_ + length_);
}

uint32_t CTlvItemId::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  if (length_ < 1) return kTlvMalformed;
  identifier_ = Value()[0];
  return SkipValue();
}

uint32_t CTlvResponseLen::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk || length_ < 2) return kTlvMalformed;
  minimum_ = Value()[0];
  maximum_ = Value()[1];
  return FixedValue(2);
}

uint32_t CTlvItemsNextAction::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  auto v = Value();
  // Entries beyond kListEntries are dropped, but SkipValue still moves past the full value so that
  // the next object is found.
  actions_.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), kListEntries)));
  return SkipValue();
}

uint32_t CTlvIconId::ParseIcon(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk || length_ < 2) return kTlvMalformed;
  // parsed_ says the object was well formed; present_ also needs a host that can supply the icon
  // file. A missing file therefore still ends through Finish, with present_ at 0.
  parsed_ = 1;
  qualifier_ = Value()[0];
  icon_ = Value()[1];
  present_ = host_ && host_->EnsureIconFile(icon_) ? 1 : 0;
  return Finish(position_ + length_);
}

uint32_t CTlvIconId::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = ParseIcon(bytes);
  if (r == kTlvOk && present_) {
    {
      // The inner scope closes and flushes this key before the idle-mode key is opened.
      IconKey current(u"Current");
      current.Set(u"Icon", icon_);
      current.Set(u"IconQualifier", qualifier_);
    }
    IconKey idle(u"IdleMode");
    idle.Set(u"IdleIcon", icon_);
    idle.Set(u"IdleIconQualifier", qualifier_);
  }
  return r;
}

// Same decoding as Parse, but published under its own subkey, so the current and idle-mode icons
// are left alone.
uint32_t CTlvIconId::ParseForSelectItem(std::span<const uint8_t> bytes) {
  uint32_t r = ParseIcon(bytes);
  if (r == kTlvOk && present_) {
    IconKey select(u"SelectItem");
    select.Set(u"SelectItemIcon", icon_);
    select.Set(u"SelectItemIconQualifier", qualifier_);
  }
  return r;
}

// Value names follow the position in the list, not the icon number. With ids 5, 0, 7 and files for
// both icons, Icon1 is 5, Icon3 is 7 and IconCount is 3: an unusable entry is skipped but still
// counted, so that icons stay matched to their items.
uint32_t CTlvItemIconList::Parse(std::span<const uint8_t> bytes) {
  icons_.clear();
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  parsed_ = 1;
  auto v = Value();
  // A list without even its qualifier names no icon.
  if (v.empty()) return Finish(position_);
  qualifier_ = v[0];
  auto ids = v.subspan(1, std::min(v.size() - 1, kListEntries));
  icons_.assign(ids.begin(), ids.end());
  if (!icons_.empty()) {
    IconKey list(u"IconList");
    for (size_t i = 0; i < icons_.size(); ++i) {
      if (icons_[i] == 0 || !host_ || !host_->EnsureIconFile(icons_[i])) continue;
      // One usable icon is enough to mark the list as present.
      present_ = 1;
      std::string number = std::to_string(i + 1);
      list.Set(u"Icon" + std::u16string(number.begin(), number.end()), icons_[i]);
      list.Set(u"IconListQualifier", qualifier_);
    }
    // Written last, so its result decides whether the key is flushed.
    list.Set(u"IconCount", static_cast<DWORD>(icons_.size()));
  }
  return Finish(position_ + length_);
}

uint32_t CTlvDtmfString::Parse(std::span<const uint8_t> bytes) {
  digits_.clear();
  uint32_t r = Begin(bytes);
  if (r != kTlvOk) return r;
  digits_ = DecodeBcd(Value(), BcdKind::kDtmf, kDtmfDigits);
  return SkipValue();
}

uint32_t CTlvBrowerId::Parse(std::span<const uint8_t> bytes) {
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk || length_ < 1) return kTlvMalformed;
  id_ = Value()[0];
  return FixedValue(1);
}

uint32_t CTlvURL::Parse(std::span<const uint8_t> bytes) {
  url_.clear();
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  // Decoding ends at the first byte of 0x80 or above, or at kTextChars, whichever comes first.
  url_ = GsmToUnicode(Value(), kTextChars);
  return SkipValue();
}

uint32_t CTlvRaw::Parse(std::span<const uint8_t> bytes) {
  bytes_.clear();
  uint32_t r = Begin(bytes);
  if (r == kTlvAbsent) return AbsentWithoutLength();
  if (r != kTlvOk) return r;
  auto v = Value();
  // Keeps at most kRawBytes; the end of the object is still taken from the full length.
  bytes_.assign(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(v.size(), kRawBytes)));
  return SkipValue();
}

}  // namespace stk
