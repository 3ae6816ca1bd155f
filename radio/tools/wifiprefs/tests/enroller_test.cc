// The certificate enrolment against a scripted certificate authority on 127.0.0.1
// (tests/scripted_ca.py: python's http.server over TLS, the openssl command line issuing), through
// \Windows\Wininet.dll loaded by name: what the authority received, the id scraped, the stores
// filled (read again by a second process), the questions and their answers, and answers of every
// kind of wrong.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "platform/kernel/kernel.h"
#include "platform/net/wininet.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"
#include "radio/tools/wifiprefs/enroller.h"
#include "radio/tools/wifiprefs/resource.h"
#include "radio/tools/wifiprefs/tests/scripted_ca.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::RunCommand;
using wifiprefs_test::ReadAll;
using wifiprefs_test::ScriptedCa;
using wifiprefs::Enroll;
using wifiprefs::EnrollInput;
using wifiprefs::EnrollQuestions;

// dumpcap capturing the loopback traffic of one port into a file while it lives (in a process
// group of its own, with the signals it stops on in their default state); tshark reads it.
class LoopbackCapture {
 public:
  LoopbackCapture(const fs::path& file, int port) : file_(file), log_(file.string() + ".log"), port_(port) {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGINT, SIG_DFL);
      signal(SIGTERM, SIG_DFL);
      const std::string filter = "tcp port " + std::to_string(port);
      if (std::freopen(log_.c_str(), "w", stderr) == nullptr) _exit(126);
      execlp("dumpcap", "dumpcap", "-q", "-i", "lo", "-f", filter.c_str(), "-w", file_.c_str(), nullptr);
      _exit(127);
    }
    if (pid_ > 0) setpgid(pid_, pid_);
    // dumpcap writes the file's header once its filter is set ("Capturing on" comes before).
    started_ = platform::testing::Eventually(
        [&] {
          std::error_code ignored;
          return fs::file_size(file_, ignored) > 0 && fs::file_size(file_, ignored) != static_cast<uintmax_t>(-1);
        },
        60000);
  }
  ~LoopbackCapture() { Stop(); }
  bool started() const { return started_; }
  // Ends the capture; the file is complete afterwards.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    int status = 0;
    if (!platform::testing::Eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 60000)) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  // The frames of the capture that `filter` selects, a line each; the port's traffic read as TLS
  // or as HTTP.
  std::string Frames(const std::string& filter, const std::string& fields = "-e frame.number",
                     const std::string& protocol = "tls") const {
    return RunCommand("tshark -r '" + file_.string() + "' -d tcp.port==" + std::to_string(port_) + "," + protocol +
                      " -Y '" + filter + "' -T fields " + fields + " 2>/dev/null");
  }
  std::string Bytes() const { return ReadAll(file_); }
  // Waits until everything sent so far is in the file: the kernel hands packets to dumpcap in
  // blocks, and the last ones of an exchange may reach the file only with later traffic. So each
  // try opens and closes one more connection to the port, until the capture holds one of them
  // (frames are in order: all before it are in).
  bool CaughtUp() const {
    return platform::testing::Eventually(
        [&] {
          const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(static_cast<uint16_t>(port_));
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          sockaddr_in from = to;
          from.sin_port = 0;
          bool marked = false;
          if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
              connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            socklen_t size = sizeof from;
            getsockname(fd, reinterpret_cast<sockaddr*>(&from), &size);
            markers_.push_back(ntohs(from.sin_port));
            marked = true;
          }
          if (fd >= 0) close(fd);
          if (!marked) return false;
          std::string filter = "tcp.flags.syn == 1 && tcp.flags.ack == 0 && (";
          for (size_t i = 0; i < markers_.size(); ++i) {
            filter += (i == 0 ? "tcp.srcport == " : " || tcp.srcport == ") + std::to_string(markers_[i]);
          }
          return !Frames(filter + ")", "-e frame.number", "http").empty();
        },
        60000);
  }

 private:
  fs::path file_;
  std::string log_;
  int port_;
  mutable std::vector<uint16_t> markers_;  // source ports of the connections opened by CaughtUp
  pid_t pid_ = -1;
  bool started_ = false;
};

