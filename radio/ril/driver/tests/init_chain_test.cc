// The initialisation chains as rows: the text each stage builds from the registry settings, and
// the cut of a chain into command lines with their options and retries.
#include <gtest/gtest.h>

#include "radio/ril/core/command.h"
#include "radio/ril/driver/src/init_chain.h"

namespace ril {
namespace {

// The fixed text with which stage 0's chain must begin, whatever the settings add around it.
// Adjacent literals join into one string, in which '|' ends a command line and ';' joins commands
// within a line. StageZeroRows compares it character for character, so a change to the builder's
// fixed part must be made here too.
constexpr const char* kStageZeroFixed =
    "ZE0S0=0Q0V0X3&C1&D1|+GTKC=2;+CMEE=1;+CRC=1;+CR=1;+CREG=1;+FCLASS=0;+CMGF=0;+CSCS=\"HEX\";+CSSN=0,1;+CLIP=1;"
    "+COLP=0;+CCWA=1;+CMUT=0;+CLIR=0;+CNMI=1,2,2,2,0;+CGREG=1;+CUSD=1;+CPPP=1|@v;+RADIOVER|@ZYLCSQ=1;+ENCSQ=1|"
    "@ZYLDIS=1;@ZYLSAP=1|";

// Each test gets a new fixture object, so settings and inputs start from their defaults, and a
// test sees only what it sets itself.
class InitChainTest : public ::testing::Test {
 protected:
  // Reads settings_ and inputs_ as they stand at the call, so a test can change one and build
  // again. The trace is emptied first and thus holds only the latest build's lines.
  std::string Build(uint32_t stage, const std::string& tmp = {}) {
    trace_.clear();
    return BuildInitChain(settings_, stage, inputs_, tmp, trace_);
  }
  // The part that the rows add after the fixed chain of stage 0.
  std::string StageZeroRows() {
    std::string chain = Build(0);
    // rfind from position 0 can match only at the start, so this is a prefix test. It fails when
    // PreInitString or tmp puts text in front; such tests call Build directly.
    EXPECT_EQ(chain.rfind(kStageZeroFixed, 0), 0u);
    return chain.substr(std::string(kStageZeroFixed).size());
  }

