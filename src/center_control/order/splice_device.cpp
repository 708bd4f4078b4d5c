// Video splicer driver (splice_device.h): the command descriptions, the
// one builder and the one parser they drive, the command table and the
// model-table row functions.
#include "order/splice_device.h"

#include <malloc.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

// ---- the builder ----

std::string splice_log_text(const char* p_text) {
  std::string str_out;
  for (const char* p = p_text ? p_text : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      str_out += "\\n";
    } else if (c == '\r') {
      str_out += "\\r";
    } else if (c == '\t') {
      str_out += "\\t";
    } else if (c == '\\') {
      str_out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char arr_hex[8];
      std::snprintf(arr_hex, sizeof(arr_hex), "\\x%02x", c);
      str_out += arr_hex;
    } else {
      str_out += static_cast<char>(c);
    }
  }
  return str_out;
}

namespace {

int64_t transformed(int32_t n_value, splice_xform_e e_xform) {
  switch (e_xform) {
    case SPLICE_X_LOW_BYTE: return n_value & 0xFF;
    case SPLICE_X_SECOND_BYTE: return (n_value >> 8) & 0xFF;
    case SPLICE_X_ZERO_IS_ONE: return n_value == 0 ? 1 : 0;
    case SPLICE_X_PLUS_ONE: return static_cast<int64_t>(n_value) + 1;
    default: return n_value;
  }
}

// The argument values in taking order; -1000 or -18 at the first failure.
int32_t take_arguments(const splice_cmd_desc_t& st_desc, mio_json* p_in_data, std::vector<const cJSON*>* p_vals) {
  for (uint32_t i = 0; i < st_desc.n_args; ++i) {
    const splice_arg_t& a = st_desc.p_args[i];
    const cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_in_data, a.n_index), "val");
    if (!p_val) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      return ORDER_ERR_NULL;
    }
    const bool b_text = a.e_kind == SPLICE_ARG_TEXT;
    if (b_text ? !cJSON_IsString(p_val) : !cJSON_IsNumber(p_val)) {
      if (a.n_msg >= 0)
        LOGE(LOG_CENTRAL_CTRL, "p_arg_data_%d->type not cJSON_%s", static_cast<int>(a.n_msg),
             b_text ? "String" : "Number");
      return ORDER_ERR_NOT_ARRAY;
    }
    if (a.p_label) {
      if (b_text)
        LOGI(LOG_DEVICE, "%s:%s", a.p_label, splice_log_text(p_val->valuestring).c_str());
      else
        LOGI(LOG_DEVICE, "%s:%d", a.p_label,
             static_cast<int>(mio_json_number_clamp(p_val, INT32_MIN, INT32_MAX, 0)));
    }
    p_vals->push_back(p_val);
  }
  return 0;
}

// The request tree; null when a node cannot be made.
cJSON* request_tree(const splice_cmd_desc_t& st_desc, const std::vector<const cJSON*>& vals) {
  mio_json_ptr p_array(mio_json_createarray());
  cJSON* p_object = mio_json_createobject();
  if (!p_array || !p_object || mio_json_additemtoarray(p_array.get(), p_object) != 0) {
    mio_json_delete(p_object);
    return nullptr;
  }
  cJSON_AddStringToObject(p_object, "cmd", st_desc.p_code);
  std::vector<cJSON*> parents{p_object};
  for (uint32_t i = 0; i < st_desc.n_out; ++i) {
    const splice_out_t& o = st_desc.p_out[i];
    cJSON* p_parent = parents.back();
    switch (o.e_kind) {
      case SPLICE_OUT_OPEN: {
        cJSON* p_child = mio_json_createobject();
        if (!p_child || mio_json_additemtoobject(p_parent, o.p_key, p_child) != 0) {
          mio_json_delete(p_child);
          return nullptr;
        }
        parents.push_back(p_child);
        break;
      }
      case SPLICE_OUT_CLOSE:
        if (parents.size() > 1) parents.pop_back();
        break;
      case SPLICE_OUT_CONST:
        cJSON_AddNumberToObject(p_parent, o.p_key, o.n_arg);
        break;
      case SPLICE_OUT_ARG: {
        const cJSON* p_val = vals[static_cast<size_t>(o.n_arg)];
        if (cJSON_IsString(p_val)) {
          cJSON_AddStringToObject(p_parent, o.p_key, p_val->valuestring);
        } else {
          const int32_t n = static_cast<int32_t>(mio_json_number_clamp(p_val, INT32_MIN, INT32_MAX, 0));
          cJSON_AddNumberToObject(p_parent, o.p_key, static_cast<double>(transformed(n, o.e_xform)));
        }
        break;
      }
    }
  }
  return p_array.release();
}

}  // namespace

