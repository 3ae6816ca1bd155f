// The escape table row by row (answer, last error, bytes written), the power escapes through the
// power thread and the panel, the key light, malformed buffers for every code, and the overlay
// requests with their request thread and the late completion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include "bsp/display/screenpath/tests/fixture.h"
#include "bsp/physalloc/pmem.h"
#include "hardware/display/mddi.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

namespace screenpath {
namespace {

using testing::ClockEnvironment;
using testing::DisplayTest;
using testing::Eventually;

// Sends escapes to a started display and checks the answers along with their effects on the log,
// the bridge, the panel and the layers. Call clears the last error before an escape, so an 87 read
// afterwards was set by that escape. OverlayTest builds on the same helpers and adds a picture in
// pool memory, which must be allocated after the display starts. The tests share the process's
// simulated hardware, so some clear the frame or the bridge log before they look at it. This
// constant is the -1 answer in the escape's unsigned return type.
constexpr ULONG kMinusOne = static_cast<ULONG>(-1);

// Copying the bytes lets a field be read at any offset, whatever its alignment. The caller must
// keep offset plus the size of T inside the vector, since nothing is checked here.
template <typename T>
T At(const std::vector<uint8_t>& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof v);
  return v;
}

class EscapeTest : public DisplayTest {
 protected:
  // The input length is passed apart from the pointer, so a test can claim a length that the
  // buffer does not have. A null out becomes a null pointer with length 0.
  ULONG Call(ULONG code, ULONG cj_in, const void* in, std::vector<uint8_t>* out) {
    SetLastError(0);
    return Escape(code, cj_in, in, out ? static_cast<ULONG>(out->size()) : 0, out ? out->data() : nullptr);
  }
  // Counts captured lines that contain the text; a line that holds it twice still counts once.
  size_t Count(std::string_view line) {
    size_t n = 0;
    for (const auto& l : capture_.Lines()) n += l.find(line) != std::string::npos;
    return n;
  }
  // Searches all writes logged since the last clear, so a test clears the log first when the
  // moment of a write matters.
  bool BridgeSaw(uint32_t reg, uint32_t value) {
    for (const auto& w : hwdisplay::BridgeLog())
      if (w.reg == reg && w.value == value) return true;
    return false;
  }
};

// Support is answered as 1 or 0 in the return value, without an output buffer. 8 is the Windows
// number of this query itself, and it is not reported as supported.
TEST_F(EscapeTest, QuerySupportAnswersTheTable) {
  Start();
  struct Case {
    uint32_t code;
    ULONG want;
  } cases[] = {{6144, 1},      {6145, 1},     {6147, 1},     {6148, 1},       {6301, 1},     {6302, 1},
               {100004, 1},    {0x20000, 1},  {0x20001, 1},  {0x321000, 1},   {0x321004, 1}, {0x321008, 1},
               {0x32100C, 1},  {100010, 0},   {100011, 0},   {100012, 0},     {100013, 0},   {100014, 0},
               {0x1C210C, 0},  {8, 0},        {12345, 0}};
  for (const auto& c : cases) EXPECT_EQ(Call(QUERYESCSUPPORT, 4, &c.code, nullptr), c.want) << c.code;
  // 6144 is answered with 1 at full length above, so here the two-byte length alone causes the 0.
  const uint16_t half = 6144;
  EXPECT_EQ(Call(QUERYESCSUPPORT, 2, &half, nullptr), 0u) << "a short code";
  // The length is right but the pointer is null, which must give 0 and not a read.
  EXPECT_EQ(Call(QUERYESCSUPPORT, 4, nullptr, nullptr), 0u);
}

TEST_F(EscapeTest, FrameAddressLengthAndRawFrameBuffer) {
  Start();
  // The filler tells an output that was left alone from one where a 0 was written.
  std::vector<uint8_t> out(4, 0xAA);
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, 0, nullptr, &out), 1u);
  // The answer has four bytes, so the pointer is cut to its low 32 bits before comparing.
  EXPECT_EQ(At<uint32_t>(out, 0), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(display_->Frames().Primary())));
  out.assign(4, 0xAA);
  const uint32_t junk = 1;
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, 4, &junk, &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 0u) << "cjIn not 0 writes 0";
  EXPECT_EQ(Call(GETVFRAMEPHYSICAL, 0, nullptr, nullptr), 0u);
  // 87 is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(GetLastError(), 87u);

  EXPECT_EQ(Call(GETVFRAMELEN, 0, nullptr, &out), 1u);
  // 240 * 320 pixels of two bytes make 153600.
  EXPECT_EQ(At<uint32_t>(out, 0), 153600u);

  // The 24 bytes hold two 16-bit fields, the address, the step between pixels (2 bytes), the step
  // between lines (240 * 2 = 480 bytes), and the width and height.
  std::vector<uint8_t> raw(24, 0xAA);
  EXPECT_EQ(Call(GETRAWFRAMEBUFFER, 0, nullptr, &raw), 1u);
  EXPECT_EQ(At<uint16_t>(raw, 0), 1);
  EXPECT_EQ(At<uint16_t>(raw, 2), 16);
  EXPECT_EQ(At<uint32_t>(raw, 4), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(display_->Frames().Raw())));
  // The raw buffer is separate memory from the primary, though it has the same size and pixel
  // layout.
  EXPECT_NE(display_->Frames().Raw(), display_->Frames().Primary());
  EXPECT_EQ(At<uint32_t>(raw, 8), 2u);
  EXPECT_EQ(At<uint32_t>(raw, 12), 480u);
  EXPECT_EQ(At<uint32_t>(raw, 16), 240u);
  EXPECT_EQ(At<uint32_t>(raw, 20), 320u);
  EXPECT_EQ(Call(GETRAWFRAMEBUFFER, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
}

// The caller puts the version in the first word and the driver fills in the rest. The address is
// at 4, five words run from 8, eight button records of 12 bytes from 28, and two zero words from
// 124, which ends at 132.
TEST_F(EscapeTest, GxInfoNeedsVersion100And132Bytes) {
  Start();
  std::vector<uint8_t> gx(132, 0xAA);
  uint32_t version = 100;
  std::memcpy(gx.data(), &version, 4);
  ASSERT_EQ(Call(GETGXINFO, 0, nullptr, &gx), 1u);
  EXPECT_EQ(At<uint32_t>(gx, 4), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(display_->Frames().Raw())));
  const uint32_t head[] = {480, 240, 320, 16, 0xA0};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(At<uint32_t>(gx, 8 + 4 * i), head[i]) << i;
  // A record holds two key codes and a position. The codes 37 to 40 are the Windows arrow keys
  // left, up, right and down, and the second code is the first turned by a quarter: up (38) pairs
  // with left (37).
  const uint32_t buttons[8][4] = {{38, 37, 130, 270}, {40, 39, 130, 310}, {37, 40, 110, 290}, {39, 38, 150, 290},
                                  {112, 112, 60, 270}, {113, 113, 200, 270}, {193, 193, 60, 310}, {13, 13, 130, 290}};
  for (size_t i = 0; i < 8; ++i) {
    // Record 2, for example, starts at 28 + 24 = 52, with its second code at 54 and its position
    // at 56 and 60.
    EXPECT_EQ(At<uint16_t>(gx, 28 + 12 * i), buttons[i][0]) << i;
    EXPECT_EQ(At<uint16_t>(gx, 30 + 12 * i), buttons[i][1]) << i;
    EXPECT_EQ(At<uint32_t>(gx, 32 + 12 * i), buttons[i][2]) << i;
    EXPECT_EQ(At<uint32_t>(gx, 36 + 12 * i), buttons[i][3]) << i;
  }
  EXPECT_EQ(At<uint32_t>(gx, 124), 0u);
  EXPECT_EQ(At<uint32_t>(gx, 128), 0u);

  // Each pair breaks one condition alone: 131 bytes with the right version, then the right size
  // with version 99.
  for (auto [size, v] : {std::pair<size_t, uint32_t>{131, 100}, {132, 99}}) {
    std::vector<uint8_t> bad(size, 0xAA);
    std::memcpy(bad.data(), &v, 4);
    const std::vector<uint8_t> before = bad;
    EXPECT_EQ(Call(GETGXINFO, 0, nullptr, &bad), 0u) << size << " bytes, version " << v;
    EXPECT_EQ(bad, before) << "nothing written";
  }
}

