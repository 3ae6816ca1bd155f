// State machines as handler tables.
//
// A machine's behaviour is one table indexed by state and event. Each cell names the owner's
// member function that handles the event in that state; an empty cell is an event the state does
// not expect, which goes to the table's default handler (or, without one, is traced and
// dropped). States and events have names for traces, and the state changes in one place,
// StateMachine::SetState, which traces "<machine>: <from> -> <to>".
//
//   enum class State { kIdle, kCalling, kCount };
//   enum class Event { kDial, kAnswer, kCount };
//   using Table = platform::fsm::Table<Call, State, Event, const Msg&>;
//   constexpr Table kCallTable = Table("call", {"Idle", "Calling"}, {"Dial", "Answer"})
//                                    .On(State::kIdle, Event::kDial, &Call::OnDial)
//                                    .On(State::kCalling, Event::kAnswer, &Call::OnAnswer)
//                                    .Otherwise(&Call::OnUnexpected);
//
// State and Event are enums numbered from 0 with a last enumerator kCount. Handlers take the
// arguments given to Dispatch. The machine is not thread-safe: its owner's thread dispatches.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform::fsm {

template <class E>
concept CountedEnum = std::is_enum_v<E> && requires { E::kCount; };

template <CountedEnum E>
constexpr std::size_t CountOf() {
  return static_cast<std::size_t>(E::kCount);
}

template <CountedEnum E>
constexpr std::size_t IndexOf(E e) {
  return static_cast<std::size_t>(e);
}

template <class Owner, CountedEnum State, CountedEnum Event, class... Args>
class Table {
 public:
  using Handler = void (Owner::*)(Args...);
  static constexpr std::size_t kStates = CountOf<State>();
  static constexpr std::size_t kEvents = CountOf<Event>();

  constexpr Table(const char* machine, const std::array<const char*, kStates>& states,
                  const std::array<const char*, kEvents>& events)
      : machine_(machine), states_(states), events_(events) {}

  // Sets the handler of `event` in `state`.
  constexpr Table On(State state, Event event, Handler handler) const {
    Table t = *this;
    t.cells_[IndexOf(state) * kEvents + IndexOf(event)] = handler;
    return t;
  }
  // Sets the handler of `event` in every state listed.
  template <std::size_t N>
  constexpr Table On(const State (&states)[N], Event event, Handler handler) const {
    Table t = *this;
    for (State s : states) t = t.On(s, event, handler);
    return t;
  }
  // The handler of events a state does not expect.
  constexpr Table Otherwise(Handler handler) const {
    Table t = *this;
    t.unexpected_ = handler;
    return t;
  }

  constexpr Handler Find(State state, Event event) const {
    return IndexOf(state) < kStates && IndexOf(event) < kEvents
               ? cells_[IndexOf(state) * kEvents + IndexOf(event)]
               : nullptr;
  }
  constexpr Handler Unexpected() const { return unexpected_; }
  constexpr const char* Machine() const { return machine_; }
  constexpr const char* Name(State state) const { return Named(states_, IndexOf(state)); }
  constexpr const char* Name(Event event) const { return Named(events_, IndexOf(event)); }
  // True when every state and event has a name: static_assert(kTable.Named()).
  constexpr bool Named() const {
    for (const char* n : states_) {
      if (n == nullptr || *n == '\0') return false;
    }
    for (const char* n : events_) {
      if (n == nullptr || *n == '\0') return false;
    }
    return true;
  }

 private:
  template <std::size_t N>
  static constexpr const char* Named(const std::array<const char*, N>& names, std::size_t i) {
    return i < N && names[i] != nullptr ? names[i] : "?";
  }

  const char* machine_;
  std::array<const char*, kStates> states_;
  std::array<const char*, kEvents> events_;
  std::array<Handler, kStates * kEvents> cells_{};
  Handler unexpected_ = nullptr;
};

// One line of a machine's trace, without line end.
using TraceSink = std::function<void(std::string_view line)>;

template <class Owner, CountedEnum State, CountedEnum Event, class... Args>
class StateMachine {
 public:
  using TableType = Table<Owner, State, Event, Args...>;

  StateMachine(const TableType& table, Owner& owner, State initial, TraceSink trace = {})
      : table_(table), owner_(owner), state_(initial), trace_(std::move(trace)) {}

  State state() const { return state_; }
  const char* StateName() const { return table_.Name(state_); }
  const TableType& table() const { return table_; }

  // Runs the current state's handler of `event`; an event the state does not expect runs the
  // table's default handler. Returns false for an unexpected event.
  bool Dispatch(Event event, Args... args) {
    if (auto handler = table_.Find(state_, event)) {
      (owner_.*handler)(std::forward<Args>(args)...);
      return true;
    }
    Trace(std::string(table_.Name(event)) + " unexpected in " + table_.Name(state_));
    if (auto fallback = table_.Unexpected()) (owner_.*fallback)(std::forward<Args>(args)...);
    return false;
  }

  // The one place the state changes; every change is traced, also to the same state.
  void SetState(State next) {
    Trace(std::string(table_.Name(state_)) + " -> " + table_.Name(next));
    state_ = next;
  }

 private:
  void Trace(const std::string& what) const {
    if (trace_) trace_(std::string(table_.Machine()) + ": " + what);
  }

  const TableType& table_;
  Owner& owner_;
  State state_;
  TraceSink trace_;
};

}  // namespace platform::fsm
