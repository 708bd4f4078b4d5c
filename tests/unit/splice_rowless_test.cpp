// Video splicer commands without a table row: requests, result lists and
// refusals; the shipped table left as it is.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <list>
#include <string>
#include <vector>

#include "mio_json.h"
#include "order/order.h"
#include "order/splice_device.h"
#include "support/driver_harness.h"
#include "support/log_lines.h"

namespace {

using drivertest::Driver_harness;
using drivertest::print;

typedef int32_t (*builder_fn)(send_pack_data_t*, mio_json*);
typedef int32_t (*parser_fn)(send_pack_iter_t, recv_pack_iter_t);

std::string build(builder_fn fn, const char* params, int32_t* p_ret) {
  send_pack_data_t p;
  mio_json_ptr a(cJSON_Parse(params));
  *p_ret = fn(&p, a.get());
  EXPECT_EQ(p.n_pack_len, p.str_data_buf.size());
  return p.str_data_buf;
}

// The result list an accepting parser leaves; "refused" otherwise.
std::string parse(parser_fn fn, const std::string& reply) {
  std::list<send_pack_data_t> sent(1);
  std::list<unpack_pack_data_t> got(1);
  got.front().str_data_buf = reply;
  const int32_t n = fn(sent.begin(), got.begin());
  mio_json_ptr r(sent.front().p_result_data);
  if (n != 0 || sent.front().e_result != PACK_MATCH_SUCCEES) {
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(sent.front().e_result, PACK_MATCH_WAIT);
    return "refused";
  }
  return print(r.get());
}

TEST(SpliceRowless, DeviceSlotAndInterfaceQueries) {
  struct {
    builder_fn fn;
    const char* params;
    int32_t result;
    const char* request;
  } rows[] = {
      {splice_pack_get_device_state_func_default, R"([{"val":1}])", 0, R"([{"cmd":"R0100","param0":1}])"},
      {splice_pack_get_slot_info_func_default, R"([{"val":1},{"val":2.9},{"x":0}])", 0,
       R"([{"cmd":"R0102","param0":1,"param1":2}])"},
      {splice_pack_get_interfaceInfo_info_func_default, R"([{"val":1},{"val":2},{"val":5}])", 0,
       R"([{"cmd":"R0103","param0":1,"param1":2,"param2":5}])"},
      {splice_pack_get_interfaceInfo_info_func_default, R"([{"val":1},{"val":2}])", ORDER_ERR_NULL, ""},
      {splice_pack_get_slot_info_func_default, R"([{"val":1},{"val":"2"}])", ORDER_ERR_NOT_ARRAY, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.request);
    int32_t n = 1;
    EXPECT_EQ(build(r.fn, r.params, &n), r.request);
    EXPECT_EQ(n, r.result);
  }

  const std::string device =
      R"([{"ack":"Ok","cmd":"R0100","deviceId":7,"modelId":3,"name":"SP","status":null,"protoVersion":"1.0",)"
      R"("MAC":"aa","volt":12,"temp":40,"extSignal":0,"dataVersion":2,"slotList":[],"powerList":[1],)"
      R"("fanList":{"a":1},"genlock":0,"network":{},"usbStatus":"x"},{"ignored":1}])";
  EXPECT_EQ(parse(splice_unpack_get_device_state_func_default, device),
            R"([{"valType":0,"val":7,"valDesc":"deviceId"},{"valType":0,"val":3,"valDesc":"modelId"},)"
            R"({"valType":9,"val":"SP","valDesc":"name"},{"valType":0,"val":null,"valDesc":"status"},)"
            R"({"valType":9,"val":"1.0","valDesc":"protoVersion"},{"valType":9,"val":"aa","valDesc":"MAC"},)"
            R"({"valType":0,"val":12,"valDesc":"volt"},{"valType":0,"val":40,"valDesc":"temp"},)"
            R"({"valType":0,"val":0,"valDesc":"extSignal"},{"valType":0,"val":2,"valDesc":"dataVersion"},)"
            R"({"valType":11,"val":[],"valDesc":"slotList"},{"valType":11,"val":[1],"valDesc":"powerList"},)"
            R"({"valType":11,"val":{"a":1},"valDesc":"fanList"},{"valType":11,"val":0,"valDesc":"genlock"},)"
            R"({"valType":11,"val":{},"valDesc":"network"},{"valType":11,"val":"x","valDesc":"usbStatus"}])");
  std::string no_usb = device;
  no_usb.replace(no_usb.find(R"(,"usbStatus":"x")"), 16, "");
  EXPECT_EQ(parse(splice_unpack_get_device_state_func_default, no_usb), "refused");
  EXPECT_EQ(parse(splice_unpack_get_device_state_func_default, R"([{"ack":"Ok","cmd":"R0102"}])"), "refused");
  EXPECT_EQ(parse(splice_unpack_get_device_state_func_default,
                  std::string(device).replace(device.find(R"("Ok")"), 4, R"("OK")")),
            "refused");

  EXPECT_EQ(parse(splice_unpack_get_slot_info_func_default,
                  R"([{"ack":"Ok","cmd":"R0102","slotId":9,"deviceId":1,"status":1,"modelId":4,"cardType":"c",)"
                  R"("resolution":1,"interfaces":[1,2],"linkstatus":0,"lightstatus":0,"SenderColorDepth":8,)"
                  R"("network":0,"encoding":0}])"),
            R"([{"valType":0,"val":9,"valDesc":"slotId"},{"valType":0,"val":1,"valDesc":"deviceId"},)"
            R"({"valType":0,"val":1,"valDesc":"status"},{"valType":7,"val":4,"valDesc":"modelId"},)"
            R"({"valType":4,"val":"c","valDesc":"cardType"},{"valType":11,"val":1,"valDesc":"resolution"},)"
            R"({"valType":11,"val":[1,2],"valDesc":"interfaces"},{"valType":11,"val":0,"valDesc":"linkstatus"},)"
            R"({"valType":11,"val":0,"valDesc":"lightstatus"},{"valType":11,"val":8,"valDesc":"SenderColorDepth"},)"
            R"({"valType":11,"val":0,"valDesc":"network"},{"valType":11,"val":0,"valDesc":"encoding"}])");
  EXPECT_EQ(parse(splice_unpack_get_interfaceInfo_info_func_default,
                  R"([{"ack":"Ok","cmd":"R0103","interfaceId":5,"deviceId":1,"slotId":2,"interfaceType":3,)"
                  R"("iSignal":1,"functionType":0}])"),
            R"([{"valType":0,"val":5,"valDesc":"interfaceId"},{"valType":0,"val":1,"valDesc":"deviceId"},)"
            R"({"valType":0,"val":2,"valDesc":"slotId"},{"valType":0,"val":3,"valDesc":"interfaceType"},)"
            R"({"valType":0,"val":1,"valDesc":"iSignal"},{"valType":0,"val":0,"valDesc":"functionType"}])");
}


std::string vals(std::initializer_list<double> v) {
  mio_json_ptr a(cJSON_CreateArray());
  for (double x : v) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddNumberToObject(o, "val", x);
    cJSON_AddItemToArray(a.get(), o);
  }
  return print(a.get());
}

