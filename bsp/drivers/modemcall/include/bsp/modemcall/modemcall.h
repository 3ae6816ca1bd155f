// Modemcall: the modem's remote API as plain functions under the chip vendor's names (audio DSP,
// audio manager and sound, clock regime, vocoder, and constant stubs). Each calling thread has its
// own client context (its own Velmo controller, registration with VMO1:, clients and callback
// registry), made by its first call and torn down when the thread exits. Callback functions run
// on the controller's callback reader thread.
//
// The words of an argument block are u32. Where the modem's API takes a callback object, the
// block carries its cookie: a small number (1, 2, ...) naming the object in the thread's
// registry, which the server echoes in the callback (a 64-bit object address does not fit the
// u32 word); 0 when the function is null.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using ModemAudmgrCb = void (*)(uint32_t event, const uint32_t* payload_rest, const void* data);
using ModemStatusCb = void (*)(const void* data, uint32_t status);
using ModemLevelCb = void (*)(const void* data, uint32_t status, uint16_t level);
using ModemPbStatusCb = void (*)(uint32_t status, const void* payload_byte8, const void* data);
using ModemPbDataCb = void (*)(const void* payload, const void* byte8, const void* byte16);
using ModemPayloadCb = void (*)(const void* payload);
using MvsEventCb = void (*)(const void* copy16);
using MvsUplinkCb = void (*)(const void* copy, const void* at32, uint16_t at44, const void* at48);
using MvsDownlinkCb = void (*)(const void* copy, const void* at32, const void* at44);
using MvsListenCb = void (*)(const void* copy, const void* at4);
using ModemPcmClientCb = void (*)(void);

// Audio DSP (program 11).
uint32_t adsp_rtos_app_to_modem(const void* record12);
uint32_t adsp_rtos_modem_to_app_reg_event(void);

// Audio manager and sound (program 7).
uint32_t audmgr_enable_client(const void* record20, ModemAudmgrCb fn, const void* data);
uint32_t audmgr_disable_client(uint32_t a1);
uint32_t audmgr_suspend_event_rsp(uint32_t a1);
uint32_t snd_set_device(uint32_t a1, uint32_t a2, uint32_t a3, ModemStatusCb fn, const void* data);
uint32_t snd_set_volume(uint32_t a1, uint32_t a2, uint32_t a3, ModemStatusCb fn, const void* data);
uint32_t snd_get_volume(uint32_t a1, uint32_t a2, ModemLevelCb fn, const void* data);
uint32_t snd_get_levels(uint32_t a1, uint32_t a2, ModemLevelCb fn, const void* data);
uint32_t snd_voc_pb_start(uint32_t a1, ModemPbStatusCb status_fn, ModemPbDataCb data_fn,
                          const void* data);
uint32_t snd_voc_pb_stop(void);
uint32_t snd_voc_pb_pause(void);
uint32_t snd_voc_pb_resume(void);
uint32_t snd_voc_pb_flush(void);
uint32_t snd_voc_pb_data_callback(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4);
uint32_t snd_voc_rec_start(const void* record32, ModemPayloadCb fn);
uint32_t snd_voc_rec_stop(void);
uint32_t snd_voc_rec_pause(void);
uint32_t snd_voc_rec_resume(void);
uint32_t snd_voc_rec_put_buf(uint32_t a1, uint32_t a2);
uint32_t snd_voc_register_pcm_output_client(uint32_t a1, ModemPcmClientCb fn);
uint32_t snd_voc_register_pcm_input_client(uint32_t a1, ModemPcmClientCb fn);

