// The fixtures of the core's flow tests: the core on the real port thread and window against
// the scripted engine and the recording bridge, registered and with a voice call when asked.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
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

namespace vs_test {


using Lines = std::vector<std::string>;

inline constexpr const char16_t* kProfilePath = u"\\Temp\\RuzorEzidi.dat";
// Used in the network records, in the registration answers and in the transcript line that
// Register expects, so these have to change together.
inline constexpr const char* kIdentity = "alice@ims.example";

// Binding with port 0 makes the system choose an unused port, which getsockname then reads back.
// The socket is closed before returning, so the number is free to be bound again.
inline uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len);
  close(s);
  return ntohs(sa.sin_port);
}

inline ovx_network_record_st AccessNetwork(uint8_t flags, uint32_t id, const char* name) {
  ovx_network_record_st r;
  r.bit_mask = flags;
  r.context_id = id;
  r.value = 1;
  r.text.text = name;
  ovx_user_st user;
  user.user.address.text = kIdentity;
  user.user.address_type = 3;
  r.users.users.push_back(user);
  return r;
}

// The mask bits are set only when there are records, so an empty list gives a confirmation that
// carries just its result. The payload is assigned whole, replacing whatever Make put there.
inline std::unique_ptr<ovx_api_msg_st> NetworkCfm(uint16_t api_id, uint8_t result,
                                           std::vector<ovx_network_record_st> records) {
  auto m = Make(api_id, OVX_NO_CALL_ID, 7);
  ovx_network_cfm_st cfm;
  cfm.result = result;
  if (!records.empty()) cfm.bit_mask = 0x02 | 0x04;
  cfm.records = std::move(records);
  m->payload = std::move(cfm);
  return m;
}

// std::get throws unless Make has already filled the payload with the register status alternative
// for this message id.
inline std::unique_ptr<ovx_api_msg_st> RegisterStatus(uint8_t status, uint16_t cause,
                                               const char* address = kIdentity) {
  auto m = Make(OVX_REGISTER_STATUS_IND);
  auto& ind = std::get<ovx_register_status_ind_st>(m->payload);
  ind.result = status;
  ind.bit_mask = 0x01 | 0x04;
  ind.error_cause = cause;
  ind.address.address.text = address;
  ind.address.address_type = 3;
  return m;
}

// A confirmation; with `address`, the registered identity it names (as the IMS engine's
// confirmation of a successful first registration carries it).
inline std::unique_ptr<ovx_api_msg_st> RegisterCfm(uint8_t result, const char* address = nullptr) {
  auto m = Make(OVX_REGISTER_CFM);
  auto& cfm = std::get<ovx_register_cfm_st>(m->payload);
  cfm.result = result;
  if (address) {
    cfm.bit_mask = 0x04;
    cfm.address.address.text = address;
    cfm.address.address_type = 3;
  }
  return m;
}

template <class... M>
std::vector<std::unique_ptr<ovx_api_msg_st>> Answers(M... m) {
  // Built with push_back because an initializer list would copy its elements and unique_ptr cannot
  // be copied. The comma fold keeps the argument order, so a confirmation listed before a status
  // stays before it.
  std::vector<std::unique_ptr<ovx_api_msg_st>> out;
  (out.push_back(std::move(m)), ...);
  return out;
}

inline vs_conf_profile_st BridgeProfile(uint8_t fps, uint16_t bit_rate, uint8_t default_codec = 1) {
  vs_conf_profile_st p;
  p.bit_mask = VS_PROFILE_CODECS;
  p.codec_choosed = 1;
  p.frames_per_second = fps;
  p.bit_rate = bit_rate;
  p.default_codec = default_codec;
  return p;
}

