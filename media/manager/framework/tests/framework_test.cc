// Initialisation: the platform layer's count, all-or-nothing start, agents made in order and
// found again, the five-handle limit, purged calls of a closed handle, deinitialisation refused
// while running, the main media thread serving posts from another thread, the class messages,
// and the decoder service slots.
#include "media/manager/framework/framework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/nal.h"
#include "media/manager/framework/stand_ins.h"
#include "media/manager/framework/vt_recorder.h"
#include "platform/kernel/kernel.h"

namespace {

using Calls = std::vector<std::string>;

// Drives the framework through start, use and shutdown, with a recorder that lists the codec and
// camera library calls made underneath. The recording is emptied before each test, so call lists
// can be compared whole. A context from MFW_Init owns the agents, scheduler and service table that
// the tests use, and MFW_Stop has to come before MFW_Deinit. Posted work runs when a test calls
// MFW_SchedulerRunPending, or on a thread that runs MFW_MainThread. The service-slot test makes
// its own table and gets its events from another thread.
class FrameworkTest : public ::testing::Test {
 protected:
  void SetUp() override { mfw::vt::Reset(); }
};

TEST_F(FrameworkTest, PlatformLayerCounts) {
  ASSERT_EQ(MFW_PlatformInit(), 0);
  // The second init only raises the count to 2, so the recorder still shows one load and one codec
  // start, and it takes two deinits to reach the release calls.
  ASSERT_EQ(MFW_PlatformInit(), 0);
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_LoadCameraLib()", "VT_InitCodec()"}));
  NAL_Context* nal = nullptr;
  EXPECT_EQ(NAL_GetContext(&nal), 0);
  EXPECT_NE(MFW_PlatformCodec(), nullptr);
  ASSERT_EQ(MFW_PlatformDeinit(), 0);
  EXPECT_EQ(mfw::vt::Calls().size(), 2u) << "only counted down";
  EXPECT_EQ(NAL_GetContext(&nal), 0);
  ASSERT_EQ(MFW_PlatformDeinit(), 0);
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_LoadCameraLib()", "VT_InitCodec()", "VT_DeinitCodec()",
                                     "VT_ReleaseCameraLib()"}));
  // With the count back at 0 the network context is gone, and a further deinit is refused instead
  // of taking the count below 0.
  EXPECT_EQ(NAL_GetContext(&nal), -1);
  EXPECT_EQ(MFW_PlatformDeinit(), -1);
}

TEST_F(FrameworkTest, FailedCodecLeavesNothing) {
  // The second start step fails, so the first one, the library load, has to be undone and the
  // caller's pointer stays null.
  mfw::vt::FailNext("VT_InitCodec");
  MFW_Context* c = nullptr;
  EXPECT_EQ(MFW_Init(&c), -1);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(mfw::vt::Calls(), (Calls{"VT_LoadCameraLib()", "VT_InitCodec()", "VT_ReleaseCameraLib()"}));
  EXPECT_EQ(MFW_PlatformDeinit(), -1) << "the count stayed 0";
}

TEST_F(FrameworkTest, InitAgentsAndTeardown) {
  MFW_Context* c = nullptr;
  ASSERT_EQ(MFW_Init(&c), 0);
  EXPECT_EQ(c->io_manager->slots[0].id, 14u);
  EXPECT_EQ(c->io_manager->slots[1].id, 7u);
  EXPECT_EQ(c->io_manager->slots[2].id, 4u);
  MFW_IOAgent* agent = nullptr;
  // The lookup goes by id, not by slot index: id 7 sits in slot 1, and an id that no slot holds
  // gives -1.
  ASSERT_EQ(MFW_GetIOAgent(c->io_manager, 7, &agent), 0);
  EXPECT_EQ(agent, c->message_agent);
  EXPECT_EQ(MFW_GetIOAgent(c->io_manager, 9, &agent), -1);
  EXPECT_EQ(MFW_Deinit(c), -1) << "still running";
  ASSERT_EQ(MFW_Stop(c), 0);
  EXPECT_EQ(MFW_Stop(c), -1);
  EXPECT_EQ(MFW_Deinit(c), 0);
}

