// The internet library's URL functions (\Windows\Wininet.dll): InternetCanonicalizeUrlW and
// InternetCrackUrlW for absolute URLs of the form scheme://[user[:password]@]host[:port][/path]
// [?extra|#extra], and scheme:rest for schemes without an authority (mailto:, news:).
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

using INTERNET_PORT = WORD;
enum INTERNET_SCHEME : int {
  INTERNET_SCHEME_UNKNOWN = -1,
  INTERNET_SCHEME_FTP = 1,
  INTERNET_SCHEME_GOPHER = 2,
  INTERNET_SCHEME_HTTP = 3,
  INTERNET_SCHEME_HTTPS = 4,
  INTERNET_SCHEME_FILE = 5,
  INTERNET_SCHEME_NEWS = 6,
  INTERNET_SCHEME_MAILTO = 7,
  INTERNET_SCHEME_SOCKS = 8,
};

// A component with a null pointer and a non-zero length gets a pointer into the URL and its
// length; one with a buffer gets a copy with its NUL (ERROR_INSUFFICIENT_BUFFER, 122, and the size
// needed when it does not fit); a zero length is not asked for.
struct URL_COMPONENTSW {
  DWORD dwStructSize;
  LPWSTR lpszScheme;
  DWORD dwSchemeLength;
  INTERNET_SCHEME nScheme;
  LPWSTR lpszHostName;
  DWORD dwHostNameLength;
  INTERNET_PORT nPort;
  LPWSTR lpszUserName;
  DWORD dwUserNameLength;
  LPWSTR lpszPassword;
  DWORD dwPasswordLength;
  LPWSTR lpszUrlPath;
  DWORD dwUrlPathLength;
  LPWSTR lpszExtraInfo;
  DWORD dwExtraInfoLength;
};

// Canonicalisation flags.
inline constexpr DWORD ICU_NO_ENCODE = 0x20000000;         // leave unsafe characters as they are
inline constexpr DWORD ICU_DECODE = 0x10000000;            // decode %XX sequences
inline constexpr DWORD ICU_NO_META = 0x08000000;           // keep "." and ".." segments
inline constexpr DWORD ICU_ENCODE_SPACES_ONLY = 0x04000000;
inline constexpr DWORD ICU_BROWSER_MODE = 0x02000000;      // no encoding after "#" or "?"
inline constexpr DWORD ICU_ESCAPE = 0x80000000;
inline constexpr DWORD ICU_USERNAME = 0x40000000;

#ifndef ERROR_INTERNET_INVALID_URL
#define ERROR_INTERNET_INVALID_URL 12005L
#endif
#ifndef ERROR_INTERNET_UNRECOGNIZED_SCHEME
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#endif

extern "C" {
// Writes the canonical URL into `buffer` (*length: capacity in characters in; characters written
// without the NUL out). FALSE with ERROR_INSUFFICIENT_BUFFER and *length = the size needed with
// the NUL when it does not fit; ERROR_INTERNET_INVALID_URL for a URL without "scheme:".
BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags);
// `length` 0: `url` is NUL-terminated. ERROR_INTERNET_INVALID_URL for a URL it cannot split,
// ERROR_INVALID_PARAMETER for a null URL or record.
BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* components);
}
