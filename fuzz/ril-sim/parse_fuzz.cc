// SIM answers through every parser of the SIM and forwarding families: +CPIN, +CLCK, +SIMTYPE,
// +CRSM/+PHSM with GET RESPONSE data, the record status, the phonebook reference records with
// the geometry taken from the same bytes, EF ECC, mailbox records, file headers of both forms, EF
// OPL records and EF PNN names and records, service tables, EF CSP, the operator answers, and
// +CCFC lines, and the text of a SIM-file change over the air. None may
// crash or read past its input; results stay within their bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "radio/ril/core/notifications.h"
#include "radio/ril/families/forwarding/cfu.h"
#include "radio/ril/families/sim/eons.h"
#include "radio/ril/families/sim/files.h"
#include "radio/ril/families/sim/parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // the driver hands parsers NUL-terminated text
  using namespace ril;
  sim::ParseLockedState(text);
  sim::ParseLockingStatus(text, false);
  sim::ParseLockingStatus(text, true);
  sim::ParseSimType(text);
  sim::RecordStatus status;
  if (sim::ParseRecordStatus(text, "+CRSM: ", status) == sim::kOk && status.size != 20) std::abort();
  for (const char* prefix : {"+CRSM: ", "+PHSM: "}) {
    if (auto answer = sim::ParseSimAnswer(text, prefix)) {
      if (sim::SimResponseRecord(*answer).size() != 16 + answer->data.size()) std::abort();
      sim::PhonebookTable table;
      table.Reset();
      table.TakeGeometry(*answer);
      if (table.record_length == 0 && size > 0) table.record_length = data[0];
      table.record_count = 1 + (size % 4);
      for (uint32_t r = 0; r < table.record_count; ++r) table.AddRecord(answer->data, r);
      if (table.count > sim::PhonebookTable::kCapacity) std::abort();
      for (uint32_t type : {1u, 3u}) {
        for (const std::string& n : sim::DecodeSimEmergencyNumbers(answer->data, type)) {
          if (n.empty() || n.size() > 6) std::abort();
        }
      }
    }
  }
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto header = sim::ParseFileHeader(bytes); header && header->structure == sim::FileHeader::kRecords &&
                                                 header->length == 0) {
    std::abort();
  }
  if (auto opl = sim::DecodeOplRecord(bytes); opl && !opl->pattern.empty() && opl->pattern.size() != 6) std::abort();
  std::string name;
  sim::DecodePnnName(bytes, name, size % 64);
  if (name.size() > size % 64) std::abort();
  sim::NetworkNameRecord pnn = sim::DecodePnnRecord(bytes);
  if (sim::LongName(pnn).size() > 31 || sim::ShortName(pnn).size() > 15) std::abort();
  for (uint32_t type : {1u, 2u, 3u}) sim::ServiceFlags(bytes, type);
  sim::DecodeCsp(bytes);
  sim::OperatorInputs inputs;
  inputs.Observe(text);
  if (auto plmn = inputs.Plmn(); plmn && *plmn > 999999) std::abort();
  if (auto ecc = sim::ParseEccDescription(text); ecc && ecc->type == 3 && ecc->length == 0) std::abort();
  if (sim::JoinList(sim::SplitList(text)).size() > sim::kListChars) std::abort();
  std::string record = text;
  sim::ReadMailboxNumber(record, record.size());
  sim::WriteMailboxNumber(record, record.size(), text.substr(0, 24));
  std::vector<forwarding::ForwardingSettings> records;
  forwarding::CfuState state;
  forwarding::ParseForwardingLines(text, size & 1, [&](uint32_t s, uint32_t c) {
    forwarding::UpdateIndicator(state, s, c, size & 2);
  }, records);
  for (const auto& r : records) {
    if (r.size != 1072) std::abort();
  }
  forwarding::SecondLineRequested(text, 1 + size % 6, "*#");
  // A SIM-file change as the core reports it (-4, the whole SIM or a mailbox file) with this text.
  Response change;
  change.code = kNotifySimDataChange;
  change.text = text;
  change.data = std::string("\xFC\xFF\xFF\xFF", 4);
  sim::ReadsNamesAgain(change, size & 1);
  return 0;
}
