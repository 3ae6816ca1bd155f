/*
 * Runs a certificate enrolment from the key to the installed chain. Enroll opens or makes the key,
 * signs a request with it, posts that as a form over HTTPS, reads the request id from the answer,
 * fetches the chain by that id, decodes it and installs it. Each step's result feeds the next, and
 * the first failure ends the run with that step's message. Finished steps are not undone, so a new
 * key or an added certificate stays. One CKey lives through the whole run, because its public key
 * later finds the issued certificate in the chain.
 */
#include "radio/tools/wifiprefs/enroller.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "radio/tools/wifiprefs/enrollment.h"
#include "radio/tools/wifiprefs/resource.h"

namespace wifiprefs {

namespace {

using Bytes = std::vector<BYTE>;

constexpr char16_t kFormHeader[] = u"Content-Type: application/x-www-form-urlencoded";
// The wide form of kRequestPage in enrollment.h; the two must stay equal.
constexpr char16_t kRequestPageW[] = u"/certsrv/certfnsh.asp";

// Widens byte by byte, which is right for ASCII only; the pickup path it is used for is ASCII.
std::u16string WideOf(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// An internet handle closed with the library's function.
class CInternetHandle {
 public:
  // Keeps a reference to the function table, which must therefore outlive the handle.
  CInternetHandle(const WininetFunctions& w, HINTERNET h) : w_(w), h_(h) {}
  ~CInternetHandle() {
    if (h_ != nullptr) w_.InternetClose(h_);
  }
  CInternetHandle(const CInternetHandle&) = delete;
  CInternetHandle& operator=(const CInternetHandle&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  const WininetFunctions& w_;
  HINTERNET h_;
};

// The unique_ptr types below call these deleters for non-null pointers only, so a failed open
// needs no check before it is wrapped.
struct StoreClose {
  void operator()(void* s) const { CertCloseStore(s, 0); }
};
struct ContextFree {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using Store = std::unique_ptr<void, StoreClose>;
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFree>;
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

// Owns the provider and key handles; the key handle has to go before the provider it came from.
// Releasing them does not delete the container, so a later run finds the same key pair again.
class CKey {
 public:
  ~CKey() {
    if (key_ != 0) CryptDestroyKey(key_);
    if (prov_ != 0) CryptReleaseContext(prov_, 0);
  }
  // Step 1: the container "enroll" (made when missing) and its signature key (made when it has
  // none).
  bool Open() {
    if (!CryptAcquireContextW(&prov_, kKeyContainer, nullptr, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextW(&prov_, kKeyContainer, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET)) {
      // Reset so that the destructor does not release a handle that was never acquired.
      prov_ = 0;
      return false;
    }
    if (CryptGetUserKey(prov_, AT_SIGNATURE, &key_)) return true;
    key_ = 0;
    // Only NTE_NO_KEY means that the container lacks a signature key. After any other error a key
    // may exist, and generating one would replace it.
    if (GetLastError() != static_cast<DWORD>(NTE_NO_KEY)) return false;
    // Without flags the key gets the provider's default length, and its private half cannot be
    // exported.
    if (CryptGenKey(prov_, AT_SIGNATURE, 0, &key_)) return true;
    key_ = 0;
    return false;
  }
  bool ExportPublicKey() {
    // The first call only asks for the size. The structure written by the second call points into
    // the same buffer, so public_key_ must not be resized while the result of PublicKey() is in
    // use.
    DWORD n = 0;
    if (!CryptExportPublicKeyInfo(prov_, AT_SIGNATURE, X509_ASN_ENCODING, nullptr, &n)) return false;
    public_key_.resize(n);
    return CryptExportPublicKeyInfo(prov_, AT_SIGNATURE, X509_ASN_ENCODING, PublicKey(), &n) != FALSE;
  }
  // Valid only after ExportPublicKey has succeeded.
  CERT_PUBLIC_KEY_INFO* PublicKey() { return reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(public_key_.data()); }
  HCRYPTPROV prov() const { return prov_; }
  HCRYPTKEY key() const { return key_; }

 private:
  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
  Bytes public_key_;
};

// Step 2: the signed request in DER.
std::optional<std::string> MakeRequest(CKey& key) {
  // The encoder's structures take pointers to writable bytes, hence the copy; its length leaves
  // out the terminating zero.
  BYTE cn[sizeof kRequestSubject];
  std::copy(std::begin(kRequestSubject), std::end(kRequestSubject), cn);
  CERT_RDN_ATTR attribute{const_cast<LPSTR>(szOID_COMMON_NAME), CERT_RDN_PRINTABLE_STRING, {sizeof cn - 1, cn}};
  CERT_RDN rdn{1, &attribute};
  CERT_NAME_INFO name{1, &rdn};
  DWORD n = 0;
  if (!CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME, &name, nullptr, &n)) return std::nullopt;
  Bytes subject(n);
  if (!CryptEncodeObject(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, X509_NAME, &name, subject.data(), &n)) {
    return std::nullopt;
  }
  // The size asked for first may be larger than what is written, so the buffer is cut to the real
  // length; the signed request below is treated the same way.
  subject.resize(n);
  if (!key.ExportPublicKey()) return std::nullopt;
  CERT_REQUEST_INFO request{};
  request.dwVersion = CERT_REQUEST_V1;
  request.Subject = {static_cast<DWORD>(subject.size()), subject.data()};
  // A shallow copy: its pointers still lead into the key's buffer, which has to live until the
  // request is signed.
  request.SubjectPublicKeyInfo = *key.PublicKey();
  CRYPT_ALGORITHM_IDENTIFIER algorithm{const_cast<LPSTR>(szOID_OIWSEC_sha1RSASign), {0, nullptr}};
  n = 0;
  if (!CryptSignAndEncodeCertificate(key.prov(), AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                     &request, &algorithm, nullptr, nullptr, &n)) {
    return std::nullopt;
  }
  std::string der(n, '\0');
  if (!CryptSignAndEncodeCertificate(key.prov(), AT_SIGNATURE, X509_ASN_ENCODING, X509_CERT_REQUEST_TO_BE_SIGNED,
                                     &request, &algorithm, nullptr, reinterpret_cast<BYTE*>(der.data()), &n)) {
    return std::nullopt;
  }
  der.resize(n);
  return der;
}

// The answer of a sent request: its numeric content length, at most kMaxAnswerBytes, and that
// many bytes. nullopt without a length, for a longer one, or for an answer cut short.
std::optional<std::string> ReadAnswer(const WininetFunctions& w, HINTERNET request) {
  DWORD length = 0;
  DWORD size = sizeof length;
  // The limit is checked before the buffer is allocated, so the server's number cannot ask for
  // more than 262144 bytes.
  if (!w.HttpQueryInfo(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr) ||
      length > kMaxAnswerBytes) {
    return std::nullopt;
  }
  std::string answer(length, '\0');
  DWORD have = 0;
  // One read may bring less than was asked for: a length of 1000 may come as 600 and then 400. A
  // read of 0 bytes before the end means the answer was cut short. A length of 0 gives an empty
  // answer without reading.
  while (have < length) {
    DWORD read = 0;
    if (!w.InternetRead(request, answer.data() + have, length - have, &read) || read == 0) return std::nullopt;
    have += read;
  }
  return answer;
}

// Step 4: the request id of the posted form.
std::optional<int32_t> Post(const WininetFunctions& w, const std::u16string& host, INTERNET_PORT port,
                            const EnrollInput& input, std::string& body, HWND owner) {
  // Session, connection and request are declared in this order so that they are closed in reverse,
  // each child before its parent.
  CInternetHandle session(w, w.InternetOpen(kRequestAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return std::nullopt;
  CInternetHandle connect(w, w.InternetConnect(session.get(), host.c_str(), port, nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0));
  if (!connect) return std::nullopt;
  CInternetHandle request(w, w.HttpOpenRequest(connect.get(), u"POST", kRequestPageW, u"HTTP/1.1", nullptr,
                                               nullptr, INTERNET_FLAG_SECURE, 0));
  if (!request) return std::nullopt;
  // Without a user name no credentials are set, and the password is left unused.
  if (!input.user.empty()) {
    // Copies, because the option call takes a writable pointer; the lengths are in characters,
    // without the terminating zero.
    std::u16string user = input.user, password = input.password;
    if (!w.InternetSetOption(request.get(), INTERNET_OPTION_USERNAME, user.data(), static_cast<DWORD>(user.size())) ||
        !w.InternetSetOption(request.get(), INTERNET_OPTION_PASSWORD, password.data(),
                             static_cast<DWORD>(password.size()))) {
      return std::nullopt;
    }
  }
  bool sent = false;
  for (int attempt = 0; attempt < kMaxSends; ++attempt) {
    // The length -1 lets the library measure the header text itself.
    sent = w.HttpSendRequest(request.get(), kFormHeader, static_cast<DWORD>(-1), body.data(),
                             static_cast<DWORD>(body.size())) != FALSE;
    // Read at once, before another call can change the last error.
    const DWORD error = sent ? ERROR_SUCCESS : GetLastError();
    // Asked after a successful send too: with the filter flag the dialog looks for errors in the
    // answer's headers, such as a demand for a login. Only its retry answer sends the form again,
    // on the same request handle; after kMaxSends sends the loop ends even if another retry is
    // wanted.
    if (w.ErrorDialog(owner, request.get(), error,
                      FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                          FLAGS_ERROR_UI_FLAGS_GENERATE_DATA,
                      nullptr) != static_cast<DWORD>(ERROR_INTERNET_FORCE_RETRY)) {
      break;
    }
  }
  if (!sent) return std::nullopt;
  const auto answer = ReadAnswer(w, request.get());
  return answer ? ScrapeRequestId(*answer) : std::nullopt;
}

// Step 5: the pickup page's answer.
std::optional<std::string> Pickup(const WininetFunctions& w, const std::u16string& host, INTERNET_PORT port,
                                  int32_t id) {
  const std::u16string path = WideOf(ChainPickupPath(id));
  // A session of its own with the pickup agent; nothing is carried over from Post but the id. The
  // request is sent once, without the error dialog.
  CInternetHandle session(w, w.InternetOpen(kPickupAgent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
  if (!session) return std::nullopt;
  CInternetHandle connect(w, w.InternetConnect(session.get(), host.c_str(), port, nullptr, nullptr,
                                               INTERNET_SERVICE_HTTP, INTERNET_FLAG_SECURE, 0));
  if (!connect) return std::nullopt;
  CInternetHandle request(w, w.HttpOpenRequest(connect.get(), u"GET", path.c_str(), u"HTTP/1.1", nullptr, nullptr,
                                               INTERNET_FLAG_SECURE, 0));
  // A send succeeds whatever HTTP status comes back, so the content is first checked by
  // DecodePickupAnswer.
  if (!request || !w.HttpSendRequest(request.get(), nullptr, 0, nullptr, 0)) return std::nullopt;
  return ReadAnswer(w, request.get());
}

// "<subject>\nSHA-1: AA:BB:..." of a certificate.
std::u16string Describe(PCCERT_CONTEXT c) {
  std::u16string text;
  const DWORD n = CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, nullptr, 0);
  std::u16string subject(n, u'\0');
  CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, subject.data(), n);
  // The length returned by CertNameToStrW includes the terminating zero, which is dropped here.
  subject.resize(n > 0 ? n - 1 : 0);
  text = subject + u"\nSHA-1: ";
  BYTE hash[20] = {};
  DWORD size = sizeof hash;
  if (CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size)) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    // Two digits a byte, with colons between: 0x0A, 0xF3 becomes "0A:F3", and the full 20 bytes
    // take 59 characters. If the hash cannot be read, the text ends after "SHA-1: ".
    for (DWORD i = 0; i < size; ++i) {
      if (i != 0) text += u':';
      text += kHex[hash[i] >> 4];
      text += kHex[hash[i] & 15];
    }
  }
  return text;
}

Store OpenUserStore(const char16_t* name) {
  return Store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, name));
}

// Looks for the same certificate by its SHA-1 hash, not by its name. A hash that cannot be read
// counts as not held, so the caller asks and AddNew settles whether it is there.
bool Holds(void* store, PCCERT_CONTEXT c) {
  BYTE hash[20] = {};
  DWORD size = sizeof hash;
  if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size)) return false;
  CRYPT_HASH_BLOB blob{size, hash};
  return Context(CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr)) !=
         nullptr;
}

