/*
 * Fetches certificate values from an LDAP server in one blocking call. The URL is parsed and
 * checked, a connection to its host is bound anonymously, one search is run, and the raw bytes of
 * the returned values are appended to the caller's vector. Handles are owned by unique_ptr
 * closers, so early returns release them. All failures return before the first value is appended.
 */
#include "platform/crypto/src/ldap_source.h"

#include <ldap.h>

#include <memory>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::crypto {
namespace {

// Network waits are real time: they bound a real server's answer, not the device's own timers.
constexpr int kConnectSeconds = 3;
// Used twice: as the connection's general timeout and as the limit of the search itself.
constexpr int kAnswerSeconds = 5;
// Serves as the entry limit sent with the search and as the cap on the whole output vector,
// including what it held on entry.
constexpr int kMaxValues = 1000;

struct LdapCloser {
  void operator()(LDAP* ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
struct UrlCloser {
  void operator()(LDAPURLDesc* url) const { ldap_free_urldesc(url); }
};
struct MessageCloser {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// Whatever is not listed, timeouts and refused binds included, counts as the server not being
// ready.
DWORD MapError(int rc) {
  switch (rc) {
    case LDAP_NO_SUCH_OBJECT:
      return CRYPT_E_NOT_FOUND;
    case LDAP_DECODING_ERROR:
    case LDAP_PROTOCOL_ERROR:
      return ERROR_INVALID_DATA;
    default:
      return ERROR_NOT_READY;
  }
}

}  // namespace

bool ReadLdapCertificates(const std::u16string& url, std::vector<Bytes>* certs, DWORD* error) {
  const std::string text = platform::ToUtf8(url);
  LDAPURLDesc* raw_url = nullptr;
  if (ldap_url_parse(text.c_str(), &raw_url) != LDAP_URL_SUCCESS) {
    *error = static_cast<DWORD>(E_INVALIDARG);
    return false;
  }
  std::unique_ptr<LDAPURLDesc, UrlCloser> desc(raw_url);
  if (desc->lud_scheme == nullptr || std::string(desc->lud_scheme) != "ldap" ||
      desc->lud_host == nullptr || desc->lud_host[0] == '\0') {
    *error = static_cast<DWORD>(E_INVALIDARG);
    return false;
  }
  const std::string server = "ldap://" + std::string(desc->lud_host) + ":" +
                             std::to_string(desc->lud_port != 0 ? desc->lud_port : 389);
  LDAP* raw_ld = nullptr;
  if (ldap_initialize(&raw_ld, server.c_str()) != LDAP_SUCCESS) {
    *error = static_cast<DWORD>(E_INVALIDARG);
    return false;
  }
  std::unique_ptr<LDAP, LdapCloser> ld(raw_ld);
  const int version = LDAP_VERSION3;
  // Must precede the bind, which is sent in this protocol version.
  ldap_set_option(ld.get(), LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval connect{kConnectSeconds, 0};
  ldap_set_option(ld.get(), LDAP_OPT_NETWORK_TIMEOUT, &connect);
  timeval answer{kAnswerSeconds, 0};
  ldap_set_option(ld.get(), LDAP_OPT_TIMEOUT, &answer);
  ldap_set_option(ld.get(), LDAP_OPT_REFERRALS, LDAP_OPT_OFF);

  berval anonymous{0, nullptr};
  int rc = ldap_sasl_bind_s(ld.get(), nullptr, LDAP_SASL_SIMPLE, &anonymous, nullptr, nullptr,
                            nullptr);
  if (rc != LDAP_SUCCESS) {
    *error = MapError(rc);
    return false;
  }
  std::string attribute = "userCertificate";
  if (desc->lud_attrs != nullptr && desc->lud_attrs[0] != nullptr) attribute = desc->lud_attrs[0];
  // Any option is cut off so that both forms can be requested: "userCertificate;binary" becomes
  // "userCertificate", and the second name adds ";binary" once.
  const auto semicolon = attribute.find(';');
  if (semicolon != std::string::npos) attribute.resize(semicolon);
  std::string binary = attribute + ";binary";
  // These point into the two strings, which must stay unchanged until the search returns.
  char* attrs[] = {attribute.data(), binary.data(), nullptr};
  const int scope = desc->lud_scope == LDAP_SCOPE_DEFAULT ? LDAP_SCOPE_BASE : desc->lud_scope;
  LDAPMessage* raw_result = nullptr;
  rc = ldap_search_ext_s(ld.get(), desc->lud_dn != nullptr ? desc->lud_dn : "", scope,
                         desc->lud_filter, attrs, 0, nullptr, nullptr, &answer, kMaxValues,
                         &raw_result);
  // Owned before rc is checked, as a failed search may still return a message. Hitting the size
  // limit is accepted and the entries received are used.
  std::unique_ptr<LDAPMessage, MessageCloser> result(raw_result);
  if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
    *error = MapError(rc);
    return false;
  }
  for (LDAPMessage* entry = ldap_first_entry(ld.get(), result.get()); entry != nullptr;
       entry = ldap_next_entry(ld.get(), entry)) {
    BerElement* ber = nullptr;
    for (char* name = ldap_first_attribute(ld.get(), entry, &ber); name != nullptr;
         name = ldap_next_attribute(ld.get(), entry, ber)) {
      berval** values = ldap_get_values_len(ld.get(), entry, name);
      for (int i = 0; values != nullptr && values[i] != nullptr; ++i) {
        const auto* p = reinterpret_cast<const BYTE*>(values[i]->bv_val);
        if (certs->size() < static_cast<size_t>(kMaxValues)) {
          certs->emplace_back(p, p + values[i]->bv_len);
        }
      }
      ldap_value_free_len(values);
      ldap_memfree(name);
    }
    // The 0 leaves the underlying buffer alone, because it belongs to the entry.
    if (ber != nullptr) ber_free(ber, 0);
  }
  *error = ERROR_SUCCESS;
  return true;
}

}  // namespace platform::crypto
