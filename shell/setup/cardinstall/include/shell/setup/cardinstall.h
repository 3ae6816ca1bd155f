// Cardinstall: looks for the customisation package on the first storage card
// (\<card>\2577\CardinstallAutorun.exe); when it is there, deletes its own StartUp shortcut and
// starts the package program with "install". Exit code 1 without a card (the shortcut stays, so
// the next boot looks again), else 0.
#pragma once

#include <optional>
#include <string>

#include "shell/setup/setup.h"

namespace shell::setup {

inline constexpr char16_t kCardPackage[] = u"CardinstallAutorun.exe";

// The first storage card's folder name: the first (by name) folder of the device's root whose name
// begins with "Storage Card". A name holding "\", "/" or ".." is no card.
std::optional<std::u16string> FirstStorageCard();

struct CardinstallContext {
  std::u16string startup_folder;
  Starter start = StartProgram;
};

int RunCardinstall(const CardinstallContext& context);

}  // namespace shell::setup
