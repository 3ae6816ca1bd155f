// The command-line classifier and the argument readers, with bytes alone: tables of lines and
// what becomes of them in normal and launched mode, the +CGDCONT field store, the +CBST tables,
// the dial text, the hang-up chunks, the answers built from radio results and the log text.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "radio/tools/tetherd/at_commands.h"

namespace tetherd {
namespace {

// Calls the parsers and answer builders directly and compares their complete results, so the cases
// need no port, registry or device. Classifier cases are rows in one table, each run with its own
// launched flag, and the argument readers get the text that the classifier hands on after the
// command name, CR included. The answer builders read raw bytes, which Record packs from 32-bit
// words and Bytes and Size then present as pointer and length. Rejection shows as an empty
// optional, an error flag or an empty string, depending on the function. The tests share no state
// and can run in any order.
struct Row {
  const char* legend;
  // A std::string rather than a C string, because some rows contain a zero byte in the middle and
  // must keep their full length.
  std::string line;
  bool launched;
  Action action;
  // For kForward this is the entire command with its CR. For the dial, bearer and context actions
  // it is only what follows the command name, and for the others it is empty.
  std::string text;
};

// Keeps the low byte of each UTF-16 unit, so it suits ASCII text only, and it relies on a
// terminating zero in the record's array.
std::string Wide(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// The length limit counts the whole line: "AT", 256 letters and the CR make 259 bytes and are
// accepted, while one letter more is dropped without an answer. The same command can change its
// action with the launched flag, as AT+CSQ does, which is forwarded in normal mode and answered
// locally in launched mode.
TEST(ClassifyTest, LinesAndWhatBecomesOfThem) {
  const std::vector<Row> rows = {
      // Local answers and drops.
      {"bare AT", "AT\r", false, Action::kOk, ""},
      {"only a CR", "\r", false, Action::kOk, ""},
      {"ATZ does nothing", "ATZ\r", false, Action::kOk, ""},
      {"AT&F does nothing", "AT&F\r", true, Action::kOk, ""},
      {"ATH in command mode", "ATH\r", false, Action::kOk, ""},
      {"not AT", "hello\r", false, Action::kDrop, ""},
      {"binary", std::string("\x01\xff\0AT\r", 6), false, Action::kDrop, ""},
      {"empty", "", false, Action::kDrop, ""},
      {"259 bytes is a line", "AT" + std::string(256, 'Z') + "\r", false, Action::kOk, ""},
      {"260 bytes is dropped", "AT" + std::string(257, 'Z') + "\r", false, Action::kDrop, ""},
      {"dial script init", "ATE0V1\r", false, Action::kOk, ""},
      {"dial script reset", "AT&FE0V1&D2&C1S0=0\r", false, Action::kOk, ""},
      // Forwarded in normal mode: upper-cased, one command with its CR.
      {"phonebook read", "at+cpbr=1\r", false, Action::kForward, "AT+CPBR=1\r"},
      {"quoted text upper-cased", "AT+CPBF=\"anna\"\r", false, Action::kForward, "AT+CPBF=\"ANNA\"\r"},
      {"context in normal mode", "AT+CGDCONT=1,\"IP\",\"apn\"\r", false, Action::kForward,
       "AT+CGDCONT=1,\"IP\",\"APN\"\r"},
      {"signal", "AT+CSQ\r", false, Action::kForward, "AT+CSQ\r"},
      {"a trailing LF", "AT+CSQ\r\n", false, Action::kForward, "AT+CSQ\r"},
      {"answer", "ATA\r", false, Action::kForward, "ATA\r"},
      {"loudness", "ATL2\r", false, Action::kForward, "ATL2\r"},
      // One command only: these never reach the modem.
      {"chained extended", "AT+CSQ;+CFUN=0\r", false, Action::kError, ""},
      {"a second line behind", "AT+CSQ\rAT+CFUN=0\r", false, Action::kError, ""},
      {"no CR", "AT+CSQ", false, Action::kError, ""},
      {"control byte", std::string("AT+CSQ\0+CFUN=0\r", 15), false, Action::kError, ""},
      {"A with more", "ATA&F\r", false, Action::kError, ""},
      {"L with more", "ATL1Z\r", false, Action::kError, ""},
      // Dial, bearer and context handlers take the text as received.
      {"dial", "ATDT*99***1#\r", false, Action::kDial, "*99***1#\r"},
      {"dial launched", "atdt*99#\r", true, Action::kDial, "*99#\r"},
      {"ATD without T", "ATD*99#\r", false, Action::kOk, ""},
      {"bearer", "AT+CBST=7,0,1\r", false, Action::kSetBearer, "7,0,1\r"},
      {"context launched", "AT+CGDCONT=1,\"IP\",\"apn\"\r", true, Action::kSetContext, "1,\"IP\",\"apn\"\r"},
      // Launched mode answers locally.
      {"capabilities", "AT+GCAP\r", true, Action::kCapabilities, ""},
      {"model", "AT+GMM\r", true, Action::kModel, ""},
      {"revision", "AT+GMR\r", true, Action::kRevision, ""},
      {"battery", "AT+CBC\r", true, Action::kBattery, ""},
      {"signal launched", "AT+CSQ\r", true, Action::kSignal, ""},
      {"audio", "AT+CAD\r", true, Action::kAudio, ""},
      {"manufacturer", "AT+GMI\r", true, Action::kManufacturer, ""},
      {"phonebook launched", "AT+CPBR=1\r", true, Action::kOk, ""},
      {"model normal", "AT+GMM\r", false, Action::kForward, "AT+GMM\r"},
  };
  // The legend goes into both messages, since a failing row does not stop the loop and would
  // otherwise be hard to find.
  for (const Row& row : rows) {
    Command c = ClassifyCommand(row.line, row.launched);
    EXPECT_EQ(c.action, row.action) << row.legend;
    EXPECT_EQ(c.text, row.text) << row.legend;
  }
}

// The comparison covers the chunk as a whole, not a search within it: a fourth plus, a letter in
// front or an ATH directly behind all turn it down. An ATH chunk must also end in its CR, so a
// missing CR or an LF after it fails.
TEST(HangupChunkTest, OnlyTheExactChunks) {
  EXPECT_TRUE(IsHangupChunk("+++"));
  EXPECT_TRUE(IsHangupChunk("ATH\r"));
  EXPECT_TRUE(IsHangupChunk("ATH E1\r"));
  EXPECT_FALSE(IsHangupChunk("++++"));
  EXPECT_FALSE(IsHangupChunk("a+++"));
  EXPECT_FALSE(IsHangupChunk("+++ATH\r"));
  EXPECT_FALSE(IsHangupChunk("ATH"));
  EXPECT_FALSE(IsHangupChunk("ATH0\r\n"));
  EXPECT_FALSE(IsHangupChunk(""));
}

TEST(ContextArgsTest, FieldsBecomeTheRecord) {
  ContextArgs a = ReadContextArgs("1,\"IP\",\"apn.Example\"\r");
  ASSERT_FALSE(a.error);
  ASSERT_TRUE(a.context);
  EXPECT_EQ(a.context->size, 284u);
  // One bit for each field taken: context number, protocol and access point give 0x7.
  EXPECT_EQ(a.context->params, 0x7u);
  EXPECT_EQ(a.context->context_id, 1u);
  EXPECT_EQ(a.context->protocol, 2u);
  EXPECT_EQ(Wide(a.context->access_point), "apn.Example");
  EXPECT_EQ(a.context->address[0], 0);

  ContextArgs six = ReadContextArgs("3,\"PPP\",\"x\",\"10.0.0.1\",1,1,9\r");
  ASSERT_TRUE(six.context);
  // Six fields set the six low bits, and the seventh field, 9, leaves no trace in the record. The
  // address stays empty below although a fourth field was given.
  EXPECT_EQ(six.context->params, 0x3Fu);
  EXPECT_EQ(six.context->context_id, 3u);
  EXPECT_EQ(six.context->protocol, 2u);  // IP whatever the field says
  EXPECT_EQ(Wide(six.context->access_point), "x");
  EXPECT_EQ(six.context->address[0], 0);
  EXPECT_EQ(six.context->data_compression, 1u);
  EXPECT_EQ(six.context->header_compression, 1u);

  // Empty fields between commas are skipped; a last field without CR is dropped.
  ContextArgs skipped = ReadContextArgs("2,,\"IP\",,\"a\"\r");
  // The fields left are 2, "IP" and "a", so the access point is still found as the third one.
  ASSERT_TRUE(skipped.context);
  EXPECT_EQ(skipped.context->context_id, 2u);
  EXPECT_EQ(Wide(skipped.context->access_point), "a");
  // Without the CR the access point is lost, which leaves two fields, and that is too few for a
  // record.
  EXPECT_FALSE(ReadContextArgs("1,\"IP\",\"apn\"").context);
  EXPECT_FALSE(ReadContextArgs("1,\"IP\"\r").context);
  // Too few fields is a different outcome from an error: there is no context, but the error flag
  // stays clear. A caller has to look at both.
  EXPECT_FALSE(ReadContextArgs("1,\"IP\"\r").error);
  // A one-character access point loses both its "quotes" and leaves nothing, not less.
  ContextArgs one = ReadContextArgs("1,IP,x\r");
  ASSERT_TRUE(one.context);
  EXPECT_EQ(one.context->access_point[0], 0);
}

// The quotes count towards the field's length: 29 letters and two quotes make 31 characters and
// fit, 30 letters make 32 and do not. Ten fields fit as well and an eleventh is an error, even
// though the record uses only the first six.
TEST(ContextArgsTest, MoreThanTheStoreHoldsIsAnError) {
  EXPECT_TRUE(ReadContextArgs("1,\"IP\",\"" + std::string(30, 'a') + "\"\r").error);
  EXPECT_FALSE(ReadContextArgs("1,\"IP\",\"" + std::string(29, 'a') + "\"\r").error);
  EXPECT_TRUE(ReadContextArgs("1,2,3,4,5,6,7,8,9,10,11\r").error);
  EXPECT_FALSE(ReadContextArgs("1,2,3,4,5,6,7,8,9,10\r").error);
  // The 5000 commas produce no fields, so the 100-character field behind them is what exceeds the
  // limit. It also shows that a long run of separators does no harm.
  EXPECT_TRUE(ReadContextArgs(std::string(5000, ',') + std::string(100, 'x') + "\r").error);
}

// The record holds table indexes, not the numbers from the command: speed 7 becomes 15 and 116
// becomes 35, while name 0 becomes 1. The params bits grow with the fields given: 1 for the speed
// alone, 3 with the name, 7 with all three.
TEST(BearerArgsTest, ValuesMapToThePlatformIndexes) {
  auto b = ReadBearerArgs("7,0,1\r");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->size, 20u);
  EXPECT_EQ(b->params, 7u);
  EXPECT_EQ(b->speed, 15u);
  EXPECT_EQ(b->name, 1u);
  EXPECT_EQ(b->connection_element, 2u);
  auto speed_only = ReadBearerArgs("116\r");
  ASSERT_TRUE(speed_only);
  EXPECT_EQ(speed_only->params, 1u);
  EXPECT_EQ(speed_only->speed, 35u);
  auto zero = ReadBearerArgs("0,7\r");
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->params, 3u);
  EXPECT_EQ(zero->speed, 1u);
  EXPECT_EQ(zero->name, 8u);
  // Leaving out trailing fields is allowed, but a comma promises a value, so "7,\r" fails where a
  // lone speed passes. Values without a table entry, such as speed 8 or name 9, fail the whole
  // command.
  for (const char* bad : {"8,0,1\r", "\r", ",0,1\r", "7,\r", "7,0,\r", "7,9\r", "7,0,4\r", "-1\r", "", "x"}) {
    EXPECT_FALSE(ReadBearerArgs(bad)) << bad;
  }
}

// The terminator is not part of the result, and a longer number is cut rather than refused: 40
// digits come back as the first 31.
TEST(DialTextTest, UpToSemicolonOrCrAndAtMost31) {
  EXPECT_EQ(ReadDialText("*99***1#\r"), "*99***1#");
  EXPECT_EQ(ReadDialText("0123;\r"), "0123");
  EXPECT_EQ(ReadDialText(std::string(40, '9') + "\r"), std::string(31, '9'));
  EXPECT_EQ(ReadDialText(""), "");
}

// Copies the words in the host's byte order with no padding, so a record of n words is exactly 4n
// bytes.
std::string Record(std::vector<uint32_t> words) {
  std::string out(words.size() * 4, '\0');
  std::memcpy(out.data(), words.data(), out.size());
  return out;
}
// Points into the string's own buffer, so the string has to outlive the call. The tests therefore
// keep each record in a named variable.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
uint32_t Size(const std::string& s) { return static_cast<uint32_t>(s.size()); }

TEST(RadioAnswerTest, SignalQuality) {
  struct SignalRow {
    std::vector<uint32_t> words;  // size, params, strength, min, max, ber
    const char* answer;
  };
  // Strength is the distance from the minimum in steps of two: (-73 + 113) / 2 = 20. At -51 it
  // reaches 31, the highest value reported; -49 gives 32 and turns into 99, while -120 lies below
  // the minimum and is held at 0.
  const std::vector<SignalRow> rows = {
      {{32, 0x3F, static_cast<uint32_t>(-73), static_cast<uint32_t>(-113), static_cast<uint32_t>(-51), 57, 0, 0},
       "20,2\r\nOK\r\n"},
      {{32, 0x1, static_cast<uint32_t>(-112), static_cast<uint32_t>(-113), 0, 7, 0, 0}, "0,99\r\nOK\r\n"},
      {{32, 0x2, 0, 0, 0, 14, 0, 0}, "99,99\r\nOK\r\n"},
      // (0 - -113) / 2 = 56 is above 31.
      {{32, 0x8, 0, static_cast<uint32_t>(-113), 0, 1810, 0, 0}, "99,7\r\nOK\r\n"},
      {{32, 0x3F, static_cast<uint32_t>(-51), static_cast<uint32_t>(-113), 0, 0, 0, 0}, "31,99\r\nOK\r\n"},
      {{32, 0x3F, static_cast<uint32_t>(-49), static_cast<uint32_t>(-113), 0, 0, 0, 0}, "99,99\r\nOK\r\n"},
      {{32, 0x3F, static_cast<uint32_t>(-120), static_cast<uint32_t>(-113), 0, 0, 0, 0}, "0,99\r\nOK\r\n"},
  };
  for (const SignalRow& row : rows) {
    std::string r = Record(row.words);
    auto answer = SignalAnswer(Bytes(r), Size(r));
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, row.answer);
  }
  // The size word claims 32 bytes but only five words, 20 bytes, are there, so the real length
  // decides and no answer is built.
  std::string shortr = Record({32, 0x3F, 0, 0, 0});
  EXPECT_FALSE(SignalAnswer(Bytes(shortr), Size(shortr)));
}

