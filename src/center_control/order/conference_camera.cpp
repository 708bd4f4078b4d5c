// Conference camera driver (conference_camera.h).
#include "order/conference_camera.h"

#include <cstdio>
#include <functional>
#include <string>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

namespace {

constexpr int CAMERA_MAX_PARAMS = 6;
constexpr int CAMERA_ADDR_MIN = 1;
// Address 8 is every camera on the line.
constexpr int CAMERA_ADDR_MAX = 8;
constexpr uint8_t VISCA_TERMINATOR = 0xFF;

std::string dec(int n) { return std::to_string(n); }

// "0" joined to the decimal text: one decimal digit per hex-digit byte.
std::string digit(int n) { return "0" + dec(n); }
// The four digit tokens of a position, thousands first.
std::string digits4(int v) {
  return digit(v / 1000) + " " + digit(v % 1000 / 100) + " " + digit(v % 100 / 10) + " " + digit(v % 10);
}
// The two digit tokens of a value, tens first.
std::string digits2(int v) { return digit(v / 10) + " " + digit(v % 10); }

std::string hex_text(const char* p_format, int n) {
  char buf[16];
  snprintf(buf, sizeof(buf), p_format, static_cast<unsigned int>(n));
  return buf;
}

// The text of an action, or "" for one outside the table.
template <size_t N>
std::string pick(const char* const (&texts)[N], int n_action) {
  return n_action >= 0 && static_cast<size_t>(n_action) < N ? texts[n_action] : "";
}

// Where a builder logs its frame text ("str_base_data:%s"): with the
// address in place, as written before the address goes in, or not at all.
enum text_log_e { TEXT_LOG_ADDRESSED, TEXT_LOG_WRITTEN, TEXT_LOG_NONE };

// A builder: reads the row's n parameters (the address last), checks the
// address, has text_of choose the frame text ("" for an action outside
// its table, refused after p_error is logged) and stores the frame.
int32_t camera_build(send_pack_data_t* p_pack, cJSON* p_params, int n_params,
                     const std::function<std::string(const int* v)>& text_of, const char* p_error,
                     const char* p_log = nullptr, text_log_e e_text_log = TEXT_LOG_ADDRESSED) {
  LOGI(LOG_DEVICE, "start");
  int v[CAMERA_MAX_PARAMS] = {};
  int32_t n_ret = 0;
  for (int i = 0; i < n_params && n_ret == 0; ++i) n_ret = driver_param_int(p_params, i, &v[i]);
  const int n_addr = n_params > 0 ? v[n_params - 1] : CAMERA_ADDR_MAX;
  // Other numbers would make another header byte: no camera, or a byte
  // that is no header at all.
  if (n_ret == 0 && (n_addr < CAMERA_ADDR_MIN || n_addr > CAMERA_ADDR_MAX)) {
    LOGE(LOG_CENTRAL_CTRL, "camera addr:%d error", n_addr);
    n_ret = ORDER_ERR_NOT_ARRAY;
  }
  if (n_ret == 0 && p_log) LOGI(LOG_DEVICE, p_log, v[0], n_params > 2 ? v[1] : 0);
  std::string str_text;
  if (n_ret == 0) {
    str_text = text_of(v);
    if (str_text.empty()) {
      if (p_error) LOGE(LOG_CENTRAL_CTRL, "%s", p_error);
      n_ret = ORDER_ERR_NOT_ARRAY;
    }
  }
  if (n_ret == 0) {
    if (e_text_log == TEXT_LOG_WRITTEN) LOGI(LOG_DEVICE, "str_base_data:%s", str_text.c_str());
    // The x of "8x" is the address.
    if (n_params > 0) str_text.replace(1, 1, dec(n_addr));
    if (e_text_log == TEXT_LOG_ADDRESSED) LOGI(LOG_DEVICE, "str_base_data:%s", str_text.c_str());
    std::string str_frame;
    str_convert_data_process(&str_text, &str_frame);
    // FF ends a VISCA message: one inside would cut the frame and make the
    // rest a message of its own.
    if (str_frame.find(static_cast<char>(VISCA_TERMINATOR)) != str_frame.size() - 1) {
      LOGE(LOG_CENTRAL_CTRL, "a value makes FF inside the frame");
      n_ret = ORDER_ERR_NOT_ARRAY;
    } else {
      p_pack->str_data_buf = str_frame;
      p_pack->n_pack_len = static_cast<uint32_t>(str_frame.size());
    }
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// Fixed texts chosen by the action (parameter 0); the address is parameter 1.
template <size_t N>
int32_t camera_switch(send_pack_data_t* p_pack, cJSON* p_params, const char* const (&texts)[N], const char* p_error,
                      const char* p_log = "action:%d ", text_log_e e_text_log = TEXT_LOG_ADDRESSED) {
  return camera_build(p_pack, p_params, 2, [&](const int* v) { return pick(texts, v[0]); }, p_error, p_log,
                      e_text_log);
}

// Reset, up and down texts, then direct with the value's two digit tokens
// after p_direct; the value is parameter 1, the address parameter 2.
int32_t camera_steps(send_pack_data_t* p_pack, cJSON* p_params, const char* p_reset, const char* p_up,
                     const char* p_down, const char* p_direct, const char* p_error, const char* p_log) {
  return camera_build(
      p_pack, p_params, 3,
      [&](const int* v) -> std::string {
        switch (v[0]) {
          case CAMERA_RESET: return p_reset;
          case CAMERA_UP: return p_up;
          case CAMERA_DOWN: return p_down;
          case CAMERA_DIRECT: return std::string(p_direct) + digits2(v[1]) + " FF";
          default: return "";
        }
      },
      p_error, p_log);
}

// ---- address, power, lens and colour ----

int32_t address_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 0, [](const int*) { return std::string("88 30 01 FF"); }, nullptr, nullptr,
                      TEXT_LOG_NONE);
}

int32_t camera_power_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 00 03 FF", "8x 01 04 00 02 FF"};
  return camera_switch(p_pack, p_params, kTexts, nullptr, nullptr, TEXT_LOG_NONE);
}

