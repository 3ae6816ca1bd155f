/*
 * Reads and writes the properties of one stored message and manages the files that belong to it.
 * MessageHolder keeps a copy of the entry id, opens the StoreMessage on first use and derives the
 * body file and part directory names from the id's hash. Its imports turn a transport record into
 * properties: ImportStart sets type and flags, then a chain of writes stops at the first failure
 * and leaves the earlier ones in place. Open must come first, since the other methods work from
 * the id and folder it stores. Addresses pass through the address functions for their stored,
 * shown and compared forms.
 */
#include "messaging/voicemail/store/message.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "messaging/voicemail/content/message.h"
#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/utilities.h"
#include "messaging/voicemail/framework/window.h"
#include "messaging/voicemail/store/addresses.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/codepage.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace messaging::voicemail {
namespace {

// The 11644473600 seconds between 1601 and 1970, in units of 100 ns; added or taken off whenever
// seconds since 1970 meet a store time.
constexpr int64_t kUnixEpoch100ns = 116444736000000000LL;
// The file in a part directory naming the message it belongs to.
constexpr const char16_t* kOwnerFile = u"owner.id";
// Bounds the search for a part directory: the plain name and the suffixes _1 to _999.
constexpr int kMaxPartDirectories = 1000;

// Two upper-case digits per byte, so 0x3F gives "3F". The whole id is written out because the hash
// in the directory name can be the same for two messages.
std::u16string Hex(const std::vector<BYTE>& bytes) {
  static const char16_t* digits = u"0123456789ABCDEF";
  std::u16string out;
  for (BYTE b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::u16string Number(int value) { return platform::ToUtf16(std::to_string(value)); }

// The owner's id written in a part directory, empty when unmarked.
std::string ReadOwner(const std::u16string& directory) {
  const auto path = platform::Device::Current().MapPath(directory + kOwnerFile);
  if (!path) return {};
  // A missing file leaves the stream unreadable and the result empty, which the callers take as
  // unmarked.
  std::ifstream in(*path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteOwner(const std::u16string& directory, const std::string& owner) {
  const auto path = platform::Device::Current().MapPath(directory + kOwnerFile);
  if (!path) return false;
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << owner;
  return static_cast<bool>(out);
}

// An encoded header string without a leading 0x7F; empty for none.
std::u16string Decoded(const platform::mms::Mm1EncodedString* text) {
  std::u16string out;
  if (text == nullptr || !DecodeTransportString(text, &out)) return {};
  if (!out.empty() && out.front() == 0x7F) out.erase(0, 1);
  return out;
}

std::u16string Widened(const char* text) {
  if (text == nullptr) return {};
  // The first call only measures. With -1 the size includes the terminator, so "abc" gives 4 and
  // the string is cut back to 3 at the end.
  const int size = MultiByteToWideChar(GetACP(), 0, text, -1, nullptr, 0);
  if (size <= 0) return {};
  std::u16string out(static_cast<size_t>(size), u'\0');
  MultiByteToWideChar(GetACP(), 0, text, -1, out.data(), size);
  out.resize(static_cast<size_t>(size - 1));
  return out;
}

// Now in seconds since 1970: the CDMA network's time with setting 105 on and the library there,
// else the local clock.
int64_t ImportNow() {
  if (NumberSetting(105) != 0) {
    const int64_t network = CdmaNow();
    // A negative answer means that no network time is to be had, and the local clock below takes
    // over.
    if (network >= 0) return network;
  }
  SYSTEMTIME local{};
  GetLocalTime(&local);
  return SecondsOf(local);
}

// A header's date (universal time) on the local clock.
int64_t LocalDate(int64_t seconds) {
  if (NumberSetting(105) != 0) return CdmaSeconds(seconds, 1);
  // The zone shift works on a FILETIME, so the seconds go to 100 ns since 1601, are split into two
  // halves, shifted, joined and turned back.
  const int64_t time = seconds * 10000000LL + kUnixEpoch100ns;
  FILETIME utc{static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
  const FILETIME local = ShiftByZone(utc, 1);
  const auto shifted = static_cast<int64_t>(static_cast<uint64_t>(local.dwHighDateTime) << 32 | local.dwLowDateTime);
  return (shifted - kUnixEpoch100ns) / 10000000LL;
}

// The copy list of header values, by number.
constexpr ULONG kCopyList[] = {PR_MESSAGE_SIZE,    kPropMessageType,  PR_MESSAGE_FLAGS, kPropSender,
                               kPropSenderEmail,   kPropTo,           kPropCc,          kPropBcc,
                               kPropToDisplay,     kPropCcDisplay,    kPropBccDisplay,  PR_SUBJECT_W,
                               PR_MESSAGE_CLASS_W, kPropTransactionId, kPropContentLocation, 0x8017000B,
                               0x8018000B,         0x8019000B,        0x801A000B,       0x801B000B,
                               kPropMsgStatus,     kPropReportStatus, kPropMmsClass,    kPropPriority,
                               0x8012001F,         0x801F0003,        0x80200003,       kPropSentDate,
                               kPropExpiry,        0x80230003};

}  // namespace

// Only the pair CR LF becomes a blank; a CR or LF standing alone is kept. "A", CR, LF, "B" gives
// "A B".
std::u16string CleanText(std::u16string text, bool country_code) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\t') {
      out.append(8, u' ');
    } else if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out.push_back(u' ');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  if (country_code && NumberSetting(103) != 0) StripCountryCode(&out);
  return out;
}

// ---- StoreMessage -------------------------------------------------------------------------------

StoreMessage::StoreMessage(IMessage* message, ULONG id_size, const BYTE* entry_id)
    : message_(message), id_size_(id_size), entry_id_(entry_id) {}

StoreMessage::~StoreMessage() {
  // Gives back the one reference taken over in the constructor; the entry id belongs to the holder
  // and is not freed.
  if (message_) message_->Release();
}

// One property read through `pick`, or `missing` when it cannot be read.
template <class Pick>
auto StoreMessage::Read(ULONG tag, Pick pick, decltype(pick(SPropValue{})) missing) const {
  LPSPropValue value = nullptr;
  if (!GetProperty(message_, tag, &value)) return missing;
  // The pick must copy what it needs, because strings and binaries lie in the buffer freed on the
  // next line. That is why GetString returns a string of its own and not the pointer.
  auto result = pick(*value);
  MAPIFreeBuffer(value);
  return result;
}

int StoreMessage::Write(SPropValue value) {
  if (message_ == nullptr) return 0;
  // No problem array is asked for, so only the result of the call itself decides between 1 and 0.
  return SUCCEEDED(message_->SetProps(1, &value, nullptr)) ? 1 : 0;
}

LONG StoreMessage::GetLong(ULONG tag) const {
  return Read(tag, [](const SPropValue& v) { return v.Value.l; }, LONG{0});
}

int StoreMessage::SetLong(ULONG tag, LONG number) {
  SPropValue value{tag, 0, {}};
  value.Value.l = number;
  return Write(value);
}

std::u16string StoreMessage::GetString(ULONG tag) const {
  return Read(
      tag, [](const SPropValue& v) { return std::u16string(v.Value.lpszW ? v.Value.lpszW : u""); }, std::u16string());
}

int StoreMessage::SetString(ULONG tag, std::u16string_view text) {
  // The view need not end in a terminator and the property wants a writable pointer, so a
  // terminated copy is made that lives until the write is done.
  std::u16string copy(text);
  SPropValue value{tag, 0, {}};
  value.Value.lpszW = copy.data();
  return Write(value);
}

int StoreMessage::GetBool(ULONG tag) const {
  return Read(tag, [](const SPropValue& v) { return static_cast<int>(v.Value.b); }, 0);
}

int StoreMessage::SetBool(ULONG tag, int flag) {
  SPropValue value{tag, 0, {}};
  // Any non-zero flag is stored as 1.
  value.Value.b = static_cast<USHORT>(flag != 0);
  return Write(value);
}

int64_t StoreMessage::GetTime(ULONG tag) const {
  return Read(
      tag,
      [](const SPropValue& v) {
        // The high half is widened as an unsigned value before the shift; a 32-bit shift by 32
        // would be undefined.
        return static_cast<int64_t>(static_cast<uint64_t>(v.Value.ft.dwHighDateTime) << 32 | v.Value.ft.dwLowDateTime);
      },
      int64_t{0});
}

int StoreMessage::SetTime(ULONG tag, int64_t time) {
  SPropValue value{tag, 0, {}};
  value.Value.ft = {static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
  return Write(value);
}

// Tells a missing property from one that holds 0, which GetLong and GetBool cannot do.
bool StoreMessage::Has(ULONG tag) const {
  return Read(tag, [](const SPropValue&) { return true; }, false);
}

int StoreMessage::CopyFrom(const StoreMessage& other, ULONG tag) {
  LPSPropValue value = nullptr;
  if (message_ == nullptr || !GetProperty(other.message_, tag, &value)) return 0;
  // The value read carries its own tag, so it is passed on unchanged whatever its type. It may be
  // freed only after this call.
  const HRESULT hr = message_->SetProps(1, value, nullptr);
  MAPIFreeBuffer(value);
  return SUCCEEDED(hr) ? 1 : 0;
}

int StoreMessage::MessageType() const {
  const LONG type = GetLong(kPropMessageType);
  return type == 3 || type == 4 || type == 5 || type == 6 || type == 7 ? type : 1;
}

// Bit 0x10000 of the status follows the type: 3 and 6 set it, 1 and 7 clear it, other types leave
// it. A notification imported as type 3 therefore loses the bit when the retrieved message is
// imported over it as type 1.
int StoreMessage::SetMessageType(int type) {
  if (!SetLong(kPropMessageType, type)) return 0;
  const auto status = static_cast<uint32_t>(GetLong(kPropMsgStatus));
  if (type == 3 || type == 6) return SetLong(kPropMsgStatus, static_cast<LONG>(status | 0x10000));
  if (type == 1 || type == 7) return SetLong(kPropMsgStatus, static_cast<LONG>(status & ~0x10000u));
  return 1;
}

// Merges the given word into the stored one. The low half is only added to, apart from the read
// flag. In the high half, the low byte and the bits 0x7000 are replaced when given and otherwise
// kept. Stored 0x00000009 with value 0x01010000 and clear_read gives 0x01010008. With both read
// switches on, setting wins because it comes last.
int StoreMessage::SetFlagsWord(uint32_t value, bool clear_read, bool set_read) {
  if (message_ == nullptr) return 0;
  LPSPropValue stored_value = nullptr;
  const bool readable = GetProperty(message_, PR_MESSAGE_FLAGS, &stored_value) != 0;
  const uint32_t stored = readable ? static_cast<uint32_t>(stored_value->Value.l) : 0;
  if (stored_value) MAPIFreeBuffer(stored_value);
  const uint32_t given_high = value >> 16, stored_high = stored >> 16;
  uint32_t high = (given_high & 0xFF) ? (given_high & 0xFF) : (stored_high & 0xFF);
  high |= (given_high & 0x8F01) ? (given_high & 0x8F01) : (stored_high & 0x7000);
  high |= (given_high & 0x7000) ? (given_high & 0x7000) : (stored_high & 0x7000);
  uint32_t low = (value & 0xFFFF) | (readable ? (stored & 0xFFFF) : 0);
  if (clear_read) low &= ~kFlagRead;
  if (set_read) low |= kFlagRead;
  return SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(high << 16 | low));
}

// Writes the word directly, because SetFlagsWord joins the low half with the stored one and could
// not take the flag away.
int StoreMessage::SetFromMe(bool on) {
  const uint32_t flags = FlagsWord();
  return SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(on ? flags | kFlagFromMe : flags & ~kFlagFromMe));
}

int StoreMessage::SetSent(bool on) {
  const uint32_t flags = FlagsWord();
  // The stored flag has the opposite sense: sent means that kFlagUnsent is cleared.
  return SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(on ? flags & ~kFlagUnsent : flags | kFlagUnsent));
}

// SetSenderName writes the name over kPropSenderEmail as well, so afterwards the address itself is
// found in kPropSender.
int StoreMessage::SetSender(std::u16string_view address) {
  if (!SetString(kPropSender, address) || !SetString(kPropSenderEmail, address)) return 0;
  std::u16string display;
  DisplayForm(address, &display, false, false);
  return SetSenderName(display);
}

int StoreMessage::SetSenderName(std::u16string_view name) {
  const std::u16string clean = CleanText(std::u16string(name), true);
  return SetString(kPropSenderEmail, clean) && SetString(kPropSenderName, clean) ? 1 : 0;
}

// Each list is stored twice, as given and in its storage form, and then every element becomes a
// recipient row. The properties are written first, so they remain even when building the rows
// fails.
int StoreMessage::SetRecipients(std::u16string_view to, std::u16string_view cc, std::u16string_view bcc) {
  if (message_ == nullptr) return 0;
  const std::u16string_view lists[3] = {to, cc, bcc};
  const ULONG stored[3] = {kPropTo, kPropCc, kPropBcc};
  const ULONG shown[3] = {kPropToDisplay, kPropCcDisplay, kPropBccDisplay};
  std::u16string normalised[3];
  for (int i = 0; i < 3; ++i) {
    if (!SetString(stored[i], lists[i])) return 0;
    normalised[i] = StorageForm(lists[i]);
    if (!SetString(shown[i], normalised[i])) return 0;
  }
  // One recipient row per element: the address as given and its display form.
  std::vector<std::u16string> texts;
  std::vector<ULONG> kinds;
  for (int i = 0; i < 3; ++i) {
    std::vector<std::u16string> given, display;
    const int count = CountElements(lists[i]);
    if (count == 0 || !SplitList(&given, lists[i], count)) continue;
    // A storage form with fewer elements than the list cannot be paired with it by position, so
    // the addresses serve as display names.
    if (!SplitList(&display, normalised[i], count)) display = given;
    for (int j = 0; j < count; ++j) {
      texts.push_back(given[j]);
      texts.push_back(display[j]);
      // The row type is the list's place plus one, which matches MAPI's values for To, Cc and Bcc:
      // 1, 2 and 3.
      kinds.push_back(static_cast<ULONG>(i + 1));
    }
  }
  // Three empty lists are a success; there are no rows to add.
  if (kinds.empty()) return 1;
  void* block = nullptr;
  if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(static_cast<ULONG>(kinds.size()))), &block) != S_OK) return 0;
  auto* list = static_cast<ADRLIST*>(block);
  list->cEntries = static_cast<ULONG>(kinds.size());
  static constexpr char16_t kSmtp[] = u"SMTP";
  // The rows point into the strings of texts, so this starts only once that vector is complete:
  // growing it would move the strings. Row i uses entries 2i and 2i+1.
  for (size_t i = 0; i < kinds.size(); ++i) {
    void* row = nullptr;
    // Memory from MAPIAllocateMore belongs to the first block, so a single MAPIFreeBuffer of the
    // block releases all rows, here and at the end.
    if (MAPIAllocateMore(4 * sizeof(SPropValue), block, &row) != S_OK) {
      MAPIFreeBuffer(block);
      return 0;
    }
    auto* props = static_cast<SPropValue*>(row);
    props[0] = {PR_RECIPIENT_TYPE, 0, {}};
    props[0].Value.l = static_cast<LONG>(kinds[i]);
    props[1] = {PR_ADDRTYPE_W, 0, {}};
    props[1].Value.lpszW = const_cast<LPWSTR>(kSmtp);
    props[2] = {PR_EMAIL_ADDRESS_W, 0, {}};
    props[2].Value.lpszW = texts[2 * i].data();
    props[3] = {PR_DISPLAY_NAME_W, 0, {}};
    props[3].Value.lpszW = texts[2 * i + 1].data();
    list->aEntries[i] = {0, 4, props};
  }
  // Adds to the rows the message already has and does not replace them.
  const HRESULT hr = message_->ModifyRecipients(MODRECIP_ADD, list);
  MAPIFreeBuffer(block);
  return SUCCEEDED(hr) ? 1 : 0;
}

