// The capability family of the driver: RIL_GetDevCaps (index 106) for the 34 capability types,
// answered from the modem's "=?" test answers or with the driver's fixed answers, and the parsers
// of those answers (pure). The packet-data, compression and error-correction types use the
// parsers of the data family.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/family/reset_window.h"

namespace ril {
namespace caps {

struct BearerCaps {  // RILCAPSBEARERSVC
  uint32_t size;
  uint32_t params;
  uint32_t speeds1;
  uint32_t speeds2;
  uint32_t names;
  uint32_t elements;
};
static_assert(sizeof(BearerCaps) == 24);

struct Range {
  uint32_t minimum;
  uint32_t maximum;
};

struct RlpCaps {  // RILCAPSRLP
  uint32_t size;
  uint32_t params;
  uint32_t version;
  Range iws, mws, t1, n2, t4;
};
static_assert(sizeof(RlpCaps) == 52);

struct PbEntryLength {  // RILCAPSPBENTRYLENGTH
  uint32_t size;
  uint32_t params;
  uint32_t max_address;
  uint32_t max_text;
};
static_assert(sizeof(PbEntryLength) == 16);

struct MsgMemoryLocations {  // RILCAPSMSGMEMORYLOCATIONS
  uint32_t size;
  uint32_t params;
  uint32_t read_delete;
  uint32_t write_send;
  uint32_t receive;
};
static_assert(sizeof(MsgMemoryLocations) == 20);

struct PwdLength {  // RILCAPSLOCKINGPWDLENGTH / RILCAPSBARRINGPWDLENGTH
  uint32_t size;
  uint32_t params;
  uint32_t facility;
  uint32_t length;
};
static_assert(sizeof(PwdLength) == 16);

struct HscsdCaps {  // RILCAPSHSCSD
  uint32_t size;
  uint32_t params;
  uint32_t multislot_class;
  uint32_t max_rx;
  uint32_t max_tx;
  uint32_t max_total;
  uint32_t codings;
  uint32_t air_rates;
  Range top_rx;
};
static_assert(sizeof(HscsdCaps) == 40);

constexpr size_t kToolkitCapsSize = 164;

// The text a capability type queues ("" for a fixed answer) and its parser, or nothing for a
// type outside 1-34.
struct Query {
  const char* text;
  ResponseParser parse;
};
std::optional<Query> QueryOf(uint32_t type);

// The parsers by name, for tests and the fuzz target.
uint32_t ParseCallManagement(const std::string& text, std::string& blob);
uint32_t ParseEquipmentStates(const std::string& text, std::string& blob);
uint32_t ParsePhonebookStores(const std::string& text, std::string& blob);
uint32_t ParseLockFacilities(const std::string& text, std::string& blob);
uint32_t ParseBarringTypes(const std::string& text, std::string& blob);
uint32_t ParseBearerService(const std::string& text, std::string& blob);
uint32_t ParseRlp(const std::string& text, std::string& blob);
// Also hands the text length (third number) to `text_length`.
uint32_t ParsePhonebookIndexRange(const std::string& text, std::string& blob, uint32_t* text_length);
uint32_t ParsePhonebookEntryLength(const std::string& text, std::string& blob);
uint32_t ParseMessageMemories(const std::string& text, std::string& blob);
uint32_t ParseLockingPasswordLengths(const std::string& text, std::string& blob);
uint32_t ParseBarringPasswordLengths(const std::string& text, std::string& blob);
uint32_t ParseHscsd(const std::string& text, std::string& blob);
uint32_t ParseNitz(const std::string& text, std::string& blob);

}  // namespace caps

class CapsFamily : public Family {
 public:
  static constexpr uint32_t kApiGetDevCaps = 94;

  const char* Name() const override { return "capabilities"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnCriticalError(FamilyContext& context, uint32_t id) override;

  uint32_t GetDevCaps(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t type);
  // The last successful facility-locking answer (4 bytes), empty before the first.
  std::string CachedFacilities() const;
  // The text length of the last phonebook index-range answer (0 before the first).
  uint32_t MaxPhonebookTextLength() const;

 private:
  mutable std::mutex mutex_;  // the cache: parsers on the command thread, handlers on clients'
  std::string facility_cache_;
  uint32_t max_phonebook_text_ = 0;
  RadioResetWindow reset_window_;
};

}  // namespace ril