TEST_F(EscapeTest, RotationFlagsRefreshAndUnknownCodes) {
  Start();
  // The size argument is the angle and no buffer is needed. 3 is refused with -2, while the
  // accepted 1 answers 0.
  EXPECT_EQ(Call(DRVESC_SETSCREENROTATION, 3, nullptr, nullptr), static_cast<ULONG>(-2));
  EXPECT_EQ(Call(DRVESC_SETSCREENROTATION, 1, nullptr, nullptr), 0u);
  std::vector<uint8_t> out(4);
  // The return value is 0 even on success; the rotation comes back in the output word.
  EXPECT_EQ(Call(DRVESC_GETSCREENROTATION, 0, nullptr, &out), 0u);
  EXPECT_EQ(At<uint32_t>(out, 0), 0x701u);
  EXPECT_EQ(display_->ScreenWidth(), 320);
  EXPECT_EQ(Call(DRVESC_SET_FLAG_100004, 9, nullptr, nullptr), 1u);
  const uint32_t before = display_->Tasks().Updates();
  EXPECT_EQ(Call(DRVESC_REFRESH_100014, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(display_->Tasks().Updates(), before + 1) << "forced: done before the escape returns";
  EXPECT_EQ(Call(0x12345, 0, nullptr, &out), 0u);
}

// A word of 0 adds a request and a word of 1 takes one back. The count runs 0, 0, 1, 2, 1: the
// first release finds nothing to take back and must not wrap below zero.
TEST_F(EscapeTest, FrameRateRequestsCountAndStopAtZero) {
  Start();
  uint32_t& count = bsp::Globals().DisplayPowerLockCount;
  const uint32_t release = 1, request = 0;
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 4, &release, nullptr), 1u);
  EXPECT_EQ(bsp::Load(count), 0u) << "an unmatched release leaves 0";
  EXPECT_TRUE(capture_.Contains("IOCTL_AUTO_ADJUST_FPS(0)..."));
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 4, &request, nullptr), 1u);
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 4, &request, nullptr), 1u);
  EXPECT_EQ(bsp::Load(count), 2u);
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 4, &release, nullptr), 1u);
  EXPECT_EQ(bsp::Load(count), 1u);
  EXPECT_TRUE(capture_.Contains("IOCTL_AUTO_ADJUST_FPS(2)..."));
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 3, &request, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(Call(IOCTL_AUTO_ADJUST_FPS, 4, nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
  // The short and the null request above were refused before they touched the count.
  EXPECT_EQ(bsp::Load(count), 1u);
}

TEST_F(EscapeTest, VideoPowerRecords) {
  Start();
  // Builds a 12-byte record with its own length at 0 and the state at 8; the word between stays 0.
  auto record = [](uint32_t length, uint32_t state) {
    std::vector<uint8_t> r(12);
    std::memcpy(r.data(), &length, 4);
    std::memcpy(r.data() + 8, &state, 4);
    return r;
  };
  // The temporary vector lives until the call has returned, so its data pointer stays valid. A
  // short input answers -1 with error 87.
  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 8, record(12, 4).data(), nullptr), kMinusOne);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(capture_.Contains("Invalid parameter to SETPOWERMANAGEMENT"));
  // Here the input is long enough but the record's own length field says 8, which answers 0 and
  // not -1.
  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 12, record(8, 4).data(), nullptr), 0u);
  // States run from 1 to 4, so the values just outside, 0 and 5, are refused.
  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 12, record(12, 0).data(), nullptr), kMinusOne);
  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 12, record(12, 5).data(), nullptr), kMinusOne);
  // None of the refused records may have switched the panel.
  EXPECT_TRUE(display_->Tasks().PanelOn());

  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 12, record(12, 4).data(), nullptr), 1u);
  EXPECT_FALSE(display_->Tasks().PanelOn());
  std::vector<uint8_t> out(12, 0xAA);
  EXPECT_EQ(Call(GETPOWERMANAGEMENT, 0, nullptr, &out), 1u);
  // Comparing all 12 bytes also shows that the middle word was overwritten with 0.
  EXPECT_EQ(out, record(12, 4));
  // State 2 switches the panel on and reads back as 1, so the getter does not simply echo the
  // state that was set.
  EXPECT_EQ(Call(SETPOWERMANAGEMENT, 12, record(12, 2).data(), nullptr), 1u);
  EXPECT_TRUE(display_->Tasks().PanelOn());
  EXPECT_EQ(Call(GETPOWERMANAGEMENT, 0, nullptr, &out), 1u);
  EXPECT_EQ(out, record(12, 1));

  // One byte short of a record.
  std::vector<uint8_t> small(11);
  EXPECT_EQ(Call(GETPOWERMANAGEMENT, 0, nullptr, &small), kMinusOne);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_TRUE(capture_.Contains("Invalid parameter to GETPOWERMANAGEMENT"));
}

