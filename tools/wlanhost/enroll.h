// A user certificate for EAP-TLS on the device: a new RSA key in the device's key provider
// (container "wlanhost-" and the user name), certified for client authentication by the CA
// (openssl x509 -req with `CA.pem,CA.key`), stored in the current user's MY store with the key
// attached. Its SHA-1 thumbprint, or nothing when a step fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

std::optional<std::vector<uint8_t>> EnrollUserCertificate(const std::string& user, const std::string& ca_pair);
