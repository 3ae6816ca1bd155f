// Recipient addresses as tables: e-mail shapes, valid e-mail addresses and phone numbers, the
// comparison form with TelMatchLength, display forms, splitting, alpha tags, subjects; the
// country codes against python3-phonenumbers.
#include <gtest/gtest.h>

#include <string>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/store/addresses.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

// The tests write their settings here before calling the functions whose behaviour depends on
// them.
constexpr const char16_t* kUiKey = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

// Each test gets its own device. TearDown runs while device_ still exists, so the global object
// and the registry store are closed before the device goes away.
class AddressesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    VKD_Global::DestroyGlobal();
    platform::reg::CloseStore();
  }
  // ASSERT_EQ needs a void function and leaves only this helper, so a failed write is recorded but
  // the test goes on.
  static void Number(const char16_t* name, DWORD value) {
    ASSERT_EQ(WriteDwordValue(HKEY_LOCAL_MACHINE, kUiKey, name, value, false), 1);
  }
  static void String(const char16_t* name, const char16_t* value) {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kUiKey, name, value), ERROR_SUCCESS);
  }
  platform::testing::TestDevice device_;
};

TEST_F(AddressesTest, EmailShapesAndValidAddresses) {
  struct Case {
    const char16_t* address;
    int shape, valid;
  } cases[] = {
      {u"ann@example.com", 1, 1},   {u"ann@@example.com", 0, 0}, {u"a@b@example.com", 0, 0},
      {u"@example.com", 0, 0},      {u"example.com@", 0, 0},     {u"ann@.example.com", 0, 0},
      {u"ann@example.com.", 0, 0},  {u".ann@example.com", 0, 0}, {u"ann..b@example.com", 0, 0},
      {u"annexample.com", 0, 0},    {u"a@b", 0, 0},              {u"ann b@example.com", 1, 0},
      {u"ann;b@example.com", 1, 0}, {u"ann\"@example.com", 1, 0}, {u"an(n)@example.com", 1, 0},
      {u"ann@example\tcom", 1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsEmailShape(c.address), c.shape) << platform::ToUtf8(c.address);
    EXPECT_EQ(IsEmailAddress(c.address, true), c.valid) << platform::ToUtf8(c.address);
  }
  // The length bounds: at least 5 whatever the setting, at most the setting.
  Number(u"MaxEmailChars", 10);
  // The address has 15 characters against a limit of 10. It fails with true and passes with false
  // on the next line, so the second argument decides whether the limit applies.
  EXPECT_EQ(IsEmailAddress(u"ann@example.com", true), 0);
  EXPECT_EQ(IsEmailAddress(u"ann@example.com", false), 1);
  // Five characters is exactly the lower bound. "a@b" has three and stays refused below even with
  // MinEmailChars set to 1.
  EXPECT_EQ(IsEmailShape(u"a@b.c"), 1);
  Number(u"MinEmailChars", 1);
  EXPECT_EQ(IsEmailShape(u"a@b"), 0);
  EXPECT_EQ(IsEmailShape(std::u16string(200, u'a') + u"@b.com"), 0);
}

