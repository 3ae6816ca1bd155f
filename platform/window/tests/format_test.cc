// Formats other processes write: the device directory's lines and the transport's frames. Round
// trips, and input that must be refused without harm.

#include <gtest/gtest.h>

#include <cstring>

#include "platform/window/src/directory.h"
#include "platform/window/src/transport.h"

namespace {

using namespace platform::window_internal;

// Checks two formats at their decoding end. Window records pass through EncodeWindow and
// DecodeWindow, and hand-built lines must yield nothing. Frames are built by Frame, joined to a
// stream and given to SplitFrames, which calls back for complete frames and reports how many bytes
// it used, so that the caller can keep the rest for the next read.
TEST(DirectoryFormat, WindowLinesRoundTrip) {
  WindowInfo w;
  w.hwnd = MakeHwnd(4242, 7);
  w.parent = MakeHwnd(4242, 3);
  w.threadId = 99;
  w.style = 0x8000080;
  w.exStyle = 0x8;
  w.rect = {-5, 10, 235, 330};
  w.created = 123456789;
  w.className = u"Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536";
  w.title = u"Titel \u00e9\u4e2d \U0001F4F1";  // non-ASCII and a surrogate pair
  const auto back = directory::DecodeWindow(directory::EncodeWindow(w), 4242);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->hwnd, w.hwnd);
  EXPECT_EQ(back->parent, w.parent);
  EXPECT_EQ(back->threadId, w.threadId);
  EXPECT_EQ(back->style, w.style);
  EXPECT_EQ(back->exStyle, w.exStyle);
  EXPECT_EQ(back->rect.left, -5);
  EXPECT_EQ(back->rect.bottom, 330);
  EXPECT_EQ(back->created, w.created);
  EXPECT_EQ(back->className, w.className);
  EXPECT_EQ(back->title, w.title);

  w.title.clear();
  const auto untitled = directory::DecodeWindow(directory::EncodeWindow(w), 4242);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(untitled->title, u"");
}

TEST(DirectoryFormat, BadLinesAreRefused) {
  WindowInfo w;
  w.hwnd = MakeHwnd(4242, 7);
  w.className = u"C";
  const std::string good = directory::EncodeWindow(w);
  ASSERT_TRUE(directory::DecodeWindow(good, 4242));
  struct Row {
    const char* legend;
    std::string line;
  };
  // The literal lines hold twelve fields parted by spaces: window, parent, thread, style, extended
  // style, four rectangle sides, creation time, class name and title. 1092 is 4242 in hex, so
  // lines starting with 109200000007 match the expected owner and are left with just the fault
  // their legend names.
  const Row rows[] = {
      {"empty", ""},
      {"a field missing", good.substr(0, good.rfind(' '))},
      {"a field too many", good + " 0043"},
      {"window of another process", good},
      {"null window", "0 0 1 0 0 0 0 0 0 1 0043 -"},
      {"hex text of odd length", "109200000007 0 1 0 0 0 0 0 0 1 004 -"},
      {"text that is not hex", "109200000007 0 1 0 0 0 0 0 0 1 00zz -"},
      {"number with trailing junk", "109200000007 0 1x 0 0 0 0 0 0 1 0043 -"},
      {"number out of range", "109200000007 0 99999999999 0 0 0 0 0 0 1 0043 -"},
      {"extended style out of range", "109200000007 0 1 0 1ffffffff 0 0 0 0 1 0043 -"},
      {"rectangle out of range", "109200000007 0 1 0 0 0 0 0 99999999999 1 0043 -"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    const DWORD owner = std::string(row.legend) == "window of another process" ? 4243 : 4242;
    EXPECT_FALSE(directory::DecodeWindow(row.line, owner));
  }
}

TEST(DirectoryFormat, TextEncodingRefusesWhatItNeverWrites) {
  EXPECT_EQ(directory::EncodeText(u""), "-");
  EXPECT_EQ(directory::EncodeText(u"A\u00e9"), "004100e9");
  EXPECT_EQ(directory::DecodeText("004100e9"), std::u16string(u"A\u00e9"));
  EXPECT_FALSE(directory::DecodeText(""));
  EXPECT_FALSE(directory::DecodeText("00410"));
  // "+041" has the right length, but a general number parser would accept the sign, so the digits
  // need a check of their own.
  EXPECT_FALSE(directory::DecodeText("+041"));
}

std::vector<std::uint8_t> Frame(std::uint32_t message, std::vector<std::uint8_t> payload) {
  transport::FrameHeader h{};
  // Counts the payload alone, without the header: Frame(2, {9, 8, 7}) writes 3.
  h.size = static_cast<std::uint32_t>(payload.size());
  h.kind = static_cast<std::uint8_t>(transport::FrameKind::kSend);
  h.message = message;
  std::vector<std::uint8_t> bytes(sizeof h);
  std::memcpy(bytes.data(), &h, sizeof h);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

TEST(FrameFormat, FramesAreSplitInAnyChunking) {
  auto stream = Frame(1, {});
  const auto second = Frame(2, {9, 8, 7});
  stream.insert(stream.end(), second.begin(), second.end());
  // Every cut of the stream into two reads gives the same two frames.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    std::vector<std::uint8_t> buffer(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<std::pair<UINT, std::vector<std::uint8_t>>> seen;
    // p points into buffer, which the erase and insert below change, so the payload is copied
    // here.
    const auto collect = [&](const transport::FrameHeader& h, const std::uint8_t* p) {
      seen.emplace_back(h.message, std::vector<std::uint8_t>(p, p + h.size));
    };
    auto used = transport::SplitFrames(buffer.data(), buffer.size(), collect);
    // Asks whether there is a result, not whether it is nonzero: with cut 0 there is nothing to
    // use yet and the stream is still good.
    ASSERT_TRUE(used);
    // Only used bytes go. Dropping part of an unfinished frame would lose it, and keeping a
    // delivered one would put it into seen twice.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*used));
    buffer.insert(buffer.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    used = transport::SplitFrames(buffer.data(), buffer.size(), collect);
    ASSERT_TRUE(used);
    EXPECT_EQ(*used, buffer.size());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 1u);
    EXPECT_TRUE(seen[0].second.empty());
    EXPECT_EQ(seen[1].second, (std::vector<std::uint8_t>{9, 8, 7}));
  }
}

TEST(FrameFormat, AnOversizedFrameBreaksTheConnection) {
  auto bytes = Frame(1, {});
  const std::uint32_t huge = transport::kMaxPayload + 1;
  // Overwrites the first four bytes, so the test relies on size being the header's first field. No
  // payload follows: the stated length alone must be enough to refuse, without waiting for more
  // data.
  std::memcpy(bytes.data(), &huge, sizeof huge);
  int frames = 0;
  EXPECT_FALSE(transport::SplitFrames(bytes.data(), bytes.size(), [&](const auto&, const auto*) { ++frames; }));
  EXPECT_EQ(frames, 0);
}

}  // namespace
