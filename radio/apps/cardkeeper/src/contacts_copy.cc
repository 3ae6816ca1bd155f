/*
 * Copies contacts between the device's contact store and the SIM phonebook, in both directions,
 * and prepares the rows that the list windows show. CPoomSession wraps the store: Open comes
 * first, then OpenContacts, whose count bounds ItemAt. The Fill functions turn contacts into
 * ContactRow values already shortened to the SIM's limits, except for the delete list. The checked
 * rows then go to CopyContactsToSim, which keeps the SIM store and the caller's phonebook list in
 * step, while CopySimToContacts works from phonebook rows. Both ask through CopyPrompt when a name
 * already exists and prompting is on.
 */
#include "radio/apps/cardkeeper/contacts_copy.h"

#include <algorithm>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {

using platform::pim::Contact;
using platform::pim::Phone;

// Same order as kPhoneTypeNames, because FillPerNumber uses one index for this table, type_flags
// and type_marks.
const std::array<CopyPhoneType, kPhoneTypes> kCopyPhoneTypes = {{
    {Phone::kMobile, 7, u"Mobile tel"},
    {Phone::kBusiness, 8, u"Work tel"},
    {Phone::kHome, 9, u"Home tel"},
    {Phone::kCompany, 10, u"Company tel"},
    {Phone::kBusiness2, 11, u"Work2 tel"},
    {Phone::kHome2, 12, u"Home2 tel"},
    {Phone::kRadio, 13, u"Radio tel"},
    {Phone::kPager, 14, u"Pager"},
    {Phone::kCar, 15, u"Car tel"},
    {Phone::kAssistant, 16, u"Assistant tel"},
}};

namespace {

constexpr size_t kNamePartChars = 255;
constexpr size_t kSecondNumberChars = 40;
constexpr size_t kCopyNumberChars = 512;
constexpr uint32_t kPropBufferSlack = 16;

// The per-contact mode's order of numbers, and the delete window's.
constexpr Phone kPerContactOrder[] = {Phone::kMobile,   Phone::kRadio,       Phone::kHome,    Phone::kHome2,
                                      Phone::kBusiness, Phone::kBusiness2,   Phone::kCompany, Phone::kAssistant,
                                      Phone::kHomeFax,  Phone::kBusinessFax, Phone::kCar,     Phone::kPager};
constexpr Phone kDeleteOrder[] = {Phone::kMobile, Phone::kBusiness, Phone::kHome,  Phone::kCompany, Phone::kBusiness2,
                                  Phone::kHome2,  Phone::kRadio,    Phone::kPager, Phone::kCar,     Phone::kAssistant};

std::u16string Cut(std::u16string_view text, size_t chars) { return std::u16string(text.substr(0, chars)); }

std::u16string SimNumber(std::u16string_view number, size_t max_number) {
  // Filtering comes before cutting, so the limit applies to the text that results from the filter
  // and not to the raw input.
  return Cut(FilterDialString(number), max_number);
}

// The folder's contacts as the copy reads them (an unreadable item is passed over): the company
// telephone comes by its item property.
std::vector<Contact> ReadContacts(CPoomSession& session) {
  std::vector<Contact> contacts;
  // Items are numbered from 1, and ItemAt refuses indexes outside 1 to count.
  for (int i = 1; i <= session.count(); ++i) {
    Contact c;
    if (!session.ItemAt(i, c)) continue;
    c.phone(Phone::kCompany) = session.GetCompanyPhone(c.oid);
    contacts.push_back(std::move(c));
  }
  return contacts;
}

}  // namespace

bool CPoomSession::Open() {
  // Drops an earlier logon and its count, so that a session can be reopened.
  Close();
  return store_.Logon() == S_OK;
}

bool CPoomSession::OpenContacts() {
  if (store_.OpenFolder(platform::pim::kFolderContacts) != S_OK) return false;
  // Loads count_, which is 0 until then; without this call ItemAt rejects every index and
  // ReadContacts returns nothing.
  return store_.Count(&count_) == S_OK;
}

bool CPoomSession::ItemAt(int i, Contact& contact) {
  if (i < 1 || i > count_) return false;
  return store_.Item(i, &contact) == S_OK;
}

