// The enrolment form body, the request id of an answer, the server field and the pickup answer's
// Base64.
#include "radio/tools/wifiprefs/enrollment.h"
#include "radio/tools/wifiprefs/enroller.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace wifiprefs {
namespace {

TEST(Enrollment, Base64InLinesOfSixtyFour) {
  EXPECT_EQ(Base64Lines(""), "");
  EXPECT_EQ(Base64Lines("f"), "Zg==\r\n");
  EXPECT_EQ(Base64Lines("fo"), "Zm8=\r\n");
  EXPECT_EQ(Base64Lines("foo"), "Zm9v\r\n");
  EXPECT_EQ(Base64Lines(std::string("\xfb\xff\xbf", 3)), "+/+/\r\n");
  const std::string lines = Base64Lines(std::string(60, 'a'));  // 80 characters
  EXPECT_EQ(lines.size(), 80u + 4u);
  EXPECT_EQ(lines.substr(64, 2), "\r\n");
  EXPECT_EQ(lines.substr(82), "\r\n");
}

TEST(Enrollment, FormBodyEscapesAndEndsWithTheAttributes) {
  const std::string base64 = "AB+/\r\nCD==\r\n";
  EXPECT_EQ(RequestFormBody(base64, "ClientAuth").value(),
            "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=AB%2B%2F\r\nCD%3D%3D"
            "&CertAttrib=CertificateTemplate%3aClientAuth%0D%0A");
  // An empty template leaves out both its name and its line break; attributes follow as given.
  EXPECT_EQ(RequestFormBody(base64, "", "X%3aY").value(),
            "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=AB%2B%2F\r\nCD%3D%3D&CertAttrib=X%3aY");
  // Two line breaks at the end go; a third stays, and the text itself is never cut.
  EXPECT_EQ(RequestFormBody("AB\r\n\r\n\r\n", "").value(),
            "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=AB\r\n&CertAttrib=");
  EXPECT_EQ(RequestFormBody("ABCD", "").value(),
            "TargetStoreFlags=0&Mode=newreq&SaveCert=yes&CertRequest=ABCD&CertAttrib=");
  EXPECT_FALSE(RequestFormBody("A", "ClientAuth"));
  EXPECT_FALSE(RequestFormBody("", "ClientAuth"));
}

TEST(Enrollment, RequestIdOfTheAnswer) {
  const std::string answer =
      "<html><a href=\"certnew.cer?ReqID=17&amp;Enc=b64\">Download certificate</a>"
      "<a href=\"certnew.p7b?ReqID=17&amp;Enc=b64\">chain</a></html>";
  ASSERT_EQ(ScrapeRequestId(answer), 17);
  EXPECT_EQ(ChainPickupPath(17), "/certsrv/certnew.p7b?ReqId=17&Enc=b64");
  struct Row {
    const char* legend;
    std::string answer;
  };
  const Row refused[] = {
      {"no link", "<html>certnew.p7b?ReqID=17&</html>"},
      {"no equals sign", "certnew.cer?ReqID17&"},
      {"no ampersand", "certnew.cer?ReqID=17"},
      {"empty id", "certnew.cer?ReqID=&x"},
      {"not a number", "certnew.cer?ReqID=1x7&"},
      {"negative", "certnew.cer?ReqID=-17&"},
      {"too long", "certnew.cer?ReqID=1234567890&"},
      {"empty answer", ""},
  };
  for (const Row& r : refused) EXPECT_FALSE(ScrapeRequestId(r.answer)) << r.legend;
  EXPECT_EQ(ScrapeRequestId("certnew.cer?ReqID=999999999&"), 999999999);
}

TEST(Enrollment, ServerFieldGivesHostAndPort) {
  struct Case {
    const char16_t* field;
    const char16_t* host;  // null: refused
    INTERNET_PORT port;
  };
  const Case cases[] = {
      {u"ca.example", u"ca.example", 443},  {u"ca.example:8443", u"ca.example", 8443},
      {u"10.0.0.1:1", u"10.0.0.1", 1},      {u"[::1]", u"::1", 443},
      {u"[::1]:444", u"::1", 444},          {u"fe80::1", u"fe80::1", 443},
      {u"", nullptr, 0},                    {u":80", nullptr, 0},
      {u"ca:", nullptr, 0},                 {u"ca:0", nullptr, 0},
      {u"ca:65536", nullptr, 0},            {u"ca:8x", nullptr, 0},
      {u"[::1", nullptr, 0},                {u"[::1]x", nullptr, 0},
      {u"[]:80", nullptr, 0},               {u"ca:99999999999999999999", nullptr, 0},
  };
  for (const Case& c : cases) {
    const auto split = SplitServer(c.field);
    SCOPED_TRACE(std::string(std::u16string_view(c.field).begin(), std::u16string_view(c.field).end()));
    if (c.host == nullptr) {
      EXPECT_FALSE(split.has_value());
    } else {
      ASSERT_TRUE(split.has_value());
      EXPECT_EQ(split->first, c.host);
      EXPECT_EQ(split->second, c.port);
    }
  }
}

TEST(Enrollment, PickupAnswerBase64AfterTheFirstLine) {
  struct Case {
    std::string answer;
    std::optional<std::string> der;
  };
  const Case cases[] = {
      {"-----BEGIN PKCS7-----\r\nZm9v\r\nYmFy\r\n", "foobar"},
      {"x\r\n Zm 9v\tYg==\r\n", "foob"},
      {"x\r\nZm8=", "fo"},
      {"x\r\n", ""},
      {"Zm9v", std::nullopt},                        // no line break before it
      {"x\r\nZm9v\r\n-----END PKCS7-----", std::nullopt},
      {"x\r\nZm9", std::nullopt},                    // cut
      {"x\r\nZ===", std::nullopt},                   // too much padding
      {"x\r\nZg==Zm9v", std::nullopt},               // data after the padding
      {"x\r\nZ=g=", std::nullopt},
      {std::string("x\r\nZm9v\0", 8), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(DecodePickupAnswer(c.answer), c.der);
  }
}

}  // namespace
}  // namespace wifiprefs
