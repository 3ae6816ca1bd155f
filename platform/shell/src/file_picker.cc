// The extended file-open picker of a headless device: answered by the process's responder.

#include "platform/shell/file_picker.h"

#include <mutex>

#include "platform/kernel/text.h"

namespace platform::shell {
namespace {

// Process-wide state: the current responder and a log of requests, both guarded by the mutex and
// created on first use.
struct Pickers {
  std::mutex mutex;
  FilePickerResponder responder;
  std::vector<FilePickerRequest> requests;

  static Pickers& Get() {
    static Pickers pickers;
    return pickers;
  }
};

// Splits a list of NUL-terminated texts that ends with an empty one. For "Text\0*.txt\0\0" it
// steps 5 characters, then 6, and stops at the last NUL. A null filter gives an empty list.
std::vector<std::u16string> FilterTexts(const char16_t* filter) {
  std::vector<std::u16string> texts;
  while (filter != nullptr && *filter != u'\0') {
    texts.emplace_back(platform::WideView(filter));
    filter += texts.back().size() + 1;
  }
  return texts;
}

}  // namespace

// Replaces the earlier responder; with an empty one, every picker call is declined.
void SetFilePickerResponder(FilePickerResponder responder) {
  auto& pickers = Pickers::Get();
  std::lock_guard lock(pickers.mutex);
  pickers.responder = std::move(responder);
}

std::vector<FilePickerRequest> FilePickerRequests() {
  auto& pickers = Pickers::Get();
  std::lock_guard lock(pickers.mutex);
  return pickers.requests;
}

void ClearFilePickerRequests() {
  auto& pickers = Pickers::Get();
  std::lock_guard lock(pickers.mutex);
  pickers.requests.clear();
}

}  // namespace platform::shell

// Copies the request into owned strings, logs it and asks the responder for a path.
BOOL GetOpenFileNameEx(OPENFILENAMEEX* request) {
  using platform::shell::FilePickerRequest;
  if (request == nullptr || request->lpstrFile == nullptr || request->nMaxFile == 0) return FALSE;
  FilePickerRequest asked;
  asked.owner = request->hwndOwner;
  asked.filter = platform::shell::FilterTexts(request->lpstrFilter);
  if (request->lpstrInitialDir != nullptr) asked.initial_dir = platform::WideView(request->lpstrInitialDir);
  if (request->lpstrTitle != nullptr) asked.title = platform::WideView(request->lpstrTitle);
  asked.flags = request->Flags;
  asked.ex_flags = request->ExFlags;
  asked.max_file = request->nMaxFile;
  platform::shell::FilePickerResponder responder;
  {
    auto& pickers = platform::shell::Pickers::Get();
    std::lock_guard lock(pickers.mutex);
    // Logged before the responder answers, so declined requests appear too.
    pickers.requests.push_back(asked);
    // The responder is copied so that it can be replaced meanwhile without affecting this call.
    responder = pickers.responder;
  }
  // The responder runs unlocked: it may open another picker or read the requests.
  const auto chosen = responder ? responder(asked) : std::nullopt;
  // The NUL needs room as well: with nMaxFile 260, a path of 259 characters fits. On refusal the
  // caller's buffer stays unwritten.
  if (!chosen || chosen->size() + 1 > request->nMaxFile) return FALSE;
  std::copy(chosen->begin(), chosen->end(), request->lpstrFile);
  request->lpstrFile[chosen->size()] = u'\0';
  return TRUE;
}