// Adds a copy unless one is there: an existing certificate counts as added.
bool AddNew(void* store, PCCERT_CONTEXT c) {
  return CertAddCertificateContextToStore(store, c, CERT_STORE_ADD_NEW, nullptr) ||
         GetLastError() == static_cast<DWORD>(CRYPT_E_EXISTS);
}

// Step 6: the chain of the answer into MY, ROOT (after Yes) and CA (after Yes), the certificate
// bound to the key.
bool Install(const std::string& der, CKey& key, const EnrollQuestions& questions) {
  Store my = OpenUserStore(u"MY");
  if (!my) return false;
  CRYPT_DATA_BLOB blob{static_cast<DWORD>(der.size()), reinterpret_cast<BYTE*>(const_cast<char*>(der.data()))};
  Store chain_store(CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob));
  if (!chain_store) return false;
  // The answer may hold several certificates; the issued one is the one with our public key. This
  // relies on MakeRequest having exported that key.
  Context issued(CertFindCertificateInStore(chain_store.get(), X509_ASN_ENCODING, 0, CERT_FIND_PUBLIC_KEY,
                                            key.PublicKey(), nullptr));
  if (!issued) return false;
  PCCERT_CONTEXT added = nullptr;
  // The context returned in `added` belongs to the MY store, unlike `issued`, which belongs to the
  // temporary one. The key binding at the end has to be set on it to be kept with the stored
  // certificate.
  if (!CertAddCertificateContextToStore(my.get(), issued.get(), CERT_STORE_ADD_ALWAYS, &added)) return false;
  Context mine(added);

  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The answer's own store is searched as well, since its authorities may not be in the user's
  // stores yet. The call also succeeds for a chain whose root is not trusted yet; that shows up
  // only in the trust status.
  if (!CertGetCertificateChain(HCCE_CURRENT_USER, mine.get(), nullptr, chain_store.get(), &para, 0, nullptr, &built)) {
    return false;
  }
  Chain chain(built);
  if (chain->cChain == 0) return false;
  // Element 0 is our certificate, and each following one issued the one before it.
  const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
  // The last element is a root only when it signed itself; a chain that stops below one has none.
  size_t authorities_end = simple.cElement;
  if (simple.cElement >= 2) {
    const CERT_CHAIN_ELEMENT& last = *simple.rgpElement[simple.cElement - 1];
    if (last.TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED) {
      // Takes the root out of the CA range: of three elements, index 2 goes to ROOT and only index
      // 1 to CA. Without a self-signed end, indexes 1 and 2 both go to CA.
      authorities_end = simple.cElement - 1;
      Store root_store = OpenUserStore(u"ROOT");
      if (!root_store) return false;
      // The question is asked only for a root not yet held. A No, or no callback, skips the root
      // and the installation goes on; only a failed add after Yes ends it.
      if (!Holds(root_store.get(), last.pCertContext) && questions.confirm_root &&
          questions.confirm_root(Describe(last.pCertContext)) && !AddNew(root_store.get(), last.pCertContext)) {
        return false;
      }
    }
  }
  if (authorities_end > 1) {
    Store ca = OpenUserStore(u"CA");
    if (!ca) return false;
    std::u16string list;
    bool missing = false;
    for (size_t i = 1; i < authorities_end; ++i) {
      // One missing authority is enough to ask, but the list shown names all of them, including
      // those already held.
      missing = missing || !Holds(ca.get(), simple.rgpElement[i]->pCertContext);
      list += (list.empty() ? u"" : u"\n\n") + Describe(simple.rgpElement[i]->pCertContext);
    }
    if (missing && questions.confirm_authorities && questions.confirm_authorities(list)) {
      for (size_t i = 1; i < authorities_end; ++i) {
        // Authorities that are already there pass as added.
        if (!AddNew(ca.get(), simple.rgpElement[i]->pCertContext)) return false;
      }
    }
  }

  // Container, type and key spec must match what CKey::Open used, or programs that pick the
  // certificate from MY cannot find its private key. The provider name stays null for the default
  // provider, as in Open.
  CRYPT_KEY_PROV_INFO provider{};
  provider.pwszContainerName = const_cast<LPWSTR>(kKeyContainer);
  provider.dwProvType = PROV_RSA_FULL;
  provider.dwKeySpec = AT_SIGNATURE;
  // Binds both ways: the first call records the key with the certificate, the second stores the
  // encoded certificate with the key.
  return CertSetCertificateContextProperty(mine.get(), CERT_KEY_PROV_INFO_PROP_ID, 0, &provider) &&
         CryptSetKeyParam(key.key(), KP_CERTIFICATE, mine->pbCertEncoded, 0);
}

}  // namespace

