/* Entries of the families this build does not carry. */
#define _GNU_SOURCE
#include <unistd.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_stubs.h"

hal_stub_info_t hal_mtp_prv;
hal_stub_info_t hal_hisivo_info;
hal_stub_info_t hal_prv_hid_prv;
hal_stub_info_t hal_avio_prv;
hal_stub_info_t hal_fpag_info;
hal_stub_info_t hal_phy_irq_info;
hal_stub_info_t gst_hal_keypad_all_info_v2;

int hal_wifi_link(void *arg) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_mtp_init(void *callback) {
  BK_LOGW("hal mtp not enable, empty implement");
  return 0;
}

int hal_mtp_write(const void *data, int len) {
  BK_LOGW("hal mtp not enable, empty implement");
  return 0;
}

void hal_mtp_deinit(void) {
  BK_LOGW("hal mtp not enable, empty implement");
}

int hal_hisivo_init(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_hisivo_deinit(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_prv_hid_init(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_prv_hid_write(const void *data, int len) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_prv_hid_deinit(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_avio_init(void *callback) {
  BK_LOGW("hal_avio not enable, empty implement");
  return 0;
}

int hal_avio_write(const void *data, int len) {
  BK_LOGW("hal_avio not enable, empty implement");
  return 0;
}

void hal_avio_deinit(void) {
  BK_LOGW("hal_avio not enable, empty implement");
}

int hal_fpga_load_program_async(const char *path) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_fpga_load_program_sync(const char *path) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_fpga_poll_init(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_fpga_poll_deinit(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_fpga_read(uint32_t addr, uint32_t *value) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_fpga_write(uint32_t addr, uint32_t value) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_video_get_inputfreq(void *arg) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_tbar_init(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_tbar_deinit(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_tbar_read_data(void *data) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_tbar_set_lock(int lock) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_keypad_led_ctl_v2(const void *cmd) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_keypad_combine_key_set_v2(const void *cfg) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_keypad_init_v2(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_keypad_deinit_v2(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_phy_irq_init(void *callback) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void hal_phy_irq_deinit(void) {
  BK_LOGW("module not enable, empty implement");
}

int hal_cp_read_reg(uint32_t addr, uint32_t *value) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_write_reg(uint32_t addr, uint32_t value) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_setlink(int link) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_get_id(uint32_t *id) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_get_temperature(int32_t *temp) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_soft_reset(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_cp_hard_reset(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

void *hal_keypad_listen_v2(void *state) {
  BK_LOGW("module not enable, empty implement");
  return NULL;
}

/* Listener entries nothing starts: they return at once. */
void *hal_mtp_state_listen(void *state) { return NULL; }
void *hal_mtp_data_listen(void *state) { return NULL; }
void *hal_hisivo_listen(void *state) { return NULL; }
void *hal_ph_data_listen(void *state) { return NULL; }
void *hal_avio_data_listen(void *state) { return NULL; }
void *hal_fpga_intr_listen(void *state) { return NULL; }
void *hal_tbar_listen(void *state) { return NULL; }
void *hal_phy_irq_listen(void *state) { return NULL; }

int mtp_is_dir_exist(const char *path) { return path && bk_access(path, F_OK) == 0 ? 1 : 0; }
