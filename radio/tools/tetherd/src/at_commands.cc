/*
 * Pure text and byte conversions between the computer's commands and the radio's results, with no
 * state kept between calls. ClassifyCommand looks at the line first and picks the action; for a
 * dial, context or bearer command it hands back the argument text, which ReadDialText,
 * ReadContextArgs or ReadBearerArgs then parses. The answer builders go the other way, from a raw
 * result record to the text for the computer. Empty optionals mean that no usable value or answer
 * could be built, so callers must test them before use.
 */
#include "radio/tools/tetherd/at_commands.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "radio/ril/core/secret.h"
#include "radio/tools/common/ril_client.h"

namespace tetherd {

namespace {

// Matched as prefixes of what follows AT, so "+COPS" covers both "+COPS?" and "+COPS=0". The
// one-letter entries match anything starting with that letter, which is why OneCommand checks them
// further.
constexpr std::array<std::string_view, 41> kForwarded = {
    "+CGMR", "+CBC",  "+CCFC", "+CCWA", "+CGDCONT", "+CGMI", "+CGMM", "+CGMR", "+CGMS", "+CGSN", "+CHLD",
    "+CHUP", "+CIMI", "+CLCK", "+CLVL", "+CMEE",    "+CMGD", "+CMGF", "+CMGL", "+CMGR", "+CMGS", "+CMUT",
    "+CNMI", "+COPS", "+CPBF", "+CPBR", "+CPBS",    "+CPBW", "+CPIN", "+CPMS", "+CPWD", "+CREG", "+CRSM",
    "+CSCA", "+CSQ",  "+GMM",  "+GMR",  "+VTS",     "+WS46", "A",     "L"};

struct LaunchedRow {
  std::string_view prefix;
  Action action;
};
constexpr std::array<LaunchedRow, 7> kLaunched = {{{"+GCAP", Action::kCapabilities},
                                                   {"+GMM", Action::kModel},
                                                   {"+GMR", Action::kRevision},
                                                   {"+CBC", Action::kBattery},
                                                   {"+CSQ", Action::kSignal},
                                                   {"+CAD", Action::kAudio},
                                                   {"+GMI", Action::kManufacturer}}};

// The platform's RIL_SPEED_ order: index -> the 27.007 speed value.
constexpr std::array<int, 36> kSpeeds = {-1, 0,  1,  65, 2,  3,  66, 34, 4,  5,  68, 36,
                                         6,  70, 38, 7,  12, 71, 39, 14, 75, 43, 15, 79,
                                         47, 16, 80, 48, 81, 49, 82, 50, 83, 51, 115, 116};
// In this table and its neighbours the position is the platform's index and the element is the
// number the computer sends. The -1 at index 0 marks an index that no command can select, because
// ReadBearerArgs refuses a minus sign.
constexpr std::array<int, 9> kNames = {-1, 0, 1, 2, 3, 4, 5, 6, 7};
constexpr std::array<int, 5> kElements = {-1, 0, 1, 2, 3};
// The position is the class reported as ber: a rate of 113 gives 3.
constexpr std::array<uint32_t, 8> kBitErrorRates = {14, 28, 57, 113, 226, 453, 905, 1810};

constexpr size_t kMaxFields = 10;
constexpr size_t kMaxField = 31;
constexpr size_t kMaxDial = 31;

// substr clamps to the text's length, so a text shorter than the prefix simply compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The command of a forwarded line: the remainder up to its CR, when it is one command alone.
std::optional<std::string> OneCommand(std::string_view remainder, std::string_view prefix) {
  size_t cr = remainder.find('\r');
  // A line without its CR is incomplete and is refused, not completed here.
  if (cr == std::string_view::npos) return std::nullopt;
  std::string_view command = remainder.substr(0, cr);
  for (char c : remainder.substr(cr + 1)) {
    // A line feed or zero padding after the CR is harmless; anything else could be a second
    // command.
    if (c != '\n' && c != '\0') return std::nullopt;
  }
  for (char c : command) {
    auto u = static_cast<unsigned char>(c);
    // The upper bound also refuses DEL and all 8-bit characters.
    if (u < 0x20 || u >= 0x7F || c == ';') return std::nullopt;
  }
  if (prefix == "A" && command != "A") return std::nullopt;
  // "L" and "L2" pass, "L25" and "LX" do not.
  if (prefix == "L" && command != "L" &&
      !(command.size() == 2 && std::isdigit(static_cast<unsigned char>(command[1])) != 0)) {
    return std::nullopt;
  }
  return std::string(command);
}

uint32_t Word(const uint8_t* data, uint32_t size, uint32_t offset) { return radio::tools::RilWord(data, size, offset); }

}  // namespace

// The tests run in order and the first match decides. Outside launched mode "+CGDCONT" is in the
// forwarded table, so the context branch below is reached only in launched mode, while dial and
// bearer commands are handled in both.
Command ClassifyCommand(std::string_view line, bool launched) {
  // The longest accepted line has 259 characters. Refusing the empty line here also makes the
  // access to copy[0] below valid.
  if (line.empty() || line.size() >= kMaxLine) return {};
  std::string upper(line);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view copy(upper);
  if (copy[0] == '\r') return {Action::kOk, {}};
  if (!StartsWith(copy, "AT")) return {};
  if (StartsWith(copy, "ATE0V1") || StartsWith(copy, "AT&FE0V1&D2&C1S0=0")) return {Action::kOk, {}};
  std::string_view rest = copy.substr(2);
  if (StartsWith(rest, "\r")) return {Action::kOk, {}};
  if (!launched) {
    for (std::string_view prefix : kForwarded) {
      if (!StartsWith(rest, prefix)) continue;
      std::optional<std::string> command = OneCommand(rest, prefix);
      // A matched prefix settles the line: when OneCommand refuses it, it must not fall through to
      // the OK at the end.
      if (!command) return {Action::kError, {}};
      return {Action::kForward, "AT" + *command + "\r"};
    }
  } else {
    for (const LaunchedRow& row : kLaunched) {
      if (StartsWith(rest, row.prefix)) return {row.action, {}};
    }
  }
  // The offsets 4, 11 and 8 are the lengths of "ATDT", "AT+CGDCONT=" and "AT+CBST=". They fit the
  // original line because upper-casing keeps every character's position.
  if (StartsWith(rest, "DT")) return {Action::kDial, std::string(line.substr(4))};
  if (StartsWith(rest, "+CGDCONT=")) return {Action::kSetContext, std::string(line.substr(11))};
  if (StartsWith(rest, "+CBST=")) return {Action::kSetBearer, std::string(line.substr(8))};
  // Any other AT command is acknowledged without being acted on.
  return {Action::kOk, {}};
}

std::string LogText(std::string_view line) {
  std::string text(line);
  std::optional<size_t> secret = ril::SecretStart(line);
  if (!secret) return text;
  for (size_t i = *secret; i < text.size(); ++i) {
    // Line ends stay readable so that the masked text keeps its line structure in the log.
    if (text[i] != '\r' && text[i] != '\n') text[i] = '*';
  }
  return text;
}

bool IsHangupChunk(std::string_view chunk) {
  // The exact sizes keep these letters inside a longer block of relayed data from ending the call.
  // The comparison is case-sensitive, and the final extra byte is not examined.
  return chunk == "+++" || (chunk.size() == 4 && StartsWith(chunk, "ATH")) ||
         (chunk.size() == 7 && StartsWith(chunk, "ATH E1"));
}

// For example, 1,"IP","net" and a CR give context 1, access point net and params 0x7. Each field
// handled sets its own bit in params, so the record shows which ones were given.
ContextArgs ReadContextArgs(std::string_view args) {
  ContextArgs out;
  std::vector<std::string_view> fields;
  size_t pos = 0;
  for (;;) {
    size_t end = args.find_first_of(",\r", pos);
    if (end == std::string_view::npos) break;  // a last field without CR is dropped
    std::string_view field = args.substr(pos, end - pos);
    if (!field.empty()) {
      // The length includes the quotes, so an access point name has at most 29 characters. The
      // error is returned at once, even when fewer than three fields have been read.
      if (field.size() > kMaxField || fields.size() == kMaxFields) {
        out.error = true;
        return out;
      }
      fields.push_back(field);
    }
    if (args[end] == '\r') break;
    pos = end + 1;
  }
  if (fields.size() < 3) return out;
  platform::RilGprsContext context{};
  context.size = sizeof context;
  // Fields seven to ten are accepted but have no effect.
  for (size_t i = 0; i < fields.size() && i < 6; ++i) {
    std::string_view field = fields[i];
    switch (i) {
      case 0: {
        uint32_t id = 0;
        std::from_chars(field.data(), field.data() + field.size(), id);
        context.context_id = id;
        context.params |= 0x1;
        break;
      }
      case 1:
        context.protocol = 2;
        context.params |= 0x2;
        break;
      case 2: {
        // The first and last characters are dropped as the quotes without being compared. The size
        // test keeps size() - 2 from wrapping on a one-character field.
        std::string_view apn = field.size() >= 2 ? field.substr(1, field.size() - 2) : std::string_view();
        for (size_t k = 0; k < apn.size() && k < 63; ++k) {
          context.access_point[k] = static_cast<char16_t>(static_cast<unsigned char>(apn[k]));
        }
        context.params |= 0x4;
        break;
      }
      case 3:
        context.params |= 0x8;
        break;
      case 4:
        // The stored value is fixed; the field's own text is not read. The same holds for the
        // header compression below.
        context.data_compression = 1;
        context.params |= 0x10;
        break;
      case 5:
        context.header_compression = 1;
        context.params |= 0x20;
        break;
      default:
        break;
    }
  }
  out.context = context;
  return out;
}

// For example, "7,0,1" gives speed index 15, name index 1, element index 2 and params 0x7; "7"
// alone gives params 0x1.
std::optional<radio::tools::RilBearerSvcInfo> ReadBearerArgs(std::string_view args) {
  radio::tools::RilBearerSvcInfo bearer;
  bearer.params = 0;
  size_t pos = 0;
  for (int n = 0; n < 3; ++n) {
    int value = 0;
    auto [end, ec] = std::from_chars(args.data() + pos, args.data() + args.size(), value);
    // from_chars accepts a minus sign, and -1 would otherwise match index 0 of the tables. The
    // character is read last, once a successful parse has shown that pos is inside the text.
    if (ec != std::errc() || end == args.data() + pos || args[pos] == '-') return std::nullopt;
    pos = static_cast<size_t>(end - args.data());
    auto index = [value](const auto& table) -> std::optional<uint32_t> {
      for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] == value) return static_cast<uint32_t>(i);
      }
      return std::nullopt;
    };
    std::optional<uint32_t> found = n == 0 ? index(kSpeeds) : n == 1 ? index(kNames) : index(kElements);
    if (!found) return std::nullopt;
    if (n == 0) bearer.speed = *found;
    if (n == 1) bearer.name = *found;
    if (n == 2) bearer.connection_element = *found;
    bearer.params |= 1u << n;
    // Anything but a comma, such as the CR, ends the list, and the numbers read so far stand.
    if (pos >= args.size() || args[pos] != ',') break;
    ++pos;
    if (pos >= args.size() || std::isdigit(static_cast<unsigned char>(args[pos])) == 0) return std::nullopt;
  }
  return bearer;
}

