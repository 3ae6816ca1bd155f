/*
 * Derives a server and a client password for two device-management servers from the device's IMEI
 * and hands one provisioning document per server to a configuration hook. The weights, positions,
 * permutation and nonces come from a form, where registry settings may replace the built-in values
 * one by one. RunMgmtpass drives the work: it reads the IMEI, derives all four passwords, and only
 * then builds each document with placeholders, fills it and applies it. Where the \release folder
 * exists, a copy with masked passwords is written first. The IMEI reader and the apply step are
 * hooks in the context, so tests can replace them.
 */
#include "shell/setup/mgmtpass.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/crypto/csp.h"
#include "platform/kernel/device.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/config_manager.h"
#include "shell/setup/setup.h"

namespace shell::setup {
namespace {

// The three placeholders each stand once in the text DmDocument builds, and FillDmDocument
// replaces the first match. A spelling used elsewhere in the template would be replaced in the
// wrong place.
constexpr char16_t kUserName[] = u"USER_NAME";
constexpr char16_t kServerPassword[] = u"SERVER_PASSWD";
constexpr char16_t kClientPassword[] = u"CLIENT_PASSWD";
// A fixed run of asterisks, so a copy doesn't show the password's length either.
constexpr char16_t kMask[] = u"********";

void Log(const std::string& text) { DebugLine("[Mgmtpass]" + text); }

// Returns exactly `size` bytes or nothing, so callers can store the result without checking its
// length. A missing key or value is quiet; a wrong type or length is logged.
std::optional<std::vector<uint8_t>> ReadBinary(const char16_t* value, size_t size) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMgmtpassKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  // One spare byte lets a value that is one too long come back with its real length and fail the
  // comparison below; longer ones fail with an error code instead.
  std::vector<uint8_t> data(size + 1);
  DWORD type = 0, length = static_cast<DWORD>(data.size());
  const LONG rc = RegQueryValueEx(key, value, nullptr, &type, data.data(), &length);
  RegCloseKey(key);
  if (rc == ERROR_FILE_NOT_FOUND) return std::nullopt;
  if (rc != ERROR_SUCCESS || type != REG_BINARY || length != size) {
    Log("[err]Setting " + platform::ToUtf8(value) + " is not of its form; the built-in value is used.");
    return std::nullopt;
  }
  // Drops the spare byte.
  data.resize(size);
  return data;
}

// After sorting, place i must hold i, which rules out duplicates and values out of range together:
// {0, 0, 1} fails at place 1. An empty vector passes, so callers check the size themselves.
bool IsPermutation(const std::vector<uint8_t>& p) {
  std::vector<uint8_t> sorted = p;
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i] != i) return false;
  }
  return true;
}

// `width` is a minimum, never a limit: 35 with width 10 gives "000000000z", while a longer number
// keeps all its digits. The do loop makes zero come out as "0".
std::string Base36(uint64_t value, size_t width) {
  std::string text;
  do {
    const unsigned digit = static_cast<unsigned>(value % 36);
    text.insert(text.begin(), static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10));
    value /= 36;
  } while (value != 0);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

bool Md5Hex(const std::string& input, std::string* hex) {
  HCRYPTPROV prov = 0;
  // CRYPT_VERIFYCONTEXT asks for a provider without a stored key container, which is enough for
  // hashing.
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  HCRYPTHASH hash = 0;
  std::array<BYTE, 16> digest{};
  DWORD length = digest.size();
  // The chain stops at the first failure, so `hash` stays 0 when it was never created and the
  // cleanup below skips it.
  const bool ok = CryptCreateHash(prov, CALG_MD5, 0, 0, &hash) &&
                  CryptHashData(hash, reinterpret_cast<const BYTE*>(input.data()), static_cast<DWORD>(input.size()), 0) &&
                  CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &length, 0) && length == digest.size();
  // The hash belongs to the provider, so it is destroyed before the provider is released.
  if (hash) CryptDestroyHash(hash);
  CryptReleaseContext(prov, 0);
  if (!ok) return false;
  // The caller's string is touched only after the digest has succeeded; it then receives 32
  // lowercase hex digits.
  hex->clear();
  for (BYTE b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    *hex += two;
  }
  return true;
}

