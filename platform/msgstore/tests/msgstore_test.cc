/*
 * Checks MailComposeMessage, which validates a record, stores a copy that ComposeRequests returns,
 * and takes its result from a responder if one is set. Requests and responder are global to the
 * process, so each test clears the requests first and the one that sets a responder removes it.
 */
#include <gtest/gtest.h>

#include "platform/msgstore/msgstore.h"

namespace {

TEST(MailCompose, RecordsTheFieldsAndAnswersWithTheResponder) {
  platform::msgstore::ClearComposeRequests();
  LPCWSTR files[] = {u"\\My Documents\\a.jpg", u"\\My Documents\\b.3gp"};
  MAILCOMPOSEFIELDS fields{kMailComposeFieldsSize, MCF_ACCOUNT_IS_NAME, u"album", nullptr, nullptr, nullptr,
                           nullptr, files, 2, u"MMS", u"IPM.MMS"};
  EXPECT_EQ(MailComposeMessage(&fields), 0);
  // The recipient is "album", not empty, so the second call gets the failure code.
  platform::msgstore::SetComposeResponder([](const platform::msgstore::ComposeRequest& r) {
    return r.to.empty() ? HRESULT{0} : static_cast<HRESULT>(0x80004005u);
  });
  EXPECT_EQ(MailComposeMessage(&fields), static_cast<HRESULT>(0x80004005u));
  platform::msgstore::SetComposeResponder(nullptr);
  const auto requests = platform::msgstore::ComposeRequests();
  // The request that the responder failed is recorded too.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].flags, MCF_ACCOUNT_IS_NAME);
  EXPECT_EQ(requests[0].to, u"album");
  EXPECT_TRUE(requests[0].subject.empty());
  EXPECT_EQ(requests[0].attachments, (std::vector<std::u16string>{u"\\My Documents\\a.jpg", u"\\My Documents\\b.3gp"}));
  EXPECT_EQ(requests[0].account, u"MMS");
  EXPECT_EQ(requests[0].messageClass, u"IPM.MMS");
}

TEST(MailCompose, RefusesBadRecords) {
  platform::msgstore::ClearComposeRequests();
  constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);
  EXPECT_EQ(MailComposeMessage(nullptr), kInvalidArg);
  MAILCOMPOSEFIELDS fields{44, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr};
  EXPECT_EQ(MailComposeMessage(&fields), kInvalidArg);
  fields.cbSize = kMailComposeFieldsSize;
  // The size is now right, but one attachment is claimed with a null list.
  fields.cAttachments = 1;
  EXPECT_EQ(MailComposeMessage(&fields), kInvalidArg);
  // Refused records leave no request behind.
  EXPECT_TRUE(platform::msgstore::ComposeRequests().empty());
}

}  // namespace
