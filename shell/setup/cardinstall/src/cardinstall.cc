/*
 * Finds a storage card among the folders of the device's root and starts the setup package on it,
 * if there is one. RunCardinstall takes its starter from the context, so the launch can be
 * replaced by a caller. The StartUp shortcut is deleted only once a package is found; a card
 * without one ends with 0 but keeps the shortcut.
 */
#include "shell/setup/cardinstall.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"

namespace shell::setup {
namespace {

bool IsCardName(std::u16string_view name) {
  return !name.empty() && name.find(u'\\') == std::u16string_view::npos &&
         name.find(u'/') == std::u16string_view::npos && name.find(u"..") == std::u16string_view::npos;
}

}  // namespace

std::optional<std::u16string> FirstStorageCard() {
  std::vector<std::u16string> cards;
  std::error_code ec;
  // A root that cannot be listed sets `ec` and gives no entries, which ends as "no card".
  for (const auto& entry : std::filesystem::directory_iterator(platform::Device::Current().FileRoot(), ec)) {
    if (!entry.is_directory(ec)) continue;
    const std::u16string name = platform::ToUtf16(entry.path().filename().string());
    if (platform::ToLower(name).starts_with(u"storage card") && IsCardName(name)) cards.push_back(name);
  }
  if (cards.empty()) return std::nullopt;
  // Directory order is unspecified, so the smallest name is taken: "Storage Card" comes before
  // "Storage Card2".
  return *std::min_element(cards.begin(), cards.end());
}

int RunCardinstall(const CardinstallContext& context) {
  const auto card = FirstStorageCard();
  if (!card) {
    DebugLine("Cardinstall: no storage card.");
    return 1;
  }
  const std::u16string program = u"\\" + *card + u"\\2577\\" + kCardPackage;
  if (!FileExists(program)) {
    DebugLine("Cardinstall: no package on " + platform::ToUtf8(*card) + ".");
    return 0;
  }
  // Deleted before the start and whatever its outcome, so a package that fails to start is not
  // tried again at the next boot.
  const bool deleted = DeleteFileIn(context.startup_folder, u"Cardinstall.lnk");
  DebugLine(std::string("Cardinstall: DeleteFile(Cardinstall.lnk)=") + (deleted ? "1" : "0") + ".");
  const bool started = context.start(program, u"install");
  DebugLine("Cardinstall: CreateProcess(" + platform::ToUtf8(program) + ", install) " + (started ? "done." : "failed."));
  return 0;
}

}  // namespace shell::setup
