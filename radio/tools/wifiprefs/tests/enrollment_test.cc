// The enrolment form body and the request id of an answer.
#include "radio/tools/wifiprefs/enrollment.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace wifiprefs
