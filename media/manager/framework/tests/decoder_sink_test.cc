// Decoder sink in a container with an upstream port over an inter-component queue and the
// stand-in decoder service: codecs refused by Connect, the frame interval by rate, pacing on the
// manual clock, a full ring holding the ninth buffer until a decoded one frees a slot, end of
// stream through the pacing thread up to the container, direct feed, and custom commands.
#include "media/manager/framework/decoder_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/stand_ins.h"
#include "media/manager/framework/vt_recorder.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"

namespace {

// Plays the component upstream of the sink. port is the first member, so the port functions can
// cast self back to this struct and reach the queue and the stream info.
struct UpstreamPort {
  MFW_Port port;
  MFW_Queue* queue = nullptr;
  MFW_StreamInfo info{};
};

int PortGetBuffer(MFW_Port* self, void** out, MFW_EventHandle wait) {
  return MFW_QueueGet(reinterpret_cast<UpstreamPort*>(self)->queue, out, wait);
}

int PortStreamInfo(MFW_Port* self, void* info, uint32_t) {
  *static_cast<MFW_StreamInfo*>(info) = reinterpret_cast<UpstreamPort*>(self)->info;
  return 0;
}

// The colon in a prefix matters: "2:" matches decode requests but not "20:5". With "9:" the same
// function counts end-of-stream requests.
int CountDecodes(const char* prefix) {
  int n = 0;
  for (const auto& r : mfw::standin::DecoderRequests()) n += r.rfind(prefix, 0) == 0;
  return n;
}

class DecoderSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mfw::vt::Reset();
    // The request log and the refused codes are shared by the whole process, so an earlier test
    // would otherwise shift the indexes or have its requests refused here.
    mfw::standin::ResetDecoderService();
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    ASSERT_EQ(MFW_ServiceTableCreate(&table_, MFW_DefaultConfig()), 0);
    ASSERT_EQ(MFW_ComponentCreate(&graph_, nullptr, s_, table_, MFW_DefaultConfig()), 0);
    MFW_ComponentSetCallback(graph_, OnGraph, this);
    ASSERT_EQ(MFW_PoolCreate(&pool_, 16, sizeof(MFW_MediaBuffer) + 64, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(MFW_PoolFormat(pool_), 0);
    MFW_PortInit(&up_.port, nullptr, kMfwCodecH263);
    up_.port.ops.get_buffer = PortGetBuffer;
    up_.port.ops.get_stream_info = PortStreamInfo;
    // The queue carries pointers, not buffers. It has room for 16, as many as the pool has blocks,
    // so Queue cannot overfill it.
    ASSERT_EQ(MFW_QueueCreate(&up_.queue, 16, sizeof(void*), nullptr), 0);
    up_.info.codec = kMfwCodecH263;
    up_.info.frame_rate = 15;
  }
  void TearDown() override {
    // The graph goes first so that the sink gives up its buffers, and pending tasks then run.
    // Buffers never pulled are released from the queue, and only then can the count show all 16
    // free.
    if (graph_) MFW_ComponentDestroy(graph_);
    MFW_SchedulerRunPending(s_);
    void* left = nullptr;
    while (MFW_QueueGet(up_.queue, &left, nullptr) == 0) MFW_PoolRelease(left);
    MFW_QueueDelete(up_.queue);
    EXPECT_EQ(MFW_PoolFreeCount(pool_), 16) << "every buffer came back";
    MFW_PoolDestroy(pool_);
    MFW_ServiceTableDestroy(table_);
    MFW_SchedulerDestroy(s_);
  }
  static void OnGraph(void* context, int event, uintptr_t, uintptr_t) {
    static_cast<DecoderSinkTest*>(context)->graph_events_.push_back(event);
  }
  MFW_DecoderSink* AddSink() {
    MFW_Object* object = nullptr;
    EXPECT_EQ(MFW_ComponentCreateById(&object, kMfwDecoderSinkId, graph_), 0);
    EXPECT_EQ(MFW_ComponentAddChild(graph_, object), 0);
    return reinterpret_cast<MFW_DecoderSink*>(object);
  }
  void Queue(uint16_t flags = kMfwBufferBase) {
    void* block = nullptr;
    ASSERT_EQ(MFW_PoolAlloc(pool_, &block, nullptr), 0);
    auto* b = static_cast<MFW_MediaBuffer*>(block);
    MFW_MediaBufferInit(b);
    b->flags = flags;
    b->length = 10;
    // Puts the pointer itself in the queue, hence &block. From here the buffer belongs to whoever
    // takes it out, or to TearDown if nobody does.
    ASSERT_EQ(MFW_QueuePut(up_.queue, &block, nullptr), 0);
  }
  template <typename Predicate>
  bool Pump(Predicate done) {
    // The limit is measured in real time, because the manual clock moves only when a test advances
    // it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      // Messages from the service and pacing threads are handled by tasks run here, so they are
      // worked off before each look at the condition.
      MFW_SchedulerRunPending(s_);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Command(uint16_t code) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = 1;
    ASSERT_EQ(MFW_StateCommandToComponent(graph_, &r), 0);
    // One pass of the scheduler may not finish a command, since a step can depend on a report from
    // another thread. Pumping goes on until no command is current.
    ASSERT_TRUE(Pump([&] { return graph_->current == nullptr; }));
  }
  // Called before the clock is moved, so that the pacing thread is already waiting when the time
  // jumps. Called after a jump, it lets the thread finish whatever that jump set off.
  void WaitBlocked(MFW_DecoderSink* sink) {
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(sink->thread_id));
  }