  MemorySettings settings_;
  InitChainInputs inputs_;
  std::vector<std::string> trace_;
};

TEST_F(InitChainTest, DefaultStageZeroRows) {
  // With no settings stored, every row shows its default. The exact comparison also fixes the
  // order of the rows and catches an extra one.
  EXPECT_EQ(StageZeroRows(),
            "+CREG=2|+ZYLmaskW1=0,0|+CGEQREQ=1,4,0,0,0,0,2,0,\"0E0\",\"0E0\",3,0,0|+ZYLNV=1,12,6|+HSDPA=1|"
            "+ZYLCTZR=0|+ZYLCNIV=0|+ZYLAGPS=5|");
  EXPECT_EQ(trace_, (std::vector<std::string>{"ZYL_RIL: g_dwFastDormancy=0\r\n"}));
}

TEST_F(InitChainTest, SettingsShapeStageZero) {
  struct Case {
    const char* name;
    Root root;
    std::string key;
    const char* value;
    uint32_t dword;
    const char* expected;  // text the chain must hold
    const char* absent;    // text it must not hold
  };
  // Each row sets one value and leaves the rest at their defaults. +ZYLNV holds EnDTM, MSCMode and
  // HSDPACat in that order: MSCMode 9 is not accepted and falls back to 12, giving 1,12,6, while
  // 10 is kept, giving 1,10,6. A '|' at the front of an expected text checks that the command
  // starts a line of its own.
  const Case cases[] = {
      {"MSCMode 9 is 12", Root::kLocalMachine, kKeyBuiltIn, "MSCMode", 9, "+ZYLNV=1,12,6|", nullptr},
      {"MSCMode 10 stays", Root::kLocalMachine, kKeyBuiltIn, "MSCMode", 10, "+ZYLNV=1,10,6|", nullptr},
      {"HSDPACat 7 is 6", Root::kLocalMachine, kKeyBuiltIn, "HSDPACat", 7, "+ZYLNV=1,12,6|", nullptr},
      {"HSDPACat 12 stays", Root::kLocalMachine, kKeyBuiltIn, "HSDPACat", 12, "+ZYLNV=1,12,12|", nullptr},
      {"EnDTM 5 is 1", Root::kLocalMachine, kKeyBuiltIn, "EnDTM", 5, "+ZYLNV=1,12,6|", nullptr},
      {"EnDTM 0 stays", Root::kLocalMachine, kKeyBuiltIn, "EnDTM", 0, "+ZYLNV=0,12,6|", nullptr},
      {"QOSTrafficClass 9 is 4", Root::kLocalMachine, kKeyCallprefs, "QOSTrafficClass", 9, "+CGEQREQ=1,4,", nullptr},
      {"QOSTrafficClass 2 stays", Root::kLocalMachine, kKeyCallprefs, "QOSTrafficClass", 2, "+CGEQREQ=1,2,", nullptr},
      {"Textroute 3", Root::kLocalMachine, kKeyRil, "Textroute", 3, "+CREG=2|+CGSMS=3|", nullptr},
      {"Textroute 4 adds nothing", Root::kLocalMachine, kKeyRil, "Textroute", 4, nullptr, "+CGSMS"},
      {"EmergencyCallMode 1", Root::kLocalMachine, kKeyOemRil, "EmergencyCallMode", 1, "|+ECALLMODE=1|", nullptr},
      {"EmergencyCallMode 2 adds nothing", Root::kLocalMachine, kKeyOemRil, "EmergencyCallMode", 2, nullptr,
       "ECALLMODE"},
      {"EnableErrorCause 1", Root::kLocalMachine, kKeyCallprefs, "EnableErrorCause", 1, "|+ZYL_ERROR=1|", nullptr},
      {"ZYLmaskW1 with EnableVT", Root::kLocalMachine, kKeyBuiltIn, "EnableVT", 1, "+ZYLmaskW1=256,0|", nullptr},
      {"EnableHSDPAIcon", Root::kLocalMachine, kKeyOemRil, "EnableHSDPAIcon", 1, "+ZYLmaskW1=8192,0|", nullptr},
      {"DisH", Root::kLocalMachine, kKeyOemRil, "DisH", 7, "|+HSDPA=0|", "+HSDPA=1"},
      {"NITZEnable", Root::kLocalMachine, kKeyBuiltIn, "NITZEnable", 1, "|+ZYLCTZR=1|", nullptr},
      {"NIEnable", Root::kLocalMachine, kKeyBuiltIn, "NIEnable", 1, "|+ZYLCNIV=1|", nullptr},
      {"FastDormancyRule", Root::kLocalMachine, kKeyBuiltIn, "FastDormancyRule", 1,
       "|@ZYLDORMANCYSET=3|@ZYLPDPFD=0|", nullptr},
      {"AGPSNVSetting", Root::kLocalMachine, kKeyBuiltIn, "AGPSNVSetting", 2, "|+ZYLAGPS=2|", "+ZYLAGPS=5"},
      {"EnablePXNFeatures", Root::kLocalMachine, kKeyBuiltIn, "EnablePXNFeatures", 1, "|+CUS_PXN=1|", nullptr},
      {"EnableCauseNoCLIKW", Root::kLocalMachine, kKeyBuiltIn, "EnableCauseNoCLIKW", 1, "|+CUS_KW=1|", nullptr},
  };
  for (const Case& c : cases) {
    settings_.SetDword(c.root, c.key, c.value, c.dword);
    std::string chain = Build(0);
    // Removed again so that rows stay independent: a leftover MSCMode of 10 would turn the next
    // row's expected 1,12,6 into 1,10,6.
    settings_.Delete(c.root, c.key, c.value);
    if (c.expected) {
      EXPECT_NE(chain.find(c.expected), std::string::npos) << c.name << ": " << chain;
    }
    if (c.absent) {
      EXPECT_EQ(chain.find(c.absent), std::string::npos) << c.name << ": " << chain;
    }
  }
}

TEST_F(InitChainTest, StringsBeforeAndInsideTheChain) {
  settings_.SetString(Root::kLocalMachine, kKeyRil, "PreInitString", "+PRE=1|");
  settings_.SetString(Root::kLocalMachine, kKeyRil, "ComInitString", "+COM=1|");
  std::string chain = Build(0, "+TMP=1|");
  // Fixes the order: PreInitString, the temporary string, the fixed chain, ComInitString, then the
  // rows from the settings.
  EXPECT_EQ(chain.rfind(std::string("+PRE=1|+TMP=1|") + kStageZeroFixed + "+COM=1|+CREG=2|", 0), 0u) << chain;
  // PreInitString is taken up to 260 characters; the chain as a whole up to 1024.
  settings_.SetString(Root::kLocalMachine, kKeyRil, "PreInitString", std::string(300, 'P'));
  // Of the 300 P's 260 remain, at indexes 0 to 259, so the first other character, the fixed
  // chain's Z, is at index 260.
  EXPECT_EQ(Build(0).find_first_not_of('P'), 260u);
  settings_.SetString(Root::kLocalMachine, kKeyRil, "ComInitString", std::string(2000, 'C'));
  // Equality shows that an overlong chain is cut at the limit and not dropped.
  EXPECT_EQ(Build(0).size(), kMaxInitChain);
}

TEST_F(InitChainTest, AssistedGpsServer) {
  const std::string key = "SOFTWARE\\ZYL\\SUPL AGPS";
  settings_.SetString(Root::kLocalMachine, key, "ServerIP", "10.1.2.3");
  EXPECT_EQ(StageZeroRows().find("AGPSADDRESS"), std::string::npos) << "no port, no address";
  // The port stays stored for the rest of the test, so below only the address can be why the
  // command is missing. In the command the dots become commas and the port follows as a fifth
  // number.
  settings_.SetDword(Root::kLocalMachine, key, "ServerPort", 7275);
  EXPECT_NE(StageZeroRows().find("|@AGPSADDRESS=10,1,2,3,7275|"), std::string::npos);
  // An address that is not a dotted IPv4 address cannot add commands to the chain.
  for (const char* bad : {"10.1.2.3|+CFUN=0", "10.1.2", "300.1.2.3", "host.example"}) {
    settings_.SetString(Root::kLocalMachine, key, "ServerIP", bad);
    std::string rows = StageZeroRows();
    // The whole command is left out for a bad address. In the first one, the '|' would otherwise
    // end the line and make +CFUN=0 a command of its own.
    EXPECT_EQ(rows.find("AGPSADDRESS"), std::string::npos) << bad;
    EXPECT_EQ(rows.find("CFUN"), std::string::npos) << bad;
  }
}

TEST_F(InitChainTest, StageOneRows) {
  // Stage 1 has no fixed chain; its +CLIP and +CLIR values come from the inputs, 1 and 0 by
  // default.
  EXPECT_EQ(Build(1), "E0|+CLIP=1|+CLIR=0|");
  inputs_.last_clip = 0;
  inputs_.last_clir = 2;
  settings_.SetDword(Root::kCurrentUser, "ControlPanel\\PhoneExtendFunction", "PacketauthMethod", 2);
  EXPECT_EQ(Build(1), "E0|+CLIP=0|+CLIR=2|+CPPP=3|");
  // A method of 4 adds no +CPPP line, just as when the value is absent; 2 gave +CPPP=3.
  settings_.SetDword(Root::kCurrentUser, "ControlPanel\\PhoneExtendFunction", "PacketauthMethod", 4);
  EXPECT_EQ(Build(1), "E0|+CLIP=0|+CLIR=2|");
  // Stage 2 builds nothing, even with the inputs and the setting still in place.
  EXPECT_EQ(Build(2), "");
}

TEST_F(InitChainTest, DebugFlagAddsModemDebug) {
  inputs_.debug_flags = 0x8;
  EXPECT_NE(StageZeroRows().find("|@DEBUG=1|"), std::string::npos);
  // 0x7 sets the three bits below 0x8, so the command depends on that bit and not on the flags
  // being nonzero.
  inputs_.debug_flags = 0x7;
  EXPECT_EQ(StageZeroRows().find("@DEBUG"), std::string::npos);
}

TEST(SplitInitChain, LinesOptionsAndRetries) {
  std::vector<ChainLine> lines = SplitInitChain("E0|+COPS=0\\3,2000\\|+CSQ\\3,2000|");
  // Stops the test on a wrong count, since the checks below index up to lines[3].
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "ATE0\r");
  EXPECT_EQ(lines[1].text, "AT+COPS=0\r");
  EXPECT_EQ(lines[1].retries, 3);
  EXPECT_EQ(lines[1].retry_delay_ms, 2000u);
  // Without its closing backslash the suffix is part of the command.
  EXPECT_EQ(lines[2].text, "AT+CSQ\\3,2000\r");
  EXPECT_EQ(lines[2].retries, 0);
  // The closing '|' leaves an empty last piece, which becomes a bare AT.
  EXPECT_EQ(lines[3].text, "AT\r");
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(lines[i].options, kOptUrgent | kOptChain) << i;
  // Only the last line carries the end mark, here the bare AT.
  EXPECT_EQ(lines[3].options, kOptUrgent | kOptChain | kOptChainEnd);
}

}  // namespace
}  // namespace ril