TEST_F(FrameworkTest, MessageAgentHandles) {
  MFW_Context* c = nullptr;
  ASSERT_EQ(MFW_Init(&c), 0);
  std::vector<MFW_IOHandle*> handles;
  for (int i = 0; i < 4; ++i) {
    MFW_IOHandle* h = nullptr;
    ASSERT_EQ(MFW_OpenMessageChannel(c, &h, nullptr), 0);
    handles.push_back(h);
  }
  MFW_IOHandle* fifth = nullptr;
  EXPECT_EQ(MFW_OpenMessageChannel(c, &fifth, nullptr), -1);

  // Static, so that the lambda needs no capture; cleared because a static keeps its contents when
  // the test is repeated in one process.
  static std::vector<uintptr_t> seen;
  seen.clear();
  auto record = [](void*, uintptr_t* payload, MFW_Channel*) { seen.push_back(payload[0]); };
  ASSERT_EQ(MFW_IOSet(handles[0], record, nullptr), 0);
  ASSERT_EQ(MFW_IOSet(handles[1], record, nullptr), 0);
  const uintptr_t words[6] = {11, 0, 0, 0, 0, 0};
  MFW_MessageChannelPost(handles[0], words);
  // The class goes above bit 16 and the message below it: class 3 with message 5 arrives as
  // 0x30005, class 2 without a message as 0x20000.
  MFW_PostClass3Message(handles[1], 5, 1, 2);
  MFW_PostClass4Message(handles[0], 9, 1, 2);
  MFW_PostClass2Message(handles[1]);
  // The close comes before the scheduler runs, while two posts of this handle and two of
  // handles[1] are still waiting.
  ASSERT_EQ(MFW_IOClose(handles[0]), 0);

  MFW_SchedulerRunPending(c->scheduler);
  EXPECT_EQ(seen, (std::vector<uintptr_t>{0x30005, 0x20000})) << "the closed handle's calls were dropped";
  EXPECT_EQ(MFW_IORequest(handles[1], 7, 0, 0), 0);
  EXPECT_EQ(MFW_IOSetOption520(handles[1]), 0);
  MFW_IOHandle* again = nullptr;
  EXPECT_EQ(MFW_OpenMessageChannel(c, &again, nullptr), 0) << "room after the close";
  uint32_t flag = 0;
  EXPECT_EQ(MFW_SetOnce(&flag), 0);
  EXPECT_EQ(MFW_SetOnce(&flag), -1);
  MFW_Stop(c);
  EXPECT_EQ(MFW_Deinit(c), 0);
}

TEST_F(FrameworkTest, MainThreadServesPostsFromOtherThreads) {
  MFW_Context* c = nullptr;
  ASSERT_EQ(MFW_Init(&c), 0);
  DWORD main_id = 0;
  HANDLE thread = CreateThread(nullptr, 0, MFW_MainThread, c, 0, &main_id);
  MFW_IOHandle* h = nullptr;
  // Atomics, because the callback writes them on the media thread while this thread polls them.
  static std::atomic<int> count;
  static std::atomic<DWORD> where;
  count = 0;
  auto on_message = [](void*, uintptr_t* payload, MFW_Channel*) {
    where = GetCurrentThreadId();
    count += static_cast<int>(payload[0]);
  };
  ASSERT_EQ(MFW_OpenMessageChannel(c, &h, on_message), 0);
  std::vector<std::thread> posters;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([h] {
      const uintptr_t words[6] = {1};
      // A post answered with -9 is tried again after a yield, so each of the three threads gets
      // its 50 posts through and the sum reaches 150.
      for (int i = 0; i < 50; ++i) {
        while (MFW_MessageChannelPost(h, words) == -9) std::this_thread::yield();
      }
    });
  }
  for (auto& p : posters) p.join();
  while (count < 150) std::this_thread::yield();
  EXPECT_EQ(where.load(), main_id);
  // Stop makes MFW_MainThread return, and the thread has to be gone before Deinit takes the
  // context away from under it.
  ASSERT_EQ(MFW_Stop(c), 0);
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(MFW_Deinit(c), 0);
}

