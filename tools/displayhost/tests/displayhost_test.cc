// The escape table through displayhost from another process, row by row.
#include "tools/displayhost/tests/fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

using namespace displayhost::testing;

// Being listed as supported and being answered are separate things here: 100013 and 0x1C210C are
// reported as 0, yet FrameRateCountStopsAtZeroAcrossProcesses and RotationKeyLightAndUnknownCodes
// get 1 from those same codes.
TEST_F(DisplayHostTest, QuerySupportAnswersTheTable) {
  const struct {
    uint32_t code;
    int want;
  } cases[] = {{6144, 1},   {6145, 1},    {6147, 1},    {6148, 1},     {6301, 1},     {6302, 1},     {100004, 1},
               {0x20000, 1}, {0x20001, 1}, {0x321000, 1}, {0x321004, 1}, {0x321008, 1}, {0x32100C, 1}, {100010, 0},
               {100013, 0}, {100014, 0},  {0x1C210C, 0}, {8, 0},        {12345, 0}};
  for (const auto& c : cases) EXPECT_EQ(Call(QUERYESCSUPPORT, Word(c.code), nullptr), c.want) << c.code;
  // On a little-endian machine these two bytes are the low half of 0x1800, which is 6144, the
  // first supported code above. The 0 therefore comes from the length of the input, not from an
  // unknown code.
  EXPECT_EQ(Call(QUERYESCSUPPORT, {0x00, 0x18}, nullptr), 0) << "a short code";
}

TEST_F(DisplayHostTest, FrameRecordsAnswerLastErrorAndBytesWritten) {
  // Buffers start as 0xAA so that a zero written by the driver can be told from a byte nobody
  // touched.
  std::vector<uint8_t> out(4, 0xAA);
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, {}, &out), 1);
  const uint32_t frame = At<uint32_t>(out, 0);
  EXPECT_NE(frame, 0u);
  out.assign(4, 0xAA);
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, Word(1), &out), 0);
  EXPECT_EQ(At<uint32_t>(out, 0), 0u) << "cjIn not 0 writes 0";
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, {}, nullptr), 0);
  EXPECT_EQ(GetLastError(), 87u) << "the driver's last error comes back";

  EXPECT_EQ(Call(GETVFRAMELEN, {}, &out), 1);
  // 240 x 320 pixels of 2 bytes each: 153600.
  EXPECT_EQ(At<uint32_t>(out, 0), 153600u);

  // The record is two 16-bit fields and five 32-bit ones, 2 x 2 + 5 x 4 = 24 bytes. From offset 8
  // on they are bytes per pixel, bytes per row (240 x 2 = 480), width and height.
  std::vector<uint8_t> raw(24, 0xAA);
  EXPECT_EQ(Call(GETRAWFRAMEBUFFER, {}, &raw), 1);
  EXPECT_EQ(At<uint16_t>(raw, 0), 1);
  EXPECT_EQ(At<uint16_t>(raw, 2), 16);
  EXPECT_NE(At<uint32_t>(raw, 4), 0u);
  EXPECT_NE(At<uint32_t>(raw, 4), frame) << "the raw window is not the primary";
  EXPECT_EQ(At<uint32_t>(raw, 8), 2u);
  EXPECT_EQ(At<uint32_t>(raw, 12), 480u);
  EXPECT_EQ(At<uint32_t>(raw, 16), 240u);
  EXPECT_EQ(At<uint32_t>(raw, 20), 320u);

  std::vector<uint8_t> gx(132, 0xAA);
  // The first word is input although it travels in the output buffer: the caller puts the version
  // there before the call, and 99 instead of 100 is refused below.
  std::memcpy(gx.data(), Word(100).data(), 4);
  ASSERT_EQ(Call(GETGXINFO, {}, &gx), 1);
  EXPECT_EQ(At<uint32_t>(gx, 4), At<uint32_t>(raw, 4));
  EXPECT_EQ(At<uint32_t>(gx, 8), 480u);
  EXPECT_EQ(At<uint32_t>(gx, 12), 240u);
  EXPECT_EQ(At<uint32_t>(gx, 16), 320u);
  // Each row breaks one condition and keeps the other: a buffer one byte short with the right
  // version, then a full one with the wrong version.
  for (auto [size, version] : {std::pair<size_t, uint32_t>{131, 100}, {132, 99}}) {
    std::vector<uint8_t> bad(size, 0xAA);
    std::memcpy(bad.data(), Word(version).data(), 4);
    // Copied after the version went in, so the comparison covers that word as well as the 0xAA
    // bytes.
    const std::vector<uint8_t> before = bad;
    EXPECT_EQ(Call(GETGXINFO, {}, &bad), 0) << size << " bytes, version " << version;
    EXPECT_EQ(bad, before) << "nothing written";
  }
}