TEST(SpliceRowless, LayerCreateCloseAndFactoryReset) {
  const std::string create = vals({1, 0, 7, 0, 0, 0, 0, 0, 0, 3, 1, 2, 4, 0, 0, 0, 0, 960, 540, 0, 0});
  std::string create_text11 = create;
  create_text11.replace(create_text11.find(R"({"val":2})"), 9, R"({"val":"2"})");
  struct {
    const char* what;
    builder_fn fn;
    std::string params;
    int32_t result;
    const char* request;
  } rows[] = {
      {"W0502", splice_pack_layer_create_func_default, create, 0,
       R"([{"cmd":"W0502","screenId":1,"deviceId":0,"general":{"name":7,"sizeType":0,"type":0,"isBackground":0,)"
       R"("Freeze":0,"flipType":0,"lock":0},"source":{"slotId":3,"sourceType":1,"inputId":2,"interfaceType":4,)"
       R"("cropId":0,"streamId":0,"connectCapacity":0,"templateId":0},"window":{"width":960,"height":540,"x":0,)"
       R"("y":0}}])"},
      {"W0502 twenty items", splice_pack_layer_create_func_default,
       vals({1, 0, 7, 0, 0, 0, 0, 0, 0, 3, 1, 2, 4, 0, 0, 0, 0, 960, 540, 0}), ORDER_ERR_NULL, ""},
      {"W0502 text at 11", splice_pack_layer_create_func_default, create_text11, ORDER_ERR_NOT_ARRAY, ""},
      {"W0503", splice_pack_layer_close_func_default, vals({1, 0, 2}), 0,
       R"([{"cmd":"W0503","screenId":1,"deviceId":0,"layerId":2}])"},
      {"W010B", splice_pack_factory_reset_func_default, vals({0, 1}), 0, R"([{"cmd":"W010B","deviceId":0,"type":1}])"},
      {"W010B fraction, negative", splice_pack_factory_reset_func_default, vals({-2.7, 300}), 0,
       R"([{"cmd":"W010B","deviceId":-2,"type":300}])"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;  // its log
    int32_t n = 1;
    EXPECT_EQ(build(r.fn, r.params.c_str(), &n), r.request);
    EXPECT_EQ(n, r.result);
    if (n == ORDER_ERR_NOT_ARRAY) {
      EXPECT_FALSE(drivertest::lines_with(h.log(), "p_arg_data_11->type not cJSON_Number").empty());
    }
  }
  EXPECT_EQ(parse(splice_unpack_layer_close_func_default, R"([{"ack":"Ok","cmd":"W0503","x":1}])"),
            R"([{"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(parse(splice_unpack_factory_reset_func_default, R"([{"ack":"Ok","cmd":"W0502"}])"), "refused");
  EXPECT_EQ(parse(splice_unpack_layer_create_func_default, R"([{"ack":"Ok","cmd":"W0502"}])"),
            R"([{"valType":5,"val":0,"valDesc":"success"}])");
}


TEST(SpliceRowless, LayerSettingsOrderFlipAndCrop) {
  struct {
    const char* what;
    builder_fn fn;
    std::string params;
    int32_t result;
    const char* request;
    const char* message;  // logged, or null
  } rows[] = {
      {"W0505", splice_pack_set_layer_Info_func_default, vals({1, 0, 960, 540, 10.9, -5}), 0,
       R"([{"cmd":"W0505","screenId":1,"deviceId":0,"width":960,"height":540,"x":10,"y":-5}])", nullptr},
      {"W0508", splice_pack_layer_order_ctl_func_default, vals({1, 0, 2, 3}), 0,
       R"([{"cmd":"W0508","screenId":1,"deviceId":0,"layerId":2,"layersZOrderAct":3}])", nullptr},
      {"W0504", splice_pack_set_layer_flip_func_default, vals({2, 1, 0, 1, 99}), 0,
       R"([{"cmd":"W0504","layerId":2,"screenId":1,"deviceId":0,"flipType":1}])", nullptr},
      {"W0207", splice_pack_creat_source_corp_func_default,
       R"([{"val":5},{"val":0},{"val":2},{"val":"HDMI1"},{"val":1920},{"val":1080},{"val":0},{"val":0}])", 0,
       R"([{"cmd":"W0207","inputId":5,"deviceId":0,"cropId":2,"name":"HDMI1","width":1920,"height":1080,"x":0,"y":0}])",
       "name:HDMI1"},
      {"W0207 empty name", splice_pack_creat_source_corp_func_default,
       R"([{"val":5},{"val":0},{"val":2},{"val":""},{"val":1},{"val":1},{"val":0},{"val":0}])", 0,
       R"([{"cmd":"W0207","inputId":5,"deviceId":0,"cropId":2,"name":"","width":1,"height":1,"x":0,"y":0}])",
       nullptr},
      {"W0207 seven items", splice_pack_creat_source_corp_func_default,
       R"([{"val":5},{"val":0},{"val":2},{"val":"a"},{"val":1},{"val":1},{"val":0}])", ORDER_ERR_NULL, "", nullptr},
      {"W0207 number as name", splice_pack_creat_source_corp_func_default,
       R"([{"val":5},{"val":0},{"val":2},{"val":3},{"val":1},{"val":1},{"val":0},{"val":0}])", ORDER_ERR_NOT_ARRAY,
       "", nullptr},
      {"W0505 text at 5", splice_pack_set_layer_Info_func_default,
       R"([{"val":1},{"val":0},{"val":1},{"val":1},{"val":1},{"val":"1"}])", ORDER_ERR_NOT_ARRAY, "",
       "p_arg_data_5->type not cJSON_Number"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;  // its log
    int32_t n = 1;
    EXPECT_EQ(build(r.fn, r.params.c_str(), &n), r.request);
    EXPECT_EQ(n, r.result);
    const std::string log = h.log();
    if (r.message) {
      EXPECT_FALSE(drivertest::lines_with(log, r.message).empty());
    }
    if (n == ORDER_ERR_NOT_ARRAY && !r.message) {
      EXPECT_TRUE(drivertest::lines_with(log, "->type not").empty());
    }
  }
  // A name that looks like more members stays one text; a line break in
  // it stays in one log line.
  Driver_harness h;
  const std::string name = "\",\"deviceId\":9,\"x\":\"\nforged";
  mio_json_ptr a(cJSON_Parse(R"([{"val":5},{"val":0},{"val":2},{"val":""},{"val":1},{"val":1},{"val":0},{"val":0}])"));
  cJSON_ReplaceItemInObject(cJSON_GetArrayItem(a.get(), 3), "val", cJSON_CreateString(name.c_str()));
  send_pack_data_t p;
  ASSERT_EQ(splice_pack_creat_source_corp_func_default(&p, a.get()), 0);
  mio_json_ptr req(cJSON_Parse(p.str_data_buf.c_str()));
  cJSON* o = cJSON_GetArrayItem(req.get(), 0);
  EXPECT_EQ(cJSON_GetArraySize(o), 9);
  EXPECT_EQ(std::string(cJSON_GetObjectItemCaseSensitive(o, "name")->valuestring), name);
  EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(o, "deviceId")->valueint, 0);
  EXPECT_EQ(h.log().find("\nforged"), std::string::npos);
  for (parser_fn fn : {splice_unpack_set_layer_Info_func_default, splice_unpack_layer_order_ctl_func_default,
                       splice_unpack_set_layer_flip_func_default, splice_unpack_creat_source_corp_func_default})
    EXPECT_EQ(parse(fn, R"([{"ack":"Ok","cmd":"W0000"}])"), "refused");
  EXPECT_EQ(parse(splice_unpack_creat_source_corp_func_default, R"([{"ack":"Ok","cmd":"W0207"}])"),
            R"([{"valType":5,"val":0,"valDesc":"success"}])");
}


TEST(SpliceRowless, MultiviewerWindows) {
  const std::string create =
      R"([{"val":0},{"val":1},{"val":2},{"val":3},{"val":1},{"val":0},{"val":960},{"val":540},{"val":960},)"
      R"({"val":0},{"val":"HDMI1"},{"val":1},{"val":255},{"val":255},{"val":255},{"val":2},{"val":255},{"val":0},)"
      R"({"val":0}])";
  std::string umd_number = create;
  umd_number.replace(umd_number.find(R"("HDMI1")"), 7, "5");
  std::string text16 = create;
  text16.replace(text16.rfind(R"({"val":255})"), 11, R"({"val":"255"})");
  struct {
    const char* what;
    builder_fn fn;
    std::string params;
    int32_t result;
    const char* request;
    const char* message;
  } rows[] = {
      {"W0802", splice_pack_mvr_layer_creat_func_default, create, 0,
       R"([{"cmd":"W0802","deviceId":0,"MVRId":1,"windowId":2,"slotId":3,"srcId":1,"windowType":0,)"
       R"("window":{"width":960,"height":540,"x":960,"y":0},"umd":{"fontColor":{"R":255,"G":255,"B":255},)"
       R"("umdName":"HDMI1","umdEnable":1},"border":{"color":{"R":255,"G":0,"B":0},"borderWidth":2}}])",
       nullptr},
      {"W0802 number as umdName", splice_pack_mvr_layer_creat_func_default, umd_number, ORDER_ERR_NOT_ARRAY, "",
       nullptr},
      {"W0802 text at 16", splice_pack_mvr_layer_creat_func_default, text16, ORDER_ERR_NOT_ARRAY, "",
       "p_arg_data_16->type not cJSON_Number"},
      {"W0803", splice_pack_mvr_layer_del_func_default, vals({0, 1, 2}), 0,
       R"([{"cmd":"W0803","deviceId":0,"MVRId":1,"windowId":2}])", nullptr},
      {"W0804", splice_pack_mvr_layer_move_func_default, vals({0, 1, 2, 1, 0, 480, 270, 0, 540}), 0,
       R"([{"cmd":"W0804","deviceId":0,"MVRId":1,"windowId":2,"srcId":1,"windowType":0,)"
       R"("window":{"width":480,"height":270,"x":0,"y":540}}])",
       nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Driver_harness h;  // its log
    int32_t n = 1;
    EXPECT_EQ(build(r.fn, r.params.c_str(), &n), r.request);
    EXPECT_EQ(n, r.result);
    const std::string log = h.log();
    if (r.message) {
      EXPECT_FALSE(drivertest::lines_with(log, r.message).empty());
    }
    if (n == ORDER_ERR_NOT_ARRAY && !r.message) {
      EXPECT_TRUE(drivertest::lines_with(log, "->type not").empty());
    }
  }
  EXPECT_EQ(parse(splice_unpack_mvr_layer_move_func_default, R"([{"ack":"Ok","cmd":"W0804","x":1}])"),
            R"([{"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(parse(splice_unpack_mvr_layer_del_func_default, R"([{"ack":"Ok","cmd":"W0802"}])"), "refused");
}


TEST(SpliceRowless, ImageQualityOfOneOrAllScreens) {
  const std::string params = vals({7, 2, 1, 0, 50, 51, 52, 53, 60, 61, 62, 63, 10, 20, 65});
  const char* body = R"("screenId":2,"deviceId":7,"imageQualityMode":1,"eyeCare":0,)"
                     R"("contrast":{"all":50,"R":51,"G":52,"B":53},"brightness":{"all":60,"R":61,"G":62,"B":63},)"
                     R"("hue":10,"saturation":20,"colorTemperature":65}])";
  int32_t n = 1;
  EXPECT_EQ(build(splice_pack_set_screen_quality_func_default, params.c_str(), &n),
            std::string(R"([{"cmd":"W040E",)") + body);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(build(splice_pack_set_all_screen_quality_func_default, params.c_str(), &n),
            std::string(R"([{"cmd":"W0417",)") + body);
  EXPECT_EQ(build(splice_pack_set_all_screen_quality_func_default,
                  vals({7, 2, 1, 0, 50, 51, 52, 53, 60, 61, 62, 63, 10, 20}).c_str(), &n),
            "");
  EXPECT_EQ(n, ORDER_ERR_NULL);
  // Echoed results; both "W0417" parsers take a "W0417" acknowledgement.
  EXPECT_EQ(parse(splice_unpack_set_screen_quality_func_default, R"([{"cmd":"W040E","ack":"Ok","screenId":2}])"),
            R"([{"cmd":"W040E","ack":"Ok","screenId":2,"valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(parse(splice_unpack_set_all_screen_quality_func_default, R"([{"ack":"Ok","cmd":"W0417"}])"),
            R"([{"ack":"Ok","cmd":"W0417","valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(parse(splice_unpack_screen_brightness_curing_func_default, R"([{"ack":"Ok","cmd":"W0417"}])"),
            R"([{"valType":5,"val":0,"valDesc":"success"}])");
}


TEST(SpliceRowless, CameraAndMosaicSources) {
  int32_t n = 1;
  std::string r = build(splice_pack_set_ipc_mode_func_default, vals({3, 2, 1}).c_str(), &n);
  EXPECT_EQ(r, R"([{"cmd":"W0117","deviceId":3,"slotId":2,"videoMode":1}])");
  EXPECT_EQ(r.size(), 55u);
  r = build(splice_pack_ipc_source_del_func_default, vals({4, 9, 2}).c_str(), &n);
  EXPECT_EQ(r, R"([{"cmd":"W0A06","deviceId":4,"ipcSourceId":9,"slotId":2}])");
  EXPECT_EQ(r.size(), 57u);
  r = build(splice_pack_pan_tilt_ctl_func_default, vals({1, 3, 5, 2, 7}).c_str(), &n);
  EXPECT_EQ(r, R"([{"cmd":"W0A07","deviceId":1,"slotId":3,"ipcSourceId":5,"controlType":2,"speed":7}])");
  EXPECT_EQ(r.size(), 83u);
  EXPECT_EQ(build(splice_pack_splice_source_del_func_default, vals({1, 2, 3, 4, 5}).c_str(), &n),
            R"([{"cmd":"W0A19","deviceId":1,"slotId":2,"montageId":3,"templateId":4}])");
  EXPECT_EQ(build(splice_pack_splice_source_del_func_default, vals({1, 2, 3}).c_str(), &n), "");
  EXPECT_EQ(n, ORDER_ERR_NULL);
  EXPECT_EQ(build(splice_pack_splice_source_del_func_default, R"([{"val":1},{"val":2},{"val":true},{"val":4}])", &n),
            "");
  EXPECT_EQ(n, ORDER_ERR_NOT_ARRAY);
  const char* mosaic = R"([{"val":1},{"val":2},{"val":3},{"val":"quad"},{"val":2},{"val":2},{"val":9},{"val":0},)"
                       R"({"val":0},{"val":960},{"val":540}])";
  EXPECT_EQ(build(splice_pack_creat_splice_source_func_default, mosaic, &n),
            R"([{"cmd":"W0A18","deviceId":1,"slotId":2,"inputId":3,"modeName":"quad","mosaic":{"row":2,"column":2},)"
            R"("sourcePosList":{"ipcSourceId":9,"x":0,"y":0,"width":960,"height":540}}])");
  {
    Driver_harness h;
    std::string bad = mosaic;
    bad.replace(bad.find(R"("quad")"), 6, "4");
    EXPECT_EQ(build(splice_pack_creat_splice_source_func_default, bad.c_str(), &n), "");
    EXPECT_EQ(n, ORDER_ERR_NOT_ARRAY);
    EXPECT_FALSE(drivertest::lines_with(h.log(), "p_arg_data_3->type not cJSON_String").empty());
  }

  // The creation: every value sent, the passwords and the URL's
  // credentials never logged, the request neither.
  Driver_harness h;
  const char* create =
      R"([{"val":1},{"val":2},{"val":3},{"val":"cam"},{"val":1},{"val":"p1"},{"val":5060},{"val":"10.0.0.1"},)"
      R"({"val":"l1"},{"val":5061},{"val":"10.0.0.2"},{"val":"s1"},{"val":7},{"val":"rtsp://u:s3cret@cam/1"},)"
      R"({"val":"usr1"},{"val":"pw1"},{"val":9},{"val":0},{"val":"10.0.0.3"},{"val":"usr2"},{"val":"pw2"}])";
  r = build(splice_pack_creat_ipc_source_func_default, create, &n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(r, R"([{"cmd":"W0A04","deviceId":1,"slotId":2,"ipcSourceId":3,"name":"cam","protocol":{"type":1,)"
               R"("gb28181":{"platformId":"p1","platformPort":5060,"platformIp":"10.0.0.1","localId":"l1",)"
               R"("localPort":5061,"localIp":"10.0.0.2","sipId":"s1","sipPort":7},"rtsp":{"rtspUrl":)"
               R"("rtsp://u:s3cret@cam/1","rtspUsrName":"usr1","rtspPassWord":"pw1","sipPort":9},"onvif":)"
               R"({"onvifType":0,"onvifIp":"10.0.0.3","onvifUsrName":"usr2","onvifPassWord":"pw2"}}}])");
  const std::string log = h.log();
  for (const char* secret : {"pw1", "pw2", "s3cret", "70 77 31", "W0A04"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  EXPECT_NE(log.find("rtspUrl:rtsp://***@cam/1"), std::string::npos);
  EXPECT_NE(log.find("rtspUsrName:usr1"), std::string::npos);
  EXPECT_NE(log.find("onvifUsrName:usr2"), std::string::npos);
  EXPECT_EQ(splice_mask_userinfo("rtsp://cam/a@b"), "rtsp://cam/a@b");
  EXPECT_EQ(splice_mask_userinfo("u:p@host"), "***@host");
  EXPECT_EQ(parse(splice_unpack_creat_ipc_source_func_default, R"([{"ack":"Ok","cmd":"W0A04"}])"),
            R"([{"ack":"Ok","cmd":"W0A04","valType":5,"val":0,"valDesc":"success"}])");
  EXPECT_EQ(parse(splice_unpack_splice_source_del_func_default, R"([{"ack":"Ok","cmd":"W0A19"}])"),
            R"([{"ack":"Ok","cmd":"W0A19","valType":5,"val":0,"valDesc":"success"}])");
}

// The shipped table is the fifteen rows of the command set, and a pair of
// these queries reaches no bound splicer.
TEST(SpliceRowless, ShippedTableHasItsFifteenRowsOnly) {
  struct {
    uint32_t type, id;
    builder_fn builder;
    parser_fn parser;
  } expected[] = {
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
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const match_command_t& r = splice_match_pack_data_default_func[i];
    EXPECT_EQ(r.n_command_type, expected[i].type);
    EXPECT_EQ(r.n_command_id, expected[i].id);
    EXPECT_EQ(r.get_data_process_func, expected[i].builder);
    EXPECT_EQ(r.unpack_process_func, expected[i].parser);
  }
  Driver_harness h;
  h.bind_net("sp", 0x750B, 95);
  // A (type, id) in no row goes out as an empty request and times out.
  EXPECT_EQ(h.command("sp", 6, 0, R"([{"val":1}])", true), ORDER_ERR_TIMEOUT);
  // The test model's (type, id)s, factory reset and camera creation among
  // them, are no commands of the shipped model: nothing of them is sent.
  const uint32_t test_pairs[][2] = {{100, 2}, {101, 2}, {103, 1}, {105, 2}, {106, 1}};
  for (const auto& t : test_pairs)
    EXPECT_EQ(h.command("sp", t[0], t[1], R"([{"val":1},{"val":2},{"val":3}])", true), ORDER_ERR_TIMEOUT)
        << t[0] << "/" << t[1];
  EXPECT_EQ(h.sent("sp"), std::vector<std::string>(6, ""));
}

}  // namespace
