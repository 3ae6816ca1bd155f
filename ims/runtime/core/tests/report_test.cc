// Reporting hooks and printers, read back from the log file. The timestamp prefix is cut out
// of every line so that the texts compare exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ovx/log.h"
#include "ovx/printers.h"
#include "ovx/report.h"
#include "ovx/text_tables.h"
#include "ovx/sm.h"

namespace {

// Removes every "[d-m-y::h:m:s::ticks] " prefix.
std::string StripTimestamps(const std::string& in) {
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    if (in[i] == '[') {
      const std::size_t close = in.find("] ", i);
      // A bracket counts as a timestamp when the text up to "] " contains "::" and nothing but
      // digits, dashes and colons. Module tags such as "[CM]: " contain letters and stay in the
      // output.
      const std::string inner = close == std::string::npos ? "" : in.substr(i + 1, close - i - 1);
      if (!inner.empty() && inner.find("::") != std::string::npos &&
          inner.find_first_not_of("0123456789-:") == std::string::npos) {
        i = close + 2;
        continue;
      }
    }
    out += in[i++];
  }
  return out;
}

class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file carries the test's name, so different tests of this fixture do not write to the
    // same log.
    path_ = std::filesystem::temp_directory_path() /
            (std::string("ovx_report_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    ovx_mrm_init_glb_pdb(&glb_);
    glb_.log_mode = OVX_LOG_MODE_ON;
    // Attached before the string tables are initialised, because the trace and error tables belong
    // to this record.
    glb_.glb_data = &data_;
    ASSERT_EQ(ovx_sm_init_trace_strings(&glb_), OVX_SUCCESS);
    ASSERT_EQ(ovx_sm_init_error_strings(&glb_), OVX_SUCCESS);
    // Without this slot the filter checks would fail for lack of module data instead of testing
    // the settings.
    data_.module_data[OVX_INT_MODULE_SM] = &sm_;
    ovx_port_set_global_context(&glb_);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
  }
  void TearDown() override {
    // The log is closed before its file is removed, and the global context is cleared because glb_
    // ends with the fixture.
    ovx_port_log_close();
    ovx_port_set_global_context(nullptr);
    std::filesystem::remove(path_);
  }
  // The log without timestamps and end marker.
  std::string Text() const {
    // Binary mode keeps the bytes as written, with no newline translation to disturb exact
    // comparison.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = StripTimestamps(s.str());
    // Searches from the end, so the last marker is the one cut off; a log without a marker is
    // returned whole.
    const auto end = t.rfind(OVX_LOG_END_MARKER);
    return end == std::string::npos ? t : t.substr(0, end);
  }
  // Makes `module` the current one, which decides the printer used. It overwrites slot 1, so
  // repeated calls in a loop do not make the stack grow.
  void Enter(ovx_u8 module) {
    glb_.module_id_stack[1] = module;
    glb_.stack_top = 1;
  }

  std::filesystem::path path_;
  // glb_ points to data_, and data_ to sm_, so the three must live equally long.
  ovx_glb_pdb_st glb_;
  ovx_glb_data_st data_;
  ovx_sm_data_st sm_;
};

