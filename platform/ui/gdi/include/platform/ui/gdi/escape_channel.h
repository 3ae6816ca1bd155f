// ExtEscape between the processes of a device: the process that hosts the display driver serves
// its escape handler on <device>/display.sock; ExtEscape in a process without a handler of its own
// carries the call there. The answer, the driver's last error and the output buffer come back.
//
// Buffers travel up to kMaxEscapeBuffer bytes each (longer ones are cut to that; no escape record
// comes near it). The output buffer travels both ways, so bytes the driver leaves alone stay as
// the caller had them. Only processes of the server's own user are served; the socket is
// owner-only.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "platform/ui/gdi/draw.h"

namespace platform::ui::gdi {

inline constexpr size_t kMaxEscapeBuffer = 64 * 1024;

std::filesystem::path DisplayEscapeSocketPath();

// What the serving process answered; nullopt when no process serves the device's escapes.
// Sets this thread's last error to the driver's when the driver set one.
std::optional<int> RemoteDisplayEscape(int escape, std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

// Runs in the calling process after each remote escape, with the answer and the output buffer as
// it came back, before RemoteDisplayEscape returns: a layer of this process turns what the answer
// names in the serving process (a frame pointer) into what it is here. One per process; empty
// removes it. Runs on the caller's thread.
using RemoteEscapeFilter = std::function<void(int escape, int answer, std::span<std::uint8_t> out)>;
void SetRemoteEscapeFilter(RemoteEscapeFilter filter);

class EscapeServer {
 public:
  // Runs `handler` on a thread per connection; the handler's last error goes back to the caller.
  explicit EscapeServer(EscapeHandler handler);
  ~EscapeServer();  // Stop()
  EscapeServer(const EscapeServer&) = delete;
  EscapeServer& operator=(const EscapeServer&) = delete;

  // False when the socket cannot be bound or another live server answers on it.
  bool Start(const std::filesystem::path& path = DisplayEscapeSocketPath());
  void Stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::ui::gdi
