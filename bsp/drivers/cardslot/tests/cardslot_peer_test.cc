// e2fsprogs as the peer of the SD path: mke2fs makes a file system from a folder of files, the
// test copies the image block by block through the SD bus driver's block client, Cardslot and the
// simulated controller onto a blank card and back, and e2fsck and debugfs check what the card
// holds. The file system is the peer's; the blocks went through the driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bsp/cardslot/cardslot.h"
#include "hardware/board/bus.h"
#include "hardware/board/sd_card.h"
#include "platform/devices/sd_bus.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace board;

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CardslotPeerTest, Ext2ImageThroughTheDriverPassesE2fsck) {
  platform::testing::TestDevice device;
  const fs::path work = device.Folder() / "peer";
  fs::create_directories(work / "files" / "docs");
  std::ofstream(work / "files" / "hello.txt") << "greetings from the card\n";
  std::string blob;
  for (int i = 0; i < 300000; ++i) blob.push_back(static_cast<char>('a' + (i * 31 + i / 977) % 26));
  std::ofstream(work / "files" / "docs" / "blob.bin", std::ios::binary) << blob;

  const fs::path peer = work / "peer.img", card = work / "card.img", back = work / "back.img";
  int status = -1;
  platform::testing::RunCommand("/usr/sbin/mke2fs -q -F -t ext2 -b 1024 -d " + (work / "files").string() +
                                    " " + peer.string() + " 4096 2>&1",
                                &status);
  ASSERT_EQ(status, 0) << "mke2fs";
  const std::vector<uint8_t> image = ReadFile(peer);
  ASSERT_EQ(image.size(), 4096u * 1024);
  {
    std::ofstream blank(card, std::ios::binary);
    blank.seekp(static_cast<std::streamoff>(image.size() - 1));
    blank.put('\0');
  }
  platform::UniqueHandle shell_ready(CreateEvent(nullptr, TRUE, TRUE, bsp::cardslot::kShellReadyEvent));
  board::Write32(kSdcSlotMux, 0);
  ASSERT_TRUE(InsertSdCard(0, card.string(), SdCardKind::kMicroSd));
  {
    std::ofstream rura(work / "rura.img", std::ios::binary);
    rura.seekp(64 * kSdBlockBytes - 1);
    rura.put('\0');
  }
  ASSERT_TRUE(InsertSdCard(1, (work / "rura.img").string(), SdCardKind::kRuraZiz));
  platform::sdbus::Bus bus;
  bsp::cardslot::Controller controller(bus);
  ASSERT_EQ(controller.Start(), platform::sdbus::kSuccess);
  ASSERT_TRUE(bus.WaitIdentified(0, 1, 60000));
  ASSERT_TRUE(bus.Card(0).ready);
  // While the other slot's card is being identified, the controller refuses this slot's data
  // commands: the blocks move once both are.
  ASSERT_TRUE(bus.WaitIdentified(1, 1, 60000));

  platform::sdbus::BlockClient client(bus, 0);
  constexpr uint32_t kChunk = 16;
  const uint32_t blocks = static_cast<uint32_t>(image.size() / kSdBlockBytes);
  for (uint32_t b = 0; b < blocks; b += kChunk) {
    ASSERT_EQ(client.Write(b, kChunk, image.data() + b * kSdBlockBytes), platform::sdbus::kSuccess) << b;
  }
  // One block alone and an odd count take the single-block and unaligned lengths too.
  ASSERT_EQ(client.Write(1, 1, image.data() + kSdBlockBytes), platform::sdbus::kSuccess);
  std::vector<uint8_t> read_back(image.size());
  for (uint32_t b = 0; b < blocks; b += kChunk) {
    ASSERT_EQ(client.Read(b, kChunk, read_back.data() + b * kSdBlockBytes), platform::sdbus::kSuccess) << b;
  }
  std::vector<uint8_t> odd(3 * kSdBlockBytes + 1);
  ASSERT_EQ(client.Read(5, 3, odd.data() + 1), platform::sdbus::kSuccess);
  EXPECT_TRUE(std::equal(odd.begin() + 1, odd.end(), image.begin() + 5 * kSdBlockBytes));
  ASSERT_TRUE(read_back == image) << "the blocks read back are the peer's";
  std::ofstream(back, std::ios::binary).write(reinterpret_cast<const char*>(read_back.data()),
                                              static_cast<std::streamsize>(read_back.size()));

  const std::string check = platform::testing::RunCommand("/usr/sbin/e2fsck -fn " + card.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  const fs::path hello = work / "hello.out", out = work / "blob.out";
  platform::testing::RunCommand("/usr/sbin/debugfs -R \"dump /hello.txt " + hello.string() + "\" " +
                                back.string() + " 2>&1", &status);
  platform::testing::RunCommand("/usr/sbin/debugfs -R \"dump /docs/blob.bin " + out.string() + "\" " +
                                back.string() + " 2>&1", &status);
  std::ifstream h(hello);
  std::stringstream text;
  text << h.rdbuf();
  EXPECT_EQ(text.str(), "greetings from the card\n");
  const std::vector<uint8_t> blob_out = ReadFile(out);
  EXPECT_TRUE(blob_out == std::vector<uint8_t>(blob.begin(), blob.end())) << blob_out.size();
}

}  // namespace
