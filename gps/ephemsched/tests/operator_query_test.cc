// The operator's answer as the RIL's result callback hands it over: the country code's field of
// the 80-byte record, kept and stored as `region` only when shorter than 3 characters; every
// answer, with or without a record, asks the window for timer 205.
#include "gps/ephemsched/operator_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gps/ephemsched/scheduler.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace gps::ephemsched {
namespace {

std::vector<uint8_t> OperatorRecord(const char* country, size_t country_bytes) {
  std::vector<uint8_t> record(80, 0);
  record[0] = 80;
  std::memcpy(record.data() + 56, "26201", 5);
  std::memcpy(record.data() + 72, country, country_bytes);
  return record;
}

TEST(OperatorQueryTest, TheCountryCodeIsKeptAndStoredOnlyWhenShorterThanThree) {
  struct Case {
    const char* what;
    uint32_t result_code;
    std::vector<uint8_t> record;
    std::string country;  // what the query keeps ("" still unknown)
    std::u16string region;
  };
  std::vector<uint8_t> short_record = OperatorRecord("DE", 2);
  short_record.resize(79);
  const Case cases[] = {
      {"two letters", 1, OperatorRecord("DE", 2), "DE", u"DE"},
      {"one letter", 1, OperatorRecord("X", 1), "X", u"X"},
      {"three letters", 1, OperatorRecord("DEU", 3), "UNKOWN", u"none"},
      {"the whole field, no terminator", 1, OperatorRecord("ABCDEFGH", 8), "UNKOWN", u"none"},
      {"an empty code", 1, OperatorRecord("", 0), "", u"none"},
      {"an error result", 3, OperatorRecord("DE", 2), "", u"none"},
      {"a record one byte short", 1, short_record, "", u"none"},
      {"no data", 1, {}, "", u"none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::testing::TestDevice device;
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = u"OperatorQueryTest";
    RegisterClass(&wc);
    HWND window = CreateWindow(u"OperatorQueryTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    {
      OperatorQuery query(window);
      query.Answered(c.result_code, c.record.data(), static_cast<uint32_t>(c.record.size()));
      EXPECT_EQ(query.country(), c.country);
    }
    EXPECT_EQ(platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"region", u"none"), c.region);
    MSG msg{};
    EXPECT_TRUE(PeekMessage(&msg, window, kOperatorAnswered, kOperatorAnswered, PM_REMOVE));
    DestroyWindow(window);
    platform::reg::CloseStore();
  }
}

}  // namespace
}  // namespace gps::ephemsched
