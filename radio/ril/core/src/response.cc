/*
 * Cuts the modem's byte stream into responses and maps its error codes to driver errors.
 * ResponseSplitter::Feed appends new bytes to pending_, has ParseResponse try the front of it, and
 * removes what each response consumed until nothing complete is left. Unfinished bytes and the
 * after-timeout mark stay in the splitter for the next call, so reads must be fed in order. The
 * error tables are searched by bisection, and their order is checked at compile time.
 */
#include "radio/ril/core/response.h"

#include <algorithm>
#include <cstring>

#include "radio/ril/core/parse.h"

namespace ril {
namespace {

constexpr ValueRow kCmeErrors[] = {
    {0, 0x81000501},   {1, 0x81000502},   {2, 0x81000503},   {3, 0x81000704},   {4, 0x81000705},
    {5, 0x81000106},   {6, 0x81000107},   {7, 0x81000108},   {10, 0x81000209},  {11, 0x8100010a},
    {12, 0x8100010b},  {13, 0x8100020c},  {14, 0x8100020d},  {15, 0x8100020e},  {16, 0x8100010f},
    {17, 0x81000110},  {18, 0x81000111},  {20, 0x81000912},  {21, 0x81000913},  {22, 0x81000914},
    {23, 0x81000915},  {24, 0x81000816},  {25, 0x81000817},  {26, 0x81000818},  {27, 0x81000819},
    {30, 0x8100031a},  {31, 0x8100041b},  {32, 0x8100031c},  {40, 0x8100011d},  {41, 0x8100011e},
    {42, 0x8100011f},  {43, 0x81000120},  {44, 0x81000121},  {45, 0x81000122},  {46, 0x81000123},
    {47, 0x81000124},  {100, 0x81000501}, {257, 0x81000704}, {350, 0x810000f0}, {351, 0x810000f1},
    {352, 0x810000f2}, {353, 0x810000f3}, {354, 0x810000f4}, {355, 0x810000f5}, {356, 0x810000f6},
    {512, 0x81000057}, {515, 0x81000056},
};
static_assert(std::size(kCmeErrors) == 47);

constexpr ValueRow kCmePacketErrors[] = {
    {103, 0x81000e61}, {106, 0x81000e62}, {107, 0x81000e63}, {111, 0x81000e64},
    {112, 0x81000e65}, {113, 0x81000e66}, {132, 0x81000e67}, {133, 0x81000e68},
    {134, 0x81000e69}, {148, 0x81000e6c}, {149, 0x81000e6a}, {150, 0x81000e6b},
};
static_assert(std::size(kCmePacketErrors) == 12);

constexpr ValueRow kCmsErrors[] = {
    {1, 0x81000b3f},   {8, 0x81000340},   {10, 0x81000341},  {21, 0x81000b42},  {27, 0x81000b43},
    {28, 0x81000344},  {29, 0x81000645},  {30, 0x81000346},  {38, 0x81000447},  {41, 0x81000448},
    {42, 0x81000449},  {43, 0x8100004a},  {50, 0x8100064b},  {69, 0x8100064c},  {81, 0x8100084d},
    {95, 0x8100084e},  {96, 0x8100084f},  {97, 0x81000650},  {98, 0x81000651},  {99, 0x81000652},
    {111, 0x81000453}, {127, 0x81000454}, {128, 0x81000625}, {129, 0x81000a26}, {130, 0x81000a27},
    {143, 0x81000a28}, {144, 0x81000a29}, {145, 0x81000a2a}, {159, 0x81000a2b}, {160, 0x81000a2c},
    {161, 0x81000a2d}, {175, 0x81000a2e}, {176, 0x81000a2f}, {192, 0x81000a30}, {193, 0x81000a31},
    {194, 0x81000a32}, {195, 0x81000a33}, {196, 0x81000a34}, {197, 0x81000a35}, {198, 0x81000a36},
    {199, 0x81000a37}, {208, 0x81000938}, {209, 0x81000239}, {210, 0x81000501}, {211, 0x81000912},
    {212, 0x8100023a}, {213, 0x8100023b}, {300, 0x81000501}, {301, 0x8100063c}, {302, 0x81000704},
    {303, 0x81000705}, {304, 0x8100083d}, {305, 0x8100083d}, {310, 0x81000209}, {311, 0x8100010a},
    {312, 0x81000106}, {313, 0x8100020c}, {314, 0x8100020d}, {315, 0x8100020e}, {316, 0x8100010b},
    {317, 0x81000110}, {318, 0x81000111}, {320, 0x81000915}, {321, 0x81000913}, {322, 0x81000912},
    {330, 0x81000a3e}, {331, 0x8100031a}, {332, 0x8100041b}, {512, 0x81000455}, {513, 0x81000455},
    {514, 0x81000455}, {515, 0x81000056},
};
static_assert(std::size(kCmsErrors) == 72);

// Ordered by the key, so that the binary search works: a table out of order would silently miss.
constexpr bool Sorted(const ValueRow* rows, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    // Equal neighbours are refused too, so a key cannot appear twice with different values.
    if (rows[i - 1].key >= rows[i].key) return false;
  }
  return true;
}
static_assert(Sorted(kCmeErrors, std::size(kCmeErrors)));
static_assert(Sorted(kCmePacketErrors, std::size(kCmePacketErrors)));
static_assert(Sorted(kCmsErrors, std::size(kCmsErrors)));

// A numeric result code ends in a bare carriage return. If a line feed follows, the digit belongs
// to an ordinary text line such as "0\r\n" and is not a result.
bool EndsLine(const std::string& text, size_t token_end) {
  return token_end >= text.size() || text[token_end] != '\n';
}

}  // namespace