// Each test gets a freshly started core and a scripted engine that accepts the application, the
// network and the registration. Requests are posted to the port window and handled on the port
// thread, so a test must wait, normally through Expect, before it looks at results.
class CoreFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transcript outlives the fixture, so lines left by an earlier test would otherwise count
    // in the first Expect.
    TheTranscript().Clear();
    init_.operation_mode = 1;
    std::snprintf(init_.self_ip, sizeof(init_.self_ip), "127.0.0.1");
    init_.self_ims_engine_msg_receiving_port = FreePort();
    init_.ims_engine_listening_port = 17900;
    init_.vs_cs_tight_coupling = 1;
    init_.reserved_flag = 1;
    init_.send_video_statistics = 1;
    init_.time_interval = 500;
    init_.num_retry = 30;
    vs_set_text(init_.application_name, "ZYL_IMS_UE");
    init_.clip_bit_rate_upper = 128;
    init_.clip_bit_rate_lower = 5;
    init_.clip_frame_rate_upper = 40;
    init_.clip_frame_rate_lower = 1;
    init_.deliver = vs_test::Deliver;
    init_.profile_path = kProfilePath;
    uint16_t error = 0;
    ASSERT_EQ(vs_port_start_core(&init_, vs_core_init, &core_, &error), 1);
    // Starting the core does not wait for the window, yet Post needs its handle. This polls for up
    // to 2000 sleeps of 1 ms, at least two seconds, before the check below fails the test.
    for (int i = 0; i < 2000 && vs_winport_window() == nullptr; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(vs_winport_window(), nullptr);
    engine_.On(OVX_APP_ADD_REQ, [](const ovx_api_msg_st&) {
      return Answers(NetworkCfm(OVX_APP_ADD_CFM, 1, {AccessNetwork(0x1F, 5, "ims")}));
    });
    engine_.On(OVX_NETWORK_ACTIVATE_REQ, [](const ovx_api_msg_st&) {
      return Answers(NetworkCfm(OVX_NETWORK_ACTIVATE_CFM, 1, {AccessNetwork(0x1F, 5, "ims")}));
    });
    engine_.On(OVX_REGISTER_REQ, [](const ovx_api_msg_st&) {
      return Answers(RegisterCfm(1), RegisterStatus(1, 0));
    });
  }

  void TearDown() override {
    // Shutdown joins the port thread, so no handler can still be using the core when it is
    // destroyed next.
    vs_winport_shutdown();
    uint16_t error = 0;
    vs_core_deinit(core_, &error);
  }

  // Copies the record byte by byte, so T has to be trivially copyable. The window procedure frees
  // the block after the GUI handler has run, and lparam tells it which core to use.
  template <class T>
  void Post(const T& record) {
    uint16_t error = 0;
    void* block = vs_port_static_memget(sizeof(T), &error);
    std::memcpy(block, &record, sizeof(T));
    ASSERT_TRUE(PostMessage(vs_winport_window(), VS_WM_GUI_MSG, reinterpret_cast<WPARAM>(block),
                            reinterpret_cast<LPARAM>(core_)));
  }
  void PostEvent(uint32_t event) {
    vs_event_req_st req;
    req.header = {VS_GUI_VS_EVENT_REQ, sizeof(req), 1, VS_MODULE_GUI, VS_MODULE_CORE};
    req.event_triggered = event;
    Post(req);
  }
  void PostInit() {
    vs_int_req_st req;
    req.header = {VS_GUI_VS_INT_REQ, sizeof(req), 1, VS_MODULE_GUI, VS_MODULE_CORE};
    req.bit_mask = 1;
    req.display.mask = 4;
    req.display.window = 0x1234;
    Post(req);
  }
  struct ProfileReq {
    // The length is a fixed 936 instead of the sizeof used by the other requests, so it does not
    // follow a change in the record's layout.
    vs_gui_msg_hdr_st header{VS_GUI_VS_CONF_PROFILE_REQ, 8 + 928, 1, VS_MODULE_GUI, VS_MODULE_CORE};
    vs_conf_profile_st profile;
  };
  void PostProfile(const vs_conf_profile_st& p) {
    ProfileReq req;
    req.profile = p;
    Post(req);
  }
  // Waits for the transcript to hold `expected` and for the core to be quiet, then compares.
  void Expect(const Lines& expected) {
    ASSERT_TRUE(TheTranscript().WaitForLines(expected.size())) << Dump();
    // Gives surplus lines time to arrive: if seven are expected and an eighth comes a little
    // later, the comparison should see it and fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(TheTranscript().Lines(), expected) << Dump();
    // Each call thus compares only the lines recorded since the previous one.
    TheTranscript().Clear();
  }
  std::string Dump() {
    std::string out;
    for (const auto& l : TheTranscript().Lines()) out += "\n  " + l;
    return out;
  }
  vs_cfg_state State() {
    // Read on the test thread once the core is quiet.
    return vs_core_cfg_state(core_);
  }
  // Runs in two stages. The init request yields seven lines and leaves the core in
  // APP_ADD_COMPLETE; the profile then yields five more, ending in REGISTERED. A failed assertion
  // returns only from this helper, so the calling test goes on unless it checks for that.
  void Register() {
    PostInit();
    Expect({"engine<- 1", "bridge<- SET_DEFAULT_PROFILE_IND", "engine<- 1001 H263-2000/1 MP4V-ES/2",
            "engine<- 1013", "engine<- 1019", "engine<- 1021",
            "bridge<- PROVIDE_CONF_PROFILE_IND"});
    EXPECT_EQ(State(), vs_cfg_state::APP_ADD_COMPLETE);
    PostProfile(BridgeProfile(10, 64));
    Expect({"engine<- 6 apn=ims", "bridge<- CONF_PROFILE_RESP 1",
            std::string("engine<- 36 register to=") + kIdentity, "bridge<- EVENT 20 msg=3 state=1",
            "bridge<- EVENT 20 msg=4 state=2"});
    ASSERT_EQ(State(), vs_cfg_state::REGISTERED);
  }

  // Members are destroyed in reverse order, so the device and the clock outlive the scripted
  // engine.
  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  vs_test::ScriptedEngine engine_;
  vs_init_params_st init_;
  vs_core_handle_st* core_ = nullptr;
};


