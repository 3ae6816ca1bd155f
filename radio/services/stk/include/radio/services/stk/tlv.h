// Items: one small parser object for each kind of COMPREHENSION-TLV data object inside a
// proactive command (ETSI TS 102 223 / 3GPP TS 31.111). A command keeps a running offset into its
// own buffer, hands the next item the bytes from there on, and advances by the item's End().
// Items only read the command's buffer; they never own it.
//
// Parse results: kTlvOk; kTlvAbsent when the tag is not the item's (the data object is not
// there, End() is 0 and the command tries the next item at the same place); kTlvMalformed when the
// header or the value would reach past the bytes given or a fixed-size value is too short (the
// command answers "command data not understood"). No item reads past the span it is given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace stk {

constexpr uint32_t kTlvOk = 0;
constexpr uint32_t kTlvAbsent = 0x80000000u;
constexpr uint32_t kTlvMalformed = 0x80070057u;

// Texts hold 512 UTF-16 units with their terminator.
constexpr size_t kTextChars = 511;
// Items next action indicator and item icon list: 30 entries; DTMF digits: 9.
constexpr size_t kListEntries = 30;
constexpr size_t kDtmfDigits = 9;
constexpr size_t kRawBytes = 256;

// Base of items and commands: the class name for the debug log (at most 31 units).
class CStkObject {
 public:
  explicit CStkObject(std::u16string_view name) : name_(name.substr(0, 31)) {}
  virtual ~CStkObject() = default;
  // A command's own item parse; 0 in the base.
  virtual uint32_t ParseItems() { return 0; }
  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
};

class CTlvObj : public virtual CStkObject {
 public:
  explicit CTlvObj(uint8_t tag, std::u16string_view name = u"CTlvObj") : CStkObject(name), own_tag_(tag) {}

  // Writes the item back as a TLV; only command details does.
  virtual uint8_t* Encode(uint8_t* /*buffer*/, size_t /*size*/) const { return nullptr; }
  // Tag and length at the start of `bytes`; sets position to the header size.
  virtual uint32_t ParseHeader();
  // 3 for the 0x81 length form, else 2.
  virtual uint32_t HeaderSize() const;
  virtual uint32_t Parse(std::span<const uint8_t> bytes);
  virtual uint32_t End() const { return end_; }

  uint16_t Length() const { return length_; }
  uint32_t Present() const { return present_; }
  uint32_t Parsed() const { return parsed_; }
  uint8_t Tag() const { return tag_; }
  uint8_t LengthBytes() const { return length_bytes_; }
  uint32_t Position() const { return position_; }

 protected:
  // The value bytes (after the header) as the header gave them.
  std::span<const uint8_t> Value() const { return data_.subspan(position_, length_); }
  bool TagMatches() const { return (tag_ & 0x7F) == own_tag_; }
  // Header and tag check; on kTlvOk the value lies within the bytes.
  uint32_t Begin(std::span<const uint8_t> bytes);
  uint32_t Finish(uint32_t end) {
    position_ = end_ = end;
    return kTlvOk;
  }
  // A value whose size the item fixes: needs `size` bytes, End() = header + size.
  uint32_t FixedValue(size_t size);
  // What an item of the set that reports a zero length does when its tag does not match.
  uint32_t AbsentWithoutLength() {
    length_ = 0;
    return kTlvAbsent;
  }
  // The value read to its end: present set.
  uint32_t SkipValue();

  uint16_t length_ = 0;
  uint32_t present_ = 0;
  uint32_t parsed_ = 0;
  std::span<const uint8_t> data_;
  uint32_t position_ = 0;
  uint32_t end_ = 0;
  uint8_t length_bytes_ = 0;
  uint8_t tag_ = 0;

 private:
  uint8_t own_tag_;
};

class CTlvCmdDetail : public CTlvObj {
 public:
  CTlvCmdDetail() : CStkObject(u"CTlvCmdDetail"), CTlvObj(0x01, u"CTlvCmdDetail") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  // Tag as received, 0x03, number, type, qualifier; null when size is below 5.
  uint8_t* Encode(uint8_t* buffer, size_t size) const override;
  uint8_t Number() const { return number_; }
  uint8_t Type() const { return type_; }
  uint8_t Qualifier() const { return qualifier_; }

 private:
  uint8_t number_ = 0, type_ = 0, qualifier_ = 0;
};

class CTlvDeviceId : public CTlvObj {
 public:
  CTlvDeviceId() : CStkObject(u"CTlvDeviceId"), CTlvObj(0x02, u"CTlvDeviceId") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t Source() const { return source_; }
  uint8_t Destination() const { return destination_; }

 private:
  uint8_t source_ = 0, destination_ = 0;
};

