// tests/scripted_ca.py as a peer of a test: started in a folder of its own (its PKI made there),
// its port read from the folder, its requests read back as it received them; stopped on
// destruction.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/testing/eventually.h"
#include "platform/testing/testing.h"

namespace wifiprefs_test {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// scripted_ca.py in a folder of its own; stopped on destruction.
class ScriptedCa {
 public:
  // `pki`, when given, keeps the PKI made by the first run for the next ones.
  ScriptedCa(const fs::path& dir, const std::string& mode, const std::string& password = "secret+/=",
             bool plain = false, const fs::path& pki = {})
      : dir_(dir) {
    fs::create_directories(dir_);
    std::vector<std::string> args = {"python3", SCRIPTED_CA, "--dir", dir_.string(), "--user", "alice",
                                     "--password", password, "--mode", mode};
    if (plain) args.push_back("--plain");
    if (!pki.empty()) {
      args.push_back("--pki");
      args.push_back(pki.string());
    }
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("python3", argv.data());
      _exit(127);
    }
    // Key generation takes its time on a loaded machine.
    if (platform::testing::Eventually([&] { return fs::exists(dir_ / "port"); }, 120000)) port_ = std::stoi(ReadAll(dir_ / "port"));
  }
  ~ScriptedCa() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  std::u16string Server() const {
    const std::string text = "127.0.0.1:" + std::to_string(port_);
    return std::u16string(text.begin(), text.end());
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }
  std::string Request(int n) const { return ReadAll(dir_ / ("request-" + std::to_string(n) + ".http")); }
  int Requests() const {
    int n = 0;
    while (fs::exists(dir_ / ("request-" + std::to_string(n + 1) + ".http"))) ++n;
    return n;
  }
  // The device trusts the authority's web server: its site root goes into the machine's ROOT store.
  bool TrustSite() const {
    const auto der = Der("site_root");
    HCERTSTORE roots = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, u"ROOT");
    if (roots == nullptr) return false;
    const BOOL added = CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_NEW, nullptr);
    const DWORD error = GetLastError();
    CertCloseStore(roots, 0);
    return added != FALSE || error == static_cast<DWORD>(CRYPT_E_EXISTS);
  }
  std::vector<BYTE> Der(const std::string& name) const {
    const std::string text = ReadAll(dir_ / (name + ".der"));
    return std::vector<BYTE>(text.begin(), text.end());
  }
  // "AA:BB:..." as openssl prints it.
  std::string Fingerprint(const std::string& name) const {
    const std::string out = platform::testing::RunCommand("openssl x509 -noout -fingerprint -sha1 -in '" + Path(name + ".pem").string() + "'");
    const size_t eq = out.find('=');
    return eq == std::string::npos ? "" : out.substr(eq + 1, 59);
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace wifiprefs_test
