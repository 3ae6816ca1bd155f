// The probe: what a test or a tool reads and does to the user interface of a process of the
// device, in process or from another process.
//
// In process, Snapshot() gives the window tree of this process (class, id, text, style, rect on
// the screen, enabled, visible, checked, focus, list rows and selection) with the soft keys of its
// menu bars, the open menu, the open message boxes, the shell's tray icons, notifications,
// vibrator switches and timed runs of the process, as text; Act() runs one request by
// control id. A process that calls StartProbe() answers the same requests from other processes
// through a hidden window of class kProbeClass titled with its process id; Ask() sends one.
//
// Requests (one line, words separated by spaces; TEXT is the rest of the line):
//   tree | click ID | settext ID TEXT | type ID TEXT | select ID ROW | check ID 0|1 |
//   column ID COLUMN | hold ID ROW | menu COMMAND | softkey 0|1 | tap X Y | key VK |
//   sip 0|1 (this process's input panel down or up) |
//   answer BOX ANSWER | notify {CLSID} ID COMMAND (a bubble's command to its sink) |
//   traytap ID (a tap on the process's tray icon ID) | screenshot PATH |
//   window ID (PNG of the control to PATH: "window ID PATH") |
//   layer NAME [normal|topmost] (this process's layer of the device screen, or the part of it
//   below or of its topmost windows, to NAME in the device's probe folder)
// ID is a control id (decimal); the newest top-level window that has the id is searched first,
// so the topmost dialog wins. Answers: "ok" and the output lines, or "error: WHAT".
//
// Threading: Snapshot and Act from any thread; controls are driven by sends that their threads
// serve while they read their queues (a dialog's loop, a menu's loop, a box's loop).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/screen/screen.h"
#include "platform/window/window.h"

namespace platform::ui {

inline constexpr char16_t kProbeClass[] = u"PhoneUiProbe";

std::string Snapshot();
// Runs one request in this process; false with the error in *answer.
bool Act(const std::string& request, std::string* answer);

// Starts (once) the probe's window on its own thread; StopProbe ends it and the actions that
// Act started (call it before the process exits when Act ran).
bool StartProbe();
void StopProbe();

// Sends a request to the probe of process `pid` (0: the newest probe of the device) and waits
// for its answer. False with *answer set to the error.
bool Ask(DWORD pid, const std::string& request, std::string* answer);
// The screen of the whole device: the desktop, then every process's windows in the order of their
// newest visible top-level windows, the foreground window's process on top; first the windows
// below every topmost one, then the topmost windows (with each process's panel, bubbles, menu and
// boxes) in the same order, so a topmost window of any process is above every other window. A
// process that runs a probe (and this one) draws its own layers; the windows of a process
// without a probe, which cannot be asked to paint, are drawn as plain boxes in the window colour
// with a frame and their title. `shown` (may be null) gets the processes drawn, bottom first.
std::vector<std::uint32_t> DeviceScreenImage(int* width, int* height, std::vector<DWORD>* shown);
bool DeviceScreenPng(std::vector<std::uint8_t>* png, std::string* error);
bool WriteDeviceScreenshot(const std::string& path, std::string* error);
// Writes this process's layer (ScreenLayer of `part`) to `name` in the device's probe folder.
bool WriteScreenLayer(const std::string& name, std::string* error, LayerPart part = LayerPart::kAll);

// Polls for a top-level window of the device (either name may be empty) for up to `timeoutMs`
// of real time; null when none came.
HWND WaitForWindow(const std::u16string& className, const std::u16string& title, DWORD timeoutMs);

}  // namespace platform::ui
