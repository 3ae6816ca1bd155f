// Copying between the SIM and the contacts store: the name and phone-type rules of the rows, both
// copies' duplicate and partial-copy decisions and counters, SIM full, and the contacts session,
// over an in-memory SIM and the device's contacts store.
#include "radio/apps/cardkeeper/contacts_copy.h"

#include <gtest/gtest.h>

#include <deque>
#include <tuple>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"

namespace cardkeeper {
namespace {

using platform::pim::Contact;
using platform::pim::ContactsStore;
using platform::pim::Phone;

// Answers in order; records what was asked.
class ScriptedPrompt : public CopyPrompt {
 public:
  // One prepared reply: the result Ask returns, and the value it puts in apply_to_all.
  struct Answer {
    bool yes;
    bool apply_to_all;
  };
  // Taken from the front, one for each question. A test that leaves this empty expects no question
  // at all.
  std::deque<Answer> answers;
  std::vector<std::pair<Question, std::u16string>> asked;
  // The question is recorded before the queue is looked at, so an unexpected one still shows up in
  // `asked`. With no answer left the test is marked as failed, the reply is no, and apply_to_all
  // keeps the caller's value.
  bool Ask(Question question, std::u16string_view name, bool& apply_to_all) override {
    asked.emplace_back(question, std::u16string(name));
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected question";
      return false;
    }
    // Taken as a copy because pop_front destroys the element that front() refers to.
    const Answer a = answers.front();
    answers.pop_front();
    apply_to_all = a.apply_to_all;
    return a.yes;
  }
};

class ContactsCopyTest : public ::testing::Test {
 protected:
  // Logs on to the contacts store and opens its contacts folder for the test's own use; the code
  // under test reaches the same contacts through a session of its own.
  void SetUp() override {
    ASSERT_EQ(contacts_.Logon(), S_OK);
    ASSERT_EQ(contacts_.OpenFolder(platform::pim::kFolderContacts), S_OK);
    // The position of a mark is its phone type's position in type_flags: flag 0 goes with "/M" and
    // flag 2 with "/H", as the first test shows.
    config_.type_marks = {u"/M", u"/W", u"/H", u"/C", u"/W2", u"/H2", u"/R", u"/P", u"/Car", u"/A"};
  }
  // Stores a contact and returns it as Add left it, so that tests can compare its oid with the one
  // in a row. An empty file_as gives a contact that a search by file-as name cannot tell by its
  // first or last name.
  Contact AddContact(std::u16string first, std::u16string last, std::vector<std::pair<Phone, std::u16string>> phones,
                     std::u16string file_as = {}) {
    Contact c;
    c.first_name = std::move(first);
    c.last_name = std::move(last);
    c.file_as = std::move(file_as);
    for (auto& [p, n] : phones) c.phone(p) = n;
    EXPECT_EQ(contacts_.Add(&c), S_OK);
    return c;
  }
  // Opens a new session on each call, so a test can change config_ between two calls and compare
  // the rows. The limits are name length, number length and email length, in that order.
  std::vector<ContactRow> PerNumber(SimLimits limits = {14, 20, 0}) {
    CPoomSession session;
    EXPECT_TRUE(session.Open() && session.OpenContacts());
    return FillPerNumber(session, config_, limits);
  }
  // Call this after the test has set the capacity and entries of sim_. GetStatus has to come
  // before ResetMap, because the map is built for the capacity the store last read; the marks come
  // last because ResetMap clears them.
  void OpenSim() {
    ASSERT_EQ(store_.Open(), 0u);
    ASSERT_EQ(store_.GetStatus(), 0u);
    store_.ResetMap();
    for (auto& [index, e] : sim_.entries) store_.MarkIndex(index, true);
  }