std::u16string CPoomSession::GetCompanyPhone(uint32_t oid) {
  size_t size = 0;
  // The first call passes no buffer and just asks for the size in bytes. A failure or a zero size
  // means the contact has no company number.
  if (store_.GetProps(oid, platform::pim::kPropCompanyTelephone, nullptr, &size) != S_OK || size == 0) return {};
  // Bytes become characters here, with room to spare: a size of 20 gives (20 + 16) / 2 + 1 = 19
  // characters.
  std::vector<char16_t> buffer((size + kPropBufferSlack) / sizeof(char16_t) + 1, u'\0');
  size = buffer.size() * sizeof(char16_t);
  if (store_.GetProps(oid, platform::pim::kPropCompanyTelephone, buffer.data(), &size) != S_OK) return {};
  // Guarantees an end for the string constructor below, which reads up to the first zero.
  buffer.back() = u'\0';
  return std::u16string(buffer.data());
}

bool CPoomSession::DeleteContact(uint32_t oid) { return store_.Delete(oid) == S_OK; }

bool CPoomSession::Add(std::u16string_view name, std::u16string_view number, std::u16string_view phone2,
                       std::u16string_view phone3, std::u16string_view email) {
  Contact c;
  c.last_name = name;
  // AddIfNew and AddOrOverwrite look contacts up with kMatchFileAs, so the name is stored there as
  // well as in last_name.
  if (!name.empty()) c.file_as = name;
  c.phone(Phone::kMobile) = number;
  c.phone(Phone::kBusiness) = phone2;
  c.phone(Phone::kHome) = phone3;
  c.email[0] = email;
  if (store_.Add(&c) != S_OK) return false;
  // Keeps count_ in line with the folder, so ItemAt accepts an index for the new item.
  ++count_;
  return true;
}

// Returns the number of contacts added. A result of 0 covers both a name that was already there
// and a failed add.
uint32_t CPoomSession::AddIfNew(std::u16string_view name, std::u16string_view number, std::u16string_view phone2,
                                std::u16string_view phone3, std::u16string_view email) {
  Contact found;
  if (store_.Find(name, platform::pim::kMatchFileAs, &found) == S_OK) return 0;
  return Add(name, number, phone2, phone3, email) ? 1 : 0;
}

AddResult CPoomSession::AddOrOverwrite(bool overwrite, std::u16string_view name, std::u16string_view number,
                                       std::u16string_view phone2, std::u16string_view phone3,
                                       std::u16string_view email) {
  Contact c;
  const HRESULT hr = store_.Find(name, platform::pim::kMatchFileAs, &c);
  // S_FALSE is the answer for no match and leads to a new contact; other results than S_OK are
  // failures and change nothing.
  if (hr == S_FALSE) return Add(name, number, phone2, phone3, email) ? kAddedNew : kAddFailed;
  if (hr != S_OK) return kAddFailed;
  if (!overwrite) return kExists;
  // An overwrite replaces the name, three phones and the first email even when the new text is
  // empty. The contact's other fields stay as Find returned them, since the same object is saved.
  c.last_name = name;
  if (!name.empty()) c.file_as = name;
  c.phone(Phone::kMobile) = number;
  c.phone(Phone::kBusiness) = phone2;
  c.phone(Phone::kHome) = phone3;
  c.email[0] = email;
  return store_.Save(c) == S_OK ? kOverwritten : kAddFailed;
}

void CPoomSession::Close() {
  store_.Logoff();
  count_ = 0;
}

// Joins the two parts with the last name in front: "Ann" and "Lee" give "Lee, Ann". Under the
// Chinese rule, a name with a character outside Latin-1 in either part is joined without a
// separator. If one part is empty the other is used alone, so no stray comma appears.
std::u16string ComposeName(std::u16string_view first, std::u16string_view last, bool chinese_rule) {
  const std::u16string f = Cut(first, kNamePartChars);
  const std::u16string l = Cut(last, kNamePartChars);
  if (l.empty()) return f;
  if (f.empty()) return l;
  if (chinese_rule && !(IsLatin1(f) && IsLatin1(l))) return l + f;
  return l + u", " + f;
}