// These codes carry their word in the output buffer, even when setting, and the input stays empty.
// Reading back gives the driver's own record, in which D0 is 0 and D4 is 2.
TEST_F(EscapeTest, PowerIoctls) {
  Start();
  std::vector<uint8_t> caps(48, 0xAA);
  EXPECT_EQ(Call(IOCTL_POWER_CAPABILITIES, 0, nullptr, &caps), 1u);
  EXPECT_EQ(caps[0], 0x0F);
  // The filler was 0xAA, so zeros here show that the remaining 47 bytes were cleared and not
  // skipped.
  EXPECT_EQ(std::vector<uint8_t>(caps.begin() + 1, caps.end()), std::vector<uint8_t>(47, 0));
  std::vector<uint8_t> caps47(47);
  EXPECT_EQ(Call(IOCTL_POWER_CAPABILITIES, 0, nullptr, &caps47), 0u);

  auto word = [](uint32_t v) {
    std::vector<uint8_t> w(4);
    std::memcpy(w.data(), &v, 4);
    return w;
  };
  auto get = [&] {
    // Starts from a value that is no valid answer, so a word left unwritten would be noticed.
    std::vector<uint8_t> w = word(0xAAAA);
    EXPECT_EQ(Call(IOCTL_POWER_GET, 0, nullptr, &w), 1u);
    return At<uint32_t>(w, 0);
  };
  EXPECT_EQ(get(), 0u);
  // D1 keeps the record but still runs the power thread's check (the panel is on already).
  std::vector<uint8_t> d1 = word(1);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d1), 1u);
  EXPECT_EQ(get(), 0u);
  EXPECT_EQ(Count("Try to turn-on the display again!"), 1u);
  std::vector<uint8_t> d4 = word(4);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d4), 1u);
  EXPECT_EQ(get(), 2u);
  EXPECT_FALSE(display_->Tasks().PanelOn());
  // With the panel off, D1 does not wake it: the record stays 2, and the power thread's check
  // works towards off, as it worked towards on before.
  std::vector<uint8_t> d1_again = word(1);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d1_again), 1u);
  EXPECT_EQ(get(), 2u);
  EXPECT_EQ(Count("Try to turn-off the display again!"), 1u);
  std::vector<uint8_t> d0 = word(0);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d0), 1u);
  EXPECT_EQ(get(), 0u);
  EXPECT_TRUE(display_->Tasks().PanelOn());

  // 5 lies past D4, and the eight-byte buffer shows that a longer word is refused as well as a
  // shorter one.
  std::vector<uint8_t> d5 = word(5), longer(8);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d5), 0u);
  EXPECT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &longer), 0u);
  EXPECT_EQ(Call(IOCTL_POWER_GET, 0, nullptr, &longer), 0u);
  std::vector<uint8_t> q4 = word(4), q5 = word(5);
  // A query accepts and refuses the same states as a set, D4 but not D5, without applying them.
  EXPECT_EQ(Call(IOCTL_POWER_QUERY, 0, nullptr, &q4), 1u);
  EXPECT_EQ(Call(IOCTL_POWER_QUERY, 0, nullptr, &q5), 0u);
  EXPECT_EQ(get(), 0u) << "a query changes nothing";
}

