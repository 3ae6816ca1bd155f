/*
 * Runs a simulated modem on two threads: Serve feeds bytes from the line to the interpreter and
 * writes back its answers, while Play carries out the scenario's steps in order. mutex_ guards the
 * interpreter and the script, and out_mutex_ guards the writes. Where both are needed, mutex_ is
 * taken first and out_mutex_ before mutex_ is released, so interpreter output reaches the line in
 * the order it was produced. Code holding out_mutex_ must not then wait for mutex_.
 */
#include "hardware/modem/modem.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <sstream>

#include "platform/kernel/clock.h"

namespace modem {
namespace {

// "+ZYLCTZV: " text of the host clock's time as the network sends it: UTC, zone 0, no daylight.
std::string NetworkTimeNow() {
  constexpr int64_t kUnixEpochIn1601Seconds = 11644473600;
  // The clock counts 100 ns ticks from 1601: 116444736000000000 ticks become 11644473600 seconds,
  // then 0 after the subtraction, which prints as 70/01/01,00:00:00.
  std::time_t seconds = static_cast<std::time_t>(platform::UtcNow100ns() / 10000000 - kUnixEpochIn1601Seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "\"%02d/%02d/%02d,%02d:%02d:%02d+0,0\"", utc.tm_year % 100, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is kept as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 'x':
        // Both hex digits must be present. Moving on by 2 leaves i on the second digit, and the
        // loop's own increment then steps past it.
        if (i + 2 < text.size()) {
          out.push_back(static_cast<char>(std::strtoul(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16)));
          i += 2;
        }
        break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

Modem::Modem(Line line) : line_(std::move(line)) {}

Modem::~Modem() { Stop(); }

Interpreter::Rule Modem::RuleOf(const Step& step) {
  Interpreter::Rule rule;
  rule.prefix = step.arg;
  rule.once = step.verb == "once";
  // The first space splits kind from text: "cme 10" gives kind "cme" and rest "10", while a bare
  // "ok" leaves rest empty.
  std::string kind = step.text.substr(0, step.text.find(' '));
  std::string rest = step.text.size() > kind.size() + 1 ? step.text.substr(kind.size() + 1) : "";
  // The final else stands for "cms", because LoadScenario rejects any kind not listed here.
  if (kind == "reply") rule.kind = Interpreter::Rule::Kind::kReply, rule.text = Unescape(rest);
  else if (kind == "ok") rule.kind = Interpreter::Rule::Kind::kOk;
  else if (kind == "error") rule.kind = Interpreter::Rule::Kind::kError;
  else if (kind == "silence") rule.kind = Interpreter::Rule::Kind::kSilence;
  else if (kind == "cme") rule.kind = Interpreter::Rule::Kind::kCme, rule.code = std::atoi(rest.c_str());
  else rule.kind = Interpreter::Rule::Kind::kCms, rule.code = std::atoi(rest.c_str());
  return rule;
}

void Modem::Start() {
  stop_ = false;
  {
    // The rules a scenario begins with hold before the first command line can arrive.
    std::lock_guard lock(mutex_);
    // Moves the index that Play continues from. With on, once, wait, on it stops at 2, so the last
    // rule is added only after the wait has been met.
    while (play_index_ < steps_.size() && (steps_[play_index_].verb == "on" || steps_[play_index_].verb == "once")) {
      interpreter_.AddRule(RuleOf(steps_[play_index_++]));
    }
    // A script made up of rules alone is finished here, since Play will find no step left to mark
    // as the last.
    if (play_index_ >= steps_.size()) scenario_done_ = true;
  }
  serve_thread_ = std::thread([this] { Serve(); });
  play_thread_ = std::thread([this] { Play(); });
}

// Joins both threads, so it must not be called from either of them. The joinable checks let the
// destructor run it again after an explicit Stop.
void Modem::Stop() {
  stop_ = true;
  cv_.notify_all();
  if (serve_thread_.joinable()) serve_thread_.join();
  if (play_thread_.joinable()) play_thread_.join();
}

bool Modem::LoadScenario(std::string_view script, int& bad_line) {
  // Parsing into a local list leaves the current script untouched when a line is refused.
  std::vector<Step> steps;
  std::istringstream in{std::string(script)};
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // Blank and comment lines count too, so bad_line is the line's 1-based position in the script.
    ++number;
    size_t start = raw.find_first_not_of(" \t");
    if (start == std::string::npos || raw[start] == '#') continue;
    std::string line = raw.substr(start);
    Step step;
    size_t sp = line.find(' ');
    step.verb = line.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    if (step.verb == "on" || step.verb == "once") {
      // on <prefix> <kind> [text]
      size_t a = rest.find(' ');
      // A rule needs both a prefix and a kind. As the prefix ends at the first space, a space
      // inside it has to be written as \x20.
      if (a == std::string::npos) {
        bad_line = number;
        return false;
      }
      step.arg = Unescape(rest.substr(0, a));
      step.text = rest.substr(a + 1);
      std::string kind = step.text.substr(0, step.text.find(' '));
      if (kind != "reply" && kind != "ok" && kind != "error" && kind != "silence" && kind != "cme" && kind != "cms") {
        bad_line = number;
        return false;
      }
    } else if (step.verb == "wait" || step.verb == "inject" || step.verb == "send" || step.verb == "garbage" ||
               step.verb == "delay" || step.verb == "sim" || step.verb == "register" || step.verb == "signal" ||
               step.verb == "ring" || step.verb == "data" || step.verb == "sms" || step.verb == "nitz") {
      step.arg = rest;
    } else if (step.verb != "drop" && step.verb != "hangup") {
      bad_line = number;
      return false;
    }
    steps.push_back(std::move(step));
  }
  std::lock_guard lock(mutex_);
  steps_ = std::move(steps);
  scenario_done_ = steps_.empty();
  cv_.notify_all();
  return true;
}

// Also returns true when the modem is stopped, so true alone doesn't prove that the script ran to
// its end.
bool Modem::WaitScenarioDone(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return scenario_done_ || stop_; });
}

bool Modem::WaitTranscript(size_t count, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return interpreter_.Transcript().size() >= count || stop_; });
}

