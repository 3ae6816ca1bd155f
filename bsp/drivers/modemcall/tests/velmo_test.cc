// The modem-API client library against the scripted VMO1: of the simulated board: calls answered
// done, pending with a reply (at once, later, never), replies with and without result regions,
// the registration and its queue names, the client table, callbacks and bad records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "bsp/modemcall/velmo.h"
#include "hardware/board/vmo_server.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::velmo;

// The program number is in bits 8 to 15 of a request id: 0x80000714 has 0x07 there, and 0x80000A10
// below has 0x0A, which is 10. Callback ids carry it in their top byte instead, as in 0x07000002.
constexpr uint32_t kSoundRequest = 0x80000714;  // program 7
constexpr uint32_t kClockRequest = 0x80000A10;  // program 10

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// An answer with a status and no reply set up. With status 11 this makes a call that stays pending
// for good, which the time-out test depends on.
board::VmoAnswer Status(uint32_t status) {
  board::VmoAnswer a;
  a.status = status;
  return a;
}
// Pending, with a reply of `reply_status` carrying `result` (no region when `region` is false).
board::VmoAnswer Reply(std::vector<uint8_t> result, uint32_t reply_status = 1, bool region = true,
                       uint32_t delay_ms = 0) {
  board::VmoAnswer a;
  // Status 11 makes the client wait for a reply. With the default delay of 0 that reply is queued
  // before the IOCTL has returned.
  a.status = 11;
  a.reply = true;
  a.reply_status = reply_status;
  a.region = region;
  a.result = std::move(result);
  a.delay_ms = delay_ms;
  return a;
}

// Records what reaches the client's forward-callback step.
class RecordingClient : public VelmoClient {
 public:
  using VelmoClient::VelmoClient;
  // The payload is held as a copy, so a test can look at it after the callback has returned.
  struct Seen {
    VelmoCallbackMessage message;
    std::vector<uint8_t> payload;
  };
  // Takes the oldest callback out of the list, waiting up to timeout_ms for one. An empty optional
  // means none came, so a short time-out can also be used to show that nothing was delivered.
  std::optional<Seen> Next(uint32_t timeout_ms = 5000) {
    std::unique_lock lock(mutex_);
    if (!platform::WaitUntil(lock, cv_, platform::DeadlineAfterMs(timeout_ms),
                             [&] { return !seen_.empty(); })) {
      return std::nullopt;
    }
    Seen s = seen_.front();
    seen_.erase(seen_.begin());
    return s;
  }

 protected:
  // Overrides the step where the client would hand a callback on, and keeps it for Next. The lock
  // is needed because the test's thread reads the list while callbacks are arriving.
  void ForwardCallback(const VelmoCallbackMessage& message, const uint8_t* payload) override {
    std::lock_guard lock(mutex_);
    Seen s{message, {}};
    // Copies a fixed 16 bytes whatever length the message states. A callback without a region has
    // a null payload and leaves the vector empty, which is how tests recognise it.
    if (payload) s.payload.assign(payload, payload + 16);
    seen_.push_back(s);
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Seen> seen_;
};

// There is no TearDown here: controllers and clients are locals of each test body, so they are
// destroyed before server_, and server_ before device_.
class VelmoTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
  board::VmoServer server_;
};

TEST_F(VelmoTest, StatusOneReturnsAtOnceAndLeavesTheOutput) {
  VelmoController controller;
  ASSERT_TRUE(controller.ready());
  VelmoClient client(7);
  ASSERT_EQ(controller.AddClient(&client), VELMO_STATUS_DONE);
  // Scripted before the call, since the server picks its answer when the request comes in.
  server_.Script(kSoundRequest, Status(1));
  const uint32_t block[3] = {1, 2, 3};
  // Arguments are prepared in a separate step and stored under the request id. The later Call with
  // the same id sends them.
  client.PrepareArgs(kSoundRequest, block, sizeof block, 0);
  uint8_t out[8];
  // The 0xAA fill makes an untouched buffer recognisable: a status of done without a reply must
  // not write to it.
  std::memset(out, 0xAA, sizeof out);
  EXPECT_EQ(client.Call(kSoundRequest, out, sizeof out), VELMO_STATUS_DONE);
  EXPECT_EQ(out[0], 0xAA);
  auto seen = server_.RequestsWithId(kSoundRequest);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].block.size(), 12u);
  EXPECT_EQ(seen[0].Word(2), 3u);
  EXPECT_EQ(seen[0].process_id, GetCurrentProcessId());
  // Other statuses pass through unwaited.
  server_.Script(kSoundRequest, Status(5));
  // Neither 1 nor pending: the status is returned as it is, without waiting for a reply and
  // without touching the buffer.
  EXPECT_EQ(client.Call(kSoundRequest, out, sizeof out), 5u);
  EXPECT_EQ(out[0], 0xAA);
}

