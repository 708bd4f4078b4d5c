/* libFuzzer target of the infrared decoder. Input: category, sub category,
 * power, temperature, mode, wind direction, wind speed (each taken modulo a
 * little past its range), a flag byte (bit 0 the change flag, bit 1 no
 * state), the open kind (bit 0: through a temporary file), then the image. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ir_decode.h"

#define HEAD 9

static UINT16 out[USER_DATA_SIZE];

static INT8 open_file(UINT8 category, UINT8 sub, const uint8_t* image, size_t size) {
  char path[] = "/tmp/ir_fuzz_XXXXXX";
  int fd = mkstemp(path);
  INT8 ret;
  if (fd < 0) return -1;
  if (write(fd, image, size) != (ssize_t)size) {
    close(fd);
    unlink(path);
    return -1;
  }
  close(fd);
  ret = ir_file_open(category, sub, path);
  unlink(path);
  return ret;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  t_remote_ac_status st;
  UINT8 category, sub, key, dir, v;
  INT8 lo, hi;
  UINT32 change;
  BOOL no_state;
  const uint8_t* image;
  size_t image_size;
  uint8_t* copy;
  int mode;
  if (size < HEAD || size - HEAD > 0xFFFF) return 0;
  category = (UINT8)(data[0] % 16);
  sub = (UINT8)(data[1] % 4);
  memset(&st, 0, sizeof(st));
  st.ac_power = (t_ac_power)(data[2] % 4);
  st.ac_temp = (t_ac_temperature)(data[3] % 17);
  st.ac_mode = (t_ac_mode)(data[4] % 7);
  st.ac_wind_dir = (t_ac_swing)(data[5] % 3);
  st.ac_wind_speed = (t_ac_wind_speed)(data[6] % 6);
  change = data[7] & 1;
  no_state = (data[7] & 2) != 0;
  image = data + HEAD;
  image_size = size - HEAD;

  /* a copy of exactly the image, so reads past it are caught */
  copy = (uint8_t*)malloc(image_size ? image_size : 1);
  if (copy == NULL) return 0;
  memcpy(copy, image, image_size);
  if ((data[8] & 1) ? open_file(category, sub, copy, image_size) != 0
                    : ir_binary_open(category, sub, copy, (UINT16)image_size) != 0) {
    ir_close();
    free(copy);
    return 0;
  }
  dir = data[7] >> 2;
  for (key = 0; key < 26; key++) {
    ir_decode(key, out, no_state ? NULL : &st, change);
    ir_decode_ac(key, out, no_state ? NULL : &st, change, &dir);
  }
  for (mode = 0; mode < 6; mode++) {
    get_temperature_range((UINT8)mode, &lo, &hi);
    get_supported_wind_speed((UINT8)mode, &v);
    get_supported_swing((UINT8)mode, &v);
  }
  get_supported_mode(&v);
  get_supported_wind_direction(&v);
  ir_close();
  free(copy);
  return 0;
}