int StoreMessage::SetPriority(int priority) {
  const uint32_t flags = FlagsWord();
  // Clears the three bits 0x7000 so that at most one is set afterwards. Flags 0x20000001 with
  // priority 130 become 0x40000001; a priority other than 128, 129 and 130 leaves all three clear.
  uint32_t high = (flags >> 16) & 0x8FFF;
  if (priority == 128) high |= 0x2000;
  if (priority == 129) high |= 0x1000;
  if (priority == 130) high |= 0x4000;
  if (!SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(high << 16 | (flags & 0xFFFF)))) return 0;
  return SetLong(kPropPriority, priority);
}

std::u16string StoreMessage::AllRecipients() const {
  std::u16string all;
  // This order fixes the meaning of the address kinds: character i belongs to element i of To, Cc
  // and Bcc joined. A change to the lists shifts the elements against the kinds already stored.
  for (ULONG tag : {kPropTo, kPropCc, kPropBcc}) {
    const std::u16string list = GetString(tag);
    if (list.empty()) continue;
    if (!all.empty()) all.push_back(u';');
    all += list;
  }
  TidyList(&all, false);
  return all;
}

// Sets one character in a string with one place per recipient. For recipients A;B;C, marking B
// with kind 129 and flag 1 gives "N1N". Pairs not in the table give "N", and an address listed
// twice is marked at both places.
int StoreMessage::SetAddressKind(std::u16string_view address, int kind, int flag) {
  static constexpr struct {
    int kind, flag;
    char16_t mark;
  } kMarks[] = {{128, 1, u'0'}, {129, 1, u'1'}, {130, 1, u'2'}, {131, 1, u'3'}, {132, 1, u'4'},
                {133, 1, u'5'}, {134, 1, u'6'}, {128, 0, u'7'}, {129, 0, u'8'}};
  char16_t mark = u'N';
  for (const auto& row : kMarks) {
    if (row.kind == kind && row.flag == flag) mark = row.mark;
  }
  const std::u16string all = AllRecipients();
  const int count = CountElements(all);
  std::u16string kinds = GetString(kPropAddressKinds);
  // The first mark creates the string with "N" for each recipient, so that positions and elements
  // match.
  if (kinds.empty()) kinds.assign(static_cast<size_t>(count), u'N');
  std::vector<std::u16string> elements;
  SplitList(&elements, all, count);
  std::u16string wanted(address);
  // Both sides are normalised, so an address with a name or with punctuation finds its plain form.
  NormaliseAddress(&wanted);
  for (size_t i = 0; i < elements.size() && i < kinds.size(); ++i) {
    NormaliseAddress(&elements[i]);
    if (EqualIgnoringCase(elements[i], wanted)) kinds[i] = mark;
  }
  return SetString(kPropAddressKinds, kinds);
}

