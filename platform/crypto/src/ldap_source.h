// Reading the certificates of a directory entry for the read-only LDAP store.
#pragma once

#include <string>
#include <vector>

#include "platform/crypto/src/objects.h"

namespace platform::crypto {

// `url`: "ldap://host[:port]/dn?attribute[?scope]". Reads every value of the attribute (the
// ";binary" form too) from the entry, anonymously. An address that does not parse: E_INVALIDARG;
// a server that cannot be reached or does not answer in time: ERROR_NOT_READY; an answer that
// does not decode: ERROR_INVALID_DATA; no such entry: CRYPT_E_NOT_FOUND.
bool ReadLdapCertificates(const std::u16string& url, std::vector<Bytes>* certs, DWORD* error);

}  // namespace platform::crypto
