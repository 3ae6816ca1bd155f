/*
 * Takes mail compose requests, records each accepted one and lets an installed callback decide the
 * result. MailComposeMessage checks the caller's structure, copies its text into a ComposeRequest,
 * appends that to a process-wide list and then calls the responder. The list and the responder
 * live in one Composer under one mutex, and requests stay listed until ClearComposeRequests
 * empties the list.
 */
#include "platform/msgstore/msgstore.h"

#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"

namespace platform::msgstore {

namespace {

constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);

struct Composer {
  std::mutex mutex;
  ComposeResponder responder;
  std::vector<ComposeRequest> requests;
};

Composer& TheComposer() {
  static Composer composer;
  return composer;
}

std::u16string Text(LPCWSTR text) { return std::u16string(platform::WideView(text)); }

}  // namespace

void SetComposeResponder(ComposeResponder responder) {
  auto& c = TheComposer();
  std::lock_guard lock(c.mutex);
  c.responder = std::move(responder);
}

std::vector<ComposeRequest> ComposeRequests() {
  auto& c = TheComposer();
  std::lock_guard lock(c.mutex);
  return c.requests;
}

void ClearComposeRequests() {
  auto& c = TheComposer();
  std::lock_guard lock(c.mutex);
  c.requests.clear();
}

}  // namespace platform::msgstore

HRESULT MailComposeMessage(MAILCOMPOSEFIELDS* fields) {
  using namespace platform::msgstore;
  if (fields == nullptr || fields->cbSize != kMailComposeFieldsSize) return kInvalidArg;
  if (fields->cAttachments > 0 && fields->ppszAttachments == nullptr) return kInvalidArg;
  ComposeRequest request;
  request.flags = fields->dwFlags;
  request.to = Text(fields->pszTo);
  request.cc = Text(fields->pszCc);
  request.bcc = Text(fields->pszBcc);
  request.subject = Text(fields->pszSubject);
  request.body = Text(fields->pszBody);
  for (DWORD i = 0; i < fields->cAttachments; ++i) request.attachments.push_back(Text(fields->ppszAttachments[i]));
  request.account = Text(fields->pszAccount);
  request.messageClass = Text(fields->pszMsgClass);
  platform::DebugPrintf("msgstore: compose to=%s class=%s account=%s attachments=%u",
                        platform::ToUtf8(request.to).c_str(), platform::ToUtf8(request.messageClass).c_str(),
                        platform::ToUtf8(request.account).c_str(), static_cast<unsigned>(request.attachments.size()));
  // The responder is copied under the lock but called after its release, so it may itself call
  // ComposeRequests or SetComposeResponder without deadlocking on the mutex.
  ComposeResponder responder;
  {
    auto& c = TheComposer();
    std::lock_guard lock(c.mutex);
    c.requests.push_back(request);
    responder = c.responder;
  }
  // With no responder installed the call returns 0, and the request has still been recorded.
  return responder ? responder(request) : 0;
}