// Enroll checks this before going online, so Post and Pickup call the pointers without testing
// them.
bool WininetFunctions::Complete() const {
  return InternetOpen && HttpQueryInfo && InternetConnect && HttpOpenRequest && HttpSendRequest &&
         InternetSetOption && InternetClose && ErrorDialog && InternetRead;
}

CWininet::CWininet() : module_(LoadLibrary(kWininetLibrary)) {
  if (module_ == nullptr) return;
  // The cast takes the slot's own type, so the compiler cannot notice a name paired with the wrong
  // slot. A missing export leaves its slot null, which Complete reports.
  auto resolve = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(GetProcAddress(module_, name));
  };
  resolve(functions_.InternetOpen, "InternetOpenW");
  resolve(functions_.HttpQueryInfo, "HttpQueryInfoW");
  resolve(functions_.InternetConnect, "InternetConnectW");
  resolve(functions_.HttpOpenRequest, "HttpOpenRequestW");
  resolve(functions_.HttpSendRequest, "HttpSendRequestW");
  resolve(functions_.InternetSetOption, "InternetSetOptionW");
  resolve(functions_.InternetClose, "InternetCloseHandle");
  resolve(functions_.ErrorDialog, "InternetErrorDlg");
  resolve(functions_.InternetRead, "InternetReadFile");
}

