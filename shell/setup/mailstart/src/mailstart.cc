/*
 * Does its work inside the WM_CREATE of a window that is never finished: RunMailstart hands its
 * context through CreateWindow, and the window procedure waits for the SIM, then repeats one
 * request until it is accepted or the attempts run out. Each request is serialised into a named
 * memory block, delivered by command line or window message, and answered through an event and the
 * block's first word. Both names come from the calling thread's id, so requests of one thread must
 * follow one another.
 */
#include "shell/setup/mailstart.h"

#include <cstdio>
#include <cstring>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/window/window.h"

namespace shell::setup {
namespace {

constexpr char16_t kOwnClass[] = u"OEM_MAILSTART";
constexpr char16_t kOwnTitle[] = u"Mailstart";
constexpr char16_t kSimWindowClass[] = u"SIMSecurityUI";

void Put(std::vector<uint8_t>* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}
// The length counts UTF-16 units and no terminator follows: "ab" takes 4 + 2 * 2 = 8 bytes.
void Put(std::vector<uint8_t>* out, const std::u16string& text) {
  Put(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    out->push_back(static_cast<uint8_t>(c));
    out->push_back(static_cast<uint8_t>(c >> 8));
  }
}

// Keeps at <= size, so size - at cannot wrap. A failed string read may already have consumed the
// length, so the caller has to give up the whole parse.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Get(uint32_t* value) {
    if (size - at < 4) return false;
    *value = data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
    at += 4;
    return true;
  }
  bool Get(std::u16string* text) {
    uint32_t length = 0;
    // Halving the rest instead of doubling the length avoids a 32-bit wrap: 0x80000001 doubled
    // would become 2 and pass.
    if (!Get(&length) || (size - at) / 2 < length) return false;
    text->clear();
    for (uint32_t i = 0; i < length; ++i, at += 2) text->push_back(static_cast<char16_t>(data[at] | (data[at + 1] << 8)));
    return true;
  }
};

std::u16string Named(const char* format, DWORD id) {
  char name[64];
  std::snprintf(name, sizeof name, format, static_cast<unsigned>(id));
  return platform::ToUtf16(name);
}

void WaitForSim(const MailstartContext& context) {
  if (!context.sim_locked_state) return;
  auto not_ready = [&] {
    // A failed query counts as ready, so an unreadable SIM does not hold the request back.
    const auto state = context.sim_locked_state();
    return state && *state != 1;
  };
  if (!not_ready()) return;
  // The PIN window comes up within ten seconds; then the wait lasts while it is there.
  for (int i = 0; i < 10 && FindWindow(kSimWindowClass, nullptr) == nullptr; ++i) Sleep(1000);
  while (FindWindow(kSimWindowClass, nullptr) != nullptr && not_ready()) Sleep(1000);
}

void Work(const MailstartContext& context) {
  if (PlatformType() != u"Smartphone") WaitForSim(context);
  MailAppRequest request;
  request.code = kMailNewAccount;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const uint32_t result = SendMailAppRequest(request, context.start);
    char line[96];
    std::snprintf(line, sizeof line, "Mailstart: request %d of 5, result 0x%08x", attempt, static_cast<unsigned>(result));
    DebugLine(line);
    if (result == 0) {
      DeleteFileIn(context.startup_folder, u"Mailstart.lnk");
      return;
    }
    if (attempt < 5) Sleep(1000);
  }
}

LRESULT OwnWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CREATE) {
    // The context is passed by pointer; it is still valid here because WM_CREATE is handled before
    // CreateWindow returns.
    const auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
    Work(*static_cast<const MailstartContext*>(create->lpCreateParams));
    return -1;  // the work is done: the window is not made
  }
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

}  // namespace

