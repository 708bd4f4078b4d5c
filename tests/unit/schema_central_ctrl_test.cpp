// Port-control schema file: wire encodings of the port, network, matrix and
// key messages as the service builds and reads them, and the file's layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kpx_central_ctrl.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;

// As every sender does it: a local address copied into the request.
void copy_at(ApiInterfaceIndexPb* dst, uint32_t slot, uint32_t connector) {
  // Both fields are set even when zero, but proto3 does not write a zero scalar. What keeps
  // address 0/0 on the wire is the submessage itself: the caller's mutable_ call makes it present,
  // so port 0 is sent as 0A 00, an empty message.
  ApiInterfaceIndexPb a;
  a.set_slot(slot);
  a.set_connector(connector);
  dst->CopyFrom(a);
}

// Each vector has a name, a message filled by the lambda and its wire bytes in hex. A tag is the
// field number times 8 plus the wire type, 0 for a varint and 2 for bytes, text or a submessage:
// 0A is field 1 with a length after it, 10 is field 2 as a varint. Fields come out in ascending
// number, whatever the order of the setters, and scalars equal to zero are left out.
std::vector<Golden> golden_table() {
  return {
      // serial and CAN
      {"port id 0 still carries its address", make<ApiUartDataPb>([](auto& m) {
         copy_at(m.mutable_interface(), 0, 0);
       }), "0A 00"},
      {"com config 9600 8E1, fixed timeout", make<ApiUartInfoPb>([](auto& m) {
         // Varints carry seven bits a byte, lowest first, with the top bit set while more follow:
         // 9600 is 75 * 128 + 0, so 80 4B, and 150 is 1 * 128 + 22, so 96 01. One stop bit and
         // isSlave false are zero values, hence the missing tags 20 and 30.
         copy_at(m.mutable_interface(), 1, 3);
         m.set_boundrate(9600);
         m.set_databit(UART_DATA_8_BIT);
         m.set_stopbit(UART_STOP_1_BIT);
         m.set_paritybit(UART_PARITY_EVEN);
         m.set_isslave(false);
         m.set_timeout(150);
       }), "0A 04 08 01 10 03 10 80 4B 18 03 28 02 38 96 01"},
      {"com send in DMX mode", make<ApiUartDataPb>([](auto& m) {
         copy_at(m.mutable_interface(), 1, 2);
         // The length is passed because a string built from a plain literal ends at the first zero
         // byte, and port data is binary.
         m.set_data(std::string("\x01\xFF", 2));
         m.set_pollingtime(200);
         m.set_uartmode(UART_MODE_DMX);
       }), "0A 04 08 01 10 02 12 02 01 FF 18 C8 01 20 01"},
      {"com send in Modbus mode, no polling time", make<ApiUartDataPb>([](auto& m) {
         copy_at(m.mutable_interface(), 1, 0);
         m.set_data(std::string("\x01", 1));
         m.set_uartmode(UART_MODE_MODBUS);
       }), "0A 02 08 01 12 01 01 20 02"},
      {"can config without filters", make<ApiCanInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 2, 1);
         m.set_workmode(CAN_LOOP);
         m.set_boundrate(500000);
         m.set_timeout(10);
       }), "0A 04 08 02 10 01 10 01 18 A0 C2 1E 30 0A"},
      {"can filter element", make<ApiCanInfoPb>([](auto& m) {
         // No address is set here, so the bytes begin with tag 22, the filter list. 0C counts the
         // element's twelve bytes; among them 0x123 becomes A3 02 and 0x7FF becomes FF 0F.
         auto* f = m.add_filter();
         f->set_index(1);
         f->set_enable(1);
         f->set_mode(CAN_FILTER_32B_MASK);
         f->set_reg(0x123);
         f->set_maskreg(0x7FF);
       }), "22 0C 08 01 10 01 18 03 20 A3 02 28 FF 0F"},
      {"empty can filter element still written", make<ApiCanInfoPb>([](auto& m) { m.add_filter(); }),
       "22 00"},
      {"extended remote frame", make<ApiCanDataPb>([](auto& m) {
         copy_at(m.mutable_interface(), 2, 1);
         m.set_frameformat(CAN_FRAME_EXPAND);
         m.set_frametype(CAN_FRAME_REMOTE);
         m.set_stdid(0x12345 & 0x7FF);
         m.set_extid(0x12345 & 0x3FFFF);
         m.set_data(std::string("\xAB\xCD", 2));
       }), "0A 04 08 02 10 01 10 01 18 01 20 C5 06 28 C5 C6 04 32 02 AB CD"},
      // IO, relay, infrared
      {"io output high", make<ApiIoInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 3, 1);
         m.set_workmode(IO_MODE_OUTPUT);
         m.set_state(IO_STATE_HIGH);
       }), "0A 04 08 03 10 01 10 01 18 01"},
      {"io input low: only the address", make<ApiIoInfoPb>([](auto& m) {
         // Input and low are both zero values, so these setters leave no trace and the bytes have
         // the same form as a plain read request. The payload alone cannot tell a configuration
         // from a read.
         copy_at(m.mutable_interface(), 3, 1);
         m.set_workmode(IO_MODE_INPUT);
         m.set_state(IO_STATE_LOW);
       }), "0A 04 08 03 10 01"},
      {"io read", make<ApiIoReadPb>([](auto& m) { copy_at(m.mutable_interface(), 3, 2); }), "0A 04 08 03 10 02"},
      {"io state", make<ApiIoStatePb>([](auto& m) {
         copy_at(m.mutable_interface(), 3, 2);
         m.set_state(IO_STATE_HIGH);
       }), "0A 04 08 03 10 02 10 01"},
      {"relay on", make<ApiRelayInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 4, 1);
         m.set_mode(RELAY_MODE_CONTROL);
         m.set_state(1);
       }), "0A 04 08 04 10 01 18 01"},
      {"ir learn stop", make<ApiIrLearnPb>([](auto& m) {
         // Stopping is expressed by the missing switch field, so a message with just the address
         // is a complete stop order.
         copy_at(m.mutable_interface(), 5, 0);
         m.set_learn_switch(false);
       }), "0A 02 08 05"},
      {"ir learn start", make<ApiIrLearnPb>([](auto& m) {
         copy_at(m.mutable_interface(), 5, 0);
         m.set_learn_switch(true);
       }), "0A 02 08 05 10 01"},
      {"ir code 9 ms / 4.5 ms", make<ApiIrDataPb>([](auto& m) {
         // The data is a row of 16-bit counts, low byte first, in steps of 10 microseconds: 84 03
         // is 0x0384 = 900, so 9 ms, and C2 01 is 0x01C2 = 450, so 4.5 ms.
         copy_at(m.mutable_interface(), 5, 1);
         m.set_data(std::string("\x84\x03\xC2\x01", 4));
       }), "0A 04 08 05 10 01 12 04 84 03 C2 01"},
      // network port and networked devices
      {"net endpoint open", make<ApiNetInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 100, 0);
         m.set_enable(true);
         m.set_mode(NET_MODE_TCP);
         m.set_ipaddr("10.0.0.20");
         m.set_portnum(5000);
       }), "0A 02 08 64 10 01 18 01 22 09 31 30 2E 30 2E 30 2E 32 30 28 88 27"},
      {"defaults are absent", make<ApiNetInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 100, 0);
         m.set_enable(false);
         m.set_mode(NET_MODE_UDP);
         m.set_waitmode(WAIT_MODE_NO);
       }), "0A 02 08 64"},
      {"net send with wait", make<ApiNetDataPb>([](auto& m) {
         // The data message numbers its fields differently from the open request: it has no enable
         // flag, so the mode is field 2 and the address field 3, tag 1A instead of 22. Bytes of
         // one must not be read as the other.
         copy_at(m.mutable_interface(), 100, 0);
         m.set_mode(NET_MODE_TCP);
         m.set_ipaddr("10.0.0.9");
         m.set_portnum(3000);
         m.set_data("start");
         m.set_waitmode(WAIT_MODE_YES);
       }), "0A 02 08 64 10 01 1A 08 31 30 2E 30 2E 30 2E 39 20 B8 17 2A 05 73 74 61 72 74 48 01"},
      {"art-net: universe instead of port", make<ApiNetDataPb>([](auto& m) {
         // Art-Net data is addressed by net, subnet and universe, fields 6 to 8; no port is set,
         // so tag 20 is missing.
         copy_at(m.mutable_interface(), 100, 0);
         m.set_mode(NET_MODE_ART_NET);
         m.set_ipaddr("1.2.3.4");
         m.set_data(std::string("\x01", 1));
         m.set_net(1);
         m.set_subnet(2);
         m.set_universe(3);
       }), "0A 02 08 64 10 02 1A 07 31 2E 32 2E 33 2E 34 2A 01 01 30 01 38 02 40 03"},
      {"wake-on-lan broadcast", make<ApiNetDataPb>([](auto& m) {
         copy_at(m.mutable_interface(), 100, 0);
         m.set_mode(NET_MODE_UDP);
         m.set_ipaddr("255.255.255.255");
         m.set_portnum(9);
       }), "0A 02 08 64 1A 0F 32 35 35 2E 32 35 35 2E 32 35 35 2E 32 35 35 20 09"},
      {"mode outside the list goes out unchanged", make<ApiNetDataPb>([](auto& m) {
         // proto3 enumerations are open: the setter takes the number and it reaches the wire. A
         // sender that must keep to the list has to check with NetCommModeEnum_IsValid first.
         copy_at(m.mutable_interface(), 100, 0);
         m.set_mode(static_cast<NetCommModeEnum>(5));
       }), "0A 02 08 64 10 05"},
      {"port -1 wraps", make<ApiNetDataPb>([](auto& m) { m.set_portnum(static_cast<uint32_t>(-1)); }),
       "20 FF FF FF FF 0F"},
      {"device connect", make<ApiDeviceConnectInfoPb>([](auto& m) {
         copy_at(m.mutable_interface(), 100, 0);
         m.set_enable(true);
         m.set_mode(NET_MODE_TCP);
         m.set_ipaddr("10.0.0.9");
         m.set_portnum(4001);
         m.set_deviceid(7);
       }), "0A 02 08 64 10 01 18 01 22 08 31 30 2E 30 2E 30 2E 39 28 A1 1F 30 07"},
      {"device command bytes", make<ApiDeviceCtrlPb>([](auto& m) {
         m.set_deviceid(7);
         m.set_data(std::string("\x55\xAA", 2));
       }), "08 07 12 02 55 AA"},
      {"device report online", make<ApiDeviceCtrlPb>([](auto& m) {
         m.set_deviceid(7);
         m.set_data(std::string("\x55\xAA", 2));
         m.set_online_state(true);
       }), "08 07 12 02 55 AA 18 01"},
      // keys, matrix, audio output
      {"reset key", make<ApiDeviceKeyPb>([](auto& m) {
         m.set_keyid(17);
         m.set_code(1);
       }), "08 11 10 01"},
      {"video attribute off is an empty element", make<ApiMatrixAttrPb>([](auto& m) {
         // Video is attribute 0 and off is false, so the element has no content, yet 12 00 is
         // written because list elements are kept even when empty. Those two bytes are the whole
         // order to switch the video off.
         copy_at(m.mutable_interface(), 2, 3);
         auto* a = m.add_outattr();
         a->set_attr(MATRIX_ATTR_VIDEO);
         a->set_enable(false);
       }), "0A 04 08 02 10 03 12 00"},
      {"video attribute on", make<ApiMatrixAttrPb>([](auto& m) {
         copy_at(m.mutable_interface(), 2, 3);
         auto* a = m.add_outattr();
         a->set_attr(MATRIX_ATTR_VIDEO);
         a->set_enable(true);
       }), "0A 04 08 02 10 03 12 02 10 01"},
      {"matrix route", make<ApiMatrixInfoPb>([](auto& m) {
         copy_at(m.mutable_inintf(), 1, 1);
         copy_at(m.mutable_outintf(), 2, 3);
       }), "0A 04 08 01 10 01 12 04 08 02 10 03"},
      {"audio to slot 2 connector 8, off", make<ApiAudioOutInfoPb>([](auto& m) {
         // 515 >> 8 is 2, the slot part of port number 515 = 2 * 256 + 3; the connector is given
         // as 8 in place of the 3 in the low byte.
         copy_at(m.mutable_inintf(), 1, 1);
         copy_at(m.mutable_outintf(), 515 >> 8, 8);
         m.set_enable(0);
       }), "0A 04 08 01 10 01 12 04 08 02 10 08"},
      {"audio on", make<ApiAudioOutInfoPb>([](auto& m) {
         copy_at(m.mutable_inintf(), 1, 1);
         copy_at(m.mutable_outintf(), 2, 3);
         m.set_enable(1);
       }), "0A 04 08 01 10 01 12 04 08 02 10 03 18 01"},
      {"audio state of port 0", make<ApiAudioOutStatePb>([](auto& m) {
         copy_at(m.mutable_interface(), 0, 0);
         m.set_state(0);
       }), "0A 00"},
      {"audio state", make<ApiAudioOutStatePb>([](auto& m) {
         copy_at(m.mutable_interface(), 2, 1);
         m.set_state(1);
       }), "0A 04 08 02 10 01 10 01"},
      {"audio read", make<ApiAudioOutReadPb>([](auto& m) { copy_at(m.mutable_interface(), 2, 8); }),
       "0A 04 08 02 10 08"},
      {"probe value, kind 0 absent", make<ApiGet485SerialDataPb>([](auto& m) {
         // The interface is not touched here, so no 0A appears, unlike port 0 in the audio state
         // vector, where an empty address is still written.
         m.set_type(OPTICAL_PROBE);
         m.set_data(7);
       }), "18 07"},
  };
}

