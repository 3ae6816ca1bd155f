// The driver-globals block: its layout as a table (every field inside the page, in order, none
// overlapping, the widths of the table), the block being the kernel's page at its kernel
// address, and a second process seeing the words this one wrote (and the reverse).
#include <gtest/gtest.h>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

// Checks the shared globals page from two sides. The layout tests walk the field table alone and
// need no device, while the GlobalsTest cases compare Globals() with raw area access and with a
// peer process. A word written through one view must turn up in the other.
TEST(GlobalsLayout, FieldsInOrderWithoutOverlap) {
  uint32_t end = 0;
  for (const auto& f : bsp::kGlobalsFields) {
    SCOPED_TRACE(f.name);
    EXPECT_GE(f.offset, end);
    // Fields of four bytes or more, arrays included, start on a multiple of 4: ModelName at 0x1EC
    // is 492, or 123 * 4.
    EXPECT_EQ(f.offset % (f.bytes >= 4 ? 4 : f.bytes == 2 ? 2 : 1), 0u);
    end = f.offset + f.bytes;
    EXPECT_LE(end, 0x1000u);
  }
  // The count catches a field added or dropped in a gap, which the order check alone would let
  // through.
  EXPECT_EQ(std::size(bsp::kGlobalsFields), 55u);
}

TEST(GlobalsLayout, PlacesOtherDriversRelyOn) {
  struct Row {
    const char* name;
    uint32_t offset;
    uint32_t bytes;
  } rows[] = {
      {"CallStateFlags", 0x164, 4},    {"DisplayOnFlag", 0x188, 1},
      {"BacklightIndex", 0x189, 1},    {"RadioFlagByte", 0x18E, 1},
      {"TcxoVoteWord", 0x1B8, 4},      {"ModelName", 0x1EC, 64},
      {"DexRestartState", 0x248, 4},   {"DexRestartPending", 0x24C, 4},
      {"DisplayPowerLockCount", 0x29C, 4}, {"PowerStateFlags", 0x4D0, 4},
      {"KeepAwakeDeadline", 0x4D4, 4}, {"KeepAwakeRequester", 0x4E0, 4},
      {"AppClockState", 0x4F4, 4},     {"DexVregOnMask", 0x4F8, 4},
      {"GpioConfigShadow", 0xA00, 107 * 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    bool found = false;
    for (const auto& f : bsp::kGlobalsFields) {
      if (std::string_view(f.name) != row.name) continue;
      found = true;
      EXPECT_EQ(f.offset, row.offset);
      EXPECT_EQ(f.bytes, row.bytes);
    }
    // Without this, a renamed or removed field would match nothing and its row would pass
    // unchecked.
    EXPECT_TRUE(found);
  }
}

class GlobalsTest : public ::testing::Test {
 protected:
  // The peer reports what it read as its exit code. Waiting for its end also means its writes are
  // finished when the caller looks at the page.
  DWORD RunPeer(const char16_t* command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\board_peer.exe", command_line, nullptr, nullptr, FALSE,
                              0, nullptr, nullptr, nullptr, &info));
    platform::UniqueHandle process(info.hProcess);
    CloseHandle(info.hThread);
    EXPECT_EQ(WaitForSingleObject(process.get(), INFINITE), WAIT_OBJECT_0);
    // Differs from the exit codes expected below, so a failed query shows up.
    DWORD code = 0xDEAD;
    GetExitCodeProcess(process.get(), &code);
    return code;
  }
  platform::testing::TestDevice device_;
};

TEST_F(GlobalsTest, TheBlockIsTheKernelPageAtItsAddress) {
  auto& g = bsp::Globals();
  EXPECT_EQ(reinterpret_cast<void*>(&g), platform::DriverGlobals());
  bsp::Store(g.TcxoVoteWord, 0x10u);
  // The page base 0xAC041000 plus the field's offset 0x1B8.
  EXPECT_EQ(board::LoadAreaWord(0xAC0411B8), 0x10u);
  board::StoreAreaWord(0xAC041164, 0x80000u);
  EXPECT_EQ(bsp::Load(g.CallStateFlags), 0x80000u);
}

TEST_F(GlobalsTest, ASecondProcessSeesTheWordsOfTheFirst) {
  bsp::TcxoVote(3, TRUE);
  EXPECT_EQ(RunPeer(u"vote 7"), 0x08u) << "the peer saw client 3's vote";
  // Client n votes with bit n: 1 << 3 is 0x08, 1 << 7 is 0x80, together 0x88.
  EXPECT_EQ(bsp::Load(bsp::Globals().TcxoVoteWord), 0x88u) << "and its own vote reached here";
  EXPECT_EQ(RunPeer(u"keep-awake 160"), 160u);
  EXPECT_EQ(bsp::Load(bsp::Globals().KeepAwakeRequester), 160u);
}

}  // namespace
