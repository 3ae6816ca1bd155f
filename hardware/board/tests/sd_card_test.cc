// The simulated SD controller and its cards, driven through the register bus as a host
// controller driver does: identification, block reads and writes through the FIFO, the R2 word
// order, faults on demand, the slot multiplexer, card detect and removal under a transfer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/sd_card.h"
#include "hardware/board/tests/sd_host.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using namespace board;

using sdhost::SdAnswer;

// Gives each test a fresh device, a 64-block image file and slot 0 selected. No card is inserted
// yet, so a test calls InsertSdCard itself and can look at the empty slot first.
class SdCardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = (device_.Folder() / "card.img").string();
    std::vector<uint8_t> bytes(64 * kSdBlockBytes);
    // 512 * 7 is a multiple of 256, so block n starts with the byte n (block 3 with 3, 10, 17) and
    // a read from the wrong block shows.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / kSdBlockBytes);
    std::ofstream(image_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    image_bytes_ = bytes;
    Write32(kSdcSlotMux, 0);
  }
  // The default flags expect a short response; a command without one, such as 0, has to pass 0.
  static SdAnswer Cmd(uint32_t index, uint32_t argument, uint32_t flags = kSdcCmdResponse) {
    return sdhost::SdCommand(index, argument, flags);
  }
  static uint32_t Identify() {
    const uint32_t rca = sdhost::SdIdentify();
    EXPECT_EQ(rca, 0x1234u);
    return rca;
  }
  static std::vector<uint8_t> ReadBlocks(uint32_t block, uint32_t count, uint32_t* status) {
    return sdhost::SdReadBlocks(block, count, status);
  }

  platform::testing::TestDevice device_;
  std::string image_;
  std::vector<uint8_t> image_bytes_;
};

TEST_F(SdCardTest, IdentificationAndTheLongResponseWordOrder) {
  ASSERT_TRUE(InsertSdCard(0, image_, SdCardKind::kMicroSd));
  Cmd(0, 0, 0);
  EXPECT_TRUE(Cmd(0, 0, 0).status & kSdcCmdSent) << "no response: command sent";
  // 41 is an application command, answered only when 55 comes just before it.
  EXPECT_TRUE(Cmd(41, 0).status & kSdcCmdTimeout) << "41 without 55 first";
  EXPECT_TRUE(Cmd(5, 0).status & kSdcCmdTimeout) << "a memory card is no SDIO card";
  Cmd(55, 0);
  Cmd(41, 0x40FF8000);
  const SdAnswer cid = Cmd(2, 0, kSdcCmdResponse | kSdcCmdLong);
  EXPECT_EQ(cid.response[0], 0x1B534D53u) << "word 0 holds bits 127..96";
  EXPECT_EQ(cid.response[3], 0xD400E6FFu);
  const SdAnswer r6 = Cmd(3, 0);
  // The card's address comes in the upper half of the response, and later commands carry it back
  // in the upper half of their argument.
  EXPECT_EQ(r6.response[0] >> 16, 0x1234u);
  EXPECT_TRUE(Cmd(13, 0x9999u << 16).status & kSdcCmdTimeout) << "status for another address";
  // Bits 12..9 of the status response hold the card's state: 3 after it got its address, 4 once
  // command 7 has selected it.
  EXPECT_EQ((Cmd(13, 0x1234u << 16).response[0] >> 9) & 0xF, 3u) << "stand-by";
  const SdAnswer select = Cmd(7, 0x1234u << 16, kSdcCmdResponse | kSdcCmdBusy);
  EXPECT_TRUE(select.status & kSdcBusyEnd);
  EXPECT_EQ((Cmd(13, 0x1234u << 16).response[0] >> 9) & 0xF, 4u) << "transfer";
}

