// The push router: a submitted push reaches the handler of its application id with its header,
// body and source; no router, a second router, bad records and unhandled ids.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/push/push_router.h"
#include "platform/testing/testing.h"

namespace {

using platform::push::kNoRouter;
using platform::push::Push;
using platform::push::PushMessage;
using platform::push::PushRouter;
using platform::push::SubmitPush;

constexpr char kHeader[] =
    "Content-Type: application/vnd.wap.emn+wbxml\r\nX-Wap-Application-Id: x-wap-application:emn.ua\r\n\r\n";

// Collects what a handler receives.
struct Inbox {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Push> pushes;
  PushRouter::Handler Handler() {
    return [this](const Push& push) {
      std::lock_guard lock(mutex);
      pushes.push_back(push);
      changed.notify_all();
    };
  }
  // Waits for `count` pushes (a generous bound: the router's thread runs at once).
  bool WaitFor(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return pushes.size() >= count; });
  }
};

PushMessage Message(const std::string& header, const std::string& body, const char16_t* source) {
  PushMessage m;
  m.size = platform::push::kPushMessageSize;
  m.header = reinterpret_cast<const BYTE*>(header.data());
  m.header_size = static_cast<DWORD>(header.size());
  m.body = reinterpret_cast<const BYTE*>(body.data());
  m.body_size = static_cast<DWORD>(body.size());
  m.source = source;
  return m;
}

class PushRouterTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(PushRouterTest, NoRouterAnswersUnexpectedEveryTime) {
  const std::string header = kHeader, body = "x";
  PushMessage m = Message(header, body, u"4915550100");
  EXPECT_EQ(SubmitPush(&m), kNoRouter);
  EXPECT_EQ(SubmitPush(&m), kNoRouter);
  // Once a router runs, the next submission reaches it.
  auto router = PushRouter::Start();
  ASSERT_TRUE(router);
  Inbox inbox;
  router->RegisterHandler("X-WAP-APPLICATION:EMN.UA", inbox.Handler());
  EXPECT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(inbox.WaitFor(1));
  router.reset();
  EXPECT_EQ(SubmitPush(&m), kNoRouter);
}

TEST_F(PushRouterTest, HandlerReceivesHeaderBodyAndSource) {
  auto router = PushRouter::Start();
  ASSERT_TRUE(router);
  EXPECT_FALSE(PushRouter::Start()) << "one router a device";
  Inbox emn, other;
  router->RegisterHandler("x-wap-application:emn.ua", emn.Handler());
  router->RegisterHandler("x-wap-application:push.sia", other.Handler());
  const std::string header = kHeader;
  const std::string body("\x06\x05\x04\x0b\x84\x23\xf0\x00\x01", 9);
  PushMessage m = Message(header, body, u"+4915550100");
  ASSERT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(emn.WaitFor(1));
  EXPECT_EQ(emn.pushes[0].header, header);
  EXPECT_EQ(emn.pushes[0].body, body);
  EXPECT_EQ(emn.pushes[0].source, u"+4915550100");
  EXPECT_EQ(emn.pushes[0].HeaderValue("content-type"), "application/vnd.wap.emn+wbxml");
  EXPECT_TRUE(other.pushes.empty());
  // An id nobody registered is dropped and counted.
  const std::string unknown = "X-Wap-Application-Id: x-wap-application:wml.ua\r\n\r\n";
  PushMessage n = Message(unknown, body, nullptr);
  ASSERT_EQ(SubmitPush(&n), S_OK);
  ASSERT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(emn.WaitFor(2));
  EXPECT_EQ(router->Dropped(), 1u);
  EXPECT_EQ(emn.pushes[1].source, u"+4915550100");
}

// A client (of any process) gets the pushes of its id that no handler of the router took.
TEST_F(PushRouterTest, ClientReceivesWhatNoHandlerTook) {
  auto router = PushRouter::Start();
  ASSERT_TRUE(router);
  auto client = platform::push::PushClient::Register("X-Wap-Application-Id:EMN.UA");
  ASSERT_TRUE(client);
  auto client_again = platform::push::PushClient::Register("x-wap-application-id:emn.ua");
  EXPECT_FALSE(client_again) << "one client an id";
  // The id in the header differs in case from the registration.
  const std::string header = "X-Wap-Application-Id: x-wap-application-id:emn.ua\r\n\r\n";
  const std::string body("\x01\x06\x00body", 7);
  PushMessage m = Message(header, body, u"4915550100");
  ASSERT_EQ(SubmitPush(&m), S_OK);
  auto push = client->Receive(20000);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->header, header);
  EXPECT_EQ(push->body, body);
  EXPECT_EQ(push->source, u"4915550100");
  // A handler of the router's own process comes first.
  Inbox inbox;
  router->RegisterHandler("x-wap-application-id:emn.ua", inbox.Handler());
  ASSERT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(inbox.WaitFor(1));
  router->UnregisterHandler("X-WAP-APPLICATION-ID:EMN.UA");
  ASSERT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(client->Receive(20000));
  EXPECT_EQ(inbox.pushes.size(), 1u);
  // Once the client is gone its pushes are dropped.
  client.reset();
  ASSERT_EQ(SubmitPush(&m), S_OK);
  for (int i = 0; i < 2000 && router->Dropped() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(router->Dropped(), 1u);
}