int32_t camera_zoom_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 07 00 FF", "8x 01 04 07 02 FF", "8x 01 04 07 03 FF"};
  return camera_build(
      p_pack, p_params, 3,
      [](const int* v) {
        return v[0] == CAMERA_ZOOM_DIRECT ? "8x 01 04 47 " + digits4(v[1]) + " FF" : pick(kTexts, v[0]);
      },
      "camera_zoom error!", "action:%d ZoomPosition:%d,camera addr");
}

int32_t camera_focus_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 08 00 FF", "8x 01 04 08 02 FF ", "8x 01 04 08 03 FF",
                                       "",                  "8x 01 04 38 02 FF",  "8x 01 04 38 03 FF"};
  return camera_build(
      p_pack, p_params, 3,
      [](const int* v) {
        return v[0] == CAMERA_FOCUS_DIRECT ? "8x 01 04 48 " + digits4(v[1]) + " FF" : pick(kTexts, v[0]);
      },
      "camera_focus error!", "action:%d focus Position:%d", TEXT_LOG_WRITTEN);
}

int32_t camera_wb_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 35 00 FF", "8x 01 04 35 01 FF ", "8x 01 04 35 02 FF",
                                       "8x 01 04 35 03 FF", "8x 01 04 35 05 FF",  "8x 01 04 10 05 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_focus error!");
}

int32_t camera_r_gain_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 03 00 FF", "8x 01 04 03 02 FF", "8x 01 04 03 03 FF",
                      "8x 01 04 43 00 00 ", "camera_GAIN error!", "action:%d gain:%d");
}

int32_t camera_b_gain_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 04 00 FF", "8x 01 04 04 02 FF", "8x 01 04 04 03 FF",
                      "8x 01 04 44 00 00 ", "camera_GAIN error!", "action:%d gain:%d");
}

int32_t camera_metering_mode_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 3A 00 FF", "8x 01 04 3A 01 FF"};
  return camera_switch(p_pack, p_params, kTexts, nullptr, nullptr, TEXT_LOG_NONE);
}