TEST(SchemaCentralCtrlGolden, EncodesAndDecodesEachVector) { expect_golden(golden_table()); }

TEST(SchemaCentralCtrlGolden, ParsesWhatThePeerSends) {
  // A row holds the message name, the incoming bytes, whether they parse, and the bytes after
  // writing the message back. Writing back normalises: fields that arrive out of order leave in
  // ascending order, and a bool sent as 2 leaves as 1. A field number the message lacks, such as
  // 10 in 50 01, is kept. Text must be valid UTF-8 or the whole parse fails, while a bytes field
  // takes FF FE as it is.
  const std::vector<Reparse> table = {
      {"ApiGet485SerialDataPb", "10 05", true, "10 05"},       // kind outside the list kept
      {"ApiIoStatePb", "10 07 0A 04 08 03 10 02", true, "0A 04 08 03 10 02 10 07"},
      {"ApiDeviceCtrlPb", "18 02 08 07", true, "08 07 18 01"},  // any non-zero varint is true
      {"ApiUartDataPb", "12 02 00 FF 50 01", true, "12 02 00 FF 50 01"},  // raw bytes, unknown kept
      {"ApiNetDataPb", "2A 02 FF FE", true, "2A 02 FF FE"},
      {"ApiNetDataPb", "1A 01 FF", false, ""},  // ipAddr must be UTF-8
      {"ApiNetInfoPb", "22 02 C3 28", false, ""},
      {"ApiDeviceConnectInfoPb", "22 01 80", false, ""},
  };
  expect_reparse(table);
}

