// The graph task and its dispatcher: refused commands, the packet pool, stale-update pruning,
// the image lists and the idle timer on the manual clock.
#include <thread>

#include "bsp/display/mdp/tests/fixture.h"
#include "platform/kernel/clock.h"

namespace mdp {
namespace {

using testing::MdpFixture;
using testing::Picture;

class GraphTest : public MdpFixture {};

TEST_F(GraphTest, FiveArgumentsOrACallFromTheTaskAreRefused) {
  Start();
  EXPECT_EQ(mdp_->SendCommand(Command::kEnable, {1, 1, 0, 0, 0}), 0u);
  EXPECT_EQ(mdp_->ImageCount(0, 9), 1u);
  // From the graph task itself: an update callback runs there.
  struct Probe {
    Mdp* mdp;
    std::atomic<int> answer{-1};
  } probe{mdp_.get()};
  Picture p = Alloc(16 * 16 * 2);
  MdpImage m = Image(p, kTypeRgb565, 16, 16, 0, 0, 9);
  ASSERT_TRUE(mdp_->Update(m, [](void* arg, uintptr_t) {
    auto* pr = static_cast<Probe*>(arg);
    pr->answer = static_cast<int>(pr->mdp->SendCommand(Command::kEnable, {1, 0}) +
                                  pr->mdp->UpdateSync(MdpImage{}));
  }, &probe));
  while (probe.answer < 0) std::this_thread::yield();
  EXPECT_EQ(probe.answer.load(), 0);
}

TEST_F(GraphTest, ImageListsByDestinationAndLayer) {
  Start();
  Picture p = Alloc(16 * 16 * 2);
  MdpImage m = Image(p, kTypeRgb565, 16, 16, 0, 0, 3);
  const ImageHandle a = mdp_->RegisterImage(m);
  const ImageHandle b = mdp_->RegisterImage(m);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(mdp_->ImageCount(0, 3), 2u);
  m.layer = 10;
  EXPECT_EQ(mdp_->RegisterImage(m), 0u);
  m.layer = 4;
  EXPECT_EQ(mdp_->ReplaceImage(m, a), a);
  EXPECT_EQ(mdp_->ImageCount(0, 3), 1u);
  EXPECT_EQ(mdp_->ImageCount(0, 4), 1u);
  EXPECT_TRUE(mdp_->EnableImage(a, 0));
  EXPECT_FALSE(mdp_->EnableImage(0, 1));
  EXPECT_FALSE(mdp_->EnableImage(0xFFFFFFFF, 1));
  mdp_->RemoveImage(a);
  EXPECT_FALSE(mdp_->EnableImage(a, 1));  // no longer live
  EXPECT_EQ(mdp_->ReplaceImage(m, a), 0u);
  mdp_->RemoveLayer(0, 3);
  EXPECT_EQ(mdp_->ImageCount(0, 3), 0u);
  mdp_->RegisterImage(m);
  mdp_->RemoveDestination(0);
  EXPECT_EQ(mdp_->ImageCount(0, 4), 0u);
  EXPECT_EQ(mdp_->ImageCount(0, 9), 1u);  // the locked background stays
}

TEST_F(GraphTest, SeventeenthCallerWaitsForAFreePacket) {
  Start(240, 320, 600000);  // the stalled pass holds the task for the whole test
  Picture p = Alloc(32 * 32 * 3);
  MdpImage m = Image(p, kTypeRgb888, 32, 32, 0, 0, 2);
  hwdisplay::SetStalled(true);  // the graph task stays in its first update
  ASSERT_TRUE(mdp_->Update(m, nullptr, nullptr));
  std::vector<std::thread> callers;
  std::atomic<int> done{0};
  for (int i = 0; i < 17; ++i) {
    callers.emplace_back([&] {
      mdp_->SendCommand(Command::kEnable, {1, 1});
      ++done;
    });
  }
  while (mdp_->FreePackets() != 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(done.load(), 0);
  hwdisplay::SetStalled(false);
  for (auto& t : callers) t.join();
  EXPECT_EQ(done.load(), 17);
  EXPECT_EQ(mdp_->FreePackets(), kPackets);
}

TEST_F(GraphTest, QueuedUpdatesInsideANewOneArePrunedByLayerOrFlag) {
  Start(240, 320, 600000);
  Picture p = Alloc(240 * 320 * 3);
  MdpImage big = Image(p, kTypeRgb888, 200, 200, 0, 0, 0);
  struct Result {
    std::atomic<int> calls{0};
    std::atomic<uintptr_t> value{99};
  } other_layer, same_layer, droppable;
  auto record = [](void* arg, uintptr_t v) {
    auto* r = static_cast<Result*>(arg);
    r->value = v;
    ++r->calls;
  };
  hwdisplay::SetStalled(true);
  ASSERT_TRUE(mdp_->Update(Image(p, kTypeRgb888, 20, 20, 150, 150, 2), nullptr, nullptr));
  while (mdp_->Votes().count[2] == 0) std::this_thread::yield();  // the task is in its pass
  // Three queued updates inside `big`, apart from each other.
  ASSERT_TRUE(mdp_->Update(Image(p, kTypeRgb888, 20, 20, 10, 10, 9), record, &other_layer));
  ASSERT_TRUE(mdp_->Update(Image(p, kTypeRgb888, 20, 20, 40, 40, 0, kFlagDroppable), record, &droppable));
  ASSERT_TRUE(mdp_->Update(Image(p, kTypeRgb888, 20, 20, 80, 80, 0), record, &same_layer));
  EXPECT_EQ(other_layer.calls.load() + droppable.calls.load() + same_layer.calls.load(), 0);
  ASSERT_TRUE(mdp_->Update(big, nullptr, nullptr));
  EXPECT_EQ(other_layer.calls.load(), 1);
  EXPECT_EQ(other_layer.value.load(), 1u);
  EXPECT_EQ(droppable.calls.load(), 1);
  EXPECT_EQ(same_layer.calls.load(), 0);  // same layer, no 0x2000: stays queued
  hwdisplay::SetStalled(false);
  while (same_layer.calls.load() == 0) std::this_thread::yield();
}

// The manual clock outlives the tasks: the fixture's TearDown stops them first.
class IdleTimerTest : public GraphTest {
 protected:
  platform::ManualClock clock_;
};

TEST_F(IdleTimerTest, HoldVoteGoesFiveMinutesAfterTheLastUpdate) {
  platform::ManualClock& clock = clock_;
  Start();
  Picture p = Alloc(240 * 320 * 2);
  MdpImage full = Image(p, kTypeRgb565, 240, 320, 0, 0, 9);
  std::atomic<int> completions{0};
  auto done = [](void* arg, uintptr_t) { ++*static_cast<std::atomic<int>*>(arg); };
  ASSERT_TRUE(mdp_->Update(full, done, &completions));
  while (completions.load() == 0) std::this_thread::yield();
  while (!mdp_->IdleTimerArmed()) std::this_thread::yield();
  EXPECT_EQ(holds_taken_.load(), 1);
  EXPECT_TRUE(mdp_->EngineBusy());
  clock.Advance(299999);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(holds_released_.load(), 0);
  clock.Advance(1);
  while (mdp_->EngineBusy()) std::this_thread::yield();
  EXPECT_EQ(holds_released_.load(), 1);
  ASSERT_TRUE(mdp_->Update(full, done, &completions));
  while (completions.load() < 2) std::this_thread::yield();
  EXPECT_EQ(holds_taken_.load(), 2);
  EXPECT_TRUE(mdp_->EngineBusy());
}

}  // namespace
}  // namespace mdp

namespace mdp {
namespace {

// Four callers at once, each registering, updating and removing its own image while the
// interrupt task completes the passes (run under the thread sanitizer as well).
TEST_F(GraphTest, FourCallersAndTheInterruptTask) {
  Start();
  Picture p = Alloc(32 * 32 * 3);
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (uint32_t t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        MdpImage m = Image(p, kTypeRgb888, 32, 32, 40 * t, 40 * t, 1 + t);
        const ImageHandle h = mdp_->RegisterImage(m);
        if (h == 0) ++failures;
        if (mdp_->UpdateSync(m) != 1) ++failures;
        if (!mdp_->EnableImage(h, 0)) ++failures;
        mdp_->RemoveImage(h);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
  for (uint32_t l = 1; l < 5; ++l) EXPECT_EQ(mdp_->ImageCount(0, l), 0u);
  WaitDmaDone();
  EXPECT_EQ(mdp_->FreePackets(), kPackets);
  EXPECT_EQ(mdp_->FreeImageBuffers(), kImageBuffers);
}

}  // namespace
}  // namespace mdp
