// The side effects of parsed results on the board and the shell: the LED request, the message
// program and "rs.exe", and the "Radio Fatal" box. None of them may hold the reader up: the box
// is shown on a thread of its own and the delayed program start waits on a helper thread.
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/families/sms/commands/parse.h"

namespace ril {
namespace {

// Delay between a display state and the start of the message program.
constexpr uint32_t kMessageProgramDelayMs = 3000;
// Delayed starts that may wait at once; a modem that floods display states gets no more.
constexpr size_t kMaxPendingStarts = 8;

std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

}  // namespace

void RilDriver::SetBoard(std::shared_ptr<BoardServices> board) { board_services_ = std::move(board); }

void RilDriver::ApplyBoardActions(const Response& r) {
  // Every circuit registration report asks for the LED: its code tells registered or not.
  for (const BoardAction& action : r.board) {
    if (action.kind == BoardAction::Kind::kLed) registered_ = action.code == 0x80001;
  }
  if (!board_services_) return;
  for (const BoardAction& action : r.board) {
    switch (action.kind) {
      case BoardAction::Kind::kLed:
        SendIndicator(action.code);
        break;
      case BoardAction::Kind::kMessageProgram:
        StartProgramLater(u"ZYLMessage.exe", Widen(action.text), kMessageProgramDelayMs);
        break;
      case BoardAction::Kind::kFatalBox:
        if (Board().debug_flags & kDebugFatalBox) ShowFatalBox(action.text);
        break;
    }
  }
}

std::optional<uint32_t> IndicatorIoctl(uint32_t code) {
  static constexpr uint32_t kForwarded[] = {0x20000,  0x20001,  0x40000,  0x40004,  0x40008,  0x80000,
                                            0x80001,  0x80002,  0x200000, 0x200001, 0x220000, 0x220001,
                                            0x220002, 0x400000, 0x400001, 0x800000, 0x800001};
  if (code == 0x2000000 || code == 0x2000001) return kIoctlSetVibrator;
  for (uint32_t forwarded : kForwarded) {
    if (forwarded == code) return kIoctlSetLed;
  }
  return std::nullopt;
}

void RilDriver::SendIndicator(uint32_t code) {
  if (!board_services_ || !IndicatorIoctl(code)) return;
  LedRequest request;
  request.code = code;
  uint32_t error = 0;
  if (!board_services_->SendLedRequest(request, error)) {
    Trace("<RIL>SendLedRequest(0x%x) failed, error %u\r\n", code, error);
  }
}

bool RilDriver::OpenRadioTrace(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "ab"), &std::fclose);
  if (!file) return false;
  std::lock_guard lock(radio_trace_mutex_);
  radio_trace_ = std::move(file);
  return true;
}

void RilDriver::WriteRadioTraceLine(std::string_view text) {
  std::lock_guard lock(radio_trace_mutex_);
  if (!radio_trace_) return;
  std::fwrite(text.data(), 1, text.size(), radio_trace_.get());
  std::fflush(radio_trace_.get());
}

void RilDriver::WriteTimestampedLog() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  WriteRadioTraceLine(sms::TraceStamp(now.wHour, now.wMinute, now.wSecond));
}

bool RilDriver::StartProgram(const std::u16string& program, const std::u16string& arguments) {
  if (!board_services_) return true;
  uint32_t error = 0;
  if (board_services_->StartProgram(program, arguments, error)) return true;
  std::string line = Narrow(program);
  if (!arguments.empty()) line += " " + Narrow(arguments);
  Trace("<RIL>Cannot start %s, error %u\r\n", line.c_str(), error);
  return false;
}

void RilDriver::StartProgramLater(std::u16string program, std::u16string arguments, uint32_t delay_ms) {
  std::lock_guard lock(helpers_mutex_);
  // Helpers that are done are joined here, so a modem that repeats the result cannot pile them up.
  helpers_.remove_if([](Helper& h) {
    if (!h.done->load()) return false;
    h.thread.join();
    return true;
  });
  if (helpers_.size() >= kMaxPendingStarts) {
    Trace("<RIL>Too many programs waiting to start, %s dropped\r\n", Narrow(program).c_str());
    return;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The delay counts from the result, not from the moment the helper gets to run.
  uint64_t due_ms = platform::MonotonicMs() + delay_ms;
  helpers_.push_back({std::thread([this, program = std::move(program), arguments = std::move(arguments), due_ms,
                                   done] {
                        uint64_t now = platform::MonotonicMs();
                        uint32_t left = now < due_ms ? static_cast<uint32_t>(due_ms - now) : 0;
                        // The driver's exit ends the wait and the program is not started.
                        if (!exit_event_.Wait(left)) StartProgram(program, arguments);
                        done->store(true);
                      }),
                      done});
}

void RilDriver::ShowFatalBox(const std::string& line) {
  // One box at a time: a modem that repeats its fatal line must not pile up boxes and threads.
  if (fatal_box_open_->exchange(true)) {
    Trace("<RIL>Radio Fatal box already open\r\n");
    return;
  }
  // The box stays until someone answers it; the thread owns what it uses, not the driver.
  std::thread([board = board_services_, open = fatal_box_open_, text = Widen(line)] {
    board->ShowMessageBox(text, u"Radio Fatal");
    open->store(false);
  }).detach();
}

void RilDriver::JoinHelpers() {
  std::list<Helper> helpers;
  {
    std::lock_guard lock(helpers_mutex_);
    helpers.swap(helpers_);
  }
  for (Helper& h : helpers) h.thread.join();
}

}  // namespace ril
