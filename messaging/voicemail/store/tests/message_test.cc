// The message object and its holder over the store: type and status rules, flags, priority,
// recipients and address kinds, the holder's modes and files (the hash-named body file, part
// directories kept apart when two messages share a hash), folders, limits and copies.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/device.h"
#include "store_fixture.h"

namespace messaging::voicemail {
namespace {

// Settings that change how messages are read or initialised are written under this key.
constexpr const char16_t* kMessageUiKey = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

class MessageTest : public StoreFixture {
 protected:
  // Mode 5 is the default because it adds no properties, so a test sees only what it sets itself.
  // The holder keeps the returned message, so the holder must stay in scope while the pointer is
  // used.
  StoreMessage* Opened(MessageHolder* holder, const std::vector<BYTE>& id, int mode = 5) {
    EXPECT_EQ(holder->Open(static_cast<ULONG>(id.size()), id.data(), nullptr, mode), 1);
    return holder->OpenMessage();
  }
  // Turns a path on the test device into one on the host, which the standard streams and outside
  // commands need.
  static std::filesystem::path Host(const std::u16string& path) { return *platform::Device::Current().MapPath(path); }
};

// An absent type and a stored 2 both read as 1. Types 3 and 6 turn on status bit 0x10000, 4 leaves
// it on, and 1 and 7 turn it off. The other status bits, here 0x5, must survive each change.
TEST_F(MessageTest, TypesAndTheStatusBit) {
  MessageHolder holder;
  StoreMessage* message = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
  EXPECT_EQ(message->MessageType(), 1);  // absent
  ASSERT_EQ(message->SetLong(kPropMessageType, 2), 1);
  EXPECT_EQ(message->MessageType(), 1);
  ASSERT_EQ(message->SetLong(kPropMsgStatus, 0x5), 1);
  ASSERT_EQ(message->SetMessageType(3), 1);
  EXPECT_EQ(message->MessageType(), 3);
  EXPECT_EQ(message->GetLong(kPropMsgStatus), 0x10005);
  ASSERT_EQ(message->SetMessageType(4), 1);
  EXPECT_EQ(message->GetLong(kPropMsgStatus), 0x10005);
  ASSERT_EQ(message->SetMessageType(1), 1);
  EXPECT_EQ(message->GetLong(kPropMsgStatus), 0x5);
  ASSERT_EQ(message->SetMessageType(6), 1);
  EXPECT_EQ(message->GetLong(kPropMsgStatus), 0x10005);
  ASSERT_EQ(message->SetMessageType(7), 1);
  EXPECT_EQ(message->MessageType(), 7);
  EXPECT_EQ(message->GetLong(kPropMsgStatus), 0x5);
}

TEST_F(MessageTest, FlagsWordPriorityAndSentBits) {
  MessageHolder holder;
  StoreMessage* message = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
  // The starting word has the transport bits 0x7000 in its high half and 1 in its low half. The
  // next call keeps the former and replaces the latter, giving 0x70050020.
  ASSERT_EQ(message->SetLong(PR_MESSAGE_FLAGS, 0x70000001), 1);
  ASSERT_EQ(message->SetFlagsWord(0x00050020, true, false), 1);
  EXPECT_EQ(message->FlagsWord(), 0x70050020u);
  // Given transport bits 0x7000 are added to, not put in place of, the stored ones.
  ASSERT_EQ(message->SetFlagsWord(0x10000000, false, true), 1);
  // The word passed in had no low bits and no 0x0005, yet both 0x0005 and 0x20 remain, and 0x1 is
  // added.
  EXPECT_EQ(message->FlagsWord(), 0x70050021u);
  // The priority replaces the transport bits: 130 turns 0x7005 into 0x4005 and is also stored as
  // it is. The unknown value 7 below clears those bits and leaves 0x0005.
  ASSERT_EQ(message->SetPriority(130), 1);
  EXPECT_EQ(message->FlagsWord(), 0x40050021u);
  EXPECT_EQ(message->GetLong(kPropPriority), 130);
  ASSERT_EQ(message->SetPriority(7), 1);
  EXPECT_EQ(message->FlagsWord(), 0x00050021u);
  ASSERT_EQ(message->SetSent(false), 1);
  EXPECT_EQ(message->FlagsWord() & kFlagUnsent, kFlagUnsent);
  ASSERT_EQ(message->SetSent(true), 1);
  EXPECT_EQ(message->FlagsWord(), 0x00050021u);
  // Only 0x20 goes, so 0x21 becomes 0x01 and the high half is untouched.
  ASSERT_EQ(message->SetFromMe(false), 1);
  EXPECT_EQ(message->FlagsWord(), 0x00050001u);
  ASSERT_EQ(message->ClearAddressKinds(), 1);
  EXPECT_EQ(message->FlagsWord() >> 16, 0x0005u);
}

// The kinds are kept as one character for each recipient, with the To addresses first and then Cc.
// An address that is not a recipient reads as N, the same as one whose kind was not set.
TEST_F(MessageTest, RecipientsAndAddressKinds) {
  MessageHolder holder;
  StoreMessage* message = Opened(&holder, Make(PR_CE_IPM_DRAFTS_ENTRYID));
  ASSERT_EQ(message->SetRecipients(u"a;b", u"c", u""), 1);
  for (const char16_t* address : {u"a", u"b", u"c"}) EXPECT_EQ(message->AddressKind(address), u'N');
  EXPECT_EQ(message->AddressKind(u"d"), u'N');
  EXPECT_EQ(message->AddressKindClass(), 0);
  // "B" finds "b", so addresses are compared without case. It is the second recipient, hence
  // "N1N".
  ASSERT_EQ(message->SetAddressKind(u"B", 129, 1), 1);
  EXPECT_EQ(message->GetString(kPropAddressKinds), u"N1N");
  // The class sums up all recipients: 0 when none is marked, 128 when some are, and 32 once all
  // three carry the same kind.
  EXPECT_EQ(message->AddressKindClass(), 128);
  ASSERT_EQ(message->SetAddressKind(u"a", 129, 1), 1);
  ASSERT_EQ(message->SetAddressKind(u"c", 129, 1), 1);
  EXPECT_EQ(message->AddressKindClass(), 32);
  // A new pair of values overwrites the earlier mark, and 128 with 0 is stored as 7.
  ASSERT_EQ(message->SetAddressKind(u"c", 128, 0), 1);
  EXPECT_EQ(message->AddressKind(u"c"), u'7');
  EXPECT_EQ(message->GetString(kPropTo), u"a;b");
  EXPECT_EQ(message->GetString(kPropToDisplay), u"a;b");
  IMAPITable* table = nullptr;
  ASSERT_EQ(message->message()->GetRecipientTable(0, &table), S_OK);
  LPSRowSet rows = nullptr;
  ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
  ASSERT_EQ(rows->cRows, 3u);
  // The MAPI recipient types: 1 is To and 2 is Cc. The empty third list adds no row.
  const LONG kinds[] = {1, 1, 2};
  const char16_t* addresses[] = {u"a", u"b", u"c"};
  for (ULONG i = 0; i < 3; ++i) {
    EXPECT_EQ(rows->aRow[i].lpProps[1].Value.l, kinds[i]);
    EXPECT_EQ(std::u16string(rows->aRow[i].lpProps[2].Value.lpszW), u"SMTP");
    EXPECT_EQ(std::u16string(rows->aRow[i].lpProps[3].Value.lpszW), addresses[i]);
    EXPECT_EQ(std::u16string(rows->aRow[i].lpProps[4].Value.lpszW), addresses[i]);
  }
  // The row set and the table are separate allocations, and each has to be released.
  FreeProws(rows);
  table->Release();
}

TEST_F(MessageTest, SenderTextsAreCleaned) {
  ASSERT_EQ(WriteDwordValue(HKEY_LOCAL_MACHINE, kMessageUiKey, u"EnableRemoveCountryCode", 1, false), 1);
  MessageHolder holder;
  StoreMessage* message = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
  // The number is stored as given and loses its country code only when it is read, so changing the
  // setting also affects messages already stored.
  ASSERT_EQ(message->SetSender(u"+8613800138000"), 1);
  EXPECT_EQ(message->GetString(kPropSender), u"+8613800138000");
  EXPECT_EQ(message->Sender(), u"13800138000");
  EXPECT_EQ(message->SenderName(), u"13800138000");
  // In a subject the tab widens to blanks and the line break becomes one blank. The "+8612" stays,
  // since country codes are removed from senders and not from free text.
  ASSERT_EQ(message->SetSubject(u"a\tb\r\nc +8612"), 1);
  EXPECT_EQ(message->Subject(), u"a        b c +8612");
  // Only the middle "\r\n" pair becomes a blank. The lone "\r" before it and the lone "\n" after
  // it are kept.
  EXPECT_EQ(CleanText(u"\r\r\n\n", false), u"\r \n");
}

// Mode 0 fills in the class, type, status and notified properties, with the class name taken from
// the setting. Mode 5 must leave the message as it found it.
TEST_F(MessageTest, AHolderInModeFiveCreatesNoPropertyAndOtherModesInitialise) {
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kMessageUiKey, u"MMSClassName", u"IPM.MMS"), ERROR_SUCCESS);
  const std::vector<BYTE> id = Make(PR_CE_IPM_INBOX_ENTRYID);
  {
    MessageHolder holder;
    ASSERT_EQ(holder.Open(static_cast<ULONG>(id.size()), id.data(), nullptr, 5), 1);
    EXPECT_TRUE(holder.OpenMessage()->IsOpen());
  }
  // The first holder is gone by now, so this also shows that closing it wrote nothing.
  EXPECT_EQ(PropertyCount(id), 0);
  MessageHolder holder;
  ASSERT_EQ(holder.Open(static_cast<ULONG>(id.size()), id.data(), nullptr, 0), 1);
  StoreMessage* message = holder.OpenMessage();
  EXPECT_EQ(message->GetString(PR_MESSAGE_CLASS_W), u"IPM.MMS");
  EXPECT_TRUE(message->Has(kPropMessageType));
  EXPECT_TRUE(message->Has(kPropMsgStatus));
  EXPECT_TRUE(message->Has(kPropNotified));
  EXPECT_EQ(holder.folder(), FolderSetting(kUaContentsPath));
}