TEST_F(EscapeTest, RequirementsOnThePowerClassReachThePowerIoctls) {
  Start();
  // Registers the display as the driver's enabling does, but on the fixture's object. The device
  // is local, so it is gone before the fixture is torn down, and its callback cannot run against a
  // display that no longer exists.
  platform::power::PowerDevice device(ReadPowerClass(), u"screenpath",
                                      [&](DWORD code, int* state) { return display_->PowerRequest(code, state); });
  ASSERT_TRUE(device.registered());
  // The class in this name must be the one ReadPowerClass returned above, or the requirement would
  // not find the device.
  const char16_t* name = u"{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}\\screenpath";
  HANDLE off = SetPowerRequirement(name, 4, POWER_NAME, nullptr, 0);
  ASSERT_NE(off, nullptr);
  // Polls, because the change need not have happened when SetPowerRequirement returns.
  EXPECT_TRUE(Eventually([&] { return !display_->Tasks().PanelOn(); }));
  EXPECT_EQ(display_->Tasks().PowerState(), 2u);
  ReleasePowerRequirement(off);
  EXPECT_TRUE(Eventually([&] { return display_->Tasks().PanelOn(); })) << "back to the state before (D0)";

  std::vector<uint8_t> d4(4, 0);
  d4[0] = 4;
  // Switches off by an escape, behind the power manager's back, so the D0 requirement below has
  // something to change.
  ASSERT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d4), 1u);
  HANDLE on = SetPowerRequirement(name, 0, POWER_NAME, nullptr, 0);
  ASSERT_NE(on, nullptr);
  EXPECT_TRUE(Eventually([&] { return display_->Tasks().PanelOn(); })) << "a D0 requirement switches it on";
  ReleasePowerRequirement(on);
}

