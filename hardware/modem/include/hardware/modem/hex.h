// Hex text of bytes (upper case), and bytes of hex text of either case (nullopt for an odd length
// or a character that is no hex digit).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace modem::hex {

std::string HexText(std::string_view bytes);
std::optional<std::string> HexBytes(std::string_view hex);

}  // namespace modem::hex