char16_t StoreMessage::AddressKind(std::u16string_view address) const {
  const std::u16string all = AllRecipients();
  const std::u16string kinds = GetString(kPropAddressKinds);
  std::vector<std::u16string> elements;
  SplitList(&elements, all, CountElements(all));
  std::u16string wanted(address);
  NormaliseAddress(&wanted);
  for (size_t i = 0; i < elements.size(); ++i) {
    NormaliseAddress(&elements[i]);
    // The first match answers; a kinds string too short to reach it counts as unmarked.
    if (EqualIgnoringCase(elements[i], wanted)) return i < kinds.size() ? kinds[i] : u'N';
  }
  return u'N';
}

int StoreMessage::AddressKindClass() const {
  const std::u16string kinds = GetString(kPropAddressKinds);
  if (kinds.empty()) return 0;
  for (char16_t c : kinds) {
    // One differing character is enough for 128: "01" is mixed although both marks would give 32
    // alone.
    if (c != kinds[0]) return 128;
  }
  if (kinds[0] >= u'0' && kinds[0] <= u'6') return 32;
  if (kinds[0] == u'7' || kinds[0] == u'8') return 64;
  return 0;
}

int StoreMessage::ClearAddressKinds() {
  const uint32_t flags = FlagsWord();
  // The mask takes out 0xE0 of the high half, the sum of the values 32, 64 and 128 that
  // AddressKindClass returns, and keeps the rest.
  const uint32_t high = (flags >> 16) & 0xFF1F;
  if (!SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(high << 16 | (flags & 0xFFFF)))) return 0;
  return SetString(kPropAddressKinds, u"");
}