std::u16string FitSimName(std::u16string_view text, size_t max_name, bool chinese_rule) {
  std::u16string name = Cut(text, max_name);
  // Names outside Latin-1 get a smaller limit under the Chinese rule. With max_name 14, a name of
  // 7 or more characters is cut to 14 / 2 - 1 = 6, while one of 6 stays whole.
  if (chinese_rule && !IsLatin1(name) && name.size() >= max_name / 2) name = Cut(name, max_name / 2 - 1);
  return name;
}

// Makes one row per phone number whose type is switched on, so one contact can yield several rows
// sharing an oid. The type's mark tells those rows apart.
std::vector<ContactRow> FillPerNumber(CPoomSession& session, const CardkeeperConfig& config, const SimLimits& limits) {
  std::vector<ContactRow> rows;
  const bool chinese = config.ChineseNames();
  for (const Contact& c : ReadContacts(session)) {
    const std::u16string name = ComposeName(c.first_name, c.last_name, chinese);
    const size_t first_row = rows.size();
    for (size_t t = 0; t < kPhoneTypes; ++t) {
      const std::u16string& raw = c.phone(kCopyPhoneTypes[t].phone);
      if (config.type_flags[t] == 0 || raw.empty()) continue;
      ContactRow row;
      row.number = SimNumber(raw, limits.max_number);
      // A number can be nonempty as stored and still have nothing left after filtering; such a
      // number gets no row.
      if (row.number.empty()) continue;
      // The mark is appended before fitting, so name and mark together respect max_name.
      row.name = FitSimName(name + config.type_marks[t], limits.max_name, chinese);
      row.oid = c.oid;
      rows.push_back(std::move(row));
    }
    // With a single row for the contact there is nothing to tell apart, so the name is rebuilt
    // without the mark.
    if (rows.size() == first_row + 1) rows.back().name = FitSimName(name, limits.max_name, chinese);
  }
  return rows;
}