TEST_F(VelmoTest, PendingCallsTakeTheirReply) {
  VelmoController controller;
  VelmoClient client(10);
  ASSERT_EQ(controller.AddClient(&client), VELMO_STATUS_DONE);
  // copied tells whether the result bytes must show up in the output buffer. It is false for a
  // reply without a region and for a failed one, even though the failed one carries a byte.
  struct Case {
    const char* what;
    board::VmoAnswer answer;
    uint32_t result;
    bool copied;
  } cases[] = {
      // The reply is on the queue before the IOCTL returns: the pending record existed already.
      {"reply before the wait", Reply(Bytes({1, 2, 3, 4})),
       VELMO_STATUS_DONE, true},
      {"region flag 0", Reply({}, 1, false), VELMO_STATUS_DONE, false},
      {"failed reply", Reply(Bytes({9}), 2),
       VELMO_STATUS_FAILED, false},
      {"reply later", Reply(Bytes({5, 6}), 1, true, 30),
       VELMO_STATUS_DONE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Script(kClockRequest, c.answer);
    uint8_t out[4];
    // Refilled for each row, so bytes left by an earlier reply cannot pass for a copy.
    std::memset(out, 0xAA, sizeof out);
    EXPECT_EQ(client.Call(kClockRequest, out, sizeof out), c.result);
    if (c.copied) {
      // Compares only the bytes the reply was scripted with: two for the last row, although the
      // caller's buffer has four.
      EXPECT_EQ(std::memcmp(out, c.answer.result.data(), c.answer.result.size()), 0);
    } else {
      EXPECT_EQ(out[0], 0xAA);
    }
  }
}

TEST_F(VelmoTest, AReplyThatNeverComesEndsTheCallAfterTheTimeOut) {
  // Set up before the controller and the call, so the reply time-out is measured on this clock and
  // passes only when the test advances it.
  platform::ManualClock clock;
  VelmoController controller;
  VelmoClient client(10);
  ASSERT_EQ(controller.AddClient(&client), VELMO_STATUS_DONE);
  server_.Script(kClockRequest, Status(11));
  // 0 stands for a call that has not returned yet.
  std::atomic<uint32_t> result{0};
  DWORD caller_id = 0;
  std::atomic<bool> started{false};
  std::thread caller([&] {
    // Written before started is set, so the test may read the plain variable once it has seen the
    // flag.
    caller_id = GetCurrentThreadId();
    started = true;
    uint32_t out = 0;
    result = client.Call(kClockRequest, &out, 4);
  });
  while (!started) std::this_thread::yield();
  ASSERT_TRUE(server_.WaitRequests(kClockRequest, 1, 5000));
  // The caller has to be inside its wait before the clock moves. If the time were advanced
  // earlier, the deadline would be worked out from the later time and the two steps below would
  // not reach it.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(caller_id));
  // One millisecond short of the time-out. The real sleep that follows gives a call that ended too
  // early the chance to show it, and the last millisecond then has to end it.
  clock.Advance(kDefaultReplyTimeoutMs - 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 0u);
  clock.Advance(1);
  caller.join();
  EXPECT_EQ(result.load(), VELMO_STATUS_FAILED);
}

TEST_F(VelmoTest, OutputCopiesStopAtTheRegion) {
  VelmoController controller;
  VelmoClient client(10);
  ASSERT_EQ(controller.AddClient(&client), VELMO_STATUS_DONE);
  // The region is filled to its last byte while the caller asks for twice as much. The copy has to
  // stop at kRegionSize: the byte before that limit is 0x5C, the one at it still 0xAA.
  std::vector<uint8_t> result(kRegionSize, 0x5C);
  server_.Script(kClockRequest, Reply(result));
  std::vector<uint8_t> out(2 * kRegionSize, 0xAA);
  EXPECT_EQ(client.Call(kClockRequest, out.data(), static_cast<uint32_t>(out.size())),
            VELMO_STATUS_DONE);
  EXPECT_EQ(out[kRegionSize - 1], 0x5C);
  EXPECT_EQ(out[kRegionSize], 0xAA);
}

TEST_F(VelmoTest, RegistrationNamesBothQueuesAndTheLastRemovalUnregisters) {
  VelmoController controller;
  ASSERT_TRUE(controller.ready());
  EXPECT_NE(controller.reply_queue_name(), controller.callback_queue_name());
  // rfind with position 0 looks for the text only at the start, so a result of 0 means the name
  // begins with it.
  EXPECT_EQ(controller.reply_queue_name().rfind(u"VMOSERVER", 0), 0u);
  VelmoClient sound(7), clock(10);
  ASSERT_EQ(controller.AddClient(&sound), VELMO_STATUS_DONE);
  ASSERT_EQ(controller.AddClient(&clock), VELMO_STATUS_DONE);
  // Two clients and still one registration: it belongs to the controller and is made when the
  // first client is added.
  auto regs = server_.Registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].reply_queue, controller.reply_queue_name());
  EXPECT_EQ(regs[0].callback_queue, controller.callback_queue_name());
  auto first = server_.RequestsWithId(IOCTL_VELMO_REGISTER_CLIENT);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].block.size(), kRegistrationSize);
  EXPECT_TRUE(std::equal(first[0].block.begin(), first[0].block.end(),
                         controller.registration().begin()));

  // The clock client remains in the table, so the connection has to stay open.
  EXPECT_EQ(controller.RemoveClient(&sound), VELMO_STATUS_DONE);
  EXPECT_TRUE(controller.connected());
  // Removing a client that is no longer in the table fails and must not count as the last removal.
  EXPECT_EQ(controller.RemoveClient(&sound), VELMO_STATUS_FAILED);
  EXPECT_EQ(controller.RemoveClient(&clock), VELMO_STATUS_DONE);
  EXPECT_FALSE(controller.connected());
  EXPECT_EQ(server_.RequestsWithId(IOCTL_VELMO_UNREGISTER_CLIENT).size(), 1u);
  EXPECT_EQ(server_.OpenConnections(), 0u);
  EXPECT_TRUE(server_.Registrations().empty());

  // A new first client connects again under the same names.
  ASSERT_EQ(controller.AddClient(&clock), VELMO_STATUS_DONE);
  regs = server_.Registrations();
  ASSERT_EQ(regs.size(), 1u);
  EXPECT_EQ(regs[0].reply_queue, controller.reply_queue_name());
  auto again = server_.RequestsWithId(IOCTL_VELMO_REGISTER_CLIENT);
  ASSERT_EQ(again.size(), 2u);
  // The block is byte for byte the same, because the controller keeps its queue names while
  // disconnected. Only the connection number is new.
  EXPECT_EQ(again[1].block, first[0].block);
  EXPECT_NE(again[1].connection, first[0].connection);
  controller.RemoveClient(&clock);
}

