/*
 * Generates the certificates, keys and CRLs the crypto tests read, by running openssl and a short
 * Python script through the shell. The first call to Pki::Get builds the set or reuses one from
 * disk, under a file lock shared between processes. Make creates the authorities, lets them issue
 * and revoke leaves, writes the CRLs and finally converts the PEM files to DER. Each step needs
 * the files of earlier ones, and the first failure stops the chain. Tests check ok() and then read
 * files by name, while Run, Output and the file helpers also serve them directly.
 */
#include "platform/crypto/tests/pki.h"

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>

namespace crypto_test {
namespace {

// One configuration for all authorities. `dir = .` is relative, so each openssl ca command must
// first change into the home of the authority whose database it uses. The CN under [ dn ] has no
// effect, as every request passes -subj. Commands pick v3_ca, server or client with -extensions.
// CRLs last 30 days, well beyond the daily rebuild.
constexpr const char* kConfig = R"(
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ ca ]
default_ca = CA_default
[ CA_default ]
dir = .
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
default_crl_days = 30
[ policy_any ]
commonName = supplied
organizationName = optional
countryName = optional
[ v3_ca ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[ server ]
basicConstraints = CA:false
keyUsage = digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth,clientAuth
subjectAltName = DNS:server.example.org
[ client ]
basicConstraints = CA:false
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
)";

// Gives the moment `days` from now in UTC, in the form openssl takes for -startdate and -enddate.
// Negative values lie in the past: -1 is 86400 seconds ago. The result has 15 characters, so the
// buffer is ample.
std::string Stamp(long days) {
  const std::time_t t = std::time(nullptr) + days * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &tm);
  return text;
}

}  // namespace

// True only if the shell ran and the command exited with 0. The text goes through the shell, which
// is why callers put paths in single quotes.
bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Returns what the command writes to standard output, without the line ends at the close. Leading
// whitespace stays, as the certtool comparison expects its tab. The exit status is not reported: a
// failed command shows up only as empty or partial text.
std::string Output(const std::string& command) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return out;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, n);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A file that cannot be opened gives the same empty result as an empty file, so callers test for
// empty().
Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content. Empty bytes still create the file, which the index and the marker
// below rely on.
void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Converts any PEM certificate and leaves the result beside it with .der appended, so x.pem gives
// x.pem.der. It returns empty bytes if openssl fails. The member Pki::Der instead reads a file
// that already exists.
Bytes Der(const std::filesystem::path& pem) {
  const auto der = pem.string() + ".der";
  if (!Run("openssl x509 -in '" + pem.string() + "' -outform DER -out '" + der + "'")) return {};
  return ReadFile(der);
}

// Built once per process on the first call, so that call may wait for the lock or for the whole
// generation.
const Pki& Pki::Get() {
  static Pki pki;
  return pki;
}

// The fixtures are shared by the test processes of one build: the first makes them under a file
// lock, the others wait and reuse them. They are made again once a day, before the CRLs expire.
Pki::Pki() {
  dir_ = CRYPTO_PKI_DIR;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  // The lock is held until the descriptor is closed at the end, so a waiting process finds either
  // a finished set or none.
  const int lock = ::open((dir_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock < 0 || ::flock(lock, LOCK_EX) != 0) return;
  const auto marker = dir_ / "done.5";  // bump when the set changes
  // A missing marker sets `ec`, and then `age` means nothing. That is why the test below looks at
  // `ec` first.
  const auto age = std::filesystem::file_time_type::clock::now() -
                   std::filesystem::last_write_time(marker, ec);
  if (!ec && age < std::chrono::hours(24)) {
    ok_ = true;
  } else {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      // The lock file must survive. If it were deleted, another process could create and lock a
      // new file of the same name while this one still holds the old.
      if (entry.path().filename() != "lock") std::filesystem::remove_all(entry.path(), ec);
    }
    ok_ = Make();
    // The marker is written last and only on success. A run that fails or is interrupted leaves
    // none, and the next process starts again from an empty directory.
    if (ok_) WriteFile(marker, {});
  }
  ::close(lock);
}

Bytes Pki::Der(const std::string& name) const { return ReadFile(dir_ / (name + ".der")); }

Bytes Pki::CrlDer(const std::string& ca) const { return ReadFile(dir_ / (ca + ".crl.der")); }

