#include "platform/shell/config_manager.h"

#include <regex>

#include "platform/connmgr/connmgr.h"
#include "platform/registry/registry.h"

namespace platform::shell {
namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

bool ParseGprsEntryDocument(const std::string& document, GprsEntry* entry) {
  static const std::regex form(
      R"re(<wap-provisioningdoc>\s*<characteristic type="CM_GPRSEntries">\s*)re"
      R"re(<characteristic type="([^"]*)">\s*<parm name="AlwaysOn" value="([01])"\s*/>\s*)re"
      R"re(<characteristic type="DevSpecificCellular">\s*)re"
      R"re(<parm name="GPRSInfoAccessPointName" value="([^"]*)"\s*/>)re");
  std::smatch match;
  if (!std::regex_search(document, match, form)) return false;
  entry->name = match[1];
  entry->always_on = match[2] == "1";
  entry->access_point = match[3];
  return true;
}

LONG DMProcessConfigXML(const std::string& document, std::string* answer) {
  GprsEntry entry;
  if (!ParseGprsEntryDocument(document, &entry)) return ERROR_INVALID_DATA;
  const std::u16string key = connmgr::EntryKey(Widen(entry.name));
  LONG rc = reg::WriteDword(HKEY_LOCAL_MACHINE, key, u"AlwaysOn", entry.always_on ? 1 : 0);
  if (rc == ERROR_SUCCESS) rc = reg::WriteString(HKEY_LOCAL_MACHINE, key, u"AccessPointName", Widen(entry.access_point));
  if (answer) *answer = document;
  return rc;
}

}  // namespace platform::shell
