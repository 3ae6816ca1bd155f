// Link detection over the internet library stand-in (\Windows\Wininet.dll): the recognition rules
// as one table, the token and prefix rules, the settings that bound e-mail and phone lengths,
// and the address parts of every web link against python's urllib.parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/framework/url.h"
#include "messaging/voicemail/text/links.h"
#include "platform/kernel/text.h"
#include "platform/net/wininet.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail::testing {
namespace {

class LinksTest : public EngineDeviceTest {
 protected:
  void SetUp() override {
    EngineDeviceTest::SetUp();
    Link("Wininet.dll", "Wininet.Dll");
  }
  static std::string Describe(const LinkList& links) {
    std::string out;
    for (const LinkRecord& link : links) {
      if (!out.empty()) out += " | ";
      out += std::to_string(link.type) + " " + std::to_string(link.start) + "-" + std::to_string(link.end) + " " +
             platform::ToUtf8(link.address) + " [" + platform::ToUtf8(link.display) + "]";
    }
    return out;
  }
  static std::string Detect(std::u16string_view text) {
    LinkList links;
    DetectLinks(links, text, true);
    return Describe(links);
  }
  static void SetNumber(const char16_t* name, DWORD value) {
    for (const NumberSettingRow& row : NumberSettingTable()) {
      if (row.name != nullptr && std::u16string_view(row.name) == name) {
        ASSERT_EQ(WriteDwordValue(row.root, row.key, row.name, value, false), 1);
        return;
      }
    }
    FAIL() << "no setting";
  }
  static void SetString(const char16_t* name, const char16_t* value) {
    for (const StringSettingRow& row : StringSettingTable()) {
      if (row.name != nullptr && std::u16string_view(row.name) == name) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(row.root, row.key, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
        const std::u16string text(value);
        RegSetValueEx(key, row.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        RegCloseKey(key);
        return;
      }
    }
    FAIL() << "no setting";
  }
};

TEST_F(LinksTest, RecognitionRules) {
  struct Case {
    const char16_t* text;
    const char* links;
  } cases[] = {
      // A www token with a full stop at the very end: the stop is not part of the link.
      {u"see www.example.com.", "4 4-18 http://www.example.com [www.example.com]"},
      {u"+1(234)567-8901", "11 0-14 +1(234)567-8901 [+1(234)567-8901]"},
      // Blanks end tokens: the written-out form gives the area code and the number, not "+1".
      {u"+1 (234) 567-8901", "11 3-7 (234) [(234)] | 11 9-16 567-8901 [567-8901]"},
      {u"123 4567", "11 0-2 123 [123] | 11 4-7 4567 [4567]"},
      {u"12 4567", "11 3-6 4567 [4567]"},
      {u"mail me@example.com, now", "10 5-18 me@example.com [me@example.com]"},
      {u"ab@cd", "10 0-4 ab@cd [ab@cd]"},
      {u"@abcde", ""},
      {u"abc@.de", ""},
      {u"a@b@cd.e", ""},
      {u"http://host.example:8080/x", "4 0-18 http://host.example [http://host.example]"},
      {u"rtsp://", ""},
      {u"RTSP://x/y", "2 0-9 RTSP://x/y [RTSP://x/y]"},
      // A prefix inside a token starts the next one.
      {u"abchttp://x.org", "4 3-14 http://x.org [http://x.org]"},
      {u"ftp://a", ""},
      {u"ftp://ab", "1 0-7 ftp://ab [ftp://ab]"},
      {u"http:///x", ""},
      {u"wsp://gw.example/p", "8 0-17 wsp://gw.example/p [wsp://gw.example/p]"},
      {u"https://s.example/a?b", "5 0-20 https://s.example/a?b [https://s.example/a?b]"},
      {u"gopher://g.example/1", "3 0-19 gopher://g.example/1 [gopher://g.example/1]"},
      {u"file://h/f", "6 0-9 file://h/f [file://h/f]"},
      // The e-mail test comes before the schemes and takes the whole token.
      {u"mailto:x@example.com", "10 0-19 mailto:x@example.com [mailto:x@example.com]"},
      // mailto: without an at sign cracks to the mailto scheme, which is no web link.
      {u"mailto:someone", ""},
      {u"telnet://h.example", ""},
      // A group that closes at the end of the text belongs to the token.
      {u"(www.a.com)", "4 1-10 http://www.a.com) [www.a.com)]"},
      {u"(www.a.com) x", "4 1-10 http://www.a.com) [www.a.com)]"},
      {u"Wwww.b.org!", "4 0-10 http://Wwww.b.org! [Wwww.b.org!]"},
      {u"x www.c.net/p?q=1;y", "4 2-16 http://www.c.net/p?q=1 [www.c.net/p?q=1]"},
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Detect(c.text), c.links) << platform::ToUtf8(c.text);
}

TEST_F(LinksTest, TokensAndPrefixes) {
  struct Case {
    const char16_t* text;
    size_t end;
  } cases[] = {
      {u"abc def", 3},           {u"a.b", 3},          {u"a.", 1},           {u"a.-b", 1},
      {u"x(12)3", 6},            {u"(12)-3x", 7},      {u"(12)-x", 0},       {u"(ab)c", 4},
      {u"(1(2)", 0},             {u"(12)", 4},         {u"a(b", 1},          {u"http://a:b", 8},
      {u"xhttp://a", 1},         {u"www.www.a b", 9},  {u"semi;colon", 4},   {u"\x0100x", 0},
  };
  for (const Case& c : cases) {
    const std::u16string_view text(c.text);
    EXPECT_EQ(FindLinkTokenEnd(text.data(), text.size()), c.end) << platform::ToUtf8(text);
  }
  size_t length = 0;
  EXPECT_TRUE(StartsWithScheme(u"GOPHER://x", 10, &length));
  EXPECT_EQ(length, 9u);
  // The first prefix tried is not shorter than what remains: nothing else is tried.
  EXPECT_FALSE(StartsWithScheme(u"ftp://a", 7, &length));
  EXPECT_TRUE(StartsWithScheme(u"ftp://ab", 8, &length));
  EXPECT_EQ(length, 6u);
  EXPECT_FALSE(StartsWithWww(u"www.", 4, &length));
  EXPECT_TRUE(StartsWithWww(u"WWWW.x", 6, &length));
  EXPECT_EQ(length, 5u);
  for (char16_t c : std::u16string(u" \t;,'\")}{[]<>:\x1F\x100")) EXPECT_TRUE(IsLinkDelimiter(c)) << int(c);
  for (char16_t c : std::u16string(u"a(/.@-\xFF")) EXPECT_FALSE(IsLinkDelimiter(c)) << int(c);
}

TEST_F(LinksTest, EmailAndPhoneRules) {
  EXPECT_EQ(IsEmailAddress(u"abcd", true), 0);  // below five
  EXPECT_EQ(IsEmailAddress(u"a@b", false), 1);
  EXPECT_EQ(IsEmailAddress(u"abcdef", true), 0);  // no at sign
  EXPECT_EQ(IsEmailAddress(u"a.b@c", true), 1);
  EXPECT_EQ(IsEmailAddress(u"a..b@c", true), 0);
  EXPECT_EQ(IsEmailAddress(u"ab@c.", true), 0);
  EXPECT_EQ(IsEmailAddress(u"a b@c.d", true), 0);
  EXPECT_EQ(IsEmailAddress(std::u16string(48, u'a') + u"@b", true), 0);  // above MaxEmailChars
  EXPECT_TRUE(IsPhoneNumber(u"+(12)345", true));
  EXPECT_FALSE(IsPhoneNumber(u"+12", true));
  EXPECT_FALSE(IsPhoneNumber(u"+a2345", true));
  EXPECT_FALSE(IsPhoneNumber(u"12--34", true));
  EXPECT_FALSE(IsPhoneNumber(u"-1234", true));
  EXPECT_FALSE(IsPhoneNumber(u"1234-", true));
  EXPECT_FALSE(IsPhoneNumber(u"12()34", true));
  EXPECT_FALSE(IsPhoneNumber(u"(1(2))", true));
  EXPECT_TRUE(IsPhoneNumber(u"(123", true));  // a group left open is accepted
  EXPECT_FALSE(IsPhoneNumber(u"123456789012345678901", true));
  EXPECT_TRUE(IsPhoneNumber(u"123456789012345678901", false));

  SetNumber(u"MinPhoneChars", 6);
  SetNumber(u"MaxEmailChars", 6);
  EXPECT_EQ(Detect(u"12345 123456 ab@cde abc@def"), "11 6-11 123456 [123456] | 10 13-18 ab@cde [ab@cde]");
  // A setting below the fixed floor does not lower it.
  SetNumber(u"MinPhoneChars", 1);
  EXPECT_EQ(Detect(u"12"), "");
  // The alpha tag's text is not stripped, so its blanks make it no number.
  SetString(u"AlphaTag", u"12 34");
  EXPECT_FALSE(IsPhoneNumber(u"12 34", false));
  EXPECT_TRUE(IsPhoneNumber(u"12-34", false));
}

TEST_F(LinksTest, SchemesWithoutAPrefixAreClassifiedButNeverCandidates) {
  EXPECT_EQ(ClassifyUrl(u"socks://p.example:1081"), kLinkSocks);
  EXPECT_EQ(ClassifyUrl(u"news://n.example/comp.x"), kLinkNews);
  EXPECT_EQ(ClassifyUrl(u"mailto:someone"), kLinkEmail);
  EXPECT_EQ(ClassifyUrl(u"wap://portal.example/x"), kLinkNone);
  EXPECT_EQ(ClassifyUrl(u"WSP://gw"), kLinkWsp);
  EXPECT_EQ(ClassifyUrl(u"wsp://"), kLinkNone);
  EXPECT_EQ(Detect(u"socks://p.example news://n.example/x"), "");
}

TEST_F(LinksTest, NothingWithoutTheLibraryOrWhenDisabled) {
  LinkList links;
  links.push_back(LinkRecord{});
  DetectLinks(links, u"www.example.com", false);
  EXPECT_TRUE(links.empty());
  std::filesystem::remove(root_ / "Windows" / "Wininet.Dll");
  Link("VoicemailTestWininet.dll", "Wininet.Dll");  // one of the two functions
  EXPECT_EQ(Detect(u"www.example.com 1234"), "11 16-19 1234 [1234]");
  VKD_Global::DestroyGlobal();
  std::filesystem::remove(root_ / "Windows" / "Wininet.Dll");
  EXPECT_EQ(Detect(u"www.example.com"), "");
  EXPECT_EQ(VKD_Global::GetGlobal()->wininet, nullptr);
}

TEST_F(LinksTest, AddressPartsAgreeWithPython) {
  const std::u16string text =
      u"Go to www.Example.com/a/b, http://user:pw@host.example:81/p?x=1 or "
      u"ftp://files.example.org:2121/pub ; https://s.example gopher://g.example:71/1 "
      u"wsp://gw.example:9201/w";
  LinkList links;
  DetectLinks(links, text, true);
  // The colon before "pw" ends the first http token; the rest of it is an e-mail address.
  ASSERT_EQ(Describe(links),
            "4 6-24 http://www.Example.com/a/b [www.Example.com/a/b] | 4 27-37 http://user [http://user] | "
            "10 39-53 pw@host.example [pw@host.example] | 1 67-89 ftp://files.example.org [ftp://files.example.org] | "
            "5 102-118 https://s.example [https://s.example] | 3 120-137 gopher://g.example [gopher://g.example] | "
            "8 144-159 wsp://gw.example [wsp://gw.example]");
  ASSERT_EQ(VKD_Global::LoadWinINet(), 1);
  for (const LinkRecord& link : links) {
    if (link.type == kLinkEmail) continue;
    const std::string address = platform::ToUtf8(link.address);
    char16_t scheme_text[32], host[128];
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszScheme = scheme_text;
    parts.dwSchemeLength = 32;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 128;
    int scheme = 0;
    WORD port = 0;
    ASSERT_EQ(CrackUrl(link.address.c_str(), &parts, &scheme, &port, 0x2000000), 1) << address;
    const std::string ours = platform::ToUtf8(std::u16string(scheme_text, parts.dwSchemeLength)) + "|" +
                             platform::ToUtf8(platform::ToLower(std::u16string(host, parts.dwHostNameLength))) +
                             "|" + std::to_string(port) + "\n";
    int status = 0;
    const std::string python = platform::testing::RunCommand(
        "python3 -c 'import sys, urllib.parse as p; s=p.urlsplit(sys.argv[1]); d={\"http\":80,\"https\":443,"
        "\"ftp\":21,\"gopher\":70,\"socks\":1080,\"news\":0,\"wsp\":0}; print(\"|\".join([s.scheme, s.hostname or "
        "\"\", str(s.port if s.port is not None else d.get(s.scheme, 0))]))' '" +
            address + "'",
        &status);
    ASSERT_EQ(status, 0) << python;
    EXPECT_EQ(ours, python) << address;
    // The link covers its display text in the message.
    EXPECT_EQ(text.substr(link.start, link.end - link.start + 1), link.display) << address;
  }
}

TEST_F(LinksTest, LongAndManyTokensStayBounded) {
  std::u16string many;
  for (int i = 0; i < 3000; ++i) many += u"www.a" + platform::ToUtf16(std::to_string(i)) + u".com ";
  LinkList links;
  DetectLinks(links, many, true);
  EXPECT_EQ(links.size(), 3000u);
  std::u16string long_token(20000, u'w');
  long_token += u"@x";
  DetectLinks(links, long_token + u" " + std::u16string(5000, u'(') + u"www." + std::u16string(5000, u')'), true);
  // Only the innermost group closes: "(www.)" is one token.
  EXPECT_EQ(Describe(links), "4 25003-25007 http://www.) [www.)]");
}

}  // namespace
}  // namespace messaging::voicemail::testing
