// The call-control family on a context of its own: what each handler queues (text, options, API
// id, notification), what it refuses, and the state its parsers keep.
#include "radio/ril/families/calls/calls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/family/address.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

using testing::FakeContext;
using testing::Queued;

// The index counts 32-bit words, not bytes. Data that ends before the wanted word yields 0 instead
// of being read past its end.
uint32_t Word(const std::string& data, size_t index = 0) {
  uint32_t v = 0;
  if (data.size() >= (index + 1) * 4) std::memcpy(&v, data.data() + index * 4, 4);
  return v;
}

// Builds the dial record by hand: address in bytes 0 to 255, type at 256, options at 260. The zero
// fill supplies the terminator, so the address must be shorter than 256 characters.
std::vector<uint8_t> DialInput(const char* address, uint32_t type, uint32_t options = 0) {
  std::vector<uint8_t> in(CallFamily::kDialInputSize, 0);
  std::memcpy(in.data(), address, std::strlen(address));
  std::memcpy(in.data() + 256, &type, 4);
  std::memcpy(in.data() + 260, &options, 4);
  return in;
}

// The terminator comes from the zero fill here too, so the tones must be shorter than the record.
std::vector<uint8_t> DtmfInput(const char* tones) {
  std::vector<uint8_t> in(CallFamily::kDtmfInputSize, 0);
  std::memcpy(in.data(), tones, std::strlen(tones));
  return in;
}

// Calls the handlers directly and inspects what they put into the context's queue. No modem
// answers: a test plays the answer itself by running a queued command's parser, and only then do
// the cache, the counters and the call-state bits follow.
class CallFamilyTest : public ::testing::Test {
 protected:
  void SetUp() override { family.Configure(context); }
  // Runs the parser of the command at `index` of the queue on `text`.
  uint32_t Parse(size_t index, const std::string& text, std::string& blob) {
    // Running a parser leaves the command in the queue, so one queued request can be fed several
    // answers in turn. at() throws if the index does not exist.
    return context.queued.at(index).parse(text, blob);
  }
  const Queued& Last() const { return context.queued.back(); }

  FakeContext context;
  CallFamily family;
  // Stays null; the tests tell client kinds apart through the context instead, for example with
  // its emergency flag.
  std::shared_ptr<ClientHandle> handle;
};

