/*
 * Turns one-line text requests into reads and actions on the windows of this process, and carries
 * such requests between processes. Act parses a request, finds its target and either answers
 * directly or hands work that may block to RunAction, which gives it a thread of its own. For
 * another process, Ask sends the request by WM_COPYDATA to the hidden window that StartProbe
 * created; ProbeProc runs Act there and leaves the answer in a file that Ask reads and deletes.
 * The Server singleton holds the probe's thread and the action threads, and StopProbe must join
 * them before the process exits.
 */
#include "platform/ui/probe/probe.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/com/com.h"
#include "platform/shell/named_event_alarm.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/input/input.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/screen/screen.h"

namespace platform::ui {
namespace {

// The copy-data id of a request: the answer file's path, a newline, the request.
constexpr ULONG_PTR kProbeRequest = 0x50524F42;

// Escapes quotes, backslashes and line breaks so that a text stays on one output line. It works on
// UTF-8 bytes: those of a multi-byte character are all 0x80 or above, so none is mistaken for an
// escaped ASCII character.
std::string Quote(const std::u16string& text) {
  std::string out = "\"";
  for (const char c : platform::ToUtf8(text)) {
    if (c == '"' || c == '\\') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out + "\"";
}

std::u16string ClassOf(HWND hwnd) {
  char16_t name[128] = {};
  GetClassName(hwnd, name, 128);
  return name;
}

std::u16string TextOf(HWND hwnd) {
  const int n = GetWindowTextLength(hwnd);
  std::u16string text(static_cast<std::size_t>(std::max(n, 0)) + 1, u'\0');
  // The text may change between the two calls, so the final size follows what was copied, not the
  // length asked for first. The extra unit in the buffer is for the terminator.
  const int got = GetWindowText(hwnd, text.data(), n + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

bool Is(HWND hwnd, std::u16string_view cls) { return platform::EqualsIgnoreCase(ClassOf(hwnd), cls); }

// Treats a child's rectangle as relative to its parent and adds the left and top of each window up
// the chain. A control at 10,20,50,40 in a dialog at 30,60 gives 40,80,80,100.
RECT ScreenRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  for (HWND p = GetParent(hwnd); p != nullptr; p = GetParent(p)) {
    RECT pr{};
    GetWindowRect(p, &pr);
    r = {r.left + pr.left, r.top + pr.top, r.right + pr.left, r.bottom + pr.top};
  }
  return r;
}

// EnumWindows also reports windows of other processes, so they are filtered by process id. The
// newest-first order matters: FindControl and the softkey request take the first match.
std::vector<HWND> TopLevel() {
  struct Collect {
    DWORD process;
    std::vector<HWND> windows;
  } c{GetCurrentProcessId(), {}};
  EnumWindows(
      [](HWND hwnd, LPARAM lParam) -> BOOL {
        auto* c = reinterpret_cast<Collect*>(lParam);
        DWORD process = 0;
        GetWindowThreadProcessId(hwnd, &process);
        if (process == c->process && !Is(hwnd, kProbeClass)) c->windows.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&c));
  return c.windows;  // newest first
}

// Writes one line for the window, then its rows, then its children one level deeper. It sends
// messages to the controls, so it waits until their threads serve them.
void Describe(HWND hwnd, int depth, std::ostringstream& out) {
  const LONG style = GetWindowLong(hwnd, GWL_STYLE);
  const RECT r = ScreenRect(hwnd);
  const std::u16string cls = ClassOf(hwnd);
  const bool button = platform::EqualsIgnoreCase(cls, u"BUTTON");
  char head[256];
  // TreeLineOf searches for the id with a space on both sides, so " id=N " must keep that form.
  // The window text is streamed separately because it can be longer than this buffer.
  std::snprintf(head, sizeof head, "%*s%#llx %s id=%ld style=%#lx rect=%ld,%ld,%ld,%ld enabled=%d visible=%d checked=%ld focus=%d text=",
                depth * 2, "", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(hwnd)),
                platform::ToUtf8(cls).c_str(), static_cast<long>(GetWindowLong(hwnd, GWL_ID)),
                static_cast<unsigned long>(static_cast<DWORD>(style)),
                static_cast<long>(r.left), static_cast<long>(r.top), static_cast<long>(r.right), static_cast<long>(r.bottom),
                (style & WS_DISABLED) ? 0 : 1, IsWindowVisible(hwnd) ? 1 : 0,
                button ? static_cast<long>(SendMessage(hwnd, BM_GETCHECK, 0, 0)) : 0L,
                FocusOfThread(GetWindowThreadProcessId(hwnd, nullptr)) == hwnd ? 1 : 0);
  out << head << Quote(TextOf(hwnd)) << "\n";
  const std::string pad(static_cast<std::size_t>(depth) * 2 + 2, ' ');
  const bool listBox = platform::EqualsIgnoreCase(cls, u"LISTBOX"), combo = platform::EqualsIgnoreCase(cls, u"COMBOBOX");
  if (listBox || combo) {
    const auto count = SendMessage(hwnd, listBox ? LB_GETCOUNT : CB_GETCOUNT, 0, 0);
    const auto selected = SendMessage(hwnd, listBox ? LB_GETCURSEL : CB_GETCURSEL, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      const auto n = SendMessage(hwnd, listBox ? LB_GETTEXTLEN : CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
      // A negative length, the list's error result, becomes an empty text; the added unit leaves
      // room for the terminator.
      std::u16string text(static_cast<std::size_t>(std::max<LRESULT>(n, 0)) + 1, u'\0');
      SendMessage(hwnd, listBox ? LB_GETTEXT : CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<std::size_t>(std::max<LRESULT>(n, 0)));
      out << pad << "row " << i << " selected=" << (i == selected ? 1 : 0) << " " << Quote(text) << "\n";
    }
  } else if (platform::EqualsIgnoreCase(cls, WC_LISTVIEW)) {
    const auto rows = ListViewRows(hwnd);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::u16string joined;
      // Columns are joined with a tab, which Quote then prints as \t, so a row remains one line.
      for (std::size_t c = 0; c < rows[i].texts.size(); ++c) joined += (c ? u"\t" : u"") + rows[i].texts[c];
      // State image 2 is the ticked check box of a list view; image 1 is the empty one and counts
      // as unchecked, as does a row without an image.
      out << pad << "row " << i << " selected=" << ((rows[i].state & LVIS_SELECTED) ? 1 : 0)
          << " checked=" << ((rows[i].state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2) ? 1 : 0) << " "
          << Quote(joined) << "\n";
    }
  }
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) Describe(c, depth + 1, out);
}

// Depth-first search for `id` among the windows a user can reach: a disabled window's controls
// are out of reach (a modal dialog's owner), its owned pop-ups (the modal dialog) are not, and
// pop-ups are searched before the other children, the newest first.
HWND Reachable(HWND w, int id, bool reachable, bool isRoot) {
  const LONG style = GetWindowLong(w, GWL_STYLE);
  // Roots and pop-ups are skipped because their GWL_ID is not a control id. `reachable` speaks of
  // the ancestors only, so a control that is itself disabled is still found.
  if (!isRoot && reachable && !(style & WS_POPUP) && GetWindowLong(w, GWL_ID) == id) return w;
  // A disabled window closes off its children but not its pop-ups, which are started below with a
  // state of their own.
  const bool inner = reachable && !(style & WS_DISABLED);
  std::vector<HWND> popups, children;
  for (HWND c = GetWindow(w, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
    (GetWindowLong(c, GWL_STYLE) & WS_POPUP ? popups : children).push_back(c);
  }
  for (auto it = popups.rbegin(); it != popups.rend(); ++it) {
    // Does not pass on `inner`: a modal dialog is enabled while its owner is disabled, and
    // inheriting the owner's state would hide its controls.
    if (HWND found = Reachable(*it, id, !(GetWindowLong(*it, GWL_STYLE) & WS_DISABLED), true)) return found;
  }
  for (HWND c : children) {
    if (HWND found = Reachable(c, id, inner, false)) return found;
  }
  return nullptr;
}

// When several windows use the same id, the first hit in newest-first order wins. Returns null
// when no reachable control has it.
HWND FindControl(int id) {
  for (HWND top : TopLevel()) {
    if (HWND found = Reachable(top, id, true, true)) return found;
  }
  return nullptr;
}

// Always returns false, so a caller can write `worked || Fail(...)` and set the error only when
// the work failed.
bool Fail(std::string* answer, const std::string& what) {
  *answer = "error: " + what;
  return false;
}

// `mutex` guards starting and stopping the thread, `actionsMutex` guards the list of actions. They
// must stay separate: StopProbe holds the first while it joins the probe's thread, and that thread
// may be inside RunAction waiting for the second.
struct Server {
  std::mutex mutex;
  std::thread thread;
  std::atomic<DWORD> threadId{0};
  // Actions that may still be running (a click that opened a modal dialog waits for it).
  std::mutex actionsMutex;
  // Finished threads stay here too until StopProbe joins them. Destroying a joinable std::thread
  // ends the process, so the list must be emptied before exit.
  std::vector<std::thread> actions;
};

Server& TheServer() {
  static Server server;
  return server;
}

// Runs an action that may block (a click that opens a modal dialog, a menu or a box) on a thread of
// its own: its answer when it ends within kActionWaitMs, else "ok" while it goes on.
constexpr auto kActionWaitMs = std::chrono::milliseconds(500);

bool RunAction(std::function<bool(std::string*)> action, std::string* answer) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    std::string answer = "ok";
  };
  // Shared ownership, because after a timeout this function returns while the worker still has to
  // write its result.
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, action = std::move(action)] {
    std::string out = "ok";
    // Runs without the lock, which is taken only to publish the result; otherwise the waiting
    // caller could not return at its time limit.
    const bool ok = action(&out);
    std::lock_guard lock(shared->mutex);
    shared->finished = true;
    shared->ok = ok;
    shared->answer = out;
    shared->done.notify_all();
  });
  {
    auto& s = TheServer();
    std::lock_guard lock(s.actionsMutex);
    s.actions.push_back(std::move(worker));
  }
  std::unique_lock lock(shared->mutex);
  // The predicate covers a worker that finished before the wait began, and spurious wake-ups. An
  // action that fails after 200 ms is reported as failed; one that fails after 700 ms has already
  // been answered with "ok".
  if (!shared->done.wait_for(lock, kActionWaitMs, [&] { return shared->finished; })) {
    *answer = "ok";
    return true;
  }
  *answer = shared->answer;
  return shared->ok;
}

}  // namespace

