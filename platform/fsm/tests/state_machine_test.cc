// The handler-table convention on a small machine: a door that opens, closes and locks. Each
// row drives a fresh machine with a list of events and checks the handlers run, the state it
// ends in and the trace it writes.
#include "platform/fsm/state_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

enum class State { kClosed, kOpen, kLocked, kCount };
enum class Event { kPush, kPull, kLock, kUnlock, kCount };

// The table's handler type is a pointer to a member of Door, which needs only the class name, so
// the alias can come before the class body.
class Door;
using DoorTable = platform::fsm::Table<Door, State, Event, int>;

// Records what its handlers did in calls and what the machine traced in trace, so a test can
// compare both. The machine refers back to this object through the owner reference and the sink's
// captured pointer, so a copied Door would still drive the original.
class Door {
 public:
  // Only declared here, because the handlers' addresses can be used in a constant once the class
  // is complete. The machine keeps a reference to the table, so it has to outlive every Door;
  // static storage ensures that.
  static const DoorTable kTable;

  Door() : machine_(kTable, *this, State::kClosed, [this](std::string_view line) { trace.emplace_back(line); }) {}

  bool Handle(Event e, int by) { return machine_.Dispatch(e, by); }
  State state() const { return machine_.state(); }

  std::vector<std::string> trace;
  std::vector<std::string> calls;

 private:
  void Open(int by) {
    calls.push_back("open by " + std::to_string(by));
    machine_.SetState(State::kOpen);
  }
  void Close(int by) {
    calls.push_back("close by " + std::to_string(by));
    machine_.SetState(State::kClosed);
  }
  void Lock(int by) {
    calls.push_back("lock by " + std::to_string(by));
    machine_.SetState(State::kLocked);
  }
  void Unlock(int by) {
    calls.push_back("unlock by " + std::to_string(by));
    machine_.SetState(State::kClosed);
  }
  // Makes no SetState call, so a refused event leaves the state alone. The "unexpected" trace line
  // is written by Dispatch before this runs.
  void Refuse(int by) { calls.push_back("refused " + std::to_string(by)); }

  platform::fsm::StateMachine<Door, State, Event, int> machine_;
};

// Each call returns a changed copy, so the chain ends in one constant. The array overload fills
// the Lock cell for both Closed and Open. With 3 states and 4 events there are 12 cells; Locked
// with Unlock is cell 2 * 4 + 3 = 11.
constexpr DoorTable Door::kTable = DoorTable("door", {"Closed", "Open", "Locked"}, {"Push", "Pull", "Lock", "Unlock"})
                                      .On(State::kClosed, Event::kPush, &Door::Open)
                                      .On(State::kOpen, Event::kPull, &Door::Close)
                                      .On({State::kClosed, State::kOpen}, Event::kLock, &Door::Lock)
                                      .On(State::kLocked, Event::kUnlock, &Door::Unlock)
                                      .Otherwise(&Door::Refuse);
static_assert(Door::kTable.Named());
// This cell must stay empty for the row in which a locked door refuses a push.
static_assert(Door::kTable.Find(State::kLocked, Event::kPush) == nullptr);
// A null name makes Named() false, which is how an enumerator added without a name is noticed at
// compile time.
static_assert(DoorTable("x", {"A", "B", nullptr}, {"a", "b", "c", "d"}).Named() == false);

TEST(StateMachine, HandlerTableDrivesTheDoor) {
  struct Row {
    const char* legend;
    std::vector<Event> events;
    State end;
    std::vector<std::string> calls;
    std::vector<std::string> trace;
  };
  const Row rows[] = {
      {"push opens", {Event::kPush}, State::kOpen, {"open by 1"}, {"door: Closed -> Open"}},
      {"push, pull: open and closed again",
       {Event::kPush, Event::kPull},
       State::kClosed,
       {"open by 1", "close by 2"},
       {"door: Closed -> Open", "door: Open -> Closed"}},
      {"one handler for two states: lock from open",
       {Event::kPush, Event::kLock},
       State::kLocked,
       {"open by 1", "lock by 2"},
       {"door: Closed -> Open", "door: Open -> Locked"}},
      {"unexpected: a locked door refuses a push and stays locked",
       {Event::kLock, Event::kPush, Event::kUnlock},
       State::kClosed,
       {"lock by 1", "refused 2", "unlock by 3"},
       {"door: Closed -> Locked", "door: Push unexpected in Locked", "door: Locked -> Closed"}},
      {"unexpected in the first state", {Event::kPull}, State::kClosed, {"refused 1"}, {"door: Pull unexpected in Closed"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    Door door;
    int by = 0;
    // Numbers the events from 1, so "refused 2" shows that the second event was refused and that
    // the argument reached the handler.
    for (Event e : row.events) door.Handle(e, ++by);
    EXPECT_EQ(door.state(), row.end);
    EXPECT_EQ(door.calls, row.calls);
    EXPECT_EQ(door.trace, row.trace);
  }
}

// Refuse does run for the second Lock, yet Dispatch returns false: the result tells whether the
// cell was filled, not whether some handler ran.
TEST(StateMachine, DispatchTellsWhetherTheStateExpectedTheEvent) {
  Door door;
  EXPECT_TRUE(door.Handle(Event::kLock, 1));
  EXPECT_FALSE(door.Handle(Event::kLock, 2)) << "a locked door has no lock handler";
  EXPECT_EQ(door.state(), State::kLocked);
}

// Without a default handler an unexpected event is traced and dropped; without a trace sink
// nothing is written.
TEST(StateMachine, WithoutDefaultHandlerOrTraceSink) {
  struct Lamp {
    void On() { ++ons; }
    int ons = 0;
  };
  enum class LampState { kDark, kCount };
  enum class LampEvent { kSwitch, kBreak, kCount };
  // No Otherwise call, so Break has neither a cell nor a fallback. The table is static because
  // both machines below hold references to it.
  static constexpr auto kTable =
      platform::fsm::Table<Lamp, LampState, LampEvent>("lamp", {"Dark"}, {"Switch", "Break"})
          .On(LampState::kDark, LampEvent::kSwitch, &Lamp::On);
  Lamp lamp;
  std::vector<std::string> lines;
  platform::fsm::StateMachine<Lamp, LampState, LampEvent> traced(kTable, lamp, LampState::kDark,
                                                                 [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(traced.Dispatch(LampEvent::kSwitch));
  EXPECT_FALSE(traced.Dispatch(LampEvent::kBreak));
  EXPECT_EQ(lamp.ons, 1);
  EXPECT_EQ(lines, std::vector<std::string>{"lamp: Break unexpected in Dark"});
  EXPECT_STREQ(traced.StateName(), "Dark");

  // Shares the table and the lamp with the first machine but has its own state and an empty sink.
  platform::fsm::StateMachine<Lamp, LampState, LampEvent> quiet(kTable, lamp, LampState::kDark);
  EXPECT_FALSE(quiet.Dispatch(LampEvent::kBreak));
  // Calling an empty std::function throws, so this also checks that tracing tests the sink first.
  quiet.SetState(LampState::kDark);
  EXPECT_EQ(lamp.ons, 1);
}

}  // namespace
