// The network manager on the service shell's own platform wrapper, with the shell's platform
// over a scripted RIL and ISIM card: the records both sides read agree.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ims/call/src/nm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/shell/log.h"
#include "ims/runtime/shell/settings.h"
#include "ims/runtime/shell/tests/fakes.h"
#include "ims/runtime/shell/wrapper.h"
#include "ims/signalling/cfg_network.h"
#include "platform/registry/registry.h"

namespace ims::shell {
namespace {

using testing::Answer;
using testing::FakeRil;

// Runs NM against the shell's real Platform and System, with only the RIL link, the card and the
// services replaced by test objects. A message given to send goes into NM's handler, from there
// through the installed ovx_port functions to the Platform found in the wrapper context, and down
// to the scripted link. The results come back in the caller's payload.
class NmShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    services_.connections = &connections_;
    services_.config = &config_;
    services_.timers = &timers_;
    services_.sleep = &testing::NoSleep;
    // The AKA record is picked out by its first word, which is read only for device-specific
    // calls. Whatever neither test matches falls through to the card's own answers.
    link_.SetScript([this](const FakeRil::Issued& i) -> Answer {
      if (i.call == FakeRil::Call::kContextList) return {kRilResultOk, testing::ContextListAnswer(2, u"4.3.2.10")};
      if (i.call == FakeRil::Call::kDevSpecific && testing::RecordWord(i.record, 0) == kDevAkaAuthenticate) {
        return aka_;
      }
      return card_(i);
    });
    system_ = std::make_unique<System>(services_, ril_);
    platform_ = std::make_unique<Platform>(services_, &isim_, &ril_, nullptr, nullptr);
    // The context holds raw pointers to objects this fixture owns, so it has to be emptied before
    // they are destroyed.
    SetWrapperContext(WrapperContext{platform_.get(), system_.get(), &config_});
    ovx_mrm_clear_module_hooks();
    ovx_nm_install_module(ovx_nm_pltfm_st{&ovx_port_plftm_init, &ovx_port_pltfm_get_device_params,
                                          &ovx_port_pltfm_get_access_nw_info, &ovx_port_pltfm_activate_pdp,
                                          &ovx_port_pltfm_deactivate_pdp, &ovx_port_pltfm_run_aka_procedure});
    glb_.glb_data = &data_;
    void* d = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_nm_init(&glb_, &d, &ecode), OVX_SUCCESS);
    nm_ = static_cast<ovx_nm_glb_data_st*>(d);
    data_.module_data[OVX_INT_MODULE_NM] = nm_;
  }
  // NM goes first, while its hooks and the wrapper still stand. The wrapper context is cleared
  // before platform_ and system_ are reset, otherwise it would keep pointers to freed objects.
  void TearDown() override {
    ovx_nm_deinit(&glb_, nm_);
    ovx_mrm_clear_module_hooks();
    SetWrapperContext(WrapperContext{});
    platform_.reset();
    system_.reset();
    platform::reg::CloseStore();
  }
  ovx_return_t send(ovx_u16 id, void* payload) {
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = payload;
    return ovx_nm_process_mesg(&m);
  }

  platform::testing::TestDevice device_;
  testing::ScriptedConnections connections_;
  testing::RecordingConfig config_;
  testing::RecordingTimers timers_;
  Services services_;
  // Declaration order matters here: ril_ is built on link_ and isim_ on ril_.
  FakeRil link_;
  RILCtrl ril_{link_};
  ISIM isim_{ril_};
  testing::IsimCard card_;
  Answer aka_{kRilResultOk, testing::AkaAnswer(0xDB, {0, 1, 0, 2, 0, 3, 0, 4})};
  std::unique_ptr<System> system_;
  std::unique_ptr<Platform> platform_;
  ovx_glb_data_st data_{};
  ovx_glb_pdb_st glb_;
  ovx_nm_glb_data_st* nm_ = nullptr;
};

TEST_F(NmShellTest, IsimIdentitiesContextAndAkaThroughTheWrapper) {
  // The card is read before NM starts, because NM takes its device parameters at start-up and the
  // checks below expect the card's identities in them.
  ASSERT_EQ(GetISIMInformation(&ril_), S_OK);
  ASSERT_EQ(send(OVX_NM_ALLOC_TABLE_REQ, nullptr), OVX_SUCCESS);
  ovx_nm_device_params_st device;
  ovx_nm_device_params_req_st dr{nm_, &device};
  ASSERT_EQ(send(OVX_MSG_NM_DEVICE_PARAMS, &dr), OVX_SUCCESS);
  EXPECT_EQ(device.home_domain, card_.domain);
  EXPECT_EQ(device.private_id, card_.impi);
  EXPECT_EQ(device.public_ids, std::vector<std::string>{card_.impu});
  EXPECT_EQ(device.access_points, std::vector<std::string>{"ims"});

  // This setting supplies the proxy address checked below, so it is written before the activation.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"ServerIP", u"10.0.0.1");
  ASSERT_EQ(ril_.GetContextInfo(), S_OK);
  ovx_nm_pdp_activate_req_st ar;
  ar.nm_data = nm_;
  ar.apn = "ims";
  ASSERT_EQ(send(OVX_MSG_NM_PDP_ACTIVATE, &ar), OVX_SUCCESS);
  ovx_nm_pdp_info_st info;
  ovx_nm_pdp_info_req_st ir{nm_, "ims", &info};
  ASSERT_EQ(send(OVX_MSG_NM_PDP_INFO, &ir), OVX_SUCCESS);
  EXPECT_EQ(info.address.ipv4, (std::array<uint8_t, 4>{10, 2, 3, 4}));
  EXPECT_EQ(info.proxy.ipv4, (std::array<uint8_t, 4>{10, 0, 0, 1}));

  ovx_nm_aka_req_st aka;
  aka.nm_data = nm_;
  aka.rand = std::string(16, '\x11');
  aka.autn = std::string(16, '\x22');
  ASSERT_EQ(send(OVX_NM_AKA_REQ, &aka), OVX_SUCCESS);
  EXPECT_EQ(aka.code, 0);
  // The explicit length of 8 is needed because the text starts with a zero byte and would
  // otherwise end up empty.
  EXPECT_EQ(aka.res, std::string("\0\1\0\2\0\3\0\4", 8));
  EXPECT_TRUE(aka.auts.empty());

  ovx_nm_pdp_deactivate_req_st dq;
  dq.nm_data = nm_;
  dq.context_id = 1;
  ASSERT_EQ(send(OVX_MSG_NM_PDP_DEACTIVATE, &dq), OVX_SUCCESS);
  EXPECT_EQ(nm_->nw.context_id, OVX_NM_NO_CONTEXT);
}

}  // namespace
}  // namespace ims::shell