// Parentheses may follow one another but not nest or be empty, and one left open is accepted, as
// in "12(345". A hyphen needs a digit on both sides. Twenty digits pass and twenty-one fail.
TEST_F(AddressesTest, PhoneNumbers) {
  struct Case {
    const char16_t* number;
    int valid;
  } cases[] = {
      {u"+1(234)567-8901", 1}, {u"+(", 0},         {u"-12345", 0},         {u"12345-", 0},    {u"123--45", 0},
      {u"(123)45", 1},          {u"12(3)4(5)6", 1}, {u"1(2(3))", 0},        {u"123()4", 0},    {u"12(3-)4", 0},
      {u"12 345", 0},           {u"+12", 0},        {u"+(12)3456", 1},      {u"+a1234", 0},    {u"12(345", 1},
      {u"12", 0},               {u"12345678901234567890", 1}, {u"123456789012345678901", 0}, {u"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPhoneNumber(c.number, true), c.valid) << platform::ToUtf8(c.number);
  // The same "12" is refused in the table, so false lifts the lower bound on the length.
  EXPECT_EQ(IsPhoneNumber(u"12", false), 1);
}

TEST_F(AddressesTest, ComparisonFormsAndPositions) {
  // By default the last nine digits count. "+8613912345678" and "013912345678" both end in
  // 912345678 and so compare equal, while a number of eight digits is kept whole.
  std::u16string a = u"+8613912345678", b = u"013912345678", c = u"12345678";
  ComparisonForm(&a);
  ComparisonForm(&b);
  ComparisonForm(&c);
  EXPECT_EQ(a, u"912345678");
  EXPECT_EQ(a, b);
  EXPECT_EQ(c, u"12345678");
  std::u16string mail = u"Ann@Example.com;";
  ComparisonForm(&mail);
  // An e-mail address loses the trailing separator but keeps its case.
  EXPECT_EQ(mail, u"Ann@Example.com");
  bool found = false;
  EXPECT_EQ(Position(u";x@y.com;;+44 7700 900123;0013912345678", u"+8613912345678", &found), 2);
  EXPECT_TRUE(found);
  EXPECT_EQ(Position(u"x@y.com", u"z@y.com", &found), -1);
  EXPECT_FALSE(found);
  Number(u"TelMatchLength", 4);
  std::u16string d = u"99995678";
  ComparisonForm(&d);
  EXPECT_EQ(d, u"5678");
}

// Both modes of TidyList drop leading and repeated separators or have none to drop; with true, a
// missing final separator is added.
TEST_F(AddressesTest, ListsSplitTidyAndDisplay) {
  std::u16string list = u";;a;;;b;";
  TidyList(&list, false);
  EXPECT_EQ(list, u"a;b;");
  list = u"a;b";
  TidyList(&list, true);
  EXPECT_EQ(list, u"a;b;");
  EXPECT_EQ(CountElements(u";;a;;b;c"), 3);
  std::vector<std::u16string> parts;
  EXPECT_EQ(SplitList(&parts, u"a;;b;c;", 3), 1);
  EXPECT_EQ(parts, (std::vector<std::u16string>{u"a", u"b", u"c"}));
  // Too few elements make the split fail, and the three parts left from the call before are
  // cleared, so a caller never sees stale ones.
  EXPECT_EQ(SplitList(&parts, u"a;b", 3), 0);
  EXPECT_TRUE(parts.empty());
  std::u16string shown;
  DisplayForm(u";;12345;", &shown, true, true);
  EXPECT_EQ(shown, u"12345");
  // The address is taken out of the angle brackets and loses its blanks, hyphen and parentheses.
  // The plus sign stays, and the final separator goes.
  std::u16string normal = u"Ann <+1 (234) 567-8901>;x@y.com;";
  NormaliseList(&normal);
  EXPECT_EQ(normal, u"+12345678901;x@y.com");
  normal = u"(0) 12-3";
  NormaliseAddress(&normal);
  EXPECT_EQ(normal, u"0123");
}

// A contact lookup that knows one phone number and one e-mail address, so every other address
// shows how an unknown one is displayed.
class Contacts final : public ContactLookup {
 public:
  bool ByPhone(std::u16string_view address, ContactMatch* match) override {
    // An int is thrown, which a handler for std::exception would not catch. DisplayForm is
    // expected to carry on and show the address as it stands.
    if (address == u"throw") throw 1;
    if (address != u"12345") return false;
    match->name = u"Bob";
    return true;
  }
  bool ByEmail(std::u16string_view address, ContactMatch* match) override {
    if (address != u"ann@example.com") return false;
    match->name = u"Ann";
    return true;
  }
  bool ByOther(std::u16string_view, ContactMatch*) override { return false; }
};

TEST_F(AddressesTest, DisplayFormsWithTheContactLookup) {
  Contacts contacts;
  VKD_Global* global = VKD_Global::GetGlobal();
  global->contact_lookup = &contacts;
  global->strings[3] = u" (M)";
  global->strings[4] = u" (E)";
  std::u16string out;
  // The first flag asks for the quoted name with its address, and the second adds the mark from
  // strings 3 or 4. With neither, only the name is shown. Addresses without a contact stay bare in
  // this form.
  DisplayForm(u"12345;ann@example.com;777;throw", &out, true, false);
  EXPECT_EQ(out, u"\"Bob\"<12345>;\"Ann\"<ann@example.com>;777;throw");
  DisplayForm(u"12345;ann@example.com", &out, false, true);
  EXPECT_EQ(out, u"Bob (M);Ann (E)");
  DisplayForm(u"12345", &out, false, false);
  EXPECT_EQ(out, u"Bob");
  // The global keeps a plain pointer and outlives this local object, since TearDown destroys it
  // only after the test body has returned.
  global->contact_lookup = nullptr;
}

TEST_F(AddressesTest, AlphaTagsMapBothWays) {
  String(u"AlphaTag", u"VMAIL");
  String(u"AlphaTagDispTxt", u"Voicemail");
  std::u16string list = u"a;VMAIL;b";
  // Only the element equal to the tag is replaced, and the rewritten list ends in a separator.
  TagToDisplay(&list);
  EXPECT_EQ(list, u"a;Voicemail;b;");
  DisplayToTag(&list);
  EXPECT_EQ(list, u"a;VMAIL;b;");
  // The display text is no phone number to strip.
  std::u16string text = u"Voicemail";
  NormaliseAddress(&text);
  EXPECT_EQ(text, u"VMAIL");
}

// Kinds 1 and 2 give the reply prefix, 4 gives the forward prefix, and 3 leaves the subject alone.
// An old prefix is replaced whatever its case, but the colon in "a:b" does not make "a" a prefix.
TEST_F(AddressesTest, ReplyAndForwardSubjects) {
  struct Case {
    int kind;
    const char16_t* subject;
    const char16_t* result;
  } cases[] = {
      {1, u"hello", u"RE:hello"},        {2, u"RE:hello", u"RE:hello"},  {1, u"  re:hello", u"RE:hello"},
      {1, u"FW:hello", u"RE:hello"},     {4, u"Re:hello", u"FW:hello"}, {3, u"hello", u"hello"},
      {1, u"", u"RE:"},                  {1, u"a:b", u"RE:a:b"},
  };
  for (const Case& c : cases) {
    std::u16string subject = c.subject;
    ReplyForwardSubject(c.kind, u"FW:", u"RE:", &subject);
    EXPECT_EQ(subject, c.result) << platform::ToUtf8(c.subject);
  }
  Number(u"NeedAddSpaceAfterFwRe", 1);
  std::u16string subject = u"RE: hello";
  ReplyForwardSubject(1, u"FW:", u"RE:", &subject);
  EXPECT_EQ(subject, u"RE: hello");
  subject = std::u16string(5000, u'x');
  ReplyForwardSubject(4, u"FW:", u"RE:", &subject);
  // 5000 characters plus "FW:" and the added blank make 5004, so a long subject is not cut.
  EXPECT_EQ(subject.size(), 5004u);
}

TEST_F(AddressesTest, TheCountryCodesAgreeWithPhonenumbers) {
  std::string codes;
  for (const char16_t* code : kCountryCodes) codes += platform::ToUtf8(code) + " ";
  // For each code: whether it is a calling code, and a national number of one of its regions.
  const std::string script =
      "import phonenumbers as p\n"
      "for c in '" + codes + "'.split():\n"
      "  r = p.region_code_for_country_code(int(c))\n"
      "  e = p.example_number(r) if r != 'ZZ' else None\n"
      "  if e is None and r == '001': e = p.example_number_for_non_geo_entity(int(c))\n"
      "  print(c, r, p.national_significant_number(e) if e else '-')\n";
  int status = 0;
  // The shell receives the script inside double quotes, so the Python text may use only single
  // quotes.
  const std::string out = platform::testing::RunCommand("/usr/bin/python3 -c \"" + script + "\"", &status);
  ASSERT_EQ(status, 0) << out;
  size_t at = 0;
  int checked = 0;
  for (const char16_t* code : kCountryCodes) {
    const size_t end = out.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    const std::string c = platform::ToUtf8(code);
    // The blank is part of the comparison, so code 1 can't be taken for a line that starts with
    // 12.
    ASSERT_EQ(line.substr(0, c.size() + 1), c + " ") << line;
    // 671 (Guam) has dialled as +1 671 since 1997; the table keeps it for the numbers written
    // the old way.
    if (c == "671") {
      // The library answers ZZ for a number that is not a calling code.
      EXPECT_NE(line.find(" ZZ "), std::string::npos) << line;
      continue;
    }
    EXPECT_EQ(line.find(" ZZ "), std::string::npos) << "not a calling code: " << line;
    const std::string national = line.substr(line.rfind(' ') + 1);
    // A code without an example number can't be tried, and it is left out of the count.
    if (national == "-") continue;
    std::u16string number = u"+" + std::u16string(code) + platform::ToUtf16(national);
    StripCountryCode(&number);
    EXPECT_EQ(platform::ToUtf8(number), national) << line;
    ++checked;
  }
  // The exact count shows up examples that went missing, which the loop alone would pass over. It
  // changes with the table and with the library's data.
  EXPECT_EQ(checked, 125);
  // Without a plus sign nothing is stripped. "+0123" stays whole too, as no calling code begins
  // with 0.
  std::u16string none = u"0800123";
  StripCountryCode(&none);
  EXPECT_EQ(none, u"0800123");
  std::u16string unknown = u"+0123";
  StripCountryCode(&unknown);
  EXPECT_EQ(unknown, u"+0123");
}

}  // namespace
}  // namespace messaging::voicemail
