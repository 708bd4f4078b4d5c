/* OLED display entries: no display driver in this build. */
#include "bk_internal.h"
#include "hal_stubs.h"

int hal_oled_show_string(int x, int y, const char *text) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_fill_data(const uint8_t *data, int len) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_display_ctl(int on) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_scroll_ctl(int mode) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_inverse_ctl(int on) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_brightness_set(int level) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_clear(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_get_oled_info(void *info) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_oled_test(void) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
