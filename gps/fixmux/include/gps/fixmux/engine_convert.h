// The poll driver's pure conversions of engine values and records: the error tables, the
// position-source and operation-mode maps, the records handed to the worker callbacks, the
// type-2 control record and the fill of a caller's position report. Inputs come from the modem
// and are bounded by the length given: nothing is read past it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gps/fixmux/engine_records.h"
#include "gps/fixmux/position_cache.h"

namespace gps::engine {

uint32_t MapTableA(uint32_t code);  // class 0x1000004
uint32_t MapTableB(uint32_t code);  // classes 0x1000001, 0x1000002
uint32_t MapTableC(uint32_t end_status);  // a position report's end status
uint32_t MapPositionSource(uint32_t engine_value);
uint32_t MapOperationMode(uint32_t mode);  // Control code 5

// Each answers false (and writes nothing) when the input is shorter than its engine record.
bool ConvertEngineState(const uint8_t* in, size_t length, uint8_t (&out)[kEngineStateOutBytes]);
bool ConvertEngineState2(const uint8_t* in, size_t length, uint8_t (&out)[kEngineState2OutBytes]);
// Pairs whose two words are both 0 are skipped; at most 12 are kept, and only the pairs the
// input holds are read.
bool ConvertSatellites(const uint8_t* in, size_t length, SatelliteOut* out);
// Sub-event 1 and 2: the 784-byte record; 8: the 772-byte record; 4: three u32. `out` holds at
// least 784 bytes; *out_size is the record's size.
bool ConvertAssistance(uint32_t sub_event, const uint8_t* in, size_t length, uint8_t* out,
                       size_t* out_size);
// The 28-byte link record: the length byte is clipped to the 22 bytes behind it.
bool ConvertLink(const uint8_t* in, size_t length, uint8_t (&out)[28]);
// Control code 8's record into the type-2 payload (292 bytes each).
void ConvertType2(const uint8_t* in, uint8_t* out);

// Copies a position report (the engine record and its NMEA text, `length` bytes in all) into
// the caller's report: the text into report->nmea up to its capacity. False when the input is
// shorter than the record; the report then carries error 31.
bool FillReport(const uint8_t* in, size_t length, gps::fixmux::EnginePositionReport* report);
// A failure written into the caller's report: valid word 0 and the error.
void FailReport(gps::fixmux::EnginePositionReport* report, uint32_t error);

}  // namespace gps::engine