TEST_F(PushRouterTest, BadRecordsAreRefused) {
  auto router = PushRouter::Start();
  ASSERT_TRUE(router);
  const std::string header = kHeader, body = "b";
  PushMessage wrong_size = Message(header, body, nullptr);
  wrong_size.size = 40;
  PushMessage no_header = Message(header, body, nullptr);
  no_header.header = nullptr;
  PushMessage no_body = Message(header, body, nullptr);
  no_body.body = nullptr;
  const std::string huge(platform::push::kMaxSubmission, 'x');
  PushMessage too_long = Message(header, huge, nullptr);
  for (PushMessage* m : {&wrong_size, &no_header, &no_body, &too_long}) EXPECT_EQ(SubmitPush(m), E_INVALIDARG);
  EXPECT_EQ(SubmitPush(nullptr), E_INVALIDARG);
}

// The services host runs the device's router: a push submitted in one process reaches the
// client of another.
TEST_F(PushRouterTest, ServicesHostRunsTheRouter) {
  platform::testing::DeviceProcess svchost(device_.Folder(), SVCHOST);
  ASSERT_GT(svchost.pid(), 0);
  for (int i = 0; i < 1000 && !std::filesystem::exists(device_.Folder() / "svchost.sock"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(std::filesystem::exists(device_.Folder() / "svchost.sock"));
  EXPECT_FALSE(PushRouter::Start()) << "the services host's router runs";
  auto client = platform::push::PushClient::Register("x-wap-application:emn.ua");
  ASSERT_TRUE(client);
  const std::string header = kHeader, body = "emn";
  PushMessage m = Message(header, body, u"4915550100");
  ASSERT_EQ(SubmitPush(&m), S_OK);
  auto push = client->Receive(20000);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->body, "emn");
  EXPECT_EQ(push->source, u"4915550100");
}

// Whatever another process writes to the router's queue: a record that does not decode is
// counted and dropped, and the pushes after it still arrive.
TEST_F(PushRouterTest, MalformedRecordsAreDroppedAndTheRouterGoesOn) {
  auto router = PushRouter::Start();
  ASSERT_TRUE(router);
  Inbox inbox;
  router->RegisterHandler("x-wap-application:emn.ua", inbox.Handler());
  MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, 16, platform::push::kMaxSubmission, FALSE};
  platform::UniqueHandle queue(CreateMsgQueue(platform::push::kRouterQueueName, &options));
  ASSERT_TRUE(queue);
  BYTE short_record[5] = {1, 2, 3, 4, 5};
  BYTE lying[12] = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(WriteMsgQueue(queue.get(), short_record, sizeof short_record, 0, 0));
  ASSERT_TRUE(WriteMsgQueue(queue.get(), lying, sizeof lying, 0, 0));
  const std::string header = kHeader, body = "after";
  PushMessage m = Message(header, body, nullptr);
  ASSERT_EQ(SubmitPush(&m), S_OK);
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.pushes[0].body, "after");
  EXPECT_TRUE(inbox.pushes[0].source.empty());
  EXPECT_EQ(router->Dropped(), 2u);
}

TEST(PushSubmission, DecodeChecksItsLengths) {
  // {header 2, body 1, source 1}: "ab", "c", u"d".
  const BYTE good[] = {2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 'd', 0};
  auto push = platform::push::DecodeSubmission(good, sizeof good);
  ASSERT_TRUE(push);
  EXPECT_EQ(push->header, "ab");
  EXPECT_EQ(push->body, "c");
  EXPECT_EQ(push->source, u"d");
  EXPECT_FALSE(platform::push::DecodeSubmission(good, sizeof good - 1));
  EXPECT_FALSE(platform::push::DecodeSubmission(good, 11));
  const BYTE lying[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(platform::push::DecodeSubmission(lying, sizeof lying));
}

}  // namespace