// Answers the internet library's credential forms, which the enrolment shows on the test's
// thread, from a thread of its own: the n-th form gets the n-th answer (user name and password)
// and OK, or Cancel when there is none. Keeps what each form showed.
class CredentialFormAnswers {
 public:
  using Answer = std::optional<std::pair<std::u16string, std::u16string>>;
  explicit CredentialFormAnswers(std::vector<Answer> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~CredentialFormAnswers() {
    stop_ = true;
    thread_.join();
  }
  // The prompt and the user name each form showed, read once the enrolment ended.
  const std::vector<std::u16string>& prompts() const { return prompts_; }
  const std::vector<std::u16string>& users() const { return users_; }

 private:
  static std::u16string Text(HWND window) {
    char16_t text[512] = {};
    return std::u16string(text, static_cast<size_t>(GetWindowText(window, text, 512)));
  }
  void Run() {
    while (!stop_) {
      // Shown once its controls are made and filled.
      HWND form = FindWindow(u"Dialog", u"Internet");
      if (form == nullptr || !IsWindowVisible(form)) {
        Sleep(2);
        continue;
      }
      prompts_.push_back(Text(GetDlgItem(form, IDC_INTERNET_PROMPT)));
      users_.push_back(Text(GetDlgItem(form, IDC_INTERNET_USER)));
      const size_t n = prompts_.size() - 1;
      if (n < answers_.size() && answers_[n]) {
        SendMessage(GetDlgItem(form, IDC_INTERNET_USER), WM_SETTEXT, 0,
                    reinterpret_cast<LPARAM>(answers_[n]->first.c_str()));
        SendMessage(GetDlgItem(form, IDC_INTERNET_PASSWORD), WM_SETTEXT, 0,
                    reinterpret_cast<LPARAM>(answers_[n]->second.c_str()));
        PostMessage(form, WM_COMMAND, IDOK, 0);
      } else {
        PostMessage(form, WM_COMMAND, IDCANCEL, 0);
      }
      while (!stop_ && IsWindow(form)) Sleep(2);
    }
  }

  std::vector<Answer> answers_;
  std::vector<std::u16string> prompts_, users_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

class EnrollTest : public ::testing::Test {
 protected:
  // One PKI for the suite's authorities: its keys take their time on a loaded machine.
  static void SetUpTestSuite() {
    char name[] = "/tmp/wifiprefs-pki-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    pki_ = name;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(pki_, ignored);
  }
  void TearDown() override { platform::SetMessageBoxResponder(nullptr); }

  void TrustSite(const ScriptedCa& ca) { ASSERT_TRUE(ca.TrustSite()); }
  EnrollQuestions Questions(bool root_answer, bool authorities_answer) {
    EnrollQuestions q;
    q.confirm_root = [this, root_answer](const std::u16string& text) {
      root_questions_.push_back(Narrow(text));
      return root_answer;
    };
    q.confirm_authorities = [this, authorities_answer](const std::u16string& text) {
      authority_questions_.push_back(Narrow(text));
      return authorities_answer;
    };
    return q;
  }
  // The certificates of a current-user store, counted by a second process of the device.
  int CountInOtherProcess(const std::string& store) {
    platform::testing::DeviceProcess helper(device_.Folder(), CRYPTO_STORE_HELPER, {"count", "user", store});
    const int status = helper.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  int Count(const char16_t* store) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store);
    int n = 0;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c != nullptr; c = CertEnumCertificatesInStore(s, c)) {
      ++n;
    }
    CertCloseStore(s, 0);
    return n;
  }
  bool Holds(const char16_t* store, const std::vector<BYTE>& der) {
    HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, store);
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    BYTE hash[20];
    DWORD size = sizeof hash;
    CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size);
    CRYPT_HASH_BLOB blob{size, hash};
    PCCERT_CONTEXT found = CertFindCertificateInStore(s, X509_ASN_ENCODING, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
    const bool held = found != nullptr;
    CertFreeCertificateContext(found);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
    return held;
  }
  fs::path CaDir(const std::string& name) { return device_.Folder() / ("ca-" + name); }
  // An authority of the suite's PKI.
  std::unique_ptr<ScriptedCa> Ca(const std::string& name, const std::string& mode,
                                 const std::string& password = "secret+/=", bool plain = false) {
    return std::make_unique<ScriptedCa>(CaDir(name), mode, password, plain, pki_);
  }

  static inline fs::path pki_;

  platform::testing::TestDevice device_;
  wifiprefs::CWininet wininet_;
  std::vector<std::string> root_questions_, authority_questions_;
};

