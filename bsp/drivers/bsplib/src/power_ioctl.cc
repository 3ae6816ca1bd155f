/*
 * Answers the power IOCTLs for a stream driver from a state word the caller owns. The switch
 * checks the buffer, copies the answer and sets the result; a code it does not know returns false
 * with nothing written, so the driver can handle it itself.
 */
#include "bsp/bsplib/power_ioctl.h"

#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp {

bool AnswerPowerIoctl(DWORD code, const BYTE*, DWORD, BYTE* out, DWORD out_length,
                      DWORD* actual_out, DWORD* power_state, BOOL* result) {
  // Returns true because the code was recognised; the failure travels in *result and the last
  // error.
  auto fail = [&](DWORD error) {
    SetLastError(error);
    *result = FALSE;
    return true;
  };
  switch (code) {
    case IOCTL_POWER_CAPABILITIES: {
      if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
      if (out_length < sizeof(PowerCapabilities)) return fail(ERROR_INSUFFICIENT_BUFFER);
      PowerCapabilities caps{};
      // Bits 0 and 4, for D0 and D4.
      caps.DeviceDx = 0x11;
      std::memcpy(out, &caps, sizeof caps);
      if (actual_out) *actual_out = sizeof caps;
      *result = TRUE;
      return true;
    }
    case IOCTL_POWER_SET: {
      if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
      if (out_length < sizeof(DWORD)) return fail(ERROR_INSUFFICIENT_BUFFER);
      DWORD state = 0;
      // The requested state arrives in the output buffer, and the state chosen goes back the same
      // way: a request for 2 returns 4. memcpy avoids assuming the buffer is aligned.
      std::memcpy(&state, out, sizeof state);
      if (state > kD4) return fail(ERROR_INVALID_PARAMETER);
      state = state == kD0 ? kD0 : kD4;
      std::memcpy(out, &state, sizeof state);
      *power_state = state;
      if (actual_out) *actual_out = sizeof state;
      *result = TRUE;
      return true;
    }
    case IOCTL_POWER_GET: {
      if (out == nullptr) return fail(ERROR_INVALID_PARAMETER);
      if (out_length < sizeof(DWORD)) return fail(ERROR_INSUFFICIENT_BUFFER);
      std::memcpy(out, power_state, sizeof(DWORD));
      if (actual_out) *actual_out = sizeof(DWORD);
      *result = TRUE;
      return true;
    }
    // Agrees to any change without looking at the buffers or setting *actual_out.
    case IOCTL_POWER_QUERY:
      *result = TRUE;
      return true;
    default:
      return false;
  }
}

}  // namespace bsp