TEST_F(VelmoTest, NoServerGivesNoClient) {
  VelmoController controller;
  VelmoClient client(7);
  {
    // A second server replaces the first; once it is gone VMO1: is absent.
    board::VmoServer gone;
  }
  EXPECT_EQ(controller.AddClient(&client), VELMO_STATUS_FAILED);
  // The client whose registration failed must not remain in the table, or the next one added would
  // not count as the first and would not try to connect.
  EXPECT_EQ(controller.client_count(), 0u);
  EXPECT_FALSE(controller.connected());
  // A client that was not accepted fails its calls instead of waiting. A null output buffer goes
  // with length 0.
  EXPECT_EQ(client.Call(kSoundRequest, nullptr, 0), VELMO_STATUS_FAILED);
}

TEST_F(VelmoTest, TheFullTableRefusesAClientAndKeepsItsEntries) {
  VelmoController controller;
  // The controller is given pointers to the clients. Holding them through unique_ptr keeps their
  // addresses fixed when the vector grows.
  std::vector<std::unique_ptr<VelmoClient>> clients;
  for (size_t i = 0; i < kTableEntries; ++i) {
    // Only entry 0 serves program 10. The rest all use 7, which shows that the table accepts
    // several clients for one program.
    clients.push_back(std::make_unique<VelmoClient>(i == 0 ? 10 : 7));
    ASSERT_EQ(controller.AddClient(clients.back().get()), VELMO_STATUS_DONE) << i;
  }
  VelmoClient extra(10);
  EXPECT_EQ(controller.AddClient(&extra), VELMO_STATUS_FAILED);
  EXPECT_EQ(controller.client_count(), kTableEntries);
  // The first entry still answers for program 10.
  server_.Script(kClockRequest, Reply(Bytes({7, 0, 0, 0})));
  uint32_t out = 0;
  EXPECT_EQ(clients[0]->Call(kClockRequest, &out, 4), VELMO_STATUS_DONE);
  EXPECT_EQ(out, 7u);
  for (auto& c : clients) controller.RemoveClient(c.get());
  EXPECT_FALSE(controller.connected());
}

