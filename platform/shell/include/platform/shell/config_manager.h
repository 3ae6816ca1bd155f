// The configuration manager's provisioning documents for connection entries (CM_GPRSEntries):
// each entry goes to HKLM\Comm\GPRSEntries\<name> with "AlwaysOn" (DWORD) and
// "AccessPointName" (string), where the connection manager reads it.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

namespace platform::shell {

struct GprsEntry {
  std::string name;
  bool always_on = false;
  std::string access_point;
};

// The entry a document names: false when the document has not the CM_GPRSEntries form.
bool ParseGprsEntryDocument(const std::string& document, GprsEntry* entry);
// Processes a provisioning document: ERROR_SUCCESS when the entry is written, ERROR_INVALID_DATA
// for a document of another form, or the registry's error. `answer`, when given, receives the
// answer document (the document itself).
LONG DMProcessConfigXML(const std::string& document, std::string* answer);

}  // namespace platform::shell
