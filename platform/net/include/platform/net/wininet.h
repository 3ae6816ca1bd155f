// The internet library (\Windows\Wininet.dll): the URL functions InternetCanonicalizeUrlW and
// InternetCrackUrlW for absolute URLs of the form scheme://[user[:password]@]host[:port][/path]
// [?extra|#extra], and scheme:rest for schemes without an authority (mailto:, news:); and an
// HTTP/1.1 client over plain TCP or TLS that keeps connections open between the requests of a
// session.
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

struct HWND__;
using HWND = HWND__*;
using HINTERNET = void*;

inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
inline constexpr DWORD INTERNET_SERVICE_HTTP = 3;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;
// TLS, the server's certificate checked (InternetConnectW's or HttpOpenRequestW's flags).
inline constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
inline constexpr DWORD INTERNET_OPTION_USERNAME = 28;
inline constexpr DWORD INTERNET_OPTION_PASSWORD = 29;
inline constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;
inline constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 0x01;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 0x02;
inline constexpr DWORD FLAGS_ERROR_UI_FLAGS_GENERATE_DATA = 0x04;
// The credential form of InternetErrorDlg (dialog "Internet"): the prompt, the user name and the
// password (at most kMaxCredentialText characters each), OK (IDOK) and Cancel (IDCANCEL).
inline constexpr int IDC_INTERNET_PROMPT = 3001;
inline constexpr int IDC_INTERNET_USER = 3002;
inline constexpr int IDC_INTERNET_PASSWORD = 3003;
inline constexpr int kMaxCredentialText = 255;

#ifndef ERROR_INTERNET_TIMEOUT
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_FORCE_RETRY 12032L
#define ERROR_INTERNET_SEC_CERT_CN_INVALID 12038L
#define ERROR_INTERNET_INVALID_CA 12045L
#define ERROR_INTERNET_SECURITY_CHANNEL_ERROR 12157L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_HEADER 12153L
#endif

extern "C" {
// Writes the canonical URL into `buffer` (*length: capacity in characters in; characters written
// without the NUL out). FALSE with ERROR_INSUFFICIENT_BUFFER and *length = the size needed with
// the NUL when it does not fit; ERROR_INTERNET_INVALID_URL for a URL without "scheme:".
BOOL InternetCanonicalizeUrlW(LPCWSTR url, LPWSTR buffer, LPDWORD length, DWORD flags);
// `length` 0: `url` is NUL-terminated. ERROR_INTERNET_INVALID_URL for a URL it cannot split,
// ERROR_INVALID_PARAMETER for a null URL or record.
BOOL InternetCrackUrlW(LPCWSTR url, DWORD length, DWORD flags, URL_COMPONENTSW* components);

// The HTTP client. Handles are looked up before use (an unknown or closed one fails with
// ERROR_INVALID_HANDLE, one of the wrong kind with ERROR_INTERNET_INCORRECT_HANDLE_TYPE); a child
// keeps what it needs of its parent, so handles may be closed in any order.
// The session: `agent` is every request's User-Agent; access type and proxy are not used (every
// connection is direct). The session keeps up to four connections whose answers were read to
// their end, for its next requests to the same server; they close with the last handle of the
// session.
HINTERNET InternetOpenW(LPCWSTR agent, DWORD access, LPCWSTR proxy, LPCWSTR bypass, DWORD flags);
// A server (host name or address, no spaces or control characters: ERROR_INTERNET_INVALID_URL)
// and port; nothing is sent yet. Only INTERNET_SERVICE_HTTP. A user name and password given here
// are the requests' credentials.
HINTERNET InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user,
                           LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR context);
// A request (verb "GET" when null, version "HTTP/1.1" when null); the object is sent as given
// and may hold no space or control character (ERROR_INTERNET_INVALID_URL).
HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version,
                           LPCWSTR referrer, LPCWSTR* accept_types, DWORD flags, DWORD_PTR context);
// INTERNET_OPTION_USERNAME and INTERNET_OPTION_PASSWORD (text of `length` characters, or up to
// its NUL when `length` is 0) on a connect or request handle.
BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length);
// Connects, sends the request (Host, User-Agent, Authorization: Basic when a user name is set,
// Content-Length for a body or a POST, then `headers` (`length` -1: up to the NUL), and the
// body) and reads the answer's status line and fields. Credentials go only over TLS with a
// verified server: a plain request that has them is refused with ERROR_ACCESS_DENIED. TLS trusts
// the device's ROOT stores (current user and local machine) and checks the server's name or
// address: ERROR_INTERNET_INVALID_CA, ERROR_INTERNET_SEC_CERT_CN_INVALID. A server that does not
// answer within 30 s: ERROR_INTERNET_TIMEOUT. Interim answers (1xx) are passed over. The request
// goes over a connection the session kept for the server when it has one (sent once more over a
// new one when the server had closed it), else over a new one; sending again drops an answer not
// read to its end with its connection. A Transfer-Encoding other than "chunked", or one beside a
// Content-Length: ERROR_HTTP_INVALID_SERVER_RESPONSE.
BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headers_length, void* optional,
                      DWORD optional_length);
// HTTP_QUERY_STATUS_CODE, HTTP_QUERY_CONTENT_LENGTH, HTTP_QUERY_CONTENT_TYPE of the answer: with
// HTTP_QUERY_FLAG_NUMBER a DWORD (a value that is no decimal number of 32 bits:
// ERROR_HTTP_INVALID_HEADER), else the text with its NUL (*length in bytes, without the NUL on
// success; ERROR_INSUFFICIENT_BUFFER with the size needed). A missing field:
// ERROR_HTTP_HEADER_NOT_FOUND.
BOOL HttpQueryInfoW(HINTERNET request, DWORD info, void* buffer, LPDWORD length, LPDWORD index);
// The answer's body: at most `size` bytes, never beyond the content length; 0 bytes read at the
// end (or when the server closed early). A chunked body is given decoded; cut before its last
// chunk it fails with ERROR_INTERNET_CONNECTION_ABORTED, with a chunk of wrong form
// (ChunkedDecoder, http_head.h) with ERROR_HTTP_INVALID_SERVER_RESPONSE. Once the whole body is
// read the connection goes back to the session, unless the server said "Connection: close",
// answered HTTP/1.0 or sent more than the answer.
BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD size, LPDWORD read);
BOOL InternetCloseHandle(HINTERNET handle);
// After a send. A failed send (`error` not ERROR_SUCCESS): a box with the error's text and Retry
// and Cancel, answering ERROR_INTERNET_FORCE_RETRY or ERROR_CANCELLED. A sent request answered
// 401 with a Basic challenge, with FLAGS_ERROR_UI_FILTER_FOR_ERRORS and
// FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS: over TLS the credential form (the server and realm named,
// the request's user name filled in); OK makes the texts the request's credentials and answers
// ERROR_INTERNET_FORCE_RETRY, Cancel ERROR_CANCELLED. On a plain connection no form: a box says
// that credentials go only over a secure connection (ERROR_CANCELLED). A process without the
// dialog layer shows no form (ERROR_CANCELLED). Anything else needs no dialog: ERROR_SUCCESS.
DWORD InternetErrorDlg(HWND owner, HINTERNET request, DWORD error, DWORD flags, void** data);
}
