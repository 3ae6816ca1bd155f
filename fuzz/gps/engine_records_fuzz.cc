// The conversions of the GPS engine's records on any bytes: the first byte picks the record
// (position report, engine state 1 and 2, satellites, assistance sub-events, link, type-2
// control record); the rest is the record, in a buffer of exactly its size, so that a read past
// it is caught. Every output stays within its converted record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gps/fixmux/engine_convert.h"

using namespace gps::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const std::vector<uint8_t> record(data + 1, data + size);
  const uint8_t* in = record.empty() ? nullptr : record.data();
  const size_t length = record.size();
  switch (pick % 8) {
    case 0: {
      char text[97];
      gps::fixmux::EnginePositionReport report{};
      report.nmea = reinterpret_cast<uintptr_t>(text);
      report.nmea_capacity = sizeof text;
      FillReport(in, length, &report);
      if (report.nmea_length > sizeof text || report.later[20] > 23) std::abort();
      break;
    }
    case 1: {
      uint8_t out[kEngineStateOutBytes];
      if (ConvertEngineState(in, length, out) && (out[620] > 63 || out[706] > 20 || out[619] > 32)) std::abort();
      break;
    }
    case 2: {
      uint8_t out[kEngineState2OutBytes];
      if (ConvertEngineState2(in, length, out) && out[28] > 51) std::abort();
      break;
    }
    case 3: {
      SatelliteOut out;
      ConvertSatellites(in, length, &out);
      break;
    }
    case 4: {
      uint8_t out[kAssistanceOutBytes];
      size_t out_size = 0;
      const uint32_t sub = 1u << (pick / 8 % 5);
      if (ConvertAssistance(sub, in, length, out, &out_size) && out_size > sizeof out) std::abort();
      break;
    }
    case 5: {
      uint8_t out[28];
      if (ConvertLink(in, length, out) && out[5] > 22) std::abort();
      break;
    }
    case 6: {
      if (length < kType2RecordBytes) break;
      uint8_t out[kType2RecordBytes] = {};
      ConvertType2(in, out);
      break;
    }
    default:
      MapTableA(pick);
      MapTableB(pick);
      MapTableC(pick);
      MapPositionSource(pick);
      MapOperationMode(pick);
      break;
  }
  return 0;
}