// ParseMailAppBlock reads the fields in this same order, so the two change together. With empty
// strings and list the block takes 8 + 7 * 4 + 4 + 5 * 4 = 60 bytes.
std::vector<uint8_t> BuildMailAppBlock(const MailAppRequest& request) {
  std::vector<uint8_t> block;
  Put(&block, kMailFailure);
  Put(&block, request.code);
  for (const auto& text : request.strings) Put(&block, text);
  Put(&block, static_cast<uint32_t>(request.list.size()));
  for (const auto& text : request.list) Put(&block, text);
  for (uint32_t value : request.values) Put(&block, value);
  return block;
}

std::optional<MailAppRequest> ParseMailAppBlock(const uint8_t* data, size_t size) {
  if (data == nullptr) return std::nullopt;
  Reader in{data, size};
  MailAppRequest request;
  uint32_t result = 0, count = 0;
  if (!in.Get(&result) || !in.Get(&request.code)) return std::nullopt;
  for (auto& text : request.strings) {
    if (!in.Get(&text)) return std::nullopt;
  }
  // Each list string needs at least its 4-byte length, so a larger count cannot fit; refusing it
  // before the resize prevents a huge allocation.
  if (!in.Get(&count) || count > size / 4) return std::nullopt;
  request.list.resize(count);
  for (auto& text : request.list) {
    if (!in.Get(&text)) return std::nullopt;
  }
  for (auto& value : request.values) {
    if (!in.Get(&value)) return std::nullopt;
  }
  if (in.at != size) return std::nullopt;
  return request;
}

uint32_t SendMailAppRequest(const MailAppRequest& request, const Starter& start) {
  const DWORD tid = GetCurrentThreadId();
  platform::UniqueHandle event(CreateEvent(nullptr, TRUE, FALSE, Named("MAILAPP_EVT_%x", tid).c_str()));
  if (!event) return kMailFailure;
  // A retry may get an event that still exists under this name and is set; CreateEvent's initial
  // state applies only to a new one.
  ResetEvent(event.get());
  const std::vector<uint8_t> block = BuildMailAppBlock(request);
  const DWORD size = static_cast<DWORD>(block.size());
  void* view = nullptr;
  {
    // This handle closes at the end of the scope; from then on the view keeps the block, so it
    // stays mapped until the answer is read.
    platform::UniqueHandle mapping(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                                     Named("MAILAPP_SB_FILE_%x", tid).c_str()));
    if (!mapping) return kMailFailure;
    view = MapViewOfFile(mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, size);
    if (view == nullptr) return kMailFailure;
    std::memcpy(view, block.data(), block.size());
  }
  bool delivered = false;
  if (HWND app = FindWindow(kMailWindowClass, nullptr); app == nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "%s %d %d", "APICL:", static_cast<int>(tid), static_cast<int>(size));
    delivered = start(kMailProgram, platform::ToUtf16(line));
  } else if (request.code == kMailNewAccount) {
    delivered = PostMessage(app, kMailRequestMessage, tid, size) != FALSE;
  } else {
    DWORD_PTR answer = 0;
    // A zero return without ERROR_TIMEOUT still counts as delivered and leaves the event to
    // decide; clearing the error first keeps an old ERROR_TIMEOUT from being taken for this
    // call's.
    SetLastError(ERROR_SUCCESS);
    delivered = SendMessageTimeout(app, kMailRequestMessage, tid, size, 0, 10000, &answer) != 0 ||
                GetLastError() != ERROR_TIMEOUT;
  }
  uint32_t result = kMailFailure;
  if (delivered && WaitForSingleObject(event.get(), 10000) == WAIT_OBJECT_0) {
    std::memcpy(&result, view, sizeof result);
  }
  UnmapViewOfFile(view);
  return result;
}

int RunMailstart(const std::u16string& command_line, const MailstartContext& context) {
  if (command_line != u"RUN") return 0;
  if (HWND other = FindWindow(kOwnClass, kOwnTitle); other != nullptr) {
    SetForegroundWindow(other);
    return 0;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = OwnWindowProc;
  wc.lpszClassName = kOwnClass;
  RegisterClass(&wc);
  CreateWindow(kOwnClass, kOwnTitle, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, const_cast<MailstartContext*>(&context));
  return 0;
}

}  // namespace shell::setup