TEST_F(EscapeTest, TheKeyLightSetWhileTheLcdIsOffShowsAtTheNextPowerOn) {
  Start();
  EXPECT_EQ(Call(DRVESC_SET_KEYLIGHT, 1, nullptr, nullptr), 1u);
  EXPECT_TRUE(BridgeSaw(0x1D0004, 32)) << "LCD on: at once";
  std::vector<uint8_t> d4(4, 0), d0(4, 0);
  d4[0] = 4;
  ASSERT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d4), 1u);
  // With the LCD off, the last of these two settings counts: the light goes off and then on, and
  // on must be remembered.
  EXPECT_EQ(Call(DRVESC_SET_KEYLIGHT, 0, nullptr, nullptr), 1u);
  EXPECT_EQ(Call(DRVESC_SET_KEYLIGHT, 1, nullptr, nullptr), 1u);
  EXPECT_TRUE(display_->KeyLight());
  // Drops the earlier writes, so a match below must come from the power-on itself.
  hwdisplay::ClearBridgeLog();
  ASSERT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d0), 1u);
  // 96 is 64 + 32, and 32 is the value the key light wrote alone above, so one write carries both
  // parts.
  EXPECT_TRUE(BridgeSaw(0x1D0004, 96)) << "the power-on sequence carries the key light";
  // A bare 64 would mean that the panel first came on without the key light.
  EXPECT_FALSE(BridgeSaw(0x1D0004, 64));
  // Cleared again, so the 0 is known to come from switching the light off.
  hwdisplay::ClearBridgeLog();
  EXPECT_EQ(Call(DRVESC_SET_KEYLIGHT, 0, nullptr, nullptr), 1u);
  EXPECT_TRUE(BridgeSaw(0x1D0004, 0));
}

TEST_F(EscapeTest, EveryCodeTakesMissingShortAndOversizedBuffers) {
  Start();
  // The real codes are followed by 0 and 0xFFFFFFFF, the two ends of the range.
  const ULONG codes[] = {QUERYESCSUPPORT, GETVFRAMEPHYSICAL, GETVFRAMELEN, SETPOWERMANAGEMENT, GETPOWERMANAGEMENT,
                         DRVESC_GETSCREENROTATION, DRVESC_SET_FLAG_100004, DRVESC_OVERLAY_ENABLE, DRVESC_OVERLAY_UPDATE,
                         DRVESC_OVERLAY_DISABLE, IOCTL_AUTO_ADJUST_FPS, GETGXINFO, GETRAWFRAMEBUFFER,
                         IOCTL_POWER_CAPABILITIES, IOCTL_POWER_GET, IOCTL_POWER_QUERY, 0, 0xFFFFFFFF};
  std::vector<uint8_t> one(1, 0x55);
  for (ULONG code : codes) {
    SCOPED_TRACE(code);
    // Huge lengths come with null pointers, so a handler that goes by the length alone would
    // crash. The next call uses one byte as both input and output, and the last passes nothing at
    // all.
    Escape(code, 0x7FFFFFFF, nullptr, 0x7FFFFFFF, nullptr);
    Escape(code, 1, one.data(), 1, one.data());
    Escape(code, 0, nullptr, 0, nullptr);
  }
  // An answer that needs four bytes must be refused, not cut to fit, so even this byte stays as it
  // was.
  EXPECT_EQ(one[0], 0x55) << "no code writes past a one-byte output";
  EXPECT_TRUE(display_->Tasks().PanelOn());
  EXPECT_FALSE(display_->OverlayMode());
}

// ---- Overlays ------------------------------------------------------------------------------------

// A 176 x 144 YCbCr 4:2:0 picture (luma plane, then interleaved chroma) in pool memory.
struct Picture {
  Picture() {
    // Luma takes one byte a pixel. A chroma line is also 176 bytes, 88 pairs, but there are 72
    // lines, because one pair serves 2 x 2 pixels.
    luma = static_cast<uint8_t*>(pmem_malloc(176 * 144, 3));
    chroma = static_cast<uint8_t*>(pmem_malloc(176 * 72, 3));
    // If either block is missing the picture is left unfilled; the destructor frees the one that
    // was obtained.
    if (!luma || !chroma) return;
    std::memset(luma, 180, 176 * 144);
    // Even bytes hold Cb and odd bytes Cr.
    for (size_t i = 0; i < 176 * 72; i += 2) {
      chroma[i] = 90;
      chroma[i + 1] = 160;
    }
  }
  ~Picture() {
    if (luma) pmem_free(luma);
    if (chroma) pmem_free(chroma);
  }
  // The engine takes physical addresses, so the pool pointers are translated. Crop edges are
  // inclusive: 176 x 144 pixels end at 175 and 143, which puts the picture on panel columns 32 to
  // 207 and rows 40 to 183. Fields not set here stay 0.
  OverlayRequest Request(uint32_t layer) const {
    OverlayRequest r{};
    r.type = mdp::kTypeYcbcr420;
    r.plane0 = pmem_get_phys_addr(luma);
    r.plane1 = pmem_get_phys_addr(chroma);
    r.width = 176;
    r.crop_right = 175;
    r.crop_bottom = 143;
    r.x = 32;
    r.y = 40;
    r.key = 0xF81F;
    r.layer = layer;
    return r;
  }
  // Null until allocated, which the destructor relies on.
  uint8_t* luma = nullptr;
  uint8_t* chroma = nullptr;
};