// Returns 0 unless this is an error response carrying exactly four bytes. The copy avoids reading
// an integer from a possibly unaligned address.
uint32_t Response::Error() const {
  if (code != kResultError || data.size() != 4) return 0;
  uint32_t e;
  std::memcpy(&e, data.data(), 4);
  return e;
}

// The packet table is consulted only if the general one has no entry: 10 is found in the first and
// gives 0x81000209, 103 is found in the second and gives 0x81000e61. A code in neither becomes
// kEFail.
uint32_t CmeErrorToDriverError(uint32_t code) {
  uint32_t v = 0;
  if (LookupValueInTable(code, kCmeErrors, std::size(kCmeErrors), v)) return v;
  if (LookupValueInTable(code, kCmePacketErrors, std::size(kCmePacketErrors), v)) return v;
  return kEFail;
}

uint32_t CmsErrorToDriverError(uint32_t code) {
  uint32_t v = 0;
  return LookupValueInTable(code, kCmsErrors, std::size(kCmsErrors), v) ? v : kEFail;
}

// The codes fall into groups: 4 and 12 give 0x81000704, 7 gives 0x81000819, and 15 gives kEFail.
uint32_t ExtErrorToDriverError(int32_t code) {
  if (code == -1 || (code >= 0 && code <= 4) || (code >= 12 && code <= 14)) return 0x81000704;
  if (code >= 5 && code <= 11) return 0x81000819;
  return kEFail;
}

// Looks for a numeric result first, then for the verbose form, and for ok also for an input
// prompt. On success consumed is the offset just after the result, so any text before it belongs
// to the same response.
bool ParseFinalResult(Response& response, bool ok, size_t& consumed) {
  std::string& text = response.text;
  const char* token = ok ? "0\r" : "4\r";
  // An error right after an ADC report counts as OK (the modem's ADC query ends that way).
  if (text.find("ADC") != std::string::npos) {
    size_t at = text.find("\n4\r");
    // Overwriting one character keeps the length, so offsets into the text still match the
    // splitter's pending bytes.
    if (at != std::string::npos) text[at + 1] = '0';
  }
  // Clamped because compare throws when its start lies beyond the end of the text.
  size_t start = std::min(response.parse_start, text.size());
  size_t end = std::string::npos;
  if (text.compare(start, 2, token) == 0 && EndsLine(text, start + 2)) {
    end = start + 2;
  } else {
    for (size_t at = text.find(token, start + 1); at != std::string::npos; at = text.find(token, at + 1)) {
      // The digit must start a line, or the end of a number such as "10\r" would pass for a
      // result. In "\r\n0\r" the 0 at offset 2 follows a line feed, so the response ends at 4. The
      // search began at start + 1, so at - 1 is a valid index.
      char before = text[at - 1];
      if (EndsLine(text, at + 2) && (before == '\r' || before == '\n')) {
        end = at + 2;
        break;
      }
    }
  }
  if (end == std::string::npos) {
    const char* verbose = ok ? "\r\nOK\r\n" : "\r\nERROR\r\n";
    size_t at = text.find(verbose);
    if (at != std::string::npos) {
      end = at + std::strlen(verbose);
    } else if (ok && (text.rfind("> \r", 0) == 0 || text.rfind("\r\n> ", 0) == 0)) {
      end = text.rfind("> \r", 0) == 0 ? 3 : 4;
    }
  }
  if (end == std::string::npos) return false;
  response.flags &= ~kResponseUnsolicited;
  if (ok) {
    response.code = kResultOk;
    response.data.clear();
  } else {
    response.SetError(kEFail);
  }
  consumed = end;
  return true;
}