  platform::ManualClock clock_;
  MFW_Scheduler* s_ = nullptr;
  MFW_ServiceTable* table_ = nullptr;
  MFW_Component* graph_ = nullptr;
  MFW_Pool* pool_ = nullptr;
  UpstreamPort up_;
  std::vector<int> graph_events_;
};

TEST_F(DecoderSinkTest, ConnectRefusesOtherCodecs) {
  MFW_DecoderSink* sink = AddSink();
  // Calls the sink's own connect with another codec than the port's. The refusal comes before any
  // request is sent, so the log is still empty.
  EXPECT_EQ(sink->object.ops.connect(&sink->object, &up_.port, kMfwCodecH264), -1);
  EXPECT_TRUE(mfw::standin::DecoderRequests().empty());
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  EXPECT_EQ(mfw::standin::DecoderRequests(), (std::vector<std::string>{"1:0", "6:0"}));
  EXPECT_NE(sink->thread, nullptr);
  EXPECT_EQ(sink->parameters.values[0], 15);
}

TEST_F(DecoderSinkTest, FrameIntervalByRate) {
  struct Row {
    uint16_t rate;
    uint32_t interval;
  };
  // The interval is 1000 divided by the rate, rounded down, so 15 gives 66. A rate of 0 cannot be
  // divided by and gets 50.
  for (const Row& row : {Row{15, 66}, Row{0, 50}, Row{25, 40}, Row{1, 1000}}) {
    SCOPED_TRACE(row.rate);
    TearDown();
    SetUp();
    // Set after SetUp, which writes 15, and before the connect, when the sink reads the stream
    // info.
    up_.info.frame_rate = row.rate;
    MFW_DecoderSink* sink = AddSink();
    ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
    Command(kMfwRun);
    EXPECT_EQ(sink->interval, row.interval);
    Command(kMfwPause);
    EXPECT_EQ(sink->interval, kMfwPacingPaused);
  }
}

TEST_F(DecoderSinkTest, PacesOneBufferPerIntervalOnTheManualClock) {
  MFW_DecoderSink* sink = AddSink();
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  for (int i = 0; i < 3; ++i) Queue();
  Command(kMfwRun);
  WaitBlocked(sink);
  // At 1000 / 15 = 66 ms per buffer, 65 ms must decode nothing and one more exactly one. The same
  // pair of steps then checks that the second buffer waits a full interval too.
  clock_.Advance(65);
  WaitBlocked(sink);
  EXPECT_EQ(CountDecodes("2:"), 0) << "65 ms after the run";
  clock_.Advance(1);
  ASSERT_TRUE(Pump([] { return CountDecodes("2:") == 1; }));
  WaitBlocked(sink);
  clock_.Advance(65);
  WaitBlocked(sink);
  EXPECT_EQ(CountDecodes("2:"), 1);
  clock_.Advance(1);
  ASSERT_TRUE(Pump([] { return CountDecodes("2:") == 2; }));
  ASSERT_TRUE(Pump([&] { return MFW_PoolFreeCount(pool_) == 16 - 1; })) << "two decoded buffers came back";
}