std::vector<std::string> Modem::Transcript() {
  std::lock_guard lock(mutex_);
  return interpreter_.Transcript();
}

void Modem::WithInterpreter(const std::function<void(Interpreter&)>& fn) {
  std::lock_guard lock(mutex_);
  fn(interpreter_);
}

// The caller must hold out_mutex_; no lock is taken here.
void Modem::Emit(const std::string& bytes) {
  if (!bytes.empty()) line_.write(bytes);
}

void Modem::SendUnsolicited(std::string_view text) {
  std::string framed;
  std::unique_lock out(out_mutex_, std::defer_lock);
  {
    std::lock_guard lock(mutex_);
    framed = interpreter_.Unsolicited(text);
    // Locking the output before mutex_ is released keeps another thread's answer from slipping in
    // between framing and writing.
    out.lock();
  }
  Emit(framed);
}

// Call with mutex_ held. Only a change of state reaches the line's carrier callback, which
// therefore runs under that lock.
void Modem::SyncCarrier() {
  bool on = interpreter_.connected();
  if (on == carrier_) return;
  carrier_ = on;
  if (line_.carrier) line_.carrier(on);
}

void Modem::SetDataPeer(std::function<void(std::string_view)> peer) {
  std::lock_guard lock(mutex_);
  data_peer_ = std::move(peer);
}

bool Modem::SendData(std::string_view bytes) {
  std::unique_lock out(out_mutex_, std::defer_lock);
  {
    std::lock_guard lock(mutex_);
    // A hang-up has to take mutex_ and then out_mutex_, so once this check passes its answer can't
    // be written ahead of the data.
    if (!interpreter_.online()) return false;
    out.lock();
  }
  return line_.write(bytes);
}

void Modem::HangUpData() {
  std::string answer;
  std::unique_lock out(out_mutex_, std::defer_lock);
  {
    std::lock_guard lock(mutex_);
    answer = interpreter_.HangUpData();
    SyncCarrier();
    out.lock();
    // Wakes WaitOnline, whose condition may just have changed.
    cv_.notify_all();
  }
  Emit(answer);
}

bool Modem::Online() {
  std::lock_guard lock(mutex_);
  return interpreter_.online();
}

// Unlike the other waits, a stop gives false here, so the data step in Play doesn't send after
// Stop.
bool Modem::WaitOnline(bool online, uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return interpreter_.online() == online || stop_; }) &&
         !stop_;
}

void Modem::Serve() {
  std::string bytes;
  while (!stop_) {
    bytes.clear();
    // Short reads while online: the escape's trailing guard time is measured between them.
    if (!line_.read(bytes, 20)) break;
    std::string answer;
    std::string data;
    std::function<void(std::string_view)> peer;
    std::unique_lock out(out_mutex_, std::defer_lock);
    {
      std::lock_guard lock(mutex_);
      uint64_t now = platform::MonotonicMs();
      if (!bytes.empty()) answer = interpreter_.Feed(bytes, now);
      // Runs even when the read timed out with no bytes, so that guard time can elapse on a silent
      // line.
      answer += interpreter_.Tick(now);
      data = interpreter_.TakePeerData();
      // The callback is copied under the lock and called later without it, so it may use methods
      // that take mutex_.
      peer = data_peer_;
      SyncCarrier();
      out.lock();
      cv_.notify_all();
    }
    Emit(answer);
    // Must come before the data is handled: SendData locks out_mutex_ itself and would otherwise
    // block on this thread's own lock.
    out.unlock();
    if (data.empty()) continue;
    // With no peer set, the data is echoed to the sender if the modem is still online.
    if (peer) peer(data);
    else SendData(data);
  }
}

