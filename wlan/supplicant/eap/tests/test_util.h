/*
 * Turns hexadecimal text into bytes and bytes into upper-case hexadecimal text, so the two undo
 * each other for whole pairs of upper-case digits.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline std::vector<uint8_t> Hex(std::string_view hex) {
  std::vector<uint8_t> out;
  /* An odd last digit is dropped: "ABC" gives one byte, AB. */
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string ToHex(const uint8_t* data, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[data[i] >> 4]);
    s.push_back(digits[data[i] & 15]);
  }
  return s;
}