// With mode 0 a bad id fails in Open itself, while mode 5 accepts it and the failure shows only on
// the message. OpenMessage then still returns an object, whose getters answer empty and whose
// setters return 0, so callers must check IsOpen.
TEST_F(MessageTest, AMessageThatCannotBeOpenedAnswersEmpty) {
  const BYTE short_id[] = {1, 2, 3};
  MessageHolder holder;
  EXPECT_EQ(holder.Open(3, short_id, nullptr, 0), 0);
  EXPECT_TRUE(holder.entry_id().empty());
  ASSERT_EQ(holder.Open(3, short_id, nullptr, 5), 1);
  StoreMessage* message = holder.OpenMessage();
  EXPECT_FALSE(message->IsOpen());
  // An id of three bytes is below the four that MessageHash needs, which gives -1.
  EXPECT_EQ(message->MessageNumber(), -1);
  EXPECT_EQ(message->Subject(), u"");
  EXPECT_EQ(message->SetSubject(u"x"), 0);
  EXPECT_EQ(holder.GetContent(), nullptr);
  EXPECT_EQ(holder.FindFolder(), 0u);
  EXPECT_EQ(holder.Expired(0), 0);
}

TEST_F(MessageTest, TheBodyFileOfHash4660InTheDefaultFolder) {
  // A stamp that gives this store's next message the number 4660.
  const std::vector<BYTE> probe = Make(PR_CE_IPM_INBOX_ENTRYID);
  std::vector<BYTE> id = probe;
  uint32_t stamp = 1;
  // Tries stamps until one hashes to the wanted number. The probe's last four bytes may differ
  // from those of the message made later, because MessageHash counts them as zero.
  for (; stamp < 0x1000000; ++stamp) {
    // Bytes 12 to 15 of the id hold the stamp with the lowest byte first, so 0x1234 is written as
    // 34 12 00 00.
    for (int i = 0; i < 4; ++i) id[12 + i] = static_cast<BYTE>(stamp >> (8 * i));
    if (MessageHash(id.data(), id.size()) == 4660) break;
  }
  const std::vector<BYTE> made = Make(PR_CE_IPM_INBOX_ENTRYID, stamp);
  MessageHolder holder;
  ASSERT_EQ(holder.Open(static_cast<ULONG>(made.size()), made.data(), nullptr, 5), 1);
  EXPECT_EQ(holder.OpenMessage()->MessageNumber(), 4660);
  std::u16string body, temporary, parts;
  holder.BodyFileName(&body);
  holder.TemporaryBodyFileName(&temporary);
  holder.PartDirectory(&parts);
  const std::u16string folder = FolderSetting(kUaContentsPath);
  EXPECT_EQ(body, folder + u"4660.dat");
  EXPECT_EQ(temporary, folder + u"Temp\\4660.dat");
  EXPECT_EQ(parts, folder + u"4660\\");
  // Asking for the part directory or the temporary file name creates the directory as well, so a
  // caller can write there at once.
  EXPECT_TRUE(FileExists(parts));
  EXPECT_TRUE(FileExists(folder + u"Temp\\"));
  EXPECT_EQ(holder.entry_id(), made);
}