TEST_F(EnrollTest, EnrolsAgainstTheAuthorityAndInstallsTheChainAfterYes) {
  ASSERT_TRUE(wininet_.functions().Complete());
  auto owned = Ca("yes", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(true, true)),
            static_cast<UINT>(IDS_ENROLL_DONE));

  // The form: the request that openssl verifies, escaped, with the template; the header, the
  // agent and the credentials.
  ASSERT_EQ(ca.Requests(), 2);
  const std::string post = ca.Request(1);
  EXPECT_EQ(post.rfind("POST /certsrv/certfnsh.asp HTTP/1.1\r\n", 0), 0u) << post;
  EXPECT_NE(post.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
  EXPECT_NE(post.find("User-Agent: capi-Export\r\n"), std::string::npos);
  EXPECT_NE(post.find("Authorization: Basic YWxpY2U6c2VjcmV0Ky89\r\n"), std::string::npos);  // alice:secret+/=
  const size_t body_at = post.find("\r\n\r\n") + 4;
  const std::string body = post.substr(body_at);
  EXPECT_NE(post.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_EQ(body.rfind("TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=MII", 0), 0u) << body;
  const std::string tail = "&CertAttrib=CertificateTemplate%3aClientAuth%0D%0A";
  ASSERT_GT(body.size(), tail.size());
  EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
  const size_t field = body.find("CertRequest=") + 12;
  const std::string request_text = body.substr(field, body.size() - tail.size() - field);
  EXPECT_EQ(request_text.find_first_of("+/=&"), std::string::npos) << request_text;
  EXPECT_NE(request_text.find("\r\n"), std::string::npos) << "the inner line breaks stay";
  EXPECT_NE(ReadAll(ca.Path("request-1.verify")).find("verify OK"), std::string::npos);
  EXPECT_NE(RunCommand("openssl req -inform DER -in '" + ca.Path("request.der").string() + "' -noout -subject -text")
                .find("SubjectName-Should Be OverWritten by CA"),
            std::string::npos);

  // The pickup: request 17's chain page, its own agent, no credentials.
  const std::string get = ca.Request(2);
  EXPECT_EQ(get.rfind("GET /certsrv/certnew.p7b?ReqId=17&Enc=b64 HTTP/1.1\r\n", 0), 0u) << get;
  EXPECT_NE(get.find("User-Agent: capi-GetCert\r\n"), std::string::npos) << get;
  EXPECT_EQ(get.find("Authorization"), std::string::npos);

  // The questions show subject and fingerprint.
  ASSERT_EQ(root_questions_.size(), 1u);
  EXPECT_NE(root_questions_[0].find("CN=Enrol Root"), std::string::npos) << root_questions_[0];
  EXPECT_NE(root_questions_[0].find("SHA-1: " + ca.Fingerprint("root")), std::string::npos) << root_questions_[0];
  ASSERT_EQ(authority_questions_.size(), 1u);
  EXPECT_NE(authority_questions_[0].find("CN=Enrol Issuing CA"), std::string::npos);
  EXPECT_NE(authority_questions_[0].find("SHA-1: " + ca.Fingerprint("inter")), std::string::npos);

  // MY holds the issued certificate bound to the key; CA the issuing CA; ROOT the root.
  int status = -1;
  RunCommand("openssl x509 -in '" + ca.Path("issued.pem").string() + "' -outform DER -out '" +
                 ca.Path("issued.der").string() + "'",
             &status);
  ASSERT_EQ(status, 0);
  EXPECT_TRUE(Holds(u"MY", ca.Der("issued")));
  EXPECT_TRUE(Holds(u"CA", ca.Der("inter")));
  EXPECT_TRUE(Holds(u"ROOT", ca.Der("root")));
  EXPECT_EQ(CountInOtherProcess("MY"), 1);
  EXPECT_EQ(CountInOtherProcess("CA"), 1);
  EXPECT_EQ(CountInOtherProcess("ROOT"), 1);
  HCERTSTORE my = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, u"MY");
  PCCERT_CONTEXT mine = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(mine, nullptr);
  HCRYPTPROV prov = 0;
  DWORD spec = 0;
  BOOL must_free = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(mine, CRYPT_ACQUIRE_COMPARE_KEY_FLAG, nullptr, &prov, &spec, &must_free));
  EXPECT_EQ(spec, static_cast<DWORD>(AT_SIGNATURE));
  if (must_free) CryptReleaseContext(prov, 0);
  // The certificate stored on the signature key too.
  HCRYPTPROV enroll = 0;
  ASSERT_TRUE(CryptAcquireContextW(&enroll, u"enroll", nullptr, PROV_RSA_FULL, 0));
  HCRYPTKEY key = 0;
  ASSERT_TRUE(CryptGetUserKey(enroll, AT_SIGNATURE, &key));
  DWORD n = 0;
  EXPECT_TRUE(CryptGetKeyParam(key, KP_CERTIFICATE, nullptr, &n, 0));
  EXPECT_EQ(n, mine->cbCertEncoded);
  CryptDestroyKey(key);
  CryptReleaseContext(enroll, 0);
  CertFreeCertificateContext(mine);
  CertCloseStore(my, 0);
}