BinaryValue StoreMessage::EntryId() const {
  BinaryValue value;
  if (entry_id_ == nullptr) return value;
  value.size = id_size_;
  // At least one byte is allocated, so the pointer is not null even for a size of 0.
  value.bytes = std::make_unique<BYTE[]>(std::max<ULONG>(id_size_, 1));
  std::memcpy(value.bytes.get(), entry_id_, id_size_);
  return value;
}

BinaryValue StoreMessage::ParentEntryId() const {
  BinaryValue value;
  LPSPropValue prop = nullptr;
  if (!GetProperty(message_, PR_PARENT_ENTRYID, &prop)) return value;
  value.size = prop->Value.bin.cb;
  value.bytes = std::make_unique<BYTE[]>(std::max<ULONG>(value.size, 1));
  // The bytes must be copied before the property buffer is freed below.
  std::memcpy(value.bytes.get(), prop->Value.bin.lpb, value.size);
  MAPIFreeBuffer(prop);
  return value;
}

SYSTEMTIME StoreMessage::LastModificationLocal() const {
  const int64_t time = GetTime(PR_LAST_MODIFICATION_TIME);
  FILETIME utc{static_cast<DWORD>(time & 0xFFFFFFFF), static_cast<DWORD>(static_cast<uint64_t>(time) >> 32)};
  FILETIME local{};
  SYSTEMTIME out{};
  // If the shift to local time fails, the result stays all zero.
  if (FileTimeToLocalFileTime(&utc, &local)) FileTimeToSystemTime(&local, &out);
  return out;
}