TEST_F(FrameworkTest, ComponentsById) {
  MFW_Context* c = nullptr;
  ASSERT_EQ(MFW_Init(&c), 0);
  MFW_Component* graph = nullptr;
  ASSERT_EQ(MFW_ComponentCreate(&graph, c->io_manager, c->scheduler, c->service_table, c->config), 0);
  for (uint32_t id : {1u, 3u, 17u, 5u, 46u}) {
    MFW_Object* object = nullptr;
    ASSERT_EQ(MFW_ComponentCreateById(&object, id, graph), 0) << id;
    ASSERT_EQ(MFW_ComponentAddChild(graph, object), 0);
  }
  MFW_Object* none = nullptr;
  EXPECT_EQ(MFW_ComponentCreateById(&none, 2, graph), -1);
  MFW_Record run{};
  run.code = kMfwRun;
  // Word 1 is the run parameter. The command is only started here; running the scheduler carries
  // it through to the running state.
  run.word[1] = 1;
  ASSERT_EQ(MFW_StateCommandToComponent(graph, &run), 0);
  MFW_SchedulerRunPending(c->scheduler);
  EXPECT_EQ(graph->state, kMfwRunning);
  // The graph goes first because it was built on the context's scheduler, agents and service
  // table. Its children are not destroyed separately.
  EXPECT_EQ(MFW_ComponentDestroy(graph), 0);
  MFW_Stop(c);
  MFW_Deinit(c);
}

TEST_F(FrameworkTest, ServiceSlots) {
  mfw::standin::ResetDecoderService();
  MFW_ServiceTable* table = nullptr;
  ASSERT_EQ(MFW_ServiceTableCreate(&table, MFW_DefaultConfig()), 0);
  static std::atomic<uint32_t> events;
  events = 0;
  MFW_ServiceSlot* slot = MFW_ServiceOpenDecoder(
      table, [](const MFW_ServiceEvent* e) { events |= e->events; }, nullptr);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->free, 0);
  ASSERT_EQ(MFW_ServiceStart(slot, 0), 0);
  EXPECT_EQ(slot->request_state, 2);
  // The event comes from another thread, so the wait is bounded: if it never comes, the check
  // below fails after five seconds instead of hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((events & 1) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(events & 1, 1u) << "ready from the service's thread";
  ASSERT_EQ(MFW_ServiceRequest(slot, 20, 5), 0);
  EXPECT_EQ(slot->request_state, 4);
  // State 3 is set by hand to show that a start is then refused. The request list below still has
  // two entries, so the refused start never reached the service.
  slot->request_state = 3;
  EXPECT_EQ(MFW_ServiceStart(slot, 0), -1);
  EXPECT_EQ(MFW_ServiceClose(slot, 0, 0), 0);
  EXPECT_EQ(slot->free, 1);
  EXPECT_EQ(mfw::standin::DecoderRequests(), (std::vector<std::string>{"1:0", "20:5"}));

  const MFW_ServiceRow* row = nullptr;
  EXPECT_EQ(MFW_ServiceFind(MFW_DefaultConfig(), 0xA13, &row), 0);
  EXPECT_EQ(row->key, 16u);
  // A failed lookup has two codes, -201 and -1, so a caller that tests for only one of them misses
  // the other.
  EXPECT_EQ(MFW_ServiceFind(MFW_DefaultConfig(), 0xA14, &row), -201);
  EXPECT_EQ(MFW_ServiceFind(MFW_DefaultConfig(), 0xA00, &row), -201);
  EXPECT_EQ(MFW_ServiceFind(MFW_DefaultConfig(), 0xA05, &row), -1);
  MFW_ServiceTableDestroy(table);
}

}  // namespace