int32_t splice_build_request(const splice_cmd_desc_t& st_desc, send_pack_data_t* p_pack, mio_json* p_in_data) {
  LOGI(LOG_DEVICE, "start");
  std::vector<const cJSON*> vals;
  int32_t n_ret = take_arguments(st_desc, p_in_data, &vals);
  if (n_ret == 0) {
    mio_json_ptr p_tree(request_tree(st_desc, vals));
    if (!p_tree) {
      n_ret = ORDER_ERR_NO_MEMORY;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    } else {
      mio_json_text p_text(mio_json_printunformatted(p_tree.get()));
      p_tree.reset();
      malloc_trim(0);
      if (p_text) {
        p_pack->str_data_buf.assign(p_text.get());
        p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
        if (!st_desc.b_secret) LOGI(LOG_DEVICE, "pack:\n%s", p_text.get());
        p_text.reset();
        malloc_trim(0);
      } else {
        n_ret = ORDER_ERR_NO_MEMORY;
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      }
    }
  }
  if (!st_desc.b_secret) driver_dump("\np_send_pack:", p_pack->str_data_buf);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the parser ----

namespace {

// The reply check: element 0 of the parsed reply, or null with *p_ret set.
const cJSON* checked_element0(const splice_reply_desc_t& st_desc, const cJSON* p_root, int32_t* p_ret) {
  if (!p_root) {
    *p_ret = ORDER_ERR_NO_MEMORY;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
    return nullptr;
  }
  if (!cJSON_IsArray(p_root)) {
    LOGE(LOG_DEVICE, "p_in_data->type != cJSON_Array");
    *p_ret = ORDER_ERR_NOT_FOUND;
    return nullptr;
  }
  LOGI(LOG_CENTRAL_CTRL, "n_item_num %d", mio_json_getarraysize(p_root));
  const cJSON* p_first = mio_json_getarrayitem(p_root, 0);
  const cJSON* p_ack = mio_json_getobjectitem(p_first, "ack");
  *p_ret = ORDER_ERR_NOT_BOUND;
  if (!cJSON_IsString(p_ack)) {
    LOGE(LOG_TRIGGER, "p_ack error");
    return nullptr;
  }
  if (std::strcmp(p_ack->valuestring, "Ok") != 0) {
    LOGE(LOG_TRIGGER, "p_ack->valuestring != Ok err");
    return nullptr;
  }
  const cJSON* p_cmd = mio_json_getobjectitem(p_first, "cmd");
  if (!cJSON_IsString(p_cmd)) {
    LOGE(LOG_TRIGGER, "p_cmd error");
    return nullptr;
  }
  if (std::strcmp(p_cmd->valuestring, st_desc.p_code) != 0) {
    LOGE(LOG_TRIGGER, "p_cmd->valuestring err");
    return nullptr;
  }
  *p_ret = 0;
  return p_first;
}

bool add_success_members(cJSON* p_object) {
  return cJSON_AddNumberToObject(p_object, "valType", 5) && cJSON_AddNumberToObject(p_object, "val", 0) &&
         cJSON_AddStringToObject(p_object, "valDesc", "success");
}

// {"valType", "val": a copy of p_val, "valDesc"}, or null.
cJSON* copied_entry(int n_type, const cJSON* p_val, const char* p_desc) {
  mio_json_ptr p_entry(mio_json_createobject());
  cJSON* p_copy = mio_json_copy(p_val);
  if (!p_entry || !p_copy) {
    mio_json_delete(p_copy);
    return nullptr;
  }
  cJSON_AddNumberToObject(p_entry.get(), "valType", n_type);
  cJSON_AddItemToObject(p_entry.get(), "val", p_copy);
  cJSON_AddStringToObject(p_entry.get(), "valDesc", p_desc);
  return p_entry.release();
}

// The result list of an accepted reply, or null with *p_ret set.
cJSON* result_list(const splice_reply_desc_t& st_desc, const cJSON* p_root, const cJSON* p_first, int32_t* p_ret) {
  *p_ret = ORDER_ERR_NO_MEMORY;
  if (st_desc.e_form == SPLICE_REPLY_PLAIN) {
    cJSON* p_object = mio_json_createobject();
    if (!p_object) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
      return nullptr;
    }
    mio_json_ptr p_list(mio_json_createarray());
    if (!p_list || mio_json_additemtoarray(p_list.get(), p_object) != 0) {
      mio_json_delete(p_object);
      LOGE(LOG_DEVICE, "error code %d", *p_ret);
      return nullptr;
    }
    if (!add_success_members(p_object)) return nullptr;
    *p_ret = 0;
    return p_list.release();
  }
  mio_json_ptr p_list(mio_json_createarray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", *p_ret);
    return nullptr;
  }
  cJSON* p_item = nullptr;
  switch (st_desc.e_form) {
    case SPLICE_REPLY_ECHOED:
      p_item = mio_json_copy(p_first);
      if (p_item && !add_success_members(p_item)) {
        mio_json_delete(p_item);
        p_item = nullptr;
      }
      break;
    case SPLICE_REPLY_WHOLE:
    case SPLICE_REPLY_ELEMENT0:
      p_item = copied_entry(11, st_desc.e_form == SPLICE_REPLY_WHOLE ? p_root : p_first, "ScreenInfo");
      if (!p_item) LOGE(LOG_DEVICE, "p_data is null");
      break;
    case SPLICE_REPLY_FIELDS:
      for (uint32_t i = 0; i < st_desc.n_fields; ++i) {
        const splice_field_t& f = st_desc.p_fields[i];
        const cJSON* p_member = mio_json_getobjectitem(p_first, f.p_name);
        if (!p_member) {
          LOGE(LOG_DEVICE, "no find %s", f.p_name);
          return nullptr;
        }
        cJSON* p_entry = copied_entry(f.n_val_type, p_member, f.p_name);
        if (!p_entry) {
          LOGE(LOG_DEVICE, "p_data is null");
          return nullptr;
        }
        mio_json_additemtoarray(p_list.get(), p_entry);
      }
      *p_ret = 0;
      return p_list.release();
    default:
      break;
  }
  if (!p_item) return nullptr;
  mio_json_additemtoarray(p_list.get(), p_item);
  *p_ret = 0;
  return p_list.release();
}

}  // namespace