TEST_F(EnrollTest, DecliningLeavesTheAuthoritiesOutAndAnEnrolmentAgainKeepsTheKey) {
  auto owned = Ca("no", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(false, false)),
            static_cast<UINT>(IDS_ENROLL_DONE));
  EXPECT_EQ(root_questions_.size(), 1u);
  EXPECT_EQ(authority_questions_.size(), 1u);
  EXPECT_EQ(CountInOtherProcess("MY"), 1);
  EXPECT_EQ(CountInOtherProcess("CA"), 0);
  EXPECT_EQ(CountInOtherProcess("ROOT"), 0);
  const std::string first_key = RunCommand("openssl req -inform DER -in '" + ca.Path("request.der").string() +
                                           "' -noout -pubkey");
  // Again: the same key pair signs the new request, and the second certificate joins the first.
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(false, false)),
            static_cast<UINT>(IDS_ENROLL_DONE));
  EXPECT_EQ(RunCommand("openssl req -inform DER -in '" + ca.Path("request.der").string() + "' -noout -pubkey"),
            first_key);
  EXPECT_FALSE(first_key.empty());
  EXPECT_EQ(CountInOtherProcess("MY"), 2);
}

TEST_F(EnrollTest, AnEmptyPasswordStillPosts) {
  auto owned = Ca("empty", "normal", "");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"", ca.Server()}, Questions(false, false)),
            static_cast<UINT>(IDS_ENROLL_DONE));
  EXPECT_NE(ca.Request(1).find("Authorization: Basic YWxpY2U6\r\n"), std::string::npos);  // "alice:"
}

// Answers of every kind of wrong end in their step's message with nothing installed.
TEST_F(EnrollTest, WrongAnswersFailTheirStepAndInstallNothing) {
  struct Case {
    const char* mode;
    const char16_t* password;
    UINT expected;
  };
  const Case cases[] = {
      {"no-length", u"secret+/=", IDS_ENROLL_POST},   {"huge-length", u"secret+/=", IDS_ENROLL_POST},
      {"cut", u"secret+/=", IDS_ENROLL_POST},         {"no-id", u"secret+/=", IDS_ENROLL_POST},
      {"bad-pkcs7", u"secret+/=", IDS_ENROLL_INSTALL},
      {"foreign-chain", u"secret+/=", IDS_ENROLL_INSTALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + Narrow(c.password));
    auto owned = Ca(std::string(c.mode) + Narrow(c.password), c.mode);
    ScriptedCa& ca = *owned;
    ASSERT_NE(ca.port(), 0);
    TrustSite(ca);
    EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", c.password, ca.Server()}, Questions(true, true)), c.expected);
    for (const char16_t* store : {u"MY", u"ROOT", u"CA"}) EXPECT_EQ(Count(store), 0);
  }
  EXPECT_TRUE(root_questions_.empty());
}

