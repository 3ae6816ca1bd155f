// The windows of the copy between the SIM and the contacts store: the duplicate and partial-copy
// questions (templates 356 and 216, with "Apply to all"), the selection window of "Contacts to
// SIM..." (template 205: a check-box list of the contacts' rows and the "(checked / free)"
// counter) and the delete window of "Delete Contacts..." (template 212).
//
// Threading: every window runs modally on the calling (window) thread; the lists are filled by a
// worker thread of their own, which opens its own contacts session and hands the rows over by a
// posted message. The SIM store is called on the window thread under the caller's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/window/window.h"
#include "radio/apps/cardkeeper/config.h"
#include "radio/apps/cardkeeper/contacts_copy.h"
#include "radio/apps/cardkeeper/phonebook_load.h"
#include "radio/apps/cardkeeper/phonebook_store.h"

namespace cardkeeper {

constexpr int kIdcCounter = 1040;
constexpr int kIdcSelectList = 1015;
constexpr int kIdcDeleteList = 1029;
constexpr int kIdcQuestionText = 1050;
constexpr int kIdcApplyToAll = 1051;
constexpr UINT kSelectDialog = 205;
constexpr UINT kDeleteDialog = 212;
constexpr UINT kQuestionDialog = 356;
constexpr UINT kPartialDialog = 216;
constexpr UINT kMenuBarSelect = 301;
constexpr UINT kMenuBarDelete = 307;
constexpr UINT kMenuBarQuestion = 359;
constexpr UINT kMenuBarPartial = 366;
constexpr UINT kCmdSaveToContacts = 40020;
constexpr UINT kCmdContactsToSim = 40021;
constexpr UINT kCmdDeleteContacts = 40022;
constexpr UINT kCmdListSave = 40050;
constexpr UINT kCmdCheckAll = 40051;
constexpr UINT kCmdUncheckAll = 40052;
constexpr UINT kCmdListCancel = 40053;
constexpr UINT kCmdListDelete = 40054;
constexpr UINT kCmdYes = 40055;
constexpr UINT kCmdNo = 40056;
constexpr UINT kIdsInfo = 1;
constexpr UINT kIdsCopySummary = 2;
constexpr UINT kIdsWarning = 3;
constexpr UINT kIdsDeleteContactsAsk = 100;
constexpr UINT kIdsExistsInContacts = 116;
constexpr UINT kIdsApplyToAll = 117;
constexpr UINT kIdsExistsInSim = 120;
constexpr UINT kIdsAddedSummary = 121;
constexpr UINT kIdsPartialCopy = 130;

// The questions as modal dialogs owned by `owner`.
class DialogPrompt : public CopyPrompt {
 public:
  DialogPrompt(HINSTANCE module, HWND owner) : module_(module), owner_(owner) {}
  bool Ask(Question question, std::u16string_view name, bool& apply_to_all) override;

 private:
  HINSTANCE module_;
  HWND owner_;
};

// The summary box of a copy (caption "Info", information icon).
void ShowCopySummary(HINSTANCE module, HWND owner, bool prompt_exists, const CopyCounts& counts);

struct SelectionResult {
  bool saved = false;  // "Save" was used
  uint32_t error = 0;  // what stopped the copy
  CopyCounts counts;
};
// "Contacts to SIM...": the selection window over the store (whose status was read) and, on
// "Save", the copy of the checked rows into the SIM and `phonebook`.
SelectionResult RunContactsToSim(HINSTANCE module, HWND owner, CSimPhonebookStore& store, std::mutex& store_lock,
                                 std::vector<PhonebookRow>& phonebook, const CardkeeperConfig& config);
// "Delete Contacts...": the checked contacts deleted after the warning is answered Yes.
void RunDeleteContacts(HINSTANCE module, HWND owner, const CardkeeperConfig& config);

// The counter's look: bold and red (weight 700) when more rows are checked than the SIM has free
// entries, else weight 400.
int CounterWeight(HWND counter);

}  // namespace cardkeeper