int32_t splice_parse_reply(const splice_reply_desc_t& st_desc, send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  mio_json_ptr p_root(mio_json_parse(p_recv->str_data_buf.c_str()));
  const cJSON* p_first = checked_element0(st_desc, p_root.get(), &n_ret);
  if (p_first) {
    cJSON* p_list = result_list(st_desc, p_root.get(), p_first, &n_ret);
    if (p_list) {
      p_send->p_result_data = p_list;
      LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
      p_send->e_result = PACK_MATCH_SUCCEES;
    }
  }
  p_root.reset();
  malloc_trim(0);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- descriptions ----

namespace {

constexpr splice_out_t arg_out(const char* p_key, int32_t n_arg, splice_xform_e e_xform = SPLICE_X_NONE) {
  return {SPLICE_OUT_ARG, p_key, n_arg, e_xform};
}
constexpr splice_out_t const_out(const char* p_key, int32_t n_value) {
  return {SPLICE_OUT_CONST, p_key, n_value, SPLICE_X_NONE};
}
constexpr splice_arg_t num_arg(uint8_t n_index, const char* p_label) {
  return {n_index, SPLICE_ARG_NUMBER, static_cast<int8_t>(n_index), p_label};
}
// A numeric argument whose type message names another number.
constexpr splice_arg_t msg_arg(uint8_t n_index, int8_t n_msg, const char* p_label) {
  return {n_index, SPLICE_ARG_NUMBER, n_msg, p_label};
}
constexpr splice_arg_t text_arg(uint8_t n_index, const char* p_label) {
  return {n_index, SPLICE_ARG_TEXT, static_cast<int8_t>(n_index), p_label};
}
constexpr splice_out_t open_out(const char* p_key) { return {SPLICE_OUT_OPEN, p_key, 0, SPLICE_X_NONE}; }
constexpr splice_out_t close_out() { return {SPLICE_OUT_CLOSE, nullptr, 0, SPLICE_X_NONE}; }

template <uint32_t A, uint32_t O>
constexpr splice_cmd_desc_t command(const char* p_code, const splice_arg_t (&args)[A], const splice_out_t (&outs)[O],
                                    bool b_secret = false) {
  return {p_code, args, A, outs, O, b_secret};
}
template <uint32_t O>
constexpr splice_cmd_desc_t command_no_args(const char* p_code, const splice_out_t (&outs)[O]) {
  return {p_code, nullptr, 0, outs, O, false};
}
constexpr splice_reply_desc_t reply(const char* p_code, splice_reply_form_e e_form) {
  return {p_code, e_form, nullptr, 0};
}

// Presets.
constexpr splice_arg_t kDevScreenPresetArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "presetId")};
constexpr splice_out_t kPresetPlayOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("presetId", 2)};
constexpr splice_cmd_desc_t kPresetPlay = command("W0605", kDevScreenPresetArgs, kPresetPlayOut);
constexpr splice_reply_desc_t kPresetPlayReply = reply("W0605", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kDevScreenArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId")};
constexpr splice_out_t kParam01Out[] = {arg_out("param0", 0), arg_out("param1", 1)};
constexpr splice_cmd_desc_t kPresetInfo = command("R0600", kDevScreenArgs, kParam01Out);
constexpr splice_field_t kPresetInfoFields[] = {{"deviceId", 0}, {"screenId", 0}, {"presets", 11}};
constexpr splice_reply_desc_t kPresetInfoReply = {"R0600", SPLICE_REPLY_FIELDS, kPresetInfoFields, 3};

constexpr splice_arg_t kPresetCreatArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "presetId")};
constexpr splice_out_t kPresetCreatOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("presetId", 2)};
constexpr splice_cmd_desc_t kPresetCreat = command("W0602", kPresetCreatArgs, kPresetCreatOut);
constexpr splice_reply_desc_t kPresetCreatReply = reply("W0602", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kPresetDelArgs[] = {num_arg(0, "presetId"), num_arg(1, "screenId"), num_arg(2, "deviceId")};
constexpr splice_out_t kPresetDelOut[] = {arg_out("presetId", 0), arg_out("screenId", 1), arg_out("deviceId", 2)};
constexpr splice_cmd_desc_t kPresetDel = command("W0603", kPresetDelArgs, kPresetDelOut);
constexpr splice_reply_desc_t kPresetDelReply = reply("W0603", SPLICE_REPLY_PLAIN);

// Screen and layer queries.
constexpr splice_out_t kScreenListOut[] = {const_out("param0", 0)};
constexpr splice_cmd_desc_t kScreenList = command_no_args("R0400", kScreenListOut);
constexpr splice_reply_desc_t kScreenListReply = reply("R0400", SPLICE_REPLY_WHOLE);

constexpr splice_cmd_desc_t kScreenDetail = command("R0401", kDevScreenArgs, kParam01Out);
constexpr splice_reply_desc_t kScreenDetailReply = reply("R0401", SPLICE_REPLY_WHOLE);
constexpr splice_cmd_desc_t kScreenInfo = command("R0405", kDevScreenArgs, kParam01Out);
constexpr splice_reply_desc_t kScreenInfoReply = reply("R0405", SPLICE_REPLY_ELEMENT0);
constexpr splice_cmd_desc_t kScreenLayers = command("R0500", kDevScreenArgs, kParam01Out);
constexpr splice_reply_desc_t kScreenLayersReply = reply("R0500", SPLICE_REPLY_ELEMENT0);

constexpr splice_arg_t kLayerDetailArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "layerId")};
// "param2" is the layer's low byte, "param3" the screen id's second byte.
constexpr splice_out_t kLayerDetailOut[] = {arg_out("param0", 0), arg_out("param1", 1),
                                            arg_out("param2", 2, SPLICE_X_LOW_BYTE),
                                            arg_out("param3", 1, SPLICE_X_SECOND_BYTE)};