TEST_F(VelmoTest, ASecondPreparationOfTheSameIdChangesNothing) {
  VelmoController controller;
  VelmoClient client(7);
  ASSERT_EQ(controller.AddClient(&client), VELMO_STATUS_DONE);
  const uint32_t a = 0x11, b = 0x22;
  client.PrepareArgs(kSoundRequest, &a, 4, 0);
  // Both the new word and the value 9 are discarded, since arguments for this id are already
  // waiting to be sent.
  client.PrepareArgs(kSoundRequest, &b, 4, 9);
  // The first call uses the prepared arguments up, so the second goes out with an empty block.
  client.Call(kSoundRequest, nullptr, 0);
  client.Call(kSoundRequest, nullptr, 0);
  auto seen = server_.RequestsWithId(kSoundRequest);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].Word(0), 0x11u);
  EXPECT_EQ(seen[0].value, 0u);
  EXPECT_TRUE(seen[1].block.empty());
}

TEST_F(VelmoTest, CallbacksReachTheirProgramsClientWithCookieAndPayload) {
  VelmoController controller;
  // Program 7 is the top byte of 0x07000002, and that is what leads the callback to this client.
  RecordingClient sound(7);
  ASSERT_EQ(controller.AddClient(&sound), VELMO_STATUS_DONE);
  EXPECT_EQ(sound.RegisterCallbackId(0x07000002), VELMO_STATUS_DONE);
  const uint32_t connection = server_.Registrations().at(0).connection;
  EXPECT_EQ(server_.Registrations()[0].callback_ids, std::vector<uint32_t>{0x07000002});

  std::vector<uint8_t> payload(16);
  payload[0] = 0x42;
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000002, 77, payload, 16));
  auto seen = sound.Next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message.callback_id, 0x07000002u);
  EXPECT_EQ(seen->message.cookie, 77u);
  EXPECT_EQ(seen->message.length_word, 16u);
  EXPECT_EQ(seen->payload.at(0), 0x42);

  // Sent without a region, so the mapping word is 0xFFFFFFFF and no payload arrives. This id was
  // not registered, yet the callback gets through: the client is chosen by program number, not by
  // registered id.
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000004, 0, {}, 0, false));
  seen = sound.Next();
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->payload.empty());
  EXPECT_EQ(seen->message.mapping, 0xFFFFFFFFu);

  EXPECT_EQ(sound.UnregisterCallbackId(0x07000002), VELMO_STATUS_DONE);
  EXPECT_TRUE(server_.Registrations()[0].callback_ids.empty());
}