std::string Snapshot() {
  std::ostringstream out;
  const auto windows = TopLevel();
  // Windows are printed oldest first, the reverse of the search order, so the newest one comes
  // last in the tree.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) Describe(*it, 0, out);
  for (HWND top : windows) {
    const auto bar = MenuBarOf(top);
    if (!bar) continue;
    for (std::size_t i = 0; i < bar->keys.size(); ++i) {
      out << "softkey " << i << " enabled=" << (bar->keys[i].enabled ? 1 : 0) << " " << Quote(bar->keys[i].text) << "\n";
    }
    // Only the newest window with a menu bar is listed, the same one that the softkey request
    // presses, so the indexes printed here fit that request.
    break;
  }
  if (const auto open = CurrentOpenMenu()) {
    // Checked separately because another thread may close the menu after CurrentOpenMenu has
    // returned.
    if (const auto items = MenuItems(open->menu)) {
      for (const auto& item : *items) {
        out << "menu " << item.id << " flags=" << item.flags << " " << Quote(item.text) << "\n";
      }
    }
  }
  for (const auto& box : platform::MessageBoxesShown()) {
    // A nonzero answer means the box has already been answered and is merely still on the list.
    if (box.answer != 0) continue;
    out << "box " << box.id << " type=" << box.type << " caption=" << Quote(box.caption) << " text=" << Quote(box.text) << "\n";
  }
  for (const auto& icon : TrayIcons()) {
    out << "tray " << icon.id << " message=" << icon.callbackMessage << " tip=" << Quote(icon.tip) << "\n";
  }
  for (const auto& n : Notifications()) {
    out << "notification " << platform::ToUtf8(platform::com::GuidText(n.clsid)) << " " << n.id
        << " priority=" << static_cast<int>(n.priority) << " duration=" << n.duration << " flags=" << n.flags
        << " title=" << Quote(n.title) << " html=" << Quote(n.html) << "\n";
  }
  for (const auto& v : VibratorSwitches()) {
    out << "vibrator " << (v.on ? "on" : "off") << " tick=" << v.tick << " repeat=" << v.repeat << " timeout=" << v.timeout_ms
        << "\n";
  }
  for (const auto& run : platform::shell::AppRunRequests()) {
    const SYSTEMTIME& t = run.local_time;
    char when[32];
    std::snprintf(when, sizeof when, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    out << "runat " << when << " " << Quote(run.application) << "\n";
  }
  return out.str();
}

// The helpers below all read from the one stream, so each verb must call them in the order of its
// arguments: the control id first, then numbers, then the rest of the line.
bool Act(const std::string& request, std::string* answer) {
  std::istringstream in(request);
  std::string verb;
  in >> verb;
  const auto rest = [&] {
    std::string tail;
    std::getline(in, tail);
    // Removes just the separating space, so further leading spaces belong to the text: "settext 5"
    // followed by two spaces and "hi" sets " hi".
    if (!tail.empty() && tail.front() == ' ') tail.erase(0, 1);
    return platform::ToUtf16(tail);
  };
  const auto control = [&](HWND* hwnd) {
    long id = 0;
    if (!(in >> id)) return Fail(answer, "a control id is needed");
    *hwnd = FindControl(static_cast<int>(id));
    if (*hwnd == nullptr) return Fail(answer, "no control " + std::to_string(id));
    return true;
  };
  const auto number = [&](long* value) {
    if (!(in >> *value)) return Fail(answer, "a number is needed");
    return true;
  };
  *answer = "ok";
  HWND hwnd = nullptr;
  long a = 0, b = 0;
  if (verb == "tree") {
    *answer = "ok\n" + Snapshot();
    return true;
  }
  if (verb == "click") {
    if (!control(&hwnd)) return false;
    // The handle is captured by value because the action may go on after Act has returned and its
    // locals are gone. The other RunAction calls follow the same rule.
    return RunAction([hwnd](std::string* out) { return ClickControl(hwnd) || Fail(out, "the control takes no click"); }, answer);
  }
  if (verb == "settext") {
    if (!control(&hwnd)) return false;
    const std::u16string text = rest();
    // The send returns only when the control has handled it, so the pointer into the local text
    // stays valid for long enough.
    SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return true;
  }
  if (verb == "type") {
    if (!control(&hwnd)) return false;
    return TypeText(hwnd, rest()) || Fail(answer, "the control takes no typing");
  }
  if (verb == "select") {
    if (!control(&hwnd) || !number(&a)) return false;
    const int row = static_cast<int>(a);
    return RunAction(
        [hwnd, row](std::string* out) {
          // A list view row is tapped in column 0; any other control goes through SelectListItem.
          const bool ok = Is(hwnd, WC_LISTVIEW) ? TapListView(hwnd, row, 0) : SelectListItem(hwnd, row);
          return ok || Fail(out, "no row " + std::to_string(row));
        },
        answer);
  }
  if (verb == "check") {
    if (!control(&hwnd) || !number(&a)) return false;
    const WPARAM wanted = a ? BST_CHECKED : BST_UNCHECKED;
    return RunAction(
        [hwnd, wanted](std::string* out) {
          // Clicks only when the state differs, since a click on a box that already has the wanted
          // state would undo it. The state is then read again, because a click need not change it:
          // a checked automatic radio button stays checked, so asking for 0 fails.
          if (static_cast<WPARAM>(SendMessage(hwnd, BM_GETCHECK, 0, 0)) != wanted) ClickControl(hwnd);
          return static_cast<WPARAM>(SendMessage(hwnd, BM_GETCHECK, 0, 0)) == wanted || Fail(out, "the check did not change");
        },
        answer);
  }
  if (verb == "column") {
    if (!control(&hwnd) || !number(&a)) return false;
    const int column = static_cast<int>(a);
    return RunAction(
        [hwnd, column](std::string* out) { return TapListView(hwnd, -1, column) || Fail(out, "no column " + std::to_string(column)); },
        answer);
  }
  if (verb == "hold") {
    if (!control(&hwnd) || !number(&a)) return false;
    // LVM_GETITEMRECT takes the wanted part in `left` and overwrites the whole rectangle with the
    // row's bounds. The hold goes to the centre: bounds 0,40,200,60 give the point 100,50.
    RECT r{LVIR_BOUNDS, 0, 0, 0};
    // The class is tested first because the number of a list view message may mean something else
    // to another control.
    if (!Is(hwnd, WC_LISTVIEW) || !SendMessage(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(a), reinterpret_cast<LPARAM>(&r))) {
      return Fail(answer, "no row " + std::to_string(a));
    }
    const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    return RunAction([hwnd, at](std::string* out) { return TapAndHold(hwnd, at) || Fail(out, "the hold failed"); }, answer);
  }
  if (verb == "menu") {
    if (!number(&a)) return false;
    return ChooseMenuItem(static_cast<UINT>(a)) || Fail(answer, "no open menu has command " + std::to_string(a));
  }
  if (verb == "softkey") {
    if (!number(&a)) return false;
    for (HWND top : TopLevel()) {
      if (const auto bar = MenuBarOf(top)) {
        HWND barWindow = bar->bar;
        const int index = static_cast<int>(a);
        return RunAction(
            [barWindow, index](std::string* out) { return PressSoftKey(barWindow, index) || Fail(out, "no soft key " + std::to_string(index)); },
            answer);
      }
    }
    return Fail(answer, "no menu bar");
  }
  if (verb == "tap") {
    if (!number(&a) || !number(&b)) return false;
    const POINT at{static_cast<LONG>(a), static_cast<LONG>(b)};
    return RunAction([at](std::string* out) { return TapScreen(at) || Fail(out, "no window there"); }, answer);
  }
  if (verb == "key") {
    // Fail replaces the message set by `number`, so a missing number and one out of range give the
    // same error.
    if (!number(&a) || a <= 0 || a > 255) return Fail(answer, "a key code 1-255 is needed");
    PressKey(static_cast<BYTE>(a));
    return true;
  }
  if (verb == "sip") {
    if (!number(&a) || (a != 0 && a != 1)) return Fail(answer, "sip 0 or 1 is needed");
    const DWORD flags = a != 0 ? SIPF_ON : SIPF_OFF;
    // Its windows hear of it (WM_SETTINGCHANGE) on their threads while the request waits.
    return RunAction([flags](std::string* out) { return SipShowIM(flags) != FALSE || Fail(out, "no input panel"); },
                     answer);
  }
  if (verb == "notify") {
    std::string clsid_text;
    CLSID clsid{};
    in >> clsid_text;
    if (CLSIDFromString(platform::ToUtf16(clsid_text).c_str(), &clsid) != S_OK) return Fail(answer, "a class {...} is needed");
    // The command is narrowed to a WORD below, where 65536 would turn into 0, so larger values are
    // refused here.
    if (!number(&a) || !number(&b) || b < 0 || b > 0xFFFF) return Fail(answer, "an id and a command are needed");
    const auto id = static_cast<DWORD>(a);
    const auto command = static_cast<WORD>(b);
    return RunAction([clsid, id, command](std::string* out) {
      return PressNotificationCommand(clsid, id, command) || Fail(out, "no such notification");
    }, answer);
  }
  if (verb == "traytap") {
    if (!number(&a)) return false;
    for (const auto& icon : TrayIcons()) {
      if (icon.id == static_cast<UINT>(a)) return TapTrayIcon(icon.hwnd, icon.id) || Fail(answer, "the icon's window is gone");
    }
    return Fail(answer, "no tray icon " + std::to_string(a));
  }
  if (verb == "answer") {
    if (!number(&a) || !number(&b)) return false;
    return AnswerMessageBox(static_cast<std::uint64_t>(a), static_cast<int>(b)) || Fail(answer, "no open box " + std::to_string(a));
  }
  if (verb == "screenshot") {
    std::string error;
    return WriteScreenshot(platform::ToUtf8(rest()), &error) || Fail(answer, error);
  }
  if (verb == "layer") {
    std::string name, which, extra;
    in >> name >> which >> extra;
    LayerPart part = LayerPart::kAll;
    if (which == "normal") part = LayerPart::kNormal;
    else if (which == "topmost") part = LayerPart::kTopmost;
    else if (!which.empty()) return Fail(answer, "a layer is all, normal or topmost");
    if (!extra.empty()) return Fail(answer, "a layer name without spaces is needed");
    std::string error;
    return WriteScreenLayer(name, &error, part) || Fail(answer, error);
  }
  if (verb == "window") {
    if (!control(&hwnd)) return false;
    std::vector<std::uint8_t> png;
    std::string error;
    // The image is made before the file is opened, so a control that cannot be drawn leaves an
    // existing file untouched.
    if (!WindowPng(hwnd, &png, &error)) return Fail(answer, error);
    const std::string path = platform::ToUtf8(rest());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file) || Fail(answer, "cannot write " + path);
  }
  return Fail(answer, "unknown request \"" + verb + "\"");
}

