// The configuration manager's provisioning documents for connection entries (CM_GPRSEntries):
// each entry goes to HKLM\Comm\GPRSEntries\<name> with "AlwaysOn" (DWORD) and
// "AccessPointName" (string), where the connection manager reads it.
//
// Any other wap-provisioningdoc (nested `characteristic type=".."` elements holding
// `parm name=".." [value=".."] [datatype=".."]`) is recorded in this process, and the parms of
// its "Registry" characteristic are written: each child characteristic names a key
// ("HKLM\...", "HKCU\...", "HKCR\..."), a parm of datatype "integer" becomes a DWORD, any other
// a string. A document that does not parse, or a registry parm that does not fit, applies
// nothing (ERROR_INVALID_DATA).
//
// Proxy entries (CM_ProxyEntries): each child characteristic is an entry, kept as the key
// HKLM\Comm\ConnMgr\ProxyEntries\<entry> with one string value per parm. A document with
// `<characteristic-query type="CM_ProxyEntries"/>` answers every entry in that form (a query of
// another characteristic is refused, ERROR_INVALID_DATA).
#pragma once

#include <string>
#include <vector>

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
// answer document (the document itself, or for a query the entries it asks for).
LONG DMProcessConfigXML(const std::string& document, std::string* answer);

// The proxy entries as the answer to their query: the wap-provisioningdoc with the
// CM_ProxyEntries characteristic (tab-indented, one element a line).
std::string ProxyEntriesDocument();

// The documents of the second form processed in this process, in order (for the tests).
std::vector<std::string> ProcessedConfigDocuments();

}  // namespace platform::shell