// ---- exposure, image quality and presets ----

int32_t camera_camera_shutter_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 0A 00 FF", "8x 01 04 0A 02 FF", "8x 01 04 0A 03 FF",
                      "8x 01 04 4A 00 00 ", "camera_GAIN error!", "action:%d gain:%d");
}

int32_t camera_AE_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 39 00 FF", "8x 01 04 39 03 FF", "8x 01 04 39 0A FF",
                                       "8x 01 04 39 0B FF", "8x 01 04 39 0D FF", "8x 01 04 39 10 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_ae error!");
}

int32_t camera_iris_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 0B 00 FF", "8x 01 04 0B 02 FF", "8x 01 04 0B 03 FF",
                      "8x 01 04 4B 00 00 ", "camera_ae error!", "action:%d ");
}

int32_t camera_gain_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 0C 00 FF", "8x 01 04 0C 02 FF", "8x 01 04 0C 03 FF"};
  return camera_build(
      p_pack, p_params, 4,
      [](const int* v) -> std::string {
        if (v[0] == CAMERA_DIRECT) return "8x 01 04 4C 00 00 " + digits2(v[1]) + " FF";
        if (v[0] == CAMERA_GAIN_LIMIT) return "8x 01 04 2C " + digit(v[2]) + " FF";
        return pick(kTexts, v[0]);
      },
      "camera_GAIN error!", "action:%d gain:%d");
}

int32_t camera_bright_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 0D 00 FF", "8x 01 04 0D 02 FF", "8x 01 04 0D 03 FF",
                      "8x 01 04 4D 00 00 ", "camera_GAIN error!", "action:%d bright:%d");
}

int32_t camera_expcomp_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 3E 02 FF", "8x 01 04 3E 03 FF", "8x 01 04 0E 00 FF",
                                       "8x 01 04 0E 02 FF", "8x 01 04 0E 03 FF"};
  return camera_build(
      p_pack, p_params, 3,
      [](const int* v) {
        return v[0] == CAMERA_EXP_DIRECT ? "8x 01 04 4E 00 00 " + digits2(v[1]) + " FF" : pick(kTexts, v[0]);
      },
      "camera_GAIN error!", "action:%d EXP:%d");
}

int32_t camera_backlight_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 33 02 FF", "8x 01 04 33 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_GAIN error!");
}

int32_t camera_noise_reduction_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 53 ", "8x 01 04 54 "};
  return camera_build(
      p_pack, p_params, 3,
      [](const int* v) {
        std::string s = pick(kTexts, v[0]);
        return s.empty() ? s : s + digit(v[1]) + " FF";
      },
      "camera_GAIN error!", "action:%d ");
}

int32_t camera_gamma_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 2, [](const int* v) { return "8x 01 04 5B " + digit(v[0]) + " FF"; },
                      nullptr, "Gamma:%d ");
}

int32_t camera_flicker_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 2, [](const int* v) { return "8x 01 04 23 " + digit(v[0]) + " FF"; },
                      nullptr, "Flicker:%d ");
}

int32_t camera_sharpness_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 02 00 FF", "8x 01 04 02 02 FF", "8x 01 04 02 03 FF",
                      "8x 01 04 42 00 00 ", "camera_GAIN error!", "action:%d Sharpness:%d");
}

int32_t camera_black_white_mode_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 63 04 FF", "8x 01 04 63 00 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_GAIN error!");
}

int32_t camera_memory_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 3F 00 ", "8x 01 04 3F 01 ", "8x 01 04 3F 02 "};
  return camera_build(
      p_pack, p_params, 3,
      [](const int* v) {
        std::string s = pick(kTexts, v[0]);
        return s.empty() ? s : s + hex_text("%X", v[1]) + " FF";
      },
      "cameraMemory error!", "action:%d cameraMemory:%d");
}

// ---- picture, motion and maintenance ----

int32_t camera_LRReverse_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 61 02 FF", "8x 01 04 61 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_LRReverse error!");
}