TEST_F(ReportTest, ErrorTextsAndCodes) {
  const struct {
    const char* legend;
    ovx_u16 id;
    const char* third_string;
    std::string expected;
  } rows[] = {
      {"table text", 1, nullptr, "ERROR for Module: 0ERROR ID:1ERROR STRING: Memory allocation failure"},
      {"id without a row", 12, nullptr, "ERROR for Module: 0ERROR ID:12"},
      {"free text id", 300, "abc", "ERROR for Module: 0ERROR ID:300ERROR STRING: abc"},
      {"free text id, empty string", 301, "", "ERROR for Module: 0ERROR ID:301"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    // Reopened for each row, since the expected text covers a single report.
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    ovx_trace_data_st d;
    // Index 2 is the third string, the place where the free text ids look for their wording.
    if (r.third_string != nullptr) ovx_trace_data_set_str(&d, 2, r.third_string);
    ovx_u16 ecode = 0;
    // Rows without a string pass a null record, which covers that path as well.
    ovx_cmn_raise_error(&glb_, &ecode, r.id, r.third_string != nullptr ? &d : nullptr);
    EXPECT_EQ(ecode, r.id);
    EXPECT_EQ(Text(), r.expected);
  }
}

TEST_F(ReportTest, ErrorBeforeTheGlobalDataLeavesTheCodeAlone) {
  glb_.glb_data = nullptr;
  // Starts at 7, a value different from the raised id 1, so that an unwanted write would show.
  ovx_u16 ecode = 7;
  ovx_cmn_raise_error(&glb_, &ecode, 1, nullptr);
  EXPECT_EQ(ecode, 7);
  EXPECT_EQ(Text(), "");
}

TEST_F(ReportTest, TracesPrintWhateverTheFilterSays) {
  ASSERT_EQ(ovx_sm_check_trace(&glb_, 362), 0);  // traces are off
  Enter(OVX_INT_MODULE_SM);
  ovx_trace_data_st d;  // int_count stays 0: the SM printer prints the values anyway
  d.int_values[0] = 7;
  d.int_values[1] = 2;
  d.int_values[2] = 64;
  ovx_cmn_raise_trace(&glb_, 362, &d);
  // The three items run together because only the last one brings a newline; SM prints no tag.
  EXPECT_EQ(Text(), ">>Set_Trace: status = 7>>trace_level = 2>>trace_type = 64\n");
}

TEST_F(ReportTest, ModulePrinters) {
  const struct {
    const char* legend;
    ovx_u8 module;
    ovx_u16 trace;
    int ints;
    const char* str;
    std::string expected;
  } rows[] = {
      {"CM module entry prints its tag and an empty line", OVX_INT_MODULE_CM, 1, 1, nullptr,
       "[CM]: \n"},
      {"CC module entry prints only its tag", OVX_INT_MODULE_CC, 1, 1, nullptr, "[CC]: "},
      {"CM 81 with three integers", OVX_INT_MODULE_CM, 81, 3, nullptr,
       "[CM]: >> call_id = 1\t>> msg_id = 2\t>> status = 3\n"},
      {"CFG 289 prints the port from the third integer", OVX_INT_MODULE_CFG, 289, 3, nullptr,
       "[CFG]: >> Proxy Address type = 1\n>> Mode = 2\n>> Port = 3\n"},
      {"CFG 290 with three integers prints the string", OVX_INT_MODULE_CFG, 290, 3, "pcscf",
       "[CFG]: >>   Proxy Address = pcscf\n"},
      {"MMI 232 with a string prints it, not the dotted form", OVX_INT_MODULE_MMI, 232, 4, "host",
       "[MMI]:  address = host\n"},
      {"generic printer", OVX_INT_MODULE_SCM, 9, 2, "s",
       "\tDATA:integer(s):\n 1 2DATA:string(s):\n\t s\n"},
      {"database manager prints nothing", OVX_INT_MODULE_DBM, 9, 2, nullptr, ""},
      {"function entry never prints", OVX_INT_MODULE_CM, 3, 0, nullptr, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    Enter(r.module);
    // A fresh record per row keeps counts and strings of the previous row out of the printed text.
    ovx_trace_data_st d;
    // Slot i holds i + 1, so a printed number reveals its slot: "Port = 3" can come only from the
    // third integer.
    for (int i = 0; i < r.ints; ++i) ovx_trace_data_set_int(&d, static_cast<ovx_u8>(i), i + 1);
    if (r.str != nullptr) ovx_trace_data_set_str(&d, 0, r.str);
    ovx_cmn_raise_trace(&glb_, r.trace, &d);
    EXPECT_EQ(Text(), r.expected);
  }
}

TEST_F(ReportTest, ApiHeaderPrint) {
  ovx_api_header_st h;
  h.api_id = OVX_CREATE_CALL_REQ;
  // 6 has a name in the header printer and 2 has none, so both forms of the module lines are
  // covered.
  h.source_id = 6;
  h.destination_id = 2;
  // 0x8001 is 32769; the top bit is set to show that the call id does not print as a negative
  // number.
  h.call_id = 0x8001;
  h.app_id = 5;
  h.api_length = 40;
  ovx_port_print_api_header(&h);
  EXPECT_EQ(Text(),
            "\n\n***********OVX_PRINT_HDR_DATA_START**************\n"
            "API_ID = 39  :OVX_CREATE_CALL_REQ\n"
            "SOURCE_ID :OVX_MODULE_OVX \n"
            "DESTINATION_ID :2 \n"
            "APP_ID =5  :CALL_ID= 32769 \nAPI_LENGTH= 40 "
            "\n***********OVX_PRINT_HDR_DATA_END***********\n\n");
  EXPECT_EQ(ovx_api_name(5), nullptr);
  EXPECT_STREQ(ovx_api_name(2184), "OVX_TRACE_NW_BUFF_IND");
}

TEST(TextTables, RowCountsAndShapes) {
  // The counts are fixed here, so adding or removing a table row means changing them too.
  EXPECT_EQ(ovx_num_error_rows, 72);
  EXPECT_EQ(ovx_num_api_names, 193);
  int trace_texts = 0;
  // The comparison adds 1 for a row with a text and 0 for one without, so the sum may be below the
  // row count.
  for (int i = 0; i < ovx_num_trace_rows; ++i) trace_texts += ovx_trace_rows[i].text != nullptr;
  EXPECT_EQ(trace_texts, 420);
  // Every row a filter could pass has a level the filters know.
  for (int i = 0; i < ovx_num_error_rows; ++i) {
    // The id is streamed so that a failure names the row and not just its level.
    EXPECT_GE(ovx_error_rows[i].level, 1) << ovx_error_rows[i].id;
    EXPECT_LE(ovx_error_rows[i].level, 3) << ovx_error_rows[i].id;
    // Ids from this bound on take their text from the record, so the table must stay below it.
    EXPECT_LT(ovx_error_rows[i].id, OVX_FIRST_FREE_TEXT_ERROR_ID);
  }
}

}  // namespace