// The order matters: ParseUnsolicited gets the first look, and the ok pass runs before the error
// pass, so an ADC answer rewritten to 0 is reported as success.
bool ParseResponse(Response& response, ParserState& state, size_t& consumed) {
  return ParseUnsolicited(response, state, consumed) || ParseFinalResult(response, true, consumed) ||
         ParseFinalResult(response, false, consumed);
}

namespace {

// The restart banner is recognised anywhere in the pending bytes and its answer takes all of them
// up to it. Returns the end of the whole lines before the banner's line when they hold more than
// line ends, else 0.
size_t LinesBeforeRestartBanner(const std::string& pending) {
  size_t banner = pending.find("AT-Command Interpreter ready");
  if (banner == std::string::npos) return 0;
  size_t eol = pending.rfind("\r\n", banner);
  if (eol == std::string::npos) return 0;
  size_t end = eol + 2;
  // Line ends alone are not a response: for "\r\n" followed by the banner, the first other
  // character is at 2, equal to end, so the result is 0.
  if (pending.find_first_not_of("\r\n") >= end) return 0;
  return end;
}

}  // namespace

// One read can yield several responses or none. The returned ones are in stream order, and each
// holds only its own bytes.
std::vector<Response> ResponseSplitter::Feed(std::string_view bytes, ParserState& state) {
  std::vector<Response> out;
  pending_.append(bytes);
  while (!pending_.empty()) {
    // The mark goes to the first response tried in this round and is put back below if that
    // response is still incomplete.
    uint32_t flags = after_timeout_ ? uint32_t{kResponseAfterTimeout} : 0u;
    after_timeout_ = false;
    Response response;
    size_t consumed = 0;
    // A response that came before a restart banner in the same read (the modem answered, then
    // restarted) is parsed on its own first, as if the read had ended there, so that the
    // banner's answer does not swallow it.
    bool parsed = false;
    if (size_t before = LinesBeforeRestartBanner(pending_)) {
      response.text = pending_.substr(0, before);
      response.flags = flags;
      // A parse that consumes nothing counts as a failure, since pending_ would not shrink and the
      // loop would not end.
      parsed = ParseResponse(response, state, consumed) && consumed != 0;
    }
    if (!parsed) {
      // Starts from a fresh object because the failed attempt may have changed the text or other
      // fields.
      response = Response{};
      response.text = pending_;
      response.flags = flags;
      consumed = 0;
      parsed = ParseResponse(response, state, consumed) && consumed != 0;
    }
    if (!parsed) {
      // With no command waiting, a whole line that nothing recognises is noise: drop it so that
      // it is not glued to the next answer. A message header waits for its PDU line.
      size_t eol = pending_.find("\r\n");
      if (!state.command_pending && eol != std::string::npos && !AwaitsNextLine(pending_)) {
        Response dropped;
        dropped.text = pending_.substr(0, eol + 2);
        // The line is still returned, marked as log-only, so that it can be traced.
        dropped.flags = kResponseLogOnly;
        pending_.erase(0, eol + 2);
        out.push_back(std::move(dropped));
        continue;
      }
      if (pending_.size() > kMaxPending) {
        // Keeps only the unfinished last line, which may be the start of a valid answer. Without
        // any line end, everything is dropped.
        size_t cut = pending_.find_last_of("\r\n");
        pending_.erase(0, cut == std::string::npos ? pending_.size() : cut + 1);
      }
      if (response.flags & kResponseAfterTimeout) after_timeout_ = true;
      break;
    }
    // The text was a copy from the front of pending_, so the same count trims the response and
    // removes its bytes from the buffer. Whatever follows is parsed in the next round.
    response.text.resize(consumed);
    pending_.erase(0, consumed);
    out.push_back(std::move(response));
  }
  return out;
}

}  // namespace ril
