// The core against the scripted engine and a recording bridge, on the real port thread and
// window: transcripts of the configuration machine, the profile file and the core's tables.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/testing/testing.h"
#include "scripted_engine.h"
#include "share/client/core/config.h"
#include "share/client/core/core.h"
#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"
#include "share/client/core/src/core_state.h"

#include "core_fixture.h"

namespace {

using namespace vs_test;

TEST_F(CoreFlow, TheBridgesStartAddsTheApplicationActivatesTheNetworkAndRegisters) {
  Register();
  // The config is read straight from the core once the whole registration chain has run, so these
  // values are the sum of several answers. The application id, the network id and the one stored
  // network name all have to be in place by then.
  const vs_config_data_st* c = vs_core_config(core_);
  EXPECT_EQ(c->application_id, 7u);
  EXPECT_EQ(c->network_id, 5u);
  EXPECT_EQ(c->networks.count, 1);
  EXPECT_EQ(vs_text(c->networks.names[0]), "ims");
  ASSERT_EQ(c->public_ids.size(), 1u);
  EXPECT_EQ(c->display.window, 0x1234u);
  // The application request: header lists, methods and content types newest first, the media
  // profile's video stream with the configured codec.
  auto adds = engine_.Requests(OVX_APP_ADD_REQ);
  ASSERT_EQ(adds.size(), 1u);
  // The add request goes out under application id 0xFFFF, while the config holds 7 by the end of
  // the chain. A change that fills in the id earlier shows up here.
  EXPECT_EQ(adds[0]->header.app_id, 0xFFFFu);
  const auto& add = std::get<ovx_app_add_req_st>(adds[0]->payload);
  EXPECT_TRUE(add.app_name.text.empty());
  ASSERT_EQ(add.header_names.strings.size(), 6u);
  EXPECT_EQ(add.header_names.strings[0].text, "Privacy");
  EXPECT_EQ(add.lists[0].strings[0].text, "CANCEL");
  EXPECT_EQ(add.lists[2].strings[0].text, "application/sdp");
  ASSERT_EQ(add.streams.streams.size(), 1u);
  const auto& video = add.streams.streams[0];
  ASSERT_EQ(video.codecs.codecs.size(), 1u);
  EXPECT_EQ(video.codecs.codecs[0].name.text, "H263-2000");
  ASSERT_EQ(video.attribs.lines.size(), 2u);
  EXPECT_EQ(video.attribs.lines[0].text, "type:videolive");
  EXPECT_EQ(video.attribs.lines[1].text, "application:com.gsma.rts");
  // Registration carries the user agent and the feature tags.
  auto regs = engine_.Requests(OVX_REGISTER_REQ);
  ASSERT_EQ(regs.size(), 1u);
  const auto& reg = std::get<ovx_register_req_st>(regs[0]->payload);
  ASSERT_EQ(reg.headers.headers.size(), 1u);
  EXPECT_EQ(reg.headers.headers[0].value.text, "ZYL_IMS_UE");
  ASSERT_EQ(reg.tags.tags.size(), 2u);
  EXPECT_EQ(reg.tags.tags[0].value.text, "+g.3gpp.cs-voice");
  EXPECT_EQ(reg.tags.tags[1].header_name.text, "Require");
  // The profile was saved as a whole record.
  const auto host = platform::Device::Current().MapPath(kProfilePath);
  ASSERT_TRUE(host);
  // 928 bytes is the full record length. The profile loader refuses a file one byte shorter or
  // longer, so a change of the record's layout breaks the loading of files already saved.
  EXPECT_EQ(std::filesystem::file_size(*host), 928u);
}

// Event 37 asks for the deregistration. The bridge first hears state 7 while it is under way and
// then state 6 at its end. The core lands in INITIALIZED, one step short of REGISTERED, rather
// than back in INIT_COMPLETE.
TEST_F(CoreFlow, DeregistrationByTheUserEndsInInitialized) {
  Register();
  PostEvent(37);
  Expect({std::string("engine<- 36 deregister to=") + kIdentity, "bridge<- EVENT 20 msg=37 state=7",
          "bridge<- EVENT 20 msg=5 state=6"});
  EXPECT_EQ(State(), vs_cfg_state::INITIALIZED);
}

TEST_F(CoreFlow, ExitWhileRegisteredRemovesTheApplicationWithoutDeregistering) {
  Register();
  vs_gui_msg_hdr_st exit{VS_GUI_VS_EXIT_REQ, 8, 1, VS_MODULE_GUI, VS_MODULE_CORE};
  Post(exit);
  // Only request 3 reaches the engine. There is no request 36 before it, which is what a
  // deregistration by event 37 would produce, and the bridge is sent nothing.
  Expect({"engine<- 3"});
  EXPECT_EQ(State(), vs_cfg_state::INIT_COMPLETE);
}

TEST_F(CoreFlow, ANetworkRefreshDeactivatesActivatesAndRegistersAgain) {
  Register();
  // The confirmation carries 1, which lets the refresh go on. Without a scripted answer the core
  // would have nothing to continue from after request 8.
  engine_.On(OVX_NETWORK_DEACTIVATE_REQ, [](const ovx_api_msg_st&) {
    return Answers(NetworkCfm(OVX_NETWORK_DEACTIVATE_CFM, 1, {}));
  });
  PostEvent(28);
  // The order matters: the old network is given up and reported as state 5 before request 6
  // activates it again, and the registration follows only after that. No application request is
  // repeated, since the application stays added through a refresh.
  Expect({"engine<- 8 network=5", "bridge<- EVENT 20 msg=5 state=5", "engine<- 6 apn=ims",
          "bridge<- EVENT 20 msg=3 state=1", std::string("engine<- 36 register to=") + kIdentity,
          "bridge<- EVENT 20 msg=3 state=1", "bridge<- EVENT 20 msg=4 state=2"});
  EXPECT_EQ(State(), vs_cfg_state::REGISTERED);
}

TEST_F(CoreFlow, ARefusedDeactivationIsReported) {
  Register();
  // The same confirmation with 0 stands for a refusal. The core then stops after request 8,
  // reports error 74/34 and keeps its registration, so no activation or new registration follows.
  engine_.On(OVX_NETWORK_DEACTIVATE_REQ, [](const ovx_api_msg_st&) {
    return Answers(NetworkCfm(OVX_NETWORK_DEACTIVATE_CFM, 0, {}));
  });
  PostEvent(28);
  Expect({"engine<- 8 network=5", "bridge<- ERROR 74/34"});
  EXPECT_EQ(State(), vs_cfg_state::REGISTERED);
}

TEST_F(CoreFlow, AnUnansweredApplicationAddTimesOutAfterOneHundredSeconds) {
  // Taking the scripted answer away leaves the add request hanging, which is the only way to reach
  // the response timer here.
  engine_.Clear(OVX_APP_ADD_REQ);
  PostInit();
  Expect({"engine<- 1"});
  // One millisecond before the limit nothing may happen, and the last millisecond must fire the
  // timer. The pair pins the exact boundary, so an off-by-one in the timer fails one of the two
  // checks.
  clock_.Advance(VS_CFG_RESPONSE_TIMER_MS - 1);
  // The clock is a test clock, but the port thread runs in real time. This short real wait gives a
  // timer that fired too early the chance to write to the transcript before it is checked for
  // emptiness.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(TheTranscript().Lines().empty());
  clock_.Advance(1);
  Expect({"bridge<- ERROR 83/2"});
  EXPECT_EQ(State(), vs_cfg_state::INIT_COMPLETE);
  // The bridge's register event starts the chain again.
  engine_.On(OVX_APP_ADD_REQ, [](const ovx_api_msg_st&) {
    return Answers(NetworkCfm(OVX_APP_ADD_CFM, 0, {}));
  });
  PostEvent(27);
  Expect({"engine<- 1", "bridge<- ERROR 83/2"});
  EXPECT_EQ(State(), vs_cfg_state::INIT_COMPLETE);
}

TEST_F(CoreFlow, AnUnansweredRegistrationTimesOutIntoInitialized) {
  engine_.Clear(OVX_REGISTER_REQ);
  PostInit();
  Expect({"engine<- 1", "bridge<- SET_DEFAULT_PROFILE_IND", "engine<- 1001 H263-2000/1 MP4V-ES/2",
          "engine<- 1013", "engine<- 1019", "engine<- 1021", "bridge<- PROVIDE_CONF_PROFILE_IND"});
  PostProfile(BridgeProfile(10, 64));
  Expect({"engine<- 6 apn=ims", "bridge<- CONF_PROFILE_RESP 1",
          std::string("engine<- 36 register to=") + kIdentity, "bridge<- EVENT 20 msg=3 state=1"});
  EXPECT_EQ(State(), vs_cfg_state::REG_RESP_AWAITED);
  clock_.Advance(VS_CFG_RESPONSE_TIMER_MS);
  Expect({"bridge<- ERROR 83/33"});
  // The application was added and the network activated before this timer ran out, so the core
  // falls back to INITIALIZED. A timeout of the application add, by contrast, leaves it in
  // INIT_COMPLETE.
  EXPECT_EQ(State(), vs_cfg_state::INITIALIZED);
}

// The only network offered is named "other", while the successful runs activate "ims". The codec
// and settings requests still go out, but then request 3 takes the place of the bridge's profile
// request, and the core is back in INIT_COMPLETE.
TEST_F(CoreFlow, AnApplicationAddWithoutAUsableNetworkRemovesTheApplicationAgain) {
  engine_.On(OVX_APP_ADD_REQ, [](const ovx_api_msg_st&) {
    return Answers(NetworkCfm(OVX_APP_ADD_CFM, 1, {AccessNetwork(0x01, 5, "other")}));
  });
  PostInit();
  Expect({"engine<- 1", "bridge<- SET_DEFAULT_PROFILE_IND", "engine<- 1001 H263-2000/1 MP4V-ES/2",
          "engine<- 1013", "engine<- 1019", "engine<- 1021", "engine<- 3"});
  EXPECT_EQ(State(), vs_cfg_state::INIT_COMPLETE);
}

// Pairs the cause in the engine's status indication with the message number the bridge must be
// given for it.
struct FailureCase {
  uint16_t cause;
  uint32_t msg_id;
};

class RegistrationFailure : public CoreFlow,
                            public ::testing::WithParamInterface<FailureCase> {};

// Each case starts from a full registration and then sends a status of 0 with the cause. For
// example, cause 124 must give "EVENT 20 msg=31 state=3". The state number stays 3 whatever the
// cause, and only the message changes.
TEST_P(RegistrationFailure, TheCauseNamesTheMessageAndALostRegistrationIsStateThree) {
  const FailureCase c = GetParam();
  Register();
  engine_.Send(*RegisterStatus(0, c.cause));
  Expect({"bridge<- EVENT 20 msg=" + std::to_string(c.msg_id) + " state=3"});
  EXPECT_EQ(State(), vs_cfg_state::INITIALIZED);
}

INSTANTIATE_TEST_SUITE_P(Causes, RegistrationFailure,
                         ::testing::Values(FailureCase{124, 31}, FailureCase{170, 33},
                                           FailureCase{81, 14}, FailureCase{169, 48},
                                           FailureCase{107, 21}));

TEST_F(CoreFlow, RegistrationStatusForAnotherAddressChangesNothing) {
  engine_.On(OVX_REGISTER_REQ, [](const ovx_api_msg_st&) {
    // The confirmation is a success but names no identity, and the status names a different one.
    // Neither may complete the registration, so the core must still be waiting after both have
    // arrived.
    return Answers(RegisterCfm(1), RegisterStatus(1, 0, "mallory@ims.example"));
  });
  PostInit();
  Expect({"engine<- 1", "bridge<- SET_DEFAULT_PROFILE_IND", "engine<- 1001 H263-2000/1 MP4V-ES/2",
          "engine<- 1013", "engine<- 1019", "engine<- 1021", "bridge<- PROVIDE_CONF_PROFILE_IND"});
  PostProfile(BridgeProfile(10, 64));
  Expect({"engine<- 6 apn=ims", "bridge<- CONF_PROFILE_RESP 1",
          std::string("engine<- 36 register to=") + kIdentity, "bridge<- EVENT 20 msg=3 state=1"});
  EXPECT_EQ(State(), vs_cfg_state::REG_RESP_AWAITED);
  // A refused registration confirmation reports "not registered".
  engine_.Send(*RegisterCfm(0));
  Expect({"bridge<- EVENT 20 msg=0 state=4"});
  EXPECT_EQ(State(), vs_cfg_state::INITIALIZED);
}

// The IMS engine confirms a successful registration naming the identity it registered and sends
// no status indication after it: the confirmation alone completes the registration; one without
// the identity, or naming another, leaves the core waiting for the status indication.
struct ConfirmationCase {
  const char* address;
  bool registers;
};
class RegistrationConfirmation : public CoreFlow, public ::testing::WithParamInterface<ConfirmationCase> {};

TEST_P(RegistrationConfirmation, ASuccessNamingTheOwnIdentityRegisters) {
  const ConfirmationCase c = GetParam();
  // The case is captured by value because the handler runs later, when the request arrives. The
  // address pointer inside it stays valid, as it points at a constant or is null.
  engine_.On(OVX_REGISTER_REQ, [c](const ovx_api_msg_st&) { return Answers(RegisterCfm(1, c.address)); });
  PostInit();
  Expect({"engine<- 1", "bridge<- SET_DEFAULT_PROFILE_IND", "engine<- 1001 H263-2000/1 MP4V-ES/2",
          "engine<- 1013", "engine<- 1019", "engine<- 1021", "bridge<- PROVIDE_CONF_PROFILE_IND"});
  PostProfile(BridgeProfile(10, 64));
  std::vector<std::string> expected{"engine<- 6 apn=ims", "bridge<- CONF_PROFILE_RESP 1",
                                    std::string("engine<- 36 register to=") + kIdentity,
                                    "bridge<- EVENT 20 msg=3 state=1"};
  // Only a matching identity adds the final event, message 4 with state 2. In the other two cases
  // the transcript must stop at message 3, with the core in REG_RESP_AWAITED.
  if (c.registers) expected.push_back("bridge<- EVENT 20 msg=4 state=2");
  Expect(expected);
  EXPECT_EQ(State(), c.registers ? vs_cfg_state::REGISTERED : vs_cfg_state::REG_RESP_AWAITED);
}

INSTANTIATE_TEST_SUITE_P(Identities, RegistrationConfirmation,
                         ::testing::Values(ConfirmationCase{kIdentity, true},
                                           ConfirmationCase{"mallory@ims.example", false},
                                           ConfirmationCase{nullptr, false}));

TEST_F(CoreFlow, AProfileChangeOfTheFrameRateAloneIsAnsweredAndSavedWithoutRequests) {
  Register();
  // Both rates lie outside what the core keeps: 4 frames become 5 and a bit rate of 200 becomes
  // 128. The corrected values, not the posted ones, must appear in the config and in the saved
  // file.
  PostProfile(BridgeProfile(4, 200));
  // The answer to the bridge is the only line. A profile change that leaves the default codec
  // alone sends no codec information and does not register again.
  Expect({"bridge<- CONF_PROFILE_RESP 1"});
  EXPECT_EQ(State(), vs_cfg_state::REGISTERED);
  const vs_config_data_st* c = vs_core_config(core_);
  EXPECT_EQ(c->frames_per_second, 5);
  EXPECT_EQ(c->bit_rate, 128);
  vs_conf_profile_st saved;
  uint16_t error = 0;
  ASSERT_EQ(vs_fetch_config_profile(&saved, kProfilePath, &error), 1);
  EXPECT_EQ(saved.frames_per_second, 5);
  EXPECT_EQ(saved.bit_rate, 128);
}

TEST_F(CoreFlow, ANewDefaultCodecSendsCodecInformationWithItsRates) {
  Register();
  // The third argument makes codec 2 the default. The numbers behind the codec names swap with it:
  // the start sent H263-2000/1 MP4V-ES/2, and this change sends H263-2000/2 MP4V-ES/1.
  PostProfile(BridgeProfile(5, 32, 2));
  Expect({"engine<- 1001 H263-2000/2 MP4V-ES/1", "bridge<- CONF_PROFILE_RESP 1"});
  auto infos = engine_.Requests(OVX_CFG_CODEC_INFO_REQ);
  // The first request belongs to the start-up chain, so the one caused by the new default is at
  // index 1.
  ASSERT_EQ(infos.size(), 2u);
  const auto& e = std::get<ovx_cfg_codec_info_req_st>(infos[1]->payload).entries;
  ASSERT_EQ(e.size(), 2u);
  // The posted rates 5 and 32 pass through the media rate mapping and arrive as 8 and 40. The
  // field value_08 still carries the unmapped 5, so the two frame rate fields must not be filled
  // from the same value.
  EXPECT_EQ(e[0].video.value_01, 8);
  EXPECT_EQ(e[0].video.value_10, 40);
  EXPECT_EQ(e[0].video.value_08, 5);
  ASSERT_EQ(e[0].attribs.lines.size(), 1u);
  EXPECT_EQ(e[0].attribs.lines[0].text, "fmtp:96 PROFILE=0; LEVEL=45");
  EXPECT_TRUE(e[1].attribs.lines.empty());
}

TEST_F(CoreFlow, BadInputFromTheEngineAndTheBridgeIsRefusedWithoutHarm) {
  Register();
  // Garbage, a truncated message and an unknown id through copy-data 3.
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  // The message is encoded properly first, because in full it would report message 31 and drop the
  // registration. If its first 20 bytes were accepted as a message, the final state check could
  // catch it.
  ASSERT_EQ(ovx_clib_encode_api_msg(RegisterStatus(0, 124).get(), wire, length, error), 1);
  for (const std::vector<uint8_t>& bytes :
       {std::vector<uint8_t>(wire.begin(), wire.begin() + 20), std::vector<uint8_t>(3, 0xFF),
        std::vector<uint8_t>(64, 0xA5)}) {
    COPYDATASTRUCT cds{VS_COPYDATA_FROM_ENGINE, static_cast<DWORD>(bytes.size()),
                       const_cast<uint8_t*>(bytes.data())};
    // SendMessage returns only after the window has handled the message, so the byte buffer and
    // the structure on the stack live long enough.
    SendMessage(vs_winport_window(), WM_COPYDATA, reinterpret_cast<WPARAM>(engine_.hwnd()),
                reinterpret_cast<LPARAM>(&cds));
  }
  // A bridge message whose header claims more than its record, and one too short for its id.
  vs_gui_msg_hdr_st short_profile{VS_GUI_VS_CONF_PROFILE_REQ, 8, 1, 2, 10};
  Post(short_profile);
  // There is no line to wait for when nothing should happen. The fixed wait gives the port thread
  // time to react wrongly before the transcript is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(TheTranscript().Lines().empty()) << Dump();
  EXPECT_EQ(State(), vs_cfg_state::REGISTERED);
}

// ---- profile file ----

class ProfileFile : public ::testing::Test {
 protected:
  std::filesystem::path Host() { return *platform::Device::Current().MapPath(kProfilePath); }
  // Supplies the device that the profile path is mapped on. Each test gets its own fixture object,
  // and the missing-file check relies on starting without a saved profile.
  platform::testing::TestDevice device_;
};

TEST_F(ProfileFile, ARecordRoundTripsAndThePasswordNeverReachesTheFile) {
  vs_conf_profile_st p = BridgeProfile(15, 96, 2);
  p.bit_mask |= VS_PROFILE_PASSWORD | VS_PROFILE_APN;
  vs_set_text(p.apn_name, "ims");
  vs_set_text(p.private_password, "s3cret-pass");
  uint16_t error = 0;
  ASSERT_EQ(vs_save_config_profile(&p, kProfilePath, &error), 1);
  std::ifstream in(Host(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 928u);
  // The clear text must be absent from the file's bytes, and yet the fetch below has to return the
  // same password. Both halves matter: dropping the password altogether would pass this check but
  // fail the later one.
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(bytes.substr(536, 2), std::string(2, '\0'));
  vs_conf_profile_st back;
  ASSERT_EQ(vs_fetch_config_profile(&back, kProfilePath, &error), 1);
  EXPECT_EQ(vs_text(back.private_password), "s3cret-pass");
  EXPECT_EQ(vs_text(back.apn_name), "ims");
  EXPECT_EQ(back.frames_per_second, 15);
  EXPECT_EQ(back.bit_rate, 96);
  EXPECT_EQ(back.default_codec, 2);
}

TEST_F(ProfileFile, ShortLongAndMissingFilesAreNotLoaded) {
  vs_conf_profile_st p;
  uint16_t error = 0;
  // Nothing has been saved yet, so this is the missing-file case. It has to come before the files
  // are written below.
  EXPECT_EQ(vs_fetch_config_profile(&p, kProfilePath, &error), 0);
  std::filesystem::create_directories(Host().parent_path());
  // The sizes sit one byte to either side of the 928-byte record, plus the empty file. The loader
  // wants the exact size: it neither pads a short record nor ignores trailing bytes.
  for (std::size_t size : {std::size_t{927}, std::size_t{929}, std::size_t{0}}) {
    std::ofstream(Host(), std::ios::binary | std::ios::trunc) << std::string(size, 'x');
    EXPECT_EQ(vs_fetch_config_profile(&p, kProfilePath, &error), 0) << size;
  }
  // A file of the right size but garbage texts: its lengths are never trusted.
  std::ofstream(Host(), std::ios::binary | std::ios::trunc) << std::string(928, '\xFF');
  ASSERT_EQ(vs_fetch_config_profile(&p, kProfilePath, &error), 1);
  // With every byte 0xFF, a stored length would claim far more than the field holds. The text read
  // back must stop at 128 characters instead of running into the fields behind it.
  EXPECT_EQ(vs_text(p.apn_name).size(), 128u);
}

// The type and address are compared only when the result is 1, so the zeros and empty strings in
// the refused cases are placeholders.
struct UriCase {
  const char* text;
  int result;
  uint8_t type;
  const char* address;
};

class UriParse : public ::testing::TestWithParam<UriCase> {};

TEST_P(UriParse, SchemesAndAddresses) {
  const UriCase c = GetParam();
  std::string address;
  // The start value 99 matches no expected type, so a parser that reports success without writing
  // the type is noticed. That matters for "pres:", whose type is 0.
  uint8_t type = 99;
  ASSERT_EQ(vs_parse_uri(c.text, &address, &type), c.result);
  if (c.result == 1) {
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(address, c.address);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, UriParse,
    ::testing::Values(UriCase{"sip:alice", 1, 3, "alice"}, UriCase{"SIP:alice", 1, 3, "alice"},
                      UriCase{"tel:+4930123", 1, 5, "+4930123"},
                      UriCase{"pres:alice", 1, 0, "alice"}, UriCase{"im:alice", 0, 0, ""},
                      UriCase{"ab", 0, 0, ""},
                      UriCase{"\"Bob\" <sip: bob@ims.example>;tag=1", 1, 3, "bob@ims.example"},
                      UriCase{"alice", 0, 0, ""}));

// Some configured rates are replaced before they go into a stream: 5 frames become 8, and bit
// rates 32 and 128 become 40 and 120. The values 6 and 64 pass unchanged, which shows that the
// mapping is not a general rounding.
TEST(MediaRates, FrameAndBitRatesAsAStreamCarriesThem) {
  EXPECT_EQ(vs_media_frame_rate(5), 8);
  EXPECT_EQ(vs_media_frame_rate(6), 6);
  EXPECT_EQ(vs_media_bit_rate(32), 40);
  EXPECT_EQ(vs_media_bit_rate(128), 120);
  EXPECT_EQ(vs_media_bit_rate(64), 64);
}

struct CodecCase {
  uint8_t codec_choosed;
  uint8_t default_codec;
  std::vector<std::string> codecs;
};

class VideoStream : public ::testing::TestWithParam<CodecCase> {};

TEST_P(VideoStream, CodecsFollowTheChoiceWithTheDefaultOneSecond) {
  vs_config_data_st c;
  c.codec_choosed = GetParam().codec_choosed;
  c.default_codec = GetParam().default_codec;
  c.frames_per_second = 5;
  c.bit_rate = 128;
  ovx_stream_capab_st s;
  // The call succeeds even when the choice gives no codec. With choice 3 and default 0, or with
  // choice 4, it returns true and an empty list, so a caller cannot take success to mean that a
  // codec is present.
  ASSERT_TRUE(vs_media_video_stream(c, &s));
  std::vector<std::string> names;
  for (const auto& codec : s.codecs.codecs) names.push_back(codec.name.text);
  // The order is part of the check. Choice 3 with default 1 gives MP4V-ES and then H263-2000, so
  // the default codec comes last.
  EXPECT_EQ(names, GetParam().codecs);
  EXPECT_EQ(s.video.value_02, 8);
  EXPECT_EQ(s.video.value_04, 120);
  for (const auto& line : s.attribs.lines) EXPECT_NE(line.text, "sendonly");
}

INSTANTIATE_TEST_SUITE_P(
    Choices, VideoStream,
    ::testing::Values(CodecCase{1, 1, {"H263-2000"}}, CodecCase{2, 1, {"MP4V-ES"}},
                      CodecCase{3, 1, {"MP4V-ES", "H263-2000"}},
                      CodecCase{3, 2, {"H263-2000", "MP4V-ES"}}, CodecCase{3, 0, {}},
                      CodecCase{4, 1, {}}));

TEST(VideoStreamDirection, SendOnlyOnlyWithTheStrictDirectionFlag) {
  vs_config_data_st c;
  c.codec_choosed = 1;
  c.strict_direction = 1;
  ovx_stream_capab_st s;
  ASSERT_TRUE(vs_media_video_stream(c, &s));
  // The flag puts "sendonly" in front of the other two attribute lines. Code that reads those
  // lines by position sees them shifted by one when the flag is set.
  ASSERT_EQ(s.attribs.lines.size(), 3u);
  EXPECT_EQ(s.attribs.lines[0].text, "sendonly");
}

TEST(CapabilityCache, TheEleventhEntryPushesOutTheFirst) {
  // Declared before the core, so it is destroyed after it and outlives the core's use of the
  // device.
  platform::testing::TestDevice device;
  vs_init_params_st init;
  std::snprintf(init.self_ip, sizeof(init.self_ip), "127.0.0.1");
  init.self_ims_engine_msg_receiving_port = FreePort();
  vs_core_handle_st* core = nullptr;
  uint16_t error = 0;
  ASSERT_EQ(vs_core_init(&init, &core, &error), 1);
  // Operation 1 stores an entry and operation 2 looks one up. Eleven entries, peer0 to peer10, go
  // into room for ten, so only the oldest, peer0, may be lost.
  for (int i = 0; i < 11; ++i) vs_core_cache_op(core, 1, "peer" + std::to_string(i), 3);
  EXPECT_EQ(vs_core_cache_op(core, 2, "peer0", 3), 0);
  EXPECT_EQ(vs_core_cache_op(core, 2, "peer1", 3), 1);
  EXPECT_EQ(vs_core_cache_op(core, 2, "peer10", 3), 1);
  // The number belongs to the key: peer10 was stored with 3, so a lookup with 5 misses although
  // the name matches.
  EXPECT_EQ(vs_core_cache_op(core, 2, "peer10", 5), 0);
  EXPECT_EQ(vs_core_cfg_state(core), vs_cfg_state::INIT_COMPLETE);
  EXPECT_EQ(vs_core_config(core)->bit_rate, 64);
  EXPECT_EQ(vs_core_deinit(core, &error), 1);
}


// The middle fields shape the engine's answer to the options query, and the last is the capability
// the bridge must be told. The name becomes the suffix of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct AnswerCase {
  const char* name;
  uint8_t result;
  uint32_t code;
  uint16_t cause;
  bool streams;
  bool tag;
  const char* codec;
  int capability;
};

class CapabilityAnswer : public CallFlow, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(CapabilityAnswer, TheAnswerToTheQueryGivesTheCapability) {
  const AnswerCase c = GetParam();
  Register();
  engine_.On(OVX_OPTIONS_REQ, [c](const ovx_api_msg_st&) {
    return Answers(OptionsResp(c.result, c.code, c.cause, c.streams, c.tag, c.codec));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5",
          "bridge<- EVENT 1 msg=0 cap=" + std::to_string(c.capability)});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
}

// A success needs streams, the tag and a known codec for capability 1. Losing the tag or the codec
// gives 2, and having no streams gives 3. Failures go by code or cause: 404 also gives 3, 480
// gives 4, causes 91 and 282 give 5, and 403 gives 7.
INSTANTIATE_TEST_SUITE_P(
    Answers, CapabilityAnswer,
    ::testing::Values(AnswerCase{"capable", 1, 200, 0, true, true, "H263-2000", 1},
                      AnswerCase{"mpeg4", 1, 200, 0, true, true, "MP4V-ES", 1},
                      AnswerCase{"no_tag", 1, 200, 0, true, false, "H263-2000", 2},
                      AnswerCase{"no_codec", 1, 200, 0, true, true, "AMR", 2},
                      AnswerCase{"no_streams", 1, 200, 0, false, true, "", 3},
                      AnswerCase{"unavailable", 0, 480, 0, false, false, "", 4},
                      AnswerCase{"no_answer_91", 0, 0, 91, false, false, "", 5},
                      AnswerCase{"no_answer_282", 0, 0, 282, false, false, "", 5},
                      AnswerCase{"not_found", 0, 404, 0, false, false, "", 3},
                      AnswerCase{"forbidden", 0, 403, 0, false, false, "", 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CallFlow, AForbiddenAnswerBlocksLaterVoiceCallStarts) {
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(0, 403, 0, false, false, ""));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=7"});
  CallStatus(3);
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_IDLE);
  CallStatus(1);
  // The block outlives the voice call that earned it. The next start gives error 75/41 in place of
  // a query, although the call state had gone back to idle in between.
  Expect({"bridge<- ERROR 75/41"});
}

TEST_F(CallFlow, AVoiceCallBeforeRegistrationIsNotRecorded) {
  CallStatus(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(TheTranscript().Lines().empty());
  EXPECT_EQ(vs_core_state(core_)->cs_call.present, 0);
}

TEST_F(CallFlow, AnIncomingVoiceCallWaitsForTheRemotesOptionsBeforeItsQuery) {
  Register();
  CallStatus(1, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_TRUE(TheTranscript().Lines().empty());
  auto ind = Make(OVX_INC_OPTIONS_IND, 0x77);
  auto& options = std::get<ovx_inc_options_ind_st>(ind->payload);
  // The mask marks the header list as present, so it is set together with the headers that carry
  // the sender.
  options.bit_mask = OVX_MASK_HEADER_LIST;
  options.headers.headers.push_back({{"From"}, {"<sip:+4930123@ims.example>;tag=9"}});
  engine_.Send(*ind);
  // The remote's options are answered first, under their own id 0x77, which is 119. The core's own
  // query then goes to the sender's full address with type 3, not to the bare number with type 5
  // that an outgoing call uses.
  Expect({"engine<- 96 call=119 result=1 tags=1",
          "engine<- 47 call=8193 to=+4930123@ims.example/3"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_OPTIONS_SENT);
}

TEST_F(CallFlow, AnotherSendersOptionsDoNotBecomeTheShareTarget) {
  Register();
  CallStatus(1, 1);
  auto ind = Make(OVX_INC_OPTIONS_IND, 0x78);
  auto& options = std::get<ovx_inc_options_ind_st>(ind->payload);
  options.bit_mask = OVX_MASK_HEADER_LIST;
  options.headers.headers.push_back({{"From"}, {"<sip:mallory@evil.example>"}});
  engine_.Send(*ind);
  // The options are still answered with result 1, but the sender does not match the voice call's
  // number. The query therefore goes to +4930123 with type 5, and the foreign address is not taken
  // over.
  Expect({"engine<- 96 call=120 result=1 tags=1", "engine<- 47 call=8193 to=+4930123/5"});
}

TEST_F(CallFlow, OptionsWithoutAVoiceCallAreRefusedUnderTightCoupling) {
  Register();
  engine_.Send(*Make(OVX_INC_OPTIONS_IND, 0x79));
  Expect({"engine<- 96 call=121 result=0 tags=1"});
}

TEST_F(CallFlow, LocalCallIdsWrapAfter0x2FFF) {
  Register();
  // Setting the counter directly saves thousands of calls. The next id is 0x2000 + 0xFFF = 12287,
  // the top of the range, and the one after it wraps to 0x2000 = 8192.
  vs_core_state(core_)->call_id_counter = 0xFFE;
  CallStatus(1);
  Expect({"engine<- 47 call=12287 to=+4930123/5"});
  CallStatus(3);
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  CallStatus(1);
  Expect({"engine<- 47 call=8192 to=+4930123/5"});
}

TEST_F(CallFlow, HoldResetsTheCapabilityAndResumeReportsItAgain) {
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=1"});
  CallStatus(4);
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  CallStatus(2);
  // Resuming reports capability 1 again from what the core remembers. No new options query goes to
  // the engine.
  Expect({"bridge<- EVENT 1 msg=0 cap=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
}

TEST_F(CallFlow, NetworkLossDuringAShareEndsItAndReportsTheLostRegistration) {
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=1"});
  EnterShare(vs_call_state::VS_CALL_CONNECTED, 0x31);
  auto ind = Make(OVX_EVENT_INDICATION);
  std::get<ovx_event_indication_st>(ind->payload).value = 2;
  engine_.Send(*ind);
  // The bridge hears of the network first, then the share with id 0x31 = 49 is ended, and the lost
  // registration comes last. The voice call itself survives, so the state returns to READY and not
  // to idle.
  Expect({"bridge<- EVENT 19 msg=0 nw=1", "engine<- 41 call=49 reason=1",
          "bridge<- EVENT 20 msg=45 state=3"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  EXPECT_EQ(vs_core_config(core_)->network_up, 0);
}

TEST_F(CallFlow, TerminateReasonsSixteenAndSeventeenEndTheShareDifferently) {
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=1"});
  // The outcome of reason 17 depends on this flag, so it is set explicitly before the loop and
  // cleared for the last part.
  vs_core_state(core_)->config.network_up = 1;
  for (const auto& [reason, line] : {std::pair<uint8_t, const char*>{16, "bridge<- EVENT 14 msg=47"},
                                     {17, "bridge<- EVENT 10 msg=10"}}) {
    EnterShare(vs_call_state::VS_CALL_CONNECTED, 0x40);
    auto ind = Make(OVX_TERMINATE_CALL_IND, 0x40);
    std::get<ovx_terminate_call_ind_st>(ind->payload).reason = reason;
    engine_.Send(*ind);
    Expect({"engine<- 42 call=64", line});
    EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  }
  // Reason 17 while the network is down ends it as a local end.
  vs_core_state(core_)->config.network_up = 0;
  EnterShare(vs_call_state::VS_CALL_CONNECTED, 0x40);
  auto ind = Make(OVX_TERMINATE_CALL_IND, 0x40);
  std::get<ovx_terminate_call_ind_st>(ind->payload).reason = 17;
  engine_.Send(*ind);
  Expect({"engine<- 42 call=64", "bridge<- EVENT 14 msg=47"});
}

TEST_F(CallFlow, ASecondIncomingShareIsRefusedWithReasonTwentyUnderItsOwnId) {
  Register();
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5"});
  EnterShare(vs_call_state::VS_CALL_CONNECTED, 0x40);
  engine_.Send(*Make(OVX_INCOMING_CALL_IND, 0x55));
  Expect({"engine<- 41 call=85 reason=20"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
  // The refusal must go out under the new id 0x55 = 85 and leave the running share's id alone.
  // Overwriting it would make the later stop end the wrong call.
  EXPECT_EQ(vs_core_state(core_)->call->engine_call_id, 0x40);
  // The engine's answer to that reject is not a share end.
  engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, 0x55));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(TheTranscript().Lines().empty()) << Dump();
  // The user's own stop ends the running share.
  PostEvent(6);
  Expect({"engine<- 41 call=64 reason=1"});
  // The options query of this voice call was not answered, so ending the share returns to
  // OPTIONS_SENT. With a known capability it would return to READY.
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_OPTIONS_SENT);
}

}  // namespace

namespace {

TEST_F(CallFlow, AnOutgoingLiveShareIsSetUpConnectedAndStopped) {
  Register();
  engine_.On(OVX_OPTIONS_REQ, [](const ovx_api_msg_st&) {
    return Answers(OptionsResp(1, 200, 0, true, true, "H263-2000"));
  });
  CallStatus(1);
  Expect({"engine<- 47 call=8193 to=+4930123/5", "bridge<- EVENT 1 msg=0 cap=1"});
  PostEvent(3);
  // The share takes the next local id, 8194, after the query's 8193. Both the settings request and
  // the call request carry it.
  Expect({"engine<- 1021 call=8194", "engine<- 39 call=8194"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_INVITING);
  auto calls = engine_.Requests(OVX_CREATE_CALL_REQ);
  ASSERT_EQ(calls.size(), 1u);
  const auto& req = std::get<ovx_create_call_req_st>(calls[0]->payload);
  EXPECT_EQ(req.called_party.address.text, "+4930123");
  EXPECT_EQ(req.called_party.address_type, 5);
  EXPECT_EQ(req.calling_party.address.text, kIdentity);
  EXPECT_FALSE(req.bit_mask & 0x200);
  ASSERT_EQ(req.headers.headers.size(), 4u);
  EXPECT_EQ(req.headers.headers[3].name.text, "Accept-Contact");
  EXPECT_EQ(req.headers.headers[3].value.text, "*;+g.3gpp.cs-voice=TRUE");
  ASSERT_EQ(req.streams.streams.size(), 1u);
  for (const auto& line : req.streams.streams[0].attribs.lines) EXPECT_NE(line.text, "sendonly");

  // The engine reports under its own id 0x61, while the core's later requests go on using 8194.
  // The two ids have to be kept apart for the same share.
  engine_.Send(*Make(OVX_REMOTE_USER_ALERTED_IND, 0x61));
  Expect({"bridge<- EVENT 12 msg=8"});
  engine_.Send(*Make(OVX_CONNECT_IND, 0x61));
  Expect({"bridge<- EVENT 13 msg=9", "engine<- 1051 call=8194 devices=12",
          "engine<- 1066 call=8194 side=0"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_CONNECTED);
  auto devices = engine_.Requests(OVX_CONNECT_MEDIA_DEVICE_REQ);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(std::get<ovx_raw_payload_st>(devices[0]->payload).bytes[0], 4 + 8);
  auto stats = engine_.Requests(OVX_SEND_STATS_REQ);
  const auto& sb = std::get<ovx_raw_payload_st>(stats[0]->payload).bytes;
  EXPECT_EQ(sb[1], 30);
  // The interval is read as two bytes, low byte first: 244 + 1 * 256 = 500.
  EXPECT_EQ(sb[4] | sb[5] << 8, 500);

  PostEvent(6);
  Expect({"engine<- 41 call=8194 reason=1"});
  EXPECT_EQ(CallState(), vs_call_state::VS_CALL_READY);
  // The engine's answer to the core's own terminate ends the share for the bridge.
  engine_.Send(*Make(OVX_REMOTE_USER_TERMINATE_CALL_RESP, 0x61));
  // The stop already put the call back in READY, but the bridge is told of the end only once the
  // engine has answered. An answer to a mere reject of a second call produces no such event.
  Expect({"bridge<- EVENT 14 msg=36"});
}

TEST_F(CallFlow, AShareStartWithoutAVoiceCallOrOnHoldIsRefused) {
  Register();
  // Tight coupling: no share without a voice call.
  PostEvent(3);
  Expect({"bridge<- ERROR 46/13"});
  CallStatus(1);
  // The id here is 8194, not 8193, so the refused start above has already used up one local id.
  Expect({"engine<- 47 call=8194 to=+4930123/5"});
  // No answer is scripted in this test, so the reply to the query is sent by hand to bring the
  // call to capability 1 before the hold.
  engine_.Send(*OptionsResp(1, 200, 0, true, true, "H263-2000"));
  Expect({"bridge<- EVENT 1 msg=0 cap=1"});
  CallStatus(4);
  Expect({"bridge<- EVENT 1 msg=0 cap=8"});
  PostEvent(3);
  // On hold the refusal carries 38, whereas a start without any voice call carries 13, so the
  // bridge can tell the two apart.
  Expect({"bridge<- ERROR 46/38"});
}

}  // namespace
