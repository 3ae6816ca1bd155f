// Inputs the fuzzers found, kept as cases: septets unpacked from more octets than they need, a
// colour conversion whose coefficient registers hold the extremes of 32 bits, and a window
// message from another process whose record gives its buffer a size out of range, and an
// MS-CHAP-V2 request whose MS-Length is shorter than its own header. Under the
// sanitizers, the old code failed each with undefined behaviour; the results are checked as well.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hardware/display/src/ppp.h"
#include "platform/window/src/marshal.h"
#include "wlan/supplicant/eap/tests/fake_context.h"
#include "radio/ril/core/charset.h"

namespace {

TEST(FuzzFindingsTest, SeptetsFromMoreOctetsThanTheyNeed) {
  // "hi" packed is E8 34; the octets after them (a name record's 0xFF fill) are left unread.
  const std::string packed = std::string("\xE8\x34", 2) + std::string(64, '\xFF');
  EXPECT_EQ(ril::UnpackSeptets(packed, 2), "hi");
  EXPECT_EQ(ril::UnpackSeptets(std::string(64, '\xFF'), 0), "");
  EXPECT_EQ(ril::UnpackSeptets(std::string(64, '\xFF'), 8), std::string(8, '\x7F'));
}

struct Extreme {
  const char* name;
  int32_t coefficient;
  int32_t bias;
  int32_t low, high;
  hwdisplay::Rgb expected;
};

TEST(FuzzFindingsTest, ColourConversionWithExtremeRegisters) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  const Extreme cases[] = {
      {"largest gain", kMax, 0, 0, 255, {255, 255, 255}},
      {"smallest gain", kMin, 0, 0, 255, {0, 0, 0}},
      {"smallest bias", kMax, kMin, 0, 255, {255, 255, 255}},
      {"limits crossed", kMax, 0, 255, 0, {0, 0, 0}},
  };
  for (const Extreme& c : cases) {
    SCOPED_TRACE(c.name);
    // One YUYV pair (Y 200, Cb 128, Y 200, Cr 128) at 0, two RGB pixels out at 16.
    std::vector<uint8_t> ram(64, 0);
    ram[0] = 200; ram[1] = 128; ram[2] = 200; ram[3] = 128;
    hwdisplay::PppRegisters r{};
    r.src0 = 0; r.src_type = 6; r.src_stride0 = 4; r.src_w = 2; r.src_h = 1;
    r.scaled_w = 2; r.scaled_h = 1;
    r.out = 16; r.out_type = 4; r.out_stride = 6;
    r.step_x = r.step_y = 0x10000;
    for (int i : {0, 3, 6}) r.yuv_to_rgb[i] = c.coefficient;
    r.bias[0] = c.bias;
    r.limits[0] = c.low; r.limits[1] = c.high; r.limits[2] = 0; r.limits[3] = 255;
    ASSERT_TRUE(hwdisplay::RunPpp(r, [&](uint32_t phys, uint64_t size) -> uint8_t* {
      return phys + size <= ram.size() ? ram.data() + phys : nullptr;
    }));
    EXPECT_EQ(hwdisplay::ReadRgb(&ram[16], 4), c.expected);
    EXPECT_EQ(hwdisplay::ReadRgb(&ram[19], 4), c.expected);
  }
}

// A record with a buffer the receiver fills and that buffer's size in characters, as another
// process sends it: the receiver's procedure must see the size of the copy it is given, or a
// procedure that fills its buffer to the size written past it (the sender's size beyond the most
// a text may hold, or below 0, which the copy treats as 0).
struct FillRecord {
  char16_t* buffer;
  int chars;
};

TEST(FuzzFindingsTest, ABufferSizeOutOfRangeFromAnotherProcess) {
  using namespace platform::window_internal::marshal;
  const platform::MessageTextField buffer_field{offsetof(FillRecord, buffer),
                                                static_cast<std::int32_t>(offsetof(FillRecord, chars))};
  const platform::MessageLayout layout{platform::MessageLayout::Kind::kRecord, sizeof(FillRecord), true,
                                       {buffer_field}};
  struct Case {
    int sent;
    int seen;
  };
  for (const Case c : {Case{std::numeric_limits<int>::max(), static_cast<int>(kMaxTextChars)},
                       Case{std::numeric_limits<int>::min(), 0}, Case{-1, 0}, Case{8, 8}}) {
    SCOPED_TRACE(c.sent);
    char16_t buffer[8] = {};
    FillRecord sent{buffer, c.sent};
    const auto request = Pack(layout, 0, reinterpret_cast<LPARAM>(&sent));
    ASSERT_TRUE(request);
    const auto copies = Materialize(layout, 0, *request);
    ASSERT_NE(copies, nullptr);
    auto* there = reinterpret_cast<FillRecord*>(copies->lParam());
    EXPECT_EQ(there->chars, c.seen);
    // A procedure that fills the buffer to its size, terminator last.
    if (there->chars > 0) {
      std::memset(there->buffer, 'x', static_cast<std::size_t>(there->chars) * sizeof(char16_t));
      there->buffer[there->chars - 1] = 0;
    }
  }
}

// An MS-CHAP-V2 request from the authenticator: the EAP header, the type, then the operation,
// its identifier, MS-Length (which counts these four bytes) and the body.
std::vector<uint8_t> MsChapRequest(uint8_t op, uint16_t ms_length, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p = {eap::kRequest, 1, 0, 0, eap::kTypeMsChapV2, op, 7, static_cast<uint8_t>(ms_length >> 8),
                            static_cast<uint8_t>(ms_length)};
  p.insert(p.end(), body.begin(), body.end());
  p[3] = static_cast<uint8_t>(p.size());
  return p;
}

TEST(FuzzFindingsTest, AnMsChapV2LengthShorterThanItsHeader) {
  std::vector<uint8_t> challenge = {16};
  challenge.resize(17, 0x5B);
  challenge.insert(challenge.end(), {'s', 'r', 'v'});
  for (uint16_t ms_length : {0, 3}) {
    SCOPED_TRACE(ms_length);
    FakeContext ctx;
    ybrelonEapClientMsChapV2 m(&ctx);
    const auto c = MsChapRequest(1, static_cast<uint16_t>(4 + challenge.size()), challenge);
    ASSERT_EQ(m.ProcessRequest(c.data(), c.size()), 0u);
    // A Failure whose text would run from the end of the header to MS-Length: before it, 2^32 - 4
    // bytes were read as its text.
    const auto failure = MsChapRequest(4, ms_length, {'E', '=', '6', '9', '1', ' ', 'R', '=', '0'});
    EXPECT_EQ(m.ProcessRequest(failure.data(), failure.size()), 0x0A005000u);
    for (uint8_t op : {3, 1}) {
      const auto other = MsChapRequest(op, ms_length, {'S', '=', '0'});
      EXPECT_NE(ybrelonEapClientMsChapV2(&ctx).ProcessRequest(other.data(), other.size()), 0u);
    }
  }
}

}  // namespace