TEST_F(VelmoTest, BadRecordsAreDroppedAndTheReadersGoOn) {
  VelmoController controller;
  RecordingClient sound(7);
  ASSERT_EQ(controller.AddClient(&sound), VELMO_STATUS_DONE);
  const uint32_t connection = server_.Registrations().at(0).connection;

  // Callbacks: id 0, a program without a client, a region that does not exist, a name without
  // its terminating unit, a region smaller than 4096 bytes, records short and long.
  std::array<uint8_t, 60> record{};
  ASSERT_TRUE(server_.SendRawCallback(connection, record));
  // The top byte 0x1D is program 29, and the only client here serves 7.
  uint32_t word = 0x1D000001;
  std::memcpy(record.data(), &word, 4);
  ASSERT_TRUE(server_.SendRawCallback(connection, record));
  word = 0x07000002;
  std::memcpy(record.data(), &word, 4);
  // The word at offset 12 says that the record names a region; the name itself starts at offset
  // 28. With a valid id in place, the name is now what makes the record bad.
  word = 1;
  std::memcpy(record.data() + 12, &word, 4);
  const char16_t missing[] = u"NoSuchRegion";
  std::memcpy(record.data() + 28, missing, sizeof missing);
  ASSERT_TRUE(server_.SendRawCallback(connection, record));
  // Offsets 28 to 59 hold 16 two-byte units. Their high bytes are already 0, so setting each low
  // byte gives sixteen letters and leaves no room for the terminator.
  for (size_t i = 28; i < 60; i += 2) record[i] = 'A';
  ASSERT_TRUE(server_.SendRawCallback(connection, record));
  const std::u16string small = server_.MakeRegion(Bytes({1}), 100);
  // The field is cleared first, otherwise letters from the previous step would follow the shorter
  // name and it would not end where it should.
  std::fill(record.begin() + 28, record.end(), 0);
  std::memcpy(record.data() + 28, small.data(), small.size() * 2);
  ASSERT_TRUE(server_.SendRawCallback(connection, record));
  // Three bytes are not even enough for the callback id.
  ASSERT_TRUE(server_.SendRawCallback(connection, std::span(record.data(), 3)));
  std::vector<uint8_t> long_record(256, 0xFF);
  ASSERT_TRUE(server_.SendRawCallback(connection, long_record));
  // One wait covers all the records above, because Next would return the first of them that got
  // through.
  EXPECT_FALSE(sound.Next(300)) << "no bad callback reaches the client";

  // Replies: id 0, a long record; then a good call still completes.
  std::array<uint8_t, 64> reply{};
  // Queued ahead of the good reply, so the call below completes only if the reader gets past both
  // bad records.
  ASSERT_TRUE(server_.SendRawReply(connection, reply));
  ASSERT_TRUE(server_.SendRawReply(connection, long_record));
  server_.Script(kSoundRequest, Reply(Bytes({3})));
  uint8_t out = 0;
  EXPECT_EQ(sound.Call(kSoundRequest, &out, 1), VELMO_STATUS_DONE);
  EXPECT_EQ(out, 3);
  // A reply for a program without a client is dropped.
  server_.Script(kClockRequest, Reply({}));
  VelmoClient stray(7);
  EXPECT_EQ(stray.Call(kClockRequest, nullptr, 0), VELMO_STATUS_FAILED);
  // Shows that the callback reader is still running. Cookie 5 must be the first thing Next
  // returns, so none of the bad records came through late either.
  ASSERT_TRUE(server_.SendCallback(connection, 0x07000002, 5, Bytes({8})));
  auto seen = sound.Next();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->message.cookie, 5u);
}

// Its members are public because the test takes the mutex and waits on cv itself.
class RecordingListener : public VelmoListener {
 public:
  void OnReply(const ReplyRecord& reply) override {
    std::lock_guard lock(mutex);
    replies.push_back(reply.raw);
    // The region is read during the call and only its first byte is kept. The type is int so that
    // -1, for no region, differs from a real 0xFF.
    first_byte.push_back(reply.region.mapped() ? reply.region.view()[0] : -1);
    cv.notify_all();
  }
  void OnCallback(const VelmoCallbackMessage& message, const uint8_t*) override {
    std::lock_guard lock(mutex);
    callbacks.push_back(message);
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<VelmoMessage> replies;
  std::vector<int> first_byte;
  std::vector<VelmoCallbackMessage> callbacks;
};

TEST_F(VelmoTest, AListenerTakesRepliesAndCallbacksAndCallersDoNotWait) {
  VelmoController controller;
  RecordingListener listener;
  // 27 is 0x1B, found in bits 8 to 15 of the request id 0x80001B04 and in the top byte of the
  // callback id 0x1B000001.
  VelmoClient gps(27, &listener);
  ASSERT_EQ(controller.AddClient(&gps), VELMO_STATUS_DONE);
  constexpr uint32_t kGpsRequest = 0x80001B04;
  server_.Script(kGpsRequest, Reply(Bytes({0x33})));
  // With a listener the pending status goes straight back to the caller, and the reply is
  // delivered to OnReply.
  EXPECT_EQ(gps.Call(kGpsRequest, nullptr, 0), VELMO_STATUS_PENDING);
  ASSERT_TRUE(server_.SendCallback(server_.Registrations().at(0).connection, 0x1B000001, 0,
                                   Bytes({1})));
  // Reply and callback may arrive in either order, so the wait is for both. The lock is then held
  // through the checks, which keeps the vectors from changing meanwhile.
  std::unique_lock lock(listener.mutex);
  ASSERT_TRUE(platform::WaitUntil(lock, listener.cv, platform::DeadlineAfterMs(5000), [&] {
    return listener.replies.size() == 1 && listener.callbacks.size() == 1;
  }));
  EXPECT_EQ(listener.replies[0].request_id, kGpsRequest);
  EXPECT_EQ(listener.first_byte[0], 0x33);
  EXPECT_EQ(listener.callbacks[0].callback_id, 0x1B000001u);
}

}  // namespace
