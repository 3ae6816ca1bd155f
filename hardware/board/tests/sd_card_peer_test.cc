// e2fsprogs as the peer of the simulated SD controller: mke2fs makes a file system from a folder
// of files, the test copies the image block by block through the controller's registers and FIFO
// onto a blank card and back, and e2fsck and debugfs check what the card holds. The file system
// is the peer's; the blocks went through the controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hardware/board/sd_card.h"
#include "hardware/board/tests/sd_host.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace board;

// Takes the bytes raw, whitespace included. A file that cannot be opened gives an empty vector,
// which the size and content comparisons below turn into a failure.
std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SdCardPeerTest, Ext2ImageThroughTheControllerPassesE2fsck) {
  platform::testing::TestDevice device;
  const fs::path work = device.Folder() / "peer";
  fs::create_directories(work / "files" / "docs");
  std::ofstream(work / "files" / "hello.txt") << "greetings from the card\n";
  std::string blob;
  // Letters step by 5 (31 mod 26: a, f, k), and i / 977 shifts the run by one letter every 977
  // bytes, out of step with the 1024-byte blocks. The 300000 bytes need 293 blocks, more than
  // ext2's 12 direct and 256 single-indirect ones, so the double-indirect path is covered too.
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
    // One zero written at offset 4194303 gives the card the image's size. The scope closes the
    // stream, so the file has its full length before the card goes in.
    std::ofstream blank(card, std::ios::binary);
    blank.seekp(static_cast<std::streamoff>(image.size() - 1));
    blank.put('\0');
  }
  ASSERT_TRUE(InsertSdCard(0, card.string(), SdCardKind::kMicroSd));
  // Slot 0 must be selected before identification, which leaves the card in the transfer state
  // that the block commands need.
  board::Write32(kSdcSlotMux, 0);
  ASSERT_NE(sdhost::SdIdentify(), 0u);

  constexpr uint32_t kChunk = 16;
  // 4 MiB / 512 = 8192 blocks, or 512 rounds of 16. Both loops pass a full chunk each time and so
  // rely on there being no remainder.
  const uint32_t blocks = static_cast<uint32_t>(image.size() / kSdBlockBytes);
  for (uint32_t b = 0; b < blocks; b += kChunk) {
    const uint32_t status_bits = sdhost::SdWriteBlocks(b, image.data() + b * kSdBlockBytes, kChunk);
    ASSERT_TRUE(status_bits & kSdcDataEnd) << b;
  }
  std::vector<uint8_t> read_back;
  for (uint32_t b = 0; b < blocks; b += kChunk) {
    uint32_t status_bits = 0;
    const auto piece = sdhost::SdReadBlocks(b, kChunk, &status_bits);
    ASSERT_TRUE(status_bits & kSdcDataEnd) << b;
    read_back.insert(read_back.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(read_back == image) << "the blocks read back are the peer's";
  std::ofstream(back, std::ios::binary).write(reinterpret_cast<const char*>(read_back.data()),
                                              static_cast<std::streamsize>(read_back.size()));

  // Checks the card's own file; -f forces the full pass even on a file system marked clean, and -n
  // keeps it read-only.
  const std::string check = platform::testing::RunCommand("/usr/sbin/e2fsck -fn " + card.string() + " 2>&1", &status);
  EXPECT_EQ(status, 0) << check;
  const fs::path hello = work / "hello.out", out = work / "blob.out";
  // The dumps are judged by content: a file that was not extracted reads as empty and fails the
  // comparison below.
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