  // Declaration order matters: the device exists before the contacts store that uses it, and sim_
  // before the store_ built on it. Destruction runs the other way round, so store_ goes while sim_
  // is still there.
  platform::testing::TestDevice device_;
  ContactsStore contacts_;
  CardkeeperConfig config_;
  testing::FakeSimManager sim_;
  CSimPhonebookStore store_{sim_};
};

// Builds a row as if it were checked in the list; the second number, the email and the oid keep
// their defaults.
ContactRow Row(std::u16string name, std::u16string number) {
  ContactRow row;
  row.name = std::move(name);
  row.number = std::move(number);
  return row;
}

std::vector<std::u16string> Names(const std::vector<ContactRow>& rows) {
  std::vector<std::u16string> names;
  for (const auto& r : rows) names.push_back(r.name);
  return names;
}

// Two enabled types with a number give two rows, and the mark tells them apart: "Smith, John" has
// 11 characters and "/M" makes 13, within the limit of 14. Once the mobile flag is off the contact
// gives a single row, and the name stands without a mark.
TEST_F(ContactsCopyTest, PerNumberRowsCarryTheTypeMarkUnlessTheContactGivesOneRow) {
  AddContact(u"John", u"Smith", {{Phone::kMobile, u"0711"}, {Phone::kHome, u"0222"}});
  config_.type_flags[0] = 1;
  config_.type_flags[2] = 1;
  auto rows = PerNumber();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ContactRow{u"Smith, John/M", u"0711", {}, {}, rows[0].oid}));
  // Expecting the oid of the first row here checks that both rows belong to the same contact.
  EXPECT_EQ(rows[1], (ContactRow{u"Smith, John/H", u"0222", {}, {}, rows[0].oid}));
  config_.type_flags[0] = 0;
  rows = PerNumber();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, u"Smith, John");
  EXPECT_EQ(rows[0].number, u"0222");
}

// Three contacts give two rows. The separators are dropped from "+44 (20) 7946-0018" while its "+"
// stays, and a number made of separators alone leaves nothing to copy, so that contact has no row.
// The 24 digits of the pager number are cut to 20, and the long name to its first 14 characters.
TEST_F(ContactsCopyTest, NamesAreCutAndNumbersKeepTheirDiallingCharacters) {
  config_.type_flags.fill(1);
  AddContact(u"Maximilian", u"Featherstonehaugh", {{Phone::kMobile, u"+44 (20) 7946-0018"}});
  AddContact(u"Only", u"Separators", {{Phone::kMobile, u" - ( ) "}});
  AddContact(u"Long", u"Number", {{Phone::kPager, u"123456789012345678901234"}});
  const auto rows = PerNumber({14, 20, 0});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, u"Featherstoneha");
  EXPECT_EQ(rows[0].number, u"+442079460018");
  EXPECT_EQ(rows[1].name, u"Number, Long");
  EXPECT_EQ(rows[1].number, u"12345678901234567890");
}

// Under language 2052 a Chinese first name is joined straight after the last name, even when the
// last name is Latin as in the second contact. Two Latin parts keep the comma. Under language 1033
// the Chinese name gets the comma as well.
TEST_F(ContactsCopyTest, ChineseNamesAreJoinedWithoutTheComma) {
  config_.type_flags[0] = 1;
  AddContact(u"\u5C0F\u9F99", u"\u674E", {{Phone::kMobile, u"1"}});
  AddContact(u"\u5C0F\u9F99", u"Lee", {{Phone::kMobile, u"2"}});
  AddContact(u"Bruce", u"Lee", {{Phone::kMobile, u"3"}});
  config_.language = 2052;
  EXPECT_EQ(Names(PerNumber()),
            (std::vector<std::u16string>{u"\u674E\u5C0F\u9F99", u"Lee\u5C0F\u9F99", u"Lee, Bruce"}));
  config_.language = 1033;
  EXPECT_EQ(Names(PerNumber())[0], u"\u674E, \u5C0F\u9F99");
}