constexpr splice_cmd_desc_t kLayerDetail = command("R0501", kLayerDetailArgs, kLayerDetailOut);
constexpr splice_reply_desc_t kLayerDetailReply = reply("R0501", SPLICE_REPLY_WHOLE);

// Layer source, fade to black, brightness.
constexpr splice_arg_t kLayerSourceArgs[] = {
    num_arg(0, "deviceId"),   num_arg(1, "screenId"), num_arg(2, "layerId"), num_arg(3, "sourceType"),
    num_arg(4, "interfaceType"), num_arg(5, "inputId"), num_arg(6, "slotId"),  num_arg(7, "cropId"),
    num_arg(8, "streamId"),   num_arg(9, "templateId")};
constexpr splice_out_t kLayerSourceOut[] = {
    arg_out("deviceId", 0),   arg_out("screenId", 1), arg_out("layerId", 2), arg_out("sourceType", 3),
    arg_out("interfaceType", 4), arg_out("inputId", 5), arg_out("slotId", 6),  arg_out("cropId", 7),
    arg_out("streamId", 8),   arg_out("templateId", 9)};
constexpr splice_cmd_desc_t kLayerSource = command("W0506", kLayerSourceArgs, kLayerSourceOut);
constexpr splice_reply_desc_t kLayerSourceReply = reply("W0506", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kFtbArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "type")};
// The system's value is the inverse of the splicer's flag.
constexpr splice_out_t kFtbOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1),
                                    arg_out("type", 2, SPLICE_X_ZERO_IS_ONE)};
