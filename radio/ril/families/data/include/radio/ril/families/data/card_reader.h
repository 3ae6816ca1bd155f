// The card-reader mode of a SIM-access server: device-specific codes 41 (enter), 42 (leave), 43
// (one APDU), 45, 46, 47 (SIM off, on, reset), 49 (card-reader status) and 101 (the modem is back
// after card-reader mode), and the restore of normal service when the SIM comes back.
//
// Entry queues "AT+CREG=0", "AT+CGREG=0", "AT+CGACT=0" (a context deactivation), waits 5 s on
// the caller's thread, queues "AT+CFUN=0" and then the client's "AT@CR"; the core sets its
// card-reader flag and reports the radio gone when "AT@CR" succeeds. Leaving sends "AT@CR=0"
// ahead of the queue, ends the mode, restores the session (toolkit, registration reports, the
// radio, the kept PIN, the saved network selection and phonebook storage) and reports the radio
// present; the modem's "+CRREADY" then sets the radio-ready flag that code 101 answers, which a
// modem restart clears.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "radio/ril/families/family/family.h"

namespace ril {

namespace card_reader {

constexpr uint32_t kApduArea = 260;     // the APDU bytes of code 43's record, from offset 4
constexpr uint32_t kApduRecord = 268;   // with the length at offset 264

// "AT@APDU=<hex>\r" of code 43's record: E_INVALIDARG for a length of 0 or above the area.
uint32_t ApduText(const uint8_t* in, uint32_t in_size, std::string& text);
// "@APDU: <hex>" -> the response bytes (an odd last digit is dropped); E_FAIL without the
// prefix, without text or for a character that is not hexadecimal.
uint32_t ParseApdu(const std::string& text, std::string& blob);
// "@CRS: <hex>" -> u32; E_FAIL without the prefix or digits, or above 32 bits.
uint32_t ParseReaderStatus(const std::string& text, std::string& blob);

}  // namespace card_reader

class CardReaderFamily : public Family {
 public:
  // The session commands the restart family keeps: the last network selection and phonebook
  // storage ("AT+COPS=...", "AT+CPBS=..."; empty when none succeeded yet).
  struct SavedCommands {
    std::string network_selection;
    std::string phonebook_storage;
  };
  explicit CardReaderFamily(std::function<SavedCommands()> saved = {}) : saved_(std::move(saved)) {}

  const char* Name() const override { return "card-reader"; }
  void Configure(FamilyContext&) override {}
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnUnsolicited(FamilyContext& context, Response& result) override;
  void OnCriticalError(FamilyContext& context, uint32_t id) override;
  bool ServesDevSpecificCode(uint32_t code) const override;
  uint32_t ServeDevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
                       const uint8_t* in, uint32_t in_size) override;

  // Puts the modem back into normal service after the SIM came back (the radio on unless the
  // card-reader mode is still set, the kept PIN, the saved commands).
  void Restore(FamilyContext& context);
  bool RadioReady() const { return radio_ready_; }

  // The time the entry waits after the registration reports and contexts are stopped.
  static constexpr uint32_t kEntryPauseMs = 5000;

 private:
  uint32_t Enter(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t Leave(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);

  std::function<SavedCommands()> saved_;
  std::atomic<bool> radio_ready_{false};
};

}  // namespace ril
