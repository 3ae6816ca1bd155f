// The read-only directory store against a slapd the test starts on 127.0.0.1: the
// certificates of an entry's userCertificate;binary, changes refused, a missing entry, a bad
// address, a server that answers garbage, and the server stopped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "platform/crypto/tests/pki.h"
#include "platform/crypto/cert.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/ldap.h"
#include "platform/testing/testing.h"
#include "platform/kernel/text.h"

namespace {

using crypto_test::Bytes;
using crypto_test::Pki;

// Counts by walking the store to its end. Each call releases the context passed in and returns the
// next, so a walk that reaches nullptr leaves no context to free.
int CountCerts(HCERTSTORE store) {
  int n = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
       c = CertEnumCertificatesInStore(store, c)) {
    ++n;
  }
  return n;
}

// Opens the store read-only from a UTF-8 URL. `wide` has to live until CertOpenStore returns,
// because only its c_str() is passed. Null means failure with the reason in GetLastError, and a
// non-null store is the caller's to close.
HCERTSTORE OpenLdap(const std::string& url) {
  const std::u16string wide = platform::ToUtf16(url);
  return CertOpenStore(CERT_STORE_PROV_LDAP_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                       CERT_STORE_READONLY_FLAG, wide.c_str());
}

class LdapTest : public ::testing::Test {
 protected:
  // Builds the directory for each test: alice with two certificates, bob with only a description.
  // The URL is read after Start, and the entries are added once the server runs.
  void SetUp() override {
    ASSERT_TRUE(Pki::Get().ok());
    ASSERT_TRUE(server_.Start());
    url_ = server_.url();
    const Pki& pki = Pki::Get();
    std::ostringstream ldif;
    // The parent entry dc=example comes first because LDAP refuses a child whose parent does not
    // exist. A blank line ends each record, and `:<` makes the LDIF reader load the value from the
    // file URL.
    ldif << "dn: dc=example,dc=org\nobjectClass: dcObject\nobjectClass: organization\n"
            "dc: example\no: Example\n\n"
            "dn: cn=alice,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: alice\nsn: A\n"
            "userCertificate;binary:< file://" << (pki.Dir() / "leaf_good.der").string() << "\n"
            "userCertificate;binary:< file://" << (pki.Dir() / "leaf_client.der").string() << "\n\n"
            "dn: cn=bob,dc=example,dc=org\nobjectClass: inetOrgPerson\ncn: bob\nsn: B\n"
            "description: not a certificate\n";
    ASSERT_TRUE(server_.Add(ldif.str()));
  }
  void Stop() { server_.Stop(); }

  // Must stay above server_, whose initializer calls device_.Folder(). Members are built in this
  // order and destroyed in reverse.
  platform::testing::TestDevice device_;
  platform::testing::LdapServer server_{device_.Folder() / "slapd"};
  std::string url_;
};

TEST_F(LdapTest, ReadsUserCertificatesAndFailsCleanly) {
  HCERTSTORE store = OpenLdap(url_ + "/cn=alice,dc=example,dc=org?userCertificate");
  ASSERT_NE(store, nullptr) << GetLastError();
  EXPECT_EQ(CountCerts(store), 2);
  // This reference is not freed explicitly: CertDeleteCertificateFromStore below releases the
  // context it is given even when it fails, so `first` must not be used after that call.
  PCCERT_CONTEXT first = CertEnumCertificatesInStore(store, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Bytes(first->pbCertEncoded, first->pbCertEncoded + first->cbCertEncoded),
            Pki::Get().Der("leaf_good"));
  // Read-only: nothing goes in, nothing comes out.
  EXPECT_FALSE(CertAddCertificateContextToStore(store, first, CERT_STORE_ADD_ALWAYS, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(CertDeleteCertificateFromStore(first));
  EXPECT_EQ(CountCerts(store), 2);
  CertCloseStore(store, 0);

  // An entry without certificates gives an empty store; values that are no certificate are left out.
  store = OpenLdap(url_ + "/cn=bob,dc=example,dc=org?description");
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(CountCerts(store), 0);
  CertCloseStore(store, 0);

  // Clears the old code so that the check below sees what this open set. The next check needs no
  // reset, as E_INVALIDARG differs from the code left here.
  SetLastError(0);
  EXPECT_EQ(OpenLdap(url_ + "/cn=nobody,dc=example,dc=org?userCertificate"), nullptr);
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
  EXPECT_EQ(OpenLdap("not a url"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_INVALIDARG));

  // Comes last because the opens above need a running server. The URL is the one that gave two
  // certificates at the start.
  Stop();
  SetLastError(0);
  EXPECT_EQ(OpenLdap(url_ + "/cn=alice,dc=example,dc=org?userCertificate"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST(LdapGarbageTest, ServerAnsweringGarbage) {
  platform::testing::TestDevice device;
  // The second answer announces 0x0100 = 256 content bytes but carries three. Its length of 7 is
  // given explicitly because the literal contains a zero byte, where a plain C string would end.
  const std::string answers[] = {
      "HTTP/1.1 400 Bad Request\r\n\r\n",                  // another protocol
      std::string("\x30\x82\x01\x00\x02\x01\x01", 7),    // a message cut short
  };
  for (const std::string& junk : answers) {
    SCOPED_TRACE(junk.size());
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero, so the kernel picks a free port. getsockname then writes it back into
    // addr for the URL.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t n = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &n);
    ::listen(listener, 1);
    // Serves one connection. The socket is already listening, so the client can connect before
    // this thread reaches accept. `junk` is captured by reference and stays valid because the
    // thread is joined within the same pass.
    std::thread server([listener, &junk] {
      const int fd = ::accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      char buffer[256];
      (void)::read(fd, buffer, sizeof buffer);
      (void)::write(fd, junk.data(), junk.size());
      ::close(fd);
    });
    SetLastError(0);
    EXPECT_EQ(OpenLdap("ldap://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                       "/cn=alice,dc=example,dc=org?userCertificate"),
              nullptr);
    // Saved at once, so that later calls cannot change the code before it is compared and printed.
    const DWORD error = GetLastError();
    EXPECT_TRUE(error == static_cast<DWORD>(ERROR_INVALID_DATA) ||
                error == static_cast<DWORD>(ERROR_NOT_READY))
        << error;
    server.join();
    ::close(listener);
  }
}

}  // namespace