constexpr splice_cmd_desc_t kFtb = command("W0409", kFtbArgs, kFtbOut);
constexpr splice_reply_desc_t kFtbReply = reply("W0409", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kBrightnessArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"),
                                            num_arg(2, "brightness")};
constexpr splice_out_t kBrightnessOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1),
                                           arg_out("brightness", 2)};
constexpr splice_cmd_desc_t kBrightness = command("W0410", kBrightnessArgs, kBrightnessOut);
constexpr splice_reply_desc_t kBrightnessReply = reply("W0410", SPLICE_REPLY_PLAIN);

// Freeze, background, picture overlay, clear.
constexpr splice_arg_t kFreezeArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "enable")};
constexpr splice_out_t kFreezeOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("enable", 2)};
constexpr splice_cmd_desc_t kFreeze = command("W040A", kFreezeArgs, kFreezeOut);
constexpr splice_reply_desc_t kFreezeReply = reply("W040A", SPLICE_REPLY_PLAIN);

// Taken 0, 1, 3, 2; the messages of items 2 and 3 name each other's number.
constexpr splice_arg_t kBkgArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), msg_arg(3, 2, "enable"),
                                     msg_arg(2, 3, "bkgId")};
constexpr splice_out_t kBkgOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("enable", 2),
                                    arg_out("bkgId", 3)};
constexpr splice_cmd_desc_t kBkg = command("W040B", kBkgArgs, kBkgOut);
constexpr splice_reply_desc_t kBkgReply = reply("W040B", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kPictureOsdArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"),
                                            msg_arg(2, 3, "enable")};
constexpr splice_out_t kPictureOsdOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), const_out("type", 1),
                                           const_out("isJudge", 0), arg_out("enable", 2)};
constexpr splice_cmd_desc_t kPictureOsd = command("W040C", kPictureOsdArgs, kPictureOsdOut);
constexpr splice_reply_desc_t kPictureOsdReply = reply("W040C", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kClearArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId")};
constexpr splice_out_t kClearOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1)};
constexpr splice_cmd_desc_t kClear = command("W0411", kClearArgs, kClearOut);
constexpr splice_reply_desc_t kClearReply = reply("W0411", SPLICE_REPLY_PLAIN);

