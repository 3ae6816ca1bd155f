// A message of the store: `StoreMessage` reads and writes its properties (the standard ones and
// the named ones in which the multimedia-message transport keeps its header values);
// `MessageHolder` is what the viewer keeps per message: the entry id, the folder of the message's
// files, the StoreMessage opened on demand and the body file parsed on demand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "messaging/voicemail/content/content.h"
#include "messaging/voicemail/store/ui_mapi.h"
#include "platform/kernel/types.h"
#include "platform/mms/mm1.h"

namespace messaging::voicemail {

// Named properties of the transport's header values.
enum : ULONG {
  kPropMessageType = 0x80080003u,
  kPropTransportTime = 0x80130040u,
  kPropAddressKinds = 0x8014001Fu,
  kPropSender = 0x800B001Fu,
  kPropTo = 0x800C001Fu,
  kPropCc = 0x800D001Fu,
  kPropBcc = 0x800E001Fu,
  kPropToDisplay = 0x800F001Fu,
  kPropCcDisplay = 0x8010001Fu,
  kPropBccDisplay = 0x8011001Fu,
  kPropContentLocation = 0x8007001Fu,
  kPropTransactionId = 0x8005001Fu,
  kPropMessageId = 0x8006001Fu,
  kPropReportStatus = 0x801C0003u,
  kPropMmsClass = 0x801D0003u,
  kPropPriority = 0x801E0003u,
  kPropSentDate = 0x80210003u,
  kPropExpiry = 0x80220003u,
  kPropDeliveryReport = 0x8017000Bu,
  kPropReadReport = 0x8018000Bu,
  kPropExpiryAbsolute = 0x8019000Bu,
  kPropNotified = 0x8004000Bu,
  kPropMsgStatus = 0x0E170003u,
  kPropSenderEmail = 0x0C1F001Fu,
  kPropSenderName = 0x0C1A001Fu,
  kPropSubjectPrefix = 0x003D001Fu,
};
inline constexpr ULONG kFlagRead = 0x01, kFlagUnsent = 0x08, kFlagFromMe = 0x20;

// Tabs as eight blanks, CR LF as one blank, and with `country_code` and setting 103 on a known
// country calling code removed.
std::u16string CleanText(std::u16string text, bool country_code);

class StoreMessage {
 public:
  // Takes ownership of `message` (may be null: every get answers 0 or empty, every set 0).
  StoreMessage(IMessage* message, ULONG id_size, const BYTE* entry_id);
  ~StoreMessage();
  StoreMessage(const StoreMessage&) = delete;
  StoreMessage& operator=(const StoreMessage&) = delete;

  bool IsOpen() const { return message_ != nullptr; }
  IMessage* message() const { return message_; }

  // Single properties of any tag: missing or of another type gives 0 or empty.
  LONG GetLong(ULONG tag) const;
  int SetLong(ULONG tag, LONG value);
  bool Has(ULONG tag) const;
  std::u16string GetString(ULONG tag) const;
  int SetString(ULONG tag, std::u16string_view value);
  int GetBool(ULONG tag) const;
  int SetBool(ULONG tag, int value);
  int64_t GetTime(ULONG tag) const;  // 100 ns since 1601
  int SetTime(ULONG tag, int64_t time);
  // Copies one property from `other` when it has it (1), 0 otherwise.
  int CopyFrom(const StoreMessage& other, ULONG tag);

  int MessageNumber() const { return MessageHash(entry_id_, id_size_); }
  LONG Size() const { return GetLong(PR_MESSAGE_SIZE); }
  int SetSize(LONG size) { return SetLong(PR_MESSAGE_SIZE, size); }
  // 1, 3, 4, 5, 6 or 7; anything else (or nothing) reads as 1.
  int MessageType() const;
  int SetMessageType(int type);
  uint32_t FlagsWord() const { return static_cast<uint32_t>(GetLong(PR_MESSAGE_FLAGS)); }
  int SetFlagsWord(uint32_t value, bool clear_read, bool set_read);
  int SetFromMe(bool on);
  int SetSent(bool on);
  std::u16string Sender() const { return CleanText(GetString(kPropSender), true); }
  int SetSender(std::u16string_view address);
  std::u16string SenderName() const { return GetString(kPropSenderName); }
  int SetSenderName(std::u16string_view name);
  std::u16string Subject() const { return CleanText(GetString(PR_SUBJECT_W), false); }
  int SetSubject(std::u16string_view subject) { return SetString(PR_SUBJECT_W, subject); }
  std::u16string Recipients(ULONG tag) const { return CleanText(GetString(tag), true); }
  int SetRecipients(std::u16string_view to, std::u16string_view cc, std::u16string_view bcc);
  int SetPriority(int priority);
  // Address kinds: one character per recipient of To;Cc;Bcc.
  int SetAddressKind(std::u16string_view address, int kind, int flag);
  char16_t AddressKind(std::u16string_view address) const;
  int AddressKindClass() const;
  int ClearAddressKinds();
  BinaryValue EntryId() const;
  BinaryValue ParentEntryId() const;
  SYSTEMTIME LastModificationLocal() const;
  int SetDeliveryTime(int64_t seconds_since_1970);
  int64_t TransportTime() const;  // seconds since 1970
  int SetTransportTime(int64_t seconds_since_1970);