// Credentials the authority refuses (401): the error dialog's credential form names the server and
// its realm with the user name filled in; its answer goes with the next send, Basic over TLS.
TEST_F(EnrollTest, RefusedCredentialsAreAskedForAgainAndSentOverTls) {
  auto owned = Ca("form", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  {
    CredentialFormAnswers forms({std::make_pair(std::u16string(u"alice"), std::u16string(u"secret+/="))});
    EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"wrong", ca.Server()}, Questions(true, true)),
              static_cast<UINT>(IDS_ENROLL_DONE));
    ASSERT_EQ(forms.prompts().size(), 1u);
    EXPECT_EQ(forms.prompts()[0], u"Enter your user name and password for 127.0.0.1 (certsrv).");
    EXPECT_EQ(forms.users()[0], u"alice");
  }
  ASSERT_EQ(ca.Requests(), 3);
  EXPECT_NE(ca.Request(1).find("Authorization: Basic YWxpY2U6d3Jvbmc=\r\n"), std::string::npos);  // alice:wrong
  EXPECT_NE(ca.Request(2).find("Authorization: Basic YWxpY2U6c2VjcmV0Ky89\r\n"), std::string::npos);
  EXPECT_EQ(ca.Request(2).rfind("POST /certsrv/certfnsh.asp HTTP/1.1\r\n", 0), 0u);
  EXPECT_EQ(ca.Request(3).find("Authorization"), std::string::npos) << "the pickup goes without credentials";
  EXPECT_EQ(CountInOtherProcess("MY"), 1);
}

// Cancelled, the refused post fails with every store left empty; answered wrongly every time, the
// post stops after five sends.
TEST_F(EnrollTest, ACancelledOrAlwaysWrongCredentialFormFailsThePost) {
  auto owned = Ca("form-cancel", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  {
    CredentialFormAnswers forms({});
    EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"wrong", ca.Server()}, Questions(true, true)),
              static_cast<UINT>(IDS_ENROLL_POST));
    EXPECT_EQ(forms.prompts().size(), 1u);
  }
  EXPECT_EQ(ca.Requests(), 1);
  for (const char16_t* store : {u"MY", u"ROOT", u"CA"}) EXPECT_EQ(Count(store), 0);
  {
    const auto wrong = std::make_pair(std::u16string(u"alice"), std::u16string(u"still wrong"));
    CredentialFormAnswers forms(std::vector<CredentialFormAnswers::Answer>(10, wrong));
    EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"wrong", ca.Server()}, Questions(true, true)),
              static_cast<UINT>(IDS_ENROLL_POST));
    EXPECT_EQ(forms.prompts().size(), static_cast<size_t>(wifiprefs::kMaxSends));
  }
  EXPECT_EQ(ca.Requests(), 1 + wifiprefs::kMaxSends);
  for (const char16_t* store : {u"MY", u"ROOT", u"CA"}) EXPECT_EQ(Count(store), 0);
  EXPECT_TRUE(root_questions_.empty());
}

