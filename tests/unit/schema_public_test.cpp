// Public schema file: the port address and shared messages on the wire, and
// the complete command and report code lists of the device-control link.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kpx_public.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;

std::vector<Golden> golden_table() {
  return {
      {"address 3/2", make<ApiInterfaceIndexPb>([](auto& m) { at(&m, 3, 2); }), "08 03 10 02"},
      {"address 0/0 is empty", make<ApiInterfaceIndexPb>([](auto& m) { at(&m, 0, 0); }), ""},
      {"main board", make<ApiInterfaceIndexPb>([](auto& m) { at(&m, 100, 0); }), "08 64"},
      {"rectangle, negative x", make<PosPb>([](auto& m) {
         m.set_w(1920);
         m.set_h(1080);
         m.set_x(-1);
         m.set_y(0);
       }), "08 80 0F 10 B8 08 18 FF FF FF FF FF FF FF FF FF 01"},
      {"result list", make<ApiReturnValue>([](auto& m) {
         auto* a = m.add_arr();
         at(a->mutable_interface(), 1, 0);
         m.add_arr()->set_value(5);
       }), "0A 04 0A 02 08 01 0A 02 10 05"},
      {"empty address still written", make<ReturnValue>([](auto& m) { m.mutable_interface(); }),
       "0A 00"},
      {"negative result", make<ReturnValue>([](auto& m) { m.set_value(-2); }),
       "10 FE FF FF FF FF FF FF FF FF 01"},
      {"id", make<CommonIdPb>([](auto& m) { m.set_id(300); }), "08 AC 02"},
      {"device parameters", make<DeviceParamPb>([](auto& m) {
         m.set_channel_num(1);
         m.set_modelid(0x7212);
         m.set_packet_size(1024);
       }), "08 01 10 92 E4 01 18 80 08"},
  };
}

TEST(SchemaPublicGolden, EncodesAndDecodesEachVector) { expect_golden(golden_table()); }

TEST(SchemaPublicGolden, PresenceOfTheAddressSurvivesParsing) {
  ReturnValue r;
  ASSERT_TRUE(r.ParseFromString(unhex("0A 00")));
  EXPECT_TRUE(r.has_interface());
  ASSERT_TRUE(r.ParseFromString(""));
  EXPECT_FALSE(r.has_interface());
  EXPECT_EQ(r.interface().slot(), 0u);
}

TEST(SchemaPublicGolden, UndeclaredFieldsAreKeptAndWrittenAfterDeclaredOnes) {
  CommonIdPb id;
  ASSERT_TRUE(id.ParseFromString(unhex("48 05 08 01")));
  EXPECT_EQ(id.id(), 1u);
  EXPECT_EQ(hex(id.SerializeAsString()), "08 01 48 05");
}

// Readers use whatever was decoded before a fault; the runtime must keep it.
TEST(SchemaPublicGolden, TruncatedPayloadKeepsFieldsDecodedBeforeTheFault) {
  ApiInterfaceIndexPb a;
  EXPECT_FALSE(a.ParseFromString(unhex("08 03 10")));
  EXPECT_EQ(a.slot(), 3u);
  EXPECT_EQ(a.connector(), 0u);
}

// "name:number:type" per field, '+' marks a repeated field.
const Row kMessages[] = {
    {"PosPb", "w:1:uint32 h:2:uint32 x:3:int32 y:4:int32"},
    {"ReturnValue", "interface:1:ApiInterfaceIndexPb value:2:int32"},
    {"ApiReturnValue", "+arr:1:ReturnValue"},
    {"CommonIdPb", "id:1:uint32"},
    {"ApiInterfaceIndexPb", "slot:1:uint32 connector:2:uint32"},
    {"DeviceParamPb", "channel_num:1:uint32 modelid:2:uint32 packet_size:3:uint32"},
};

const FileDescriptor* public_file() { return schema_file("kpx_public.proto"); }

TEST(SchemaPublicLayout, HeaderWithoutImports) {
  const FileDescriptor* f = public_file();
  ASSERT_NE(f, nullptr);
  expect_file_header(f, {});
}

