// The internet library's HTTP client: sessions, connections and requests as handles in one table,
// a TCP (or TLS) connection per sent request unless the session keeps one from an earlier answer
// to the same server, the answer's head read at the send and its body (by its length, in chunks or
// up to the close) by InternetReadFile; the credential form after an answer 401.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/net/http_head.h"
#include "platform/net/wininet.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/format/format.h"
#include "platform/window/window.h"

// The process's certificate stores: a process that has none leaves these null.
HCERTSTORE CertOpenStore(LPCSTR, DWORD, HCRYPTPROV, DWORD, const void*) __attribute__((weak));
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE, PCCERT_CONTEXT) __attribute__((weak));
BOOL CertCloseStore(HCERTSTORE, DWORD) __attribute__((weak));
// The process's dialogs: a process without them shows no credential form.
namespace platform::ui {
INT_PTR DialogBoxFromTemplate(HINSTANCE, std::span<const std::uint8_t>, HWND, DLGPROC, LPARAM) __attribute__((weak));
}  // namespace platform::ui
BOOL EndDialog(HWND, INT_PTR) __attribute__((weak));
HWND GetDlgItem(HWND, int) __attribute__((weak));

namespace {
namespace http_client {

// The limit applies to one blocking socket call, not to the exchange, so an answer that keeps
// trickling in may take longer in total.
constexpr int kAnswerWaitMs = 30000;  // a real server's silence, not a test's timing

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte's high bits tell the length and each following byte carries six bits: 0xE9
      // becomes C3 A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::u16string Wide(LPCWSTR text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Text that goes into the request line or the Host field as it stands.
bool WireSafe(std::u16string_view text) {
  // A space would split the request line and a line break would start a new field. An empty text
  // passes, so callers that need one test for that separately.
  return std::none_of(text.begin(), text.end(), [](char16_t c) { return c <= 0x20 || c == 0x7F; });
}

std::string Base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    // Missing bytes count as zero, which keeps the shifts below the same for a short last group.
    for (size_t k = 0; k < 3; ++k) group = (group << 8) | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    // n bytes fill n + 1 digits and the rest is padding: "Ma" is the group 0x4D6100 and gives
    // "TWE=".
    for (size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kDigits[(group >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// OpenSSL writes to the socket with write(): a server that closed its end must not end the
// process with SIGPIPE. Blocked on this thread while a connection is used, a SIGPIPE raised
// meanwhile is taken off again.
class CSigpipeBlock {
 public:
  CSigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE that was already waiting belongs to somebody else, so the destructor must know not
    // to take it off.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~CSigpipeBlock() {
    if (!was_pending_) {
      const timespec none{0, 0};
      // The zero time-out makes this a poll. It has to come before the old mask is restored, since
      // unblocking would deliver a signal still pending.
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  CSigpipeBlock(const CSigpipeBlock&) = delete;
  CSigpipeBlock& operator=(const CSigpipeBlock&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// One TCP connection, with TLS over it for a secure server.
struct Connection {
  // The TLS object goes before the descriptor it works on. SSL_set_fd leaves the descriptor's
  // ownership here, so it is closed explicitly; -1 means that no socket was opened.
  ~Connection() {
    ssl.reset();
    ctx.reset();
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  std::unique_ptr<SSL_CTX, SslFree> ctx;
  std::unique_ptr<SSL, SslFree> ssl;
};

// The connections a session keeps open after complete answers, for its next requests to the same
// server (scheme, host and port): a few, the oldest closed first.
class ConnectionPool {
 public:
  static constexpr size_t kMaxIdle = 4;
  std::unique_ptr<Connection> Take(const std::string& server) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (it->first != server) continue;
      std::unique_ptr<Connection> found = std::move(it->second);
      // Taking a connection removes it from the list, so two requests cannot write to the same one
      // at once.
      idle_.erase(it);
      return found;
    }
    return nullptr;
  }
  void Keep(const std::string& server, std::unique_ptr<Connection> connection) {
    // Declared before the guard and therefore destroyed after it: the displaced connection is
    // closed once the lock is released.
    std::unique_ptr<Connection> oldest;
    std::lock_guard<std::mutex> guard(lock_);
    // New entries go to the back, so the front is the oldest. With four idle connections, a fifth
    // displaces it.
    if (idle_.size() >= kMaxIdle) {
      oldest = std::move(idle_.front().second);
      idle_.erase(idle_.begin());
    }
    idle_.emplace_back(server, std::move(connection));
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, std::unique_ptr<Connection>>> idle_;
};

struct Session {
  std::string agent;
  std::shared_ptr<ConnectionPool> pool;
};

struct Credentials {
  std::u16string user, password;
  // Tells an empty user name that was given from none at all. Authorization is sent by this flag,
  // so a password alone sends nothing.
  bool user_set = false;
};

// Copied by value into each request opened from it, so a later change to the connect's credentials
// does not reach requests that already exist. The pool is the part they share.
struct Connect {
  std::string agent;
  // UTF-8 and without the brackets of an IPv6 literal, the form that getaddrinfo and the
  // certificate check take; RequestText puts the brackets back.
  std::string host;
  std::u16string host_text;  // as the caller gave it
  INTERNET_PORT port = 0;
  DWORD flags = 0;
  Credentials credentials;
  std::shared_ptr<ConnectionPool> pool;

  bool secure() const { return (flags & INTERNET_FLAG_SECURE) != 0; }
  // The pool's name of the server.
  std::string Server() const { return (secure() ? "https " : "http ") + host + " " + std::to_string(port); }
};

// How the answer's body ends.
enum class Framing { kNone, kLength, kChunked, kUntilClose };

// One sent request's connection and answer.
struct Exchange {
  std::unique_ptr<Connection> connection;  // null once the body is read or the connection lost
  std::shared_ptr<ConnectionPool> pool;
  std::string server;
  // ReadHead leaves here what arrived behind the head; body reads use it up before they touch the
  // socket.
  std::string pending;  // bytes received and not yet taken for the body
  platform::net::HttpHead head;
  Framing framing = Framing::kUntilClose;
  platform::net::ChunkedDecoder chunks;
  std::string decoded;  // data of the chunks not yet read
  uint64_t body_read = 0;
  bool reusable = false;  // the server keeps the connection open after the body
  // Once set, InternetReadFile answers success with 0 bytes, which is how a caller sees the end of
  // the body.
  bool ended = false;
  std::mutex reading;  // one reader of the body at a time

  // The whole body is read: the connection goes back to the session unless the server closes it
  // or sent more than the answer.
  void Finish() {
    ended = true;
    // Leftover bytes would be taken for the start of the next answer, so such a connection is not
    // kept. After the move the reset below does nothing; otherwise it closes the connection.
    if (reusable && pending.empty() && connection) pool->Keep(server, std::move(connection));
    connection.reset();
  }
  // The body cannot be read to its end: the connection is closed.
  void Drop() {
    ended = true;
    connection.reset();
  }
};

struct Request {
  Connect target;
  std::string verb, object, version;
  // Null until a send succeeds, and again from the start of each new send. Readers hold their own
  // reference, so replacing it does not pull the exchange from under them.
  std::shared_ptr<Exchange> exchange;
};

using Handle = std::variant<Session, Connect, Request>;

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}
// The key is the address of the owned object. Moving the unique_ptr does not move that object, so
// the handle stays valid, and a stale handle is looked up as a value without being dereferenced.
std::map<void*, std::unique_ptr<Handle>>& Table() {
  static std::map<void*, std::unique_ptr<Handle>> table;
  return table;
}

HINTERNET Enter(Handle handle) {
  auto owned = std::make_unique<Handle>(std::move(handle));
  // Taken before the move below leaves owned empty.
  void* key = owned.get();
  std::lock_guard<std::mutex> guard(TableLock());
  Table().emplace(key, std::move(owned));
  return key;
}

// The handle's object of kind T; null with the last error set. The caller holds the table lock.
template <typename T>
T* Find(HINTERNET handle) {
  // The pointer returned is good only under the lock, as InternetCloseHandle may erase the entry
  // right after; callers copy out what they need.
  const auto it = Table().find(handle);
  if (it == Table().end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  T* object = std::get_if<T>(it->second.get());
  if (object == nullptr) SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  return object;
}

int ConnectTcp(const std::string& host, INTERNET_PORT port, DWORD* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr) {
    *error = ERROR_INTERNET_NAME_NOT_RESOLVED;
    return -1;
  }
  *error = ERROR_INTERNET_CANNOT_CONNECT;
  int fd = -1;
  // Tries the resolved addresses in order until one connects. After a failure fd is -1 again,
  // which keeps the loop going and is also the result when none works.
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // Linux bounds connect by the send time-out too.
    timeval wait{kAnswerWaitMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      // With a send time-out set, Linux reports an expired connect as EINPROGRESS. The code then
      // stays at time-out even if a later address fails in another way.
      if (errno == EINPROGRESS || errno == EAGAIN) *error = ERROR_INTERNET_TIMEOUT;
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// The device's trusted roots: the ROOT stores of the current user and of the local machine.
void TrustDeviceRoots(X509_STORE* trust) {
  // The three functions are weak symbols, null in a process that does not link them, and calling
  // one then would crash. Nothing else fills this trust store, so the peer check then finds no
  // root to accept.
  if (CertOpenStore == nullptr || CertEnumCertificatesInStore == nullptr || CertCloseStore == nullptr) return;
  for (DWORD location : {CERT_SYSTEM_STORE_CURRENT_USER, CERT_SYSTEM_STORE_LOCAL_MACHINE}) {
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, u"ROOT");
    if (roots == nullptr) continue;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(roots, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(roots, c)) {
      // d2i_X509 advances the pointer it is given, so it gets a copy. An entry it cannot parse
      // yields null and is passed over.
      const unsigned char* der = c->pbCertEncoded;
      if (X509* x = d2i_X509(nullptr, &der, c->cbCertEncoded)) {
        X509_STORE_add_cert(trust, x);
        // X509_STORE_add_cert takes a reference of its own, so this one has to be given back.
        X509_free(x);
      }
    }
    CertCloseStore(roots, 0);
  }
}

// The error starts as the general channel failure and is narrowed only when the certificate check
// names a cause. A failed attempt leaves its objects in the connection, whose destructor frees
// them.
bool StartTls(Connection& ex, const std::string& host, DWORD* error) {
  *error = ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  ex.ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!ex.ctx) return false;
  SSL_CTX_set_min_proto_version(ex.ctx.get(), TLS1_2_VERSION);
  TrustDeviceRoots(SSL_CTX_get_cert_store(ex.ctx.get()));
  // With SSL_VERIFY_PEER a certificate that does not check out makes SSL_connect itself fail, so
  // no request bytes are sent to such a server.
  SSL_CTX_set_verify(ex.ctx.get(), SSL_VERIFY_PEER, nullptr);
  ex.ssl.reset(SSL_new(ex.ctx.get()));
  if (!ex.ssl) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ex.ssl.get());
  in6_addr address6{};
  in_addr address4{};
  const bool literal = ::inet_pton(AF_INET, host.c_str(), &address4) == 1 ||
                       ::inet_pton(AF_INET6, host.c_str(), &address6) == 1;
  // An address is matched against the certificate's IP entries and a name against its host names.
  // The server name extension carries host names only, so it is left out for an address.
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    SSL_set_tlsext_host_name(ex.ssl.get(), host.c_str());
  }
  SSL_set_fd(ex.ssl.get(), ex.fd);
  if (SSL_connect(ex.ssl.get()) == 1) return true;
  const long verdict = SSL_get_verify_result(ex.ssl.get());
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    *error = ERROR_INTERNET_SEC_CERT_CN_INVALID;
  } else if (verdict != X509_V_OK) {
    *error = ERROR_INTERNET_INVALID_CA;
  }
  // OpenSSL's error queue belongs to the thread, and entries left in it would mislead
  // SSL_get_error on a later connection.
  ERR_clear_error();
  return false;
}

bool SendAll(Connection& ex, std::string_view bytes) {
  while (!bytes.empty()) {
    // SSL_write takes an int, so a piece is capped at 1 MiB; the loop sends the rest. A plain
    // socket may also accept less than it was offered.
    long n = ex.ssl ? SSL_write(ex.ssl.get(), bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)))
                    : ::send(ex.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Some bytes of the answer: > 0 read, 0 the end, < 0 an error (time-out included).
long Receive(Connection& ex, char* buffer, size_t size) {
  if (ex.ssl) {
    size_t got = 0;
    if (SSL_read_ex(ex.ssl.get(), buffer, size, &got) == 1) return static_cast<long>(got);
    const int why = SSL_get_error(ex.ssl.get(), 0);
    ERR_clear_error();
    return why == SSL_ERROR_ZERO_RETURN || why == SSL_ERROR_SYSCALL ? 0 : -1;
  }
  for (;;) {
    const ssize_t n = ::recv(ex.fd, buffer, size, 0);
    if (n >= 0) return n;
    // A signal that interrupts the wait is not an error of the connection, so the read starts
    // over.
    if (errno != EINTR) return -1;
  }
}

std::string RequestText(const Request& r, const std::string& extra, size_t body_size, bool has_body) {
  std::string text = r.verb + " " + r.object + " " + r.version + "\r\n";
  const bool secure = (r.target.flags & INTERNET_FLAG_SECURE) != 0;
  const INTERNET_PORT usual = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  // A host name has no colon, so one here means an IPv6 literal, which needs brackets to keep its
  // colons apart from the port's: "::1" on port 8080 becomes "[::1]:8080".
  const bool v6 = r.target.host.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + r.target.host + "]" : r.target.host;
  text += "Host: " + host + (r.target.port == usual ? "" : ":" + std::to_string(r.target.port)) + "\r\n";
  if (!r.target.agent.empty()) text += "User-Agent: " + r.target.agent + "\r\n";
  if (r.target.credentials.user_set) {
    text += "Authorization: Basic " +
            Base64(Utf8(r.target.credentials.user) + ":" + Utf8(r.target.credentials.password)) + "\r\n";
  }
  // A POST without a body still states a length of 0, so the server does not wait for one.
  if (has_body || r.verb == "POST") text += "Content-Length: " + std::to_string(body_size) + "\r\n";
  text += extra;
  // Closes the caller's last header line if it was left open. For empty extras a line break here
  // would already end the head.
  if (!extra.empty() && extra.back() != '\n') text += "\r\n";
  text += "\r\n";
  return text;
}

// Relies on the errno of the Receive just before, so callers ask for it before they close the
// connection, which could overwrite it.
DWORD ReceiveError() {
  return errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_INTERNET_TIMEOUT : ERROR_INTERNET_CONNECTION_ABORTED;
}

// Reads the head of the final answer (interim 1xx answers are passed over, a few at most); the
// bytes after it stay pending for the body. *silent: the connection ended before any byte came.
DWORD ReadHead(Exchange& ex, bool* silent) {
  constexpr int kMaxInterim = 8;
  std::string received;
  char buffer[4096];
  *silent = true;
  for (int interim = 0;;) {
    // The length stays 0 until the whole head has arrived, so a head split over several reads
    // simply goes around the loop again.
    const size_t end = platform::net::HttpHeadLength(received);
    if (end != 0) {
      auto head = platform::net::ParseHttpHead(std::string_view(received).substr(0, end));
      if (!head) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
      received.erase(0, end);
      // 101 is below 200 but final: the protocol changes after it and no other answer follows.
      if (head->status >= 100 && head->status < 200 && head->status != 101) {
        if (++interim > kMaxInterim) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        // Goes back to the parser before reading more, because the final head may have arrived in
        // the same bytes as the interim one.
        continue;
      }
      ex.head = std::move(*head);
      ex.pending = std::move(received);
      return ERROR_SUCCESS;
    }
    // Bounds the memory that a server can take up with a head that does not end.
    if (received.size() > platform::net::kMaxHttpHead) return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    const long n = Receive(*ex.connection, buffer, sizeof buffer);
    if (n < 0) return ReceiveError();
    // After an interim answer received is empty again, but silent is already false, so a close at
    // that point counts as a broken answer and not as a connection that said nothing.
    if (n == 0) return received.empty() && *silent ? ERROR_INTERNET_CONNECTION_ABORTED : ERROR_HTTP_INVALID_SERVER_RESPONSE;
    *silent = false;
    received.append(buffer, static_cast<size_t>(n));
  }
}

// Where the body of an answer to `verb` ends, and whether the connection serves another request
// after it.
void FrameBody(Exchange& ex, const std::string& verb, const std::string& version) {
  const platform::net::HttpHead& head = ex.head;
  // The order of the tests matters: an answer to HEAD may state the length of a body that it does
  // not send, and chunked coding overrides a stated length.
  if (verb == "HEAD" || head.status == 204 || head.status == 304 || head.status < 200) {
    ex.framing = Framing::kNone;
  } else if (head.chunked) {
    ex.framing = Framing::kChunked;
  } else if (head.content_length) {
    ex.framing = *head.content_length == 0 ? Framing::kNone : Framing::kLength;
  } else {
    ex.framing = Framing::kUntilClose;
  }
  // Reuse needs a body whose end is visible without a close, and HTTP/1.1 on both sides, where
  // staying open is the default.
  ex.reusable = ex.framing != Framing::kUntilClose && head.minor_version >= 1 && !head.close &&
                version == "HTTP/1.1" && head.status != 101;
  // With no body to read, the connection returns to the pool during the send, and the first read
  // already reports the end.
  if (ex.framing == Framing::kNone) ex.Finish();
}

// Opens a connection to the server, TLS done for a secure one.
std::unique_ptr<Connection> Open(const Connect& target, DWORD* error) {
  auto connection = std::make_unique<Connection>();
  connection->fd = ConnectTcp(target.host, target.port, error);
  if (connection->fd < 0) return nullptr;
  if (target.secure() && !StartTls(*connection, target.host, error)) return nullptr;
  return connection;
}

// The Basic challenge of a 401 answer: whether the server takes Basic credentials, and its realm
// as a text for the form (printable, at most 64 characters).
struct Challenge {
  bool basic = false;
  std::u16string realm;
};
Challenge BasicChallenge(const platform::net::HttpHead& head) {
  Challenge challenge;
  // A server may send several of these fields, or several schemes in one; the search stops at the
  // first Basic entry.
  for (const auto& [name, value] : head.fields) {
    if (name.size() != 16 || strncasecmp(name.c_str(), "WWW-Authenticate", 16) != 0) continue;
    for (size_t at = 0; at + 5 <= value.size(); ++at) {
      // The word must stand alone, at the start or after a space or comma, and be followed by a
      // space or the end. In "Negotiate, Basic realm=..." it is found at position 11.
      const bool starts = at == 0 || value[at - 1] == ' ' || value[at - 1] == ',';
      if (!starts || strncasecmp(value.c_str() + at, "basic", 5) != 0 ||
          (at + 5 < value.size() && value[at + 5] != ' ')) {
        continue;
      }
      challenge.basic = true;
      const size_t realm = value.find("realm=\"", at);
      if (realm == std::string::npos) break;
      // 7 is the length of realm=" with its quote. The text comes from the server and is shown to
      // the user, so other characters are dropped and the length is bounded.
      for (size_t i = realm + 7; i < value.size() && value[i] != '"' && challenge.realm.size() < 64; ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c < 0x7F) challenge.realm.push_back(c);
      }
      break;
    }
    if (challenge.basic) break;
  }
  return challenge;
}

// The credential form: a prompt naming the server (and the realm it gave), the user name and the
// password; OK fills them in.
struct CredentialForm {
  std::u16string prompt;
  std::u16string user;
  std::u16string password;
};

INT_PTR CredentialFormProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    // The dialog procedure has no state of its own, so the form's pointer is parked in the window
    // for the WM_COMMAND that ends the dialog.
    SetWindowLongPtr(dialog, DWLP_USER, lParam);
    const auto* form = reinterpret_cast<const CredentialForm*>(lParam);
    SetWindowText(GetDlgItem(dialog, IDC_INTERNET_PROMPT), form->prompt.c_str());
    SetWindowText(GetDlgItem(dialog, IDC_INTERNET_USER), form->user.c_str());
    for (int id : {IDC_INTERNET_USER, IDC_INTERNET_PASSWORD}) {
      // The same limit sizes the buffer used on OK, so what the user can type fits there with its
      // terminator.
      SendMessage(GetDlgItem(dialog, id), EM_LIMITTEXT, kMaxCredentialText, 0);
    }
    return TRUE;
  }
  // FALSE hands the message on to the dialog's default handling.
  if (msg != WM_COMMAND || (LOWORD(wParam) != IDOK && LOWORD(wParam) != IDCANCEL)) return FALSE;
  auto* form = reinterpret_cast<CredentialForm*>(GetWindowLongPtr(dialog, DWLP_USER));
  // Cancel skips this block and leaves the form's texts as they were.
  if (LOWORD(wParam) == IDOK && form != nullptr) {
    char16_t text[kMaxCredentialText + 1] = {};
    form->user.assign(text, static_cast<size_t>(GetWindowText(GetDlgItem(dialog, IDC_INTERNET_USER), text,
                                                              kMaxCredentialText + 1)));
    form->password.assign(text, static_cast<size_t>(GetWindowText(GetDlgItem(dialog, IDC_INTERNET_PASSWORD), text,
                                                                  kMaxCredentialText + 1)));
    std::fill(std::begin(text), std::end(text), u'\0');
  }
  // The button's id becomes the dialog's result, which AskCredentials compares with IDOK.
  EndDialog(dialog, LOWORD(wParam));
  return TRUE;
}

std::vector<std::uint8_t> CredentialFormTemplate() {
  namespace format = platform::ui::format;
  format::DialogTemplate t;
  // DS_SETFONT says that the template carries a font; the point size and face below belong to it.
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
  t.cx = 160;
  t.cy = 110;
  t.title = u"Internet";
  t.pointSize = 8;
  t.face = u"Tahoma";
  // Positions and sizes are in dialog units, which scale with the font. The order of the calls
  // below is the tab order: user name, password, OK, Cancel.
  auto item = [&](uint16_t cls, DWORD style, int16_t x, int16_t y, int16_t cx, int16_t cy, int id,
                  std::u16string_view text) {
    format::DialogItem i;
    i.style = WS_CHILD | WS_VISIBLE | style;
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.id = static_cast<uint32_t>(id);
    i.windowClass = format::ResId::Number(cls);
    i.title = format::ResId::Name(text);
    t.items.push_back(std::move(i));
  };
  // Created empty; the procedure sets the prompt's text in WM_INITDIALOG, where the server and
  // realm are known.
  item(format::kClassStatic, SS_LEFT, 6, 6, 148, 26, IDC_INTERNET_PROMPT, u"");
  item(format::kClassStatic, SS_LEFT, 6, 36, 148, 10, -1, u"User name:");
  item(format::kClassEdit, WS_BORDER | WS_TABSTOP, 6, 47, 148, 12, IDC_INTERNET_USER, u"");
  item(format::kClassStatic, SS_LEFT, 6, 62, 148, 10, -1, u"Password:");
  item(format::kClassEdit, WS_BORDER | WS_TABSTOP | ES_PASSWORD, 6, 73, 148, 12, IDC_INTERNET_PASSWORD, u"");
  item(format::kClassButton, BS_DEFPUSHBUTTON | WS_TABSTOP, 40, 91, 54, 14, IDOK, u"OK");
  item(format::kClassButton, BS_PUSHBUTTON | WS_TABSTOP, 100, 91, 54, 14, IDCANCEL, u"Cancel");
  return format::WriteDialogTemplate(t);
}

// Runs the form; false when it was cancelled or cannot be shown.
bool AskCredentials(HWND owner, CredentialForm* form) {
  // EndDialog and GetDlgItem are called by the dialog procedure, so they are tested here, before a
  // dialog exists that would need them.
  if (platform::ui::DialogBoxFromTemplate == nullptr || EndDialog == nullptr || GetDlgItem == nullptr) return false;
  const std::vector<std::uint8_t> bytes = CredentialFormTemplate();
  // The dialog is modal: the call returns after it has closed, so the form may live on the
  // caller's stack.
  return platform::ui::DialogBoxFromTemplate(nullptr, bytes, owner, CredentialFormProc,
                                             reinterpret_cast<LPARAM>(form)) == IDOK;
}

const char16_t* ErrorText(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED: return u"The user name and password are sent only over a secure connection.";
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return u"The server name could not be resolved.";
    case ERROR_INTERNET_CANNOT_CONNECT: return u"The server could not be reached.";
    case ERROR_INTERNET_TIMEOUT: return u"The server did not answer in time.";
    case ERROR_INTERNET_INVALID_CA: return u"The server's certificate is not issued by a trusted authority.";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID: return u"The server's certificate is for another name.";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR: return u"No secure connection could be made.";
    default: return u"The server's answer could not be read.";
  }
}

}  // namespace http_client
}  // namespace

