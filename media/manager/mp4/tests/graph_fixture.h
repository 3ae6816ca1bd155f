// A media graph (graph_harness.h) with the registries that create the real file source and
// "Writer"; clips made by ffmpeg; ffprobe's packets of a file.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "media/manager/framework/tests/graph_harness.h"
#include "media/manager/mp4/components.h"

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

class GraphTest : public mfwtest::GraphHarness {
 protected:
  void SetUp() override {
    events_.clear();
    Build(MFW_FileComponentsConfig(), false);
    MFW_ComponentSetCallback(graph_, OnGraph, this);
  }
  void TearDown() override { TearDownGraph(); }
  static void OnGraph(void* context, int event, uintptr_t a, uintptr_t) {
    static_cast<GraphTest*>(context)->events_.push_back({event, static_cast<int>(static_cast<intptr_t>(a))});
  }
  std::vector<int> EventCodes() const {
    std::vector<int> codes;
    for (const auto& e : events_) codes.push_back(e.first);
    return codes;
  }

  std::vector<std::pair<int, int>> events_;  // (event, a)
};

}  // namespace mp4test
