// Certificates, keys and CRLs for the tests, made by the openssl command line in a temporary
// folder: a root CA, two intermediates (one publishing a CRL, one not), leaves for each trust
// outcome, and an unrelated CA whose certificate is kept out of every store. Tests write their
// own files into their device folders, not here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<unsigned char>;

// Runs a shell command; its output goes to `log` in the folder. True when it exits with 0.
bool Run(const std::string& command);
// Output of a command (stdout), trailing newline removed.
std::string Output(const std::string& command);
Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);
// DER of a PEM certificate file.
Bytes Der(const std::filesystem::path& pem);

class Pki {
 public:
  // Made once for the build's tests (see pki.cc).
  static const Pki& Get();

  std::filesystem::path Dir() const { return dir_; }
  std::filesystem::path Pem(const std::string& name) const { return dir_ / (name + ".pem"); }
  std::filesystem::path Key(const std::string& name) const { return dir_ / (name + ".key"); }
  Bytes Der(const std::string& name) const;
  // The CRLs in DER: "root", "inter" (revokes "leaf_revoked").
  Bytes CrlDer(const std::string& ca) const;
  std::filesystem::path CrlPem(const std::string& ca) const { return dir_ / (ca + ".crl.pem"); }
  bool ok() const { return ok_; }

 private:
  Pki();
  bool Make();
  bool MakeCa(const std::string& name, const std::string& issuer);
  bool Issue(const std::string& name, const std::string& ca, const std::string& profile,
             long start_days, long end_days);
  bool Reissues();
  bool DerCopies();

  std::filesystem::path dir_;
  bool ok_ = false;
};

}  // namespace crypto_test
