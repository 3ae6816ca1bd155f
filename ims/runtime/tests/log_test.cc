// Log writer: the end marker, the conversions it understands, and the wrap at 1,024,000 bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ims/runtime/glb.h"
#include "ims/runtime/log.h"

namespace {

// Prints through the log writer into a temporary file and reads the file back to compare it byte
// by byte. The writer needs a published client record with logging on and an open file, so SetUp
// arranges these in that order. TearDown closes the file before it withdraws the record and
// removes the file.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() /
            ("ovx_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    ovx_mrm_init_glb_pdb(&glb_);
    glb_.log_mode = OVX_LOG_MODE_ON;
    ovx_port_set_global_context(&glb_);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
  }
  void TearDown() override {
    ovx_port_log_close();
    ovx_port_set_global_context(nullptr);
    std::filesystem::remove(path_);
  }
  std::string Contents() const {
    // Opened in binary so that offsets in the string equal offsets in the file, which the wrap
    // tests depend on. The log is still open at this point.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::filesystem::path path_;
  ovx_glb_pdb_st glb_;
};

TEST_F(LogTest, TwoPrintsAreFollowedByOneEndMarker) {
  ovx_port_print_log("first %d\n", 1);
  ovx_port_print_log("second %s\n", "line");
  // The second print overwrites the marker left by the first, so the marker stays last and occurs
  // once.
  EXPECT_EQ(Contents(), std::string("first 1\nsecond line\n") + OVX_LOG_END_MARKER);
}

TEST_F(LogTest, Conversions) {
  // "%ld" prints -1 as an unsigned 32-bit value. "%5d" and "%u" are not understood: the percent
  // sign is dropped, the rest is copied and no argument is taken, so 10 goes to "%02x". A null
  // "%s" prints nothing.
  ovx_port_print_log("%ld|%5d|%02x|%x|%X|%c|%%|%u|%s|%g", -1L, 10u, 255u, 255u, 'z', nullptr,
                     2.5);
  EXPECT_EQ(Contents(), std::string("4294967295|5d|0a|ff|FF|z|%|u||2.5") + OVX_LOG_END_MARKER);
}

TEST_F(LogTest, SilentWhileOffOrUnpublished) {
  glb_.log_mode = OVX_LOG_MODE_OFF;
  ovx_port_print_log("hidden");
  ovx_port_set_global_context(nullptr);
  ovx_port_print_log("hidden");
  // A suppressed print does not leave an end marker either.
  EXPECT_EQ(Contents(), "");
}

TEST_F(LogTest, WrapsToTheTopAtTheLimit) {
  const std::string chunk(1000, 'a');
  // 1023 prints of 1000 bytes fill 1,023,000 bytes and leave 1000 before the limit.
  for (int i = 0; i < 1023; ++i) ovx_port_print_log("%s", chunk.c_str());
  const std::string before = Contents();
  ASSERT_EQ(before.size(), 1023000 + std::string(OVX_LOG_END_MARKER).size());
  const std::string fresh(2000, 'b');
  ovx_port_print_log("%s", fresh.c_str());
  const std::string after = Contents();
  const std::string top = "[CONTINUED FROM THE LAST]\n";
  ASSERT_EQ(after.compare(0, top.size(), top), 0);
  // 1000 'b' filled the file up to the limit; the other 1000 continue at the top.
  EXPECT_EQ(after.compare(top.size(), 1000, std::string(1000, 'b')), 0);
  EXPECT_EQ(after.compare(top.size() + 1000, std::string(OVX_LOG_END_MARKER).size(),
                          OVX_LOG_END_MARKER),
            0);
  const std::string goto_top = "\n[GOTO TOP OF THE FILE]";
  // The wrap marker begins exactly at the limit, so the file may exceed it by the marker's length.
  EXPECT_EQ(after.compare(OVX_LOG_MAX_SIZE, goto_top.size(), goto_top), 0);
  // Everything behind the wrap marker was blanked.
  EXPECT_EQ(after.find_first_not_of(' ', OVX_LOG_MAX_SIZE + goto_top.size()), std::string::npos);
  EXPECT_EQ(after.size(), OVX_LOG_MAX_SIZE + goto_top.size());
}

TEST_F(LogTest, FormattedItemsNeverStraddleTheWrap) {
  const std::string chunk(1000, 'a');
  for (int i = 0; i < 1023; ++i) ovx_port_print_log("%s", chunk.c_str());
  const std::string fill(998, 'c');
  // 1,023,000 + 998 leaves 2 bytes. Text from "%s" may be split at the limit, but the number moves
  // to the top whole.
  ovx_port_print_log("%s%d", fill.c_str(), 123456);  // 2 bytes of room left for 6 digits
  const std::string after = Contents();
  const std::string top = "[CONTINUED FROM THE LAST]\n";
  EXPECT_EQ(after.compare(0, top.size() + 6, top + "123456"), 0);
}

}  // namespace