TEST_F(SdCardTest, BlocksGoThroughTheFifo) {
  ASSERT_TRUE(InsertSdCard(0, image_, SdCardKind::kMicroSd));
  Identify();
  uint32_t status = 0;
  const auto one = ReadBlocks(3, 1, &status);
  EXPECT_TRUE(status & kSdcDataEnd);
  // The command argument counts blocks, not bytes: block 3 is bytes 1536 to 2047 of the image.
  EXPECT_EQ(one, std::vector<uint8_t>(image_bytes_.begin() + 3 * 512, image_bytes_.begin() + 4 * 512));
  const auto four = ReadBlocks(10, 4, &status);
  EXPECT_EQ(four, std::vector<uint8_t>(image_bytes_.begin() + 10 * 512, image_bytes_.begin() + 14 * 512));
  // ReadBlocks has already sent a 12 after the four blocks; a second one is still answered.
  EXPECT_FALSE(Cmd(12, 0, kSdcCmdResponse | kSdcCmdBusy).status & kSdcCmdTimeout);

  // The write order is length, control without the enable bit, command 25, then control with it;
  // only after that are words fed to the FIFO.
  Write32(kSdcDataLength, 2 * kSdBlockBytes);
  Write32(kSdcDataControl, kSdBlockBytes << 4);
  Cmd(25, 5, kSdcCmdResponse | kSdcCmdData);
  Write32(kSdcDataControl, (kSdBlockBytes << 4) | kSdcDataEnable);
  for (uint32_t i = 0; i < 256; ++i) {
    ASSERT_TRUE(Read32(kSdcStatus) & kSdcTxEmpty) << i;
    Write32(kSdcFifo, 0xA5A50000 + i);
  }
  // 256 words are the 1024 bytes announced, so the transfer ends by itself and the FIFO asks for
  // no more, before any command 12.
  EXPECT_TRUE(Read32(kSdcStatus) & kSdcDataEnd);
  EXPECT_FALSE(Read32(kSdcStatus) & kSdcTxEmpty);
  std::ifstream in(image_, std::ios::binary);
  // Offset 3580 is the last word of block 6, the second block written. It is read with the card
  // still inserted, so the data must be in the file by the end of the transfer.
  in.seekg(5 * 512 + 4 * 255);
  uint32_t last = 0;
  in.read(reinterpret_cast<char*>(&last), 4);
  EXPECT_EQ(last, 0xA5A500FFu);
}

TEST_F(SdCardTest, FaultsOnDemand) {
  ASSERT_TRUE(InsertSdCard(0, image_, SdCardKind::kMicroSd));
  Identify();
  // The last argument is how many times the fault strikes; with 1, the next command 13 works
  // again.
  SetSdFault(0, 13, SdFault::kTimeout, 1);
  EXPECT_TRUE(Cmd(13, 0x1234u << 16).status & kSdcCmdTimeout);
  EXPECT_FALSE(Cmd(13, 0x1234u << 16).status & kSdcCmdTimeout) << "once only";
  SetSdFault(0, 13, SdFault::kCrc, 1);
  const SdAnswer crc = Cmd(13, 0x1234u << 16);
  EXPECT_TRUE(crc.status & kSdcCmdCrcFail);
  EXPECT_TRUE(crc.status & kSdcCmdRespEnd);
  uint32_t status = 0;
  SetSdFault(0, 17, SdFault::kDataCrc, 1);
  // A data CRC fault still delivers all 512 bytes. Only the status tells, with the failure bit in
  // place of data end, so a byte count proves nothing.
  EXPECT_EQ(ReadBlocks(1, 1, &status).size(), 512u);
  EXPECT_TRUE(status & kSdcDataCrcFail);
  EXPECT_FALSE(status & kSdcDataEnd);
  SetSdFault(0, 17, SdFault::kDataTimeout, 1);
  EXPECT_TRUE(ReadBlocks(1, 1, &status).empty());
  EXPECT_TRUE(status & kSdcDataTimeout);
  // The image has blocks 0 to 63, so 64 is the first one outside. The injected timeout was used up
  // by the read before, so this one comes from the range.
  EXPECT_TRUE(ReadBlocks(64, 1, &status).empty()) << "past the end of the card";
  EXPECT_TRUE(status & kSdcDataTimeout);
}