// Text overlay: 33 arguments, texts 9 and 28.
constexpr splice_arg_t kTextOsdArgs[] = {
    num_arg(0, "screenId"),          num_arg(1, "deviceId"),         num_arg(2, "type"),
    num_arg(3, "isJudge"),           num_arg(4, "enable"),           num_arg(5, "x"),
    num_arg(6, "y"),                 num_arg(7, "width"),            num_arg(8, "height"),
    text_arg(9, "chars"),            num_arg(10, "font"),            num_arg(11, "fontPercent"),
    num_arg(12, "scroll"),           num_arg(13, "speed"),           num_arg(14, "direction"),
    num_arg(15, "aligned"),          num_arg(16, "space"),           num_arg(17, "backgroundEnable"),
    num_arg(18, "backgroundType"),   num_arg(19, "fontColor.A"),     num_arg(20, "fontColor.R"),
    num_arg(21, "fontColor.G"),      num_arg(22, "fontColor.B"),     num_arg(23, "backgroundColor.A"),
    num_arg(24, "backgroundColor.R"), num_arg(25, "backgroundColor.G"), num_arg(26, "backgroundColor.B"),
    num_arg(27, "opacity"),          text_arg(28, "fileName"),       num_arg(29, "fileLength"),
    num_arg(30, "hashSum"),          num_arg(31, "file.width"),      num_arg(32, "file.height")};
constexpr splice_out_t kTextOsdOut[] = {
    arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("type", 2), arg_out("isJudge", 3),
    arg_out("enable", 4), arg_out("x", 5), arg_out("y", 6), arg_out("width", 7), arg_out("height", 8),
    open_out("words"),
    arg_out("chars", 9), arg_out("font", 10), arg_out("fontPercent", 11), arg_out("scroll", 12),
    arg_out("speed", 13), arg_out("direction", 14), arg_out("aligned", 15), arg_out("space", 16),
    arg_out("backgroundEnable", 17), arg_out("backgroundType", 18),
    open_out("fontColor"), arg_out("A", 19), arg_out("R", 20), arg_out("G", 21), arg_out("B", 22), close_out(),
    open_out("backgroundColor"), arg_out("A", 23), arg_out("R", 24), arg_out("G", 25), arg_out("B", 26),
    close_out(),
    open_out("backgroundImage"), arg_out("opacity", 27),
    open_out("file"), arg_out("fileName", 28), arg_out("fileLength", 29), arg_out("hashSum", 30),
    arg_out("width", 31), arg_out("height", 32)};
constexpr splice_cmd_desc_t kTextOsd = command("W040C", kTextOsdArgs, kTextOsdOut);
constexpr splice_reply_desc_t kTextOsdReply = reply("W040C", SPLICE_REPLY_PLAIN);

// 3D, HDR, brightness curing.
constexpr splice_arg_t k3dArgs[] = {
    num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "enable"), num_arg(3, "type"),
    num_arg(4, "LeftFirstThenRight"), num_arg(5, "startPointUpdown"), num_arg(6, "startPointLeftright"),
    num_arg(7, "Emitter"), num_arg(8, "delayTimeMs"), num_arg(9, "delayTimeUs")};
constexpr splice_out_t k3dOut[] = {
    arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("enable", 2), arg_out("type", 3),
    arg_out("LeftFirstThenRight", 4), arg_out("startPointUpdown", 5), arg_out("startPointLeftright", 6),
    arg_out("Emitter", 7), arg_out("delayTimeMs", 8), arg_out("delayTimeUs", 9)};
constexpr splice_cmd_desc_t k3d = command("W0415", k3dArgs, k3dOut);
constexpr splice_reply_desc_t k3dReply = reply("W0415", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kHdrArgs[] = {num_arg(0, "screenId"),  num_arg(1, "deviceId"),  num_arg(2, "hdrEn"),
                                     num_arg(3, "hdrMode"),   num_arg(4, "peakLight"), num_arg(5, "ambientLight"),
                                     num_arg(6, "lowGray"),   num_arg(7, "modeFlag")};
// "hdrMode" is one more than the caller's mode, summed in 64 bits.
constexpr splice_out_t kHdrOut[] = {arg_out("screenId", 0),  arg_out("deviceId", 1),
                                    arg_out("hdrEn", 2),     arg_out("hdrMode", 3, SPLICE_X_PLUS_ONE),
                                    arg_out("peakLight", 4), arg_out("ambientLight", 5),
                                    arg_out("lowGray", 6),   arg_out("modeFlag", 7)};
constexpr splice_cmd_desc_t kHdr = command("W0414", kHdrArgs, kHdrOut);
constexpr splice_reply_desc_t kHdrReply = reply("W0414", SPLICE_REPLY_PLAIN);

constexpr splice_cmd_desc_t kBrightnessCuring = command("W0417", kBrightnessArgs, kBrightnessOut);
constexpr splice_reply_desc_t kBrightnessCuringReply = reply("W0417", SPLICE_REPLY_PLAIN);

// Preset polling: the messages of items 0 and 1 name each other's number.
constexpr splice_arg_t kPresetPollArgs[] = {msg_arg(0, 1, "screenId"), msg_arg(1, 0, "deviceId"),
                                            num_arg(2, "presetGroupId"), num_arg(3, "enable")};
constexpr splice_out_t kPresetPollOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1),
                                           arg_out("presetGroupId", 2), arg_out("enable", 3)};