class OverlayTest : public EscapeTest {
 protected:
  ULONG Enable(const OverlayRequest& r) { return Call(DRVESC_OVERLAY_ENABLE, sizeof r, &r, nullptr); }
  ULONG Disable(const OverlayRequest& r) { return Call(DRVESC_OVERLAY_DISABLE, sizeof r, &r, nullptr); }
  // The flag is shared with the refresh timer, so it is read under the refresh lock.
  bool Pending() {
    rex::CritSect guard(&display_->Tasks().Shared().refresh_lock);
    return display_->Tasks().Shared().timer_pending;
  }
  // Pool blocks come after the start-up, which keeps the frame memory out of the pool.
  void Start(DisplayOptions options = {}) {
    EscapeTest::Start(std::move(options));
    picture_.emplace();
  }
  // Optional so that building it can wait for Start. It is constructed in place because Picture
  // frees raw pool pointers, and a copy would free them a second time.
  std::optional<Picture> picture_;
};

TEST_F(OverlayTest, LayerZeroLiesOverTheKeyedBase) {
  Start();
  ASSERT_NE(picture_->luma, nullptr);
  uint16_t* frame = reinterpret_cast<uint16_t*>(display_->Frames().Primary());
  // Blue everywhere, so base, key, picture and background all give different colours on the panel.
  for (int i = 0; i < 240 * 320; ++i) frame[i] = 0x001F;
  for (int y = 60; y < 100; ++y)
    for (int x = 50; x < 150; ++x) frame[y * 240 + x] = 0xF81F;  // the key under the picture
  // This patch lies beyond the picture's last column 207 and last row 183, so behind the key there
  // is the background alone.
  for (int y = 300; y < 310; ++y)
    for (int x = 220; x < 230; ++x) frame[y * 240 + x] = 0xF81F;  // the key beside it: the background
  ASSERT_EQ(Enable(picture_->Request(0)), 1u);
  EXPECT_TRUE(display_->OverlayMode());
  EXPECT_TRUE(display_->LayerEnabled(0));
  EXPECT_NE(display_->LayerHandle(0), 0u);
  EXPECT_TRUE(capture_.Contains("OVERLAY_ENABLE_LAYER0..."));
  EXPECT_TRUE(capture_.Contains("Request(3) complete!"));
  EXPECT_TRUE(capture_.Contains("WaitRequestComplete(3) complete!"));
  const uint32_t direct = display_->Tasks().Devices().Mdp()->DirectUpdates();
  display_->Tasks().RefreshSchedule(0);  // forced: composed before it returns
  EXPECT_EQ(display_->Tasks().Devices().Mdp()->DirectUpdates(), direct) << "composed, not the full-screen path";
  // Y 180, Cb 90, Cr 160 in BT.601: (242, 180, 114). The transfer ends after the update.
  const uint16_t video = 0xF5AE;
  EXPECT_TRUE(Eventually([&] { return PanelPixel(100, 80) == video && PanelPixel(10, 10) == 0x001F; }));
  EXPECT_TRUE(Eventually([&] { return PanelPixel(225, 305) == 0; }));
  EXPECT_EQ(PanelPixel(40, 50), video) << "the picture covers its rectangle";
  // The last pixel of the picture: 32 + 175 and 40 + 143.
  EXPECT_EQ(PanelPixel(207, 183), video);
  EXPECT_EQ(PanelPixel(208, 183), 0x001F) << "outside the picture: the frame";
  EXPECT_EQ(PanelPixel(10, 10), 0x001F);
  EXPECT_EQ(PanelPixel(225, 305), 0) << "the base's key shows the black background";
}