namespace hc = http_client;

extern "C" HINTERNET InternetOpenW(LPCWSTR agent, DWORD, LPCWSTR, LPCWSTR, DWORD) {
  const std::u16string name = hc::Wide(agent);
  // The name goes into the User-Agent line, where a line break would start another field. Spaces
  // are allowed, unlike in WireSafe. A null agent gives an empty name, and that line is then left
  // out.
  if (std::any_of(name.begin(), name.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; })) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return hc::Enter(hc::Session{hc::Utf8(name), std::make_shared<hc::ConnectionPool>()});
}

// Records the target without contacting the server; the connection is made by HttpSendRequestW. A
// wrong name or a dead server therefore shows up only at the send.
extern "C" HINTERNET InternetConnectW(HINTERNET session, LPCWSTR server, INTERNET_PORT port, LPCWSTR user,
                                      LPCWSTR password, DWORD service, DWORD flags, DWORD_PTR) {
  hc::Connect connect;
  {
    // The guard ends with this block because Enter takes the same lock, and a std::mutex locked
    // twice by one thread would hang.
    std::lock_guard<std::mutex> guard(hc::TableLock());
    const hc::Session* s = hc::Find<hc::Session>(session);
    if (s == nullptr) return nullptr;
    connect.agent = s->agent;
    connect.pool = s->pool;
  }
  const std::u16string host = hc::Wide(server);
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (host.empty() || !hc::WireSafe(host)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  connect.host = hc::Utf8(host);
  connect.host_text = host;
  if (connect.host.size() > 2 && connect.host.front() == '[' && connect.host.back() == ']') {
    connect.host = connect.host.substr(1, connect.host.size() - 2);
  }
  connect.flags = flags;
  connect.port = port != 0 ? port : (flags & INTERNET_FLAG_SECURE) ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (user != nullptr) {
    // A null password is stored as an empty one. The flag is set even for an empty user name.
    connect.credentials = {user, hc::Wide(password), true};
  }
  return hc::Enter(std::move(connect));
}

extern "C" HINTERNET HttpOpenRequestW(HINTERNET connect, LPCWSTR verb, LPCWSTR object, LPCWSTR version, LPCWSTR,
                                      LPCWSTR*, DWORD flags, DWORD_PTR) {
  hc::Request request;
  {
    std::lock_guard<std::mutex> guard(hc::TableLock());
    const hc::Connect* c = hc::Find<hc::Connect>(connect);
    if (c == nullptr) return nullptr;
    // From here on the request stands on its own: closing the connect's handle does not affect it.
    request.target = *c;
  }
  const std::u16string v = verb == nullptr ? u"GET" : verb;
  const std::u16string o = object == nullptr || *object == 0 ? u"/" : object;
  const std::u16string ver = version == nullptr ? u"HTTP/1.1" : version;
  if (v.empty() || !hc::WireSafe(v) || !hc::WireSafe(o) || !hc::WireSafe(ver)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  request.verb = hc::Utf8(v);
  request.object = hc::Utf8(o);
  request.version = hc::Utf8(ver);
  // Just this flag is taken over, and by OR, so a request can add TLS to a plain connect but
  // cannot take it away from a secure one.
  request.target.flags |= flags & INTERNET_FLAG_SECURE;
  return hc::Enter(std::move(request));
}

extern "C" BOOL InternetSetOptionW(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  if (option != INTERNET_OPTION_USERNAME && option != INTERNET_OPTION_PASSWORD) {
    return hc::Refuse(ERROR_INTERNET_INVALID_OPTION);
  }
  if (buffer == nullptr) return hc::Refuse(ERROR_INVALID_PARAMETER);
  const auto* chars = static_cast<const char16_t*>(buffer);
  // The length counts characters, not bytes, and 0 means up to the terminator. A caller may count
  // the terminator too, so the text is cut at the first null.
  std::u16string text = length == 0 ? std::u16string(chars) : std::u16string(chars, length);
  if (const size_t nul = text.find(u'\0'); nul != std::u16string::npos) text.resize(nul);
  std::lock_guard<std::mutex> guard(hc::TableLock());
  const auto it = hc::Table().find(handle);
  if (it == hc::Table().end()) return hc::Refuse(ERROR_INVALID_HANDLE);
  hc::Credentials* credentials = nullptr;
  // A handle holds one kind, so at most one of these two tests matches; a session matches neither
  // and is refused as the wrong type.
  if (auto* c = std::get_if<hc::Connect>(it->second.get())) credentials = &c->credentials;
  if (auto* r = std::get_if<hc::Request>(it->second.get())) credentials = &r->target.credentials;
  if (credentials == nullptr) return hc::Refuse(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
  if (option == INTERNET_OPTION_USERNAME) {
    credentials->user = std::move(text);
    // Only the user name turns the credentials on. The two options may be set in either order, but
    // a password without a user name is not sent.
    credentials->user_set = true;
  } else {
    credentials->password = std::move(text);
  }
  return TRUE;
}

extern "C" BOOL HttpSendRequestW(HINTERNET request, LPCWSTR headers, DWORD headers_length, void* optional,
                                 DWORD optional_length) {
  hc::Request copy;
  {
    std::lock_guard<std::mutex> guard(hc::TableLock());
    hc::Request* r = hc::Find<hc::Request>(request);
    if (r == nullptr) return FALSE;
    // The earlier answer goes first, so after a failed send the request has none and a query
    // reports that state instead of old data.
    r->exchange.reset();
    // The send works on this copy, so another thread may set options or close the handle while the
    // network is waited for.
    copy.target = r->target;
    copy.verb = r->verb;
    copy.object = r->object;
    copy.version = r->version;
  }
  if (optional == nullptr && optional_length != 0) return hc::Refuse(ERROR_INVALID_PARAMETER);
  // Basic credentials are merely encoded and readable on the wire, so the request is refused
  // before a connection is opened.
  if (copy.target.credentials.user_set && !copy.target.secure()) return hc::Refuse(ERROR_ACCESS_DENIED);
  std::u16string extra;
  if (headers != nullptr) {
    // A length of -1 means the headers run to their terminator.
    extra = headers_length == static_cast<DWORD>(-1) ? std::u16string(headers) : std::u16string(headers, headers_length);
  }
  const std::string_view body(static_cast<const char*>(optional), optional == nullptr ? 0 : optional_length);
  // The exchange runs without the table lock: other handles stay usable meanwhile.
  hc::CSigpipeBlock no_sigpipe;
  auto exchange = std::make_shared<hc::Exchange>();
  exchange->pool = copy.target.pool;
  exchange->server = copy.target.Server();
  const std::string text = hc::RequestText(copy, hc::Utf8(extra), body.size(), optional != nullptr);
  // A kept connection that the server has closed meanwhile ends before any answer: the request
  // goes once more over a new one.
  exchange->connection = exchange->pool->Take(exchange->server);
  bool kept = exchange->connection != nullptr;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    // Passed over when the pool supplied a connection; the first pass then tries that one.
    if (!exchange->connection) exchange->connection = hc::Open(copy.target, &error);
    if (!exchange->connection) return hc::Refuse(error);
    bool silent = true;
    error = hc::SendAll(*exchange->connection, text) && hc::SendAll(*exchange->connection, body)
                ? hc::ReadHead(*exchange, &silent)
                : ERROR_INTERNET_CONNECTION_ABORTED;
    // The request is repeated only if the connection came from the pool and no byte of an answer
    // arrived. The new connection clears kept, so there is a second pass at most.
    if (error == ERROR_SUCCESS || !kept || !silent) break;
    exchange->connection.reset();
    kept = false;
  }
  if (error != ERROR_SUCCESS) return hc::Refuse(error);
  hc::FrameBody(*exchange, copy.verb, copy.version);
  std::lock_guard<std::mutex> guard(hc::TableLock());
  // The handle may have been closed during the exchange, so it is looked up again; Find has then
  // set the last error, and the answer is dropped together with its connection.
  hc::Request* r = hc::Find<hc::Request>(request);
  if (r == nullptr) return FALSE;  // closed meanwhile
  r->exchange = std::move(exchange);
  return TRUE;
}

extern "C" BOOL HttpQueryInfoW(HINTERNET request, DWORD info, void* buffer, LPDWORD length, LPDWORD) {
  if (length == nullptr) return hc::Refuse(ERROR_INVALID_PARAMETER);
  std::string value;
  {
    std::lock_guard<std::mutex> guard(hc::TableLock());
    const hc::Request* r = hc::Find<hc::Request>(request);
    if (r == nullptr) return FALSE;
    if (!r->exchange) return hc::Refuse(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    const platform::net::HttpHead& head = r->exchange->head;
    const std::string* field = nullptr;
    // The low 16 bits name the item asked for; the bits above them are modifiers such as
    // HTTP_QUERY_FLAG_NUMBER.
    switch (info & 0xFFFF) {
      case HTTP_QUERY_STATUS_CODE: value = std::to_string(head.status); break;
      case HTTP_QUERY_CONTENT_LENGTH: field = head.Field("Content-Length"); break;
      case HTTP_QUERY_CONTENT_TYPE: field = head.Field("Content-Type"); break;
      default: return hc::Refuse(ERROR_INVALID_PARAMETER);
    }
    if ((info & 0xFFFF) != HTTP_QUERY_STATUS_CODE) {
      if (field == nullptr) return hc::Refuse(ERROR_HTTP_HEADER_NOT_FOUND);
      // Copied while the lock is held, because the head may be replaced by another send as soon as
      // it is released.
      value = *field;
    }
  }
  if (info & HTTP_QUERY_FLAG_NUMBER) {
    // 4294967295 has ten digits, so the length test keeps std::stoull from throwing on overflow,
    // and the digit test keeps it from throwing on other text.
    if (value.empty() || value.size() > 10 || !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoull(value) > 0xFFFFFFFFull) {
      return hc::Refuse(ERROR_HTTP_INVALID_HEADER);
    }
    if (buffer == nullptr || *length < sizeof(DWORD)) {
      *length = sizeof(DWORD);
      return hc::Refuse(ERROR_INSUFFICIENT_BUFFER);
    }
    const DWORD number = static_cast<DWORD>(std::stoull(value));
    // memcpy puts no demand on the alignment of the caller's buffer.
    std::memcpy(buffer, &number, sizeof number);
    *length = sizeof(DWORD);
    return TRUE;
  }
  const std::u16string wide(value.begin(), value.end());  // field values are read as Latin-1
  // Sizes here are in bytes. Status 200 needs (3 + 1) * 2 = 8, and success reports 6, without the
  // terminator.
  const DWORD needed = static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t));
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    return hc::Refuse(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(buffer, wide.c_str(), needed);
  *length = needed - sizeof(char16_t);
  return TRUE;
}

extern "C" BOOL InternetReadFile(HINTERNET request, void* buffer, DWORD size, LPDWORD read) {
  if (read == nullptr || (buffer == nullptr && size != 0)) return hc::Refuse(ERROR_INVALID_PARAMETER);
  *read = 0;
  std::shared_ptr<hc::Exchange> exchange;
  {
    std::lock_guard<std::mutex> guard(hc::TableLock());
    hc::Request* r = hc::Find<hc::Request>(request);
    if (r == nullptr) return FALSE;
    // This reference keeps the exchange alive if the handle is closed or the request sent again
    // during the read. The wait for the network then holds the exchange's own lock and not the
    // table's.
    exchange = r->exchange;
  }
  if (!exchange) return hc::Refuse(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
  hc::Exchange& ex = *exchange;
  std::lock_guard<std::mutex> reading(ex.reading);
  if (size == 0 || ex.ended) return TRUE;
  auto* out = static_cast<char*>(buffer);
  hc::CSigpipeBlock no_sigpipe;
  if (ex.framing == hc::Framing::kChunked) {
    char received[16384];
    // Loops until there is data to give or the body is over, since 0 bytes would tell the caller
    // that the body has ended although only part of a chunk header had come in.
    while (ex.decoded.empty() && !ex.chunks.done()) {
      if (ex.pending.empty()) {
        const long n = hc::Receive(*ex.connection, received, sizeof received);
        if (n <= 0) {
          // Cut before its last chunk, the body is not complete.
          const DWORD error = n < 0 ? hc::ReceiveError() : ERROR_INTERNET_CONNECTION_ABORTED;
          ex.Drop();
          return hc::Refuse(error);
        }
        ex.pending.assign(received, static_cast<size_t>(n));
      }
      // Feed returns how many bytes it used. What follows the last chunk stays pending, and Finish
      // then does not reuse the connection.
      ex.pending.erase(0, ex.chunks.Feed(ex.pending, &ex.decoded));
      if (ex.chunks.failed()) {
        ex.Drop();
        return hc::Refuse(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      }
    }
    // The decoder may produce more than the caller asked for; the rest waits in decoded for the
    // next call.
    const size_t n = std::min<size_t>(size, ex.decoded.size());
    std::memcpy(out, ex.decoded.data(), n);
    ex.decoded.erase(0, n);
    ex.body_read += n;
    *read = static_cast<DWORD>(n);
    // Both conditions are needed: finishing while decoded data is left would set ended and hide
    // that data from later reads.
    if (ex.decoded.empty() && ex.chunks.done()) ex.Finish();
    return TRUE;
  }
  uint64_t want = size;
  // Keeps the read inside this body: with length 10, 8 bytes read and room for 4096, it asks for
  // 2. It cannot come to 0, as the exchange is ended when the last byte is handed out.
  if (ex.framing == hc::Framing::kLength) want = std::min<uint64_t>(want, *ex.head.content_length - ex.body_read);
  size_t n = 0;
  // Bytes that came with the head are returned by themselves, without waiting for more, so a read
  // may give less than was asked for.
  if (!ex.pending.empty()) {
    n = static_cast<size_t>(std::min<uint64_t>(want, ex.pending.size()));
    std::memcpy(out, ex.pending.data(), n);
    ex.pending.erase(0, n);
  } else {
    const long got = hc::Receive(*ex.connection, out, static_cast<size_t>(want));
    if (got < 0) {
      const DWORD error = hc::ReceiveError();
      // The error code was taken from errno first, because closing the socket here may change it.
      ex.Drop();
      return hc::Refuse(error);
    }
    if (got == 0) {
      ex.Drop();
      return TRUE;
    }
    n = static_cast<size_t>(got);
  }
  ex.body_read += n;
  *read = static_cast<DWORD>(n);
  // Ends with the last byte and not at the next read, so the connection is back in the pool even
  // if the caller stops at the stated length.
  if (ex.framing == hc::Framing::kLength && ex.body_read == *ex.head.content_length) ex.Finish();
  return TRUE;
}

extern "C" BOOL InternetCloseHandle(HINTERNET handle) {
  // Declared outside the locked block so that the object, and a connection it may close, is
  // destroyed after the table lock is released. Handles opened from this one stay valid, as they
  // hold copies and a share of the pool.
  std::unique_ptr<hc::Handle> gone;
  {
    std::lock_guard<std::mutex> guard(hc::TableLock());
    const auto it = hc::Table().find(handle);
    if (it == hc::Table().end()) return hc::Refuse(ERROR_INVALID_HANDLE);
    gone = std::move(it->second);
    hc::Table().erase(it);
  }
  return TRUE;
}

extern "C" DWORD InternetErrorDlg(HWND owner, HINTERNET request, DWORD error, DWORD flags, void**) {
  // An error of the send itself gets a message box; Retry tells the caller to send again and the
  // request is left unchanged.
  if (error != ERROR_SUCCESS) {
    const int answer = MessageBox(owner, hc::ErrorText(error), u"Internet", MB_RETRYCANCEL | MB_ICONERROR);
    return answer == IDRETRY ? ERROR_INTERNET_FORCE_RETRY : ERROR_CANCELLED;
  }
  constexpr DWORD kFormFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS;
  // The form needs both flags: one lets the call look at the answer's status, the other lets it
  // change the request. ERROR_SUCCESS means that the answer stands as it is.
  if ((flags & kFormFlags) != kFormFlags) return ERROR_SUCCESS;
  hc::CredentialForm form;
  bool secure = false;
  {
    // What the form needs is copied out here, so the table is not locked while the user types.
    std::lock_guard<std::mutex> guard(hc::TableLock());
    const hc::Request* r = hc::Find<hc::Request>(request);
    if (r == nullptr || !r->exchange || r->exchange->head.status != 401) return ERROR_SUCCESS;
    const hc::Challenge challenge = hc::BasicChallenge(r->exchange->head);
    if (!challenge.basic) return ERROR_SUCCESS;  // a sign-in of another kind: the answer stands
    secure = r->target.secure();
    form.prompt = u"Enter your user name and password for " + r->target.host_text +
                  (challenge.realm.empty() ? u"." : u" (" + challenge.realm + u").");
    form.user = r->target.credentials.user;
  }
  // HttpSendRequestW would refuse credentials on a plain connection, so the user is told so
  // instead of being asked for them.
  if (!secure) {
    MessageBox(owner, hc::ErrorText(ERROR_ACCESS_DENIED), u"Internet", MB_OK | MB_ICONERROR);
    return ERROR_CANCELLED;
  }
  if (!hc::AskCredentials(owner, &form)) return ERROR_CANCELLED;
  std::lock_guard<std::mutex> guard(hc::TableLock());
  // The handle may have been closed while the form was open; Find then leaves the error that is
  // returned.
  hc::Request* r = hc::Find<hc::Request>(request);
  if (r == nullptr) return GetLastError();
  // Stored in this request alone; the connect and its other requests keep their own. They go out
  // when the caller answers the retry code with another HttpSendRequestW.
  r->target.credentials = {std::move(form.user), std::move(form.password), true};
  return ERROR_INTERNET_FORCE_RETRY;
}