TEST_F(SdCardTest, CardDetectAndRemovalUnderATransfer) {
  const uint32_t input = 0xB2B0083C, bit = 1u << (kSdCardDetectGpio - 68);
  EXPECT_TRUE(Read32(input) & bit) << "no card: line high";
  platform::UniqueHandle detect(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // The event is tied before the card goes in, because a raise of an untied interrupt is refused.
  // It resets itself on a wait, so the second wait below needs the raise from the removal.
  ASSERT_TRUE(InterruptInitialize(kSdCardDetectSysIntr, detect.get(), nullptr, 0));
  const uint64_t raised = InterruptRaiseCount(kSdCardDetectSysIntr);
  ASSERT_TRUE(InsertSdCard(0, image_, SdCardKind::kMicroSd));
  EXPECT_FALSE(Read32(input) & bit);
  EXPECT_EQ(InterruptRaiseCount(kSdCardDetectSysIntr), raised + 1);
  EXPECT_EQ(WaitForSingleObject(detect.get(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  InterruptDone(kSdCardDetectSysIntr);
  Identify();
  Write32(kSdcDataLength, 4 * kSdBlockBytes);
  Write32(kSdcDataControl, (kSdBlockBytes << 4) | 3);
  Cmd(18, 0, kSdcCmdResponse | kSdcCmdData);
  // One word of the 512 announced is taken, so the card leaves with the transfer still under way.
  Read32(kSdcFifo);
  RemoveSdCard(0);
  EXPECT_TRUE(Read32(input) & bit);
  EXPECT_EQ(InterruptRaiseCount(kSdCardDetectSysIntr), raised + 2);
  EXPECT_EQ(WaitForSingleObject(detect.get(), INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
  InterruptDisable(kSdCardDetectSysIntr);
  // Removal ends the transfer as a data timeout and leaves nothing to read in the FIFO.
  const uint32_t status = Read32(kSdcStatus);
  EXPECT_TRUE(status & kSdcDataTimeout);
  EXPECT_FALSE(status & kSdcRxAvailable);
  EXPECT_TRUE(Cmd(13, 0x1234u << 16).status & kSdcCmdTimeout) << "no card answers";
}

TEST_F(SdCardTest, MultiplexerSelectsTheRuraZiz) {
  ASSERT_TRUE(InsertSdCard(0, image_, SdCardKind::kMicroSd));
  Write32(kSdcSlotMux, 1);
  // Command 0 expects no response, so it counts as sent even with slot 1 empty; it takes command 8
  // to show that no card is there.
  EXPECT_TRUE(Cmd(0, 0, 0).status & kSdcCmdSent);
  EXPECT_TRUE(Cmd(8, 0x1AA).status & kSdcCmdTimeout) << "slot 1 is empty";
  ASSERT_TRUE(InsertSdCard(1, image_, SdCardKind::kRuraZiz));
  EXPECT_TRUE(Cmd(8, 0x1AA).status & kSdcCmdTimeout) << "the RuraZIZ does not answer 8";
  EXPECT_TRUE(Cmd(55, 0).status & kSdcCmdTimeout);
  // This card refuses 8 and 55, so SdIdentify cannot be used and the steps are sent by hand. The
  // answer to 1 is the argument with bits 31 and 30 set.
  EXPECT_EQ(Cmd(1, 0x00FF8000).response[0], 0xC0FF8000u);
  EXPECT_EQ(Cmd(2, 0, kSdcCmdResponse | kSdcCmdLong).response[0], 0x52555A5Au);
  // Here the host chooses the address, 2, and passes it in the argument, where the microSD card
  // reported its own.
  Cmd(3, 0x0002u << 16);
  EXPECT_EQ((Cmd(13, 0x0002u << 16).response[0] >> 9) & 0xF, 3u);
  // Slot 0 holds a card throughout, so a zero count shows that the multiplexer kept these commands
  // from it.
  EXPECT_EQ(SdCommandCount(0), 0u) << "slot 0 heard nothing";
}

}  // namespace
