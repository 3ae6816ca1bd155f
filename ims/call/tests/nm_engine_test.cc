// The running engine with the network manager on scripted platform-wrapper functions: the
// engine's own packet-data activation at start-up goes through the network manager and opens
// the SIP server, which answers an OPTIONS over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ims/call/call.h"
#include "ims/call/src/nm.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/modules.h"
#include "platform/testing/testing.h"

namespace {

#pragma pack(push, 1)
struct Counted {
  uint16_t length;
  char text[128];
};
struct DeviceParams {
  uint32_t access_type;
  uint8_t mnc_length;
  Counted imsi;
  uint32_t access_point_count;
  Counted access_points[4];
  Counted home_domain;
  Counted private_id;
  uint32_t public_id_count;
  Counted public_ids[4];
};
struct ActivateResponse {
  uint32_t value;
  uint8_t pdp_present;
  Counted pdp_address;
  uint8_t pcscf_present;
  Counted pcscf_address;
};
#pragma pack(pop)

void set(Counted* f, const char* text) {
  std::memset(f, 0, sizeof *f);
  f->length = static_cast<uint16_t>(std::strlen(text));
  std::memcpy(f->text, text, f->length);
}

template <typename Record>
int give(uint8_t* status, uint8_t* resp, size_t resp_size, const Record& r) {
  if (resp_size < 16 + sizeof r) return 0;
  std::memcpy(resp + 16, &r, sizeof r);
  *status = 1;
  return 1;
}

// A device with ISIM identities and a packet-data context on 127.0.0.1.
ovx_nm_pltfm_st loopback_platform() {
  ovx_nm_pltfm_st p;
  p.init = [](const uint8_t*, size_t, uint8_t* status, uint8_t*, size_t, ovx_nm_pltfm_event_cbk_fn) {
    *status = 1;
    return 1;
  };
  p.get_device_params = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    DeviceParams d{};
    d.access_type = 3;
    set(&d.home_domain, "127.0.0.1");
    set(&d.private_id, "alice");
    d.public_id_count = 1;
    set(&d.public_ids[0], "sip:alice@127.0.0.1");
    return give(status, resp, size, d);
  };
  p.activate_pdp = [](const uint8_t*, size_t, uint8_t* status, uint8_t* resp, size_t size) {
    ActivateResponse a{};
    a.pdp_present = 1;
    set(&a.pdp_address, "127.0.0.1");
    a.pcscf_present = 1;
    set(&a.pcscf_address, "127.0.0.1");
    return give(status, resp, size, a);
  };
  return p;
}

ovx_u16 FreeUdpPort() {
  const int u = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ovx_u16 port = 0;
  if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(u);
  return port;
}

class NmEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = device_.Folder() / "ims.log";
    ASSERT_EQ(ovx_port_log_open(log_.c_str()), OVX_SUCCESS);
    ovx_call_install_modules();
    ovx_signalling_install_modules();
    ovx_nm_install_module(loopback_platform());
    params_ = ovx_es_default_init_params(true);
    sip_port_ = FreeUdpPort();
    ASSERT_NE(sip_port_, 0);
    params_->params.def_sip_server_port = sip_port_;
    params_->app_interface.address.port = FreeUdpPort();
    ASSERT_EQ(ovx_init(&params_->params, &glb_), OVX_SUCCESS);
    engine_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
  }
  void TearDown() override {
    ovx_mrm_request_stop();
    if (engine_.joinable()) engine_.join();
    if (glb_ != nullptr) ovx_deinit(glb_);
    ovx_mrm_clear_module_hooks();
    ovx_port_log_close();
    if (HasFailure()) std::cerr << Log();
  }
  std::string Log() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  platform::testing::TestDevice device_;
  std::filesystem::path log_;
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  ovx_u16 sip_port_ = 0;
  std::thread engine_;
};

TEST_F(NmEngineTest, TheEnginesActivationOpensTheSipServer) {
  const auto* nm = static_cast<const ovx_nm_glb_data_st*>(glb_->glb_data->module_data[OVX_INT_MODULE_NM]);
  ASSERT_NE(nm, nullptr);
  EXPECT_EQ(nm->nw.context_id, 1);
  EXPECT_EQ(nm->device.home_domain, "127.0.0.1");

  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
  socklen_t len = sizeof own;
  ASSERT_EQ(getsockname(sock, reinterpret_cast<sockaddr*>(&own), &len), 0);
  const std::string options =
      "OPTIONS sip:nobody@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(own.sin_port)) +
      ";branch=z9hG4bKnm\r\nFrom: <sip:probe@127.0.0.1>;tag=p\r\nTo: <sip:nobody@127.0.0.1>\r\n"
      "Call-ID: nm@probe\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(sip_port_);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(sendto(sock, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
            static_cast<ssize_t>(options.size()));
  pollfd p{sock, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << "no SIP server after the engine's activation";
  char buf[4096];
  const ssize_t n = recv(sock, buf, sizeof buf, 0);
  close(sock);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(n)).rfind("SIP/2.0 503", 0), 0u);
  EXPECT_NE(Log().find("[NM]: packet-data context 1 up"), std::string::npos);
}

}  // namespace
