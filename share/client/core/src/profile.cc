// The profile file and the text helpers of the configuration.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "share/client/core/config.h"

namespace {

std::optional<std::filesystem::path> HostPath(std::u16string_view path) {
  return platform::Device::Current().MapPath(path);
}

// Appends to the full name instead of replacing the extension, so a.dat gets a.dat.pwd beside it.
std::filesystem::path SealedPasswordPath(const std::filesystem::path& profile) {
  std::filesystem::path p = profile;
  p += ".pwd";
  return p;
}

// A failure to create the directory is not reported on its own; it shows when the file cannot be
// opened. The flush brings out write errors still held in the stream's buffer.
bool WriteAll(const std::filesystem::path& path, const void* data, std::size_t size) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out.flush());
}

// Reads up to one byte more than max so that callers can tell an oversized file from one that just
// fits: with max 4096, a 5000-byte file yields 4097 bytes.
std::optional<std::vector<uint8_t>> ReadAll(const std::filesystem::path& path, std::size_t max) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes(max + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The password sealed with the device's key; removed when the profile has none.
bool StorePassword(const std::filesystem::path& profile, const std::string& password) {
  const std::filesystem::path sealed_path = SealedPasswordPath(profile);
  std::error_code ec;
  if (password.empty()) {
    std::filesystem::remove(sealed_path, ec);
    return true;
  }
  DATA_BLOB in{static_cast<DWORD>(password.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(password.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return false;
  }
  const bool written = WriteAll(sealed_path, out.pbData, out.cbData);
  LocalFree(out.pbData);
  return written;
}

// A missing, empty, oversized or undecryptable file gives an empty string, so callers cannot tell
// these cases from a profile without a password.
std::string LoadPassword(const std::filesystem::path& profile) {
  auto sealed = ReadAll(SealedPasswordPath(profile), 4096);
  if (!sealed || sealed->empty() || sealed->size() > 4096) return {};
  DATA_BLOB in{static_cast<DWORD>(sealed->size()), sealed->data()};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return {};
  }
  std::string password(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return password;
}

}  // namespace

// Stops at the first zero byte or at the stated length, clamped to the array. With length 5, the
// bytes "ab\0cd" give "ab"; with length 2, "abcd" also gives "ab".
std::string vs_text(const vs_counted_text_st& field) {
  const std::size_t limit = std::min<std::size_t>(field.length, sizeof(field.text));
  const char* end = static_cast<const char*>(std::memchr(field.text, '\0', limit));
  return std::string(field.text, end != nullptr ? static_cast<std::size_t>(end - field.text) : limit);
}

// Cuts the text to leave room for a terminator. The text must not point into the field itself,
// which is cleared before the copy.
void vs_set_text(vs_counted_text_st& field, std::string_view text) {
  const std::size_t n = std::min(text.size(), sizeof(field.text) - 1);
  std::memset(field.text, 0, sizeof(field.text));
  std::memcpy(field.text, text.data(), n);
  field.length = static_cast<uint16_t>(n);
}

int vs_parse_uri(std::string_view value, std::string* address, uint8_t* type) {
  if (value.size() < 3) return 0;
  if (const std::size_t lt = value.find('<'); lt != std::string_view::npos) {
    value.remove_prefix(lt + 1);
  }
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos || colon < 3) return 0;
  std::string scheme(value.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = value.substr(colon + 1);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  rest = rest.substr(0, rest.find('>'));
  if (address != nullptr) address->assign(rest);
  if (type != nullptr) *type = scheme == "sip" ? 3 : scheme == "tel" ? 5 : 0;
  return 1;
}

int vs_save_config_profile(const vs_conf_profile_st* profile, std::u16string_view path,
                           uint16_t*) {
  if (profile == nullptr) return 0;
  const auto host = HostPath(path);
  if (!host) return 0;
  vs_conf_profile_st on_disk = *profile;
  const std::string password = vs_text(profile->private_password);
  on_disk.private_password = {};
  // The password is stored first and blanked in the copy, so the profile file never holds it in
  // clear and is not written when sealing fails.
  if (!StorePassword(*host, password)) return 0;
  return WriteAll(*host, &on_disk, sizeof(on_disk)) ? 1 : 0;
}

int vs_fetch_config_profile(vs_conf_profile_st* profile, std::u16string_view path, uint16_t*) {
  if (profile == nullptr) return 0;
  const auto host = HostPath(path);
  if (!host) return 0;
  const auto bytes = ReadAll(*host, sizeof(vs_conf_profile_st));
  // The file is a raw image of the structure, so a change to its size makes existing files fail to
  // load.
  if (!bytes || bytes->size() != sizeof(vs_conf_profile_st)) return 0;
  std::memcpy(profile, bytes->data(), sizeof(vs_conf_profile_st));
  if (vs_text(profile->private_password).empty()) {
    // A password that cannot be recovered stays empty and the fetch still succeeds.
    vs_set_text(profile->private_password, LoadPassword(*host));
  }
  return 1;
}