int32_t camera_PictureFlip_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 66 02 FF", "8x 01 04 66 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_LRReverse error!");
}

int32_t camera_Flip_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 A4 00 FF", "8x 01 04 A4 01 FF", "8x 01 04 A4 02 FF",
                                       "8x 01 04 A4 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_LRReverse error!");
}

// The saturation in steps of 10 from 60, as "%02X".
int32_t camera_saturation_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(
      p_pack, p_params, 2,
      [](const int* v) { return "8x 01 04 49 00 00 00 " + hex_text("%02X", (v[0] - 60) / 10) + " FF"; }, nullptr,
      "saturation:%d ");
}

int32_t camera_pan_tilt_drive_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  // Pan and tilt direction bytes of the nine drive actions.
  static const char* const kDrive[] = {"03 01", "03 02", "01 03", "02 03", "01 01",
                                       "02 01", "01 02", "02 02", "03 03"};
  return camera_build(
      p_pack, p_params, 6,
      [](const int* v) -> std::string {
        const std::string str_speeds = hex_text("%X", v[1]) + " " + hex_text("%X", v[2]);
        std::string s = pick(kDrive, v[0]);
        if (!s.empty()) return "8x 01 06 01 " + str_speeds + " " + s + " FF";
        if (v[0] == CAMERA_DRIVE_ABSOLUTEPOSITION || v[0] == CAMERA_DRIVE_RELATIVEPOSITION)
          return std::string(v[0] == CAMERA_DRIVE_ABSOLUTEPOSITION ? "8x 01 06 02 " : "8x 01 06 03 ") + str_speeds +
                 " " + digits4(v[3]) + " " + digits4(v[4]) + " FF";
        if (v[0] == CAMERA_DRIVE_HOME) return "8x 01 06 04 FF";
        if (v[0] == CAMERA_DRIVE_RESET) return "8x 01 06 05 FF";
        return "";
      },
      "camera_LRReverse error!", "action:%d panSpeed:%d");
}

int32_t camera_AFSensitivity_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 58 01 FF", "8x 01 04 58 02 FF", "8x 01 04 58 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_AF error!");
}

int32_t camera_reset_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 1, [](const int*) { return std::string("8x 01 04 A0 10 FF"); }, nullptr);
}

int32_t camera_brightness_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 2, [](const int* v) { return "8x 01 04 A1 00 00 " + digits2(v[0]) + " FF"; },
                      nullptr, "brightness:%d ");
}

int32_t camera_contrast_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 2, [](const int* v) { return "8x 01 04 A2 00 00 " + digits2(v[0]) + " FF"; },
                      nullptr, "contrast:%d ");
}

int32_t camera_save_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 1, [](const int*) { return std::string("8x 01 04 A5 10 FF"); }, nullptr);
}

int32_t camera_AWBSensitivity_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 A9 00 FF", "8x 01 04 A9 01 FF", "8x 01 04 A9 02 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_AF error!");
}

int32_t camera_AFZone_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 AA 00 FF", "8x 01 04 AA 01 FF", "8x 01 04 AA 02 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_AF error!");
}

int32_t camera_dvi_mode_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"8x 01 04 AB 02 FF", "8x 01 04 AB 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_DVI error!");
}

int32_t camera_color_hue_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_build(p_pack, p_params, 2,
                      [](const int* v) { return "8x 01 04 4F 00 00 00 " + hex_text("%X", v[0]) + " FF"; }, nullptr,
                      "hue:%d ");
}

// Written "81": its second character is the address all the same.
int32_t camera_infrared_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  static const char* const kTexts[] = {"81 01 06 08 02 FF", "81 01 06 08 03 FF"};
  return camera_switch(p_pack, p_params, kTexts, "camera_DVI error!");
}

int32_t camera_DRC_set_on_func_default(send_pack_data_t* p_pack, cJSON* p_params) {
  return camera_steps(p_pack, p_params, "8x 01 04 25 00 FF", "8x 01 04 25 02 FF", "8x 01 04 25 03 FF",
                      "8x 01 04 25 00 00 ", "camera_GAIN error!", "action:%d DRC:%d");
}

