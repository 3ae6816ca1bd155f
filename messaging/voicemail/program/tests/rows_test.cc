// The voicemail list's rows in this process: what a row shows of a message in the store (sender
// and its fallbacks, subject, date or time, size) and the icon by class, priority and read flag.
#include <gtest/gtest.h>

#include "messaging/voicemail/framework/utilities.h"
#include "messaging/voicemail/program/rows.h"
#include "messaging/voicemail/store/tests/store_fixture.h"
#include "platform/kernel/kernel.h"

namespace messaging::voicemail {
namespace {

class RowsTest : public StoreFixture {
 protected:
  StoreMessage* Opened(MessageHolder* holder) {
    const std::vector<BYTE> id = Make(PR_CE_IPM_INBOX_ENTRYID);
    EXPECT_EQ(holder->Open(static_cast<ULONG>(id.size()), id.data(), nullptr, 5), 1);
    return holder->OpenMessage();
  }
  HINSTANCE strings_ = GetModuleHandle(nullptr);
};

TEST_F(RowsTest, TextsOfARow) {
  MessageHolder holder;
  StoreMessage* message = Opened(&holder);
  ASSERT_NE(message, nullptr);
  message->SetSubject(u"Call\r\nme\nback");
  message->SetSize(1025);
  const SYSTEMTIME day{2024, 3, 0, 5, 14, 7, 0, 0};
  const int64_t time = SecondsOf(day);
  SYSTEMTIME other_day = day;
  other_day.wDay = 6;
  // No name, no To display: the unknown sender in brackets; two kilobytes (rounded up).
  RowTexts texts = TextsOfRow(*message, time, day, strings_);
  EXPECT_EQ(texts.sender, u"[Unknown]");
  EXPECT_EQ(texts.subject, u"Call me back");
  EXPECT_EQ(texts.size, u"2K");
  EXPECT_EQ(texts.when, TimeString(14, 7));  // today: the time of day
  EXPECT_EQ(TextsOfRow(*message, time, other_day, strings_).when, DateString(2024, 3, 5));
  message->SetString(kPropToDisplay, u"Ann");
  EXPECT_EQ(TextsOfRow(*message, time, day, strings_).sender, u"Ann");
  message->SetString(kPropSenderName, u"Bob");
  EXPECT_EQ(TextsOfRow(*message, time, day, strings_).sender, u"Bob");
  message->SetSize(0);
  EXPECT_EQ(TextsOfRow(*message, time, day, strings_).size, u"0K");
}

TEST_F(RowsTest, IconsByClassPriorityAndReadFlag) {
  MessageHolder holder;
  StoreMessage* message = Opened(&holder);
  ASSERT_NE(message, nullptr);
  struct Case {
    const char16_t* message_class;
    LONG priority;
    LONG flags;
    UINT icon;
  };
  const Case cases[] = {
      {u"IPM.SMStext", 130, 1, 419}, {u"IPM.VoiceMail", 130, 1, 417}, {u"IPM.VoiceMail", 130, 0, 420},
      {u"IPM.VoiceMail", 129, 1, 416}, {u"IPM.VoiceMail", 129, 0, 419}, {u"IPM.VoiceMail", 128, 1, 415},
      {u"IPM.VoiceMail", 0, 0, 418},
  };
  for (const Case& c : cases) {
    message->SetString(PR_MESSAGE_CLASS_W, c.message_class);
    message->SetLong(kPropPriority, c.priority);
    message->SetLong(PR_MESSAGE_FLAGS, c.flags);
    EXPECT_EQ(RowIcon(*message, u"IPM.VoiceMail"), c.icon) << c.priority << " " << c.flags;
  }
}

}  // namespace
}  // namespace messaging::voicemail