TEST_F(CallFamilyTest, DialRefreshesTheCacheThenDials) {
  // Present and 0, the value under which "#31#" is removed and becomes the suffix "I".
  context.dwords[{Hive::kCurrentUser, "Features"}] = 0;
  auto in = DialInput("#31#0123456789", 1);
  // A handler returns a request id on success and an error code otherwise, in the same uint32_t.
  EXPECT_EQ(family.Dial(context, handle, in.data()), 1u);
  ASSERT_EQ(context.queued.size(), 2u);
  // The call list goes first, marked internal, so the cache is current before the new call is
  // placed.
  const Queued& list = context.queued[0];
  EXPECT_TRUE(list.internal);
  EXPECT_EQ(list.text, "AT+CLCC\r");
  EXPECT_EQ(list.options, 0x2u);
  EXPECT_EQ(list.timeout, 20000u);
  const Queued& dial = context.queued[1];
  EXPECT_EQ(dial.text, "ATD0123456789I;\r");
  EXPECT_EQ(dial.options, 0x810u);
  EXPECT_EQ(dial.api_id, 25u);
  ASSERT_TRUE(dial.notification);
  EXPECT_EQ(dial.notification->code, kNotifyConnect);
  // The length 16 is given because the literal contains zero bytes. Read as words it is 16, 1, 1,
  // 0, the same record the link test receives.
  EXPECT_EQ(dial.notification->data, std::string("\x10\0\0\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 16));
}

TEST_F(CallFamilyTest, DialRefusals) {
  struct Case {
    const char* legend;
    std::vector<uint8_t> in;
    uint32_t hr;
  };
  // Every byte is '1', so the 256-byte address field has no end. Its type and options are nonsense
  // as well, but the address alone already calls for the refusal.
  std::vector<uint8_t> unterminated(CallFamily::kDialInputSize, '1');
  const Case cases[] = {
      {"empty address", DialInput("", 1), calls::kEFail},
      {"no dial character", DialInput("xyz", 1), calls::kEInvalidArg},
      {"call type 6", DialInput("123", 6), calls::kEInvalidArg},
      {"no terminator in the address field", unterminated, calls::kEInvalidArg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(family.Dial(context, handle, c.in.data()), c.hr);
  }
  // A refused dial must not leave its call-list refresh behind either.
  EXPECT_TRUE(context.queued.empty());
  // The input is now valid, so the error can only come from the context declining the command.
  context.refuse = true;
  EXPECT_EQ(family.Dial(context, handle, DialInput("123", 1).data()), calls::kEFail);
}

TEST_F(CallFamilyTest, DataDialSetsThePortAndBearer) {
  context.dwords[{Hive::kCurrentUser, "CSDISDNEnable"}] = 1;
  // The three settings become the parameters of AT+CBST in the order speed, name, ce: 71, 0 and 1
  // give "71,0,1".
  context.dwords[{Hive::kCurrentUser, "CBSTSpeed"}] = 71;
  context.dwords[{Hive::kCurrentUser, "CBSTName"}] = 0;
  context.dwords[{Hive::kCurrentUser, "CBSTCe"}] = 1;
  EXPECT_EQ(family.Dial(context, handle, DialInput("123", 2).data()), 1u);
  EXPECT_EQ(context.strings["DataPort"], "SMD9:");
  ASSERT_EQ(context.queued.size(), 3u);
  // The bearer command has to be queued ahead of the dial, because it sets up the call that
  // follows.
  EXPECT_EQ(context.queued[0].text, "AT+CBST=71,0,1\r");
  EXPECT_EQ(context.queued[0].api_id, 48u);
  EXPECT_EQ(Last().text, "ATD123\r");
  // 0x8810 is the 0x810 of a voice dial plus 0x8000 for a data call. Unlike voice, a data dial
  // carries no connect notification.
  EXPECT_EQ(Last().options, 0x8810u);
  EXPECT_FALSE(Last().notification);
  // Fax touches no registry.
  context.strings.clear();
  EXPECT_NE(family.Dial(context, handle, DialInput("123", 3).data()), calls::kEFail);
  EXPECT_TRUE(context.strings.empty());
}

TEST_F(CallFamilyTest, ToolkitSwitchesAreTakenOnce) {
  // The flag replaces the next dial with AT+GTKD=1 and is used up by it, so the same request a
  // second time produces the ordinary ATD. The hang-up flag below works the same way with
  // AT+GTKD=0 and ATH.
  context.toolkit_dial = true;
  family.Dial(context, handle, DialInput("123", 1).data());
  EXPECT_EQ(Last().text, "AT+GTKD=1\r");
  family.Dial(context, handle, DialInput("123", 1).data());
  EXPECT_EQ(Last().text, "ATD123;\r");
  context.toolkit_hangup = true;
  family.Hangup(context, handle);
  EXPECT_EQ(Last().text, "AT+GTKD=0\r");
  family.Hangup(context, handle);
  EXPECT_EQ(Last().text, "ATH\r");
  EXPECT_EQ(Last().options, 0x8u);
  EXPECT_EQ(Last().api_id, 27u);
}

TEST_F(CallFamilyTest, HangupNotificationByClient) {
  // Starting with all bits set shows exactly which ones a hang-up clears: 0x20, 0x20000 and
  // 0x80000, leaving 0xFFF5FFDF.
  context.call_state = 0xFFFFFFFF;
  // Any value other than 0 will do; it makes the reset to 0 visible.
  context.info[0] = 3;
  family.Hangup(context, handle);
  ASSERT_TRUE(Last().notification);
  EXPECT_EQ(Last().notification->code, kNotifyDisconnect);
  EXPECT_EQ(Word(Last().notification->data), 1u);
  EXPECT_EQ(context.call_state, ~0xA0020u);
  EXPECT_EQ(context.info[0], 0u);
  // In the emergency state the same command carries another notification code and no data, instead
  // of the disconnect code with the word 1.
  context.emergency = true;
  family.Hangup(context, handle);
  EXPECT_EQ(Last().notification->code, 0x00010008u);
  EXPECT_TRUE(Last().notification->data.empty());
}

TEST_F(CallFamilyTest, AnswerClearsRingingAndNotifiesConnect) {
  // Answering clears 0x20 and 0x20000; 0x200 is there to show that other bits survive.
  context.call_state = 0x20 | 0x20000 | 0x200;
  EXPECT_EQ(family.Answer(context, handle), 1u);
  EXPECT_EQ(context.call_state, 0x200u);
  EXPECT_EQ(Last().text, "ATA\r");
  EXPECT_EQ(Last().options, 0x20u);
  EXPECT_EQ(Last().api_id, 26u);
  EXPECT_EQ(Last().notification->code, kNotifyConnect);
}

TEST_F(CallFamilyTest, DtmfTextTimeoutAndRefusals) {
  EXPECT_EQ(family.SendDtmf(context, handle, DtmfInput("12#").data()), 1u);
  EXPECT_EQ(Last().text, "AT+VTS=1;+VTS=2;+VTS=#\r");
  // The timeout grows with the input: 1800 is added to the base of 10000 for these three tones.
  EXPECT_EQ(Last().timeout, 10000u + 1800u);
  EXPECT_EQ(Last().options, 0x20000u);
  EXPECT_EQ(Last().api_id, 28u);
  EXPECT_EQ(family.SendDtmf(context, handle, DtmfInput("").data()), calls::kEFail);
  // The carriage return would end the command line early, so the whole request is refused.
  // Dialling differs: it drops characters it does not accept and sends the rest.
  EXPECT_EQ(family.SendDtmf(context, handle, DtmfInput("1\r+CFUN=0").data()), calls::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), 1u);
}

TEST_F(CallFamilyTest, ManageCallsTable) {
  // Calls 1 and 2 are in the last list.
  family.GetCallList(context, handle);
  std::string blob;
  // Marks calls 1 and 2 as present. Commands 3 and 5 consult these marks to choose between AT+CHLD
  // and the USSD form.
  ASSERT_EQ(Parse(0, "+CLCC: 1,0,0,0,0\r\n+CLCC: 2,1,1,0,0\r\n0\r", blob), 0u);
  struct Case {
    uint32_t command;
    uint32_t call;
    const char* text;
    uint32_t options;
    bool notifies;
  };
  // For commands 3 and 5 the call number is appended to a digit: command 3 with call 2 gives
  // CHLD=12, and command 5 with call 1 gives CHLD=21. Calls 4 and 3 are not in the list, so the
  // same digits go out as USSD "14" and "23" without a notification. Command 3 without a call
  // sends a plain AT.
  const Case cases[] = {
      {1, 0, "AT+CHLD=0\r", 0x8, true},          {2, 0, "AT+CHLD=1\r", 0, true},
      {3, 0, "AT\r", 0x108, true},               {3, 2, "AT+CHLD=12\r", 0, true},
      {3, 4, "AT+CUSD=1,\"14\",15\r", 0x20000, false}, {4, 0, "AT+CHLD=2\r", 0, true},
      {5, 1, "AT+CHLD=21\r", 0, false},          {5, 3, "AT+CUSD=1,\"23\",15\r", 0x20000, false},
      {6, 0, "AT+CHLD=3\r", 0, false},           {7, 0, "AT+CHLD=4\r", 0, true},
      {8, 0, "AT+CUSD=1,\"2A333723\",15\r", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + "/" + std::to_string(c.call));
    // Only the queue is emptied; the marks of the parsed list stay in the family for all rows.
    context.queued.clear();
    uint32_t id = family.ManageCalls(context, handle, c.command, c.call);
    // The ids keep counting through the loop, so the expected one is the last id the context
    // handed out.
    EXPECT_EQ(id, context.next_id - 1);
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(Last().text, c.text);
    EXPECT_EQ(Last().options, c.options);
    EXPECT_EQ(Last().api_id, 31u);
    EXPECT_EQ(Last().notification.has_value(), c.notifies);
    if (c.notifies) {
      EXPECT_EQ(Last().notification->code, kNotifyCallStateChanged);
    }
  }
  context.queued.clear();
  // 0 and 9 are the neighbours of the accepted range 1 to 8.
  for (uint32_t bad : {0u, 9u}) EXPECT_EQ(family.ManageCalls(context, handle, bad, 0), calls::kEInvalidArg);
  EXPECT_TRUE(context.queued.empty());
}

TEST_F(CallFamilyTest, ReleaseHeldRejectsTheWaitingCallFirst) {
  context.dwords[{Hive::kLocalMachine, "MTCallReject"}] = 1;
  family.ManageCalls(context, handle, 1, 0);
  ASSERT_EQ(context.queued.size(), 2u);
  // The reject is an internal command and comes before AT+CHLD=0, the one the client asked for.
  EXPECT_TRUE(context.queued[0].internal);
  EXPECT_EQ(context.queued[0].text, "AT+CALLREJECT=1\r");
  // The setting is reset once used, so the next release does not reject again. The extra
  // parentheses keep the macro from splitting its argument at the comma inside the braces.
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "MTCallReject"}]), 0u);
  EXPECT_EQ(context.queued[1].text, "AT+CHLD=0\r");
}

