// The media-graph harness of the component tests: a container on a scheduler that the test
// runs by hand, with the registries of a configuration, in a fresh device; helpers to add
// children by id, run the scheduler until a condition holds, carry a state command to its end
// and send custom commands. Fixtures derive from it and call Build in their SetUp.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "platform/testing/testing.h"

namespace mfwtest {

class GraphHarness : public ::testing::Test {
 protected:
  // The scheduler, the service table and the container over `config`; IO agents when
  // `with_agents` (the network layer must exist first for the socket agent).
  void Build(MFW_Config* config, bool with_agents) {
    std::filesystem::create_directories(device_.device().FileRoot());
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    ASSERT_EQ(MFW_ServiceTableCreate(&table_, config), 0);
    if (with_agents) {
      ASSERT_EQ(MFW_IOAgentManagerCreate(&agents_, s_, config), 0);
    }
    ASSERT_EQ(MFW_ComponentCreate(&graph_, agents_, s_, table_, config), 0);
  }
  // The container and its children, then the agents, `before_table` (what the agents used),
  // the table and the scheduler.
  void TearDownGraph(const std::function<void()>& before_table = {}) {
    if (graph_) MFW_ComponentDestroy(graph_);
    graph_ = nullptr;
    if (s_) MFW_SchedulerRunPending(s_);
    if (agents_) {
      MFW_IOAgentManagerDestroy(agents_);
      MFW_SchedulerRunPending(s_);
    }
    agents_ = nullptr;
    if (before_table) before_table();
    if (table_) MFW_ServiceTableDestroy(table_);
    table_ = nullptr;
    if (s_) MFW_SchedulerDestroy(s_);
    s_ = nullptr;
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
  // A custom command with words 1 to 5.
  int Custom(MFW_Object* object, uint16_t code, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0,
             uintptr_t d = 0, uintptr_t e = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = a;
    r.word[2] = b;
    r.word[3] = c;
    r.word[4] = d;
    r.word[5] = e;
    return MFW_CustomCommandToComponent(object, &r);
  }
  std::filesystem::path Host(const std::string& name) { return device_.device().FileRoot() / name; }

  platform::testing::TestDevice device_;
  MFW_Scheduler* s_ = nullptr;
  MFW_ServiceTable* table_ = nullptr;
  MFW_IOAgentManager* agents_ = nullptr;
  MFW_Component* graph_ = nullptr;
};

}  // namespace mfwtest
