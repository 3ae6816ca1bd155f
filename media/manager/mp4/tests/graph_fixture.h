// A media graph on a scheduler that the test runs by hand, in a fresh device, with the
// registries that create the real file source and "Writer"; clips made by ffmpeg; ffprobe's
// packets of a file.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/mp4/components.h"
#include "platform/testing/testing.h"

namespace mp4test {

namespace fs = std::filesystem;

inline std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

struct Packet {
  long long pts_ms, size;
  bool key;
  bool operator==(const Packet&) const = default;
};

// The video packets of a file: pts in whole ms (truncated), size, key flag.
inline std::vector<Packet> ProbePackets(const fs::path& file) {
  std::vector<Packet> packets;
  std::istringstream in(Output("ffprobe -v error -select_streams v -show_entries packet=pts_time,size,flags "
                               "-of csv=p=0 " + file.string() + " 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string pts, size, flags;
    std::getline(f, pts, ',');
    std::getline(f, size, ',');
    std::getline(f, flags, ',');
    packets.push_back({static_cast<long long>(std::floor(std::stod(pts) * 1000 + 1e-6)), std::stoll(size), !flags.empty() && flags[0] == 'K'});
  }
  return packets;
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_.clear();
    fs::create_directories(device_.device().FileRoot());
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    ASSERT_EQ(MFW_ServiceTableCreate(&table_, MFW_FileComponentsConfig()), 0);
    ASSERT_EQ(MFW_ComponentCreate(&graph_, nullptr, s_, table_, MFW_FileComponentsConfig()), 0);
    MFW_ComponentSetCallback(graph_, OnGraph, this);
  }
  void TearDown() override {
    if (graph_) MFW_ComponentDestroy(graph_);
    graph_ = nullptr;
    MFW_SchedulerRunPending(s_);
    MFW_ServiceTableDestroy(table_);
    MFW_SchedulerDestroy(s_);
  }
  static void OnGraph(void* context, int event, uintptr_t a, uintptr_t) {
    static_cast<GraphTest*>(context)->events_.push_back({event, static_cast<int>(static_cast<intptr_t>(a))});
  }
  MFW_Object* Add(uint32_t id) {
    MFW_Object* object = nullptr;
    EXPECT_EQ(MFW_ComponentCreateById(&object, id, graph_), 0);
    EXPECT_EQ(MFW_ComponentAddChild(graph_, object), 0);
    return object;
  }
  // Runs the scheduler until `done()` holds; false once `bound` of real time has passed.
  template <typename Predicate>
  bool Pump(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      MFW_SchedulerRunPending(s_);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // A state command (run parameter and position for a run) carried to its end.
  void Command(uint16_t code, uintptr_t run = 1, uintptr_t position = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = run;
    r.word[2] = position;
    ASSERT_EQ(MFW_StateCommandToComponent(graph_, &r), 0);
    ASSERT_TRUE(Pump([&] { return graph_->current == nullptr; }));
  }
  int Custom(MFW_Object* object, uint16_t code, uintptr_t a = 0, uintptr_t b = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = a;
    r.word[2] = b;
    return MFW_CustomCommandToComponent(object, &r);
  }
  fs::path Host(const std::string& name) { return device_.device().FileRoot() / name; }
  std::vector<int> EventCodes() const {
    std::vector<int> codes;
    for (const auto& e : events_) codes.push_back(e.first);
    return codes;
  }

  platform::testing::TestDevice device_;
  MFW_Scheduler* s_ = nullptr;
  MFW_ServiceTable* table_ = nullptr;
  MFW_Component* graph_ = nullptr;
  std::vector<std::pair<int, int>> events_;  // (event, a)
};

}  // namespace mp4test
