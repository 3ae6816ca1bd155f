// Copying between the SIM phonebook and the platform's contacts store: the contacts session
// (CPoomSession), the name rules (ComposeName, FitSimName), the rows the selection and delete
// windows list, and both copies with their duplicate and partial-copy decisions and counters.
//
// The copies take their questions from a CopyPrompt (the windows' modal questions; a test's
// scripted answers) and the USIM fields from a UsimExtras (null when the SIM has none or the
// configuration turns them off), so they run the same on the window thread and in a test.
//
// Threading: a session, a copy or a fill serves the thread that runs it; each copy opens its own
// session.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pim/contacts.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/phonebook_store.h"

namespace cardkeeper {

// The copy to the SIM's phone types, in the order of the options list and of the configuration's
// flags and marks: the contact's number and the string of the type's name.
struct CopyPhoneType {
  platform::pim::Phone phone;
  uint32_t string_id;
  const char16_t* label;
};
extern const std::array<CopyPhoneType, kPhoneTypes> kCopyPhoneTypes;

// AddIfNew's and AddOrOverwrite's answers.
enum AddResult : uint32_t { kAddedNew = 0, kOverwritten = 1, kExists = 2, kAddFailed = 3 };

class CPoomSession {
 public:
  CPoomSession() = default;
  ~CPoomSession() { Close(); }
  CPoomSession(const CPoomSession&) = delete;
  CPoomSession& operator=(const CPoomSession&) = delete;

  // Logs on to the store; false when it is unavailable.
  bool Open();
  // The contacts folder (10) and its item count.
  bool OpenContacts();
  int count() const { return count_; }
  // 1-based; false outside 1 .. count or when the item cannot be read.
  bool ItemAt(int i, platform::pim::Contact& contact);
  // The company telephone number (item property 0x00A0001F): its size first, then the value into
  // a buffer of that size plus 16 bytes. Empty when it cannot be read.
  std::u16string GetCompanyPhone(uint32_t oid);
  bool DeleteContact(uint32_t oid);
  // 1 added, 0 a contact with the name as file-as name exists (or the save failed).
  uint32_t AddIfNew(std::u16string_view name, std::u16string_view number, std::u16string_view phone2,
                    std::u16string_view phone3, std::u16string_view email);
  AddResult AddOrOverwrite(bool overwrite, std::u16string_view name, std::u16string_view number,
                           std::u16string_view phone2, std::u16string_view phone3, std::u16string_view email);
  void Close();

 private:
  bool Add(std::u16string_view name, std::u16string_view number, std::u16string_view phone2, std::u16string_view phone3,
           std::u16string_view email);
  platform::pim::ContactsStore store_;
  int count_ = 0;
};

// Last name, ", ", first name; either alone when the other is missing. With the Chinese rule
// (languages 2052 and 1028) the ", " is written only when both are Latin-1, else they are joined
// directly. Each part counts at most 255 characters.
std::u16string ComposeName(std::u16string_view first, std::u16string_view last, bool chinese_rule);
// Cut to `max_name`; a name that is not Latin-1 under the Chinese rule is cut further to
// max_name / 2 - 1 characters once it reaches max_name / 2.
std::u16string FitSimName(std::u16string_view text, size_t max_name, bool chinese_rule);

// A row of the selection window (template 205) or of the delete window (template 212).
struct ContactRow {
  std::u16string name;
  std::u16string number;
  std::u16string number2;  // per-contact mode: the second number
  std::u16string email;    // per-contact mode: the first e-mail
  uint32_t oid = 0;
  bool operator==(const ContactRow&) const = default;
};

struct SimLimits {
  size_t max_name = 0;
  size_t max_number = 0;
  size_t email_length = 0;  // set 0's e-mail field, 0 without one
};

// The selection window's rows: per number (CToSim_Type 0) or per contact (1).
std::vector<ContactRow> FillPerNumber(CPoomSession& session, const CardkeeperConfig& config, const SimLimits& limits);
std::vector<ContactRow> FillPerContact(CPoomSession& session, const CardkeeperConfig& config, const SimLimits& limits);
// The delete window's rows: composed name, first number, object id.
std::vector<ContactRow> FillDeleteRows(CPoomSession& session, const CardkeeperConfig& config);

enum class Question {
  kExistsInContacts,  // string 116
  kExistsInSim,       // string 120
  kPartialCopy,       // string 130
};
class CopyPrompt {
 public:
  virtual ~CopyPrompt() = default;
  // Yes (true) or No, and whether "Apply to all" was checked.
  virtual bool Ask(Question question, std::u16string_view name, bool& apply_to_all) = 0;
};

// The USIM fields of an entry: phone number 2 and 3 (the two additional numbers) and the e-mail.
class UsimExtras {
 public:
  virtual ~UsimExtras() = default;
  virtual void Read(uint32_t index, std::u16string& phone2, std::u16string& phone3, std::u16string& email) = 0;
  // Phone number 2 and the e-mail (an empty text clears the field); `existing` finds the linked
  // records first, else new fields are linked.
  virtual void Write(uint32_t index, bool existing, std::u16string_view phone2, std::u16string_view email) = 0;
};
struct CopyCounts {
  uint32_t added = 0;
  uint32_t overwritten = 0;
  uint32_t existing = 0;
  uint32_t rows = 0;
  bool operator==(const CopyCounts&) const = default;
};

// "Save to Contacts": the SIM rows given (the window's selection, in order). Without
// `prompt_exists` (Disable_Prompt_Contact_Exist) only new contacts are added. `extras` may be null.
// False when the contacts store could not be opened (nothing is shown then).
bool CopySimToContacts(const std::vector<PhonebookRow>& rows, bool prompt_exists, CopyPrompt& prompt,
                       UsimExtras* extras, CopyCounts& counts);

// "Save" of the selection window: the checked rows in list order into the SIM, `phonebook` (the
// phonebook window's rows) kept up to date. Returns the error that stopped the copy (0 none;
// 0x88000340 when no free entry is left); `counts` holds what was reached.
uint32_t CopyContactsToSim(CSimPhonebookStore& store, std::vector<PhonebookRow>& phonebook,
                           const std::vector<ContactRow>& checked, bool per_contact, bool prompt_exists,
                           CopyPrompt& prompt, UsimExtras* extras, CopyCounts& counts);

// The summaries: string 2 (new, overwritten, existing) or, without the duplicate question,
// string 121 (new, rows - new); the "%d" and "%s" of a string filled in order.
std::u16string FormatText(std::u16string_view text, const std::vector<std::u16string>& values);

}  // namespace cardkeeper