TEST_F(DisplayHostTest, RotationKeyLightAndUnknownCodes) {
  EXPECT_EQ(Call(DRVESC_SETSCREENROTATION, {3, 0, 0}, nullptr), -2) << "angle 3";
  std::vector<uint8_t> angle(4, 0xAA);
  // This escape returns 0 even when it succeeds, so only the buffer tells the result. The rotation
  // is in its low bits: drawing_test.cc reads 0x701 after rotation 1.
  EXPECT_EQ(Call(DRVESC_GETSCREENROTATION, {}, &angle), 0);
  EXPECT_EQ(At<uint32_t>(angle, 0), 0x700u) << "upright";
  EXPECT_EQ(Call(DRVESC_SET_KEYLIGHT, {1}, nullptr), 1);
  EXPECT_EQ(Call(0x12345, {}, &angle), 0);
}

TEST_F(DisplayHostTest, PowerIoctls) {
  std::vector<uint8_t> caps(48, 0xAA);
  EXPECT_EQ(Call(IOCTL_POWER_CAPABILITIES, {}, &caps), 1);
  EXPECT_EQ(caps[0], 0x0F);
  // The other 47 bytes must be written as zeros, since the buffer held 0xAA before.
  EXPECT_EQ(std::vector<uint8_t>(caps.begin() + 1, caps.end()), std::vector<uint8_t>(47, 0));
  EXPECT_EQ(PowerGet(), 0u);
  std::vector<uint8_t> d1 = Word(1);
  // The state to set is passed in the output buffer, with no input at all.
  EXPECT_EQ(Call(IOCTL_POWER_SET, {}, &d1), 1);
  EXPECT_EQ(PowerGet(), 0u) << "D1 leaves POWER_GET";
  std::vector<uint8_t> d4 = Word(4);
  EXPECT_EQ(Call(IOCTL_POWER_SET, {}, &d4), 1);
  // The value read back is not the number that was set: 4 reads as 2, while 0 and 1 both read as
  // 0.
  EXPECT_EQ(PowerGet(), 2u);
  std::vector<uint8_t> d0 = Word(0);
  EXPECT_EQ(Call(IOCTL_POWER_SET, {}, &d0), 1);
  EXPECT_EQ(PowerGet(), 0u);
  std::vector<uint8_t> d5 = Word(5);
  EXPECT_EQ(Call(IOCTL_POWER_SET, {}, &d5), 0);
}

TEST_F(DisplayHostTest, FrameRateCountStopsAtZeroAcrossProcesses) {
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, Word(1), nullptr), 1);
  // The count lives in the driver globals that both processes see, so the test reads directly what
  // the driver in displayhost changed. Input 1 takes one off and input 0 adds one.
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayPowerLockCount), 0u) << "an unmatched release leaves 0";
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, Word(0), nullptr), 1);
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayPowerLockCount), 1u);
  // Three bytes are no whole word. Had this call counted as another 0, the single release below
  // would leave 1 instead of 0.
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, {0, 0, 0}, nullptr), 0);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, Word(1), nullptr), 1);
  EXPECT_EQ(bsp::Load(bsp::Globals().DisplayPowerLockCount), 0u);
}