TEST_F(MessageTest, MessagesOnOneHashKeepTheirOwnParts) {
  const std::vector<BYTE> a = Make(PR_CE_IPM_INBOX_ENTRYID, 0x7777), b = Make(PR_CE_IPM_INBOX_ENTRYID, 0x7777);
  // With one stamp the ids differ in their last four bytes only, which are the bytes the hash
  // leaves out.
  ASSERT_EQ(std::vector<BYTE>(a.begin(), a.end() - 4), std::vector<BYTE>(b.begin(), b.end() - 4));
  MessageHolder first, second;
  ASSERT_EQ(first.Open(static_cast<ULONG>(a.size()), a.data(), nullptr, 5), 1);
  ASSERT_EQ(second.Open(static_cast<ULONG>(b.size()), b.data(), nullptr, 5), 1);
  ASSERT_EQ(first.OpenMessage()->MessageNumber(), second.OpenMessage()->MessageNumber());
  std::u16string first_parts, second_parts, again;
  first.PartDirectory(&first_parts);
  second.PartDirectory(&second_parts);
  // The number alone would give both messages the same directory. The second one receives another,
  // and the repeated call below must return that same one, or its parts could not be found again.
  EXPECT_NE(first_parts, second_parts);
  second.PartDirectory(&again);
  EXPECT_EQ(again, second_parts);
  std::ofstream(Host(first_parts + u"a.txt")) << "first";
  std::ofstream(Host(second_parts + u"b.txt")) << "second";

  // The hash leaves both ids whole: moving one keeps the other where it was.
  SBinary bin{static_cast<ULONG>(b.size()), const_cast<BYTE*>(b.data())};
  ENTRYLIST list{1, &bin};
  // The list names b by its full entry id, so a stays in the inbox although both share a number.
  ASSERT_EQ(cache_->CopyMessages(PR_CE_IPM_INBOX_ENTRYID, &list, PR_IPM_WASTEBASKET_ENTRYID, MESSAGE_MOVE), S_OK);
  EXPECT_EQ(first.FindFolder(), PR_CE_IPM_INBOX_ENTRYID);
  // The holder finds its message in the new folder with the id it was opened with.
  EXPECT_EQ(second.FindFolder(), PR_IPM_WASTEBASKET_ENTRYID);

  // Deleting the first message's files leaves the second's parts.
  EXPECT_EQ(first.DeleteFiles(), 1);
  EXPECT_FALSE(FileExists(first_parts));
  EXPECT_TRUE(FileExists(second_parts + u"b.txt"));
  ASSERT_EQ(cache_->OpenSpecialFolder(PR_IPM_WASTEBASKET_ENTRYID)->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  // The files can be removed after the message itself has been deleted from the store.
  EXPECT_EQ(second.DeleteFiles(), 1);
  EXPECT_FALSE(FileExists(second_parts));
  // The first message is still open and writable after the other one and both sets of files are
  // gone.
  EXPECT_TRUE(first.OpenMessage()->IsOpen());
  EXPECT_EQ(first.OpenMessage()->SetSubject(u"still here"), 1);
}

// A relative expiry counts from the sent date: 1000 + 500 = 1500, so 1499 is in time and 1501 is
// late. Once marked absolute, the 500 is itself the limit.
TEST_F(MessageTest, ExpiryCopiesAndSendOptions) {
  MessageHolder source, target;
  StoreMessage* from = Opened(&source, Make(PR_CE_IPM_INBOX_ENTRYID));
  StoreMessage* to = Opened(&target, Make(PR_CE_IPM_DRAFTS_ENTRYID));
  ASSERT_EQ(from->SetLong(kPropSentDate, 1000), 1);
  ASSERT_EQ(from->SetLong(kPropExpiry, 500), 1);
  EXPECT_EQ(source.Expired(1499), 0);
  EXPECT_EQ(source.Expired(1501), 1);
  ASSERT_EQ(from->SetBool(kPropExpiryAbsolute, 1), 1);
  EXPECT_EQ(source.Expired(501), 1);
  EXPECT_EQ(source.Expired(499), 0);

  ASSERT_EQ(from->SetSubject(u"not copied"), 1);
  ASSERT_EQ(from->SetBool(kPropDeliveryReport, 1), 1);
  ASSERT_EQ(from->SetLong(kPropPriority, 129), 1);
  // Copies the delivery report and the priority but neither the subject nor the sent date, which
  // the target must get from elsewhere.
  ASSERT_EQ(target.CopyHeaderValues(source), 1);
  EXPECT_EQ(to->GetBool(kPropDeliveryReport), 1);
  EXPECT_EQ(to->GetLong(kPropPriority), 129);
  EXPECT_FALSE(to->Has(PR_SUBJECT_W));
  EXPECT_FALSE(to->Has(kPropSentDate));  // number 27 is not a header value
  // Numbers 11 and 27 choose the subject and the sent date. The numbers -1 and 99 match nothing
  // and are passed over without making the call fail.
  ASSERT_EQ(target.CopyChosen(source, {11, 27, -1, 99}), 1);
  EXPECT_EQ(to->Subject(), u"not copied");
  EXPECT_EQ(to->GetLong(kPropSentDate), 1000);

  SendOptions options;
  options.report_status = 3;
  options.mms_class = 0x81;
  options.read_report = 1;
  options.expiry = 86400;
  options.value_8025 = 7;
  ASSERT_EQ(target.WriteSendOptions(options), 1);
  SendOptions back;
  ASSERT_EQ(target.ReadSendOptions(&back), 1);
  EXPECT_EQ(back.report_status, 3);
  EXPECT_EQ(back.mms_class, 0x81);
  EXPECT_EQ(back.read_report, 1);
  EXPECT_EQ(back.expiry, 86400);
  EXPECT_EQ(back.value_8025, 7);
  // The options left priority at its default, so the 129 copied earlier no longer comes back.
  EXPECT_EQ(back.priority, 0);

  // A size of 0 asks for the size to be worked out, which gives 1000 when there is no body file.
  // Any other size here is stored as given.
  EXPECT_EQ(target.UpdateSize(0), 1);
  EXPECT_EQ(to->Size(), 1000);  // no body file
  EXPECT_EQ(target.UpdateSize(1234), 1);
  EXPECT_EQ(to->Size(), 1234);
  EXPECT_EQ(target.StampDeliveryTime(), 1);
  EXPECT_TRUE(to->Has(PR_MESSAGE_DELIVERY_TIME));
  const BinaryValue parent = to->ParentEntryId();
  BinaryValue drafts;
  ASSERT_EQ(ReadBinaryStoreProperty(PR_CE_IPM_DRAFTS_ENTRYID, &drafts), 1);
  // The sizes must agree before the bytes are compared, or memcmp could read past the shorter id.
  ASSERT_EQ(parent.size, drafts.size);
  EXPECT_EQ(std::memcmp(parent.bytes.get(), drafts.bytes.get(), parent.size), 0);
  EXPECT_EQ(target.FindFolder(), PR_CE_IPM_DRAFTS_ENTRYID);
  EXPECT_GT(to->LastModificationLocal().wYear, 2000);
}

TEST_F(MessageTest, ImportsFromTheTransportsRecords) {
  using platform::mms::Mm1EncodedString;
  // The last number is the length in bytes, not characters. The sender's 13 bytes include the
  // leading 0x7f, which is not part of the stored address, and the subject's 6 bytes decode to 4
  // characters.
  const Mm1EncodedString sender{106, "\x7f+12025550123", 13}, to{106, "a@example.com;b@example.com", 27},
      empty{106, "", 0}, subject{106, "Gr\xc3\xbc\xc3\x9f", 6}, bad{999, "x", 1};
  {
    MessageHolder holder;
    StoreMessage* m = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
    // The flags and the transport state are set beforehand to show what the import clears: both
    // flags go, and the state falls from 7 to 5 by losing bit 2.
    ASSERT_EQ(m->SetLong(PR_MESSAGE_FLAGS, kFlagRead | kFlagFromMe), 1);
    ASSERT_EQ(m->SetLong(kPropTransportState, 0x7), 1);
    const RetrievedHeader header{"id-1", 86400, &sender, &to, &empty, &empty, &subject, 0x80, 130, 1, 0};
    ASSERT_EQ(holder.ImportRetrieved(header), 1);
    EXPECT_EQ(m->MessageType(), 1);
    EXPECT_EQ(m->FlagsWord() & (kFlagRead | kFlagFromMe), 0u);
    EXPECT_EQ(m->GetLong(kPropTransportState), 0x5);
    EXPECT_EQ(m->Size(), 1024);  // no body file
    EXPECT_EQ(m->Subject(), u"Gr\u00fc\u00df");
    EXPECT_EQ(m->GetString(kPropSender), u"+12025550123");
    EXPECT_EQ(m->GetString(kPropMessageId), u"id-1");
    EXPECT_EQ(m->GetString(kPropTo), u"a@example.com;b@example.com");
    EXPECT_EQ(m->GetLong(kPropPriority), 130);
    EXPECT_EQ(m->GetBool(kPropDeliveryReport), 1);
    EXPECT_EQ(m->GetBool(kPropReadReport), 0);
    EXPECT_EQ(m->GetLong(kPropSentDate), 86400);  // the test device's zone is UTC
    // The transport time is the moment of the import and not the sent date from the header, which
    // is 86400 here.
    EXPECT_GT(m->TransportTime(), 1600000000);
  }
  {
    MessageHolder holder;
    StoreMessage* m = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
    const NotificationHeader header{&sender, &bad, 0x81, 0x80, 5000, 3600, 0, "http://mmsc/x", "tx-9"};
    // The unreadable subject does not stop the import: the other values are stored and the subject
    // stays empty.
    ASSERT_EQ(holder.ImportNotification(header), 1);
    EXPECT_EQ(m->MessageType(), 3);
    // Type 3 carries the same status bit here as when SetMessageType sets it.
    EXPECT_EQ(m->GetLong(kPropMsgStatus) & 0x10000, 0x10000);
    EXPECT_EQ(m->GetLong(kPropTransportState), 2);
    EXPECT_EQ(m->Size(), 5000);
    EXPECT_EQ(m->FlagsWord() >> 16, 0x0101u);
    EXPECT_EQ(m->GetString(kPropContentLocation), u"http://mmsc/x");
    EXPECT_EQ(m->GetString(kPropTransactionId), u"tx-9");
    EXPECT_EQ(m->Subject(), u"");  // a charset the library does not know
    EXPECT_EQ(holder.GetContent(), nullptr);  // a download notification has no body
  }
  // The two statuses differ only in the high half of the flags word, 0x8001 against 0x0201. Type
  // and transport state are the same for both.
  for (BYTE status : {BYTE{48}, BYTE{49}}) {
    MessageHolder holder;
    StoreMessage* m = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
    const DeliveryReportHeader header{"id-1", &to, 0, status};
    ASSERT_EQ(holder.ImportDeliveryReport(header), 1);
    EXPECT_EQ(m->MessageType(), 4);
    EXPECT_EQ(m->FlagsWord() >> 16, status == 48 ? 0x8001u : 0x0201u);
    EXPECT_EQ(m->GetLong(kPropReportStatus), status);
    EXPECT_EQ(m->GetLong(kPropTransportState), 3);
  }
  MessageHolder holder;
  StoreMessage* m = Opened(&holder, Make(PR_CE_IPM_INBOX_ENTRYID));
  const ReadReportHeader header{"id-2", &sender, &to, 60, 0x80};
  ASSERT_EQ(holder.ImportReadReport(header), 1);
  EXPECT_EQ(m->MessageType(), 5);
  EXPECT_EQ(m->FlagsWord() >> 16, 0x0401u);
  // The record carries no separate name, so the sender's address serves as one.
  EXPECT_EQ(m->SenderName(), u"+12025550123");
  EXPECT_EQ(m->GetLong(kPropSentDate), 60);
  // A holder whose message cannot be opened imports nothing.
  const BYTE short_id[] = {1, 2, 3};
  MessageHolder none;
  ASSERT_EQ(none.Open(3, short_id, nullptr, 5), 1);
  EXPECT_EQ(none.ImportReadReport(header), 0);
}

// Both messages read the same body file because its name comes from the shared number. Only the
// directories for the extracted parts differ.
TEST_F(MessageTest, TwoMessagesOnOneHashExtractTheirBodyIntoTheirOwnDirectories) {
  const std::vector<BYTE> a = Make(PR_CE_IPM_INBOX_ENTRYID, 0x4242), b = Make(PR_CE_IPM_INBOX_ENTRYID, 0x4242);
  MessageHolder first, second;
  ASSERT_EQ(first.Open(static_cast<ULONG>(a.size()), a.data(), nullptr, 5), 1);
  ASSERT_EQ(second.Open(static_cast<ULONG>(b.size()), b.data(), nullptr, 5), 1);
  std::u16string body;
  first.BodyFileName(&body);
  // The body file, made by python's email package as the transport writes it.
  int status = 0;
  // The path is passed as an argument inside single quotes, and error output is merged into out,
  // so a failing script explains itself in the assertion below.
  const std::string out = platform::testing::RunCommand(
      "/usr/bin/python3 -c \"import sys\n"
      "from email.mime.multipart import MIMEMultipart\n"
      "from email.mime.text import MIMEText\n"
      "m = MIMEMultipart('mixed')\n"
      "t = MIMEText('hello there', 'plain', 'utf-8')\n"
      "t.add_header('Content-Location', 'note.txt')\n"
      "m.attach(t)\n"
      "open(sys.argv[1], 'wb').write(m.as_bytes())\" '" +
          Host(body).string() + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  MessageContent* one = first.GetContent();
  // The file was written under the path given by the first holder, yet the second one finds it
  // too.
  MessageContent* two = second.GetContent();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(one->parts.size(), 1u);
  ASSERT_EQ(two->parts.size(), 1u);
  std::u16string first_parts, second_parts;
  first.PartDirectory(&first_parts);
  second.PartDirectory(&second_parts);
  ASSERT_NE(first_parts, second_parts);
  // The stored name is relative, so it has to be joined to the directory of the message it belongs
  // to.
  EXPECT_TRUE(FileExists(first_parts + one->parts[0]->file_name));
  EXPECT_TRUE(FileExists(second_parts + two->parts[0]->file_name));
  // The parsed content is given up before the files behind it are deleted.
  first.FreeContent();
  EXPECT_EQ(first.DeleteFiles(), 1);
  EXPECT_FALSE(FileExists(first_parts));
  // The second message's extracted part must outlive the removal of the first one's directory.
  EXPECT_TRUE(FileExists(second_parts + two->parts[0]->file_name));
}

}  // namespace
}  // namespace messaging::voicemail