TEST(SchemaPublicLayout, MessagesInDeclarationOrder) {
  const FileDescriptor* f = public_file();
  ASSERT_NE(f, nullptr);
  const int n = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  ASSERT_EQ(n, 6);
  ASSERT_EQ(f->message_type_count(), n);
  expect_message_rows(f, kMessages);
  // The port address is the fifth message, between CommonIdPb and DeviceParamPb.
  EXPECT_EQ(ApiInterfaceIndexPb::descriptor()->index(), 4);
}

TEST(SchemaPublicLayout, EnumerationsInDeclarationOrder) {
  const FileDescriptor* f = public_file();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->enum_type_count(), 3);
  EXPECT_EQ(f->enum_type(0), Report_tag_descriptor());
  EXPECT_EQ(f->enum_type(1), Socket_Tag_descriptor());
  EXPECT_EQ(f->enum_type(2), AudioMode_descriptor());
  EXPECT_EQ(Report_tag_descriptor()->name(), "Report_tag");
  EXPECT_EQ(Socket_Tag_descriptor()->name(), "Socket_Tag");
  const EnumDescriptor* a = AudioMode_descriptor();
  EXPECT_EQ(a->name(), "AudioMode");
  expect_enum_values(a, {{"AUDIO_ACCOMPANY", 0}, {"AUDIO_SIMULATE", 1}});
}

// Command codes as blocks: a block starts at its value, each further name
// is the one before plus 1 unless "=value" gives it.
struct Block {
  uint32_t start;
  const char* names;
};

