// Reporting hooks and printers, read back from the log file. The timestamp prefix is cut out
// of every line so that the texts compare exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ims/runtime/log.h"
#include "ims/runtime/printers.h"
#include "ims/runtime/report.h"
#include "ims/runtime/sm.h"
#include "ims/runtime/text_tables.h"

namespace {

// Removes every "[d-m-y::h:m:s::ticks] " prefix.
std::string StripTimestamps(const std::string& in) {
  std::string out;
  // The loop header has no increment because each branch moves i itself: past a whole prefix, or
  // by one copied character.
  for (std::size_t i = 0; i < in.size();) {
    // A bracket alone does not prove a timestamp, since module tags such as "[CM]: " start with
    // one too. In a tag the "]" is followed by a colon, so the search either fails or runs on to a
    // later "] ", and the letters in between then fail the character test below.
    if (in[i] == '[') {
      const std::size_t close = in.find("] ", i);
      const std::string inner = close == std::string::npos ? "" : in.substr(i + 1, close - i - 1);
      // The text between the brackets must contain "::" and nothing but digits, dashes and colons.
      // With "[1-2-3::4:5:6::7] abc" the inner text is "1-2-3::4:5:6::7", so the prefix goes and
      // "abc" stays.
      if (!inner.empty() && inner.find("::") != std::string::npos &&
          inner.find_first_not_of("0123456789-:") == std::string::npos) {
        // Skips the closing bracket and the blank after it, so the copied text starts at the first
        // character of the message.
        i = close + 2;
        continue;
      }
    }
    out += in[i++];
  }
  return out;
}

// The call-history heads of the system manager, written once.
std::string Expand(std::string text) {
  // The long padded heads stand here once and the expected texts carry short keys instead. The
  // closing @ keeps the keys apart: "@DIAL@" is not found inside "@DIAL_EMPTY@", so the order of
  // the pairs does not matter.
  const std::pair<const char*, const char*> heads[] = {
      {"@DIAL_EMPTY@", ">>Dialed Call List Empty.\n"},
      {"@DIAL@",
       ">>Set_dialed_call_req:                             Top element of dialed call history: "
       "call_id = 1"},
      {"@MISS_EMPTY@", ">>Missed Call List Empty.\n"},
      {"@MISS@",
       ">>Set_missed_call_req:                             Top element of missed call history "
       ": call_id = 1"},
      {"@RECD_EMPTY@", ">>Received Call List Empty.\n"},
      {"@RECD@",
       ">>Set_recd_call_req:                             Top element of recd_call_history: "
       "call_id = 1"},
  };
  for (const auto& [key, value] : heads) {
    // Replaces the first occurrence of a key and leaves text without any key unchanged, so rows
    // for other modules can pass through here too.
    if (const std::size_t at = text.find(key); at != std::string::npos) {
      text.replace(at, std::strlen(key), value);
    }
  }
  return text;
}

// Gives a test its own global data and log file. A test raises an error or trace through glb_, and
// Text() then reads back what reached the file. The records are members, so the pointers set in
// SetUp stay valid until TearDown has run.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the file name, so two tests of this fixture do not write to the
    // same file even when they run at the same time.
    path_ = std::filesystem::temp_directory_path() /
            (std::string("ovx_report_") +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
    ovx_mrm_init_glb_pdb(&glb_);
    glb_.log_mode = OVX_LOG_MODE_ON;
    glb_.glb_data = &data_;
    ASSERT_EQ(ovx_sm_init_trace_strings(&glb_), OVX_SUCCESS);
    ASSERT_EQ(ovx_sm_init_error_strings(&glb_), OVX_SUCCESS);
    data_.module_data[OVX_INT_MODULE_SM] = &sm_;
    ovx_port_set_global_context(&glb_);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
  }
  void TearDown() override {
    // The log is closed before its file is removed, and the global context is cleared because glb_
    // is destroyed with the fixture and would leave a dangling pointer behind.
    ovx_port_log_close();
    ovx_port_set_global_context(nullptr);
    std::filesystem::remove(path_);
  }
  // The log without timestamps and end marker.
  std::string Text() const {
    // Tests call this while the log is still open, so the comparisons hold only if printed text
    // has already reached the file and does not wait in a buffer until the close.
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string t = StripTimestamps(s.str());
    // Searches from the back, so the cut is made at the last marker, and anything after it goes as
    // well. Without a marker the whole text is returned.
    const auto end = t.rfind(OVX_LOG_END_MARKER);
    return end == std::string::npos ? t : t.substr(0, end);
  }
  void Enter(ovx_u8 module) {
    // Makes the given module the current one, which selects the printer and its tag. It overwrites
    // slot 1 rather than pushing, so a loop can call it for row after row without the stack
    // growing.
    glb_.module_id_stack[1] = module;
    glb_.stack_top = 1;
  }

