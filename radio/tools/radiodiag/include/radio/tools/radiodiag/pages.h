// The field-test program's 21 pages: which records feed each page and how each record field
// becomes the text of a row. Every record starts with a 32-bit little-endian validity mask; the
// rows are built from tables (pages.cc), and a field outside the record or with a clear mask bit
// shows "<N/A>". Records may be of any size and content.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace radiodiag {

inline constexpr int kPageCount = 21;
inline constexpr int kFirstPageCommand = 1121;

struct PageInfo {
  int command;                  // the Group menu's command
  std::u16string menu;          // its menu text
  std::u16string header;        // the list's first column header
  std::vector<uint32_t> codes;  // the field-test records, in query order
};

// The page's description; `page` 0..20.
const PageInfo& Page(int page);
// The page shown for menu command `command`, or -1.
int PageOfCommand(int command);

// What the signal-quality answer gave the GSM page.
struct SignalInfo {
  std::u16string rssi;      // empty until the first answer
  uint32_t rx_quality = 99;
};

// The platform's signal-quality record (size, mask, strength, minimum, maximum, bit error rate,
// ...): the RSSI text and the RX quality index. A record too short for a field treats it as 0.
SignalInfo ParseSignalQuality(const uint8_t* data, uint32_t size);

// The rows' names, empty names left out.
std::vector<std::u16string> RowNames(int page);
// The rows' values for `records` (in the order of Page(page).codes; missing ones count as
// empty), one per name of RowNames.
std::vector<std::u16string> RowValues(int page, std::span<const std::span<const uint8_t>> records,
                                      const SignalInfo& signal);

// The formatters the tables use, for their tests.
std::u16string CauseText(bool valid, uint32_t value);
std::u16string RealEcNo(bool valid, uint32_t ec_no, uint32_t m, uint32_t n);

}  // namespace radiodiag