int StoreMessage::SetDeliveryTime(int64_t seconds) {
  // One second since 1970 becomes 116444736010000000.
  return SetTime(PR_MESSAGE_DELIVERY_TIME, seconds * 10000000LL + kUnixEpoch100ns);
}

int64_t StoreMessage::TransportTime() const {
  // A missing property reads as time 0 and so gives -11644473600, not 0.
  return (GetTime(kPropTransportTime) - kUnixEpoch100ns) / 10000000LL;
}

int StoreMessage::SetTransportTime(int64_t seconds) {
  return SetTime(kPropTransportTime, seconds * 10000000LL + kUnixEpoch100ns);
}

// ---- MessageHolder ------------------------------------------------------------------------------

int MessageHolder::Open(ULONG id_size, const BYTE* entry_id, const char16_t* folder, int mode) {
  // The previous message is dropped first, even if the new arguments are then refused.
  Close();
  if (entry_id == nullptr || id_size == 0) return 0;
  // Must be filled before OpenMessage, because StoreMessage keeps a pointer into this vector; it
  // may not change while the message is open.
  entry_id_.assign(entry_id, entry_id + id_size);
  folder_ = folder ? std::u16string(folder) : FolderSetting(kUaContentsPath);
  StoreMessage* message = OpenMessage();
  // Answers 1 here even if the store could not open the message; callers find out through IsOpen.
  if (mode == 5) return 1;
  // The status is set to 0 before the type, since SetMessageType reads it back and changes one bit
  // of it. The first failed write ends the chain and closes the holder.
  const bool written = message->IsOpen() && message->SetLong(kPropMsgStatus, 0) && message->SetMessageType(1) &&
                       message->SetBool(kPropNotified, 0) && message->SetLong(0x80090003, 0) &&
                       message->SetLong(0x800A0003, 0) && message->SetString(PR_MESSAGE_CLASS_W, StringSetting(8));
  if (!written) {
    Close();
    return 0;
  }
  return 1;
}

// The message goes before the entry id because it points into it.
void MessageHolder::Close() {
  FreeContent();
  folder_.clear();
  message_.reset();
  entry_id_.clear();
}

// Never returns null. A failed open is kept as a StoreMessage without a message, so it is not
// tried again until Close.
StoreMessage* MessageHolder::OpenMessage() {
  if (!message_) {
    const auto size = static_cast<ULONG>(entry_id_.size());
    message_ = std::make_unique<StoreMessage>(voicemail::OpenMessage(size, entry_id_.data()), size, entry_id_.data());
  }
  return message_.get();
}

MessageContent* MessageHolder::GetContent() {
  StoreMessage* message = OpenMessage();
  if (!message->IsOpen() || message->MessageType() == 3) return nullptr;
  if (!content_) {
    content_ = std::make_unique<MessageContent>();
    std::u16string directory, body;
    PartDirectory(&directory);
    BodyFileName(&body);
    WaitCursor wait;
    // Runs once per message: the result is kept whether or not the extraction succeeded.
    // PartDirectory has already made and marked the directory that the parts go to.
    ExtractMessage(content_.get(), body, directory, true);
  }
  return content_.get();
}

