// A second process for the store tests: adds a certificate to a system store of the device, or
// reports how many certificates a store holds (as its exit code).
//   crypto_store_helper add <user|machine> <store> <der file>
//   crypto_store_helper count <user|machine> <store>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/crypto/cert.h"
#include "platform/kernel/text.h"

int main(int argc, char** argv) {
  if (argc < 4) return 100;
  const std::string verb = argv[1];
  const DWORD location = std::string(argv[2]) == "machine" ? CERT_SYSTEM_STORE_LOCAL_MACHINE
                                                           : CERT_SYSTEM_STORE_CURRENT_USER;
  const std::u16string name = platform::ToUtf16(argv[3]);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location, name.c_str());
  if (store == nullptr) return 101;
  int result = 0;
  if (verb == "add" && argc == 5) {
    std::ifstream in(argv[4], std::ios::binary);
    std::vector<BYTE> der((std::istreambuf_iterator<char>(in)), {});
    result = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS,
                                              nullptr)
                 ? 0
                 : 102;
  } else if (verb == "count") {
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c != nullptr;
         c = CertEnumCertificatesInStore(store, c)) {
      ++result;
    }
  } else {
    result = 100;
  }
  CertCloseStore(store, 0);
  return result;
}
