/*
 * Carries the user interface's requests and answers to the service over one handle, which Open
 * gets and Close gives up. Operations run through Control, which refuses when no handle is open;
 * Fetch calls the device itself because it needs the returned byte count. False stands for both a
 * closed handle and a failed call.
 */
#include "radio/apps/proactorui/device.h"

#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "radio/services/proactord/protocol.h"

namespace proactorui {

using namespace proactord;

// An earlier handle is unregistered and closed first. If registering fails the result is false but
// the handle stays open until Close.
bool CStkDevice::Open(HWND window) {
  Close();
  handle_ = CreateFile(u"AP15:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  return SetUiWindow(window);
}

// Unregistering goes through the handle, so it has to come before CloseHandle.
void CStkDevice::Close() {
  if (handle_ == INVALID_HANDLE_VALUE) return;
  SetUiWindow(nullptr);
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
}

bool CStkDevice::Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size) {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  DWORD actual = 0;
  return DeviceIoControl(handle_, code, const_cast<void*>(in), in_size, out, out_size, &actual, nullptr) != FALSE;
}

bool CStkDevice::SetUiWindow(HWND window) {
  const auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
  uint8_t bytes[8];
  std::memcpy(bytes, &id, sizeof bytes);
  return Control(IOCTL_STK_SET_UI_WINDOW, bytes, sizeof bytes, nullptr, 0);
}

bool CStkDevice::GetMenuSize(uint32_t& size) {
  return Control(IOCTL_STK_GET_MENU_SIZE, nullptr, 0, &size, sizeof size);
}

bool CStkDevice::GetMenuItemNextAction(uint8_t index, uint8_t& action) {
  return Control(IOCTL_STK_GET_MENU_ITEM_NEXT_ACTION, &index, 1, &action, 1);
}

// Cuts `out` to what the device returned: 24 bytes for a size of 40 leaves 24, so the record
// readers see a short record as short.
bool CStkDevice::Fetch(DWORD code, uint32_t size, std::vector<uint8_t>& out) {
  out.assign(size, 0);
  DWORD actual = 0;
  if (handle_ == INVALID_HANDLE_VALUE || size == 0) return false;
  if (!DeviceIoControl(handle_, code, nullptr, 0, out.data(), size, &actual, nullptr)) return false;
  out.resize(actual < size ? actual : size);
  return true;
}

bool CStkDevice::SelectItem(uint8_t index, uint8_t action) {
  const uint8_t in[2] = {index, action};
  return Control(IOCTL_STK_SELECT_ITEM, in, sizeof in, nullptr, 0);
}

// Packs the result byte, a u32 count without terminator, then the units low byte first: result 0
// with "12" becomes 00 02 00 00 00 31 00 32 00, which is 5 + 2 * 2 bytes.
bool CStkDevice::SendGetInputResponse(uint8_t result, std::u16string_view text) {
  std::vector<uint8_t> in(5 + 2 * text.size());
  in[0] = result;
  const auto count = static_cast<uint32_t>(text.size());
  std::memcpy(in.data() + 1, &count, 4);
  for (size_t i = 0; i < text.size(); ++i) {
    in[5 + 2 * i] = static_cast<uint8_t>(text[i]);
    in[6 + 2 * i] = static_cast<uint8_t>(text[i] >> 8);
  }
  return Control(IOCTL_STK_GETINPUT_RESPONSE, in.data(), static_cast<DWORD>(in.size()), nullptr, 0);
}

bool CStkDevice::SendDisplayTextResponse(uint8_t answer) {
  return Control(IOCTL_STK_DISPLAYTEXT_RESPONSE, &answer, 1, nullptr, 0);
}

bool CStkDevice::SendValue(DWORD code, uint32_t value) {
  return Control(code, &value, sizeof value, nullptr, 0);
}

}  // namespace proactorui