// Passing this means `c - '0'` lies in 0 to 9 and std::stoull can't throw, since 17 digits fit in
// 64 bits. The check digit isn't verified.
bool ValidImei(std::string_view imei) {
  return (imei.size() == 15 || imei.size() == 17) &&
         std::all_of(imei.begin(), imei.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Meant for values inside double quotes, so the apostrophe stays as it is. Working character by
// character avoids escaping the new ampersands again: "a&b" becomes "a&amp;b".
std::u16string XmlEscaped(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The IMEI is logged before it is validated, so control characters such as a line break are turned
// into '?' and can't split the log line.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

bool WriteCopy(const std::u16string& path, const std::u16string& document) {
  Log("WriteToXML+");
  const auto host = platform::Device::Current().MapPath(path);
  std::ofstream out;
  if (host) out.open(*host, std::ios::binary | std::ios::trunc);
  if (!out) {
    Log("[err]WriteToXML(), Create output XML failure, err=[" + std::to_string(ERROR_PATH_NOT_FOUND) + "]");
    Log("WriteToXML-");
    return false;
  }
  const std::string text = platform::ToUtf8(document);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a write that fails only at that point still shows in the test
  // below.
  out.close();
  if (!out) {
    Log("[err]WriteToXML(), Write output XML failure, err=[" + std::to_string(ERROR_WRITE_FAULT) + "]");
  } else {
    Log("WriteToXML(), " + std::to_string(text.size()) + " bytes written");
  }
  Log("WriteToXML-");
  return static_cast<bool>(out);
}

}  // namespace

// Fifteen weights cover both IMEI lengths, which use 12 or 14 of them. The six positions index a
// 32-digit hex digest, and the permutation must hold 0 to 15 once each.
DmPasswordForm DmPasswordForm::Defaults() {
  DmPasswordForm form;
  form.server_weights = {7, 3, 1, 9, 5, 2, 8, 4, 6, 1, 3, 7, 9, 2, 5};
  form.client_weights = {2, 9, 4, 7, 1, 8, 3, 6, 5, 9, 2, 4, 7, 1, 8};
  form.digest_positions = {1, 6, 11, 17, 22, 30};
  form.permutation = {11, 4, 15, 0, 8, 2, 13, 6, 1, 14, 9, 3, 12, 7, 10, 5};
  form.server_nonce = u"Qx7mTb2PaLw9HcYe4RnUo1ZsKd8VgFj6Xq3EtMi0yAc=";
  form.client_nonce = u"Lp4sNw8HqZ2fVt6KcX1bRw==";
  return form;
}

// Starts from the built-in form and replaces each value on its own, so one bad setting leaves the
// others in force.
DmPasswordForm DmPasswordForm::FromSettings() {
  DmPasswordForm form = Defaults();
  if (auto v = ReadBinary(u"ServerWeights", 15)) form.server_weights = *v;
  if (auto v = ReadBinary(u"ClientWeights", 15)) form.client_weights = *v;
  if (auto v = ReadBinary(u"DigestPositions", 6)) {
    // The digest has 32 hex digits, so 31 is the highest usable position. Without this check
    // DerivePassword would fail on a bad setting instead of using the built-in positions.
    if (std::all_of(v->begin(), v->end(), [](uint8_t p) { return p < 32; })) {
      form.digest_positions = *v;
    } else {
      Log("[err]Setting DigestPositions is not of its form; the built-in value is used.");
    }
  }
  if (auto v = ReadBinary(u"Permutation", 16)) {
    if (IsPermutation(*v)) {
      form.permutation = *v;
    } else {
      Log("[err]Setting Permutation is not of its form; the built-in value is used.");
    }
  }
  // An empty string counts as not set and leaves the built-in nonce in place.
  if (auto v = ReadString(kMgmtpassKey, u"ServerNonce", 256); v && !v->empty()) form.server_nonce = *v;
  if (auto v = ReadString(kMgmtpassKey, u"ClientNonce", 256); v && !v->empty()) form.client_nonce = *v;
  return form;
}

// Appends two weighted digit sums and the server name to the IMEI. For 490154203237518 and the
// built-in server weights, digits 0 to 11 give 191 and digits 3 to 14 give 184, so the input for
// Telvoran is "490154203237518191184Telvoran".
std::string DmDigestInput(std::string_view imei, std::string_view server, std::span<const uint8_t> weights) {
  if (!ValidImei(imei)) return "";
  // Stopping three digits early keeps `imei[i + 3]` in range: 15 digits use 12 weights, 17 digits
  // use 14.
  const size_t used = imei.size() - 3;
  if (weights.size() < used) return "";
  unsigned long first = 0, second = 0;
  for (size_t i = 0; i < used; ++i) {
    first += static_cast<unsigned long>(weights[i]) * static_cast<unsigned>(imei[i] - '0');
    second += static_cast<unsigned long>(weights[i]) * static_cast<unsigned>(imei[i + 3] - '0');
  }
  return std::string(imei) + std::to_string(first) + std::to_string(second) + std::string(server);
}

// Joins six picked digest digits to the IMEI in base 36, then runs the permutation rounds over the
// first 16 characters. `out` is written only on success, with a terminator.
DWORD DerivePassword(std::string_view imei, std::string_view server, std::span<const uint8_t> weights,
                     const DmPasswordForm& form, char* out, size_t capacity) {
  // These checks come before ValidImei, so an empty IMEI reports missing input, not a bad IMEI.
  // The permutation check also keeps the indexing below within 16 characters.
  if (out == nullptr || imei.empty() || server.empty() || weights.empty() || form.digest_positions.size() != 6 ||
      form.permutation.size() != 16 || !IsPermutation(form.permutation)) {
    return kDmMissingInput;
  }
  if (!ValidImei(imei)) return kDmBadImei;
  if (weights.size() < imei.size() - 3) return kDmMissingInput;
  // Any 15-digit number fits in ten base-36 digits, giving 16 characters; a 17-digit one can need
  // eleven, giving 17. The terminator comes on top, so a 16-byte buffer is too small even for the
  // short form.
  const size_t length = 6 + std::max<size_t>(10, Base36(std::stoull(std::string(imei)), 0).size());
  if (capacity < length + 1) return kDmOutputTooSmall;
  std::string hex;
  if (!Md5Hex(DmDigestInput(imei, server, weights), &hex)) return kDmCryptoFailure;
  std::string text;
  for (uint8_t position : form.digest_positions) {
    // FromSettings already refuses such positions, but a form filled in by a caller can still hold
    // one.
    if (position >= hex.size()) return kDmMissingInput;
    text += hex[position];
  }
  text += Base36(std::stoull(std::string(imei)), 10);
  for (int round = 0; round < 3; ++round) {
    // Each round reads the characters as they stood when it began, so it writes into a copy; in
    // place, later reads would see characters already moved.
    std::string moved = text;
    // A seventeenth character, present only when the base-36 part has eleven digits, keeps its
    // place.
    for (size_t i = 0; i < form.permutation.size(); ++i) moved[i] = text[form.permutation[i]];
    text = std::move(moved);
  }
  std::copy(text.begin(), text.end(), out);
  out[text.size()] = 0;
  std::fill(text.begin(), text.end(), '\0');
  return 0;
}

// The document still holds the placeholders, so one result serves for both the real document and
// the masked copy.
std::u16string DmDocument(const DmServer& server, const DmPasswordForm& form) {
  const std::u16string id = XmlEscaped(server.id);
  std::u16string d;
  d += u"<wap-provisioningdoc version=\"1.1\">\n";
  d += u"  <characteristic type=\"CertificateStore\">\n";
  d += u"    <characteristic type=\"ROOT\">\n";
  d += u"      <characteristic type=\"" + std::u16string(kDmRootThumbprint) + u"\">\n";
  d += u"        <parm name=\"EncodedCertificate\" value=\"" + std::u16string(kDmRootCertificate) + u"\"/>\n";
  d += u"        <parm name=\"Role\" value=\"4108\"/>\n";
  d += u"      </characteristic>\n    </characteristic>\n  </characteristic>\n";
  d += u"  <characteristic type=\"APPLICATION\">\n";
  d += u"    <parm name=\"APPID\" value=\"w7\"/>\n";
  d += u"    <parm name=\"USEHWDEVID\"/>\n";
  d += u"    <parm name=\"PROVIDER-ID\" value=\"" + id + u"\"/>\n";
  d += u"    <characteristic type=\"APPADDR\">\n";
  d += u"      <parm name=\"ADDR\" value=\"" + XmlEscaped(server.address) + u"\"/>\n";
  d += u"      <characteristic type=\"PORT\">\n        <parm name=\"PORTNBR\" value=\"443\"/>\n      </characteristic>\n";
  d += u"    </characteristic>\n";
  d += u"    <characteristic type=\"APPAUTH\">\n";
  // The CLIENT entry carries the server's name, its password and its nonce: the credentials with
  // which the server proves itself to the device.
  d += u"      <parm name=\"AAUTHLEVEL\" value=\"CLIENT\"/>\n      <parm name=\"AAUTHTYPE\" value=\"DIGEST\"/>\n";
  d += u"      <parm name=\"AAUTHNAME\" value=\"" + id + u"\"/>\n";
  d += u"      <parm name=\"AAUTHSECRET\" value=\"" + std::u16string(kServerPassword) + u"\"/>\n";
  d += u"      <parm name=\"AAUTHDATA\" value=\"" + XmlEscaped(form.server_nonce) + u"\"/>\n";
  d += u"    </characteristic>\n";
  d += u"    <characteristic type=\"APPAUTH\">\n";
  // The APPSRV entry is the other direction: the device signs in to the server with the IMEI as
  // its name and the client password.
  d += u"      <parm name=\"AAUTHLEVEL\" value=\"APPSRV\"/>\n      <parm name=\"AAUTHTYPE\" value=\"DIGEST\"/>\n";
  d += u"      <parm name=\"AAUTHNAME\" value=\"" + std::u16string(kUserName) + u"\"/>\n";
  d += u"      <parm name=\"AAUTHSECRET\" value=\"" + std::u16string(kClientPassword) + u"\"/>\n";
  d += u"      <parm name=\"AAUTHDATA\" value=\"" + XmlEscaped(form.client_nonce) + u"\"/>\n";
  d += u"    </characteristic>\n  </characteristic>\n";
  // Both documents carry this part with the same value, so applying the second leaves the registry
  // setting as it was.
  d += u"  <characteristic type=\"Registry\">\n";
  d += u"    <characteristic type=\"HKLM\\Drivers\\BuiltIn\\RIL\" translation=\"filesystem\">\n";
  d += u"      <parm name=\"EnableShortIMEI\" datatype=\"integer\" value=\"1\"/>\n";
  d += u"    </characteristic>\n  </characteristic>\n";
  d += u"</wap-provisioningdoc>\n";
  return d;
}

// Takes the document by value, so the caller's template stays unfilled. Values go in unescaped,
// which suits the digits, lowercase letters and asterisks that RunMgmtpass passes.
std::u16string FillDmDocument(std::u16string document, std::u16string_view user, std::u16string_view server_password,
                              std::u16string_view client_password) {
  auto replace = [&](std::u16string_view placeholder, std::u16string_view value) {
    const size_t at = document.find(placeholder);
    // A placeholder that isn't found is passed over without an error.
    if (at != std::u16string::npos) document.replace(at, placeholder.size(), value);
  };
  replace(kUserName, user);
  replace(kServerPassword, server_password);
  replace(kClientPassword, client_password);
  return document;
}

LONG ApplyWithConfigManager(const std::u16string& document) {
  std::string answer;
  return platform::shell::DMProcessConfigXML(platform::ToUtf8(document), &answer);
}

// Returns the derivation's error code, or 0 once both documents have been handed over, whatever
// the apply step answered.
int RunMgmtpass(const MgmtpassContext& context) {
  const bool release = FolderExists(u"\\release");
  // A missing reader is treated like one that fails.
  const std::optional<std::string> read = context.read_imei ? context.read_imei() : std::nullopt;
  if (!read) {
    Log("[err]Device IMEI cannot be read; nothing is applied.");
    return static_cast<int>(kDmBadImei);
  }
  Log("Device IMEI=[" + Printable(*read) + "]");
  // A 17-digit serial is cut to its first 15 digits, which then serve for both the passwords and
  // the user name. A shorter one stays short and is refused by DerivePassword.
  const std::string imei = read->substr(0, 15);

  struct Passwords {
    std::array<char, 32> server{};
    std::array<char, 32> client{};
  };
  // Both servers' passwords are derived before the first document is built, so a failure at the
  // second server can't leave the first one already applied.
  std::array<Passwords, 2> passwords{};
  for (size_t i = 0; i < 2; ++i) {
    const std::string id = platform::ToUtf8(kDmServers[i].id);
    DWORD rc = DerivePassword(imei, id, context.form.server_weights, context.form, passwords[i].server.data(),
                              passwords[i].server.size());
    // A client password that cannot be derived stops the run as well: no document goes out with a
    // placeholder in it.
    if (rc == 0) {
      rc = DerivePassword(imei, id, context.form.client_weights, context.form, passwords[i].client.data(),
                          passwords[i].client.size());
    }
    if (rc != 0) {
      Log("[err]Generate server or client password error.");
      return static_cast<int>(rc);
    }
  }
  const std::u16string user = platform::ToUtf16(imei);
  for (size_t i = 0; i < 2; ++i) {
    const DmServer& server = kDmServers[i];
    const std::u16string blank = DmDocument(server, context.form);
    std::u16string document = FillDmDocument(blank, user, platform::ToUtf16(passwords[i].server.data()),
                                             platform::ToUtf16(passwords[i].client.data()));
    Log("Replace IMEI using " + imei);
    Log("Server password set.");
    Log("Client password set.");
    // The copy is written before the document is applied, and its result is ignored: a failed copy
    // doesn't hold up the provisioning.
    if (release) WriteCopy(server.copy_file, FillDmDocument(blank, user, kMask, kMask));
    // The result is only logged, so a refused first document doesn't keep the second from being
    // applied.
    const LONG result = context.apply ? context.apply(document) : ERROR_NOT_SUPPORTED;
    std::fill(document.begin(), document.end(), u'\0');
    char line[64];
    std::snprintf(line, sizeof line, "DMProcessConfigXML result=[0x%x]", static_cast<unsigned>(result));
    Log(line);
  }
  for (auto& p : passwords) {
    p.server.fill(0);
    p.client.fill(0);
  }
  return 0;
}

}  // namespace shell::setup
