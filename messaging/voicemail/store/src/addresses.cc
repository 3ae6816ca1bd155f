/*
 * Turns ";"-separated recipient text into the forms used to check, compare, store and show it.
 * CountElements, SplitList and Position tidy the separators in the same way before cutting the
 * list, so their counts and indexes agree. Comparison goes through ComparisonForm; display goes
 * through the contact lookup and then the tag mapping. Nothing is kept between calls: the settings
 * are read anew, and the lookup and the suffixes come from VKD_Global. Functions taking a single
 * string pointer overwrite it, so a caller who still needs the original passes a copy.
 */
#include "messaging/voicemail/store/addresses.h"

#include <algorithm>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/text.h"

namespace messaging::voicemail {
namespace {

// The exchange record of a lookup holds 260 characters with the terminator.
constexpr size_t kLookupChars = 259;

// Only ASCII digits count, so a number written with other Unicode digits fails IsPhoneNumber.
bool IsDigitChar(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsSpaceChar(char16_t c) { return c == u' ' || (c >= 9 && c <= 13); }

// The search goes on behind each hit, so replaced text is not searched again: ";;;;" becomes ";;"
// in one call, and callers wanting single separators repeat it.
void ReplaceAll(std::u16string* text, std::u16string_view from, std::u16string_view to) {
  // An empty search text would be found again at the same place and the loop would not end.
  if (from.empty()) return;
  std::u16string out;
  size_t at = 0;
  for (size_t hit; (hit = text->find(from, at)) != std::u16string::npos; at = hit + from.size()) {
    out.append(*text, at, hit - at);
    out.append(to);
  }
  out.append(*text, at);
  *text = std::move(out);
}

// The views point into the caller's text, which must outlive them. Empty elements are dropped:
// ";A;;B" gives "A" and "B", an empty list gives none.
std::vector<std::u16string_view> Elements(std::u16string_view list) {
  std::vector<std::u16string_view> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(u';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::u16string Wrapped(std::u16string list) {
  if (list.empty() || list.front() != u';' || list.back() != u';') list = u";" + list + u";";
  return list;
}

// Swaps whole elements only. With tag "T" and text "Voice", "A;T" becomes ";A;;T;", then
// ";A;;Voice;" and finally "A;Voice;". That trailing separator stays in the result; with either
// setting empty the list is left as it was.
void MapTags(std::u16string* list, bool to_display) {
  const std::u16string tags = StringSetting(19), texts = StringSetting(18);
  if (tags.empty() || texts.empty()) return;
  std::u16string work = *list;
  // A match uses up the separators on both of its sides. Doubling them leaves one for the next
  // element, so two equal neighbours are both replaced.
  ReplaceAll(&work, u";", u";;");
  work = u";" + work + u";";
  ReplaceAll(&work, to_display ? Wrapped(tags) : Wrapped(texts), to_display ? Wrapped(texts) : Wrapped(tags));
  while (work.find(u";;") != std::u16string::npos) ReplaceAll(&work, u";;", u";");
  *list = work.substr(1);
}

// The settings can narrow the range but not widen it: with floor 5 and cap 100, settings of 3 and
// 200 still mean 5 to 100, both included.
bool LengthWithin(size_t length, int min_id, uint32_t min_floor, int max_id, uint32_t max_cap) {
  const uint32_t low = std::max(NumberSetting(min_id), min_floor);
  const uint32_t high = std::min(NumberSetting(max_id), max_cap);
  return length >= low && length <= high;
}

}  // namespace

// No code is the beginning of another, so at most one fits the digits after a plus sign. A new
// entry must keep this, and the array size in the header has to follow.
const std::array<const char16_t*, 126> kCountryCodes = {
    u"1",   u"216", u"221", u"237", u"255", u"261", u"265", u"218", u"225", u"231", u"249", u"266", u"268", u"20",
    u"212", u"227", u"234", u"236", u"241", u"242", u"243", u"251", u"254", u"256", u"258", u"263", u"27",  u"30",
    u"31",  u"32",  u"33",  u"34",  u"350", u"351", u"352", u"353", u"354", u"358", u"359", u"36",  u"377", u"380",
    u"381", u"39",  u"356", u"372", u"421", u"40",  u"41",  u"420", u"43",  u"44",  u"45",  u"46",  u"47",  u"48",
    u"49",  u"51",  u"52",  u"53",  u"54",  u"55",  u"56",  u"57",  u"502", u"504", u"505", u"506", u"507", u"595",
    u"593", u"501", u"509", u"58",  u"591", u"598", u"503", u"60",  u"65",  u"673", u"62",  u"66",  u"63",  u"675",
    u"61",  u"64",  u"670", u"671", u"677", u"679", u"680", u"687", u"7",   u"886", u"86",  u"852", u"853", u"81",
    u"82",  u"850", u"84",  u"855", u"856", u"880", u"90",  u"91",  u"92",  u"95",  u"963", u"967", u"968", u"976",
    u"977", u"973", u"94",  u"961", u"964", u"965", u"972", u"974", u"975", u"98",  u"960", u"962", u"966", u"971"};

bool LookUpContact(LookupKind kind, std::u16string_view address, ContactMatch* match) {
  VKD_Global* global = VKD_Global::GetGlobal();
  auto* lookup = static_cast<ContactLookup*>(global->contact_lookup);
  if (lookup == nullptr || match == nullptr) return false;
  const std::u16string key(address.substr(0, kLookupChars));
  // The catch below keeps an exception from passing the leave call, which would leave the section
  // held.
  EnterCriticalSection(&global->sections[2]);
  bool found = false;
  try {
    switch (kind) {
      case LookupKind::kPhone:
        found = lookup->ByPhone(key, match);
        break;
      case LookupKind::kEmail:
        found = lookup->ByEmail(key, match);
        break;
      case LookupKind::kOther:
        found = lookup->ByOther(key, match);
        break;
    }
  } catch (...) {
    found = false;
  }
  LeaveCriticalSection(&global->sections[2]);
  // Drops whatever a failed lookup has already written, so callers do not see half a match.
  if (!found) *match = ContactMatch{};
  return found;
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (platform::FoldCase(a[i]) != platform::FoldCase(b[i])) return false;
  }
  return true;
}

namespace {

// The at sign once, neither first nor last; no full stop first, last, after the at sign or after
// another full stop. The number of at signs, 0 when broken.
int AtSignAndFullStops(std::u16string_view address) {
  int at_signs = 0;
  // An empty address makes this wrap to the largest value, but the loop then takes no step and the
  // answer is 0.
  const size_t last = address.size() - 1;
  for (size_t i = 0; i < address.size(); ++i) {
    const char16_t c = address[i];
    if (c == u'@') {
      if (at_signs > 0 || i == 0 || i == last) return 0;
      ++at_signs;
    } else if (c == u'.') {
      if (i == 0 || i == last || address[i - 1] == u'@' || address[i - 1] == u'.') return 0;
    }
  }
  return at_signs;
}

}  // namespace

// Checks length, at sign and full stops only; blanks, quotes and brackets pass here and are
// refused by IsEmailAddress.
int IsEmailShape(std::u16string_view address) {
  if (!LengthWithin(address.size(), 144, 5, 143, 100)) return 0;
  return AtSignAndFullStops(address);
}

int IsEmailAddress(std::u16string_view address, bool length_check) {
  if (address.empty()) return 0;
  if (length_check && !LengthWithin(address.size(), 144, 5, 143, 100)) return 0;
  static constexpr std::u16string_view kRefused = u"\"'(),;{}";
  // The refused set contains the list separator, so a list of several addresses is not taken for
  // one address.
  for (char16_t c : address) {
    if (IsSpaceChar(c) || c < 32 || kRefused.find(c) != std::u16string_view::npos) return 0;
  }
  return AtSignAndFullStops(address);
}

// One pass with a flag for an open bracket: a hyphen may not be first, last or doubled, and a
// bracket may not close right after "(" or "-". Blanks are left out of the length but still
// refused by the scan. "1--2" fails at the second hyphen.
int IsPhoneNumber(std::u16string_view address, bool length_check) {
  if (address.empty()) return 0;
  std::u16string stripped;
  for (char16_t c : address) {
    if (c != u'(' && c != u')' && c != u'-' && c != u' ') stripped.push_back(c);
  }
  if (length_check && !LengthWithin(stripped.size(), 141, 3, 140, 100)) return 0;
  bool open = false;
  size_t i = 0;
  if (address[0] == u'+') {
    // The plus sign is counted too, so four more characters are needed, even with the length check
    // off.
    if (stripped.size() < 5 || address.size() < 2) return 0;
    if (address[1] == u'(') {
      open = true;
    } else if (!IsDigitChar(address[1])) {
      return 0;
    }
    i = 2;
  }
  const size_t last = address.size() - 1;
  for (; i < address.size(); ++i) {
    const char16_t c = address[i];
    const char16_t before = i > 0 ? address[i - 1] : 0;
    if (IsDigitChar(c)) continue;
    if (c == u'(' && !open) {
      open = true;
    } else if (c == u')' && open && before != u'(' && before != u'-') {
      open = false;
    } else if (c == u'-' && i != 0 && i != last && before != u'(' && before != u'-') {
      continue;
    } else {
      return 0;
    }
  }
  return 1;
}

// With code "1", "+15550100" becomes "5550100". Without a plus sign, or with an unknown code, the
// text stays as it is.
void StripCountryCode(std::u16string* address) {
  const size_t plus = address->find(u'+');
  if (plus == std::u16string::npos || plus + 1 >= address->size()) return;
  const char16_t first = (*address)[plus + 1];
  for (const char16_t* code : kCountryCodes) {
    if (code[0] != first) continue;
    const std::u16string with_plus = u"+" + std::u16string(code);
    const size_t hit = address->find(with_plus);
    if (hit == std::u16string::npos) continue;
    address->replace(hit, with_plus.size(), u"+");
    std::erase(*address, u'+');
    return;
  }
}

void StripPhonePunctuation(std::u16string* address) {
  if (address->find(u'@') != std::u16string::npos) return;
  const std::u16string text = StringSetting(18), tag = StringSetting(19);
  // The tag and its text may themselves hold blanks or hyphens; stripped, they would no longer
  // match in MapTags.
  if ((!text.empty() && *address == text) || (!tag.empty() && *address == tag)) return;
  std::erase_if(*address, [](char16_t c) { return c == u'(' || c == u')' || c == u'-' || c == u' '; });
}

void TagToDisplay(std::u16string* list) { MapTags(list, true); }
void DisplayToTag(std::u16string* list) { MapTags(list, false); }

// Undoes the quoted display form: "Ann"<555-0100> becomes 555-0100 and then 5550100. The last step
// takes off the separator that the tag mapping leaves behind.
void NormaliseAddress(std::u16string* address) {
  const size_t open = address->find(u'<');
  const size_t close = address->rfind(u'>');
  if (open != std::u16string::npos && close != std::u16string::npos && close > open) {
    *address = address->substr(open + 1, close - open - 1);
  }
  StripPhonePunctuation(address);
  DisplayToTag(address);
  if (!address->empty() && address->back() == u';') address->pop_back();
}

// One replacement only halves a run of separators, hence the loop: ";;A;;B" ends as "A;B". Without
// trailing_separator, one already at the end is kept.
void TidyList(std::u16string* list, bool trailing_separator) {
  while (list->find(u";;") != std::u16string::npos) ReplaceAll(list, u";;", u";");
  if (!list->empty() && list->front() == u';') list->erase(0, 1);
  if (trailing_separator && !list->empty() && list->back() != u';') list->push_back(u';');
}

void NormaliseList(std::u16string* list) {
  std::u16string tidy = *list;
  TidyList(&tidy, false);
  std::u16string joined;
  for (std::u16string_view element : Elements(tidy)) {
    std::u16string one(element);
    NormaliseAddress(&one);
    if (!joined.empty()) joined.push_back(u';');
    joined += one;
  }
  // With only separators, or elements that normalise to nothing, the whole text is treated as one
  // address instead.
  if (joined.empty()) {
    joined = *list;
    NormaliseAddress(&joined);
  }
  *list = std::move(joined);
}

// E-mail addresses stay whole; other addresses keep their last characters, as many as setting 130
// says. With 103 on and 130 at 4, "+15550100" and "5550100" both become "0100".
void ComparisonForm(std::u16string* address) {
  TidyList(address, true);
  if (!address->empty()) address->pop_back();
  if (IsEmailAddress(*address, true)) return;
  if (NumberSetting(103) != 0) StripCountryCode(address);
  const size_t keep = NumberSetting(130);
  if (address->size() > keep) address->erase(0, address->size() - keep);
}

int CountElements(std::u16string_view list) {
  std::u16string tidy(list);
  TidyList(&tidy, true);
  return static_cast<int>(Elements(tidy).size());
}

int SplitList(std::vector<std::u16string>* out, std::u16string_view list, int count) {
  out->clear();
  std::u16string tidy(list);
  TidyList(&tidy, true);
  const auto elements = Elements(tidy);
  // A negative count must be refused before the cast turns it into a huge one. A count of 0
  // succeeds with an empty result.
  if (count < 0 || elements.size() < static_cast<size_t>(count)) return 0;
  for (int i = 0; i < count; ++i) out->emplace_back(elements[i]);
  return 1;
}

int Position(std::u16string_view list, std::u16string_view address, bool* found) {
  std::u16string wanted(address);
  ComparisonForm(&wanted);
  std::u16string tidy(list);
  TidyList(&tidy, true);
  int index = 0;
  for (std::u16string_view element : Elements(tidy)) {
    std::u16string form(element);
    ComparisonForm(&form);
    // ComparisonForm does not change case, so the case of e-mail addresses is ignored here.
    if (EqualIgnoringCase(form, wanted)) {
      if (found) *found = true;
      return index;
    }
    ++index;
  }
  if (found) *found = false;
  return -1;
}

void DisplayForm(std::u16string_view list, std::u16string* out, bool quoted, bool with_suffix) {
  VKD_Global* global = VKD_Global::GetGlobal();
  std::u16string result;
  for (std::u16string_view element : Elements(list)) {
    ContactMatch match;
    bool named;
    if (IsEmailAddress(element, true)) {
      named = LookUpContact(LookupKind::kEmail, element, &match);
    } else {
      named = LookUpContact(LookupKind::kPhone, element, &match) || LookUpContact(LookupKind::kPhone, element, &match);
    }
    // A contact without a name counts as not found; otherwise the element would vanish from the
    // display.
    named = named && !match.name.empty();
    if (!named) {
      result += element;
    } else if (quoted) {
      result += u"\"" + match.name + u"\"<" + std::u16string(element) + u">";
    } else {
      result += match.name;
      if (with_suffix) result += IsPhoneNumber(element, true) ? global->strings[3] : global->strings[4];
    }
    result.push_back(u';');
  }
  if (!result.empty()) result.pop_back();
  TagToDisplay(&result);
  *out = std::move(result);
}

std::u16string StorageForm(std::u16string_view list) {
  std::u16string work(list);
  if (NumberSetting(103) != 0) StripCountryCode(&work);
  // The tag becomes its text before the lookup, so the contacts are asked for the text and not for
  // the tag.
  TagToDisplay(&work);
  std::u16string out;
  DisplayForm(work, &out, false, true);
  return out;
}

void ReplyForwardSubject(int kind, std::u16string_view forward_prefix, std::u16string_view reply_prefix,
                         std::u16string* subject) {
  if (kind != 1 && kind != 2 && kind != 4) return;
  const bool space = NumberSetting(129) != 0;
  const size_t colon = subject->find(u':');
  // Only the first prefix is taken off, and the colon is part of the comparison, so both prefixes
  // must be passed with theirs. With 129 on, "Re: Lunch" forwarded with "Fw:" becomes "Fw: Lunch".
  if (colon != std::u16string::npos) {
    std::u16string_view head(subject->data(), colon + 1);
    while (!head.empty() && IsSpaceChar(head.front())) head.remove_prefix(1);
    if (EqualIgnoringCase(head, forward_prefix) || EqualIgnoringCase(head, reply_prefix)) {
      subject->erase(0, colon + 1);
      if (space && !subject->empty() && subject->front() == u' ') subject->erase(0, 1);
    }
  }
  std::u16string result(kind == 4 ? forward_prefix : reply_prefix);
  if (space) result.push_back(u' ');
  *subject = result + *subject;
}

}  // namespace messaging::voicemail