TEST(SchemaCentralCtrlGolden, ReportFieldsAsTheHandlersReadThem) {
  ApiGet485SerialDataPb probe;
  // Parsing succeeds with an unlisted kind and stores the 5, so a handler has to check the range
  // itself before it relies on the value.
  ASSERT_TRUE(probe.ParseFromString(unhex("10 05")));
  EXPECT_EQ(static_cast<int>(probe.type()), 5);
  EXPECT_FALSE(SerialDeviceType_IsValid(5));

  ApiCanDataPb can;  // extended frame as the CAN triggers see it
  // The extended id is put together from two parts: extId 0x24 = 36 and stdId 0x345 = 837 give 36
  // * 2048 + 837 = 74565 = 0x12345. Port 3/2 becomes 3 * 256 + 2 = 770. The frame kind folds two
  // fields into one number, here 1 * 2 + 0 = 2, an extended data frame; the data type is 0 and
  // therefore has no tag 18 in the input.
  ASSERT_TRUE(can.ParseFromString(unhex("0A 04 08 03 10 02 10 01 20 C5 06 28 24")));
  EXPECT_EQ(can.interface().slot() * 256 + can.interface().connector(), 770u);
  EXPECT_EQ(can.extid() * 2048 + can.stdid(), 0x12345u);
  EXPECT_EQ(can.frameformat() * 2 + can.frametype(), 2);

  ApiDeviceCtrlPb order;  // a report without its state reads as offline
  ASSERT_TRUE(order.ParseFromString(unhex("08 07 12 01 41")));
  EXPECT_FALSE(order.online_state());

  ApiDeviceKeyPb key;  // undecodable payload: key 0, code 0
  // FF starts a varint whose next byte is missing, so parsing fails. The zeros that remain are
  // also what a genuine key 0 with code 0 would give, so the return value is what tells the two
  // apart.
  EXPECT_FALSE(key.ParseFromString(unhex("FF")));
  EXPECT_EQ(key.keyid(), 0u);
  EXPECT_EQ(key.code(), 0u);
}