// Every code with no, one-byte and over-long buffers, and requests that are no requests: the host
// answers each and keeps serving.
TEST_F(DisplayHostTest, BadBuffersAndBrokenRequestsNeverEndTheHost) {
  const int codes[] = {QUERYESCSUPPORT, GETVFRAMEPHYSICAL, GETVFRAMELEN, 6147, 6148, DRVESC_SETSCREENROTATION,
                       DRVESC_GETSCREENROTATION, 100004, 100010, 100011, 100012, IOCTL_AUTO_ADJUST_FPS, 100014,
                       GETGXINFO, GETRAWFRAMEBUFFER, IOCTL_POWER_CAPABILITIES, IOCTL_POWER_GET, 0x32100C, 0, -1};
  // The large buffers are 4096 bytes over the channel's limit, which leaves a tail of 0x77 that no
  // answer may reach.
  std::vector<uint8_t> one(1, 0x55), big(platform::ui::gdi::kMaxEscapeBuffer + 4096, 0), out_big(big.size(), 0x77);
  for (int code : codes) {
    SCOPED_TRACE(code);
    // Results are ignored on purpose, as they differ from code to code; what counts is that the
    // host outlives every call.
    Call(code, {}, nullptr);
    // A fresh copy for each code, so that an answer written into it does not change the one-byte
    // input of the next.
    std::vector<uint8_t> o = one;
    Call(code, one, &o);
    Call(code, big, &out_big);
  }
  // out_big is never refilled between codes, so this one check after the loop covers the answers
  // to all of them.
  EXPECT_TRUE(std::all_of(out_big.begin() + platform::ui::gdi::kMaxEscapeBuffer, out_big.end(),
                          [](uint8_t b) { return b == 0x77; }))
      << "nothing beyond what travels";

  // A request announcing more than a buffer's worth, and one cut short: the connection closes.
  const std::array<uint32_t, 3> heads[] = {{GETVFRAMELEN, 1u << 30, 4}, {GETVFRAMELEN, 8, 4}};
  for (const auto& head : heads) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, DisplayEscapeSocketPath().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Only the 12-byte head is sent. The second head announces 8 bytes of input that never follow,
    // and shutting down the sending side lets the host see the end instead of waiting for them.
    ASSERT_EQ(::send(fd, head.data(), 12, MSG_NOSIGNAL), 12);
    ::shutdown(fd, SHUT_WR);
    char byte;
    // recv returns 0 only for an orderly close; an answer would give 1 and a connection error -1.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
    ::close(fd);
  }
  std::vector<uint8_t> out(4);
  EXPECT_EQ(Call(GETVFRAMELEN, {}, &out), 1) << "still serving";
  EXPECT_NE(At<uint32_t>(out, 0), 0u);
  EXPECT_TRUE(Running(host_->pid()));
}

}  // namespace

namespace {

// The channel alone, served in this process to a handler of the test (this process registers no
// handler of its own, so ExtEscape goes through the socket).
TEST(EscapeChannelTest, CarriesAnswerLastErrorAndOnlyTheBytesWritten) {
  using platform::ui::gdi::EscapeServer;
  const std::filesystem::path path = DisplayEscapeSocketPath();
  {
    std::ofstream stale(path);  // a file left by a host that ended is replaced
  }
  // Code 1 writes a single byte, at index 1, and sets no error; anything else fails with last
  // error 87. The two paths let the checks below tell apart what the channel carries back.
  EscapeServer server([](int escape, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (escape == 1 && in.size() == 2 && out.size() >= 4) {
      out[1] = static_cast<uint8_t>(in[0] + in[1]);
      return 7;
    }
    SetLastError(87);
    return -1;
  });
  ASSERT_TRUE(server.Start(path));
  // Its handler would answer 0, so the 7 expected below also shows that the first server still
  // gets the requests.
  EscapeServer second([](int, std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; });
  EXPECT_FALSE(second.Start(path)) << "a live server keeps its socket";

  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  const char in[2] = {2, 3};
  char out[4] = {9, 9, 9, 9};
  SetLastError(5);
  EXPECT_EQ(ExtEscape(dc, 1, 2, in, 4, out), 7);
  EXPECT_EQ(GetLastError(), 5u) << "a driver that sets no error leaves the caller's";
  // 2 + 3 = 5 lands at index 1 and the caller's 9s stay around it, even though the output buffer
  // is 4 bytes long.
  EXPECT_EQ(std::vector<char>(out, out + 4), (std::vector<char>{9, 5, 9, 9}));
  // Code 2 takes the handler's failing path; the negative answer and its error must both arrive,
  // with null buffers of size 0.
  EXPECT_EQ(ExtEscape(dc, 2, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(GetLastError(), 87u);
  server.Stop();
  // Stop removes the socket file, so the next call finds nothing to connect to.
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(ExtEscape(dc, 1, 2, in, 4, out), 0) << "nobody serving: not supported";
  DeleteDC(dc);
}

}  // namespace
