// \Windows\Peopletile.exe: the home screen's favourite people from the list `SearchContact` beside
// the program (shell/setup/peopletile.h), looked up in the device's contacts store.
#include <optional>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/pim/contacts.h"
#include "shell/setup/peopletile.h"
#include "shell/setup/setup.h"

int main() {
  char16_t path[MAX_PATH] = {};
  GetModuleFileName(nullptr, path, MAX_PATH);
  std::u16string list(path);
  list = list.substr(0, list.rfind(u'\\')) + u"\\SearchContact";
  // The store opens at the first look-up: a missing list leaves everything untouched. A store
  // that cannot be opened finds nothing.
  platform::pim::ContactsStore store;
  std::optional<bool> open;
  const auto find = [&](const std::u16string& number) -> std::optional<shell::setup::FoundContact> {
    if (!open) {
      open = store.Logon() == S_OK && store.OpenFolder(platform::pim::kFolderContacts) == S_OK;
      if (!*open) shell::setup::DebugLine("Peopletile: the contacts store cannot be opened.");
    }
    return *open ? shell::setup::FindInContacts(store, number) : std::nullopt;
  };
  const int rc = shell::setup::RunPeopletile(list, find);
  store.Logoff();
  return rc;
}