constexpr splice_cmd_desc_t kPresetPoll = command("W060C", kPresetPollArgs, kPresetPollOut);
constexpr splice_reply_desc_t kPresetPollReply = reply("W060C", SPLICE_REPLY_PLAIN);

}  // namespace

#define SPLICE_DEFINE(builder, parser, desc, reply_desc)                                                  \
  int32_t builder(send_pack_data_t* p_pack_data, mio_json* p_in_data) {                                   \
    return splice_build_request(desc, p_pack_data, p_in_data);                                           \
  }                                                                                                       \
  int32_t parser(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {                               \
    return splice_parse_reply(reply_desc, p_send_pack, p_unpack);                                        \
  }

SPLICE_DEFINE(splice_pack_preset_play_func_default, splice_unpack_preset_play_func_default, kPresetPlay,
              kPresetPlayReply)
SPLICE_DEFINE(splice_pack_get_preset_info_func_default, splice_unpack_get_preset_info_func_default, kPresetInfo,
              kPresetInfoReply)
SPLICE_DEFINE(splice_pack_preset_creat_func_default, splice_unpack_preset_creat_func_default, kPresetCreat,
              kPresetCreatReply)
SPLICE_DEFINE(splice_pack_preset_del_func_default, splice_unpack_preset_del_func_default, kPresetDel,
              kPresetDelReply)
SPLICE_DEFINE(splice_pack_get_screen_list_func_default, splice_unpack_get_screen_list_func_default, kScreenList,
              kScreenListReply)
SPLICE_DEFINE(splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default,
              kScreenDetail, kScreenDetailReply)
SPLICE_DEFINE(splice_pack_get_screen_info_func_default, splice_unpack_get_screen_info_func_default, kScreenInfo,
              kScreenInfoReply)
SPLICE_DEFINE(splice_pack_screen_layer_list_func_default, splice_unpack_screen_layer_list_func_default,
              kScreenLayers, kScreenLayersReply)
SPLICE_DEFINE(splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default,
              kLayerDetail, kLayerDetailReply)

SPLICE_DEFINE(splice_pack_layer_cut_source_func_default, splice_unpack_layer_cut_source_func_default, kLayerSource,
              kLayerSourceReply)
SPLICE_DEFINE(splice_pack_set_black_bright_func_default, splice_unpack_set_black_bright_func_default, kFtb, kFtbReply)
SPLICE_DEFINE(splice_pack_brightness_ctl_func_default, splice_unpack_brightness_ctl_func_default, kBrightness,
              kBrightnessReply)
SPLICE_DEFINE(splice_pack_set_screen_freeze_func_default, splice_unpack_set_screen_freeze_func_default, kFreeze,
              kFreezeReply)
SPLICE_DEFINE(splice_pack_set_screen_bkg_func_default, splice_unpack_set_screen_bkg_func_default, kBkg, kBkgReply)
SPLICE_DEFINE(splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default,
              kPictureOsd, kPictureOsdReply)
SPLICE_DEFINE(splice_pack_set_screen_clear_func_default, splice_unpack_set_screen_clear_func_default, kClear,
              kClearReply)
SPLICE_DEFINE(splice_pack_ste_screen_text_OSD_func_default, splice_unpack_ste_screen_text_OSD_func_default, kTextOsd,
              kTextOsdReply)
SPLICE_DEFINE(splice_pack_set_screen_3d_func_default, splice_unpack_set_screen_3d_func_default, k3d, k3dReply)
SPLICE_DEFINE(splice_pack_set_screen_HDR_func_default, splice_unpack_set_screen_HDR_func_default, kHdr, kHdrReply)
SPLICE_DEFINE(splice_pack_screen_brightness_curing_func_default, splice_unpack_screen_brightness_curing_func_default,
              kBrightnessCuring, kBrightnessCuringReply)
SPLICE_DEFINE(splice_pack_set_preset_poll_func_default, splice_unpack_set_preset_poll_func_default, kPresetPoll,
              kPresetPollReply)

#undef SPLICE_DEFINE

// ---- the command table ----

const match_command_t splice_match_pack_data_default_func[15] = {
    {2, 0, splice_pack_layer_cut_source_func_default, splice_unpack_layer_cut_source_func_default},
    {3, 0, splice_pack_preset_play_func_default, splice_unpack_preset_play_func_default},
    {3, 1, splice_pack_set_preset_poll_func_default, splice_unpack_set_preset_poll_func_default},
    {4, 0, splice_pack_set_black_bright_func_default, splice_unpack_set_black_bright_func_default},
    {4, 1, splice_pack_set_screen_freeze_func_default, splice_unpack_set_screen_freeze_func_default},
    {4, 2, splice_pack_brightness_ctl_func_default, splice_unpack_brightness_ctl_func_default},
    {4, 3, splice_pack_set_screen_3d_func_default, splice_unpack_set_screen_3d_func_default},
    {4, 4, splice_pack_set_screen_HDR_func_default, splice_unpack_set_screen_HDR_func_default},
    {4, 5, splice_pack_set_screen_bkg_func_default, splice_unpack_set_screen_bkg_func_default},
    {4, 6, splice_pack_ste_screen_text_OSD_func_default, splice_unpack_ste_screen_text_OSD_func_default},
    {4, 7, splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default},
    {4, 8, splice_pack_set_screen_clear_func_default, splice_unpack_set_screen_clear_func_default},
    {5, 0, splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default},
    {5, 1, splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default},
    {5, 2, splice_pack_get_screen_list_func_default, splice_unpack_get_screen_list_func_default},
};

namespace {

constexpr driver_frame_t kSpliceFrame = [] {
  driver_frame_t f = driver_frame("video splicer", splice_match_pack_data_default_func);
  // The splicer needs a pause after each answer offered to a waiting
  // command; the engine holds its next frame back meanwhile.
  f.n_unpack_pause_ms = 50;
  f.b_builder_dumps = true;
  f.b_recv_text_log = true;
  return f;
}();

}  // namespace

// ---- row functions ----

int32_t pack_send_data_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data, uint32_t n_index) {
  if (!p_in_data) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  return driver_frame_send_wait(kSpliceFrame, p_pack, p_in_data, n_index);
}