// "name:number:type" per field, '+' marks a repeated field.
const Row kMessages[] = {
    {"ApiUartInfoPb",
     "interface:1:ApiInterfaceIndexPb boundRate:2:uint32 dataBit:3:UartDataEnum "
     "stopBit:4:UartStopEnum parityBit:5:UartParityEnum isSlave:6:bool timeout:7:uint32 "
     "uartMode:8:UartModeEnum"},
    {"ApiUartDataPb",
     "interface:1:ApiInterfaceIndexPb data:2:bytes pollingTime:3:uint32 "
     "uartMode:4:UartModeEnum"},
    {"ApiCanInfoPb",
     "interface:1:ApiInterfaceIndexPb workMode:2:CanWorkModeEnum boundRate:3:uint32 "
     "+filter:4:CanFilterInfoPb isSlave:5:bool timeout:6:uint32"},
    {"CanFilterInfoPb",
     "index:1:uint32 enable:2:uint32 mode:3:CanFilterModeEnum reg:4:uint32 maskReg:5:uint32"},
    {"ApiCanDataPb",
     "interface:1:ApiInterfaceIndexPb frameFormat:2:CanFrameFormatEnum "
     "frameType:3:CanFrameTypeEnum stdId:4:uint32 extId:5:uint32 data:6:bytes"},
    {"ApiIoInfoPb",
     "interface:1:ApiInterfaceIndexPb workMode:2:IoWorkModeEnum state:3:IoStateEnum"},
    {"ApiIoReadPb", "interface:1:ApiInterfaceIndexPb"},
    {"ApiIoStatePb", "interface:1:ApiInterfaceIndexPb state:2:IoStateEnum"},
    {"ApiRelayInfoPb", "interface:1:ApiInterfaceIndexPb mode:2:RelayModeEnum state:3:uint32"},
    {"ApiIrLearnPb", "interface:1:ApiInterfaceIndexPb learn_switch:2:bool"},
    {"ApiIrDataPb", "interface:1:ApiInterfaceIndexPb data:2:bytes"},
    {"ApiNetInfoPb",
     "interface:1:ApiInterfaceIndexPb enable:2:bool mode:3:NetCommModeEnum ipAddr:4:string "
     "portNum:5:uint32 net:6:uint32 subnet:7:uint32 universe:8:uint32 "
     "waitMode:9:NetWaitModeEnum"},
    {"ApiNetDataPb",
     "interface:1:ApiInterfaceIndexPb mode:2:NetCommModeEnum ipAddr:3:string portNum:4:uint32 "
     "data:5:bytes net:6:uint32 subnet:7:uint32 universe:8:uint32 waitMode:9:NetWaitModeEnum"},
    {"ApiDeviceConnectInfoPb",
     "interface:1:ApiInterfaceIndexPb enable:2:bool mode:3:NetCommModeEnum ipAddr:4:string "
     "portNum:5:uint32 deviceId:6:uint32"},
    {"ApiDeviceCtrlPb", "deviceId:1:uint32 data:2:bytes online_state:3:bool"},
    {"ApiDeviceKeyPb", "keyId:1:uint32 code:2:uint32"},
    {"ApiMatrixOutAttrPb", "attr:1:MatrixOutAttrEnum enable:2:bool"},
    {"ApiMatrixAttrPb", "interface:1:ApiInterfaceIndexPb +outAttr:2:ApiMatrixOutAttrPb"},
    {"ApiMatrixInfoPb", "inIntf:1:ApiInterfaceIndexPb outIntf:2:ApiInterfaceIndexPb"},
    {"ApiAudioOutInfoPb",
     "inIntf:1:ApiInterfaceIndexPb outIntf:2:ApiInterfaceIndexPb enable:3:uint32"},
    {"ApiAudioOutStatePb", "interface:1:ApiInterfaceIndexPb state:2:uint32"},
    {"ApiAudioOutReadPb", "interface:1:ApiInterfaceIndexPb"},
    {"ApiGet485SerialDataPb", "interface:1:ApiInterfaceIndexPb Type:2:SerialDeviceType data:3:uint32"},
};