// Makes at most one row per contact: the first two nonempty numbers in kPerContactOrder and the
// first nonempty email. A contact with mobile, home and car numbers gives mobile as number and
// home as number2; the car number is left out.
std::vector<ContactRow> FillPerContact(CPoomSession& session, const CardkeeperConfig& config, const SimLimits& limits) {
  std::vector<ContactRow> rows;
  const bool chinese = config.ChineseNames();
  for (const Contact& c : ReadContacts(session)) {
    ContactRow row;
    bool first = true;
    for (Phone p : kPerContactOrder) {
      const std::u16string& raw = c.phone(p);
      if (raw.empty()) continue;
      if (first) {
        row.number = SimNumber(raw, limits.max_number);
        first = false;
      } else {
        row.number2 = Cut(FilterDialString(raw), kSecondNumberChars);
        break;
      }
    }
    // Still true when no number was found; such a contact gets no row, even if it has an email.
    if (first) continue;
    for (const auto& e : c.email) {
      if (e.empty()) continue;
      row.email = Cut(e, limits.email_length);
      break;
    }
    row.name = FitSimName(ComposeName(c.first_name, c.last_name, chinese), limits.max_name, chinese);
    row.oid = c.oid;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Lists contacts for deletion, so nothing is filtered or shortened to SIM limits and a contact
// without a number still gets a row.
std::vector<ContactRow> FillDeleteRows(CPoomSession& session, const CardkeeperConfig& config) {
  std::vector<ContactRow> rows;
  for (const Contact& c : ReadContacts(session)) {
    ContactRow row;
    row.name = ComposeName(c.first_name, c.last_name, config.ChineseNames());
    for (Phone p : kDeleteOrder) {
      if (c.phone(p).empty()) continue;
      row.number = c.phone(p);
      break;
    }
    row.oid = c.oid;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Returns false when the contact store cannot be opened; failures on single rows do not stop the
// copy.
bool CopySimToContacts(const std::vector<PhonebookRow>& rows, bool prompt_exists, CopyPrompt& prompt,
                       UsimExtras* extras, CopyCounts& counts) {
  counts = {};
  CPoomSession session;
  if (!session.Open() || !session.OpenContacts()) return false;
  bool overwrite = false;
  bool apply_to_all = false;
  for (const PhonebookRow& row : rows) {
    ++counts.rows;
    std::u16string phone2, phone3, email;
    if (extras) extras->Read(row.index, phone2, phone3, email);
    if (!prompt_exists) {
      if (session.AddIfNew(row.name, row.number, phone2, phone3, email) == 1) ++counts.added;
      continue;
    }
    // Overwriting at once is allowed after the user has given a yes for the remaining rows.
    // Otherwise an existing name comes back as kExists, untouched, and is settled below.
    const AddResult r = session.AddOrOverwrite(apply_to_all && overwrite, row.name, row.number, phone2, phone3, email);
    if (r == kAddedNew) ++counts.added;
    if (r == kOverwritten) ++counts.overwritten;
    if (r != kExists) continue;
    if (apply_to_all) {
      ++counts.existing;
      continue;
    }
    // The answer and the tick outlive this row. If the user says yes to all on the first of two
    // existing names, this row is overwritten by the call below and the next one by the call
    // above, with no second question.
    overwrite = prompt.Ask(Question::kExistsInContacts, row.name, apply_to_all);
    if (overwrite && session.AddOrOverwrite(true, row.name, row.number, phone2, phone3, email) == kOverwritten) {
      ++counts.overwritten;
    } else if (!overwrite) {
      ++counts.existing;
    }
  }
  return true;
}

// Returns 0 or the first error. Rows written before an error stay on the SIM and in the phonebook
// list.
uint32_t CopyContactsToSim(CSimPhonebookStore& store, std::vector<PhonebookRow>& phonebook,
                           const std::vector<ContactRow>& checked, bool per_contact, bool prompt_exists,
                           CopyPrompt& prompt, UsimExtras* extras, CopyCounts& counts) {
  counts = {};
  bool overwrite = false, overwrite_all = false;
  bool copy = true, copy_all = false;
  for (const ContactRow& row : checked) {
    ++counts.rows;
    const std::u16string name = row.name;
    const std::u16string number = Cut(row.number, kCopyNumberChars);
    if (!prompt_exists) {
      const uint32_t index = store.FirstFreeIndex();
      if (index == 0) return kSimErrorFull;
      if (uint32_t error = store.WriteEntry(index, name, number)) return error;
      // Marked after the write succeeded, so a failed write does not use up the location, and the
      // next FirstFreeIndex moves past this one.
      store.MarkIndex(index, true);
      phonebook.push_back({index, name, number});
      continue;
    }
    if (per_contact) {
      // Once the answer is given for the remaining rows, copy keeps its last value: a no to all
      // skips them without further questions.
      if (!copy_all) copy = prompt.Ask(Question::kPartialCopy, name, copy_all);
      if (!copy) continue;
    }
    auto found =
        std::find_if(phonebook.begin(), phonebook.end(), [&](const PhonebookRow& r) { return r.name == name; });
    if (found != phonebook.end()) {
      if (!overwrite_all) overwrite = prompt.Ask(Question::kExistsInSim, name, overwrite_all);
      if (!overwrite) {
        ++counts.existing;
        continue;
      }
      if (uint32_t error = store.WriteEntry(found->index, name, number)) return error;
      // The list changes after the SIM write succeeded, so an error leaves it showing the old
      // number.
      found->number = number;
      if (extras) extras->Write(found->index, true, row.number2, row.email);
      ++counts.overwritten;
      continue;
    }
    const uint32_t index = store.FirstFreeIndex();
    if (index == 0) return kSimErrorFull;
    if (uint32_t error = store.WriteEntry(index, name, number)) return error;
    store.MarkIndex(index, true);
    phonebook.push_back({index, name, number});
    if (extras) extras->Write(index, false, row.number2, row.email);
    ++counts.added;
  }
  return 0;
}

// Fills %d and %s from values in order, whichever of the two letters is used. "%d of %s" with
// {"3", "9"} gives "3 of 9". A placeholder with no value left vanishes, and a percent sign before
// another character or at the end stays as it is.
std::u16string FormatText(std::u16string_view text, const std::vector<std::u16string>& values) {
  std::u16string out;
  size_t next = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'%' && i + 1 < text.size() && (text[i + 1] == u'd' || text[i + 1] == u's')) {
      if (next < values.size()) out += values[next++];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace cardkeeper
