// An owner of a port object that turns each of its questions and reports into the link's
// callback records (status 2, transmit 8, password 11, credentials 12, challenge answer 13,
// server chain 14, authentication started 15, starts unanswered 16, EAP-SIM/AKA 32 to 36,
// EAP-FAST PACs 37 to 39). The link implementation is one; a host (tools/wlanhost, the tests)
// can drive a port object with one and see the records the link raises for the same events.
// With a pre-authentication address the same events go out under the pre-authentication
// numbers (24 to 31, 40 to 47) with the address in the record header.
#pragma once

#include "wlan/supplicant/api/callback.h"
#include "wlan/supplicant/eap/supp_auth.h"

// The questions a link or a single-method object asks its host, each as a record of the type
// given (the layouts of the link's types 11, 13, 12 and 14). Unanswered: nullopt / false.
// `preauth`: the 6-byte address of a pre-authentication target for the record header, or null.
std::optional<ybSecureString> ybRequestStringRecord(const ybCallbackTarget& target, uint32_t type, size_t size,
                                                    const uint8_t* preauth = nullptr);
std::optional<ybSecureString> ybRequestResponseDataRecord(const ybCallbackTarget& target, uint32_t type,
                                                          std::string_view prompt, const uint8_t* preauth = nullptr);
bool ybRequestCredentialsRecord(const ybCallbackTarget& target, uint32_t type, std::string_view prompt,
                                ybSecureString& first, ybSecureString& second, const uint8_t* preauth = nullptr);
// The chain as a certificate list of the context at the record's list slot, the verdict preset to
// 8 (other failure).
std::optional<uint32_t> ybValidateServerChainRecord(const ybCallbackTarget& target, uint32_t type,
                                                    ybrelonSuppContext* context,
                                                    const std::vector<std::vector<uint8_t>>& chain,
                                                    const uint8_t* preauth = nullptr);

class ybPortRecordOwner : public ybrelonSuppAuthObserver {
 public:
  explicit ybPortRecordOwner(const ybCallbackTarget& target) : target_(target) {}
  void SetTarget(const ybCallbackTarget& target) { target_ = target; }
  const ybCallbackTarget& Target() const { return target_; }
  // The 6 bytes stay where they are while records are raised; null: the current association.
  void SetPreauthAddress(const uint8_t* address) { preauth_ = address; }

  void StatusChanged(const ybrelonSuppAuthStatus& status) override;
  void TransmitEapol(const uint8_t* frame, size_t length) override;
  std::optional<ybSecureString> RequestString(size_t size) override;
  std::optional<ybSecureString> RequestResponseData(std::string_view prompt) override;
  // The link asks the host nothing for a token code.
  std::optional<ybSecureString> RequestTokenCode() override { return std::nullopt; }
  bool RequestCredentials(std::string_view prompt, ybSecureString& first, ybSecureString& second) override;
  std::optional<uint32_t> ValidateServerCertificate(ybrelonSuppContext* context,
                                                    const std::vector<std::vector<uint8_t>>& chain) override;
  void AuthenticationStarted() override;
  void StartsExhausted() override;
  bool LookUpPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                 std::vector<uint8_t>& pac) override;
  void ReportPacResult(uint32_t status, std::string_view user, std::string_view a_id_info,
                       std::span<const uint8_t> a_id, std::span<const uint8_t> pac) override;
  void StoreNewPac(std::string_view user, std::string_view a_id_info, std::span<const uint8_t> a_id,
                   std::span<const uint8_t> pac, uint32_t lifetime) override;
  std::optional<std::string> GetSimIdentity(uint8_t type, uint32_t kind, uint32_t* status) override;
  bool RunSimAlgorithm(uint8_t type, std::span<const uint8_t> request, std::vector<uint8_t>& result,
                       uint32_t* status) override;
  bool GetSimReauthRecord(uint8_t type, std::vector<uint8_t>& record, uint32_t* status) override;
  void StoreSimIdentity(uint8_t type, uint32_t kind, const std::string* identity) override;
  void StoreSimReauthRecord(uint8_t type, std::span<const uint8_t> record) override;
  void AuthenticationSucceeded() override {}
  void AuthenticationFailed(uint32_t) override {}

 protected:
  // The record number for this owner: a pre-authentication's own number where one exists.
  uint32_t Type(uint32_t type) const;

 private:
  ybCallbackTarget target_;
  const uint8_t* preauth_ = nullptr;
};
