// Recipient addresses: phone numbers and e-mail addresses in ";"-separated lists. Checks,
// the storage and comparison forms, the display form through the contact lookup, the E.164
// country codes, the network's alpha tags, splitting, and reply and forward subjects. Settings
// are read by id on every call (MinEmailChars 144, MaxEmailChars 143, MinPhoneChars 141,
// MaxPhoneChars 140, EnableRemoveCountryCode 103, TelMatchLength 130, NeedAddSpaceAfterFwRe 129,
// AlphaTagDispTxt 18, AlphaTag 19).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace messaging::voicemail {

// The 126 country calling codes, in the order they are tried.
extern const std::array<const char16_t*, 126> kCountryCodes;

// The contact lookup installed in VKD_Global's contact-lookup slot (none: nothing is found).
struct ContactMatch {
  int number = 0;
  std::u16string name, second, third;
};
class ContactLookup {
 public:
  virtual ~ContactLookup() = default;
  virtual bool ByPhone(std::u16string_view address, ContactMatch* match) = 0;
  virtual bool ByEmail(std::u16string_view address, ContactMatch* match) = 0;
  virtual bool ByOther(std::u16string_view address, ContactMatch* match) = 0;
};
enum class LookupKind { kPhone, kEmail, kOther };
// Under VKD_Global's third critical section; a lookup that throws answers not found.
bool LookUpContact(LookupKind kind, std::u16string_view address, ContactMatch* match);

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b);

// The shape of one e-mail address: the number of at signs (0 or 1), 0 when broken.
int IsEmailShape(std::u16string_view address);
int IsEmailAddress(std::u16string_view address, bool length_check);
int IsPhoneNumber(std::u16string_view address, bool length_check);

void StripCountryCode(std::u16string* address);
void StripPhonePunctuation(std::u16string* address);
void TagToDisplay(std::u16string* list);
void DisplayToTag(std::u16string* list);
void NormaliseAddress(std::u16string* address);
void NormaliseList(std::u16string* list);
void ComparisonForm(std::u16string* address);
void TidyList(std::u16string* list, bool trailing_separator);
int CountElements(std::u16string_view list);
// 1 with the first `count` elements in `out`; 0 (out empty) when the list has fewer.
int SplitList(std::vector<std::u16string>* out, std::u16string_view list, int count);
// The index of the first element whose comparison form equals the address's, -1 when none.
int Position(std::u16string_view list, std::u16string_view address, bool* found);
void DisplayForm(std::u16string_view list, std::u16string* out, bool quoted, bool with_suffix);
// The form a recipient list is stored in beside the list itself.
std::u16string StorageForm(std::u16string_view list);
// Kinds 1 and 2 reply, 4 forward; other kinds leave the subject alone.
void ReplyForwardSubject(int kind, std::u16string_view forward_prefix, std::u16string_view reply_prefix,
                         std::u16string* subject);

}  // namespace messaging::voicemail