// The numbers are part of the wire format: a renumbered entry changes what a peer understands even
// if its name stays. Each text lists entries as name=number, and the enumerations stand in the
// order of the schema file.
const Row kEnums[] = {
    {"UartDataEnum",
     "UART_DATA_5_BIT=0 UART_DATA_6_BIT=1 UART_DATA_7_BIT=2 UART_DATA_8_BIT=3 UART_DATA_9_BIT=4"},
    {"UartStopEnum", "UART_STOP_1_BIT=0 UART_STOP_1_5_BIT=1 UART_STOP_2_BIT=2"},
    {"UartParityEnum",
     "UART_PARITY_NONE=0 UART_PARITY_ODD=1 UART_PARITY_EVEN=2 UART_PARITY_MARK=3 UART_PARITY_SPACE=4"},
    {"UartModeEnum", "UART_MODE_DEFAULT=0 UART_MODE_DMX=1 UART_MODE_MODBUS=2"},
    {"CanWorkModeEnum", "CAN_NOMAL=0 CAN_LOOP=1"},
    {"CanFilterModeEnum",
     "CAN_FILTER_16B_LIST=0 CAN_FILTER_16B_MASK=1 CAN_FILTER_32B_LIST=2 CAN_FILTER_32B_MASK=3"},
    {"CanFrameFormatEnum", "CAN_FRAME_STANDARD=0 CAN_FRAME_EXPAND=1"},
    {"CanFrameTypeEnum", "CAN_FRAME_DATA=0 CAN_FRAME_REMOTE=1"},
    {"IoWorkModeEnum", "IO_MODE_INPUT=0 IO_MODE_OUTPUT=1 IO_IR_MODE_OUTPUT=2"},
    {"IoStateEnum", "IO_STATE_LOW=0 IO_STATE_HIGH=1"},
    {"RelayModeEnum", "RELAY_MODE_CONTROL=0 RELAY_MODE_DELAY=1"},
    {"NetCommModeEnum", "NET_MODE_UDP=0 NET_MODE_TCP=1 NET_MODE_ART_NET=2"},
    {"NetWaitModeEnum", "WAIT_MODE_NO=0 WAIT_MODE_YES=1"},
    {"MatrixOutAttrEnum", "MATRIX_ATTR_VIDEO=0 MATRIX_ATTR_AUDIO=1"},
    {"SerialDeviceType", "OPTICAL_PROBE=0"},
};

