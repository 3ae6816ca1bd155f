// The certificate enrolment: the key pair "enroll", the PKCS #10 request posted to the
// certificate authority's request page, the chain picked up and installed into the current user's
// MY, CA and ROOT stores, bound to the key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/net/wininet.h"

namespace wifiprefs {

inline constexpr char16_t kWininetLibrary[] = u"WININET.DLL";
inline constexpr char16_t kKeyContainer[] = u"enroll";
inline constexpr char16_t kRequestAgent[] = u"capi-Export";
inline constexpr char16_t kPickupAgent[] = u"capi-GetCert";
inline constexpr char kRequestSubject[] = "SubjectName-Should Be OverWritten by CA";
// The longest answer read from the authority: a larger content length fails the step.
inline constexpr DWORD kMaxAnswerBytes = 256 * 1024;
// The error dialog's retries of a send.
inline constexpr int kMaxSends = 5;

// The internet library's entry points, resolved by name; all are required.
struct WininetFunctions {
  decltype(&InternetOpenW) InternetOpen = nullptr;
  decltype(&HttpQueryInfoW) HttpQueryInfo = nullptr;
  decltype(&InternetConnectW) InternetConnect = nullptr;
  decltype(&HttpOpenRequestW) HttpOpenRequest = nullptr;
  decltype(&HttpSendRequestW) HttpSendRequest = nullptr;
  decltype(&InternetSetOptionW) InternetSetOption = nullptr;
  decltype(&InternetCloseHandle) InternetClose = nullptr;
  decltype(&InternetErrorDlg) ErrorDialog = nullptr;
  decltype(&InternetReadFile) InternetRead = nullptr;

  bool Complete() const;
};

// WININET.DLL loaded for the life of the object.
class CWininet {
 public:
  CWininet();
  ~CWininet();
  CWininet(const CWininet&) = delete;
  CWininet& operator=(const CWininet&) = delete;
  // The entry points; incomplete when the library or one of them is missing.
  const WininetFunctions& functions() const { return functions_; }

 private:
  HMODULE module_ = nullptr;
  WininetFunctions functions_;
};

struct EnrollInput {
  std::u16string user, password, server;
};

// The questions of the installation. Each gets the certificates it is about, one per paragraph:
// the subject, then "SHA-1: " and the fingerprint; true for Yes.
struct EnrollQuestions {
  HWND owner = nullptr;  // of the internet library's error dialog
  std::function<bool(const std::u16string& root)> confirm_root;
  std::function<bool(const std::u16string& authorities)> confirm_authorities;
};

// Runs the enrolment; the message of its end (IDS_ENROLL_DONE or the failed step's).
UINT Enroll(const WininetFunctions& wininet, const EnrollInput& input, const EnrollQuestions& questions);

// The server field: "host", "host:port", "[address]" or "[address]:port"; the port 443 when none
// is given. nullopt for an empty host or a port that is not 1-65535.
std::optional<std::pair<std::u16string, INTERNET_PORT>> SplitServer(std::u16string_view server);

// The DER of a pickup answer: the Base64 after its first carriage return and line feed, spaces,
// tabs, carriage returns and line feeds skipped, "=" only as the padding at the end. nullopt for
// any other character, a wrong padding or no line break.
std::optional<std::string> DecodePickupAnswer(std::string_view answer);

}  // namespace wifiprefs