namespace {

// Runs on the probe's thread while the sender waits in SendMessage. FALSE means that the request
// was refused or its answer could not be written.
LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_COPYDATA) return DefWindowProc(hwnd, msg, wParam, lParam);
  const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
  // Messages without the probe's own id or without data are refused, and so is anything above 64
  // KiB: 65536 bytes pass, 65537 do not.
  if (data == nullptr || data->dwData != kProbeRequest || data->lpData == nullptr || data->cbData > 64 * 1024) return FALSE;
  // Built from the given length, since the data carries no terminator, and copied because it is
  // only valid during this message.
  const std::string payload(static_cast<const char*>(data->lpData), data->cbData);
  const auto newline = payload.find('\n');
  if (newline == std::string::npos) return FALSE;
  // The answer goes only to a file in the device's probe folder.
  const std::filesystem::path folder = platform::Device::Current().Folder() / "probe";
  const std::filesystem::path path(payload.substr(0, newline));
  // The parent must equal the folder exactly, so a path into a subfolder is refused as well as one
  // elsewhere.
  if (path.parent_path() != folder || path.filename().string().find("..") != std::string::npos) return FALSE;
  std::string answer;
  // The result is not needed here: the text itself starts with "ok" or "error: ", and Ask decides
  // by that.
  Act(payload.substr(newline + 1), &answer);
  std::ofstream out(path, std::ios::trunc);
  out << answer;
  return out ? TRUE : FALSE;
}

}  // namespace

