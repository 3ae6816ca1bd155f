// Toolkit error records: stored code, assembled text, cut at the record's size, printing by mask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip/error.h"

namespace sip {
namespace {

// Checks how an error record is filled and when its text is also printed. The fixture installs a
// mask of 0 and a printer that captures nothing, so the printer reaches the test's vector through
// this pointer, which is set only between SetUp and TearDown.
std::vector<std::string>* g_printed = nullptr;

class ErrorRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    g_printed = &printed_;
    errorReporting() = {0, [](const char* t) { g_printed->push_back(t); }};
  }
  void TearDown() override {
    // The printer is removed before the pointer is cleared, so it can't be called while g_printed
    // is null.
    errorReporting() = {};
    g_printed = nullptr;
  }
  std::vector<std::string> printed_;
};

TEST_F(ErrorRecord, KeepsTheCodeWhateverTheMask) {
  Uak_st_error rec;
  uak_fn_setError(kErrorLevelMajor, 2024, "x", &rec);
  EXPECT_EQ(rec.code, 2024u);  // not reset to 2016
  EXPECT_STREQ(rec.text, "UAK_ERROR - Send Failed\nMAJOR:x\n");
  EXPECT_TRUE(printed_.empty());
  errorReporting().mask = kErrorLevelMajor;
  uak_fn_setError(kErrorLevelMajor, 2024, "x", &rec);
  ASSERT_EQ(printed_.size(), 1u);
  EXPECT_EQ(printed_[0], "UAK_ERROR - Send Failed\nMAJOR:x\n");
}

TEST_F(ErrorRecord, RangeTextlessCodesAndCutting) {
  Uak_st_error rec;
  // Both codes are out of range: the record gets kErrInvalidType instead of the number passed, and
  // the complaint is printed even though the mask is still 0.
  for (std::uint32_t bad : {1999u, 2118u}) {
    SCOPED_TRACE(bad);
    uak_fn_setError(kErrorLevelMinor, bad, nullptr, &rec);
    EXPECT_EQ(rec.code, kErrInvalidType);
  }
  EXPECT_EQ(printed_.back(), "UAK_ERROR - uak_fn_setError( ): Invalid error type");
  errorReporting().mask = kErrorLevelCritical;
  // 2115 is accepted but has no text of its own, so the record starts with the bare newline.
  uak_fn_setError(kErrorLevelCritical, 2115, "m", &rec);
  EXPECT_STREQ(rec.text, "\nCRITICAL:m\n");
  EXPECT_STREQ(errorText(2097), "UAK_ERROR: session Timer error");
  std::string longText(500, 'a');
  uak_fn_setError(kErrorLevelMinor, 2017, longText.c_str(), &rec);
  EXPECT_EQ(std::string(rec.text).size(), kErrorTextSize - 1);
  EXPECT_EQ(std::string(rec.text).substr(0, 25), "UAK_ERROR - Parser error\n");
  uak_fn_setError(kErrorLevelMinor, 2017, nullptr, nullptr);
  EXPECT_EQ(printed_.back(), "UAK_ERROR - uak_fn_setError( ): Invalid parameter passed to function");
}

}  // namespace
}  // namespace sip
