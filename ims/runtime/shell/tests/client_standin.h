// A stand-in for the video-share client's side of the service: it starts the service program
// from \Windows and kills it, reads the service's queue, writes the client's queue and owns a
// window of the client's class.
#pragma once

#include <string>

#include "ims/runtime/shell/ipc.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace ims::shell::testing {

inline constexpr char16_t kClientWindowClass[] = u"Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536";

class ClientStandIn {
 public:
  ClientStandIn() {
    MSGQUEUEOPTIONS options = QueueOptions(true);
    read_ = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kVxbrQueueName), &options);
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DefWindowProc;
    window_class.lpszClassName = kClientWindowClass;
    RegisterClass(&window_class);
    window_ = CreateWindow(kClientWindowClass, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  ~ClientStandIn() {
    Kill();
    if (window_) DestroyWindow(window_);
    UnregisterClass(kClientWindowClass, nullptr);
    if (read_) CloseMsgQueue(read_);
  }

  // Starts \Windows\Sigcore.exe with `command_line`; the process handle is kept.
  bool Start(const char16_t* command_line = nullptr) {
    PROCESS_INFORMATION info{};
    if (!CreateProcess(reinterpret_cast<LPCWSTR>(u"\\Windows\\Sigcore.exe"),
                       reinterpret_cast<LPCWSTR>(command_line), nullptr, nullptr, FALSE, 0,
                       nullptr, nullptr, nullptr, &info)) {
      return false;
    }
    if (info.hThread) CloseHandle(info.hThread);
    processes_.push_back(info.hProcess);
    return true;
  }
  // Waits for the last started process to end; its exit code, or STILL_ACTIVE.
  DWORD WaitExit(DWORD timeout_ms) {
    HANDLE process = processes_.back();
    WaitForSingleObject(process, timeout_ms);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process, &code);
    return code;
  }
  void Kill() {
    for (HANDLE process : processes_) {
      TerminateProcess(process, 1);
      WaitForSingleObject(process, 20000);
      CloseHandle(process);
    }
    processes_.clear();
  }
  bool Read(ovx_vxbr_mq_msg_st* record, DWORD timeout_ms) {
    DWORD bytes = 0, flags = 0;
    return ReadMsgQueue(read_, record, sizeof *record, &bytes, timeout_ms, &flags) &&
           bytes == sizeof *record;
  }
  DWORD Waiting() {
    MSGQUEUEINFO info{};
    info.dwSize = sizeof info;
    return GetMsgQueueInfo(read_, &info) ? info.dwCurrentMessages : 0;
  }
  HRESULT Send(uint32_t id, uint32_t param) {
    return IPCHandler::Send(id, param, nullptr, kImsQueueName);
  }

 private:
  HANDLE read_ = nullptr;
  HWND window_ = nullptr;
  std::vector<HANDLE> processes_;
};

}  // namespace ims::shell::testing
