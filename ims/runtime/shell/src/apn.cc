/*
 * Points a cellular connection entry at an access point by passing a provisioning document to the
 * configuration manager. Both setters read the names from the settings, build the XML with
 * BuildApnDocument and hand it to Apply, whose result they log and return as S_OK or E_FAIL.
 * Nothing here opens or drops a connection; the callers do that through System.
 */
#include "ims/runtime/shell/apn.h"

#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"

namespace ims::shell {
namespace {

// Looks at each input character once, so the ampersands it adds are not escaped again: R&D becomes
// R&amp;D.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Without a configuration manager this fails before anything is sent. The answer document is
// dropped; only the return code decides, and 0 alone counts as success.
HRESULT Apply(ConfigManager* config, const std::string& document) {
  if (!config) return E_FAIL;
  std::string answer;
  return config->ProcessConfigXml(document, &answer) == 0 ? S_OK : E_FAIL;
}

}  // namespace

std::string BuildApnDocument(const std::string& connection, bool always_on,
                             const std::string& access_point) {
  return "<wap-provisioningdoc>"
         "<characteristic type=\"CM_GPRSEntries\">"
         "<characteristic type=\"" + Escape(connection) + "\">"
         "<parm name=\"AlwaysOn\" value=\"" + std::string(always_on ? "1" : "0") + "\"/>"
         "<characteristic type=\"DevSpecificCellular\">"
         "<parm name=\"GPRSInfoAccessPointName\" value=\"" + Escape(access_point) + "\"/>"
         "</characteristic></characteristic></characteristic></wap-provisioningdoc>";
}

HRESULT APNCtrl::SetIMSAPN(ConfigManager* config) {
  const std::string ims = ImsApnName();
  const bool simulated = SimulateISIM();
  // A simulated ISIM changes two things at once: AlwaysOn becomes 1 and the access point becomes
  // "internet" in place of the configured IMS name.
  const HRESULT hr = Apply(config, BuildApnDocument(ConnectionName(), simulated,
                                                    simulated ? "internet" : ims));
  if (FAILED(hr)) {
    SIGCORE_LOG("[Sigcore] APNCtrl: SetIMSAPN(): Switch to %s FAILED!", ims.c_str());
    return E_FAIL;
  }
  SIGCORE_LOG("[Sigcore] APNCtrl: SetIMSAPN(): Switching to %s", ims.c_str());
  return S_OK;
}

HRESULT APNCtrl::SetBackupAPN(ConfigManager* config) {
  const std::string backup = BackupApnName();
  const HRESULT hr = Apply(config, BuildApnDocument(ConnectionName(), false, backup));
  if (FAILED(hr)) {
    SIGCORE_LOG("[Sigcore] APNCtrl: SetBackupAPN(): Switch to %s FAILED!", backup.c_str());
    return E_FAIL;
  }
  SIGCORE_LOG("[Sigcore] APNCtrl: SetBackupAPN() : Switching to %s", backup.c_str());
  return S_OK;
}

}  // namespace ims::shell
