// Access point switching: a provisioning document for the IMS connection entry, handed to the
// configuration manager.
#pragma once

#include <string>

#include "ims/runtime/shell/services.h"

namespace ims::shell {

// The document setting "AlwaysOn" and the access point name of the connection entry; the
// texts are escaped for XML.
std::string BuildApnDocument(const std::string& connection, bool always_on,
                             const std::string& access_point);

class APNCtrl {
 public:
  static HRESULT SetIMSAPN(ConfigManager* config);
  static HRESULT SetBackupAPN(ConfigManager* config);
};

}  // namespace ims::shell