// Sets up an authority's home and issues its certificate: self-signed if `issuer` is empty,
// otherwise signed by an authority that must already exist.
bool Pki::MakeCa(const std::string& name, const std::string& issuer) {
  const auto home = dir_ / ("ca-" + name);
  std::filesystem::create_directories(home / "newcerts");
  // openssl ca does not create its database, so the empty index and the starting numbers must be
  // there before its first use. The serial is read as hexadecimal.
  WriteFile(home / "index.txt", {});
  WriteFile(home / "serial", Bytes{'1', '0', '0', '0', '\n'});
  WriteFile(home / "crlnumber", Bytes{'0', '1', '\n'});
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(home / "ca.cnf") << kConfig;
  const std::string key = Key(name).string();
  const std::string cd = "cd '" + home.string() + "' && ";
  const std::string newkey = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + key + "'";
  if (issuer.empty()) {
    // Self-signed through `ca -selfsign` so that its validity can start in the past and hold
    // the intermediates' validity inside it.
    return Run(cd + "openssl req -new -config ca.cnf " + newkey + " -subj '/CN=Test " + name +
               " CA/O=Phone Test/C=DE' -out req.csr 2>>log") &&
           Run(cd + "openssl ca -batch -selfsign -config ca.cnf -notext -keyfile '" + key +
               "' -extensions v3_ca -startdate " + Stamp(-5000) + " -enddate " + Stamp(7000) +
               " -in req.csr -out '" + Pem(name).string() + "' 2>>log");
  }
  const auto issuer_home = dir_ / ("ca-" + issuer);
  // The request is made in the new authority's home but signed in the issuer's, where the serial
  // and the index entry belong. The validity, 3000 days back to 4000 ahead, lies inside the root's
  // and covers all leaves, from -400 to 400 days.
  return Run(cd + "openssl req -new -config ca.cnf " + newkey + " -subj '/CN=Test " + name +
             " CA/O=Phone Test' -out req.csr 2>>log") &&
         Run("cd '" + issuer_home.string() + "' && openssl ca -batch -config ca.cnf -notext -cert '" +
             Pem(issuer).string() + "' -keyfile '" + Key(issuer).string() + "' -extensions v3_ca -startdate " +
             Stamp(-3000) + " -enddate " + Stamp(4000) + " -in '" + (home / "req.csr").string() +
             "' -out '" + Pem(name).string() + "' 2>>log");
}

// Makes a key and a request, then has `ca` sign it. `profile` is a section of kConfig, and the
// days count from now, so -400 and -30 give an expired certificate and 30 and 400 one not yet
// valid.
bool Pki::Issue(const std::string& name, const std::string& ca, const std::string& profile,
                long start_days, long end_days) {
  const auto home = dir_ / ("ca-" + ca);
  const auto csr = dir_ / (name + ".csr");
  return Run("cd '" + home.string() + "' && openssl req -new -config ca.cnf -newkey ec -pkeyopt "
             "ec_paramgen_curve:P-256 -nodes -keyout '" + Key(name).string() + "' -subj '/CN=" + name +
             ".example.org/O=Phone Test' -out '" + csr.string() + "' 2>>log") &&
         Run("cd '" + home.string() + "' && openssl ca -batch -config ca.cnf -notext -cert '" +
             Pem(ca).string() + "' -keyfile '" + Key(ca).string() + "' -extensions " + profile +
             " -startdate " + Stamp(start_days) + " -enddate " + Stamp(end_days) + " -in '" +
             csr.string() + "' -out '" + Pem(name).string() + "' 2>>log");
}