int MessageHolder::SaveContent() {
  if (!content_) return 0;
  std::u16string directory, body;
  PartDirectory(&directory);
  BodyFileName(&body);
  if (!SaveMessage(*content_, directory, body)) return 0;
  // A size of 0 asks for measuring, so this has to come after the body file is written.
  return UpdateSize(0);
}

void MessageHolder::FreeContent() {
  // The qualified name reaches the free function, which releases what the content holds; without
  // it the member would be meant.
  if (content_) voicemail::FreeContent(*content_);
  content_.reset();
}

// The number is appended directly, so the folder must end with a separator. A hash of 4660 gives
// "4660.dat".
void MessageHolder::BodyFileName(std::u16string* out) const {
  *out = folder_ + Number(MessageHash(entry_id_.data(), entry_id_.size())) + u".dat";
}

void MessageHolder::TemporaryBodyFileName(std::u16string* out) const {
  // Asking for the name also creates the folder, so the caller can write the file at once.
  CreatePath(folder_ + u"Temp\\");
  *out = folder_ + u"Temp\\" + Number(MessageHash(entry_id_.data(), entry_id_.size())) + u".dat";
}

// Two messages can share a hash, so the mark inside decides. If "4660" is marked for another
// message, "4660_1" is tried, then "4660_2". A directory without a mark is taken over.
void MessageHolder::PartDirectory(std::u16string* out) const {
  const std::u16string base = folder_ + Number(MessageHash(entry_id_.data(), entry_id_.size()));
  const std::string me = platform::ToUtf8(Hex(entry_id_));
  *out = base + u"\\";
  for (int n = 0; n < kMaxPartDirectories; ++n) {
    const std::u16string candidate = n == 0 ? base + u"\\" : base + u"_" + Number(n) + u"\\";
    const bool exists = FileExists(candidate);
    const std::string owner = exists ? ReadOwner(candidate) : std::string();
    if (exists && !owner.empty() && owner != me) continue;
    CreatePath(candidate);
    // The mark is written only when it is not already there, so repeated calls find the same
    // directory without rewriting it.
    if (owner != me) WriteOwner(candidate, me);
    *out = candidate;
    return;
  }
}

// Walks the same names as PartDirectory and removes only the directory with this message's mark.
// The answer is 1 when the body file and, if one was found, the directory were deleted.
int MessageHolder::DeleteFiles() {
  std::u16string body;
  BodyFileName(&body);
  int result = DeleteFileAt(body);
  const std::u16string base = folder_ + Number(MessageHash(entry_id_.data(), entry_id_.size()));
  const std::string me = platform::ToUtf8(Hex(entry_id_));
  for (int n = 0; n < kMaxPartDirectories; ++n) {
    const std::u16string candidate = n == 0 ? base + u"\\" : base + u"_" + Number(n) + u"\\";
    if (!FileExists(candidate)) {
      // The plain directory may be gone while numbered ones remain, so its absence does not end
      // the search; a missing numbered one does.
      if (n > 0) break;
      continue;
    }
    if (ReadOwner(candidate) == me) return DeleteTree(candidate) && result;
  }
  return result;
}

ULONG MessageHolder::FindFolder() {
  const BinaryValue parent = OpenMessage()->ParentEntryId();
  // Without a parent id there is nothing to compare, and two empty ids would otherwise count as
  // equal.
  if (parent.size == 0) return 0;
  static constexpr ULONG kOrder[] = {PR_IPM_SUBTREE_ENTRYID, 0x83EA0102u,           PR_CE_IPM_INBOX_ENTRYID,
                                     PR_IPM_OUTBOX_ENTRYID,  0x83EB0102u,           PR_CE_IPM_DRAFTS_ENTRYID,
                                     PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID};
  for (ULONG tag : kOrder) {
    BinaryValue folder;
    // A folder whose property cannot be read is skipped. The sizes are compared first so that the
    // byte comparison stays within both ids.
    if (ReadBinaryStoreProperty(tag, &folder) && folder.size == parent.size &&
        std::memcmp(folder.bytes.get(), parent.bytes.get(), parent.size) == 0) {
      return tag;
    }
  }
  return 0;
}

int MessageHolder::LargerThanSendLimit() {
  TransportConfig config;
  // Without a configuration there is no limit to exceed. A message of exactly the limit is not
  // larger.
  if (!config.LoadDefaults()) return 0;
  return static_cast<uint32_t>(OpenMessage()->Size()) > config.SendLimit() ? 1 : 0;
}

int MessageHolder::LargerThanReceiveLimit() {
  TransportConfig config;
  if (!config.LoadDefaults()) return 0;
  // For limit type 1, setting 44 switches the receive limit off.
  if (config.LimitType() == 1 && NumberSetting(44) != 0) return 0;
  return static_cast<uint32_t>(OpenMessage()->Size()) > config.ReceiveLimit() ? 1 : 0;
}

