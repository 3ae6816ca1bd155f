// The SIM PIN of the device, from <device>/sim.pin (written by the launcher), so that it never
// appears on a command line.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rilstate {

// The first line of `file`; nullopt with `error` set when the file is missing, unreadable, or
// readable by other users (a PIN stays its user's).
std::optional<std::string> ReadPinFile(const std::filesystem::path& file, std::string* error);

}  // namespace rilstate