// A zero or false argument leaves its field out and adds no mask bit. A nonzero code with cause 0
// and streams set adds bits 1 and 4, which is 5. The codec is used only when streams is set.
inline std::unique_ptr<ovx_api_msg_st> OptionsResp(uint8_t result, uint32_t code, uint16_t cause,
                                            bool streams, bool tag, const char* codec) {
  auto m = Make(OVX_OPTIONS_RESP, 0x2001);
  auto& r = std::get<ovx_options_resp_st>(m->payload);
  r.value = result;
  if (code != 0) {
    r.bit_mask |= 1;
    r.value_01 = code;
  }
  if (cause != 0) {
    r.bit_mask |= 2;
    r.value_02 = cause;
  }
  if (streams) {
    r.bit_mask |= 4;
    ovx_stream_capab_st video;
    video.stream_type = OVX_STREAM_TYPE_VIDEO;
    video.stream_id = 1;
    video.bit_mask = OVX_CAPAB_CODECS;
    ovx_codec_attrib_st c;
    c.name.text = codec;
    video.codecs.codecs.push_back(c);
    r.streams.streams.push_back(video);
  }
  if (tag) {
    r.bit_mask |= OVX_MASK_HEADER_LIST;
    r.headers.headers.push_back({{"Contact"}, {"<sip:bob@ims.example>;+g.3gpp.cs-voice"}});
  }
  return m;
}

class CallFlow : public CoreFlow {
 protected:
  // Goes through the port window like a request from the GUI, so the call state changes later, on
  // the port thread.
  void CallStatus(uint16_t status, uint8_t incoming = 0, const char* msisdn = "+4930123") {
    vs_cs_call_status_st st;
    st.header = {VS_GSMINTF_VS_CS_CALL_STATUS_REQ, sizeof(st), 1, VS_MODULE_GUI, VS_MODULE_CORE};
    st.bit_mask = 2;
    st.cs_call_status = status;
    vs_set_text(st.remote_user_msisdn_num, msisdn);
    st.is_inc_call = incoming;
    Post(st);
  }
  // Reads the core's state directly from the test thread, so the core has to be quiet, as after
  // Expect.
  vs_call_state CallState() { return vs_core_state(core_)->call_machine.state(); }
  // Puts the machine into a share state, as a share set-up would.
  void EnterShare(vs_call_state state, uint16_t engine_id) {
    // Writes the core's state from the test thread without a lock, so the core must be idle. A
    // call must already exist, because s->call is dereferenced unchecked. Setting the state
    // directly skips the messages that would normally lead to it, so none of them reach the
    // transcript.
    vs_core_state_st* s = vs_core_state(core_);
    s->call->engine_call_id = engine_id;
    s->call_machine.SetState(state);
  }
};


}  // namespace vs_test