// With a maximum of 14 the Chinese rule leaves six characters of a Chinese name, not seven: the
// seven-character case loses its last one and the six-character case passes whole. With the rule
// off all seven stay. A Latin name has the full 14 in either case, so 16 letters lose two.
TEST(FitSimNameTest, ChineseRuleHalvesTheLengthOfNonLatinNames) {
  struct Case {
    std::u16string text;
    size_t max;
    bool chinese;
    std::u16string fitted;
  };
  const Case cases[] = {
      {u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06", 14, true, u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05"},
      {u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05", 14, true, u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05"},
      {u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06", 14, false, u"\u4E00\u4E01\u4E02\u4E03\u4E04\u4E05\u4E06"},
      {u"abcdefghijklmnop", 14, true, u"abcdefghijklmn"},
      {u"", 14, true, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(FitSimName(c.text, c.max, c.chinese), c.fitted);
  // ComposeName has a bound of its own, 255 characters, which applies before a name is fitted to
  // the SIM.
  EXPECT_EQ(ComposeName(std::u16string(300, u'a'), u"", false).size(), 255u);
}

// Which two numbers are taken depends on the phone type, not on the order they are given here: the
// pager comes first in the list yet is left out, and the radio number precedes the second home
// number. A contact without numbers gives no row.
TEST_F(ContactsCopyTest, PerContactRowsTakeTheFirstTwoNumbersAndTheFirstEmail) {
  Contact c = AddContact(u"Ann", u"Bee", {{Phone::kPager, u"9"}, {Phone::kHome2, u"0 55"}, {Phone::kRadio, u"44"}});
  // The first email slot stays empty, so the row has to take the address from the second one; its
  // limit of 8 characters then leaves "ann.bee@". AddContact has already stored the contact, hence
  // the Save.
  c.email[1] = u"ann.bee@example.org";
  ASSERT_EQ(contacts_.Save(c), S_OK);
  AddContact(u"No", u"Numbers", {});
  CPoomSession session;
  ASSERT_TRUE(session.Open() && session.OpenContacts());
  const auto rows = FillPerContact(session, config_, {14, 20, 8});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (ContactRow{u"Bee, Ann", u"44", u"055", u"ann.bee@", c.oid}));
}

// Unlike the rows for copying, these include a contact that has no number, with the number left
// empty, since it must be possible to delete it too. The company number is shown in preference to
// the pager number, and a name with one part gets no comma.
TEST_F(ContactsCopyTest, DeleteRowsListEveryContactWithItsFirstNumber) {
  const Contact a = AddContact(u"", u"Acme", {{Phone::kPager, u"1"}, {Phone::kCompany, u"0800"}});
  const Contact b = AddContact(u"Zed", u"", {});
  CPoomSession session;
  ASSERT_TRUE(session.Open() && session.OpenContacts());
  EXPECT_EQ(session.GetCompanyPhone(a.oid), u"0800");
  const auto rows = FillDeleteRows(session, config_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ContactRow{u"Acme", u"0800", {}, {}, a.oid}));
  EXPECT_EQ(rows[1], (ContactRow{u"Zed", u"", {}, {}, b.oid}));
  EXPECT_TRUE(session.DeleteContact(a.oid));
  // The contact is already gone, so deleting the same oid again reports failure.
  EXPECT_FALSE(session.DeleteContact(a.oid));
}

// A single answer serves three duplicates: yes with apply-to-all for "Ann" also settles "Bob" and
// "Cid". A second question would find the script empty and fail the test.
TEST_F(ContactsCopyTest, ThreeDuplicatesOverwrittenWithApplyToAll) {
  // The name is also given as file_as, since that is what a SIM name is compared with to find a
  // duplicate.
  for (auto name : {u"Ann", u"Bob", u"Cid"}) AddContact(u"", name, {{Phone::kMobile, u"000"}}, name);
  ScriptedPrompt prompt;
  prompt.answers = {{true, true}};
  CopyCounts counts;
  const std::vector<PhonebookRow> rows = {{1, u"Ann", u"111"}, {2, u"Bob", u"222"}, {3, u"Cid", u"333"}};
  ASSERT_TRUE(CopySimToContacts(rows, true, prompt, nullptr, counts));
  // The four counters are, in order, contacts added, contacts overwritten, contacts kept, and rows
  // reached.
  EXPECT_EQ(counts, (CopyCounts{0, 3, 0, 3}));
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0], std::make_pair(Question::kExistsInContacts, std::u16string(u"Ann")));
  Contact got;
  ASSERT_EQ(contacts_.Find(u"Cid", platform::pim::kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kMobile), u"333");
  int count = 0;
  ASSERT_EQ(contacts_.Count(&count), S_OK);
  // Still three, so the overwrite changed the existing contacts and did not add others beside
  // them.
  EXPECT_EQ(count, 3);
}

