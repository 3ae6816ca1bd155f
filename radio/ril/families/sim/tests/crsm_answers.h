// The modem's +CRSM answers for a SIM's files, keyed by the command text the SIM family sends:
// a transparent file's GET RESPONSE and READ BINARY, a record file's GET RESPONSE and records
// (each padded with 0xFF to the record length).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "radio/ril/core/charset.h"

namespace ril::testing {

inline void AddTransparentFile(std::map<std::string, std::string>& answers, uint32_t file, const std::string& data) {
  char head[64];
  std::snprintf(head, sizeof head, "0000%04zX%04X04000000000002", data.size(), file);
  answers["AT+CRSM=192," + std::to_string(file) + ",0,0,15\r"] = std::string("\r\n+CRSM: 144,0,") + head + "0000\r\n";
  answers["AT+CRSM=176," + std::to_string(file) + ",0,0," + std::to_string(data.size()) + "\r"] =
      "\r\n+CRSM: 144,0," + BytesToHex(data) + "\r\n";
}

inline void AddRecordFile(std::map<std::string, std::string>& answers, uint32_t file, size_t length,
                          const std::vector<std::string>& records) {
  char head[64];
  std::snprintf(head, sizeof head, "0000%04zX%04X0400000000000201%02zX", length * records.size(), file, length);
  answers["AT+CRSM=192," + std::to_string(file) + ",0,0,15\r"] = std::string("\r\n+CRSM: 144,0,") + head + "\r\n";
  for (size_t i = 0; i < records.size(); ++i) {
    std::string record = records[i];
    record.resize(length, '\xFF');
    answers["AT+CRSM=178," + std::to_string(file) + "," + std::to_string(i + 1) + ",4," + std::to_string(length) +
            "\r"] = "\r\n+CRSM: 144,0," + BytesToHex(record) + "\r\n";
  }
}

}  // namespace ril::testing