// A 401 on a plain connection gets no form: the user is told that credentials go only over a
// secure connection, and nothing more is sent.
TEST_F(EnrollTest, APlainConnectionsRefusalGetsNoCredentialForm) {
  auto owned = Ca("form-plain", "normal", "secret", true);
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  std::vector<std::u16string> boxes;
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord& box) {
    boxes.push_back(box.text);
    return IDOK;
  });
  const wifiprefs::WininetFunctions& w = wininet_.functions();
  HINTERNET session = w.InternetOpen(u"capi-Export", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connect = w.InternetConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(ca.port()), nullptr,
                                        nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = w.HttpOpenRequest(connect, u"POST", u"/certsrv/certfnsh.asp", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(w.HttpSendRequest(request, nullptr, 0, nullptr, 0));
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(w.HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 401u);
  {
    CredentialFormAnswers forms({std::make_pair(std::u16string(u"alice"), std::u16string(u"secret"))});
    EXPECT_EQ(w.ErrorDialog(nullptr, request, ERROR_SUCCESS, 7, nullptr), static_cast<DWORD>(ERROR_CANCELLED));
    EXPECT_TRUE(forms.prompts().empty());
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"secure connection"), std::u16string::npos);
  // Without the filter flags, or for an answer other than 401, no dialog at all.
  EXPECT_EQ(w.ErrorDialog(nullptr, request, ERROR_SUCCESS, 0, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
  HINTERNET get = w.HttpOpenRequest(connect, nullptr, u"/certsrv/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(w.HttpSendRequest(get, nullptr, 0, nullptr, 0));
  EXPECT_EQ(w.ErrorDialog(nullptr, get, ERROR_SUCCESS, 7, nullptr), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(boxes.size(), 1u);
  for (HINTERNET h : {get, request, connect, session}) w.InternetClose(h);
  EXPECT_EQ(ca.Requests(), 2);
  EXPECT_EQ(ca.Request(1).find("Authorization"), std::string::npos);
}

// An authority whose web server the device does not trust: the error dialog tells, and its
// retry sends again (here once the site is trusted); cancelled, the post fails with nothing sent.
TEST_F(EnrollTest, AnUntrustedServerGetsNoCredentialsAndTheDialogRetries) {
  auto owned = Ca("retry", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  std::vector<std::u16string> boxes;
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord& box) {
    boxes.push_back(box.text);
    return IDCANCEL;
  });
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(true, true)),
            static_cast<UINT>(IDS_ENROLL_POST));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find(u"trusted authority"), std::u16string::npos);
  EXPECT_EQ(ca.Requests(), 0);

  boxes.clear();
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord& box) {
    boxes.push_back(box.text);
    TrustSite(ca);
    return IDRETRY;
  });
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(true, true)),
            static_cast<UINT>(IDS_ENROLL_DONE));
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(ca.Requests(), 2);

  // A server that never becomes trusted (a PKI of its own): five sends, then the post failure.
  ScriptedCa other(CaDir("retry-again"), "normal");
  ASSERT_NE(other.port(), 0);
  boxes.clear();
  platform::SetMessageBoxResponder([&](const platform::MessageBoxRecord& box) {
    boxes.push_back(box.text);
    return IDRETRY;
  });
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", other.Server()}, Questions(true, true)),
            static_cast<UINT>(IDS_ENROLL_POST));
  EXPECT_EQ(boxes.size(), static_cast<size_t>(wifiprefs::kMaxSends));
  EXPECT_EQ(other.Requests(), 0);
}

