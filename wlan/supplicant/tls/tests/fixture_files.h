// The file helpers of the certificate library's fixtures (wlan/supplicant/cert/tests/fixtures.cc),
// declared without the platform's certificate types, whose macros (X509_NAME and others) clash
// with OpenSSL's names.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cert_test {

using Bytes = std::vector<unsigned char>;

std::filesystem::path FixtureDir();
Bytes ReadFile(const std::filesystem::path& path);
std::string Output(const std::string& command);
bool Run(const std::string& command);

}  // namespace cert_test