class CTlvResult : public CTlvObj {
 public:
  CTlvResult() : CStkObject(u"CTlvResult"), CTlvObj(0x03, u"CTlvResult") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t GeneralResult() const { return general_; }

 private:
  uint8_t general_ = 0xFF;
};

// When absent: unit seconds, interval HKCU "ControlPanel\ZYLSTK" "DurationDefault" or 10.
class CTlvDuration : public CTlvObj {
 public:
  CTlvDuration() : CStkObject(u"CTlvDuration"), CTlvObj(0x04, u"CTlvDuration") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t Unit() const { return unit_; }
  uint8_t Interval() const { return interval_; }
  // Tenths of a second: minutes x 600, seconds x 10, tenths x 1; 0 for another unit.
  uint32_t GetTenths() const;

 private:
  uint8_t unit_ = 0, interval_ = 0;
};

// The alpha identifier coding of SIM files (TS 102 221 annex A): default alphabet, 0x80 UCS2,
// 0x81 and 0x82 with a base. `item_text` trims trailing 0xFF of the UCS2 form (item texts).
std::u16string DecodeAlphaText(std::span<const uint8_t> value, bool item_text);

class CTlvAlpha : public CTlvObj {
 public:
  CTlvAlpha() : CStkObject(u"CTlvAlpha"), CTlvObj(0x05, u"CTlvAlpha") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::u16string& Text() const { return text_; }

 private:
  std::u16string text_;
};

enum class BcdKind { kAddress, kDtmf };
// Low nibble first; an 0xF high nibble is filler; 10 '*', 11 '#', 12 'p' (address) or 'C'
// (DTMF), 13-15 '?'.
std::u16string DecodeBcd(std::span<const uint8_t> value, BcdKind kind, size_t max_chars);

class CTlvAddress : public CTlvObj {
 public:
  CTlvAddress() : CStkObject(u"CTlvAddress"), CTlvObj(0x06, u"CTlvAddress") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t TonNpi() const { return ton_npi_; }
  const std::u16string& Digits() const { return digits_; }

 private:
  uint8_t ton_npi_ = 0;
  std::u16string digits_;
};

// Data objects whose value the service does not read: present set, value skipped.
class CTlvSkipped : public CTlvObj {
 public:
  CTlvSkipped(uint8_t tag, std::u16string_view name) : CStkObject(name), CTlvObj(tag, name) {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
};
struct CTlvCapabilityConfig : CTlvSkipped {
  CTlvCapabilityConfig() : CStkObject(u"CTlvCapabilityConfig"), CTlvSkipped(0x07, u"CTlvCapabilityConfig") {}
};
struct CTlvSubaddress : CTlvSkipped {
  CTlvSubaddress() : CStkObject(u"CTlvSubaddress"), CTlvSkipped(0x08, u"CTlvSubaddress") {}
};
struct CTlvSsString : CTlvSkipped {
  CTlvSsString() : CStkObject(u"CTlvSsString"), CTlvSkipped(0x09, u"CTlvSsString") {}
};
struct CTlvUssdString : CTlvSkipped {
  CTlvUssdString() : CStkObject(u"CTlvUssdString"), CTlvSkipped(0x0A, u"CTlvUssdString") {}
};
struct CTlvSmsTpdu : CTlvSkipped {
  CTlvSmsTpdu() : CStkObject(u"CTlvSmsTpdu"), CTlvSkipped(0x0B, u"CTlvSmsTpdu") {}
};
struct CTlvImmediateResponse : CTlvSkipped {
  CTlvImmediateResponse() : CStkObject(u"CTlvImmediateResponse"), CTlvSkipped(0x2B, u"CTlvImmediateResponse") {}
};

class CTlvText : public virtual CTlvObj {
 public:
  CTlvText() : CStkObject(u"CTlvText"), CTlvObj(0x0D, u"CTlvText") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t DataCoding() const { return coding_; }
  const std::u16string& Text() const { return text_; }

 protected:
  CTlvText(uint8_t tag, std::u16string_view name) : CStkObject(name), CTlvObj(tag, name) {}

 private:
  uint8_t coding_ = 0;
  std::u16string text_;
};

class CTlvDefaultText : public CTlvText {
 public:
  CTlvDefaultText() : CStkObject(u"CTlvDefaultText"), CTlvObj(0x17, u"CTlvDefaultText"), CTlvText(0x17, u"CTlvDefaultText") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
};

class CTlvTone : public CTlvObj {
 public:
  CTlvTone() : CStkObject(u"CTlvTone"), CTlvObj(0x0E, u"CTlvTone") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t Tone() const { return tone_; }
  uint32_t call_in_progress = 0;

 private:
  uint8_t tone_ = 0;
};

class CTlvItem : public CTlvObj {
 public:
  CTlvItem() : CStkObject(u"CTlvItem"), CTlvObj(0x0F, u"CTlvItem") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::u16string& Text() const { return text_; }
  uint8_t Identifier() const { return identifier_; }