const match_command_t conference_camera_match_pack_data_default_func[] = {
    {0, 0, address_set_on_func_default, nullptr},
    {0, 1, camera_power_on_func_default, nullptr},
    {0, 2, camera_zoom_set_on_func_default, nullptr},
    {0, 3, camera_focus_set_on_func_default, nullptr},
    {0, 4, camera_wb_set_on_func_default, nullptr},
    {0, 5, camera_r_gain_set_on_func_default, nullptr},
    {0, 6, camera_b_gain_set_on_func_default, nullptr},
    {0, 7, camera_metering_mode_on_func_default, nullptr},
    {0, 8, camera_camera_shutter_set_on_func_default, nullptr},
    {0, 9, camera_AE_set_on_func_default, nullptr},
    {0, 10, camera_iris_set_on_func_default, nullptr},
    {0, 11, camera_gain_set_on_func_default, nullptr},
    {0, 12, camera_bright_set_on_func_default, nullptr},
    {0, 13, camera_expcomp_set_on_func_default, nullptr},
    {0, 14, camera_backlight_set_on_func_default, nullptr},
    {0, 15, camera_noise_reduction_set_on_func_default, nullptr},
    {0, 16, camera_gamma_set_on_func_default, nullptr},
    {0, 17, camera_flicker_set_on_func_default, nullptr},
    {0, 18, camera_sharpness_set_on_func_default, nullptr},
    {0, 19, camera_black_white_mode_set_on_func_default, nullptr},
    {0, 20, camera_memory_set_on_func_default, nullptr},
    {0, 21, camera_LRReverse_on_func_default, nullptr},
    {0, 22, camera_PictureFlip_on_func_default, nullptr},
    {0, 23, camera_Flip_on_func_default, nullptr},
    {0, 24, camera_saturation_set_on_func_default, nullptr},
    {0, 25, camera_pan_tilt_drive_set_on_func_default, nullptr},
    {0, 26, camera_AFSensitivity_on_func_default, nullptr},
    {0, 27, camera_reset_on_func_default, nullptr},
    {0, 28, camera_brightness_set_on_func_default, nullptr},
    {0, 29, camera_contrast_set_on_func_default, nullptr},
    {0, 30, camera_save_on_func_default, nullptr},
    {0, 31, camera_AWBSensitivity_on_func_default, nullptr},
    {0, 32, camera_AFZone_on_func_default, nullptr},
    {0, 33, camera_dvi_mode_on_func_default, nullptr},
    {0, 34, camera_color_hue_set_on_func_default, nullptr},
    {0, 35, camera_infrared_on_func_default, nullptr},
    {0, 37, camera_DRC_set_on_func_default, nullptr},
};

// The address set reads no parameter, so an empty list is a command too.
constexpr driver_frame_t kCameraFrame = [] {
  driver_frame_t f = driver_frame("conference camera", conference_camera_match_pack_data_default_func);
  f.b_empty_array_check = false;
  return f;
}();

}  // namespace

int32_t pack_send_data_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params, uint32_t n_index) {
  return driver_frame_send_fire(kCameraFrame, p_pack, p_params, n_index);
}

int32_t get_data_process_func_conference_camera_module(send_pack_data_t* p_pack, cJSON* p_params) {
  return driver_frame_get(kCameraFrame, p_pack, p_params);
}

namespace {

constexpr order_driver_ops_t kCameraOps = {pack_send_data_func_conference_camera_module,
                                           get_data_process_func_conference_camera_module,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};
constexpr order_driver_model_t kConferenceCameraModels[] = {
    {0xF00505, &kCameraOps}, {0xF00506, &kCameraOps}, {0xF00507, &kCameraOps}, {0xF00508, &kCameraOps},
    {0xF00509, &kCameraOps}, {0xF0050A, &kCameraOps},
};

}  // namespace

extern const order_driver_t order_driver_conference_camera = order_driver("conference camera", kConferenceCameraModels);
