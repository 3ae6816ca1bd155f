// The message store's composer entry: MailComposeMessage opens the messaging application's
// composer with the fields given. The messaging application is outside the system, so the request
// is recorded (platform::msgstore::ComposeRequests) and answered by the process's responder
// (S_OK without one); each request also writes "msgstore: compose ..." to the debug output.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

// The compose fields. On the phone the record is 44 bytes; on this host its pointers take 8 bytes
// each, so it is kMailComposeFieldsSize bytes, which cbSize must hold.
struct MAILCOMPOSEFIELDS {
  DWORD cbSize;
  DWORD dwFlags;
  LPCWSTR pszTo;
  LPCWSTR pszCc;
  LPCWSTR pszBcc;
  LPCWSTR pszSubject;
  LPCWSTR pszBody;
  LPCWSTR* ppszAttachments;
  DWORD cAttachments;
  LPCWSTR pszAccount;
  LPCWSTR pszMsgClass;
};
inline constexpr DWORD kMailComposeFieldsSize = sizeof(MAILCOMPOSEFIELDS);
static_assert(kMailComposeFieldsSize == 80);
inline constexpr DWORD MCF_ACCOUNT_IS_NAME = 0x1;

// E_INVALIDARG for a null record, a wrong cbSize or attachments without their list; otherwise the
// responder's answer.
HRESULT MailComposeMessage(MAILCOMPOSEFIELDS* fields);

namespace platform::msgstore {

struct ComposeRequest {
  DWORD flags = 0;
  std::u16string to, cc, bcc, subject, body;
  std::vector<std::u16string> attachments;
  std::u16string account;
  std::u16string messageClass;
};

using ComposeResponder = std::function<HRESULT(const ComposeRequest&)>;
// Null restores the default answer (S_OK).
void SetComposeResponder(ComposeResponder responder);
// The requests of this process, oldest first (refused records are not listed).
std::vector<ComposeRequest> ComposeRequests();
void ClearComposeRequests();

}  // namespace platform::msgstore
