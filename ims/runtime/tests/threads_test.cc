// The engine thread and the engine window thread both take pool blocks and print to the log:
// neither may corrupt the other's blocks or lines. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ims/runtime/glb.h"
#include "ims/runtime/log.h"
#include "ims/runtime/port_context.h"

namespace {

TEST(Threads, TwoThreadsShareThePoolsWithoutLosingBlocks) {
  ovx_port_init_pool_tables();
  ovx_port_context_st ctx;
  ovx_pool_config_st general;
  general.count = 2;
  general.entries[0] = {16, 64, 0};
  general.entries[1] = {64, 64, 0};
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_general_pools(&ctx, &general, &ecode), OVX_SUCCESS);
  std::atomic<int> failures{0};
  // A block gets its thread's mark over its full 16 bytes. If both threads were handed the same
  // block, one would find the other's mark when checking before release.
  auto worker = [&](unsigned char mark) {
    std::vector<unsigned char*> held;
    for (int round = 0; round < 2000; ++round) {
      ovx_u16 ec = 0;
      auto* b = static_cast<unsigned char*>(ovx_port_memget(&ctx, 16, 0, &ec));
      if (b != nullptr) {
        std::memset(b, mark, 16);
        held.push_back(b);
      }
      // Releases at 21 blocks, so the two threads together hold at most 42. It also releases when
      // the pool has nothing to give, so that the thread can go on.
      if (held.size() > 20 || (b == nullptr && !held.empty())) {
        for (unsigned char* h : held) {
          for (int i = 0; i < 16; ++i) failures += h[i] != mark;
          failures += ovx_port_memfree(&ctx, h, 0, &ec) != OVX_SUCCESS;
        }
        held.clear();
      }
    }
    // Returns what the last round left over: without failed requests 2000 = 95 * 21 + 5, so five
    // blocks.
    for (unsigned char* h : held) {
      ovx_u16 ec = 0;
      failures += ovx_port_memfree(&ctx, h, 0, &ec) != OVX_SUCCESS;
    }
  };
  std::thread a(worker, 0xA1), b(worker, 0xB2);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ovx_port_pool_blocks_in_use(1) + ovx_port_pool_blocks_in_use(2), 0u);
  ovx_port_init_pool_tables();
}

TEST(Threads, LinesOfTwoThreadsNeverInterleave) {
  const auto path = std::filesystem::temp_directory_path() / "ovx_threads_log.txt";
  ovx_glb_pdb_st glb;
  ovx_mrm_init_glb_pdb(&glb);
  glb.log_mode = OVX_LOG_MODE_ON;
  ovx_port_set_global_context(&glb);
  ASSERT_EQ(ovx_port_log_open(path.c_str()), OVX_SUCCESS);
  auto worker = [](const char* word) {
    // The same six-letter word opens and closes the line, so a line mixed from both threads shows
    // up as two different ends.
    for (int i = 0; i < 300; ++i) ovx_port_print_log("%s %d %s\n", word, i, word);
  };
  std::thread a(worker, "engine"), b(worker, "window");
  a.join();
  b.join();
  ovx_port_log_close();
  ovx_port_set_global_context(nullptr);
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    // Skips lines that did not come from the workers, whose lines start with a letter.
    if (line.empty() || line[0] == '*') continue;
    const std::string word = line.substr(0, 6);
    SCOPED_TRACE(line);
    ASSERT_TRUE(word == "engine" || word == "window");
    EXPECT_EQ(line.substr(line.size() - 6), word);
    ++lines;
  }
  // Two threads with 300 lines each; a lost or joined line would lower the count.
  EXPECT_EQ(lines, 600);
  std::filesystem::remove(path);
}

}  // namespace
