// The SIM's toolkit application: the scripted proactive commands, the phone's terminal responses
// and envelopes, and the image files the icons of the commands name.
#include <algorithm>
#include <cctype>

#include "hardware/modem/interpreter.h"

namespace modem {
namespace {

std::string UpperHex(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// An empty text or an odd number of digits is refused, so "+GTKR=" without data is an error and
// leaves no record of itself.
bool IsHex(std::string_view text) {
  return !text.empty() && text.size() % 2 == 0 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Unquoted(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return std::string(text);
}

}  // namespace

void AddToolkitImages(SimCard& sim) {
  constexpr uint32_t kRecord = 20;
  // Two records of 20 bytes, filled with FF first, so that the bytes after each 10-byte descriptor
  // stay FF.
  std::string img(2 * kRecord, '\xFF');
  // Instances, width, height, coding, file, offset, length.
  const char basic[] = {1, 8, 8, 0x11, 0x4F, 0x01, 0, 0, 0, 10};
  const char colour[] = {1, 5, 3, 0x21, 0x4F, 0x02, 0, 0, 0, 22};
  img.replace(0, sizeof basic, basic, sizeof basic);
  img.replace(kRecord, sizeof colour, colour, sizeof colour);
  // The image strings below carry explicit lengths because they hold zero bytes. 22 is 6 header
  // bytes, 4 of points and 12 of colour table. A point byte 1B is 00 01 10 11, the four colours in
  // order.
  sim.files[0x4F20] = {kRecord, img};
  // A frame: the border points set.
  sim.files[0x4F01] = {0, std::string("\x08\x08\xFF\x81\x81\x81\x81\x81\x81\xFF", 10)};
  // Width, height, 2 bits a point, 4 colours, colour table at 10; 15 points in 4 bytes; the table
  // black, red, green, blue.
  sim.files[0x4F02] = {0, std::string("\x05\x03\x02\x04\x00\x0A"
                                      "\x1B\x1B\x1B\x00"
                                      "\x00\x00\x00\xFF\x00\x00\x00\xFF\x00\x00\x00\xFF",
                                      22)};
}

// Sends script steps until one needs the phone: a step awaiting a response, an envelope step or
// the end of the script. While a response is pending it returns an empty string.
std::string Interpreter::StartToolkit() {
  Toolkit& t = toolkit_;
  std::string out;
  while (!t.waiting_response && t.next < t.script.size()) {
    const Toolkit::Step& step = t.script[t.next];
    // The phone speaks first here, so waiting_response stays false and +GTKE moves the script on.
    if (step.kind == Toolkit::Step::Kind::kEnvelope) break;
    const bool notification = step.kind == Toolkit::Step::Kind::kNotification;
    out += Unsolicited((notification ? "+GTKN: " : "+GTKI: ") + step.hex);
    // A notice the terminal does not answer: the next step follows at once.
    if (notification && step.expect.empty()) {
      ++t.next;
      continue;
    }
    // `next` stays on this step, because +GTKR still compares the response with its `expect`.
    t.waiting_response = true;
  }
  return out;
}

std::optional<bool> Interpreter::ExecuteToolkit(const std::string& name, const std::string& args, std::string& out) {
  Toolkit& t = toolkit_;
  // True means that the step fits by kind, even when the contents differ: that is noted in
  // `mismatches` and the script goes on. An empty expectation takes any contents.
  auto check = [&](Toolkit::Step::Kind kind, const std::string& got, const std::string& expected) {
    // A notification that has an `expect` also waits for +GTKR, so it counts as a command here.
    const bool answered = kind == Toolkit::Step::Kind::kCommand && t.next < t.script.size() &&
                          t.script[t.next].kind == Toolkit::Step::Kind::kNotification;
    if (t.next >= t.script.size() || (t.script[t.next].kind != kind && !answered)) {
      t.mismatches.push_back("unexpected " + got);
      return false;
    }
    if (!expected.empty() && UpperHex(expected) != got) t.mismatches.push_back("expected " + expected + " got " + got);
    return true;
  };
  if (name == "+GTKR") {
    std::string hex = UpperHex(Unquoted(args));
    if (!IsHex(hex)) return false;
    t.responses.push_back(hex);
    // Indexing the script relies on waiting_response being set only while `next` is inside it.
    if (t.waiting_response && check(Toolkit::Step::Kind::kCommand, hex, t.script[t.next].expect)) {
      t.waiting_response = false;
      ++t.next;
      // The next step's lines go to after_final_, apart from this command's own `out`.
      after_final_ += StartToolkit();
    } else if (!t.waiting_response) {
      t.mismatches.push_back("unexpected " + hex);
    }
    return true;
  }
  if (name == "+GTKE") {
    std::string hex = UpperHex(Unquoted(args));
    if (!IsHex(hex)) return false;
    t.envelopes.push_back(hex);
    std::string answer = "0";
    // An envelope out of turn is recorded and answered "0", without a mismatch and without moving
    // the script.
    if (!t.waiting_response && t.next < t.script.size() && t.script[t.next].kind == Toolkit::Step::Kind::kEnvelope) {
      check(Toolkit::Step::Kind::kEnvelope, hex, t.script[t.next].hex);
      if (!t.script[t.next].answer.empty()) answer = t.script[t.next].answer;
      ++t.next;
      after_final_ += StartToolkit();
    }
    out += Info("+GTKE: " + answer);
    return true;
  }
  if (name == "%SATE") {
    std::string hex = UpperHex(Unquoted(args));
    if (!IsHex(hex)) return false;
    t.event_downloads.push_back(hex);
    return true;
  }
  if (name == "+GTKT") {
    t.terminations.push_back(args);
    return true;
  }
  if (name == "+GTKD") {
    t.call_setups.push_back(args);
    return true;
  }
  // No value means that the name is not a toolkit command; false means a known one with bad data.
  return std::nullopt;
}

}  // namespace modem