const Block kSocketBlocks[] = {
    {0x0,  // no command; the value 0 of the enumeration, 1
     "SOCKET_NULL"},
    {0x30000,  // device block, 69
     "SOCKET_DEVICE_START SOCKET_DEVICE_HEARTBEAT SOCKET_DEVICE_GET_PARAM "
     "SOCKET_DEVICE_SET_MAIN SOCKET_DEIVCE_SET_RETPORT SOCKET_DEVICE_GET_CARD_ATTRIB "
     "SOCKET_DEVICE_GET_CARD_MAIN_ATTRIB SOCKET_DEVICE_GET_POWER SOCKET_DEVICE_GET_NET "
     "SOCKET_DEVICE_SET_NET SOCKET_DEVICE_SHUDTOWN SOCKET_DEVICE_SET_UPGD "
     "SOCKET_DEVICE_GET_UPGD SOCKET_DEVICE_SET_DYNAMIC_RANG_CONVERSION "
     "SOCKET_DEVICE_SET_MAPPING SOCKET_DEVICE_SET_TIME SOCKET_DEVICE_GET_TIME "
     "SOCKET_DEVICE_SET_MAC SOCKET_DEVICE_SET_SN SOCKET_DEVICE_GET_LINK "
     "SOCKET_DEVICE_GET_SELF_TEST SOCKET_DEVICE_SET_MODE SOCKET_DEVICE_GET_FAN_SPEED "
     "SOCKET_DEVICE_SET_POWER_ON SOCKET_DEVICE_GET_DEVICE_TEMP "
     "SOCKET_DEVICE_GET_BOOT_SELF_TEST_INFO SOCKET_DEVICE_AUTO_TEST_SET_MODE "
     "SOCKET_DEVICE_AUTO_TEST_SET_INTERFACE SOCKET_DEVICE_AUTO_TEST_GET_RESULT_INFO "
     "SOCKET_DEVICE_INIT_STATE SOCKET_DEVICE_REGTOOL_READ SOCKET_DEVICE_REGTOOL_WRITE "
     "SOCKET_DEVICE_SET_UPGRADE_REPAIR SOCKET_DEVICE_RVCARD_TRANSFER "
     "SOCKET_DEVICE_RVCARD_MONITOR SOCKET_DEVICE_SET_PTP_INFO SOCKET_DEVICE_GET_PTP_STATUS "
     "SOCKET_DEVICE_SET_PTP SOCKET_DEVICE_GET_PTP SOCKET_DEVICE_GET_DEVICE_VOLTAGE "
     "SOCKET_DEVICE_UDISK_CREATE_UPLAYR SOCKET_DEVICE_UDISK_DELETE_UPLAYR "
     "SOCKET_DEVICE_UDISK_OPEN_MEDIA SOCKET_DEVICE_UDISK_CLOSE_MEDIA "
     "SOCKET_DEVICE_UDISK_SWITCH_SOURCH SOCKET_DEVICE_UDISK_PAUSE_PLAY "
     "SOCKET_DEVICE_UDISK_GET_PLAY_PROGRESS SOCKET_DEVICE_SET_DEVICE_IDENTIFY_ID "
     "SOCKET_DEVICE_GET_DEVICE_IDENTIFY_STATUS SOCKET_DEVICE_SET_LOCK_MARK "
     "SOCKET_DEVICE_SET_MVR_STREAM_MODE SOCKET_DEVICE_GET_MVR_STREAM "
     "SOCKET_DEVICE_SET_IPC_MODE SOCKET_DEVICE_SET_IPC_NO_SIGNAL "
     "SOCKET_DEVICE_GET_IPC_CAMERA_LIST SOCKET_DEVICE_GET_IPC_STREAM_STATE "
     "SOCKET_DEVICE_SET_IPC_STREAM_PLAY SOCKET_DEVICE_SET_IPC_STREAM_DELETE "
     "SOCKET_DEVICE_SET_UDISK_FILE_LIST SOCKET_DEVICE_SET_UDISK_PLAYER_RESULT_TEST "
     "SOCKET_DEVICE_SET_UDISK_PLAYER_PROGRESS SOCKET_DEVICE_GET_UDISK_PLAYER_RESULT_TEST "
     "SOCKET_DEVICE_SET_STANDBY_MODE=0x3003F SOCKET_DEVICE_UDISK_GET_MEDIA_INFO "
     "SOCKET_DEVICE_SET_UDISK_OUTPUT_SIZE SOCKET_DEVICE_SET_SCALER_MODE "
     "SOCKET_DEVICE_GET_SCALER_MODE_RATE SOCKET_DEVICE_SET_FAN_MODE SOCKET_DEVICE_END"},
    {0x30100,  // interface block, 53
     "SOCKET_INTERFACE_START SOCKET_INTERFACE_GET_CONNECTOR_INFO "
     "SOCKET_INTERFACE_SET_RESOLUTION_PRESET SOCKET_INTERFACE_SET_RESOLUTION_TIMING "
     "SOCKET_INTERFACE_SET_DE_INTERLACING SOCKET_INTERFACE_SET_IMAGE_QUALITY "
     "SOCKET_INTERFACE_SET_COLOUR SOCKET_INTERFACE_SET_TEST_PATTERN "
     "SOCKET_INTERFACE_GET_POS_RGB SOCKET_INTERFACE_SET_CUTOUT "
     "SOCKET_INTERFACE_GET_CVT_TIMING SOCKET_INTERFACE_SET_HDCP_TYPE "
     "SOCKET_INTERFACE_GET_GENLOCK_SOURCE_INFO SOCKET_INTERFACE_GET_GENLOCK_INFO "
     "SOCKET_INTERFACE_SET_GENLOCK SOCKET_INTERFACE_SET_MODE SOCKET_INTERFACE_SET_HDR "
     "SOCKET_INTERFACE_SET_EDID SOCKET_INTERFACE_GET_EDID SOCKET_INTERFACE_SET_FTB "
     "SOCKET_INTERFACE_SET_MVR_MODE SOCKET_SET_MVR_CUTOUT_POS "
     "SOCKET_INTERFACE_SET_SENDETH_INFO SOCKET_INTERFACE_SET_SENDFIBER_INFO "
     "SOCKET_INTERFACE_SET_SYNC SOCKET_INTERFACE_SET_ADV SOCKET_INTERFACE_SET_HDR_ENABLE "
     "SOCKET_INTERFACE_SET_NOVS SOCKET_INTERFACE_SET_MAPPING "
     "SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT "
     "SOCKET_INTERFACE_SET_HDCP_TESTPATTERN SOCKET_GENLOCK_SET_SOURCE_ENABLE "
     "SOCKET_INTERFACE_SET_OUTPUT_STATUS SOCKET_INTERFACE_SET_FEATHER "
     "SOCKET_INTERFACE_SET_ROTATE SOCKET_INTERFACE_SET_BACKUP "
     "SOCKET_INTERFACE_SDP_FILE_IMPORT SOCKET_INTERFACE_SET_SDP_INFO "
     "SOCKET_INTERFACE_SET_FREEZE SOCKET_INTERFACE_SET_SENDETH_TMR "
     "SOCKET_INTERFACE_GET_VIRTUAL_SENDETH_INFO SOCKET_INTERFACE_SET_FTB_MULTI_CTRL "
     "SOCKET_INTERFACE_SET_AUDIO SOCKET_INTERFACE_SET_FIBER_WORK_MODE "
     "SOCKET_DEVICE_SET_HDCP_KEY SOCKET_DEVICE_GET_HDCP_KEY "
     "SOCKET_INTERFACE_SET_BLEND_SYNC SOCKET_INTERFACE_SET_BACKGROUND_COLOR "
     "SOCKET_INTERFACE_GET_NETPORT_REDUND_INFO SOCKET_INTERFACE_GET_NETPORT_ACT_INFO "
     "SOCKET_INTERFACE_SET_OUTPUT_DISPLAY_SWITCH SOCKET_INTERFACE_END"},
    {0x30200,  // layer block, 34
     "SOCKET_LAYER_START SOCKET_LAYER_IMAGE_PAUSE SOCKET_LAYER_IMAGE_PLAY "
     "SOCKET_LAYER_SCREEN_FREEZE SOCKET_LAYER_SCREEN_TAKE SOCKET_LAYER_SCREEN_TBAR "
     "SOCKET_LAYER_CREATE SOCKET_LAYER_SHOW SOCKET_LAYER_FREEZE SOCKET_LAYER_DELETE "
     "SOCKET_LAYER_SELECT SOCKET_LAYER_SET_IMAGE_QUALITY SOCKET_GET_MVR_ZORDER_LIST "
     "SOCKET_SET_PLAYBACK_LAYER SOCKET_SET_PLAYBACK_CTL SOCKET_GET_PLAYBACK_URL "
     "SOCKET_LAYER_SCALE SOCKET_LAYER_BACKUP_SET SOCKET_LAYER_MOVE SOCKET_SET_MVR_UMD "
     "SOCKET_SET_CUT_CURVE SOCKET_LAYER_SOURCE SOCKET_LAYER_SET_ZORDER "
     "SOCKET_SET_PLAYBACK_CANVAS SOCKET_SET_LAYER_SHADOW SOCKET_SET_LAYER_BORDER "
     "SOCKET_LAYER_SCREEN_TAKE_MULTI_CTRL SOCKET_LAYER_SCREEN_FREEZE_MULTI_CTRL "
     "SOCKET_SET_TIME_STAMP_UPDATE SOCKET_KEYFRAME_CREATE SOCKET_LAYER_MOSAIC "
     "SOCKET_PRESET_LOAD SOCKET_KEYFRAME_MOVE SOCKET_LAYER_END"},
    {0x30300,  // test block, 12
     "SOCKET_TEST_START SOCKET_TEST_CHANNEL SOCKET_TEST_FILE SOCKET_TEST_DATA "
     "SOCKET_TEST_BOOT SOCKET_TEST_POWER SOCKET_TEST_UPGRADE_STATE "
     "SOCKET_TEST_FPGA_TRANSFER SOCKET_TEST_RECVCARD SOCKET_TEST_MCU_TRANSFER "
     "SOCKET_TEST_LAYER SOCKET_TEST_END"},
    {0x30400,  // picture block, 9
     "SOCKET_PICTURE_START SOCKET_PICTURE_SET_FILE SOCKET_PICTURE_DELETE "
     "SOCKET_PICTURE_SET_FILE_BYTE SOCKET_PICTURE_SET_CAPTURE SOCKET_GET_PICTURE_RATE "
     "SOCKET_SET_PICTURE_LOAD SOCKET_SET_PICTURE_UNLOAD SOCKET_PICTURE_END"},
    {0x30500,  // central-control block, 19
     "SOCKET_CENTRAL_CTRL_START SOCKET_UART_SET SOCKET_UART_SEND SOCKET_CAN_SET "
     "SOCKET_CAN_SEND SOCKET_IO_SET SOCKET_IO_READ SOCKET_RELAY_SET SOCKET_IR_SET "
     "SOCKET_IR_SEND SOCKET_NET_SET SOCKET_NET_SEND SOCKET_MATRIX_ATTR SOCKET_MATRIX_INFO "
     "SOCKET_AUDIO_OUT_INFO SOCKET_AUDIO_OUT_READ SOCKET_NET_DEVICE_CONNECT "
     "SOCKET_NET_DEVICE_CTRL SOCKET_CENTRAL_CTRL_END=0x30513"},
    {0x305D7,  // push-flow and live block, 11
     "SOCKET_PUSH_FLOW_SET_ROTATE SOCKET_PUSH_FLOW_SET_RTMP_TYPE "
     "SOCKET_PUSH_FLOW_SET_STATUS SOCKET_PUSH_FLOW_SET_RESOLUTION "
     "SOCKET_PUSH_FLOW_ADD_PLATFORM SOCKET_PUSH_FLOW_REMOVE_PLATFORM "
     "SOCKET_PUSH_FLOW_UVC_TYPE SOCKET_PUSH_FLOW_CLOSE_RTMP "
     "SOCKER_PUSH_FLOW_SWTICH_PLATFORM SOCKET_LIVE_SET_RECORD_OPEN "
     "SOCKET_LIVE_SET_RECORD_CLOSE"},
    {0x34000,  // sender block, 58
     "SOCKET_SENDER_START SOCKET_SENDER_SET_INTERNAL_SOURCE_PIC "
     "SOCKET_SENDER_SET_INTERNAL_SOURCE_TEST_PATTERN SOCKET_SENDER_SET_INTERNAL_SOURCE "
     "SOCKET_SENDER_SOURCE_SWITCH SOCKET_SENDER_OUTPORT_SWITCH "
     "SOCKET_SENDER_ADD_CABINETS_TOPO SOCKET_SENDER_DELETE_CABINETS_TOPO "
     "SOCKET_SENDER_UPDATE_CABINETS_TOPO SOCKET_SENDER_COLOR_REPLACE "
     "SOCKET_SENDER_COLOR_REPLACE_SWITCH SOCKET_SENDER_SKIN_COLOR_SWITCH "
     "SOCKET_SENDER_TOLERANCE_SWITCH SOCKET_SENDER_COLOR_CALIBRATION "
     "SOCKET_SENDER_COLOR_CALIBRATION_SWITCH SOCKET_SENDER_HWSCREEN_ENABLE_SWITCH "
     "SOCKET_SENDER_HWSCREEN_CLEAR_SWITCH SOCKET_SENDER_HWSCREEN_SET_PAINT_RECT "
     "SOCKET_SENDER_HWSCREEN_SET_BACKCOLOR SOCKET_SENDER_HWSCREEN_PAINT_IMAGE "
     "SOCKET_SENDER_HWSCREEN_CHANGE_DISPLAY_MODE SOCKET_SENDER_THREED_LUT_FILE_PARSE "
     "SOCKET_SENDER_THREED_LUT_STRENGTH SOCKET_SENDER_THREED_LUT_SWITCH "
     "SOCKET_SENDER_LOW_LATENCY_SWITCH SOCKET_SENDER_FRAME_DELAY_MODE "
     "SOCKET_SENDER_DATACENTRE_DEBUG_SWITCH SOCKET_SENDER_FRAME_REMAPPING "
     "SOCKET_SENDER_FRAME_REMAPPING_SWITCH SOCKET_SENDER_HWSCREEN_PAINT_LIGHT_POINT_IMAGE "
     "SOCKET_SENDER_DYNAMIC_ENGINE_SWITCH SOCKET_SENDER_DYNAMIC_ENGINE_EDE "
     "SOCKET_SENDER_DYNAMIC_ENGINE_ABL SOCKET_SENDER_SET_THREED_SWITCH "
     "SOCKET_SENDER_SET_THREED_MODE SOCKET_SENDER_SET_TOPO_FILE "
     "SOCKET_SENDER_SET_GAMMA_ABILITY SOCKET_SENDER_SET_CANVAS_GAMMA "
     "SOCKET_SENDER_SET_CREATE_CANVAS SOCKET_SENDER_SET_WORKING_MODE "
     "SOCKET_SENDER_GET_CANVAS_GAMMA SOCKET_SENDER_HWSCREEN_PAINT_CHESS_BOARD_SREEN "
     "SOCKET_SENDER_HWSCREEN_PAINT_POINT_SREEN SOCKET_SENDER_SET_CURVE_ADJUST "
     "SOCKET_SENDER_SET_CURVE_ADJUST_SWITH SOCKET_SENDER_SET_BACKUPINFO "
     "SOCKET_SENDER_HWSCREEN_PAINT_RETURN_FONT SOCKET_SENDER_SET_SCREEN_CONFIG_SYNC "
     "SOCKET_SENDER_SET_RESET_FACTORY_SYNC SOCKET_SENDER_SET_BOX_FILE_SYNC "
     "SOCKET_SENDER_SET_SORT_ID SOCKET_SENDER_SET_PORT_MASTER_SLAVE_TEST_MODE "
     "SOCKET_SENDER_GET_HARDWARE_SELF_CHECK SOCKET_SENDER_DISPLAY_NO_SRC_MODE "
     "SOCKET_SENDER_GRADIENT_MODE SOCKET_SENDER_SET_CANVAS_MAPPING "
     "SOCKET_SENDER_GET_SERIAL_DATA SOCKET_SENDER_END"},
    {0x37000,  // unknown code, 1
     "SOCKET_UNKNOW"},
};