 protected:
  CTlvItem(uint8_t tag, std::u16string_view name) : CStkObject(name), CTlvObj(tag, name) {}
  std::u16string text_;
  uint8_t identifier_ = 0;
};

class CTlvItemId : public CTlvObj {
 public:
  CTlvItemId() : CStkObject(u"CTlvItemId"), CTlvObj(0x10, u"CTlvItemId") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t Identifier() const { return identifier_; }

 private:
  uint8_t identifier_ = 0;
};

class CTlvResponseLen : public CTlvObj {
 public:
  CTlvResponseLen() : CStkObject(u"CTlvResponseLen"), CTlvObj(0x11, u"CTlvResponseLen") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t Minimum() const { return minimum_; }
  uint8_t Maximum() const { return maximum_; }

 private:
  uint8_t minimum_ = 0, maximum_ = 0;
};

// At most 30 bytes are kept; the rest of the value is skipped.
class CTlvItemsNextAction : public CTlvObj {
 public:
  CTlvItemsNextAction() : CStkObject(u"CTlvItemsNextAction"), CTlvObj(0x18, u"CTlvItemsNextAction") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::vector<uint8_t>& Actions() const { return actions_; }

 private:
  std::vector<uint8_t> actions_;
};

// What the icon items ask of the service: whether the bitmap of an EF IMG record is, or could be
// made, available (the icon file cache).
class IconHost {
 public:
  virtual ~IconHost() = default;
  virtual bool EnsureIconFile(uint32_t record) = 0;
};

// Icon items write what the user interface shows under HKLM "SOFTWARE\OEM\STK" (subkeys
// "Current", "IdleMode", "SelectItem", "IconList"). Without a host no icon can be shown.
class CTlvIconId : public CTlvObj {
 public:
  explicit CTlvIconId(IconHost* host = nullptr) : CStkObject(u"CTlvIconId"), CTlvObj(0x1E, u"CTlvIconId"), host_(host) {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  virtual uint32_t ParseForSelectItem(std::span<const uint8_t> bytes);
  virtual uint8_t GetQualifier() const { return qualifier_; }
  virtual uint8_t GetIconId() const { return icon_; }

 private:
  uint32_t ParseIcon(std::span<const uint8_t> bytes);
  IconHost* host_;
  uint8_t qualifier_ = 0, icon_ = 0;
};

class CTlvItemIconList : public CTlvObj {
 public:
  explicit CTlvItemIconList(IconHost* host = nullptr)
      : CStkObject(u"CTlvItemIconList"), CTlvObj(0x1F, u"CTlvItemIconList"), host_(host) {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  // The identifiers kept (at most 30).
  virtual uint32_t GetIconCount() const { return static_cast<uint32_t>(icons_.size()); }
  virtual uint8_t GetIcon(uint32_t index) const { return index < icons_.size() ? icons_[index] : 0; }
  uint8_t Qualifier() const { return qualifier_; }

 private:
  IconHost* host_;
  uint8_t qualifier_ = 0;
  std::vector<uint8_t> icons_;
};

// DTMF digits (at most 9 kept); the inherited item text and identifier stay empty.
class CTlvDtmfString : public CTlvItem {
 public:
  CTlvDtmfString() : CStkObject(u"CTlvDtmfString"), CTlvItem(0x2C, u"CTlvDtmfString") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::u16string& Digits() const { return digits_; }

 private:
  std::u16string digits_;
};

class CTlvBrowerId : public CTlvObj {
 public:
  CTlvBrowerId() : CStkObject(u"CTlvBrowerId"), CTlvObj(0x30, u"CTlvBrowerId") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  uint8_t BrowserId() const { return id_; }

 private:
  uint8_t id_ = 0;
};

class CTlvURL : public CTlvObj {
 public:
  CTlvURL() : CStkObject(u"CTlvURL"), CTlvObj(0x31, u"CTlvURL") {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::u16string& Text() const { return url_; }

 private:
  std::u16string url_;
};

// A raw copy of at most 256 value bytes.
class CTlvRaw : public CTlvObj {
 public:
  CTlvRaw(uint8_t tag, std::u16string_view name) : CStkObject(name), CTlvObj(tag, name) {}
  uint32_t Parse(std::span<const uint8_t> bytes) override;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};
struct CTlvBearer : CTlvRaw {
  CTlvBearer() : CStkObject(u"CTlvBearer"), CTlvRaw(0x32, u"CTlvBearer") {}
};
struct CTlvProvisionFileRef : CTlvRaw {
  CTlvProvisionFileRef() : CStkObject(u"CTlvProvisionFileRef"), CTlvRaw(0x33, u"CTlvProvisionFileRef") {}
};

}  // namespace stk