std::string ReadDialText(std::string_view args) {
  // Without either character the search gives npos, and substr then takes the whole text.
  size_t end = args.find_first_of(";\r");
  std::string_view text = args.substr(0, end);
  return std::string(text.substr(0, kMaxDial));
}

std::optional<std::string> SignalAnswer(const uint8_t* data, uint32_t size) {
  // The last word read below starts at byte 20, so 24 bytes are needed.
  if (size < 24) return std::nullopt;
  uint32_t params = Word(data, size, 4);
  // 99 is the +CSQ value for "not known" and stays when the record does not mark its strength
  // fields as present.
  int rssi = 99;
  int ber = 99;
  if (params == 0x3F || (params & 0x1) != 0 || (params & 0x8) != 0) {
    auto strength = static_cast<int32_t>(Word(data, size, 8));
    auto minimum = static_cast<int32_t>(Word(data, size, 12));
    // Steps of two above the minimum: -71 with a minimum of -113 gives 42 / 2 = 21. The 64-bit
    // subtraction cannot overflow, whatever the two words hold.
    int64_t value = (static_cast<int64_t>(strength) - minimum) / 2;
    // Below the minimum is the weakest reading, 0; +CSQ has no negative values.
    rssi = value > 31 ? 99 : value < 0 ? 0 : static_cast<int>(value);
    uint32_t rate = Word(data, size, 20);
    for (size_t i = 0; i < kBitErrorRates.size(); ++i) {
      // Only an exact table value counts; any other rate leaves ber at 99.
      if (kBitErrorRates[i] == rate) ber = static_cast<int>(i);
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%d,%d", rssi, ber);
  return std::string(text) + std::string(kOk);
}

std::optional<std::string> AudioAnswer(const uint8_t* data, uint32_t size) {
  if (size < 4) return std::nullopt;
  char text[16];
  int n = std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(Word(data, size, 0)));
  std::string digits(text, static_cast<size_t>(n));
  // A 4-byte result holding 12345 is therefore answered as 1234.
  if (digits.size() > size) digits.resize(size);
  return digits + std::string(kOk);
}

std::optional<std::string> LengthTextAnswer(const uint8_t* data, uint32_t size) {
  if (size < 4) return std::nullopt;
  uint32_t length = Word(data, size, 0);
  // Subtracting from size, which is at least 4 here, avoids the wrap that length + 4 could have
  // with a huge length. A 10-byte result may carry at most 6 characters.
  if (length > size - 4) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(data) + 4, length) + std::string(kOk);
}

std::string ForwardedAnswer(const uint8_t* data, uint32_t size) {
  // Null data gives an empty text, whatever the size says. No OK is added, unlike in the other
  // builders.
  std::string text(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  // Only one zero is removed; any zeros before it stay in the text.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

}  // namespace tetherd