// Clock regime (program 10).
uint32_t clk_regime_sec_reset(uint32_t a1);
uint32_t clk_regime_sec_disable(uint32_t a1);
uint32_t clk_regime_sec_enable(uint32_t a1);
uint32_t clk_regime_sec_get_i2c_clk_khz(void);
uint32_t clk_regime_sec_get_max_adsp_clk_khz(void);
uint32_t clk_regime_sec_grp_rail_off(void);
uint32_t clk_regime_sec_grp_rail_on(void);
uint32_t clk_regime_sec_icodec_clk_disable(void);
uint32_t clk_regime_sec_icodec_clk_enable(void);
uint8_t clk_regime_sec_is_on(uint32_t a1);
uint32_t clk_regime_sec_msm_sel_camclk(uint32_t a1);
uint32_t clk_regime_sec_reset_assert(uint32_t a1);
uint32_t clk_regime_sec_reset_deassert(uint32_t a1);
uint32_t clk_regime_sec_sel_clk_div(uint32_t a1, uint32_t a2);
uint32_t clk_regime_sec_sel_clk_inv(uint32_t a1, uint32_t a2);
uint32_t clk_regime_sec_sel_clk_src(uint32_t a1, uint32_t a2);
uint32_t clk_regime_sec_sel_icodec_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_icodec_rx_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_icodec_tx_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_sdac_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_sdc1_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_sdc2_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_sdc3_clk(uint32_t a1);
uint32_t clk_regime_sec_sel_sdc4_clk(uint32_t a1);
uint32_t clk_regime_sec_set_qdsp_dme_mode(uint32_t a1);
uint32_t clk_regime_sec_switch_adsp_clk(uint32_t a1);
uint32_t clk_regime_sec_usb_xtal_off(void);
uint32_t clk_regime_sec_usb_xtal_on(void);
uint32_t clk_regime_sec_vdc_rail_off(void);
uint32_t clk_regime_sec_vdc_rail_on(void);
uint32_t clk_regime_sec_vfe_rail_off(void);
uint32_t clk_regime_sec_vfe_rail_on(void);
uint32_t clk_regime_sec_lcd_ctrl(uint32_t a1);
uint32_t clk_regime_sec_pll_request(uint32_t a1, uint32_t a2, uint32_t a3);
uint32_t clk_regime_sec_register_for_cpu_resource(uint32_t a1);
uint32_t clk_regime_sec_deregister_for_cpu_resource(uint32_t a1);

// Vocoder (program 29).
uint8_t mvs_mode_supported(uint32_t a1);
uint32_t mvs_set_loopback(uint32_t a1);
uint32_t mvs_acquire(uint32_t a1, MvsEventCb fn);
uint32_t mvs_enable(uint32_t a1, uint32_t a2, MvsUplinkCb ul_fn, MvsDownlinkCb dl_fn, uint32_t a5);
uint32_t mvs_standby(uint32_t a1, uint32_t a2);
uint32_t mvs_listen(uint32_t a1, MvsEventCb fn1, MvsListenCb fn2, MvsListenCb fn3);
uint32_t mvs_release(uint32_t a1);
uint32_t mvs_amr_set_amr_mode(uint32_t a1);
uint32_t mvs_amr_set_scr_mode(uint32_t a1);
uint32_t mvs_voc_set_frame_rate(uint32_t a1, uint32_t a2);
uint32_t mvs_gsm_set_dtx_mode(uint32_t a1);
uint32_t mvs_get_g711_mode(void);
uint32_t mvs_set_g711_mode(uint32_t a1);
uint32_t mvs_voc_tx_rate_limit(uint32_t a1);
// Copies min(frames_length, 10752) bytes of `frames` (the rest of the 10752-byte field zero).
uint32_t mvs_client_send_frames(uint32_t a1, const void* frames, uint32_t frames_length,
                                uint16_t a3);
uint32_t mvs_release_vmo_resources(void);

// Constant stubs: no request.
uint32_t chg_is_charging(void);
uint32_t chg_is_charger_valid(void);
uint32_t chg_is_battery_valid(void);
uint32_t vbatt_read(void);
uint32_t chg_ui_event_read(uint32_t a1);
uint32_t chg_usb_charger_switch(uint32_t a1);
uint32_t keypad_pass_key_code_reg_event(uint32_t a1);
uint32_t keypad_set_pwr_key_state_reg_event(uint32_t a1);
uint32_t lcd_message_reg_event(uint32_t a1);
uint32_t lcd_debug_message_reg_event(uint32_t a1);
uint32_t time_tod_set_apps_bases_reg_event(uint32_t a1);

}  // extern "C"

namespace bsp::modemcall {

// Process detach: destroys every thread's context (no thread may be calling at that time).
void DestroyAllContexts();
// Destroys the calling thread's context now, for a thread whose end is awaited through its handle
// (signalled before the thread's own teardown runs).
void DestroyThreadContext();
// Contexts alive in the process (tests).
size_t ContextCount();

}  // namespace bsp::modemcall