TEST(RadioAnswerTest, LengthTextAudioAndForwarded) {
  std::string text = Record({5}) + "Hello";
  EXPECT_EQ(LengthTextAnswer(Bytes(text), Size(text)), "Hello\r\nOK\r\n");
  std::string lying = Record({500}) + "Hello";
  EXPECT_FALSE(LengthTextAnswer(Bytes(lying), Size(lying)));
  // Adding the four bytes of the length word to 0xFFFFFFFF wraps to 3 in 32 bits, so a bounds
  // check written as a sum would let this record through.
  std::string huge = Record({0xFFFFFFFF});
  EXPECT_FALSE(LengthTextAnswer(Bytes(huge), Size(huge)));
  // Three bytes cannot even hold the length word.
  EXPECT_FALSE(LengthTextAnswer(Bytes(text), 3));

  std::string audio = Record({1234});
  EXPECT_EQ(AudioAnswer(Bytes(audio), Size(audio)), "1234\r\nOK\r\n");
  std::string big = Record({123456});
  EXPECT_EQ(AudioAnswer(Bytes(big), Size(big)), "1234\r\nOK\r\n");  // at most as many characters as bytes
  // The word is read as signed, otherwise this would print as a number above four billion.
  std::string negative = Record({static_cast<uint32_t>(-5)});
  EXPECT_EQ(AudioAnswer(Bytes(negative), Size(negative)), "-5\r\nOK\r\n");
  EXPECT_FALSE(AudioAnswer(Bytes(audio), 2));

  // The explicit length of 22 includes the zero byte at the end, which must not reach the
  // computer.
  const std::string modem("\r\n+CSQ: 20,99\r\n\r\nOK\r\n\0", 22);
  EXPECT_EQ(ForwardedAnswer(Bytes(modem), Size(modem)), "\r\n+CSQ: 20,99\r\n\r\nOK\r\n");
  // A null buffer gives an empty answer even when the length beside it is not zero.
  EXPECT_EQ(ForwardedAnswer(nullptr, 5), "");
}

TEST(LogTextTest, SecretsFromTheComputerAreMasked) {
  // Everything between the command name and the CR is masked one for one: the equals sign, two
  // quotes and four digits become seven stars.
  EXPECT_EQ(LogText("AT+CPIN=\"1234\"\r"), "AT+CPIN*******\r");
  // Lower case must be masked too, as the log text is made from the line as the computer typed it.
  EXPECT_EQ(LogText("at+cpwd=\"SC\",\"1111\",\"2222\"\r").find("1111"), std::string::npos);
  EXPECT_EQ(LogText("AT+CLCK=\"SC\",1,\"9876\"\r").find("9876"), std::string::npos);
  EXPECT_EQ(LogText("AT+CSQ\r"), "AT+CSQ\r");
  EXPECT_EQ(LogText("ATDT*99***1#\r"), "ATDT*99***1#\r");
}

}  // namespace
}  // namespace tetherd