// The picture scaled to 240 x 180 on the panel against ffmpeg's bilinear scale of the same NV12
// picture to RGB, by PSNR.
TEST_F(OverlayTest, AScaledPictureMatchesFfmpegByPsnr) {
  Start();
  std::memset(display_->Frames().Primary(), 0, 153600);  // the last test's drawing
  const uint32_t w = 176, h = 144;
  // A diagonal ramp inside the video range: it starts at 16 and ends at 16 + 318 * 219 / 320 =
  // 233, below the limit of 235.
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) picture_->luma[y * w + x] = static_cast<uint8_t>(16 + (x + y) * 219 / (w + h));
  // Cb rises along the line from 64 to 238 and Cr falls down the picture from 192 to 50, so an
  // exchange of the two or a wrong line step would spoil the match.
  for (uint32_t y = 0; y < h / 2; ++y)
    for (uint32_t x = 0; x < w / 2; ++x) {
      picture_->chroma[y * w + 2 * x] = static_cast<uint8_t>(64 + x * 2);
      picture_->chroma[y * w + 2 * x + 1] = static_cast<uint8_t>(192 - y * 2);
    }
  OverlayRequest r = picture_->Request(0);
  r.x = 0;
  r.y = 0;
  // The scale is 240 / 176 across and 180 / 144 = 1.25 down, so the two directions use different
  // factors.
  r.flags = mdp::kFlagScaleFree;
  r.scaled_w = 240;
  r.scaled_h = 180;
  ASSERT_EQ(Enable(r), 1u);
  display_->Tasks().RefreshSchedule(0);
  mdp::Mdp* engine = display_->Tasks().Devices().Mdp();
  // The panel is read right after this, so the transfer must have ended.
  ASSERT_TRUE(Eventually([&] { return engine->DmaIdle() && hwdisplay::LinkIdle(); }));
  const hwdisplay::Frame panel = hwdisplay::PanelImage();

  const std::string base = ::testing::TempDir() + "screenpath_overlay_" + std::to_string(getpid());
  {
    // The inner block closes the file, which flushes it before ffmpeg opens it.
    std::ofstream nv12(base + ".nv12", std::ios::binary);
    // NV12 is the luma plane followed directly by the interleaved chroma at half its size: 25344
    // and 12672 bytes.
    nv12.write(reinterpret_cast<const char*>(picture_->luma), w * h);
    nv12.write(reinterpret_cast<const char*>(picture_->chroma), w * h / 2);
  }
  const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 176x144 -i " + base +
                              ".nv12 -vf scale=240:180:flags=bilinear,format=rgb24 -f rawvideo " + base + ".rgb";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(base + ".rgb", std::ios::binary);
  const std::vector<uint8_t> ref((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::remove((base + ".nv12").c_str());
  std::remove((base + ".rgb").c_str());
  // Guards the loop's indexing and catches an incomplete conversion.
  ASSERT_EQ(ref.size(), 240u * 180 * 3);
  double error = 0;
  // One index fits both images, because the picture starts at (0, 0) and is as wide as the panel,
  // so its 180 lines are the panel's first 180.
  for (size_t i = 0; i < ref.size(); ++i) {
    const double d = static_cast<double>(panel.rgb[i]) - ref[i];
    error += d * d;
  }
  // The small term avoids a division by zero for identical images. The 30 dB limit allows a mean
  // square error of about 65, or roughly 8 levels a channel.
  const double psnr = 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(ref.size()) + 1e-9));
  EXPECT_GT(psnr, 30.0);
  EXPECT_EQ(PanelPixel(120, 200), 0) << "below the picture: the (black) frame";
}

TEST_F(OverlayTest, DisablingLayersAndOverlayMode) {
  Start();
  // Gives the display a cursor, so the image counts below can show that dropping the overlays
  // spares it. The 16 lines are the two halves of an 8 x 8 mask.
  gpe::GPESurf mask(8, 16, gpe::gpe1Bpp);
  ASSERT_EQ(display_->SetPointerShape(&mask, nullptr, 0, 0, 8, 8), S_OK);
  ASSERT_EQ(Enable(picture_->Request(0)), 1u);
  EXPECT_EQ(Disable(picture_->Request(1)), 0u) << "layer 1 is not enabled";
  EXPECT_TRUE(display_->OverlayMode());
  EXPECT_TRUE(display_->LayerEnabled(0));
  // Checked before layer 1 is enabled, since its real disable further down may log this text.
  EXPECT_FALSE(capture_.Contains("OVERLAY_DISABLE_LAYER1"));
  ASSERT_EQ(Enable(picture_->Request(1)), 1u);
  EXPECT_EQ(Disable(picture_->Request(1)), 1u);
  EXPECT_TRUE(display_->OverlayMode()) << "layer 0 is still on";
  EXPECT_EQ(Disable(picture_->Request(0)), 1u);
  EXPECT_FALSE(display_->OverlayMode()) << "the last layer takes overlay mode with it";
  EXPECT_TRUE(capture_.Contains("OVERLAY_DISABLE_LAYER0..."));
  EXPECT_TRUE(capture_.Contains("OVERLAY_DISABLE..."));
  EXPECT_EQ(display_->LayerHandle(0), 0u);
  // Counts the images left at a layer of the engine: the overlays and their base must be gone, not
  // just marked as disabled.
  EXPECT_EQ(display_->Tasks().Devices().Mdp()->ImageCount(0, 9), 1u) << "the base is gone; the background stays";
  EXPECT_EQ(display_->Tasks().Devices().Mdp()->ImageCount(0, 8), 1u) << "the cursor stays";
  EXPECT_EQ(display_->Tasks().Devices().Mdp()->ImageCount(0, 0), 0u);
  EXPECT_EQ(Call(DRVESC_OVERLAY_DISABLE, 0, nullptr, nullptr), 0u) << "no request, overlay mode off";
  ASSERT_EQ(Enable(picture_->Request(1)), 1u);
  // Without a request, disabling ends overlay mode as a whole and takes the enabled layer 1 with
  // it; with the mode already off the same call answered 0.
  EXPECT_EQ(Call(DRVESC_OVERLAY_DISABLE, 0, nullptr, nullptr), 1u);
  EXPECT_FALSE(display_->OverlayMode());
  EXPECT_FALSE(display_->LayerEnabled(1));
}