// The internet library puts credentials on no plain connection: the request is refused before
// anything is sent; without them a plain request goes out.
TEST_F(EnrollTest, CredentialsNeverGoOverPlainHttp) {
  auto owned = Ca("plain", "normal", "secret", true);
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  const wifiprefs::WininetFunctions& w = wininet_.functions();
  HINTERNET session = w.InternetOpen(u"capi-Export", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connect = w.InternetConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(ca.port()), nullptr,
                                        nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = w.HttpOpenRequest(connect, u"POST", u"/certsrv/certfnsh.asp", u"HTTP/1.1", nullptr, nullptr, 0, 0);
  ASSERT_NE(request, nullptr);
  char16_t user[] = u"alice";
  ASSERT_TRUE(w.InternetSetOption(request, INTERNET_OPTION_USERNAME, user, 5));
  EXPECT_FALSE(w.HttpSendRequest(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ca.Requests(), 0);
  HINTERNET get = w.HttpOpenRequest(connect, nullptr, u"/certsrv/", nullptr, nullptr, nullptr, 0, 0);
  ASSERT_TRUE(w.HttpSendRequest(get, nullptr, 0, nullptr, 0));
  DWORD status = 0, size = sizeof status;
  ASSERT_TRUE(w.HttpQueryInfo(get, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size, nullptr));
  EXPECT_EQ(status, 404u);
  EXPECT_EQ(ca.Requests(), 1);
  EXPECT_EQ(ca.Request(1).find("Authorization"), std::string::npos);
  for (HINTERNET h : {get, request, connect, session}) EXPECT_TRUE(w.InternetClose(h));
  EXPECT_FALSE(w.InternetClose(session));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// On the wire (dumpcap on the loopback, tshark decoding): the form and the pickup each go in a TLS connection of
// their own, nothing of the user's name, password or request is in clear, and a plain connection
// with credentials is never even opened.
TEST_F(EnrollTest, TheWireCarriesNoCredentialsInClear) {
  auto owned = Ca("wire", "normal");
  ScriptedCa& ca = *owned;
  ASSERT_NE(ca.port(), 0);
  TrustSite(ca);
  LoopbackCapture capture(device_.Folder() / "tls.pcap", ca.port());
  ASSERT_TRUE(capture.started()) << ReadAll(device_.Folder() / "tls.pcap.log");
  EXPECT_EQ(Enroll(wininet_.functions(), {u"alice", u"secret+/=", ca.Server()}, Questions(true, true)),
            static_cast<UINT>(IDS_ENROLL_DONE));
  ASSERT_TRUE(capture.CaughtUp());
  capture.Stop();
  const std::string hellos = capture.Frames("tls.handshake.type == 1");
  const std::string versions = capture.Frames("tls.handshake.type == 2", "-e tls.handshake.version");
  EXPECT_EQ(Lines(hellos), 2u) << hellos;
  EXPECT_EQ(Lines(versions), 2u) << versions;
  EXPECT_EQ(capture.Frames("http.request", "-e frame.number", "http"), "");
  const std::string bytes = capture.Bytes();
  EXPECT_GT(bytes.size(), 2000u);
  for (const char* clear : {"secret+/=", "YWxpY2U6c2VjcmV0Ky89", "CertRequest", "capi-Export", "ReqId=17"}) {
    EXPECT_EQ(bytes.find(clear), std::string::npos) << clear;
  }

  auto plain_owned = Ca("wire-plain", "normal", "secret", true);
  ScriptedCa& plain = *plain_owned;
  ASSERT_NE(plain.port(), 0);
  LoopbackCapture plain_capture(device_.Folder() / "plain.pcap", plain.port());
  ASSERT_TRUE(plain_capture.started());
  const wifiprefs::WininetFunctions& w = wininet_.functions();
  HINTERNET session = w.InternetOpen(u"capi-Export", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  HINTERNET connect = w.InternetConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(plain.port()), u"alice",
                                        u"secret", INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET request = w.HttpOpenRequest(connect, u"POST", u"/certsrv/certfnsh.asp", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_FALSE(w.HttpSendRequest(request, nullptr, 0, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Without credentials the same request goes out, which the capture sees.
  HINTERNET anonymous = w.InternetConnect(session, u"127.0.0.1", static_cast<INTERNET_PORT>(plain.port()), nullptr,
                                          nullptr, INTERNET_SERVICE_HTTP, 0, 0);
  HINTERNET get = w.HttpOpenRequest(anonymous, nullptr, u"/certsrv/", nullptr, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(w.HttpSendRequest(get, nullptr, 0, nullptr, 0));
  for (HINTERNET h : {get, anonymous, request, connect, session}) w.InternetClose(h);
  ASSERT_TRUE(plain_capture.CaughtUp());
  plain_capture.Stop();
  const std::string requests =
      plain_capture.Frames("http.request", "-e http.request.method -e http.authorization", "http");
  EXPECT_EQ(requests, "GET\t\n");
  EXPECT_EQ(plain_capture.Frames("http.request", "-e tcp.stream", "http"), "0\n") << "no connection before it";
}

}  // namespace
