// The choosers' hand-offs: tmail's command line (a SIM name cannot add arguments) and the
// make-call record.
#include "radio/apps/cardkeeper/launch.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cardkeeper {
namespace {

// Both kinds write the recipient as name<address>. For a text message it is a quoted argument
// after -to; for an email it is part of a mailto address without quotes.
TEST(TmailCommandLine, TextMessageAndEmail) {
  EXPECT_EQ(TmailCommandLine(SendKind::kSms, u"Ann", u"+4912"), u"-service \"SMS\" -to \"Ann<+4912>\"");
  EXPECT_EQ(TmailCommandLine(SendKind::kEmail, u"Ann", u"ann@example.com"), u"mailto:Ann<ann@example.com>");
}

// Quotes in the name and the number are dropped, so the four left are the pairs around the service
// and the recipient, and "-attach" stays text within the recipient.
TEST(TmailCommandLine, QuotesInSimTextAddNoArguments) {
  std::u16string line = TmailCommandLine(SendKind::kSms, u"x\" -attach \"/secret", u"1\"2");
  EXPECT_EQ(line, u"-service \"SMS\" -to \"x -attach /secret<12>\"");
  EXPECT_EQ(std::count(line.begin(), line.end(), u'"'), 4);
  EXPECT_EQ(TmailCommandLine(SendKind::kEmail, u"\"a\"", u"b\"@c"), u"mailto:a<b@c>");
}

// The 2000-character name is cut so that the whole line, prefix included, ends exactly at the
// limit.
TEST(TmailCommandLine, BoundedLength) {
  EXPECT_EQ(TmailCommandLine(SendKind::kEmail, std::u16string(2000, u'n'), u"a@b").size(), kTmailCommandLineMax);
}

// The number comes first here and the name second, the reverse of TmailCommandLine.
TEST(MakeCall, RecordFields) {
  MakeCallInfo info = MakeCallRecord(u"+123", u"Bob");
  EXPECT_EQ(info.size, 24u);
  EXPECT_EQ(info.flags, 0x41u);
  EXPECT_EQ(info.destination, u"+123");
  EXPECT_EQ(info.called_party, u"Bob");
  EXPECT_TRUE(info.app_name.empty());
  EXPECT_TRUE(info.comment.empty());
}

}  // namespace
}  // namespace cardkeeper
