// URL cracking through the internet library stand-in (\Windows\Wininet.dll): canonical forms, and
// the cracked parts of each against python's urllib.parse of the same canonical URL.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/framework/url.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/net/wininet.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail::testing {
namespace {

using UrlTest = EngineDeviceTest;

// Looks up InternetCanonicalizeUrlW in the module handle kept in VKD_Global, so LoadWinINet must
// have succeeded before this is called. On entry length is the room in the buffer, in characters;
// on success it is the length of the text without its terminator, and so it can size the returned
// string. A failed call gives "(failed)", which matches none of the expected canonical forms.
std::u16string Canonical(const char16_t* url, DWORD flags) {
  using Fn = BOOL (*)(LPCWSTR, LPWSTR, LPDWORD, DWORD);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(VKD_Global::GetGlobal()->wininet, "InternetCanonicalizeUrlW"));
  char16_t buffer[512];
  DWORD length = 512;
  return fn(url, buffer, &length, flags) ? std::u16string(buffer, length) : u"(failed)";
}

TEST_F(UrlTest, CanonicalFormsAndCrackedPartsAgreeWithPython) {
  Link("Wininet.dll", "Wininet.Dll");
  ASSERT_EQ(VKD_Global::LoadWinINet(), 1);
  struct Case {
    const char16_t* url;
    const char16_t* canonical;
    // Scheme number CrackUrl must report. A scheme the library has no number for, such as wap,
    // gives -1, yet the URL still cracks and the call returns 1.
    int scheme;
  } cases[] = {
      {u"http://www.example.com/index.html", u"http://www.example.com/index.html", 3},
      {u"HTTPS://User:Pw@Host.Example:8443/a/b?x=1#top", u"https://User:Pw@Host.Example:8443/a/b?x=1#top", 4},
      {u"ftp://files.example.org/pub/../x.txt", u"ftp://files.example.org/x.txt", 1},
      {u"http://host/a b/./c", u"http://host/a%20b/c", 3},
      {u"gopher://g.example/1", u"gopher://g.example/1", 2},
      {u"socks://proxy:1081", u"socks://proxy:1081", 8},
      {u"mailto:someone@example.com", u"mailto:someone@example.com", 7},
      {u"news:comp.lang.c", u"news:comp.lang.c", 6},
      {u"file://host/dir/f.txt", u"file://host/dir/f.txt", 5},
      {u"wap://portal.example/x", u"wap://portal.example/x", -1},
  };
  for (const auto& c : cases) {
    const std::string url8 = platform::ToUtf8(c.url);
    EXPECT_EQ(Canonical(c.url, 0), c.canonical) << url8;
    // Each length field goes in as the capacity of its buffer and comes back as the number of
    // characters copied. The strings compared below are built from those counts, not from
    // terminators.
    char16_t host[128], user[64], password[64], path[256];
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszHostName = host;
    parts.dwHostNameLength = 128;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 64;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 64;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 256;
    int scheme = 0;
    WORD port = 0;
    // Fatal on failure, because the buffers are uninitialized until the call succeeds.
    ASSERT_EQ(CrackUrl(c.url, &parts, &scheme, &port, 0), 1) << url8;
    EXPECT_EQ(scheme, c.scheme) << url8;
    const std::string canonical8 = platform::ToUtf8(c.canonical);
    int status = 0;
    // Prints host, port, user, password and path joined by "|". urlsplit reports no port when the
    // URL names none, so the small table supplies the default and other schemes such as mailto or
    // wap give 0. Script and URL each sit in single quotes for the shell, so a new case must not
    // contain one.
    const std::string python = platform::testing::RunCommand(
        "python3 -c 'import sys, urllib.parse as p; s=p.urlsplit(sys.argv[1]); d={\"http\":80,\"https\":443,\"ftp\":21,"
        "\"gopher\":70,\"socks\":1080}; print(\"|\".join([s.hostname or \"\", str(s.port if s.port is not None else "
        "d.get(s.scheme,0)), s.username or \"\", s.password or \"\", s.path]))' '" + canonical8 + "'",
        &status);
    ASSERT_EQ(status, 0) << python;
    // Only the host is lowered, since urlsplit lowers the hostname but keeps the case of user and
    // password. The HTTPS case must give "host.example|8443|User|Pw|/a/b" on both sides: the path
    // stops before the query and the fragment. The final line end matches the one print adds.
    const std::string ours = platform::ToUtf8(platform::ToLower(std::u16string(host, parts.dwHostNameLength))) + "|" +
                             std::to_string(port) + "|" + platform::ToUtf8(std::u16string(user, parts.dwUserNameLength)) +
                             "|" + platform::ToUtf8(std::u16string(password, parts.dwPasswordLength)) + "|" +
                             platform::ToUtf8(std::u16string(path, parts.dwUrlPathLength)) + "\n";
    EXPECT_EQ(ours, python) << url8;
  }
}

TEST_F(UrlTest, SmallBuffersBadUrlsAndAMissingLibrary) {
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof(parts);
  // A value that no failing call writes, so the check below shows that scheme is left alone while
  // the library is not loaded.
  int scheme = 5;
  EXPECT_EQ(CrackUrl(u"http://a/", &parts, &scheme, nullptr, 0), 0);  // no library yet
  EXPECT_EQ(scheme, 5);
  Link("Wininet.dll", "Wininet.Dll");
  EXPECT_EQ(CrackUrl(u"http://a/", nullptr, &scheme, nullptr, 0), 0);
  // Once the library is there, a URL it refuses sets scheme to -1. The cases are a missing scheme,
  // an empty host, a port above 65535 and a scheme that starts with a digit.
  for (const char16_t* bad : {u"no scheme here", u"http://", u"http://h:99999/", u"1http://x/"}) {
    EXPECT_EQ(CrackUrl(bad, &parts, &scheme, nullptr, 0), 0) << platform::ToUtf8(bad);
    EXPECT_EQ(scheme, -1);
  }
  // A canonical URL longer than the first buffer: asked again at the size the library wants.
  const std::u16string long_url = u"http://host/" + std::u16string(3000, u'a');
  WORD port = 0;
  parts = URL_COMPONENTSW{};
  parts.dwStructSize = sizeof(parts);
  parts.dwHostNameLength = 1;  // a pointer into the URL: cleared once the canonical text is gone
  EXPECT_EQ(CrackUrl(long_url.c_str(), &parts, &scheme, &port, 0), 1);
  EXPECT_EQ(scheme, 3);
  // The URL names no port, so 80 is the default that goes with http.
  EXPECT_EQ(port, 80);
  EXPECT_EQ(parts.lpszHostName, nullptr);
  // The count for "host" stays valid even though the pointer was cleared.
  EXPECT_EQ(parts.dwHostNameLength, 4u);
  // A buffer too small for a component fails with 122 and the size needed.
  auto crack = reinterpret_cast<BOOL (*)(LPCWSTR, DWORD, DWORD, URL_COMPONENTSW*)>(
      GetProcAddress(VKD_Global::GetGlobal()->wininet, "InternetCrackUrlW"));
  char16_t tiny[2];
  parts = URL_COMPONENTSW{};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = tiny;
  parts.dwHostNameLength = 2;
  EXPECT_FALSE(crack(u"http://longhost/", 0, 0, &parts));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // The needed size counts the terminator: 8 letters of "longhost" plus 1. A successful call
  // reports the length without it.
  EXPECT_EQ(parts.dwHostNameLength, 9u);
}

}  // namespace
}  // namespace messaging::voicemail::testing