TEST_F(DecoderSinkTest, FullRingHoldsTheNinthBufferUntilOneIsDecoded) {
  MFW_DecoderSink* sink = AddSink();
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  for (int i = 0; i < 9; ++i) Queue();
  // Pausing from stopped already makes the sink pull buffers, but nothing is decoded. Eight fill
  // the ring, and the ninth has left the queue and sits in waiting.
  Command(kMfwPause);
  EXPECT_TRUE(sink->ring_full);
  EXPECT_NE(sink->waiting, nullptr);
  EXPECT_EQ(MFW_QueueIsEmpty(up_.queue), 1) << "the ninth was pulled and is held";
  Queue();  // a tenth stays upstream while the ring is full
  Command(kMfwRun);
  WaitBlocked(sink);
  clock_.Advance(66);
  ASSERT_TRUE(Pump([&] { return !sink->ring_full; }));
  ASSERT_TRUE(Pump([&] { return MFW_QueueIsEmpty(up_.queue) == 1; })) << "pulling went on";
  EXPECT_EQ(sink->waiting, nullptr);
}

TEST_F(DecoderSinkTest, EndOfStreamThroughThePacingThreadReachesTheContainer) {
  MFW_DecoderSink* sink = AddSink();
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
  Queue();
  Queue(kMfwBufferEndOfStream);
  Command(kMfwRun);
  // Drops the events of the prepare and the run. The end of stream cannot be among them, because
  // the clock has not moved yet.
  graph_events_.clear();
  WaitBlocked(sink);
  clock_.Advance(66);
  ASSERT_TRUE(Pump([] { return CountDecodes("2:") == 1; }));
  WaitBlocked(sink);
  clock_.Advance(66);
  // The end-of-stream buffer takes its turn in the pacing, one interval after the first, and goes
  // out as request 9 instead of 2. The service's answer makes the sink report to the container.
  ASSERT_TRUE(Pump([] { return CountDecodes("9:") == 1; }));
  ASSERT_TRUE(Pump([&] { return !graph_events_.empty(); }));
  EXPECT_EQ(graph_events_, std::vector<int>{0}) << "end of stream from the only sink";
  EXPECT_EQ(sink->service_state.load(), 4);
  EXPECT_TRUE(sink->ended);
}

TEST_F(DecoderSinkTest, DirectFeedDecodesOnTheMainThread) {
  // Has to be set before the connect, which decides there whether to start a pacing thread.
  up_.info.direct_feed = 1;
  MFW_DecoderSink* sink = AddSink();
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  EXPECT_EQ(sink->thread, nullptr);
  Queue();
  Queue();
  Command(kMfwRun);
  // The clock is never advanced in this test, so two decodes mean that no interval was waited for.
  ASSERT_TRUE(Pump([] { return CountDecodes("2:") == 2; })) << "no pacing";
  EXPECT_GE(static_cast<int>(mfw::vt::Calls().size()), 1);
}

TEST_F(DecoderSinkTest, CustomCommands) {
  MFW_DecoderSink* sink = AddSink();
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, &up_.port), 0);
  const int free_before = MFW_PoolFreeCount(graph_->pool);
  MFW_Record r{};
  r.code = 121;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink->object, &r), 0);
  r.code = 87;
  r.word[1] = 77;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink->object, &r), 0);
  r.code = 109;
  r.word[1] = 5;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink->object, &r), 0);
  EXPECT_EQ(sink->session_word, 5u);
  // From here the service turns down code 20, so command 119, which sends it, fails with -1.
  mfw::standin::RefuseDecoderRequest(20);
  r.code = 119;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink->object, &r), -1);
  EXPECT_EQ(MFW_PoolFreeCount(graph_->pool), free_before) << "every record came back";
  const auto requests = mfw::standin::DecoderRequests();
  // Entries 0 and 1 come from the connect. As this one follows directly, command 121 sent nothing
  // to the service.
  EXPECT_EQ(requests[2], "17:77");
  // The 5 is the session word stored by command 109. The request is in the log although it was
  // refused, because the service logs before it checks.
  EXPECT_EQ(requests.back(), "20:5");
  EXPECT_EQ(MFW_DecoderSinkClose(sink, 2), -1);
}

}  // namespace