// An update answers 1 and arms the refresh timer even though the layer is off, and it must not
// switch on the layer or overlay mode as a side effect.
TEST_F(OverlayTest, AnUpdateOfALayerNotEnabledStoresAndRefreshes) {
  Start();
  OverlayRequest r = picture_->Request(1);
  r.x = 8;
  EXPECT_EQ(Call(DRVESC_OVERLAY_UPDATE, sizeof r, &r, nullptr), 1u);
  EXPECT_TRUE(Pending());
  EXPECT_FALSE(display_->LayerEnabled(1));
  EXPECT_FALSE(display_->OverlayMode());
  // Lets the scheduled refresh fire; its end clears the pending flag.
  ClockEnvironment::Clock().Advance(100);
  ASSERT_TRUE(Eventually([&] { return !Pending(); }));
  EXPECT_EQ(Call(DRVESC_OVERLAY_UPDATE, 0, nullptr, nullptr), 1u) << "no request: only the refresh";
}

TEST_F(OverlayTest, RefusedRequests) {
  Start();
  OverlayRequest r = picture_->Request(2);
  EXPECT_EQ(Enable(r), 0u) << "layer 2";
  r = picture_->Request(0);
  r.plane0 = 0x1FFF0000;  // outside physical memory
  EXPECT_EQ(Enable(r), 0u);
  r = picture_->Request(0);
  // The crop edge is inclusive, so a line of 176 pixels ends at 175.
  r.crop_right = 176;  // past the line
  EXPECT_EQ(Enable(r), 0u);
  r = picture_->Request(0);
  // A length below the size of a request is refused with error 87 before its contents matter.
  EXPECT_EQ(Call(DRVESC_OVERLAY_ENABLE, 71, &r, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_FALSE(display_->OverlayMode());
  // No line about enabling may appear, so the requests were turned down before that point.
  EXPECT_FALSE(capture_.Contains("OVERLAY_ENABLE"));

  // Switches the panel off; the request that follows is valid in itself and is refused for this
  // reason alone.
  std::vector<uint8_t> d4(4, 0);
  d4[0] = 4;
  ASSERT_EQ(Call(IOCTL_POWER_SET, 0, nullptr, &d4), 1u);
  EXPECT_EQ(Enable(picture_->Request(0)), 0u);
  EXPECT_TRUE(capture_.Contains("Lcm is off, do NOT enable overlay"));
  EXPECT_FALSE(display_->OverlayMode());
}

// Holds the request thread so that the caller times out first, then lets the work finish and
// checks that its completion is not taken for that of the next request.
TEST_F(OverlayTest, ALateCompletionIsSwallowed) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  DisplayOptions options;
  // Blocks request code 3, the enable, until the promise is set. Afterwards the shared future
  // stays ready, so the second enable passes straight through.
  options.on_request = [&](uint32_t code) {
    if (code == 3) {
      ++held;
      released.wait();
    }
  };
  Start(std::move(options));
  const OverlayRequest r = picture_->Request(0);
  // Enable waits for the request thread, so it runs on a thread of its own while the test moves
  // the clock.
  auto enable = std::async(std::launch::async, [&] { return Enable(r); });
  // The request must be held before time passes; otherwise it could complete normally.
  ASSERT_TRUE(Eventually([&] { return held == 1 && capture_.Contains("WaitRequestComplete") == false; }));
  // The caller's wait is on the manual clock: ten minutes pass.
  ASSERT_TRUE(Eventually([&] {
    // Advancing is repeated because the caller may not have begun its wait when the clock first
    // moves.
    ClockEnvironment::Clock().Advance(600000);
    return enable.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready;
  }));
  // A timeout answers 0, and the layer must not count as enabled.
  EXPECT_EQ(enable.get(), 0u);
  EXPECT_TRUE(capture_.Contains("WaitRequestComplete(3) timeout!"));
  EXPECT_FALSE(display_->LayerEnabled(0));
  // The held request now completes with nobody waiting for it.
  release.set_value();
  ASSERT_TRUE(Eventually([&] { return capture_.Contains("Request(3) complete!"); }));
  // A completion left over here would let the next request return before its own work was done.
  EXPECT_FALSE(display_->TakeStaleCompletion()) << "the late completion is swallowed";
  // The next request waits for its own completion.
  ASSERT_EQ(Enable(picture_->Request(1)), 1u);
  EXPECT_TRUE(display_->LayerEnabled(1));
  EXPECT_FALSE(display_->TakeStaleCompletion());
}

}  // namespace
}  // namespace screenpath