// The pointers in functions_ are dead after this, so the object must outlive an Enroll call that
// uses them.
CWininet::~CWininet() {
  if (module_ != nullptr) FreeLibrary(module_);
}

std::optional<std::pair<std::u16string, INTERNET_PORT>> SplitServer(std::u16string_view server) {
  std::u16string_view host = server;
  std::u16string_view port_text;
  if (!server.empty() && server.front() == u'[') {
    const size_t close = server.find(u']');
    if (close == std::u16string_view::npos) return std::nullopt;
    // The brackets are dropped: "[fe80::1]:444" gives the host "fe80::1" and the port 444. "[]"
    // leaves an empty host, refused below.
    host = server.substr(1, close - 1);
    const std::u16string_view rest = server.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != u':') return std::nullopt;
      port_text = rest.substr(1);
      if (port_text.empty()) return std::nullopt;
    }
  } else if (const size_t colon = server.rfind(u':'); colon != std::u16string_view::npos) {
    // More than one colon without brackets is taken as a bare IPv6 address: "fe80::1" is all host,
    // with the port 443.
    if (server.find(u':') != colon) return std::make_pair(std::u16string(server), INTERNET_DEFAULT_HTTPS_PORT);
    host = server.substr(0, colon);
    port_text = server.substr(colon + 1);
    // "host:" is refused instead of getting the default port.
    if (port_text.empty()) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  if (!port_text.empty()) {
    uint32_t value = 0;
    for (char16_t c : port_text) {
      // Checked after each digit, so the value stays below 655360 and cannot overflow, however
      // long the text is.
      if (c < u'0' || c > u'9' || (value = value * 10 + (c - u'0')) > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    port = static_cast<INTERNET_PORT>(value);
  }
  return std::make_pair(std::u16string(host), port);
}

std::optional<std::string> DecodePickupAnswer(std::string_view answer) {
  // The first line is thrown away whatever it holds.
  const size_t start = answer.find("\r\n");
  if (start == std::string_view::npos) return std::nullopt;
  std::string out;
  uint32_t group = 0;
  int count = 0, padding = 0;
  for (char c : answer.substr(start + 2)) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    int value = -1;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else if (c != '=') return std::nullopt;
    if (c == '=') {
      ++padding;
      value = 0;
    } else if (padding != 0) {
      return std::nullopt;  // data after the padding
    }
    // Four characters of six bits fill 24 bits, given out as three bytes from the top. "TWE=" has
    // the values 19, 22, 4 and a padding 0; with one padding only two bytes go out, "Ma".
    group = (group << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      const int bytes = 3 - padding;
      // Three or more "=" in all end here. The padding count is never reset, so a padded group can
      // only be the last.
      if (bytes < 1) return std::nullopt;
      for (int k = 0; k < bytes; ++k) out.push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xFF));
      group = 0;
      count = 0;
    }
  }
  // A group left incomplete, as in "TWE", is refused. Nothing but white space after the first line
  // gives an empty string, not nullopt.
  if (count != 0) return std::nullopt;
  return out;
}

UINT Enroll(const WininetFunctions& wininet, const EnrollInput& input, const EnrollQuestions& questions) {
  CKey key;
  if (!key.Open()) return IDS_ENROLL_KEY;
  const auto der = MakeRequest(key);
  if (!der) return IDS_ENROLL_REQUEST;
  auto body = RequestFormBody(Base64Lines(*der), kCertificateTemplate);
  if (!body) return IDS_ENROLL_FORM;
  const auto server = SplitServer(input.server);
  // Checked only after the key and the request are made, so a bad server field is reported as a
  // failed post and the key stays in its container.
  if (!wininet.Complete() || !server) return IDS_ENROLL_POST;
  const auto id = Post(wininet, server->first, server->second, input, *body, questions.owner);
  if (!id) return IDS_ENROLL_POST;
  const auto answer = Pickup(wininet, server->first, server->second, *id);
  if (!answer) return IDS_ENROLL_PICKUP;
  const auto chain = DecodePickupAnswer(*answer);
  if (!chain || !Install(*chain, key, questions)) return IDS_ENROLL_INSTALL;
  return IDS_ENROLL_DONE;
}

}  // namespace wifiprefs