TEST_F(CallFamilyTest, CallListKeepsCacheCountersAndSwitches) {
  // Both bits are set in advance so that the test can see which kind of list clears them.
  context.call_state = 0x80000 | 0x20000;
  family.GetCallList(context, handle);
  EXPECT_EQ(Last().text, "AT+CLCC\r");
  EXPECT_EQ(Last().api_id, 30u);
  std::string blob;
  ASSERT_EQ(Parse(0, "\r\n+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,1,0,0\r\n0\r", blob), 0u);
  ASSERT_EQ(blob.size(), 2 * sizeof(RilCallInfo));
  // Words 0 and 1 of an entry are its size and field flags, so the call id is word 2.
  EXPECT_EQ(Word(blob, 2), 1u);  // first entry's call id
  EXPECT_EQ(family.CachedCall(1).address.address[0], u'1');
  EXPECT_TRUE(family.CallPresent(2));
  // Items 1 to 5 are total, incoming, outgoing, active and held: two calls, one each way, one
  // active and one on hold.
  EXPECT_EQ(context.info[1], 2u);
  EXPECT_EQ(context.info[2], 1u);
  EXPECT_EQ(context.info[3], 1u);
  EXPECT_EQ(context.info[4], 1u);
  EXPECT_EQ(context.info[5], 1u);
  EXPECT_EQ(context.call_state, 0xA0000u);  // a call list with calls leaves the bits
  // A bad answer empties the cache and fails the command.
  EXPECT_EQ(Parse(0, "+CLCC: 1,0,6,0,0\r\n0\r", blob), calls::kEFail);
  // After a list that failed to parse no old call may look present, because ManageCalls picks its
  // command by these marks.
  EXPECT_FALSE(family.CallPresent(1));
  EXPECT_EQ(family.CachedCall(1).call_id, 0u);
  // An empty list clears both bits and all counters.
  ASSERT_EQ(Parse(0, "0\r", blob), 0u);
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(context.call_state, 0u);
  for (uint32_t item : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) EXPECT_EQ(context.info[item], 0u) << item;
}

