// The simulated modem's line on the far end of a device COM port (platform serial ports): what
// the phone writes to the port reaches the modem, what the modem sends the phone reads.
#pragma once

#include <atomic>
#include <memory>

#include "hardware/modem/modem.h"
#include "platform/serial/serial.h"

namespace modem {

// A line over `far_end`; a scenario drop sets `*dropped` and the line reads as gone.
Line ComLine(std::shared_ptr<platform::serial::FarEnd> far_end, std::shared_ptr<std::atomic<bool>> dropped);

}  // namespace modem