 private:
  template <class Pick>
  auto Read(ULONG tag, Pick pick, decltype(pick(SPropValue{})) missing) const;
  int Write(SPropValue value);
  std::u16string AllRecipients() const;

  IMessage* message_;
  ULONG id_size_;
  const BYTE* entry_id_;  // the holder's copy
};

// The transport's header records handed to the imports (encoded strings are the container
// library's, texts 8-bit in the system code page; dates in seconds since 1970, universal time).
struct RetrievedHeader {
  const char* message_id;
  int32_t date;
  const platform::mms::Mm1EncodedString *sender, *to, *cc, *bcc, *subject;
  BYTE mms_class, priority;
  int32_t delivery_report, read_report;
};
struct NotificationHeader {
  const platform::mms::Mm1EncodedString *sender, *subject;
  BYTE mms_class, report_status;
  int32_t size, expiry, expiry_absolute;
  const char* content_location;
  const char* transaction_id;
};
struct DeliveryReportHeader {
  const char* message_id;
  const platform::mms::Mm1EncodedString* recipient;
  int32_t date;
  BYTE status;
};
struct ReadReportHeader {
  const char* message_id;
  const platform::mms::Mm1EncodedString *sender, *recipient;
  int32_t date;
  BYTE status;
};
inline constexpr ULONG kPropTransportState = 0x81180003u;

// Send options, in the order the transport keeps them.
struct SendOptions {
  BYTE report_status = 0, mms_class = 0, priority = 0, value_801f = 0, value_8020 = 0;
  int32_t delivery_report = 0, read_report = 0, expiry_absolute = 0, value_801a = 0, value_801b = 0;
  int32_t sent_date = 0, expiry = 0, value_8023 = 0, value_8024 = 0, value_8025 = 0;
};

class MessageHolder {
 public:
  MessageHolder() = default;
  ~MessageHolder() { Close(); }
  MessageHolder(const MessageHolder&) = delete;
  MessageHolder& operator=(const MessageHolder&) = delete;

  // Mode 5 opens the header only; any other mode initialises a new message (status 0, type 1,
  // 0x8004000B false, 0x80090003 and 0x800A0003 zero, the class of string setting 8). 1 or 0.
  int Open(ULONG id_size, const BYTE* entry_id, const char16_t* folder, int mode);
  void Close();

  StoreMessage* OpenMessage();
  // The parsed body file (null for a download notification); kept until FreeContent.
  MessageContent* GetContent();
  int SaveContent();
  void FreeContent();
  void BodyFileName(std::u16string* out) const;
  void TemporaryBodyFileName(std::u16string* out) const;
  // The message's part directory: the hash-named one unless it is marked for another message,
  // then the first free or own "<hash>_<n>" beside it. Made and marked for this message.
  void PartDirectory(std::u16string* out) const;
  // Deletes the body file and the part directory when it is this message's.
  int DeleteFiles();
  // The special folder holding the message (its tag), 0 when none.
  ULONG FindFolder();
  int LargerThanSendLimit();
  int LargerThanReceiveLimit();
  int Expired(int64_t now_seconds);
  int UpdateSize(LONG size);
  // Properties 15 to 26 of the copy list, and any of them by number.
  int CopyHeaderValues(MessageHolder& other);
  int CopyChosen(MessageHolder& other, const std::vector<int>& numbers);
  int ReadSendOptions(SendOptions* options);
  int WriteSendOptions(const SendOptions& options);
  int StampDeliveryTime();
  // The imports set the message from a transport record (types 1, 3, 4 and 5); 1 when every
  // property was written.
  int ImportRetrieved(const RetrievedHeader& header);
  int ImportNotification(const NotificationHeader& header);
  int ImportDeliveryReport(const DeliveryReportHeader& header);
  int ImportReadReport(const ReadReportHeader& header);

  const std::vector<BYTE>& entry_id() const { return entry_id_; }
  const std::u16string& folder() const { return folder_; }

 private:
  int ImportStart(int type, uint32_t flags);

  std::u16string folder_;
  std::unique_ptr<StoreMessage> message_;
  std::unique_ptr<MessageContent> content_;
  std::vector<BYTE> entry_id_;
};

}  // namespace messaging::voicemail