std::vector<EnumValue> socket_codes() {
  std::vector<EnumValue> out;
  for (const auto& b : kSocketBlocks) {
    int64_t v = b.start;
    bool first = true;
    for (const auto& w : words(b.names)) {
      const auto eq = w.find('=');
      if (eq != std::string::npos) {
        v = std::stol(w.substr(eq + 1), nullptr, 16);
      } else if (!first) {
        ++v;
      }
      first = false;
      out.push_back({w.substr(0, eq), static_cast<int>(v)});
    }
  }
  return out;
}

const char* const kReports =
    "REPORT_NULL=0x0 REPORT_DEVICE_START=0x3A000 REPORT_DEVICE_CARD_ATTRIB=0x3A001 "
    "REPORT_DEVICE_POWER=0x3A002 REPORT_DEVICE_NET=0x3A003 REPORT_DEVICE_UPGRADE=0x3A004 "
    "REPORT_DEVICE_NET_LINK=0x3A005 REPORT_DEVICE_REALTIME_AUTOTEST=0x3A006 "
    "REPORT_DEVICE_PTP_STATUS=0x3A007 REPORT_DEVICE_SDP_INFO=0x3A008 "
    "REPORT_DEVICE_MULTI_CTRL_PTP_STATUS=0x3A009 REPORT_DEVICE_MULTI_CTRL_VS=0x3A00A "
    "REPORT_DEVICE_IDENTIFY_STATUS=0x3A00B REPORT_DEVICE_SCALER_MODE_RATE=0x3A00C "
    "REPORT_INTERFACE_START=0x3A100 REPORT_INTERFACE_CONNECTOR=0x3A101 "
    "REPORT_INTERFACE_GENLOCK_SOURCE=0x3A102 REPORT_INTERFACE_GENLOCK=0x3A103 "
    "REPORT_INTERFACE_SENDER_ETH=0x3A104 REPORT_INTERFACE_SENDER_ETH_TMR=0x3A105 "
    "REPORT_INTERFACE_SENDER_FIBER=0x3A106 REPORT_INTERFACE_SENDER_ETH_ACT=0x3A107 "
    "REPORT_PICTURE_RATE=0x3A250 REPORT_LAYER_USED_MAIN_RESOURCE_INFO=0x3A278 "
    "REPORT_LAYER_SEPCIAL_INFO=0x3A279 REPORT_KEYFRAME_STOP_RETURN=0x3A27A "
    "REPORT_UART_DATA=0x3A300 REPORT_CAN_DATA=0x3A301 REPORT_IO_STATE=0x3A302 "
    "REPORT_IR_DATA=0x3A303 REPORT_NET_DATA=0x3A304 REPORT_AUDIO_OUT_STATE=0x3A305 "
    "REPORT_DEVICE_ORDER_DATA=0x3A306 REPORT_DEVICE_KEY_DATA=0x3A307 "
    "REPORT_UDISK_PLAYER_RESULT=0x3A340 REPORT_MEDIA_PLAYLIST=0x3A341 "
    "REPORT_UDISK_PLAYER_SEEK=0x3A342 REPORT_SCREEN_CONFIG=0x3A380 REPORT_PORT_REDUND=0x3A381 "
    "REPORT_RESET_FACTORY=0x3A382 REPORT_BOX_FILES=0x3A383 REPORT_RECVB_RIGHTNESS=0x3A385 "
    "REPORT_MAPPING_SWICTCH=0x3A386 REPORT_CORRECT_STATE=0x3A387 REPORT_UPGRADE_PATH=0x3A388 "
    "REPORT_ZQF_CONFIG=0x3A389 REPORT_RECVB_GAMMA=0x3A38A REPORT_SOURCE_VOCAL_INFO=0x3A3A4 "
    "REPORT_UNKNOW=0x3A400";