int MessageHolder::Expired(int64_t now) {
  StoreMessage* message = OpenMessage();
  if (!message->IsOpen()) return 0;
  const int64_t expiry = message->GetLong(kPropExpiry);
  if (message->GetBool(kPropExpiryAbsolute)) return expiry < now ? 1 : 0;
  // Otherwise the expiry is a span counted from the sent date: sent 1000 and expiry 600 is still
  // valid at 1600 and expired at 1601. The sum is taken in 64 bits, so it does not overflow.
  return message->GetLong(kPropSentDate) + expiry < now ? 1 : 0;
}

int MessageHolder::UpdateSize(LONG size) {
  if (size == 0) {
    std::u16string body;
    BodyFileName(&body);
    // Without a body file a nominal 1000 is stored instead.
    size = FileExists(body) ? static_cast<LONG>(FileSize(body)) : 1000;
  }
  return OpenMessage()->SetSize(size);
}

int MessageHolder::CopyHeaderValues(MessageHolder& other) {
  std::vector<int> numbers;
  // These places run from the delivery report flag to 0x80200003. Size, addresses, subject, sent
  // date and expiry lie outside and stay as they are.
  for (int n = 15; n <= 26; ++n) numbers.push_back(n);
  return CopyChosen(other, numbers);
}

// Numbers outside the list and properties the source lacks are passed over, so the target keeps
// its own value there. The answer is 1 once both messages are open, whatever was copied.
int MessageHolder::CopyChosen(MessageHolder& other, const std::vector<int>& numbers) {
  StoreMessage* to = OpenMessage();
  StoreMessage* from = other.OpenMessage();
  if (!to->IsOpen() || !from->IsOpen()) return 0;
  for (int n : numbers) {
    if (n < 0 || n >= static_cast<int>(std::size(kCopyList))) continue;
    if (from->Has(kCopyList[n])) to->CopyFrom(*from, kCopyList[n]);
  }
  return 1;
}

int MessageHolder::ReadSendOptions(SendOptions* options) {
  StoreMessage* m = OpenMessage();
  if (!m->IsOpen() || options == nullptr) return 0;
  // Missing properties read as 0, and the byte fields keep only the low eight bits.
  options->report_status = static_cast<BYTE>(m->GetLong(kPropReportStatus));
  options->mms_class = static_cast<BYTE>(m->GetLong(kPropMmsClass));
  options->priority = static_cast<BYTE>(m->GetLong(kPropPriority));
  options->value_801f = static_cast<BYTE>(m->GetLong(0x801F0003));
  options->value_8020 = static_cast<BYTE>(m->GetLong(0x80200003));
  options->delivery_report = m->GetBool(kPropDeliveryReport);
  options->read_report = m->GetBool(kPropReadReport);
  options->expiry_absolute = m->GetBool(kPropExpiryAbsolute);
  options->value_801a = m->GetBool(0x801A000B);
  options->value_801b = m->GetBool(0x801B000B);
  options->sent_date = m->GetLong(kPropSentDate);
  options->expiry = m->GetLong(kPropExpiry);
  options->value_8023 = m->GetLong(0x80230003);
  options->value_8024 = m->GetLong(0x80240003);
  options->value_8025 = m->GetLong(0x80250003);
  return 1;
}

int MessageHolder::WriteSendOptions(const SendOptions& o) {
  StoreMessage* m = OpenMessage();
  if (!m->IsOpen()) return 0;
  // The priority goes to its property alone; the priority bits in the message flags are changed by
  // SetPriority only.
  return m->SetLong(kPropReportStatus, o.report_status) && m->SetLong(kPropMmsClass, o.mms_class) &&
                 m->SetLong(kPropPriority, o.priority) && m->SetLong(0x801F0003, o.value_801f) &&
                 m->SetLong(0x80200003, o.value_8020) && m->SetBool(kPropDeliveryReport, o.delivery_report) &&
                 m->SetBool(kPropReadReport, o.read_report) && m->SetBool(kPropExpiryAbsolute, o.expiry_absolute) &&
                 m->SetBool(0x801A000B, o.value_801a) && m->SetBool(0x801B000B, o.value_801b) &&
                 m->SetLong(kPropSentDate, o.sent_date) && m->SetLong(kPropExpiry, o.expiry) &&
                 m->SetLong(0x80230003, o.value_8023) && m->SetLong(0x80240003, o.value_8024) &&
                 m->SetLong(0x80250003, o.value_8025)
             ? 1
             : 0;
}

int MessageHolder::StampDeliveryTime() {
  return OpenMessage()->SetDeliveryTime((platform::UtcNow100ns() - kUnixEpoch100ns) / 10000000LL);
}

// Common start of the imports: not from me, the given type, and unread. A repeated import
// therefore makes the message unread again.
int MessageHolder::ImportStart(int type, uint32_t flags) {
  StoreMessage* m = OpenMessage();
  if (!m->IsOpen()) return 0;
  return m->SetFromMe(false) && m->SetMessageType(type) && m->SetFlagsWord(flags, true, false) ? 1 : 0;
}