const FileDescriptor* central_file() { return schema_file("kpx_central_ctrl.proto"); }

TEST(SchemaCentralCtrlLayout, HeaderImportsThePublicFile) {
  const FileDescriptor* f = central_file();
  ASSERT_NE(f, nullptr);
  expect_file_header(f, {"kpx_public.proto"});
}

TEST(SchemaCentralCtrlLayout, MessagesInDeclarationOrder) {
  const FileDescriptor* f = central_file();
  ASSERT_NE(f, nullptr);
  const int n = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  // The literal 23 makes a change of the message count visible here even when table and schema
  // were extended together. Both counts are asserted before the rows are compared, since after an
  // insertion many rows would be paired with the wrong message and hide the cause.
  ASSERT_EQ(n, 23);
  ASSERT_EQ(f->message_type_count(), n);
  expect_message_rows(f, kMessages);
  // The audio-output request closes the service's part; three more close the file.
  EXPECT_EQ(ApiAudioOutInfoPb::descriptor()->index(), n - 4);
  EXPECT_EQ(ApiAudioOutStatePb::descriptor()->index(), n - 3);
  EXPECT_EQ(ApiAudioOutReadPb::descriptor()->index(), n - 2);
  EXPECT_EQ(ApiGet485SerialDataPb::descriptor()->index(), n - 1);
}