std::vector<EnumValue> report_codes() { return enum_values(kReports); }

TEST(SchemaPublicCodes, SocketTagIsCompleteInDeclarationOrder) {
  const auto codes = socket_codes();
  EXPECT_EQ(codes.size(), 267u);
  expect_enum_values(Socket_Tag_descriptor(), codes);
}

TEST(SchemaPublicCodes, ReportTagIsCompleteInDeclarationOrder) {
  const auto codes = report_codes();
  EXPECT_EQ(codes.size(), 49u);
  expect_enum_values(Report_tag_descriptor(), codes);
}

// The codes the service sends and handles, by their generated names.
static_assert(SOCKET_DEVICE_HEARTBEAT == 0x30001, "");
static_assert(SOCKET_DEVICE_GET_PARAM == 0x30002, "");
static_assert(SOCKET_DEVICE_SET_MAIN == 0x30003, "");
static_assert(SOCKET_DEIVCE_SET_RETPORT == 0x30004, "");
static_assert(SOCKET_DEVICE_GET_CARD_ATTRIB == 0x30005, "");
static_assert(SOCKET_DEVICE_GET_NET == 0x30008, "");
static_assert(SOCKET_DEVICE_SET_NET == 0x30009, "");
static_assert(SOCKET_DEVICE_SHUDTOWN == 0x3000A, "");
static_assert(SOCKET_DEVICE_SET_UPGD == 0x3000B, "");
static_assert(SOCKET_DEVICE_SET_TIME == 0x3000F, "");
static_assert(SOCKET_DEVICE_GET_TIME == 0x30010, "");
static_assert(SOCKET_DEVICE_GET_LINK == 0x30013, "");
static_assert(SOCKET_DEVICE_GET_SELF_TEST == 0x30014, "");
static_assert(SOCKET_DEVICE_GET_FAN_SPEED == 0x30016, "");
static_assert(SOCKET_DEVICE_GET_DEVICE_TEMP == 0x30018, "");
static_assert(SOCKET_INTERFACE_GET_CONNECTOR_INFO == 0x30101, "");
static_assert(SOCKET_INTERFACE_SET_RESOLUTION_PRESET == 0x30102, "");
static_assert(SOCKET_INTERFACE_SET_RESOLUTION_TIMING == 0x30103, "");
static_assert(SOCKET_INTERFACE_SET_EDID == 0x30111, "");
static_assert(SOCKET_INTERFACE_GET_EDID == 0x30112, "");
static_assert(SOCKET_INTERFACE_GET_THUMB_TIMING_LIMIT == 0x3011D, "");
static_assert(SOCKET_INTERFACE_GET_ADV_TIMING_LIMIT == 0x3011E, "");
static_assert(SOCKET_UART_SET == 0x30501, "");
static_assert(SOCKET_UART_SEND == 0x30502, "");
static_assert(SOCKET_CAN_SET == 0x30503, "");
static_assert(SOCKET_CAN_SEND == 0x30504, "");
static_assert(SOCKET_IO_SET == 0x30505, "");
static_assert(SOCKET_IO_READ == 0x30506, "");
static_assert(SOCKET_RELAY_SET == 0x30507, "");
static_assert(SOCKET_IR_SET == 0x30508, "");
static_assert(SOCKET_IR_SEND == 0x30509, "");
static_assert(SOCKET_NET_SET == 0x3050A, "");
static_assert(SOCKET_NET_SEND == 0x3050B, "");
static_assert(SOCKET_MATRIX_ATTR == 0x3050C, "");
static_assert(SOCKET_MATRIX_INFO == 0x3050D, "");
static_assert(SOCKET_AUDIO_OUT_INFO == 0x3050E, "");
static_assert(SOCKET_AUDIO_OUT_READ == 0x3050F, "");
static_assert(SOCKET_NET_DEVICE_CONNECT == 0x30510, "");
static_assert(SOCKET_NET_DEVICE_CTRL == 0x30511, "");
static_assert(SOCKET_CENTRAL_CTRL_END == 0x30513, "");
static_assert(SOCKER_PUSH_FLOW_SWTICH_PLATFORM == 0x305DF, "");
static_assert(SOCKET_SENDER_START == 0x34000, "");
static_assert(SOCKET_SENDER_DATACENTRE_DEBUG_SWITCH == 0x3401A, "");
static_assert(SOCKET_SENDER_HWSCREEN_PAINT_LIGHT_POINT_IMAGE == 0x3401D, "");
static_assert(SOCKET_SENDER_SET_CANVAS_GAMMA == 0x34025, "");
static_assert(SOCKET_SENDER_SET_CURVE_ADJUST_SWITH == 0x3402C, "");
static_assert(SOCKET_SENDER_GET_SERIAL_DATA == 0x34038, "");
static_assert(SOCKET_SENDER_END == 0x34039, "");
static_assert(REPORT_DEVICE_CARD_ATTRIB == 0x3A001, "");
static_assert(REPORT_DEVICE_NET == 0x3A003, "");
static_assert(REPORT_DEVICE_UPGRADE == 0x3A004, "");
static_assert(REPORT_DEVICE_NET_LINK == 0x3A005, "");
static_assert(REPORT_INTERFACE_CONNECTOR == 0x3A101, "");
static_assert(REPORT_UART_DATA == 0x3A300, "");
static_assert(REPORT_CAN_DATA == 0x3A301, "");
static_assert(REPORT_IO_STATE == 0x3A302, "");
static_assert(REPORT_IR_DATA == 0x3A303, "");
static_assert(REPORT_NET_DATA == 0x3A304, "");
static_assert(REPORT_AUDIO_OUT_STATE == 0x3A305, "");
static_assert(REPORT_DEVICE_ORDER_DATA == 0x3A306, "");
static_assert(REPORT_DEVICE_KEY_DATA == 0x3A307, "");
static_assert(REPORT_UNKNOW == 0x3A400, "");