TEST_F(CallFamilyTest, LineStatusDrivesDialAllowed) {
  // This command stays at index 0 of the queue and the call list requested later gets index 1; the
  // Parse calls below rely on that.
  family.GetLineStatus(context, handle);
  std::string blob;
  ASSERT_EQ(Parse(0, "+CPAS: 3\r\n0\r", blob), 0u);
  EXPECT_EQ(Word(blob), 3u);
  // Status 3 blocks dialling: the next dial is refused and queues nothing, not even its call-list
  // refresh.
  EXPECT_FALSE(family.DialAllowed());
  EXPECT_EQ(family.Dial(context, handle, DialInput("123", 1).data()), calls::kEFail);
  // A call list without an incoming call allows dialling again.
  family.GetCallList(context, handle);
  // An incoming call with modem status 4 keeps the block; the empty list that follows lifts it and
  // also sets the counters to 0, which the next step needs.
  ASSERT_EQ(Parse(1, "+CLCC: 1,1,4,0,0\r\n0\r", blob), 0u);
  EXPECT_FALSE(family.DialAllowed());
  ASSERT_EQ(Parse(1, "0\r", blob), 0u);
  EXPECT_TRUE(family.DialAllowed());
  // Call in progress with no counted call: one incoming active voice call.
  ASSERT_EQ(Parse(0, "+CPAS: 4\r\n0\r", blob), 0u);
  // Line status alone gives no call details, so the parser fills in a total of 1, incoming 1 and
  // active 1 only because nothing was counted before.
  EXPECT_EQ(context.info[1], 1u);
  EXPECT_EQ(context.info[2], 1u);
  EXPECT_EQ(context.info[4], 1u);
  // Ready clears the ringing bits.
  context.call_state = 0x20 | 0x20000 | 0x80000;
  ASSERT_EQ(Parse(0, "+CPAS: 0\r\n0\r", blob), 0u);
  // The modem's 0 is reported to the client as 1. Of the seeded 0xA0020 only 0x80000 remains; an
  // empty call list would have cleared that bit too.
  EXPECT_EQ(Word(blob), 1u);
  EXPECT_EQ(context.call_state, 0x80000u);
}

TEST_F(CallFamilyTest, RadioRestartWindowAnswersWithoutTheModem) {
  family.MarkRadioReset(context.now);
  // 9999 is the last moment inside the window. One more makes 10000, and from then on requests go
  // to the modem again.
  context.now += 9999;
  uint32_t id = family.GetCallList(context, handle);
  EXPECT_NE(id, calls::kEFail);
  family.GetLineStatus(context, handle);
  EXPECT_TRUE(context.queued.empty());
  ASSERT_EQ(context.answered.size(), 2u);
  // Inside the window the call list is answered as empty and the line status as 1, the value for
  // ready.
  EXPECT_TRUE(context.answered[0].empty());
  EXPECT_EQ(Word(context.answered[1]), 1u);
  context.now += 1;
  family.GetCallList(context, handle);
  EXPECT_EQ(context.queued.size(), 1u);
}

