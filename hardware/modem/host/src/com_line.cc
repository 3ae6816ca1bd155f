/*
 * Wraps a serial far end as a Line whose callbacks keep the port and the shared drop flag alive.
 */
#include "hardware/modem/host/com_line.h"

namespace modem {

Line ComLine(std::shared_ptr<platform::serial::FarEnd> far_end, std::shared_ptr<std::atomic<bool>> dropped) {
  Line line;
  line.write = [far_end, dropped](std::string_view bytes) { return !*dropped && far_end->Write(bytes); };
  line.read = [far_end, dropped](std::string& out, uint32_t timeout_ms) {
    if (*dropped) return false;
    out += far_end->Read(timeout_ms);
    // Checked again because a drop can come during the read; bytes already appended stay in out.
    return !*dropped;
  };
  line.drop = [dropped] { *dropped = true; };
  line.carrier = [far_end](bool on) { far_end->SetCarrier(on); };
  return line;
}

}  // namespace modem
