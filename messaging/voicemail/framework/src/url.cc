/*
 * Splits a URL into its parts through two WinINet functions held by the global object. The text is
 * first canonicalised into a local buffer, which grows once if needed, and then cracked into the
 * caller's components. Because that buffer dies on return, pointers into it are cleared before the
 * results are handed out.
 */
#include "messaging/voicemail/framework/url.h"

#include <string>
#include <vector>

#include "messaging/voicemail/framework/global.h"
#include "platform/kernel/kernel.h"
#include "platform/net/wininet.h"

namespace messaging::voicemail {
namespace {

constexpr DWORD kCanonicalBuffer = 2084;
// This mask and the next share no bits, so one flags argument serves both calls.
constexpr DWORD kCanonicalFlags = 0x3E000000;
constexpr DWORD kCrackFlags = 0xC0000000;

}  // namespace

int CrackUrl(const char16_t* url, URL_COMPONENTSW* components, int* scheme, WORD* port, DWORD flags) {
  if (VKD_Global::LoadWinINet() == 0) return 0;
  VKD_Global* global = VKD_Global::GetGlobal();
  if (global->crack_url == nullptr || global->canonicalize_url == nullptr || components == nullptr || url == nullptr) {
    return 0;
  }
  // From here on a failure leaves -1 in the scheme; the earlier returns leave it untouched.
  if (scheme != nullptr) *scheme = -1;
  std::vector<char16_t> canonical(kCanonicalBuffer, u'\0');
  DWORD length = kCanonicalBuffer;
  if (!global->canonicalize_url(url, canonical.data(), &length, flags & kCanonicalFlags)) {
    // Retries only for a reported length above 2084 and at most 16777216 characters, which bounds
    // the allocation.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length <= kCanonicalBuffer || length > (1u << 24)) return 0;
    canonical.assign(length, u'\0');
    if (!global->canonicalize_url(url, canonical.data(), &length, flags & kCanonicalFlags)) return 0;
  }
  if (!global->crack_url(canonical.data(), 0, flags & kCrackFlags, components)) return 0;
  // A component handed out as a pointer into the canonical text would outlive it: such pointers
  // are cleared (their lengths stay); components asked for with buffers hold copies.
  const char16_t* begin = canonical.data();
  // Taken after the retry, since assign may move the buffer.
  const char16_t* end = begin + canonical.size();
  for (LPWSTR* part : {&components->lpszScheme, &components->lpszHostName, &components->lpszUserName,
                       &components->lpszPassword, &components->lpszUrlPath, &components->lpszExtraInfo}) {
    if (*part >= begin && *part < end) *part = nullptr;
  }
  if (scheme != nullptr) *scheme = components->nScheme;
  if (port != nullptr) *port = components->nPort;
  return 1;
}

}  // namespace messaging::voicemail