TEST_F(CallFamilyTest, CurrentLineRestoredOnceThenFollowsTheModem) {
  // The stored line differs from the requested one, so the text of the queued command shows which
  // of the two was used.
  context.dwords[{Hive::kLocalMachine, "CurrentAddressId"}] = 1;
  family.SetCurrentAddressId(context, handle, 2);
  ASSERT_EQ(context.queued.size(), 2u);
  EXPECT_EQ(context.queued[0].text, "AT+ALS=1\r");
  EXPECT_EQ(context.queued[0].api_id, 124u);
  EXPECT_EQ(context.queued[0].notification->code, 0x0001000Cu);
  EXPECT_EQ(Word(context.queued[0].notification->data), 2u);
  EXPECT_TRUE(context.queued[1].internal);
  EXPECT_EQ(context.queued[1].text, "AT+ALS?\r");
  std::string blob;
  // The answer to the query, not the request, updates both the registry and CurrentLine.
  ASSERT_EQ(Parse(1, "+ALS: 2\r\n0\r", blob), 0u);
  EXPECT_EQ((context.dwords[{Hive::kLocalMachine, "CurrentAddressId"}]), 2u);
  EXPECT_EQ(family.CurrentLine(), 2u);
  context.dwords[{Hive::kLocalMachine, "CurrentAddressId"}] = 1;
  family.SetCurrentAddressId(context, handle, 2);
  // Each request queues two commands, the set and the query, so the sets sit at indexes 0, 2, 4
  // and 6.
  EXPECT_EQ(context.queued[2].text, "AT+ALS=2\r");
  // Radio off arms the restore again.
  Response ok;
  ok.code = kResultOk;
  family.OnCompleted(context, CompletedCommand{74, 0, "AT+CFUN=0\r"}, ok);
  family.SetCurrentAddressId(context, handle, 2);
  EXPECT_EQ(context.queued[4].text, "AT+ALS=1\r");
  // "No line read yet" as the driver's start writes it is not sent.
  context.dwords[{Hive::kLocalMachine, "CurrentAddressId"}] = 0xFFFFFFFF;
  // The restore has to be armed once more, because the previous request used it up.
  family.OnCompleted(context, CompletedCommand{74, 0, "AT+CFUN=0\r"}, ok);
  family.SetCurrentAddressId(context, handle, 2);
  EXPECT_EQ(context.queued[6].text, "AT+ALS=2\r");
}

TEST_F(CallFamilyTest, TransferCallTexts) {
  // The record is an address, a word telling whether a subaddress follows, and the subaddress
  // itself. With the zero fill that word is 0, so the first transfer sends none.
  std::vector<uint8_t> in(CallFamily::kTransferInputSize, 0);
  RilAddress address;
  ASSERT_TRUE(StringToRilAddress("+4930123", 145, address));
  std::memcpy(in.data(), &address, sizeof address);
  EXPECT_EQ(family.TransferCall(context, handle, in.data()), 1u);
  EXPECT_EQ(Last().text, "AT+CTFR=\"4930123\",145\r");
  EXPECT_EQ(Last().api_id, 32u);
  RilSubaddress sub;
  sub.params = 0x2;
  sub.subaddress[0] = u'5';
  uint32_t has_sub = 1;
  std::memcpy(in.data() + sizeof address, &has_sub, 4);
  std::memcpy(in.data() + sizeof address + 4, &sub, sizeof sub);
  family.TransferCall(context, handle, in.data());
  EXPECT_EQ(Last().text, "AT+CTFR=\"4930123\",145,\"5\",128\r");
  // A subaddress that does not convert is left out; an unmarked address is refused.
  sub.subaddress[0] = u'"';
  // A quote would close the quoted parameter too early. The subaddress is dropped and the transfer
  // still goes out with the address.
  std::memcpy(in.data() + sizeof address + 4, &sub, sizeof sub);
  family.TransferCall(context, handle, in.data());
  EXPECT_EQ(Last().text, "AT+CTFR=\"4930123\",145\r");
  // A zeroed address has no field flags set, so nothing in it counts as valid and no command may
  // be queued.
  std::memset(in.data(), 0, sizeof address);
  size_t before = context.queued.size();
  EXPECT_EQ(family.TransferCall(context, handle, in.data()), calls::kEInvalidArg);
  EXPECT_EQ(context.queued.size(), before);
}

}  // namespace
}  // namespace ril
