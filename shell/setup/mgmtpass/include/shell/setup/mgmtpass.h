// Mgmtpass: provisions the device's two device-management server accounts. It reads the IMEI,
// derives a server and a client password per server from the IMEI and the server id
// (DmPasswordForm), fills them into the server's provisioning document and hands each document to
// the configuration manager. With a \release folder each document is also copied to its file
// there, the passwords masked. Passwords are never logged or stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace shell::setup {

struct DmServer {
  const char16_t* id;         // provider id and the server-side user name
  const char16_t* address;    // the server's https address
  const char16_t* copy_file;  // the document's copy under \release
};
extern const DmServer kDmServers[2];
extern const char16_t kDmRootCertificate[];
extern const char16_t kDmRootThumbprint[];

// Settings of the derivation and the documents' nonces, under HKLM `kMgmtpassKey`: REG_BINARY
// "ServerWeights" and "ClientWeights" (15 bytes each), "DigestPositions" (6 bytes, each below 32),
// "Permutation" (16 bytes, each of 0..15 once); REG_SZ "ServerNonce" and "ClientNonce". A value
// missing, of another type or size keeps the built-in default.
inline constexpr char16_t kMgmtpassKey[] = u"\\SOFTWARE\\Mgmtpass";
struct DmPasswordForm {
  std::vector<uint8_t> server_weights;
  std::vector<uint8_t> client_weights;
  std::vector<uint8_t> digest_positions;
  std::vector<uint8_t> permutation;
  std::u16string server_nonce;
  std::u16string client_nonce;

  static DmPasswordForm Defaults();
  static DmPasswordForm FromSettings();
};

// Derivation results.
inline constexpr DWORD kDmMissingInput = 100;
inline constexpr DWORD kDmOutputTooSmall = 101;
inline constexpr DWORD kDmBadImei = 102;
inline constexpr DWORD kDmCryptoFailure = 103;

// The text whose MD5 digest the derivation takes: the IMEI, the two weighted digit sums, the
// server id. Empty when the IMEI is not 15 or 17 digits or the weights are too few.
std::string DmDigestInput(std::string_view imei, std::string_view server, std::span<const uint8_t> weights);
// A password into `out` (room for `capacity` characters and the terminator): 16 characters for a
// 15-digit IMEI, 17 for a 17-digit one. 0 or one of the codes above.
DWORD DerivePassword(std::string_view imei, std::string_view server, std::span<const uint8_t> weights,
                     const DmPasswordForm& form, char* out, size_t capacity);

// The server's provisioning document with its placeholders USER_NAME, SERVER_PASSWD and
// CLIENT_PASSWD.
std::u16string DmDocument(const DmServer& server, const DmPasswordForm& form);
// Replaces the first of each placeholder.
std::u16string FillDmDocument(std::u16string document, std::u16string_view user, std::u16string_view server_password,
                              std::u16string_view client_password);

struct MgmtpassContext {
  // The device's IMEI; nullopt when it cannot be read.
  std::function<std::optional<std::string>()> read_imei;
  // Applies one document (the configuration manager): its result code.
  std::function<LONG(const std::u16string&)> apply;
  DmPasswordForm form = DmPasswordForm::Defaults();
};

// One run: 0, or the derivation's error code with nothing applied.
int RunMgmtpass(const MgmtpassContext& context);

// The IMEI through the telephony line API (application "AnswerCall", version 2.0): the serial
// number of the line device named "Cellular Line", each character outside ASCII as "?"; nullopt
// (the failing call logged) when there is no such line or it gives no serial number.
std::optional<std::string> ReadLineImei();

// The configuration manager's processing of a wide document (as UTF-8).
LONG ApplyWithConfigManager(const std::u16string& document);

}  // namespace shell::setup