int MessageHolder::ImportRetrieved(const RetrievedHeader& h) {
  if (!ImportStart(1, 0)) return 0;
  StoreMessage* m = OpenMessage();
  // Taken once, so that the transport time and the delivery time cannot differ.
  const int64_t now = ImportNow();
  const int64_t sent = LocalDate(h.date);
  std::u16string body;
  BodyFileName(&body);
  // Clears only bit 0x2, the value ImportNotification stores here, and keeps the others. The size
  // comes from the body file if it is already in place, otherwise 1024 is used.
  bool ok = m->SetLong(kPropTransportState, m->GetLong(kPropTransportState) & ~0x2) &&
            m->SetSize(FileExists(body) ? static_cast<LONG>(FileSize(body)) : 1024) &&
            m->SetSubject(Decoded(h.subject)) && m->SetSender(Decoded(h.sender)) &&
            m->SetString(kPropMessageId, Widened(h.message_id)) &&
            m->SetRecipients(Decoded(h.to), Decoded(h.cc), Decoded(h.bcc)) && m->SetLong(kPropMmsClass, h.mms_class) &&
            m->SetPriority(h.priority) && m->SetBool(kPropDeliveryReport, h.delivery_report) &&
            m->SetBool(kPropReadReport, h.read_report) && m->SetLong(kPropSentDate, static_cast<LONG>(sent)) &&
            m->SetTransportTime(now);
  // Setting 116 chooses the delivery time: 1 takes the sender's date, 0 the time of import, and
  // any other value leaves the property alone.
  const uint32_t shown = NumberSetting(116);
  if (ok && shown == 1) ok = m->SetDeliveryTime(sent);
  if (ok && shown == 0) ok = m->SetDeliveryTime(now);
  return ok ? 1 : 0;
}

int MessageHolder::ImportNotification(const NotificationHeader& h) {
  if (!ImportStart(3, 0x01010000)) return 0;
  StoreMessage* m = OpenMessage();
  const int64_t now = ImportNow();
  // With setting 65 on, the transport state is not touched and this step counts as done.
  bool ok = NumberSetting(65) != 0 || m->SetLong(kPropTransportState, 2);
  // The size is the one announced in the header. The sent date is the time of import, so a
  // relative expiry counts from there in Expired.
  ok = ok && m->SetSize(h.size) && m->SetLong(kPropSentDate, static_cast<LONG>(now)) && m->SetTransportTime(now) &&
       m->SetDeliveryTime(now) && m->SetLong(kPropMmsClass, h.mms_class) && m->SetLong(kPropExpiry, h.expiry) &&
       m->SetBool(kPropExpiryAbsolute, h.expiry_absolute) && m->SetLong(kPropReportStatus, h.report_status) &&
       m->SetSender(Decoded(h.sender)) && m->SetString(kPropContentLocation, Widened(h.content_location)) &&
       m->SetString(kPropTransactionId, Widened(h.transaction_id)) && m->SetSubject(Decoded(h.subject));
  return ok ? 1 : 0;
}

int MessageHolder::ImportDeliveryReport(const DeliveryReportHeader& h) {
  // Status 48 selects other flags than the remaining values; both words set the lowest bit of the
  // high half.
  if (!ImportStart(4, h.status == 48 ? 0x80010000u : 0x02010000u)) return 0;
  StoreMessage* m = OpenMessage();
  const int64_t now = ImportNow();
  const bool ok = m->SetLong(kPropTransportState, 3) && m->SetTransportTime(now) && m->SetDeliveryTime(now) &&
                  m->SetRecipients(Decoded(h.recipient), u"", u"") &&
                  m->SetString(kPropMessageId, Widened(h.message_id)) &&
                  m->SetLong(kPropSentDate, static_cast<LONG>(LocalDate(h.date))) &&
                  m->SetLong(kPropReportStatus, h.status);
  return ok ? 1 : 0;
}

int MessageHolder::ImportReadReport(const ReadReportHeader& h) {
  if (!ImportStart(5, 0x04010000)) return 0;
  StoreMessage* m = OpenMessage();
  const int64_t now = ImportNow();
  std::u16string name = Decoded(h.sender);
  NormaliseList(&name);
  // A copy is passed as the input because the same string receives the output.
  DisplayForm(std::u16string(name), &name, false, false);
  // SetSenderName must follow SetSender, which writes a name of its own from the address as
  // received; the later call replaces it with the one found for the normalised address.
  const bool ok = m->SetLong(kPropTransportState, 3) && m->SetTransportTime(now) && m->SetDeliveryTime(now) &&
                  m->SetRecipients(Decoded(h.recipient), u"", u"") && m->SetSender(Decoded(h.sender)) &&
                  m->SetSenderName(name) && m->SetString(kPropMessageId, Widened(h.message_id)) &&
                  m->SetLong(kPropSentDate, static_cast<LONG>(LocalDate(h.date))) &&
                  m->SetLong(kPropReportStatus, h.status);
  return ok ? 1 : 0;
}

}  // namespace messaging::voicemail