  std::filesystem::path path_;
  ovx_glb_pdb_st glb_;
  ovx_glb_data_st data_;
  ovx_sm_data_st sm_;
};

TEST_F(ReportTest, ErrorTextsAndCodes) {
  // None of these rows calls Enter(), so the module prints as 0. An id with neither table text nor
  // caller text ends after its number, and an empty caller string counts as no text, as row 301
  // shows.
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
    // Opening the log again must start the file afresh, since Text() is compared with the output
    // of this one row. The other table tests rely on the same thing.
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    ovx_trace_data_st d;
    // The caller's text for a free text id is read from string slot 2, not from slot 0.
    if (r.third_string != nullptr) ovx_trace_data_set_str(&d, 2, r.third_string);
    ovx_u16 ecode = 0;
    ovx_cmn_raise_error(&glb_, &ecode, r.id, r.third_string != nullptr ? &d : nullptr);
    EXPECT_EQ(ecode, r.id);
    EXPECT_EQ(Text(), r.expected);
  }
}

// Without global data the call returns early: the caller's code keeps its 7 instead of becoming 1,
// and nothing is logged.
TEST_F(ReportTest, ErrorBeforeTheGlobalDataLeavesTheCodeAlone) {
  glb_.glb_data = nullptr;
  ovx_u16 ecode = 7;
  ovx_cmn_raise_error(&glb_, &ecode, 1, nullptr);
  EXPECT_EQ(ecode, 7);
  EXPECT_EQ(Text(), "");
}

TEST_F(ReportTest, TracesPrintWhateverTheFilterSays) {
  // Establishes that the filter rejects trace 362, so the output below shows that raising a trace
  // does not consult it.
  ASSERT_EQ(ovx_sm_check_trace(&glb_, 362), 0);  // traces are off
  Enter(OVX_INT_MODULE_SM);
  ovx_trace_data_st d;  // int_count stays 0: the SM printer prints the values anyway
  d.int_values[0] = 7;
  d.int_values[1] = 2;
  d.int_values[2] = 64;
  ovx_cmn_raise_trace(&glb_, 362, &d);
  EXPECT_EQ(Text(), ">>Set_Trace: status = 7>>trace_level = 2>>trace_type = 64\n");
}

TEST_F(ReportTest, ModulePrinters) {
  // Here ints is a count, not a value: 3 stores 1, 2 and 3 in slots 0 to 2. An expected "[CC]: "
  // means that the printer ran but had nothing to add, while an empty text means that not even a
  // tag was written.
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
    // A fresh record per row keeps the integers and strings of an earlier row from changing which
    // form the printer picks.
    ovx_trace_data_st d;
    for (int i = 0; i < r.ints; ++i) ovx_trace_data_set_int(&d, static_cast<ovx_u8>(i), i + 1);
    if (r.str != nullptr) ovx_trace_data_set_str(&d, 0, r.str);
    ovx_cmn_raise_trace(&glb_, r.trace, &d);
    EXPECT_EQ(Text(), r.expected);
  }
}

