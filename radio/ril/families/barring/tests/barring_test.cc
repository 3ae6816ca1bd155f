// The barring family on a context of its own: what the cache keeps from reads and settings, and
// when the cancel workaround turns a refusal into OK.
#include "radio/ril/families/barring/barring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace ril {
namespace {

// Stands in for the driver: settings come from two maps, the IMSI is a plain field and trace lines
// are collected for the test to read. Queueing reports failure, and broadcasts and setting writes
// have no effect.
class FakeContext : public FamilyContext {
 public:
  bool QueueCmd(const std::shared_ptr<ClientHandle>&, std::string, uint32_t, uint32_t, ResponseParser,
                std::optional<NotificationData>, uint32_t&) override {
    return false;
  }
  bool QueueInternal(uint32_t, std::string, uint32_t, uint32_t, ResponseParser) override { return false; }
  void Broadcast(uint32_t, std::string_view) override {}
  // Hive and key are ignored, so these tests do not check where a setting is read from.
  std::optional<uint32_t> GetDword(Hive, const std::string&, const std::string& name) override {
    auto it = dwords.find(name);
    return it == dwords.end() ? std::nullopt : std::optional<uint32_t>(it->second);
  }
  std::optional<std::string> GetString(Hive, const std::string&, const std::string& name) override {
    auto it = strings.find(name);
    return it == strings.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  bool SetDword(Hive, const std::string&, const std::string&, uint32_t) override { return true; }
  void Trace(std::string_view line) override { trace.emplace_back(line); }
  uint32_t Now() override { return 0; }
  std::string CurrentImsi() override { return imsi; }
  bool ImsiMatched() override { return false; }
  void SetNamedEvent(const std::u16string&) override {}

  std::map<std::string, uint32_t> dwords;
  std::map<std::string, std::string> strings;
  std::vector<std::string> trace;
  std::string imsi;
};

// Carries status as four raw bytes, the form in which OnCompleted copies it out of a read's
// answer. For a setting the value is not looked at.
Response Ok(uint32_t status = 0) {
  Response r;
  r.code = kResultOk;
  r.data.assign(reinterpret_cast<const char*>(&status), 4);
  return r;
}

// Repeats the value of kErrNotAllowed, which is local to barring.cc; with a different error the
// workaround would not apply.
Response NotAllowed() {
  Response r;
  r.SetError(0x81000704);
  return r;
}

class BarringTest : public ::testing::Test {
 protected:
  void Configure() { family.Configure(context); }
  // OnCompleted may rewrite the answer in place, so the changed copy is returned for the test to
  // inspect.
  Response Complete(uint32_t api, const char* text, Response answer) {
    family.OnCompleted(context, CompletedCommand{api, 0, text}, answer);
    return answer;
  }
  // The flags in enum order: AO, OI, OX, AI, IR.
  std::vector<bool> Barred() const {
    std::vector<bool> out;
    for (int f = 0; f < BarringFamily::kFacilities; ++f) out.push_back(family.Barred(BarringFamily::Facility(f)));
    return out;
  }

  FakeContext context;
  BarringFamily family;
};

// Neither setting is in the map, so cache_ stays false and even a successful setting leaves the
// flags alone.
TEST_F(BarringTest, OffByDefault) {
  Configure();
  Complete(BarringFamily::kApiSetBarring, "AT+CLCK=\"AO\",1,\"1234\"\r", Ok());
  EXPECT_EQ(Barred(), (std::vector<bool>{false, false, false, false, false}));
}

TEST_F(BarringTest, ReadsAndSettingsKeepOneFacilityPerGroup) {
  context.dwords["EnableBRASKCallBarring"] = 1;
  Configure();
  Complete(BarringFamily::kApiGetBarring, "AT+CLCK=\"OI\",2,\r", Ok(2));
  Complete(BarringFamily::kApiGetBarring, "AT+CLCK=\"IR\",2,\r", Ok(2));
  EXPECT_EQ(Barred(), (std::vector<bool>{false, true, false, false, true}));
  // AO on clears OI and OX; the incoming group stays.
  Complete(BarringFamily::kApiSetBarring, "AT+CLCK=\"AO\",1,\"1234\"\r", Ok());
  EXPECT_EQ(Barred(), (std::vector<bool>{true, false, false, false, true}));
  // A refused setting changes nothing; a read of status 1 is "not barred".
  Complete(BarringFamily::kApiSetBarring, "AT+CLCK=\"AI\",1,\"1234\"\r", NotAllowed());
  // Clearing IR is the last real change, so its line ends the trace; the refused AI setting before
  // it added none.
  Complete(BarringFamily::kApiGetBarring, "AT+CLCK=\"IR\",2,\r", Ok(1));
  EXPECT_EQ(Barred(), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(context.trace.back(), "ZYL_RIL [Call Barring]: IR disabled\r\n");
}

TEST_F(BarringTest, CancelWorkaroundOnListedNetworksOnly) {
  context.dwords["EnableMervoDECallBarring"] = 1;
  // Only 26203 and 26207 are kept. The entries "x" and "2620" are not five characters long, and
  // 26207 after them shows that parsing goes on past a bad entry.
  context.strings["BarringCancelNetworks"] = "26203,x,2620,26207";
  Configure();
  struct Case {
    const char* legend;
    const char* imsi;
    const char* text;
    bool outgoing_barred;
    bool ok;
  };
  const Case cases[] = {
      {"listed network, nothing barred", "262070000000001", "AT+CLCK=\"AG\",0,\"1234\"\r", false, true},
      {"first listed network", "262030000000001", "AT+CLCK=\"AC\",0,\"1234\"\r", false, true},
      {"a malformed code is not a network", "262000000000001", "AT+CLCK=\"AG\",0,\"1234\"\r", false, false},
      {"outgoing barred", "262070000000001", "AT+CLCK=\"AG\",0,\"1234\"\r", true, false},
      {"incoming cancel while only outgoing barred", "262070000000001", "AT+CLCK=\"AC\",0,\"1234\"\r", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    context.imsi = c.imsi;
    // All cases share one family, so each first puts OX into a known state with a successful
    // command. AO and OI are never set here, so OX alone decides whether the outgoing group is
    // clear.
    Complete(BarringFamily::kApiSetBarring, c.outgoing_barred ? "AT+CLCK=\"OX\",1,\"1\"\r" : "AT+CLCK=\"OX\",0,\"1\"\r",
             Ok());
    // In the last case OX is barred, but "AC" looks only at AI and IR, both clear, so the refusal
    // becomes OK. "AG" with OX barred keeps its error.
    Response answer = Complete(BarringFamily::kApiSetBarring, c.text, NotAllowed());
    EXPECT_EQ(answer.IsOk(), c.ok);
  }
}

}  // namespace
}  // namespace ril