bool Pki::Make() {
  // A CRL lists what the authority's index marks as revoked at that moment, so a revocation has to
  // come before this call.
  auto gencrl = [&](const std::string& ca) {
    const auto home = dir_ / ("ca-" + ca);
    return Run("cd '" + home.string() + "' && openssl ca -batch -config ca.cnf -cert '" + Pem(ca).string() +
               "' -keyfile '" + Key(ca).string() + "' -gencrl -out '" + CrlPem(ca).string() + "' 2>>log");
  };
  // A home for the plain req commands. They need the configuration but no database, so nothing
  // else is set up here.
  const auto self_home = dir_ / "ca-self";
  std::filesystem::create_directories(self_home);
  std::ofstream(self_home / "ca.cnf") << kConfig;
  // The order is part of the logic: issuers precede their leaves, leaf_revoked is revoked before
  // inter's CRL is made, and DerCopies comes last so that it sees every PEM file. Only root and
  // inter get a CRL. inter2 has none, which is what leaf_nocrl needs, and leaf_orphan hangs under
  // the separate root `other`.
  return MakeCa("root", "") && MakeCa("inter", "root") && MakeCa("inter2", "root") &&
         MakeCa("other", "") && Issue("leaf_good", "inter", "server", -1, 365) &&
         Issue("leaf_expired", "inter", "server", -400, -30) &&
         Issue("leaf_future", "inter", "server", 30, 400) &&
         Issue("leaf_client", "inter", "client", -1, 365) &&
         Issue("leaf_revoked", "inter", "server", -1, 365) &&
         Issue("leaf_nocrl", "inter2", "server", -1, 365) &&
         Issue("leaf_orphan", "other", "server", -1, 365) &&
         Run("cd '" + self_home.string() + "' && openssl req -x509 -config ca.cnf -newkey ec -pkeyopt "
             "ec_paramgen_curve:P-256 -nodes -keyout '" + Key("self").string() +
             "' -subj '/CN=self.example.org' -days 365 -out '" + Pem("self").string() + "' 2>>log") &&
         Run("cd '" + (dir_ / "ca-inter").string() + "' && openssl ca -batch -config ca.cnf -cert '" +
             Pem("inter").string() + "' -keyfile '" + Key("inter").string() + "' -revoke '" +
             Pem("leaf_revoked").string() + "' 2>>log") &&
         gencrl("root") && gencrl("inter") && Reissues() &&
         // A name that needs quoting, a multi-valued RDN, UTF-8, and every kind of alternative name.
         Run("cd '" + self_home.string() + "' && openssl req -x509 -config ca.cnf -newkey ec -pkeyopt "
             "ec_paramgen_curve:P-256 -nodes -keyout '" + Key("names").string() +
             "' -subj '/C=DE/O=M\xc3\xbcller \"Q\", GmbH/OU=A+OU=B/CN=J\xc3\xbcrgen \xc3\x84' -multivalue-rdn -utf8"
             " -addext 'subjectAltName=email:j@example.org,DNS:www.example.org,URI:http://example.org/x,"
             "IP:10.1.2.3,otherName:1.3.6.1.4.1.311.20.2.3;UTF8:j@corp'"
             " -addext 'basicConstraints=critical,CA:true,pathlen:2' -days 365 -out '" + Pem("names").string() +
             "' 2>>log") &&
         // SHA-1 signatures over 1024-bit RSA keys, which OpenSSL's default level refuses in TLS.
         Run("cd '" + self_home.string() + "' && openssl req -x509 -config ca.cnf -newkey rsa:1024 -sha1 "
             "-nodes -keyout '" + Key("weak_root").string() + "' -subj '/CN=Weak Root' -extensions v3_ca "
             "-days 3650 -out '" + Pem("weak_root").string() + "' 2>>log") &&
         Run("cd '" + self_home.string() + "' && openssl req -new -config ca.cnf -newkey rsa:1024 -nodes "
             "-keyout '" + Key("weak_leaf").string() + "' -subj '/CN=weak.example.org' -out weak.csr 2>>log && "
             "openssl x509 -req -sha1 -in weak.csr -CA '" + Pem("weak_root").string() + "' -CAkey '" +
             Key("weak_root").string() + "' -set_serial 7 -days 365 -out '" + Pem("weak_leaf").string() +
             "' 2>>log") &&
         Run("openssl genrsa -out '" + Key("rsa").string() + "' 1024 2>>'" + (dir_ / "log").string() + "'") &&
         Run("openssl rsa -in '" + Key("rsa").string() + "' -RSAPublicKey_out -outform DER -out '" +
             (dir_ / "rsa.pub.der").string() + "' 2>>'" + (dir_ / "log").string() + "'") &&
         DerCopies();
}

// Two issues of one certificate (same issuer and serial number, NotBefore five days apart):
// openssl's command line cannot choose a serial and a start date together for a self-signed one.
bool Pki::Reissues() {
  // The script stands in double quotes for the shell, so it uses single quotes inside and must
  // stay free of dollar signs and backticks. Both certificates share key, name and serial 4242.
  // They start on 11 and 6 January 2025 and last 90 days. They are written as DER directly, so
  // DerCopies has nothing to do for them.
  return Run("cd '" + dir_.string() + "' && python3 -c \"\n"
             "import datetime\n"
             "from cryptography import x509\n"
             "from cryptography.x509.oid import NameOID\n"
             "from cryptography.hazmat.primitives import hashes, serialization\n"
             "from cryptography.hazmat.primitives.asymmetric import ec\n"
             "k = ec.generate_private_key(ec.SECP256R1())\n"
             "n = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, 'reissued')])\n"
             "for name, days in (('reissue_new', 10), ('reissue_old', 5)):\n"
             "  t = datetime.datetime(2025, 1, 1) + datetime.timedelta(days=days)\n"
             "  c = x509.CertificateBuilder().subject_name(n).issuer_name(n).public_key(k.public_key())"
             ".serial_number(4242).not_valid_before(t).not_valid_after(t + datetime.timedelta(days=90))"
             ".sign(k, hashes.SHA256())\n"
             "  open(name + '.der', 'wb').write(c.public_bytes(serialization.Encoding.DER))\n"
             "\"");
}

// Converts the PEM files directly in dir_. Subdirectories are not entered, so the copies in each
// newcerts are skipped. A single failure makes the whole set fail, so a file ending in .pem here
// has to be a certificate or a CRL.
bool Pki::DerCopies() {
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    const auto path = entry.path();
    const std::string file = path.filename().string();
    // Must be tested before the plain extension, because a CRL's extension is .pem too and openssl
    // x509 would reject it. The suffix has 8 characters: inter.crl.pem has 13, so the first 5
    // remain and give inter.crl.der.
    if (file.size() > 8 && file.compare(file.size() - 8, 8, ".crl.pem") == 0) {
      const auto der = dir_ / (file.substr(0, file.size() - 8) + ".crl.der");
      if (!Run("openssl crl -in '" + path.string() + "' -outform DER -out '" + der.string() + "'")) {
        return false;
      }
    } else if (path.extension() == ".pem") {
      // Files created during the walk may turn up in it, but they end in .der and match neither
      // branch.
      const auto der = dir_ / (path.stem().string() + ".der");
      if (!Run("openssl x509 -in '" + path.string() + "' -outform DER -out '" + der.string() + "'")) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace crypto_test