// A SIM entry without a name is a new contact, never one of the contacts without a file-as name.
TEST_F(ContactsCopyTest, ANamelessEntryOverwritesNoContact) {
  // The file-as name is left empty, which a plain comparison would find equal to the empty SIM
  // name.
  AddContact(u"First", u"", {{Phone::kMobile, u"000"}});
  ScriptedPrompt prompt;
  CopyCounts counts;
  ASSERT_TRUE(CopySimToContacts({{1, u"", u"111"}}, true, prompt, nullptr, counts));
  EXPECT_EQ(counts, (CopyCounts{1, 0, 0, 1}));
  EXPECT_TRUE(prompt.asked.empty());
  Contact got;
  // Items are counted from 1, so this is the contact the test added before the copy.
  ASSERT_EQ(contacts_.Item(1, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kMobile), u"000");
}

// The refused "Ann" keeps her old number and counts as kept. "Dee" is new: the whole SIM name
// becomes the last name and the file-as name, the first name stays empty, and the number is stored
// with its space, as it stood on the SIM.
TEST_F(ContactsCopyTest, SimToContactsAddsNewAndKeepsWhatTheUserRefuses) {
  AddContact(u"", u"Ann", {{Phone::kMobile, u"000"}}, u"Ann");
  ScriptedPrompt prompt;
  prompt.answers = {{false, false}};
  CopyCounts counts;
  ASSERT_TRUE(CopySimToContacts({{1, u"Ann", u"111"}, {2, u"Dee", u"+49 1"}}, true, prompt, nullptr, counts));
  EXPECT_EQ(counts, (CopyCounts{1, 0, 1, 2}));
  Contact got;
  ASSERT_EQ(contacts_.Find(u"Ann", platform::pim::kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kMobile), u"000");
  ASSERT_EQ(contacts_.Find(u"Dee", platform::pim::kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.last_name, u"Dee");
  EXPECT_EQ(got.phone(Phone::kMobile), u"+49 1");
  EXPECT_TRUE(got.first_name.empty());

  // Without the question only new names are added; the rest count as already there.
  prompt.asked.clear();
  ASSERT_TRUE(CopySimToContacts({{1, u"Ann", u"111"}, {3, u"Eve", u"3"}}, false, prompt, nullptr, counts));
  // The same counts object already held 1 from the first copy, so a result of 1 shows that a copy
  // starts its counters again from zero.
  EXPECT_EQ(counts.added, 1u);
  EXPECT_EQ(counts.rows, 2u);
  EXPECT_TRUE(prompt.asked.empty());
}

// "%s" and "%d" are treated alike: either takes the next argument as text. An unknown mark such as
// "%x" is left as it is, and a mark with no argument left becomes empty.
TEST(FormatTextTest, FillsTheMarksInOrder) {
  EXPECT_EQ(FormatText(u"\"%s\" already exists. %d new, %d old, %x", {u"Ann", u"1", u"2"}),
            u"\"Ann\" already exists. 1 new, 2 old, %x");
  EXPECT_EQ(FormatText(u"%d and %d", {u"7"}), u"7 and ");
}

// Of five entries 1 and 4 are used, so "a", "b" and "c" go to 2, 3 and 5. Row "d" finds no free
// index and ends the copy with the full error; "e" is not reached. The row that failed is counted
// as reached, which gives 3 added but 4 rows.
TEST_F(ContactsCopyTest, ContactsToSimStopsWhenTheSimIsFull) {
  sim_.capacity = 5;
  sim_.entries[1] = {u"1", 0, 1, u"Old1"};
  sim_.entries[4] = {u"4", 0, 1, u"Old4"};
  OpenSim();
  // The list has to match what is on the SIM, because duplicates are looked up in it. The copy
  // also adds its new entries to it: two rows here and five at the end.
  std::vector<PhonebookRow> phonebook = {{1, u"Old1", u"1"}, {4, u"Old4", u"4"}};
  std::vector<ContactRow> checked;
  // Makes the rows "a" to "e" with the numbers "550" to "554", so an entry can be traced back to
  // its row.
  for (char16_t c = u'a'; c < u'f'; ++c)
    checked.push_back(Row(std::u16string(1, c), u"55" + std::u16string(1, static_cast<char16_t>(c - u'a' + u'0'))));
  ScriptedPrompt prompt;
  CopyCounts counts;
  EXPECT_EQ(CopyContactsToSim(store_, phonebook, checked, false, true, prompt, nullptr, counts), kSimErrorFull);
  EXPECT_EQ(counts.added, 3u);
  EXPECT_EQ(counts.rows, 4u);
  EXPECT_EQ(sim_.entries.at(2).text, u"a");
  EXPECT_EQ(sim_.entries.at(3).text, u"b");
  EXPECT_EQ(sim_.entries.at(5).text, u"c");
  EXPECT_EQ(sim_.entries.at(5).number, u"552");
  EXPECT_EQ(phonebook.size(), 5u);
  EXPECT_EQ(ErrorFor(kSimErrorFull).text,
            std::u16string_view(u"The SIM is full. Delete some SIM contacts and try again."));
}

// One row for each outcome: "Ann" is overwritten in place at index 1, "Bob" is refused and keeps
// his number, and "Cid" is new and takes index 3, the first free one.
TEST_F(ContactsCopyTest, ContactsToSimOverwritesOrKeepsEntriesOfTheSameName) {
  sim_.entries[1] = {u"1", 0, 1, u"Ann"};
  sim_.entries[2] = {u"2", 0, 1, u"Bob"};
  OpenSim();
  std::vector<PhonebookRow> phonebook = {{1, u"Ann", u"1"}, {2, u"Bob", u"2"}};
  ScriptedPrompt prompt;
  prompt.answers = {{true, false}, {false, false}};
  CopyCounts counts;
  ASSERT_EQ(CopyContactsToSim(store_, phonebook, {Row(u"Ann", u"+11"), Row(u"Bob", u"22"), Row(u"Cid", u"33")}, false,
                              true, prompt, nullptr, counts),
            0u);
  EXPECT_EQ(counts, (CopyCounts{1, 1, 1, 3}));
  EXPECT_EQ(sim_.entries.at(1).number, u"+11");
  // The leading "+" of the new number is what turns the address type from 0 to 1.
  EXPECT_EQ(sim_.entries.at(1).address_type, 1u);
  EXPECT_EQ(sim_.entries.at(2).number, u"2");
  EXPECT_EQ(sim_.entries.at(3).text, u"Cid");
  // The overwritten row is updated in the caller's list too, so the list still agrees with the
  // SIM.
  EXPECT_EQ(phonebook[0].number, u"+11");
  EXPECT_EQ(prompt.asked[1], std::make_pair(Question::kExistsInSim, std::u16string(u"Bob")));
}

// The first flag turns on the mode that asks about a partial copy. "A" is refused, "B" is accepted
// for itself alone, and "C" is accepted for the rest, so "D" is copied without a question: three
// questions for four rows.
TEST_F(ContactsCopyTest, PerContactModeAsksForEveryContactUntilApplyToAll) {
  OpenSim();
  std::vector<PhonebookRow> phonebook;
  ScriptedPrompt prompt;
  prompt.answers = {{false, false}, {true, false}, {true, true}};
  CopyCounts counts;
  ASSERT_EQ(CopyContactsToSim(store_, phonebook, {Row(u"A", u"1"), Row(u"B", u"2"), Row(u"C", u"3"), Row(u"D", u"4")},
                              true, true, prompt, nullptr, counts),
            0u);
  ASSERT_EQ(prompt.asked.size(), 3u);
  for (const auto& q : prompt.asked) EXPECT_EQ(q.first, Question::kPartialCopy);
  // A refused partial copy counts as reached but not as kept, so "A" appears in the 4 and nowhere
  // else.
  EXPECT_EQ(counts, (CopyCounts{3, 0, 0, 4}));
  EXPECT_EQ(sim_.entries.size(), 3u);
  EXPECT_FALSE(std::any_of(sim_.entries.begin(), sim_.entries.end(), [](auto& e) { return e.second.text == u"A"; }));
}

// With the second flag off neither question is asked, though the per-contact mode is on and the
// name exists. The row goes to index 2 beside the old "Ann" at index 1, and the added counter
// stays at 0.
TEST_F(ContactsCopyTest, WithoutTheQuestionEveryRowGoesToAFreeEntry) {
  sim_.entries[1] = {u"1", 0, 1, u"Ann"};
  OpenSim();
  std::vector<PhonebookRow> phonebook = {{1, u"Ann", u"1"}};
  ScriptedPrompt prompt;
  CopyCounts counts;
  ASSERT_EQ(CopyContactsToSim(store_, phonebook, {Row(u"Ann", u"9")}, true, false, prompt, nullptr, counts), 0u);
  EXPECT_EQ(sim_.entries.at(2).text, u"Ann");
  EXPECT_EQ(sim_.entries.at(1).number, u"1");
  EXPECT_EQ(counts.added, 0u);
  EXPECT_TRUE(prompt.asked.empty());
}

// The store reads a capacity of 2 when it opens and keeps it after the SIM shrinks to 1.
// Overwriting index 1 works; "Bob" is then written to index 2, which the SIM refuses. Its error is
// returned, and the counters keep the one overwrite and both rows reached.
TEST_F(ContactsCopyTest, ASimWriteErrorStopsTheCopyWithWhatWasReached) {
  sim_.capacity = 2;
  sim_.entries[1] = {u"1", 0, 1, u"Ann"};
  OpenSim();
  store_.MarkIndex(2, false);
  sim_.capacity = 1;  // the SIM refuses index 2 although the map has it free
  std::vector<PhonebookRow> phonebook = {{1, u"Ann", u"1"}};
  ScriptedPrompt prompt;
  prompt.answers = {{true, false}};
  CopyCounts counts;
  EXPECT_EQ(CopyContactsToSim(store_, phonebook, {Row(u"Ann", u"7"), Row(u"Bob", u"8")}, false, true, prompt, nullptr,
                              counts),
            kSimErrorFull);
  EXPECT_EQ(counts, (CopyCounts{0, 1, 0, 2}));
}

// Records what the copies read and write of an entry's USIM fields.
class RecordingExtras : public UsimExtras {
 public:
  std::vector<uint32_t> reads;
  std::vector<std::tuple<uint32_t, bool, std::u16string, std::u16string>> writes;
  // The index is made part of phone2, so a value found in a contact shows which entry it was read
  // from: index 4 gives "24". This works for indexes of one digit.
  void Read(uint32_t index, std::u16string& phone2, std::u16string& phone3, std::u16string& email) override {
    reads.push_back(index);
    phone2 = u"2" + std::u16string(1, static_cast<char16_t>(u'0' + index));
    phone3 = u"3";
    email = u"e@x";
  }
  // `existing` tells an overwritten entry from one newly written. The views are copied into
  // strings because they need not outlive the call.
  void Write(uint32_t index, bool existing, std::u16string_view phone2, std::u16string_view email) override {
    writes.emplace_back(index, existing, std::u16string(phone2), std::u16string(email));
  }
};

// Covers both directions. From the SIM, the second number becomes the business phone, the third
// the home phone, and the email goes to the first slot. To the SIM, "Bob" is written as an
// existing entry at index 1 and "Cid" as a new one at index 2; fields the row lacks are passed on
// as empty text.
TEST_F(ContactsCopyTest, UsimFieldsTravelWithTheEntries) {
  RecordingExtras extras;
  ScriptedPrompt prompt;
  CopyCounts counts;
  ASSERT_TRUE(CopySimToContacts({{4, u"Ann", u"1"}}, true, prompt, &extras, counts));
  EXPECT_EQ(extras.reads, std::vector<uint32_t>{4});
  Contact got;
  ASSERT_EQ(contacts_.Find(u"Ann", platform::pim::kMatchFileAs, &got), S_OK);
  EXPECT_EQ(got.phone(Phone::kBusiness), u"24");
  EXPECT_EQ(got.phone(Phone::kHome), u"3");
  EXPECT_EQ(got.email[0], u"e@x");

  sim_.entries[1] = {u"1", 0, 1, u"Bob"};
  OpenSim();
  std::vector<PhonebookRow> phonebook = {{1, u"Bob", u"1"}};
  prompt.answers = {{true, false}};
  ContactRow bob = Row(u"Bob", u"5");
  bob.number2 = u"55";
  ContactRow cid = Row(u"Cid", u"6");
  cid.email = u"c@x";
  ASSERT_EQ(CopyContactsToSim(store_, phonebook, {bob, cid}, false, true, prompt, &extras, counts), 0u);
  ASSERT_EQ(extras.writes.size(), 2u);
  EXPECT_EQ(extras.writes[0], std::make_tuple(1u, true, std::u16string(u"55"), std::u16string()));
  EXPECT_EQ(extras.writes[1], std::make_tuple(2u, false, std::u16string(), std::u16string(u"c@x")));
}

}  // namespace
}  // namespace cardkeeper
