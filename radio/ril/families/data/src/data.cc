#include "radio/ril/families/data/data.h"

#include <cstdio>
#include <cstring>

namespace ril {
namespace {

using data::kEInvalidArg;
constexpr uint32_t kHrFail = data::kEFail;

const std::string kKeyRil = "Software\\Microsoft\\RIL";
const std::string kKeyTetherd = "SOFTWARE\\OEM\\Tetherd";

uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

DataFamily& Data(Family& family) { return static_cast<DataFamily&>(family); }

using Handle = std::shared_ptr<ClientHandle>;

constexpr DispatchRow kRows[] = {
    {116, "RIL_GetGPRSContextList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Data(f).GetContextList(c, h); }},
    {117, "RIL_SetGPRSContext", InputRule::kAtLeast, 284,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Data(f).SetContext(c, h, in, size);
     }},
    {127, "RIL_SetGPRSContextActivated", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Data(f).SetContextActivated(c, h, Word(in, 0), Word(in, 4) != 0);
     }},
    {128, "RIL_GetGPRSContextActivatedList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Data(f).GetActivatedList(c, h); }},
    {129, "RIL_EnterGPRSDataMode", InputRule::kNullOrAtLeast, 12,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Data(f).EnterDataMode(c, h, in, size);
     }},
};

}  // namespace

std::span<const DispatchRow> DataFamily::Rows() const { return kRows; }

uint32_t DataFamily::GetContextList(FamilyContext& context, const Handle& handle) {
  uint32_t id = 0;
  return context.QueueCmd(handle, "AT+CGDCONT?\r", 0, kApiGetContextList, data::ParseContextList, std::nullopt, id)
             ? id
             : kHrFail;
}

uint32_t DataFamily::SetContext(FamilyContext& context, const Handle& handle, const uint8_t* in, uint32_t in_size) {
  std::string text;
  if (uint32_t hr = data::SetContextText(in, in_size, text)) return hr;
  uint32_t id = 0;
  return context.QueueCmd(handle, std::move(text), 0, kApiSetContext, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t DataFamily::SetContextActivated(FamilyContext& context, const Handle& handle, uint32_t context_id,
                                         bool activate) {
  char text[40];
  std::snprintf(text, sizeof text, "AT+CGACT=%u,%u\r", activate ? 1u : 0u, context_id);
  // Activation succeeds without the modem: the data call activates the context.
  const uint32_t options = activate ? uint32_t{kOptNoOp} : kOptContextDeactivation;
  uint32_t id = 0;
  return context.QueueCmd(handle, text, options, kApiSetActivated, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t DataFamily::GetActivatedList(FamilyContext& context, const Handle& handle) {
  uint32_t id = 0;
  return context.QueueCmd(handle, "AT+CGACT?\r", 0, kApiGetActivatedList, data::ParseActivatedList, std::nullopt, id)
             ? id
             : kHrFail;
}

uint32_t DataFamily::EnterDataMode(FamilyContext& context, const Handle& handle, const uint8_t* in,
                                   uint32_t in_size) {
  if (!in || in_size < 12) return kEInvalidArg;
  const uint32_t count = Word(in, 4);
  const uint32_t first = Word(in, 8);
  // The context that the phone-as-modem program uses: its data call is not dialled here.
  const uint32_t channel = context.GetDword(Hive::kLocalMachine, kKeyTetherd, "ChannelID").value_or(0);
  context.SetString(Hive::kLocalMachine, kKeyRil, "DataPort", "SMD1:");
  std::string text = "ATD*99***";
  if (count >= 1) text += std::to_string(first);
  text += "#\r";
  uint32_t id = 0;
  bool ok = false;
  if (channel != 0) {
    ok = context.QueueCmd(handle, std::move(text), kOptNoOp, kApiEnterDataMode,
                          [](const std::string&, std::string&) { return kHrFail; }, std::nullopt, id);
  } else {
    ok = context.QueueCmd(handle, std::move(text), 0, kApiEnterDataMode, nullptr, std::nullopt, id);
  }
  return ok ? id : kHrFail;
}

}  // namespace ril
