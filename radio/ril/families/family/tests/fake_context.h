// A family context of the tests' own: records what a family queues and answers at once, keeps
// registry values, phone information, the call-state word and the core's switches in memory.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "radio/ril/families/family/family.h"

namespace ril::testing {

// One command as FakeContext recorded it. The rows are filled by position, so the field order must
// match the braces in the push_back calls; a call that stops before the last field leaves the
// context at 0.
struct Queued {
  bool internal;
  std::string text;
  uint32_t options;
  uint32_t api_id;
  uint32_t timeout;
  ResponseParser parse;
  std::optional<NotificationData> notification;
  uint32_t context_id = 0;  // of a data-mode command
};

// Nothing queued here runs: a parser is only stored, and a test that wants its effect calls it
// from the recorded row. Client commands all pass through QueueCmdWithTimeout, while the driver's
// own are appended directly. The public fields serve both ways, as the state a test sets up
// beforehand and as the record it inspects afterwards. There is no lock, so a test with several
// threads must order the access itself.
class FakeContext : public FamilyContext {
 public:
  // Records a time-out of 0, since the caller gave none, and drops the owner, which no row keeps.
  bool QueueCmd(const std::shared_ptr<ClientHandle>&, std::string text, uint32_t options, uint32_t api_id,
                ResponseParser parse, std::optional<NotificationData> notification, uint32_t& id) override {
    return QueueCmdWithTimeout(nullptr, std::move(text), options, api_id, std::move(parse), std::move(notification), 0,
                               id);
  }
  bool QueueCmdWithTimeout(const std::shared_ptr<ClientHandle>&, std::string text, uint32_t options, uint32_t api_id,
                           ResponseParser parse, std::optional<NotificationData> notification, uint32_t timeout,
                           uint32_t& id) override {
    // A refused command leaves the queue, `id` and the id counter as they were. Only client
    // commands meet this test; the internal ones are accepted whatever `refuse` says.
    if (refuse) return false;
    queued.push_back({false, std::move(text), options, api_id, timeout, std::move(parse), std::move(notification)});
    id = next_id++;
    return true;
  }
  bool QueueDataModeCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                        uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                        uint32_t context_id, uint32_t& id) override {
    // The early return matters: after a refusal back() would be an earlier command's row, or would
    // not exist at all. After a success it is the row just added.
    if (!QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id)) return false;
    queued.back().context_id = context_id;
    return true;
  }
  bool QueueInternalDataModeCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                                uint32_t context_id) override {
    // This entry point takes no parser, so the row holds an empty one that must not be called.
    queued.push_back({true, std::move(text), options, api_id, timeout, nullptr, std::nullopt, context_id});
    return true;
  }
  uint32_t DataContextState(uint32_t context_id) override {
    // Looks the id up with find, so that asking about an unknown context answers 0 without adding
    // an entry to the map.
    auto it = context_states.find(context_id);
    return it == context_states.end() ? 0 : it->second;
  }
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                     ResponseParser parse) override {
    queued.push_back({true, std::move(text), options, api_id, timeout, std::move(parse), std::nullopt});
    return true;
  }
  bool QueueInternalWithNotification(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout,
                                     ResponseParser parse, NotificationData notification) override {
    queued.push_back({true, std::move(text), options, api_id, timeout, std::move(parse), std::move(notification)});
    return true;
  }
  // Hands back the old bits and leaves none: with ready_state at 0x8 the first call returns 8 and
  // a second returns 0. No initialisation command is queued; `restarts` counts the calls instead.
  uint32_t RestartSession() override {
    ++restarts;
    uint32_t old = ready_state;
    ready_state = 0;
    return old;
  }
  bool RadioOff() override { return radio_off; }
  std::optional<std::string> KeptPin() override { return kept_pin; }
  uint32_t AnswerAtOnce(const std::shared_ptr<ClientHandle>&, std::string_view data) override {
    answered.emplace_back(data);
    // Ids come from the counter that queued commands use, so a command queued first gets 1 and an
    // answer after it gets 2.
    return next_id++;
  }
  void Broadcast(uint32_t code, std::string_view data) override { broadcasts.emplace_back(code, std::string(data)); }
  // The key is ignored: values of the same hive and name share one entry, even under different
  // keys.
  std::optional<uint32_t> GetDword(Hive hive, const std::string&, const std::string& name) override {
    auto it = dwords.find({hive, name});
    return it == dwords.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }
  // Strings ignore the hive as well as the key. Multi-string values land in the same map, because
  // the base class forwards them to GetString and SetString.
  std::optional<std::string> GetString(Hive, const std::string&, const std::string& name) override {
    auto it = strings.find(name);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool DeleteValue(Hive, const std::string&, const std::string& name) override { return strings.erase(name) > 0; }
  // Values are kept by name alone: a key's deletion finds none of them.
  bool DeleteKey(Hive, const std::string&) override { return true; }
  bool SetDword(Hive hive, const std::string&, const std::string& name, uint32_t value) override {
    dwords[{hive, name}] = value;
    return true;
  }
  bool SetString(Hive, const std::string&, const std::string& name, const std::string& value) override {
    strings[name] = value;
    return true;
  }
  void Trace(std::string_view line) override { traces.emplace_back(line); }
  uint32_t Now() override { return now; }
  std::string CurrentImsi() override { return {}; }
  bool ImsiMatched() override { return false; }
  void SetNamedEvent(const std::u16string&) override {}
  bool IsEmergencyClient(const std::shared_ptr<ClientHandle>&) override { return emergency; }
  // Reading an item that was never set yields 0 and also creates its entry in `info`.
  uint32_t PhoneInfo(uint32_t item) override { return info[item]; }
  void SetPhoneInfo(uint32_t item, uint32_t value) override { info[item] = value; }
  bool TakeSwitch(CoreSwitch which) override {
    // Binds to the flag itself, not a copy, so that the reset below disarms it: an armed switch
    // gives true once, then false until it is armed again.
    bool& s = which == CoreSwitch::kToolkitDial ? toolkit_dial : which == CoreSwitch::kToolkitHangup ? toolkit_hangup
                                                                                                  : maker_ussd;
    bool was = s;
    s = false;
    return was;
  }
  // Clearing comes first, so a bit named in both masks ends up set: 0x6 with clear 0x2 and set 0x3
  // gives 0x7.
  void ChangeCallState(uint32_t clear, uint32_t set) override { call_state = (call_state & ~clear) | set; }
  uint32_t CallState() override { return call_state; }
  uint32_t LockState() override { return lock_state; }
  uint32_t ReadyState() override { return ready_state; }
  bool SimDoorOpen() override { return sim_door_open; }
  // The post-increment makes the first call return false (not armed before) and later ones true,
  // while the field counts the calls.
  bool EnableSimDoorDetection() override { return door_detection_armed++ > 0; }
  bool WaitForShell(uint32_t) override { return shell_up; }
  bool StartProgram(const std::u16string& program, const std::u16string& arguments) override {
    started.emplace_back(program, arguments);
    return true;
  }
  bool SimAccessMode() override { return sim_access; }
  bool DeactivateInSuspend() override { return deactivate_in_suspend; }
  uint32_t CurrentPlmn() override { return current_plmn; }
  bool Registered() override { return registered; }
  bool LocationReports() override { return location_reports; }
  std::optional<std::string> ProcessConfigDocument(const std::string& document) override {
    documents.push_back(document);
    return config_answer;
  }
  void SetLockState(uint32_t state) override { lock_state = state; }

  // Client and internal commands together, in the order they were queued.
  std::vector<Queued> queued;
  std::vector<std::pair<uint32_t, std::string>> broadcasts;
  std::vector<std::string> documents;         // given to the configuration manager
  std::optional<std::string> config_answer;   // its answer to each (nothing: it refuses)
  bool sim_access = false;
  bool deactivate_in_suspend = false;
  uint32_t current_plmn = 0;
  bool registered = false;
  bool location_reports = false;
  std::vector<std::string> answered;
  std::map<std::pair<Hive, std::string>, uint32_t> dwords;
  std::map<std::string, std::string> strings;
  std::vector<std::string> traces;  // every Trace line, in order
  std::map<uint32_t, uint32_t> info;
  // Starts at 1 because AnswerAtOnce uses 0 to say that it could not answer.
  uint32_t next_id = 1;
  // Stands still until a test moves it. A RadioResetWindow opened at 1000 is still pending at
  // 10999 and closes at 11000.
  uint32_t now = 1000;
  std::map<uint32_t, uint32_t> context_states;  // packet-data context id -> state
  uint32_t call_state = 0;
  uint32_t lock_state = 0;
  bool refuse = false;
  bool emergency = false;
  bool toolkit_dial = false;
  bool toolkit_hangup = false;
  bool maker_ussd = false;
  // Off by default, unlike the base class, whose RadioOff answers true.
  bool radio_off = false;
  uint32_t ready_state = 0;
  uint32_t restarts = 0;
  bool sim_door_open = false;
  bool shell_up = true;
  uint32_t door_detection_armed = 0;
  std::vector<std::pair<std::u16string, std::u16string>> started;
  std::optional<std::string> kept_pin;
};

}  // namespace ril::testing