TEST_F(ReportTest, ApiHeaderPrint) {
  ovx_api_header_st h;
  h.api_id = OVX_CREATE_CALL_REQ;
  // Source 6 has a name and destination 2 has none, so the expected text shows both forms: the
  // name, or the bare number.
  h.source_id = 6;
  h.destination_id = 2;
  // The top bit is set to show that the call id prints unsigned: 0x8001 is 32768 + 1 = 32769,
  // where a signed 16-bit value would come out as -32767.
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
  // An unknown API id gives a null pointer and not a fallback name, so callers must check the
  // result before printing it.
  EXPECT_EQ(ovx_api_name(5), nullptr);
  EXPECT_STREQ(ovx_api_name(2184), "OVX_TRACE_NW_BUFF_IND");
}

TEST(TextTables, RowCountsAndShapes) {
  // The exact sizes are pinned, so adding or dropping a table row also means changing the number
  // here.
  EXPECT_EQ(ovx_num_error_rows, 72);
  EXPECT_EQ(ovx_num_api_names, 193);
  int trace_texts = 0;
  // Adds 1 for a row that has a text and 0 for one whose text is null, so the total can be lower
  // than the number of rows.
  for (int i = 0; i < ovx_num_trace_rows; ++i) trace_texts += ovx_trace_rows[i].text != nullptr;
  EXPECT_EQ(trace_texts, 420);
  // Every row a filter could pass has a level the filters know.
  for (int i = 0; i < ovx_num_error_rows; ++i) {
    EXPECT_GE(ovx_error_rows[i].level, 1) << ovx_error_rows[i].id;
    EXPECT_LE(ovx_error_rows[i].level, 3) << ovx_error_rows[i].id;
    // Table ids must stay below the free text range; otherwise one id could have both a table text
    // and a text from the caller.
    EXPECT_LT(ovx_error_rows[i].id, OVX_FIRST_FREE_TEXT_ERROR_ID);
  }
}