TEST(SchemaPublicCodes, ValidityFollowsTheGaps) {
  struct Probe {
    int value;
    bool socket;
    bool report;
  };
  const Probe probes[] = {
      {0, true, true},
      {0x3003E, false, false},  // the skip before SOCKET_DEVICE_SET_STANDBY_MODE
      {0x3003F, true, false},
      {0x30044, true, false},
      {0x30045, true, false},   // SOCKET_DEVICE_END
      {0x30046, false, false},
      {0x30134, true, false},
      {0x30135, false, false},
      {0x30221, true, false},
      {0x3030B, true, false},
      {0x30408, true, false},
      {0x30409, false, false},
      {0x30512, false, false},  // skipped before SOCKET_CENTRAL_CTRL_END
      {0x30513, true, false},
      {0x305D6, false, false},
      {0x305E1, true, false},
      {0x305E2, false, false},
      {0x3403A, false, false},
      {0x37000, true, false},
      {0x37001, false, false},
      {0x3A00C, false, true},
      {0x3A00D, false, false},
      {0x3A108, false, false},
      {0x3A384, false, false},
      {0x3A38A, false, true},
      {0x3A3A4, false, true},
      {0x3A400, false, true},
      {-1, false, false},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.value);
    EXPECT_EQ(Socket_Tag_IsValid(p.value), p.socket);
    EXPECT_EQ(Report_tag_IsValid(p.value), p.report);
  }
  EXPECT_FALSE(AudioMode_IsValid(2));
  EXPECT_EQ(Socket_Tag_MAX, SOCKET_UNKNOW);
  EXPECT_EQ(Report_tag_MAX, REPORT_UNKNOW);
}

TEST(SchemaPublicCodes, NamesParseBackToTheirCodes) {
  for (const auto& c : socket_codes()) {
    Socket_Tag t;
    ASSERT_TRUE(Socket_Tag_Parse(c.name, &t)) << c.name;
    EXPECT_EQ(static_cast<int>(t), c.number);
    EXPECT_EQ(Socket_Tag_Name(t), c.name);
  }
  for (const auto& c : report_codes()) {
    Report_tag t;
    ASSERT_TRUE(Report_tag_Parse(c.name, &t)) << c.name;
    EXPECT_EQ(static_cast<int>(t), c.number);
  }
}

}  // namespace