void Modem::Play() {
  size_t& index = play_index_;
  // Transcript position shared by all wait steps, so a later wait can't match an entry that an
  // earlier one has passed.
  size_t seen = 0;
  while (!stop_) {
    Step step;
    {
      std::unique_lock lock(mutex_);
      cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return stop_ || index < steps_.size(); });
      if (stop_) return;
      if (index >= steps_.size()) continue;
      // Copied because the step runs without the lock, while LoadScenario may replace steps_.
      step = steps_[index];
    }
    const std::string& v = step.verb;
    if (v == "on" || v == "once") {
      std::lock_guard lock(mutex_);
      interpreter_.AddRule(RuleOf(step));
    } else if (v == "wait") {
      std::unique_lock lock(mutex_);
      bool found = false;
      while (!stop_ && !found) {
        const auto& t = interpreter_.Transcript();
        for (; seen < t.size(); ++seen) {
          // Matches by prefix. With AT, ATD1, AT in the transcript, waiting for "ATD" stops at
          // entry 1 and sets seen to 2, so a following wait for "AT" matches entry 2.
          if (t[seen].compare(0, step.arg.size(), step.arg) == 0) {
            found = true;
            ++seen;
            break;
          }
        }
        // Waiting releases mutex_, which Serve needs in order to add to the transcript.
        if (!found) cv_.wait_for(lock, std::chrono::milliseconds(20));
      }
    } else if (v == "inject") {
      SendUnsolicited(Unescape(step.arg));
    } else if (v == "send") {
      // Bypasses the interpreter, so the bytes go out without the framing that inject gets.
      std::lock_guard out(out_mutex_);
      Emit(Unescape(step.arg));
    } else if (v == "garbage") {
      std::string bytes;
      // Takes two hex digits per byte with no separators; an odd last digit is ignored, so "FF0"
      // yields the single byte FF.
      for (size_t i = 0; i + 1 < step.arg.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::strtoul(step.arg.substr(i, 2).c_str(), nullptr, 16)));
      }
      std::lock_guard out(out_mutex_);
      Emit(bytes);
    } else if (v == "delay") {
      std::unique_lock lock(mutex_);
      // Negative delays are clamped to 0 before the conversion to unsigned, which would turn them
      // into very long ones.
      const auto ms = static_cast<uint32_t>(std::max(0, std::atoi(step.arg.c_str())));
      platform::WaitUntil(lock, cv_, platform::DeadlineAfterMs(ms), [&] { return stop_.load(); });
    } else if (v == "drop") {
      line_.drop();
    } else if (v == "hangup") {
      HangUpData();
    } else if (v == "data") {
      // The limit is 2147483647 ms, nearly 25 days, so in practice this waits until the modem is
      // online or stopped.
      if (WaitOnline(true, 0xFFFFFFFF / 2)) SendData(Unescape(step.arg));
    } else if (v == "sim") {
      std::lock_guard lock(mutex_);
      auto& sim = interpreter_.sim();
      sim.lock = step.arg == "pin" ? SimCard::Lock::kPin
               : step.arg == "puk" ? SimCard::Lock::kPuk
               : step.arg == "absent" ? SimCard::Lock::kAbsent : SimCard::Lock::kReady;
    } else if (v == "register") {
      int status = std::atoi(step.arg.c_str());
      int mode;
      std::string location;
      {
        // Values are copied out in this block because SendUnsolicited takes mutex_ itself and must
        // be called after it is released.
        std::lock_guard lock(mutex_);
        interpreter_.network().status = status;
        mode = interpreter_.network().creg_mode;
        location = interpreter_.RegistrationLocation();
      }
      // Mode 2 reports the serving cell with the status.
      if (mode > 0) SendUnsolicited("+CREG: " + std::to_string(status) + (mode == 2 ? "," + location : ""));
    } else if (v == "nitz") {
      SendUnsolicited("+ZYLCTZV: " + (step.arg == "now" ? NetworkTimeNow() : step.arg));
    } else if (v == "signal") {
      std::lock_guard lock(mutex_);
      interpreter_.network().rssi = std::atoi(step.arg.c_str());
    } else if (v == "ring") {
      {
        // The call is recorded before it is announced, so a command sent in reply to the ring
        // already finds it.
        std::lock_guard lock(mutex_);
        interpreter_.AddCall(1, 4, step.arg);
      }
      SendUnsolicited("+CRING: VOICE");
      SendUnsolicited("+CLIP: \"" + step.arg + "\",129");
    } else if (v == "sms") {
      std::string result;
      {
        std::lock_guard lock(mutex_);
        result = interpreter_.DeliverSms(step.arg);
      }
      if (!result.empty()) SendUnsolicited(result);
    }
    std::lock_guard lock(mutex_);
    // The index advances only after the step has run, so scenario_done_ also covers the effects of
    // the last step.
    if (++index >= steps_.size()) {
      scenario_done_ = true;
      cv_.notify_all();
    }
  }
}

}  // namespace modem