// The printers of call control, registration, the system manager's call history and the
// configuration module's address rows, and the REGM and CFG error printers. Integers are 1, 2,
// ... unless a row gives its own.
TEST_F(ReportTest, CallControlRegistrationHistoryAndAddressPrinters) {
  // Unlike in ModulePrinters, ints holds the values themselves, and the vector sizes give the
  // counts that several printers branch on. CFG 305 needs four integers or one string, so two
  // integers leave the bare tag. With both present CFG 322 prefers the integers, whereas MMI 232
  // prefers the string.
  const struct {
    const char* legend;
    ovx_u8 module;
    ovx_u16 trace;
    std::vector<ovx_u32> ints;
    std::vector<const char*> strs;
    std::string expected;
  } rows[] = {
      // Call control: names of states, events, modules and timers; unknown values take the
      // table's last name.
      {"CC 6 state and event names", OVX_INT_MODULE_CC, 6, {5, 6, 22}, {},
       "[CC]: >> call_id = 5\n>> call_state = OVX_CC_06_CONNECTED\n"
       ">> current_event = OVX_CC_TIMER_EXPIRY\n"},
      {"CC 22 state 17 is invalid", OVX_INT_MODULE_CC, 22, {5, 17}, {},
       "[CC]: >> Call_id = 5\n>> Previous State = OVX_CC_18_CALL_STATE_INVALID\n"},
      {"CC 27 state 19", OVX_INT_MODULE_CC, 27, {5, 19}, {},
       "[CC]: >> Call_id = 5\n>> Next Call State = OVX_CC_19_AWT_SSA_CALL_MODIFY_ACK\n"},
      {"CC 36 event 32 is invalid", OVX_INT_MODULE_CC, 36, {5, 32}, {},
       "[CC]: >> Call_id = 5\n>> Event Ongoing = OVX_CC_INVALID_EVENT\n"},
      {"CC 65 event and state", OVX_INT_MODULE_CC, 65, {5, 37, 14}, {},
       "[CC]: >> Call_id = 5\n>>  Current Event(Unexpected) = OVX_CC_MEDIA_UPDATE_RESP\n"
       ">> Call State = OVX_CC_14_AWT_CALL_MODIFY_RESP\n"},
      {"CC 33 module name", OVX_INT_MODULE_CC, 33, {5, 11}, {},
       "[CC]: >> Call_id = 5\n>> Media Ongoing = OVX_INT_MODULE_MMI\n"},
      {"CC 34 module 14 is invalid", OVX_INT_MODULE_CC, 34, {5, 14}, {},
       "[CC]: >> Call_id = 5\n>> Signalling Ongoing = OVX_INT_MODULE_INVALID\n"},
      {"CC 44 timer name", OVX_INT_MODULE_CC, 44, {5, 1}, {},
       "[CC]: >> Call_id = 5\n>> Timer that expired = OVX_TIMER_TYPE_ALERTING\n"},
      {"CC 53 unknown timer", OVX_INT_MODULE_CC, 53, {5, 4}, {},
       "[CC]: >> Call_id = 5\n>> Timer that started/stopped = Invalid timer type\n"},
      {"CC 18 string", OVX_INT_MODULE_CC, 18, {5}, {"MO"},
       "[CC]: >> call_id = 5\n>> call_direction = MO\n"},
      {"CC 62 in the call-id range", OVX_INT_MODULE_CC, 62, {5}, {}, "[CC]: >> Call_id = 5\n"},
      {"CC 56 with one string: no name line", OVX_INT_MODULE_CC, 56, {1, 2, 3, 4}, {"sip:b@x"},
       "[CC]: >> Call_id = 1\n>> ---someFieldHere--- = 2\n>> Call_Waiting_Call = 3\n"
       ">> Remote_Asserted_Address = 4\n>> Remote Party Address = sip:b@x\n"},
      {"CC 56 with two strings", OVX_INT_MODULE_CC, 56, {1, 2, 3, 4}, {"sip:b@x", "Bob"},
       "[CC]: >> Call_id = 1\n>> ---someFieldHere--- = 2\n>> Call_Waiting_Call = 3\n"
       ">> Remote_Asserted_Address = 4\n>> Remote Party Address = sip:b@x\n"
       ">> Remote Party Name  = Bob\n"},
      {"CC 72 media modes", OVX_INT_MODULE_CC, 72, {1, 4, 2, 9}, {},
       "[CC]: >> Call_id = 1\n>> Remote media mode = OVX_MEDIA_MODE_SEND_RECV\n"
       ">> MMS Type = OVX_NULL\n>> Media Mode = OVX_MEDIA_MODE_SEND_ONLY\n"
       ">> Mode to be applied = OVX_MEDIA_MODE_INVALID\n"},
      {"CC 66 prints nothing", OVX_INT_MODULE_CC, 66, {1}, {}, "[CC]: "},
      {"CC 5 is below the range", OVX_INT_MODULE_CC, 5, {1}, {}, "[CC]: "},
      {"CC 73 is above the range", OVX_INT_MODULE_CC, 73, {1}, {}, "[CC]: "},
      // Registration: line ids, then at most two addresses.
      {"REGM 175", OVX_INT_MODULE_REGM, 175, {0, 1}, {"sip:a@x", "sip:reg", "third"},
       "[REGM]: REGM DATA:\n>>Line ID = 0\n>>Line ID = 1\n (User Address, Registrar Address)\n"
       ">>sip:a@x\n>>sip:reg\n"},
      {"REGM 361 without strings", OVX_INT_MODULE_REGM, 361, {4}, {},
       "[REGM]: REGM DATA:\n>>Line ID = 4\n (User Address, Registrar Address)\n"},
      {"REGM 356 is not printed", OVX_INT_MODULE_REGM, 356, {4}, {"a"}, "[REGM]: "},
      {"REGM 180 is not printed", OVX_INT_MODULE_REGM, 180, {4}, {"a"}, "[REGM]: "},
      // Call history of the system manager.
      {"SM 373 empty", OVX_INT_MODULE_SM, 373, {}, {}, "@DIAL_EMPTY@"},
      {"SM 373 top element", OVX_INT_MODULE_SM, 373, {1, 2, 3, 4}, {"bob"},
       "@DIAL@>>date = 2>>hour = 3>>minutes = 4>>remote_party_addr = bob"},
      {"SM 375 empty", OVX_INT_MODULE_SM, 375, {}, {"bob"}, "@MISS_EMPTY@"},
      {"SM 375 top element", OVX_INT_MODULE_SM, 375, {1, 2, 3, 4}, {"bob"},
       "@MISS@>>date = 2>>hour = 3>>minutes = 4>>remote_party_addr = bob\n"},
      {"SM 377 empty", OVX_INT_MODULE_SM, 377, {}, {}, "@RECD_EMPTY@"},
      {"SM 377 top element", OVX_INT_MODULE_SM, 377, {1, 2, 3, 4}, {"bob"},
       "@RECD@>>date = 2>>hour = 3>>minutes = 4>>remote_party_addr = bob\n"},
      // Configuration: addresses as four integers or one string.
      {"CFG 305 dotted", OVX_INT_MODULE_CFG, 305, {10, 0, 0, 1}, {},
       "[CFG]: >>   Registrar address = 10.0.0.1\n"},
      {"CFG 305 text", OVX_INT_MODULE_CFG, 305, {}, {"reg.example"},
       "[CFG]: >> Registrar Address = reg.example\n"},
      {"CFG 305 neither", OVX_INT_MODULE_CFG, 305, {1, 2}, {}, "[CFG]: "},
      {"CFG 322 dotted", OVX_INT_MODULE_CFG, 322, {192, 168, 0, 7}, {"ignored"},
       "[CFG]: >> Proxy address = 192.168.0.7\n"},
      {"CFG 322 text", OVX_INT_MODULE_CFG, 322, {1}, {"pcscf"},
       "[CFG]: >> Proxy Address = pcscf\n"},
      {"CFG 335 dotted", OVX_INT_MODULE_CFG, 335, {10, 1, 2, 3}, {},
       "[CFG]: >> Registrar address = 10.1.2.3\n"},
      {"CFG 335 two strings", OVX_INT_MODULE_CFG, 335, {}, {"a", "b"}, "[CFG]: "},
      {"CFG 291 keeps its blank before the last octet", OVX_INT_MODULE_CFG, 291, {10, 0, 0, 1},
       {}, "[CFG]: >>   Self_transport address = 10.0.0 .1\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    Enter(r.module);
    ovx_trace_data_st d;
    // Filling through the setter keeps the record's count in step with the values. An empty vector
    // leaves the count at zero, which is what makes the SM 373, 375 and 377 rows print their
    // empty-list line, even when a string is present.
    for (std::size_t i = 0; i < r.ints.size(); ++i) {
      ovx_trace_data_set_int(&d, static_cast<ovx_u8>(i), r.ints[i]);
    }
    for (std::size_t i = 0; i < r.strs.size(); ++i) {
      ovx_trace_data_set_str(&d, static_cast<ovx_u8>(i), r.strs[i]);
    }
    ovx_cmn_raise_trace(&glb_, r.trace, &d);
    // Only the expected side is expanded; the logged text is compared as it was written.
    EXPECT_EQ(Text(), Expand(r.expected));
  }
}

// A null record must be accepted. Trace 175 prints line ids and addresses for REGM when it has
// data, but without a record the tag is all that remains. The SM printer writes a message instead
// and has no tag.
TEST_F(ReportTest, TracesWithoutDataRecord) {
  const struct {
    ovx_u8 module;
    const char* expected;
  } rows[] = {
      {OVX_INT_MODULE_CC, "[CC]: "},
      {OVX_INT_MODULE_REGM, "[REGM]: "},
      {OVX_INT_MODULE_SM, ">> No values in trace_data. \n"},
  };
  for (const auto& r : rows) {
    // The cast makes a failure message show the module as a number, where a byte type could print
    // as a character.
    SCOPED_TRACE(int(r.module));
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    Enter(r.module);
    ovx_cmn_raise_trace(&glb_, 175, nullptr);
    EXPECT_EQ(Text(), r.expected);
  }
}

TEST_F(ReportTest, RegistrationAndConfigurationErrorPrinters) {
  ovx_trace_data_st d;
  ovx_trace_data_set_int(&d, 0, 3);
  // Stores "a", "b" and "c" in slots 0 to 2. The temporary string dies at the end of the
  // statement, so the rows that print these letters depend on the record keeping its own copy.
  for (ovx_u8 i = 0; i < 3; ++i) ovx_trace_data_set_str(&d, i, std::string(1, 'a' + i).c_str());
  // The REGM error printer writes all three strings, while its trace printer stops after two. An
  // error a module does not handle gives nothing for REGM 240 but a bare newline for CFG 221.
  const struct {
    ovx_u8 module;
    ovx_u16 error;
    const char* expected;
  } rows[] = {
      {OVX_INT_MODULE_REGM, 238,
       "REGM DATA:\n>>Line ID = 3\n (User Address, Registrar Address)\n>>a\n>>b\n>>c\n\n"},
      {OVX_INT_MODULE_REGM, 239,
       "REGM DATA:\n>>Line ID = 3\n (User Address, Registrar Address)\n>>a\n>>b\n>>c\n\n"},
      {OVX_INT_MODULE_REGM, 240, ""},
      {OVX_INT_MODULE_CFG, 222, ">> Failure in Network Interface\n"},
      {OVX_INT_MODULE_CFG, 223, ">> Failure in RGM init Complete\n"},
      {OVX_INT_MODULE_CFG, 224, ">> Failure in fetching DBM port data\n"},
      {OVX_INT_MODULE_CFG, 225, ">> Failure in ES init Complete\n"},
      {OVX_INT_MODULE_CFG, 226, ">> All Mandatory Parameters have not been recd\n"},
      {OVX_INT_MODULE_CFG, 221, "\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.error);
    ASSERT_EQ(ovx_port_log_open(path_.c_str()), OVX_SUCCESS);
    // Calls the printer directly with the module as an argument, so Enter() is not needed and the
    // "ERROR for Module" text does not appear.
    ovx_print_error_data(r.module, r.error, d);
    EXPECT_EQ(Text(), r.expected);
  }
}

TEST(NameTables, ListedValuesAndFallbacks) {
  // The lookups share one signature, so a single table can drive them. Values outside a table,
  // such as state 1000, must give a printable fallback name and not null, because the printers put
  // the result straight into their text.
  const struct {
    const char* (*lookup)(ovx_u32);
    ovx_u32 value;
    const char* name;
  } rows[] = {
      {ovx_port_cc_state_name, 0, "OVX_CC_00_IDLE"},
      {ovx_port_cc_state_name, 18, "OVX_CC_18_CALL_STATE_INVALID"},
      {ovx_port_cc_state_name, 1000, "OVX_CC_18_CALL_STATE_INVALID"},
      {ovx_port_cc_event_name, 31, "OVX_CC_FORCEFUL_CLEAR"},
      {ovx_port_cc_event_name, 36, "OVX_CC_INVALID_EVENT"},
      {ovx_port_media_mode_name, 0, "OVX_MEDIA_MODE_INVALID"},
      {ovx_port_media_mode_name, 3, "OVX_MEDIA_MODE_RECV_ONLY"},
      {ovx_port_int_module_name, 20, "OVX_INT_MODULE_CFW"},
      {ovx_port_int_module_name, 0, "OVX_INT_MODULE_INVALID"},
      {ovx_port_timer_type_name, 3, "OVX_TIMER_TYPE_RELEASE"},
      {ovx_port_mms_type_name, 2, "OVX_NULL"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(r.lookup(r.value), r.name);
  }
  // Every module the printers name has that name in the global data too (which also knows the
  // modules above 20).
  for (ovx_u32 id = 0; id < 256; ++id) {
    const char* name = ovx_port_int_module_name(id);
    // The fallback name marks an id the printers do not know, such as 14, and there is nothing to
    // compare for it. The check therefore runs one way, from the printers' names to those of the
    // global data.
    if (std::strcmp(name, "OVX_INT_MODULE_INVALID") == 0) continue;
    EXPECT_STREQ(name, ovx_int_module_name(static_cast<ovx_u8>(id))) << id;
  }
}

}  // namespace