TEST(SchemaCentralCtrlLayout, EnumerationsInDeclarationOrder) {
  const FileDescriptor* f = central_file();
  ASSERT_NE(f, nullptr);
  const int n = static_cast<int>(sizeof kEnums / sizeof kEnums[0]);
  ASSERT_EQ(n, 15);
  ASSERT_EQ(f->enum_type_count(), n);
  expect_enum_rows(f, kEnums);
  EXPECT_EQ(MatrixOutAttrEnum_descriptor()->index(), n - 2);
  EXPECT_EQ(SerialDeviceType_descriptor()->index(), n - 1);
}

// IsValid is true for declared numbers alone. Most checks sit just past the last number: with five
// data-bit settings, 4 is valid and 5 is not, so appending a setting makes the second check fail.
TEST(SchemaCentralCtrlLayout, ValidityOfEnumerations) {
  EXPECT_TRUE(UartDataEnum_IsValid(4));
  EXPECT_FALSE(UartDataEnum_IsValid(5));
  EXPECT_TRUE(UartParityEnum_IsValid(4));
  EXPECT_FALSE(UartParityEnum_IsValid(5));
  EXPECT_FALSE(UartStopEnum_IsValid(3));
  EXPECT_FALSE(CanFilterModeEnum_IsValid(4));
  EXPECT_FALSE(IoWorkModeEnum_IsValid(3));
  EXPECT_FALSE(NetCommModeEnum_IsValid(3));
  EXPECT_TRUE(SerialDeviceType_IsValid(0));
  EXPECT_FALSE(SerialDeviceType_IsValid(1));
  EXPECT_FALSE(MatrixOutAttrEnum_IsValid(-1));
}

}  // namespace