// Returns true at once if the thread already exists; otherwise blocks until the new thread has
// reported whether its window was created.
bool StartProbe() {
  auto& s = TheServer();
  std::lock_guard lock(s.mutex);
  if (s.thread.joinable()) return true;
  // 0 while starting, 1 with a window, 2 without. The thread refers to this local, which works
  // only because it writes it once and StartProbe does not return before that.
  std::atomic<int> state{0};
  s.thread = std::thread([&s, &state] {
    // The probe may be stopped and started again, but its class is registered once per process.
    static std::once_flag once;
    std::call_once(once, [] {
      WNDCLASS wc{};
      wc.lpfnWndProc = ProbeProc;
      wc.lpszClassName = kProbeClass;
      RegisterClass(&wc);
    });
    const std::u16string title = platform::ToUtf16(std::to_string(GetCurrentProcessId()));
    // Created on this thread because a window's messages are served by the thread that created it.
    // Its title is the process id by which Ask finds it.
    HWND window = CreateWindow(kProbeClass, title.c_str(), WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Stored before `state`, so once StartProbe has returned, StopProbe has a valid thread to post
    // to.
    s.threadId = GetCurrentThreadId();
    state = window != nullptr ? 1 : 2;
    if (window == nullptr) return;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    DestroyWindow(window);
  });
  while (state == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (state == 2) {
    // Joining leaves the thread object not joinable, so a later StartProbe tries again instead of
    // reporting success.
    s.thread.join();
    return false;
  }
  return true;
}

// The probe's thread ends first, so no request from another process can add an action after the
// list is taken. It then waits for each action to end, however long that takes: a click that
// opened a modal dialog holds it until the dialog closes.
void StopProbe() {
  auto& s = TheServer();
  std::lock_guard lock(s.mutex);
  if (s.thread.joinable()) {
    PostThreadMessage(s.threadId, WM_QUIT, 0, 0);
    s.thread.join();
  }
  // Actions run in process (Act without the probe's window) end here too.
  std::vector<std::thread> actions;
  {
    std::lock_guard actionsLock(s.actionsMutex);
    // Taken out under the lock and joined outside it, so a RunAction on another thread is not held
    // up by a long join.
    actions.swap(s.actions);
  }
  for (auto& t : actions) t.join();
}

bool Ask(DWORD pid, const std::string& request, std::string* answer) {
  const std::u16string title = pid == 0 ? std::u16string() : platform::ToUtf16(std::to_string(pid));
  HWND probe = FindWindow(kProbeClass, pid == 0 ? nullptr : title.c_str());
  if (probe == nullptr) return Fail(answer, "no probe in that process");
  static std::atomic<unsigned> serial{0};
  const std::filesystem::path folder = platform::Device::Current().Folder() / "probe";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Process id and serial number together keep concurrent requests, from this process or others,
  // from sharing an answer file.
  const std::filesystem::path path =
      folder / ("answer-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".txt");
  std::string payload = path.string() + "\n" + request;
  COPYDATASTRUCT data{kProbeRequest, static_cast<DWORD>(payload.size()), payload.data()};
  // Returns after ProbeProc has finished with the file, so it can be read straight away without
  // polling.
  const LRESULT ok = SendMessage(probe, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  // Deleted before the result is looked at, so a failed request leaves no file behind either.
  std::filesystem::remove(path, ec);
  if (!ok) return Fail(answer, "the probe did not answer");
  *answer = text.str();
  // A prefix test: "ok" and "ok" followed by output lines count as success, "error: ..." does not.
  return answer->rfind("ok", 0) == 0;
}

HWND WaitForWindow(const std::u16string& className, const std::u16string& title, DWORD timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    HWND hwnd = FindWindow(className.empty() ? nullptr : className.c_str(), title.empty() ? nullptr : title.c_str());
    // The search comes before the time check, so a timeout of 0 still looks once. With 50 ms it
    // looks at about 0, 20, 40 and 60 ms. The steady clock keeps changes of the system time from
    // altering the wait.
    if (hwnd != nullptr || std::chrono::steady_clock::now() >= until) return hwnd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace platform::ui