int32_t get_data_process_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data) {
  return driver_frame_get(kSpliceFrame, p_pack, p_in_data);
}

int32_t unpack_process_func_splice(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {
  return driver_frame_unpack(kSpliceFrame, p_send_pack, p_unpack);
}

namespace {

constexpr order_driver_ops_t kSpliceOps = {pack_send_data_func_splice, get_data_process_func_splice,
                                           order_not_built_monitor,    unpack_process_func_splice,
                                           order_not_built_state,      order_not_built_parse};

constexpr order_driver_model_t kSpliceModels[] = {
    {0x720D, &kSpliceOps}, {0x750B, &kSpliceOps}, {0x750A, &kSpliceOps}, {0x750E, &kSpliceOps},
    {0x751E, &kSpliceOps}, {0x751F, &kSpliceOps}, {0x7520, &kSpliceOps}, {0x7513, &kSpliceOps},
    {0x750F, &kSpliceOps}, {0x7511, &kSpliceOps}, {0x7512, &kSpliceOps}, {0x7521, &kSpliceOps},
    {0x7522, &kSpliceOps}, {0x751C, &kSpliceOps}, {0x751D, &kSpliceOps}, {0x7530, &kSpliceOps},
    {0x752A, &kSpliceOps}, {0x7519, &kSpliceOps}, {0x751A, &kSpliceOps}, {0x751B, &kSpliceOps},
};

}  // namespace

extern const order_driver_t order_driver_splice = order_driver("video splicer", kSpliceModels);
