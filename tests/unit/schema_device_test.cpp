// Device schema file: wire encodings and the shape of the registered file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "kpx_device.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;

// Text as hex bytes, each after a blank, to follow a length byte.
std::string ascii_hex(const std::string& s) { return s.empty() ? "" : " " + hex(s); }

// Each row holds a label, a message filled in by its lambda, and the expected bytes in hex. A tag
// byte is the field number times eight plus the wire type, so 0A is field 1 with a length and 10
// is field 2 as a varint. Plain fields holding zero, false or an empty string leave no bytes,
// which is why several setters below have no counterpart in the hex. In these rows bytes follow
// field numbers, not the order of the setter calls.
std::vector<Golden> golden_table() {
  // The three strings are locals because the lambda and the expected hex of a row both use them.
  // The lambdas that need them capture by copy. The length bytes in the hex are typed by hand, so
  // changing a string means changing its length byte too: 13 characters give 0D here.
  const std::string shanghai = "Asia/Shanghai";
  const std::string up_file = "/userdata/iot/file/file";
  const std::string up_conf = "/userdata/iot/file/config";
  return {
      // Link state query of the first network port.
      {"link request", make<ApiDeviceGetLinkInfoPb>([](auto& m) {
         // The numbers 100 and 0 end up in fields 1 and 2 of the interface message. The zero is
         // not written, so the submessage is just 08 64, two bytes long.
         at(m.mutable_interface(), 100, 0);
         // DEVICE_NET is 0, so this call adds nothing to the wire and the row would encode the
         // same without it.
         m.set_mode(DEVICE_NET);
       }), "0A 02 08 64"},
      {"usb device unknown", make<UsbInfoPb>([](auto& m) { m.set_type(DEV_UNKNOW); }), "08 FF 01"},
      {"link report port 1 up", make<ApiDeviceLinkInfoPb>([](auto& m) {
         // Lengths nest from the inside out. The interface is 08 64 10 01, four bytes; with its
         // own tag and length it takes six, and the state's 10 01 brings the element to eight,
         // hence 0A 08 at the front.
         at(m.mutable_arr()->mutable_interface(), 100, 1);
         m.mutable_arr()->set_state(true);
       }), "0A 08 0A 04 08 64 10 01 10 01"},
      // Network settings.
      {"net get request", make<GetDeviceNetInfo>([](auto& m) {
         // The element holds a four-byte interface entry and a two-byte empty netinfo entry, which
         // gives the length 06.
         auto* e = m.add_arr();
         at(e->mutable_interface(), 100, 0);
         // Calling the mutable accessor is enough to mark a submessage as present. Present but
         // empty is written as 12 00, whereas an untouched submessage would leave no bytes.
         e->mutable_netinfo();
       }), "0A 06 0A 02 08 64 12 00"},
      {"net factory set", make<SetDeviceNetInfo>([](auto& m) {
         // The outer length 32 is 50 in decimal: 4 bytes of interface, 44 of netinfo with its tag
         // and length, and 2 of mode. The inner length 2A is 42: the three addresses have 12, 13
         // and 11 characters, each with a tag and a length byte, so 14 + 15 + 13.
         auto* e = m.add_arr();
         at(e->mutable_interface(), 100, 0);
         // False is the default and leaves no bytes, so netinfo starts directly with tag 12 of the
         // address.
         e->mutable_netinfo()->set_dhcp(false);
         e->mutable_netinfo()->set_ipaddr("192.168.0.10");
         e->mutable_netinfo()->set_netmask("255.255.255.0");
         e->mutable_netinfo()->set_gateway("192.168.0.1");
         // ALONE is 1 and appears as 18 01 after the whole netinfo block, because mode is field 3
         // of the element and not part of netinfo.
         e->set_mode(ALONE);
       }),
       "0A 32 0A 02 08 64 12 2A 12 0C" + ascii_hex("192.168.0.10") + " 1A 0D" +
           ascii_hex("255.255.255.0") + " 22 0B" + ascii_hex("192.168.0.1") + " 18 01"},
      // Clock and restart.
      {"restart", make<ApiDeviceSetShutdownPb>([](auto& m) {
         // REBOOT is 0 and so is not sent; a receiver sees only the time, 10 05, and reads the
         // missing mode as REBOOT.
         m.set_mode(REBOOT);
         m.set_time(5);
       }), "10 05"},
      {"clock set by hand", make<ApiDeviceSetTimePb>([=](auto& m) {
         // SYNC_RTC is 1, so unlike SET_SYS, which is 0, it does appear on the wire, as 08 01.
         m.set_mode(SYNC_RTC);
         // The field is called auto in the schema. That is a C++ keyword, so the generated
         // accessor carries a trailing underscore. The value false adds no bytes, and the output
         // goes from field 1 straight to field 3.
         m.set_auto_(false);
         auto* t = m.mutable_time();
         // 2023 is 15 * 128 + 103. The low seven bits go first with the continuation bit set,
         // giving E7, then 0F. The year therefore takes three bytes with its tag and the other
         // five parts two each, which makes the time block 13 bytes, or 0D.
         t->set_year(2023);
         t->set_month(11);
         t->set_day(15);
         t->set_hour(6);
         t->set_minute(13);
         t->set_second(20);
         // The zone is a plain int32, so 8 is the single byte 08. The next row shows the cost of a
         // negative one: -5 is sign-extended to 64 bits and takes ten bytes.
         m.set_timezone(8);
         m.set_timezone_str(shanghai);
       }),
       "08 01 1A 0D 08 E7 0F 10 0B 18 0F 20 06 28 0D 30 14 20 08 32 0D" + ascii_hex(shanghai)},
      {"negative zone", make<ApiDeviceSetTimePb>([](auto& m) { m.set_timezone(-5); }),
       "20 FB FF FF FF FF FF FF FF FF 01"},
      // Upgrade.
      {"upgrade start", make<ApiUpgradeSetFilePb>([=](auto& m) {
         // The path has 23 characters and the one below 25, which are the length bytes 17 and 19.
         m.set_upgd_file_path(up_file);
         m.set_upgd_conf_path(up_conf);
       }), "0A 17" + ascii_hex(up_file) + " 12 19" + ascii_hex(up_conf)},
      {"unpack failed", make<UpgradeUnpackParaPb>([](auto& m) { m.set_status(UPGRADE_STATUS_ERR); }),
       "08 FF 01"},
      {"part rate", make<ApiUpgradeGetRatePb>([](auto& m) {
         // This row has two levels of lists. The part entry is 9 bytes, 11 with tag and length;
         // the interface entry adds 4, so the outer element is 15 bytes, or 0F. The outer list is
         // field 4, hence the tag 22.
         auto* s = m.add_arr();
         at(s->mutable_interface(), 3, 0);
         auto* p = s->add_arr();
         // The error status is 255, which does not fit in seven bits and so is written as FF 01.
         // It is the reason the part entry has an odd length.
         p->set_status(UPGRADE_STATUS_ERR);
         p->set_type(UPGRADE_TYPE_FPGA);
         p->set_id(1);
         p->set_rate(100);
       }), "22 0F 0A 02 08 03 12 09 08 FF 01 10 02 18 01 20 64"},
      // Voltages and power supplies.
      {"voltage list empty element", make<ApiCardGetVoltagePb>([](auto& m) { m.add_arr(); }), "0A 00"},
      {"voltage 12.5", make<CardVoltagePb>([](auto& m) {
         // The id between code and voltage is left at zero, so field 3 is missing from the
         // expected bytes.
         m.set_code(1);
         // A float is four fixed bytes, lowest first: 12.5 has the bit pattern 41480000 and is
         // written as 00 00 48 41 after tag 25. The two rows that follow show that the zero test
         // looks at the bits, not at the numeric value: -0.0 has its sign bit set and is written,
         // +0.0 is not.
         m.set_voltage(12.5f);
       }), "10 01 25 00 00 48 41"},
      {"voltage -0.0", make<CardVoltagePb>([](auto& m) { m.set_voltage(-0.0f); }), "25 00 00 00 80"},
      {"voltage +0.0", make<CardVoltagePb>([](auto& m) { m.set_voltage(0.0f); }), ""},
      {"voltage empty interface", make<CardVoltagePb>([](auto& m) { m.mutable_interface(); }), "0A 00"},
      {"power state off list", make<DevicePowerInfoPb>([](auto& m) {
         // CardStatusEnum ends at 4. Enumerations in this schema are open, so an unlisted number
         // such as 7 is stored and written as it is instead of being dropped. The cast is needed
         // because the setter takes the enumeration type.
         m.set_state(static_cast<CardStatusEnum>(7));
       }), "10 07"},
      // PTP.
      {"ptp time_diff 2^32", make<DevicePtpStatus>([](auto& m) { m.set_time_diff(4294967296ull); }),
       "28 80 80 80 80 10"},
      {"ptp empty previous ip", make<DevicePtpStatus>([](auto& m) { m.add_arr_previous_ip(""); }), "32 00"},
      {"ptp mode off list", make<SetDevicePtpInfoPb>([](auto& m) {
         // The list ends at 2, so 3 is the first value above it. It still travels as an ordinary
         // varint.
         m.set_sync_mode(static_cast<CardPtPModeEnum>(3));
       }), "18 03"},
      {"time stamp above 2^32", make<TimeStampPb>([](auto& m) {
         // 2^32 needs five groups of seven bits: four empty ones, each shown as 80, then 10, which
         // is 16 shifted left by 28. A uint32 field could not hold this value, so the row pins
         // down the 64-bit type. The nanosecond field uses 2^32 + 1, so its first byte is 81 and a
         // swap of the two fields would show.
         m.set_time_s(4294967296ull);
         m.set_time_ns(4294967297ull);
       }), "08 80 80 80 80 10 10 81 80 80 80 10"},
      // Dynamic range, mapping.
      {"dynamic range low", make<ApiDeviceSetDnamicRangConversionPb>([](auto& m) {
         // LOW is 1 in this enumeration and HIGH is 0, the reverse of what the names suggest.
         m.set_enable(true);
         m.set_mode(DNAMIC_RANG_CONVERSION_MODE_LOW);
       }), "08 01 10 01"},
      {"dynamic range high", make<ApiDeviceSetDnamicRangConversionPb>([](auto& m) {
         // Since HIGH is 0, only the enable flag reaches the wire, and the bytes are the same as
         // for a message in which the mode was never set.
         m.set_enable(true);
         m.set_mode(DNAMIC_RANG_CONVERSION_MODE_HIGH);
       }), "08 01"},
      {"mapping speed", make<ApiDeviceSetMappingPb>([](auto& m) { m.set_speed(300); }), "30 AC 02"},
      // Power-on, extension ports, identity.
      {"mac empty interface", make<ApiDeviceSetMACPb>([](auto& m) { m.mutable_interface(); }), "0A 00"},
      {"extend empty index", make<DeviceExtendState>([](auto& m) { m.mutable_index(); }), "1A 00"},
      {"extend usb3", make<DeviceExtendState>([](auto& m) {
         // The enumeration value is 1. The index submessage is not touched here, so unlike the row
         // before no 1A 00 follows.
         m.set_type(EEXTEND_USB3_0);
         m.set_state(true);
       }), "08 01 10 01"},
      {"extend two empty", make<ApiDeviceExtendStatePb>([](auto& m) {
         // Elements of a repeated message field are written even when they are empty, since their
         // count carries information. Two empty ones give two pairs of 0A 00.
         m.add_arr();
         m.add_arr();
       }), "0A 00 0A 00"},
      {"lock mark 1", make<ApiSetDeviceLockMarkPb>([](auto& m) { m.set_lock_mark(1); }), "08 01"},
      {"lock mark max", make<ApiSetDeviceLockMarkPb>([](auto& m) { m.set_lock_mark(4294967295u); }),
       "08 FF FF FF FF 0F"},
      {"power-on off list", make<ApiDeviceSetPowerOnPb>([](auto& m) {
         // The enumeration stops at 3, and 9 must pass through unchanged.
         m.set_mode(static_cast<PowerOnModeEnum>(9));
       }), "08 09"},
      // IPC.
      {"ipc mode 8", make<ApiDeviceIPCModeSetPb>([](auto& m) {
         // Both parts of the interface are nonzero here, so both are written: 08 01 10 02, length
         // 04.
         at(m.mutable_interface(), 1, 2);
         // The value for 8 channels is 3. The numbers do not follow the channel count: 16 channels
         // is 2 and 2 channels is 4.
         m.set_mode(IPC_MODE_8_CHANNEL);
       }), "0A 04 08 01 10 02 10 03"},
      {"ipc dec_number", make<ApiDeviceIPCStreamStateGetResPb>([](auto& m) { m.set_dec_number(300); }),
       "68 AC 02"},
      {"ipc state in gap", make<ApiDeviceIPCStreamStateGetResPb>([](auto& m) {
         // 5 lies between the listed values 1 and 10. Being unlisted does not keep it off the
         // wire, although IPCStreamStateEnum_IsValid rejects it in the validity test further down.
         m.set_decode_state(static_cast<IPCStreamStateEnum>(5));
       }), "20 05"},
      {"ipc no-signal list", make<ApiDeviceIPCNoSignalSetPb>([](auto& m) {
         // Here the interface itself is repeated, unlike in most other messages. The first element
         // is left empty and must still be written as 0A 00, so that the second keeps its
         // position.
         m.add_interface();
         at(m.add_interface(), 1, 0);
       }), "0A 00 0A 02 08 01"},
      {"ipc camera ips", make<ApiDeviceSingleIPCCameraListGetResPb>([](auto& m) {
         // An empty string inside a list is written as 1A 00, while a single string field holding
         // an empty string would be left out.
         m.add_arr_ip("");
         m.add_arr_ip("a");
       }), "1A 00 1A 01 61"},
      {"ipc startx -1", make<IPCStreamPlayPb>([](auto& m) { m.set_startx(-1); }),
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"ipc starty -1", make<IPCStreamPlayPb>([](auto& m) { m.set_starty(-1); }),
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"ipc delete packed", make<ApiDeviceIPCStreamDeleteSetPb>([](auto& m) {
         // Repeated numbers share one tag and one length. The values take 1, 1 and 2 bytes,
         // because 300 is 2 * 128 + 44 and is written as AC 02, so the length is 04.
         m.add_channel_id(1);
         m.add_channel_id(2);
         m.add_channel_id(300);
       }), "12 04 01 02 AC 02"},
      {"ipc empty settings", make<IPCStreamPlayPb>([](auto& m) {
         // The three settings are independent submessages and not a choice of one, so all three
         // can be present at once, each as a tag and a zero length. The tags 4A, 52 and 5A are
         // fields 9, 10 and 11.
         m.mutable_rtsp();
         m.mutable_onvif();
         m.mutable_gb28181();
       }), "4A 00 52 00 5A 00"},
      {"ipc proto off list", make<IPCStreamPlayPb>([](auto& m) {
         // Only 0 to 2 are listed. The tag 40 is field 8 as a varint.
         m.set_proto(static_cast<IPCStreamProtoEnum>(7));
       }), "40 07"},
      {"ipc empty stream", make<ApiDeviceIPCStreamPlaySetPb>([](auto& m) { m.add_stream_list(); }), "12 00"},
      // MVR.
      {"mvr mode hd", make<ApiDeviceMvrModeSetPb>([](auto& m) {
         // MVR_MODE_HD is 1. The interface field is left unset, so the output starts with field 2.
         m.set_mode(MVR_MODE_HD);
         // Despite its name this field is a uint32, so it takes a number and not a bool.
         m.set_interface_enable(1);
       }), "10 01 18 01"},
      {"mvr enable", make<MvrSingleStreamInfoPb>([](auto& m) { m.set_enable(true); }), "10 01"},
      {"mvr lists", make<ApiDeviceMvrStreamInfoGetPb>([](auto& m) {
         // One single submessage and two lists of the same element type. The differing tags 12 and
         // 1A are all that tells the echo list from the mvr list on the wire.
         m.mutable_interface();
         m.add_arr_echo();
         m.add_arr_mvr();
       }), "0A 00 12 00 1A 00"},
      // Self-tests.
      {"boot test error", make<ApiDeviceGetBootTestInfoPb>([](auto& m) {
         // TEST_ERROR is 1 and is written. In the next row TEST_NORMAL is 0, so that message
         // carries only its text.
         m.set_result(TEST_ERROR);
         m.set_data("ok");
       }), "08 01 12 02 6F 6B"},
      {"boot test normal", make<ApiDeviceGetBootTestInfoPb>([](auto& m) {
         m.set_result(TEST_NORMAL);
         m.set_data("ok");
       }), "12 02 6F 6B"},
      {"hardware empty item", make<ApiDeviceGetHardwareTestInfoPb>([](auto& m) { m.add_arr(); }), "0A 00"},
      {"realtime empty item", make<ApiDeviceRealTimeAutoTestInfoPb>([](auto& m) { m.add_arr(); }), "1A 00"},
      {"self-test item", make<ApiDeviceGetAutoTestnfoPb>([](auto& m) {
         // The interface entry comes first with 08 64. The list element after it has 8 bytes: 08
         // 0A for the fan item, which is 10, 10 02 for the id, and 1A 02 73 3B for the two
         // characters of text.
         at(m.mutable_interface(), 100, 0);
         auto* e = m.add_arr();
         e->set_mode(ITEM_FAN);
         e->set_id(2);
         e->set_data("s;");
       }), "0A 02 08 64 12 08 08 0A 10 02 1A 02 73 3B"},
      // Modes.
      {"work mode bypass", make<ApiDeviceSetModePb>([](auto& m) { m.set_devicemode(DEVICE_BYPASS); }), "08 05"},
      {"scaler rate", make<ApiDeviceScalerModeRatePb>([](auto& m) {
         m.set_rate(300);
         m.set_mode(SCALER_4MAIN_4PIP);
         // Setting state to zero leaves no trace: the expected bytes stop after field 2.
         m.set_state(0);
       }), "08 AC 02 10 01"},
      {"fan mode normal", make<ApiDeviceSetFanModePb>([](auto& m) { m.set_mode(FAN_MODE_NORMAL); }), ""},
      // Register tool.
      {"reg read", make<ApiRegToolReadPb>([](auto& m) {
         // Slot and register address belong to the nested head, as fields 2 and 5. Register 16 is
         // 10 in hex, so the last three pairs, 10 10 04, are the address value followed by tag and
         // value of the outer length field.
         m.mutable_head()->set_slot(1);
         m.mutable_head()->set_reg_addr(16);
         m.set_length(4);
       }), "0A 04 10 01 28 10 10 04"},
      {"reg empty head", make<ApiRegToolWritePb>([](auto& m) { m.mutable_head(); }), "0A 00"},
      {"reg raw bytes", make<ApiRegToolReadResultPb>([](auto& m) { m.set_result(std::string("\xFF\xFE", 2)); }),
       "0A 02 FF FE"},
      // Receiving-card payloads.
      {"rv request", make<RVCardPayloadReq>([](auto& m) {
         // The request has its sequence number in field 1 and its code in field 8, tag 40.
         m.set_seqno(7);
         m.set_code(FRAME_WRITE);
       }), "08 07 40 01"},
      {"rv response", make<RVCardPayloadResp>([](auto& m) {
         // The response is laid out differently from the request: code is field 1 and the sequence
         // number field 2. The bytes of one cannot be read as the other.
         m.set_code(1);
         m.set_seqno(7);
       }), "08 01 10 07"},
      {"rv slot -1", make<RVCardPayloadReq>([](auto& m) { m.set_slotid(-1); }),
       "18 FF FF FF FF FF FF FF FF FF 01"},
      {"rv code -1", make<RVCardPayloadResp>([](auto& m) { m.set_code(-1); }),
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"rv payloads", make<RVCardPayloadReq>([](auto& m) {
         // Payload is a list of byte strings, so the empty entry is kept as 2A 00. The entry FF is
         // not valid UTF-8, which matters for string fields but not for bytes fields.
         m.add_payload("");
         m.add_payload(std::string("\xFF", 1));
         m.set_isneedreply(true);
       }), "2A 00 2A 01 FF 30 01"},
      // Screen configuration, redundancy, box files.
      {"rectangle", make<RectanglePb>([](auto& m) {
         // 640 is exactly 5 * 128, so its low group is empty and it becomes 80 05. 480 is 3 * 128
         // + 96 and becomes E0 03.
         m.set_width(640);
         m.set_height(480);
       }), "08 80 05 10 E0 03"},
      {"screen dvi", make<ApiScreenCfgPb>([](auto& m) {
         // Both calls reach the same submessage: the accessor creates it the first time and
         // returns the existing one after that. Only field 2 is present, so reclosing_rect leaves
         // no bytes.
         m.mutable_dvi_rect()->set_width(640);
         m.mutable_dvi_rect()->set_height(480);
       }), "12 06 08 80 05 10 E0 03"},
      {"screen empty reclosing", make<ApiScreenCfgPb>([](auto& m) { m.mutable_reclosing_rect(); }), "0A 00"},
      {"upper screen quick", make<ApiUpperScreenCfgPb>([](auto& m) {
         m.set_type(QUICK_SCREEN);
         m.mutable_quick_cfg()->set_n_row(2);
         m.mutable_quick_cfg()->set_n_col(3);
         // The schema spells this field recvSize, and the C++ accessors are all lower case. The
         // two submessages have four bytes each and differ in the tags 12 and 1A.
         m.mutable_recvsize()->set_width(64);
         m.mutable_recvsize()->set_height(32);
       }), "08 01 12 04 08 02 10 03 1A 04 08 40 10 20"},
      {"redundancy", make<ApiRedundSetPb>([](auto& m) {
         auto* a = m.add_pb();
         a->set_port_id(1);
         a->set_redund_set(2);
         // The second element has only its port set, so it is two bytes long against four for the
         // first.
         m.add_pb()->set_port_id(3);
         m.set_zqf_redund_flag(true);
       }), "0A 04 08 01 10 02 0A 02 08 03 10 01"},
      {"factory reserve", make<ApiSetResetFactoryPb>([](auto& m) { m.set_type(RESERVE_PARA); }), ""},
      {"factory off list", make<ApiSetResetFactoryPb>([](auto& m) {
         // Only 0 and 1 are listed. The row above covers RESERVE_PARA, which is 0 and encodes to
         // nothing at all.
         m.set_type(static_cast<FactoryType>(7));
       }), "08 07"},
      {"box file raw name", make<BoxFilePb>([](auto& m) {
         m.set_id(5);
         // The file name is a bytes field, so FF FE is accepted although it is not text. The
         // length is passed with the literal to state the byte count outright.
         m.set_filename(std::string("\xFF\xFE", 2));
       }), "08 05 12 02 FF FE"},
      {"box files", make<ApiBoxFilesPb>([](auto& m) {
         // The first file takes 5 bytes: 08 01 for the id and 12 01 61 for the name. The second
         // has no name and takes 2.
         auto* a = m.add_files();
         a->set_id(1);
         a->set_filename("a");
         m.add_files()->set_id(2);
       }), "0A 05 08 01 12 01 61 0A 02 08 02"},
      // Brightness and related settings.
      {"brightness", make<ApiRecvBrightnessPb>([](auto& m) { m.set_brightness(200); }), "08 C8 01"},
      {"sort id", make<ApiSetSortIdPb>([](auto& m) { m.set_sort_id(300); }), "08 AC 02"},
      {"mapping switch", make<ApiMappingSwictchPb>([](auto& m) { m.set_switch_(1); }), "08 01"},
      {"correct", make<ApiCorrectPb>([](auto& m) {
         m.set_correct_switch(1);
         m.set_correct_speed(3);
       }), "08 01 10 03"},
      {"upgrade paths", make<ApiUpgradePb>([](auto& m) {
         // Each path is one character, so the tag, the length 01 and the character are easy to
         // tell apart; swapping the two fields would show up as 62 before 61.
         m.set_upgrade_file_path("a");
         m.set_upgrede_cfg_file_path("b");
       }), "0A 01 61 12 01 62"},
      {"zqf only value", make<ApiZqfCfgPb>([](auto& m) { m.set_type(BACKUP_SOLIDIFY); }), ""},
      {"zqf off list", make<ApiZqfCfgPb>([](auto& m) { m.set_type(static_cast<ZqfCfgType>(1)); }), "08 01"},
      // U-disk player.
      {"open empty media", make<ApiOpenMediaOfUplayerReqPb>([](auto& m) { m.mutable_media_info(); }), "22 00"},
      {"switch empty media", make<ApiSwitchSourceOfUplayerReq>([](auto& m) { m.mutable_media_info(); }),
       "1A 00"},
      {"position -1", make<DisplayPosition>([](auto& m) { m.set_position_x(-1); }),
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"times 2^32", make<MediaFileInfo>([](auto& m) {
         // Both times are 64-bit. They get the same value, so only the tags 18 and 20 tell them
         // apart.
         m.set_se_time_ms(4294967296ull);
         m.set_play_time_ms(4294967296ull);
       }), "18 80 80 80 80 10 20 80 80 80 80 10"},
      {"priority 2^32", make<DisplayPosition>([](auto& m) { m.set_video_priority(4294967296ull); }),
       "28 80 80 80 80 10"},
      {"effect off list", make<MediaFileInfo>([](auto& m) {
         // The listed effects end at 19, so 20 is the first unlisted number. It is written as 14
         // in hex.
         m.set_se_type(static_cast<UDiskSpecialEffects>(20));
       }), "10 14"},
      {"seek max", make<ApiSetSeekOfUplayerReq>([](auto& m) { m.set_seek_ms(4294967295u); }),
       "10 FF FF FF FF 0F"},
      {"pause empty", make<ApiSetPauseOfUplayerReq>([](auto& m) { m.set_state(false); }), ""},
      {"seek answer", make<ApiGetSeekOfUplayerResp>([](auto& m) {
         // Seek position and duration are left at zero, so the answer jumps from the id in field 1
         // to the result in field 4.
         m.set_unique_id("a");
         m.set_result(true);
       }), "0A 01 61 20 01"},
  };
}

// A row added to golden_table() is picked up here without another test case.
TEST(SchemaDeviceGolden, EncodesAndDecodesEachVector) { expect_golden(golden_table()); }

// Inputs that are not what the encoder writes: parse, then write again.
TEST(SchemaDeviceGolden, ParsesForeignEncodings) {
  // Each row gives a message name, the input, whether parsing must succeed, and the bytes written
  // afterwards. Repeated occurrences of a single submessage are merged: 08 05 and 10 06 come back
  // as one block. Packed and unpacked numbers may be mixed, and 01, then 02 and 300, then 05
  // return as one packed list. Unknown fields are kept but written after the known ones, as with
  // 78 01. A single bytes field keeps its last value, a repeated one keeps all.
  const std::vector<Reparse> table = {
      {"PtpStatus", "30 80 80 80 80 10", true, ""},  // uint32 keeps the low 32 bits
      {"ApiScreenCfgPb", "0A 02 08 05 0A 02 10 06", true, "0A 04 08 05 10 06"},
      {"ApiDeviceIPCStreamDeleteSetPb", "10 01 12 03 02 AC 02 10 05", true, "12 05 01 02 AC 02 05"},
      {"ApiRedundSetPb", "10 02", true, "10 01"},
      {"ApiSetStandByModePb", "08 02", true, "08 01"},
      {"ApiDeviceSetMACPb", "08 05", true, "08 05"},  // declared number, other wire type
      {"ApiDeviceSetMappingPb", "78 01 08 02", true, "08 02 78 01"},
      {"ApiDeviceExtendStatePb", "0A 00 0A 00", true, "0A 00 0A 00"},
      {"DeviceExtendState", "1A 02 08 03 1A 02 10 04", true, "1A 04 08 03 10 04"},
      {"ApiDeviceSetModePb", "08 09", true, "08 09"},
      {"RVCardPayloadResp", "2A 01 61 2A 01 62", true, "2A 01 62"},
      {"RVCardPayloadReq", "2A 01 61 2A 01 62", true, "2A 01 61 2A 01 62"},
      {"ApiUpgradePb", "0A 01 FF", false, ""},
      {"DevicePowerInfoPb", "42 01 FF", false, ""},
      {"ApiDeviceGetPowerInfoPb", "0A 03 4A 01 FF", false, ""},
      {"PtpStatus", "22 01 FF", false, ""},
      {"ApiDeviceRealTimeAutoTestInfoPb", "1A 03 1A 01 FF", false, ""},
      {"BoxFilePb", "12 02 FF FE", true, "12 02 FF FE"},
      {"ApiDeviceIPCStreamPlaySetPb", "12 04 4A 02 12 00", true, "12 02 4A 00"},
  };
  // The rows expecting failure all place the byte FF in a string field, some of them inside a
  // nested message, where it must still fail the whole parse. The same bytes in the file name of
  // BoxFilePb pass because that field is bytes. In the last row an empty string is present in the
  // input but is dropped on writing, so the enclosing lengths shrink from 04 and 02 to 02 and 00.
  expect_reparse(table);
}

// Merging copies a plain field only when the source holds a nonzero value, and appends lists.
TEST(SchemaDeviceGolden, MergeKeepsTargetWhereSourceIsZero) {
  ApiDeviceScalerModeRatePb target, source;
  target.set_mode(SCALER_4MAIN_4PIP);
  target.set_rate(9);
  // This value is 0, so the explicit call cannot be told apart from an unset field and the target
  // keeps SCALER_4MAIN_4PIP. A merge therefore cannot reset a field to zero.
  source.set_mode(SCALER_2MAIN_10PIP);
  source.set_state(3);
  target.MergeFrom(source);
  EXPECT_EQ(target.mode(), SCALER_4MAIN_4PIP);
  EXPECT_EQ(target.rate(), 9u);
  // The target had no state of its own, and the nonzero 3 is taken from the source.
  EXPECT_EQ(target.state(), 3u);

  // Lists are not matched by position: the source's element goes behind the target's, giving codes
  // 1 and 2.
  ApiCardGetVoltagePb a, b;
  a.add_arr()->set_code(1);
  b.add_arr()->set_code(2);
  a.MergeFrom(b);
  // This must stop the test on failure, because arr(1) below needs a second element to exist.
  ASSERT_EQ(a.arr_size(), 2);
  EXPECT_EQ(a.arr(1).code(), 2u);
}

// The UTF-8 check on string fields is uneven: serializing still produces the bytes, parsing
// refuses them. A sender can thus build a message that its receiver rejects as a whole.
TEST(SchemaDeviceGolden, InvalidTextIsWrittenButNotRead) {
  DevicePowerInfoPb m;
  m.set_ver(std::string("\xFF", 1));
  const std::string wire = m.SerializeAsString();
  EXPECT_EQ(hex(wire), "42 01 FF");
  DevicePowerInfoPb back;
  // The bytes are exactly those written above, so the failure comes from the content of the string
  // and not from a damaged length or tag.
  EXPECT_FALSE(back.ParseFromString(wire));
}

// The suite name ends in DeathTest, which makes googletest run it ahead of the ordinary suites.
TEST(SchemaDeviceGoldenDeathTest, MergeIntoItselfIsFatal) {
  // In this style the child process starts the test binary anew and runs this test up to the death
  // statement, instead of carrying on from a plain fork. Other threads in the parent then do no
  // harm.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CardVoltagePb m;
  m.set_code(1);
  // The runtime either aborts or throws, depending on how it was built.
  EXPECT_DEATH(
      {
        try {
          // Source and target are the same object, which the runtime checks before it copies
          // anything. The expected text is a regular expression, so the parentheses are escaped,
          // and the optional underscore accepts both this and _this in the message.
          m.MergeFrom(m);
        } catch (const std::exception& e) {
          // EXPECT_DEATH matches what the child writes to stderr and needs the process to end. An
          // exception leaving the statement would count as a failure, so its message is printed
          // first and the abort then supplies the death.
          std::fprintf(stderr, "%s\n", e.what());
          std::abort();
        }
      },
      "CHECK failed: \\(&from\\) != \\(_?this\\)");
}

// ---- reflection against the declared layout ----

// One line per message, in declaration order: "name:number:type" per field,
// a leading '+' marks a repeated field.
const Row kMessages[] = {
    {"ApiCardGetAttribPb", "+arr:1:CardAttribPb"},
    {"CardVersion", "version:1:string brief:2:string"},
    {"CardSection", "code:1:uint32 id:2:uint32 +arr:3:CardVersion"},
    {"CardAttribPb",
     "slot:1:uint32 modelid:2:uint32 boardid:3:uint32 checkid:4:uint32 mac:5:string sn:6:string "
     "version:7:string brief:8:string +section:9:CardSection status:10:CardStatusEnum "
     "specialfunc:11:uint32"},
    {"ApiCardGetTemperaturePb", "interface:1:ApiInterfaceIndexPb +arr:2:CardTemperaturePb"},
    {"CardTemperaturePb", "code:1:uint32 id:2:uint32 temperature:3:uint32"},
    {"ApiCardGetVoltagePb", "+arr:1:CardVoltagePb"},
    {"CardVoltagePb", "interface:1:ApiInterfaceIndexPb code:2:uint32 id:3:uint32 voltage:4:float"},
    {"ApiDeviceGetPowerInfoPb", "+arr:1:DevicePowerInfoPb"},
    {"DevicePowerInfoPb",
     "interface:1:ApiInterfaceIndexPb state:2:CardStatusEnum voltage_in:3:uint32 voltage_out:4:uint32 "
     "current_in:5:uint32 current_out:6:uint32 temperature:7:uint32 ver:8:string factory:9:string"},
    {"ApiDeviceGetFancardInfoPb", "+arr:1:DeviceFancardInfoPb"},
    {"DeviceFancardInfoPb",
     "interface:1:ApiInterfaceIndexPb state:2:CardStatusEnum fan_speed:3:uint32 fan_duty:4:uint32 "
     "temperature:5:uint32 ver:6:string factory:7:string"},
    {"SetPtpInfoPb", "+arr:1:SetPtpInfo"},
    {"SetPtpInfo", "slot:1:uint32 group_id:2:uint32 sync_switch:3:uint32 domain_set:4:uint32"},
    {"GetPtpStatus", "+arr:1:PtpStatus"},
    {"PtpStatus",
     "slot:1:uint32 group_id:2:uint32 model_id:3:uint32 master_clock_id:4:string sync_status:5:uint32 "
     "time_diff:6:uint32"},
    {"SetDevicePtpInfoPb", "interface:1:ApiInterfaceIndexPb sync_switch:2:uint32 sync_mode:3:CardPtPModeEnum"},
    {"DevicePtpStatus",
     "interface:1:ApiInterfaceIndexPb sync_switch:2:uint32 sync_mode:3:CardPtPModeEnum sync_state:4:uint32 "
     "time_diff:5:uint64 +arr_previous_ip:6:string"},
    {"TimeStampPb", "time_s:1:uint64 time_ns:2:uint64"},
    {"NetInfoPb", "dhcp:1:bool ipaddr:2:string netmask:3:string gateway:4:string mac:5:string"},
    {"SetDeviceNetInfo", "+arr:1:ApiDeviceSetNetInfoPb"},
    {"ApiDeviceSetNetInfoPb", "interface:1:ApiInterfaceIndexPb netinfo:2:NetInfoPb mode:3:NetModeEnum"},
    {"GetDeviceNetInfo", "+arr:1:ApiDeviceGetNetInfoPb"},
    {"ApiDeviceGetNetInfoPb", "interface:1:ApiInterfaceIndexPb netinfo:2:NetInfoPb mode:3:NetModeEnum"},
    {"ApiDeviceGetLinkInfoPb", "interface:1:ApiInterfaceIndexPb mode:2:DeviceInterfaceEnum"},
    {"UsbDevFilePb", "usb_dev_path:1:string"},
    {"UsbInfoPb", "type:1:DeviceUsbEnum +arr:2:UsbDevFilePb"},
    {"DeviceInterfaceStatePb",
     "interface:1:ApiInterfaceIndexPb state:2:bool mode:3:DeviceInterfaceEnum usb_info:4:UsbInfoPb"},
    {"ApiDeviceLinkInfoPb", "arr:1:DeviceInterfaceStatePb"},
    {"ApiDeviceSetShutdownPb", "mode:1:ShutdownModeEnum time:2:uint32"},
    {"ApiUpgradeSetFilePb", "upgd_file_path:1:string upgd_conf_path:2:string"},
    {"ApiUpgradeGetRatePb",
     "heartbeat:1:uint32 unpackrate:2:UpgradeUnpackParaPb rebootflg:3:bool +arr:4:UpgradeSubRatePb"},
    {"UpgradeSubRatePb", "interface:1:ApiInterfaceIndexPb +arr:2:UpgradePartRateParaPb modeid:3:uint32"},
    {"UpgradeUnpackParaPb", "status:1:UpgradeStatusEnum rate:2:uint32"},
    {"UpgradePartRateParaPb", "status:1:UpgradeStatusEnum type:2:UpgradeTypeEnum id:3:uint32 rate:4:uint32"},
    {"ApiUpgradeSetUpgradeRepairPb", "upgd_file_path:1:string upgd_conf_path:2:string"},
    {"ApiDeviceGetSelfCheckInfoPb", "data:1:string"},
    {"ApiDeviceSetDnamicRangConversionPb", "enable:1:bool mode:2:DnamicRangConversionModeEnum"},
    {"ApiDeviceSetMappingPb",
     "interface_type:1:uint32 enable:2:bool type:3:uint32 bright:4:uint32 grid:5:uint32 speed:6:uint32"},
    {"TimePb", "year:1:uint32 month:2:uint32 day:3:uint32 hour:4:uint32 minute:5:uint32 second:6:uint32"},
    {"ApiDeviceSetTimePb",
     "mode:1:SetTimeModeEnum auto:2:bool time:3:TimePb timezone:4:int32 ntp_addr:5:string "
     "timezone_str:6:string"},
    {"ApiDeviceGetTimePb", "RTC_time:1:TimePb SYS_time:2:TimePb timezone:3:int32 timezone_str:4:string"},
    {"ApiDeviceSetPowerOnPb", "mode:1:PowerOnModeEnum"},
    {"DeviceExtendState", "type:1:ExtendInterfaceTypeEnum state:2:bool index:3:ApiInterfaceIndexPb"},
    {"ApiDeviceExtendStatePb", "+arr:1:DeviceExtendState"},
    {"ApiDeviceSetMACPb", "interface:1:ApiInterfaceIndexPb data:2:string"},
    {"ApiDeviceSetSNPb", "interface:1:ApiInterfaceIndexPb data:2:string"},
    {"ApiSetDeviceIdentifyIdPb", "data:1:string"},
    {"ApiGetDeviceIdentifyStatusPb", "device_status:1:DeviceIdentifyStatusEnum"},
    {"ApiSetDeviceLockMarkPb", "lock_mark:1:uint32"},
    {"ApiDeviceResetPb", "interface:1:ApiInterfaceIndexPb data:2:string"},
    {"ApiDevicePhotoelectricConvertPb", "interface:1:ApiInterfaceIndexPb enable:2:bool"},
    {"ApiDeviceIPCModeSetPb", "interface:1:ApiInterfaceIndexPb mode:2:IPCModeEnum"},
    {"ApiDeviceIPCNoSignalSetPb",
     "+interface:1:ApiInterfaceIndexPb decode_failed_mode:2:uint32 preset_switch_mode:3:uint32 "
     "color_r:4:uint32 color_g:5:uint32 color_b:6:uint32"},
    {"ApiDeviceIPCCameraListGetReqPb", "+interface:1:ApiInterfaceIndexPb"},
    {"ApiDeviceSingleIPCCameraListGetResPb",
     "interface:1:ApiInterfaceIndexPb status:2:uint32 +arr_ip:3:string"},
    {"ApiDeviceIPCCameraListGetResPb", "+arr:1:ApiDeviceSingleIPCCameraListGetResPb"},
    {"ApiDeviceIPCStreamStateGetReqPb", "interface:1:ApiInterfaceIndexPb stream_id:2:uint32 channel_id:3:uint32"},
    {"ApiDeviceIPCStreamStateGetResPb",
     "interface:1:ApiInterfaceIndexPb stream_id:2:uint32 channel_id:3:uint32 "
     "decode_state:4:IPCStreamStateEnum streaming_state:5:IPCStreamStateEnum codec:6:IPCCodecTypeEnum "
     "packet:7:IPCPacketFormatEnum h:8:uint32 v:9:uint32 frame:10:uint32 sampling_rate:11:uint32 "
     "bit_rate:12:uint32 dec_number:13:uint32"},
    {"ApiDeviceIPCStreamPlaySetPb", "interface:1:ApiInterfaceIndexPb +stream_list:2:IPCStreamPlayPb"},
    {"ApiDeviceIPCStreamDeleteSetPb", "interface:1:ApiInterfaceIndexPb +channel_id:2:uint32"},
    {"IPCStreamPlayPb",
     "startx:1:int32 starty:2:int32 width:3:uint32 height:4:uint32 stream_id:5:uint32 "
     "stream_index:6:uint32 channel_id:7:uint32 proto:8:IPCStreamProtoEnum rtsp:9:IPCStreamRtspPb "
     "onvif:10:IPCStreamOnvifPb gb28181:11:IPCStreamGb28181Pb"},
    {"IPCStreamRtspPb",
     "manufacturer:1:uint32 rtsp_url:2:string rtsp_username:3:string rtsp_password:4:string"},
    {"IPCStreamOnvifPb", "onvif_type:1:uint32 onvif_ip:2:string onvif_username:3:string onvif_password:4:string"},
    {"IPCStreamGb28181Pb",
     "platform_id:1:string platform_port:2:string platform_ip:3:string local_id:4:string "
     "local_port:5:string local_ip:6:string sip_id:7:string"},
    {"ApiDeviceMvrModeSetPb", "interface:1:ApiInterfaceIndexPb mode:2:MvrStreamModeEnum interface_enable:3:uint32"},
    {"ApiDeviceMvrStreamInfoGetPb",
     "interface:1:ApiInterfaceIndexPb +arr_echo:2:MvrSingleStreamInfoPb +arr_mvr:3:MvrSingleStreamInfoPb"},
    {"MvrSingleStreamInfoPb", "url:1:string enable:2:bool url_rtsp:3:string"},
    {"DeviceGetAutoTestnfoPb", "mode:1:ItemModeEnum id:2:uint32 data:3:string"},
    {"ApiDeviceGetAutoTestnfoPb", "interface:1:ApiInterfaceIndexPb +arr:2:DeviceGetAutoTestnfoPb"},
    {"ApiDeviceGetHardwareTestInfoPb", "+arr:1:DeviceGetAutoTestnfoPb"},
    {"ApiDeviceGetBootTestInfoPb", "result:1:BootTestResultEnum data:2:string"},
    {"ApiDeviceRealTimeAutoTestInfoPb",
     "interface:1:ApiInterfaceIndexPb modelid:2:uint32 +arr:3:DeviceGetAutoTestnfoPb"},
    {"ApiDeviceSetModePb", "devicemode:1:DeviceWorkModeEnum"},
    {"ApiDeviceSetScalerModePb", "scalermode:1:DeviceScalerModeEnum"},
    {"ApiDeviceScalerModeRatePb", "rate:1:uint32 mode:2:DeviceScalerModeEnum state:3:uint32"},
    {"ApiDeviceInitStatePb", "state:1:DeviceInitStateEnum"},
    {"RegToolHeadPb",
     "device_type:1:uint32 slot:2:uint32 comindex:3:uint32 index:4:uint32 reg_addr:5:uint32 cmd:6:uint32"},
    {"ApiRegToolReadPb", "head:1:RegToolHeadPb length:2:uint32 string_data:3:string"},
    {"ApiRegToolReadResultPb", "result:1:bytes"},
    {"ApiRegToolWritePb", "head:1:RegToolHeadPb hex_data:2:bytes string_data:3:string"},
    {"RVCardPayloadReq",
     "seqNo:1:uint32 priority:2:int32 slotID:3:int32 netportID:4:int32 +payload:5:bytes "
     "isNeedReply:6:bool timeout:7:int32 code:8:FramEcode"},
    {"RVCardPayloadResp", "code:1:int32 seqNo:2:uint32 slotID:3:int32 netportID:4:int32 payload:5:bytes"},
    {"RectanglePb", "width:1:uint32 height:2:uint32"},
    {"ApiScreenCfgPb", "reclosing_rect:1:RectanglePb dvi_rect:2:RectanglePb"},
    {"QuickScreenPb", "n_row:1:uint32 n_col:2:uint32 n_num1:3:uint32 n_line_mode:4:uint32"},
    {"ApiUpperScreenCfgPb", "type:1:ConfigScreenType quick_cfg:2:QuickScreenPb recvSize:3:RectanglePb"},
    {"PortredundPb", "port_id:1:uint32 redund_set:2:uint32"},
    {"ApiRedundSetPb", "+pb:1:PortredundPb zqf_redund_flag:2:bool"},
    {"ApiSetResetFactoryPb", "type:1:FactoryType"},
    {"BoxFilePb", "id:1:uint32 filename:2:bytes"},
    {"ApiSetBoxFilePb", "file:1:BoxFilePb"},
    {"ApiBoxFilesPb", "+files:1:BoxFilePb"},
    {"ApiRecvBrightnessPb", "brightness:1:uint32"},
    {"ApiRecvGammaPb", "gamma:1:uint32"},
    {"ApiMappingSwictchPb", "switch:1:uint32"},
    {"ApiZqfCfgPb", "type:1:ZqfCfgType"},
    {"ApiCorrectPb", "correct_switch:1:uint32 correct_speed:2:uint32"},
    {"ApiUpgradePb", "upgrade_file_path:1:string upgrede_cfg_file_path:2:string"},
    {"ApiSetSortIdPb", "sort_id:1:uint32"},
    {"ApiSetStandByModePb", "standby_mode:1:bool"},
    {"ApiUDiskOutputImageSizePb", "unique_id:1:string type:2:UDiskOutputSizeType"},
    {"ApiCreateUplayerReqPb", "unique_id:1:string"},
    {"ApiDeleteUplayerReqPb", "unique_id:1:string"},
    {"MediaFileInfo",
     "url:1:string se_type:2:UDiskSpecialEffects se_time_ms:3:uint64 play_time_ms:4:uint64 "
     "file_type:5:FileType"},
    {"DisplayPosition",
     "position_x:1:int32 position_y:2:int32 width:3:uint32 heigh:4:uint32 video_priority:5:uint64"},
    {"ApiOpenMediaOfUplayerReqPb",
     "unique_id:1:string media_type:2:MediaType play_immed:3:bool media_info:4:MediaFileInfo "
     "dis_pos:5:DisplayPosition"},
    {"ApiCloseMediaOfUplayerReqPb", "unique_id:1:string"},
    {"ApiSwitchSourceOfUplayerReq",
     "unique_id:1:string play_immed:2:bool media_info:3:MediaFileInfo dis_pos:4:DisplayPosition"},
    {"ApiSetPauseOfUplayerReq", "unique_id:1:string state:2:bool"},
    {"ApiSetSeekOfUplayerReq", "unique_id:1:string seek_ms:2:uint32"},
    {"ApiGetSeekOfUplayerReqPb", "unique_id:1:string"},
    {"ApiGetSeekOfUplayerResp", "unique_id:1:string seek_ms:2:uint32 duration_ms:3:uint32 result:4:bool"},
    {"ApiGetMediaInfoOfUplayerReqPb", "unique_id:1:string"},
    {"GetMediaInfoOfUplayerResp",
     "unique_id:1:string url:2:string width:3:uint32 heigh:4:uint32 duration_ms:5:uint32 result:6:bool"},
    {"ApiUdiskResultReport", "unique_id:1:string url:2:string play_state:3:uint32"},
    {"ApiDeviceSetFanModePb", "mode:1:DeviceFanModeEnum"},
};

// One line per enumeration, in declaration order: "NAME=value" per value.
const Row kEnums[] = {
    {"CardStatusEnum", "OFFLINE=0 ONLINE=1 ONLINE_ERROR=2 UNKNOW_CARD=3 INVAILD_SLOT=4"},
    {"DeviceIdentifyStatusEnum", "DEVICE_IDENTIFY_OK=0 DEVICE_IDENTIFY_ERR=1"},
    {"CardPtPModeEnum", "PTP_MODE_NULL=0 PTP_MODE_MASTER=1 PTP_MODE_SALVE=2"},
    {"NetModeEnum", "BACKUP=0 ALONE=1 RESERVED=2"},
    {"DeviceInterfaceEnum", "DEVICE_NET=0 DEVICE_USB=1 DEVICE_FIBER=2"},
    {"DeviceUsbEnum", "DEV_UDISK=0 DEV_MOUSE=1 DEV_KEYBOARD=2 DEV_UNKNOW=255"},
    {"ShutdownModeEnum", "REBOOT=0 SHUTDOWN=1 SLEEP=2 WAKEUP=3"},
    {"UpgradeStatusEnum", "UPGRADE_STATUS_IDLE=0 UPGRADE_STATUS_ING=1 UPGRADE_STATUS_DONE=2 UPGRADE_STATUS_ERR=255"},
    {"UpgradeTypeEnum",
     "UPGRADE_TYPE_ARM=0 UPGRADE_TYPE_MCU=1 UPGRADE_TYPE_FPGA=2 UPGRADE_TYPE_IC=3 UPGRADE_TYPE_IMAGE=4 "
     "UPGRADE_TYPE_FONT=5 UPGRADE_TYPE_UNKNOW=6"},
    {"DnamicRangConversionModeEnum", "DNAMIC_RANG_CONVERSION_MODE_HIGH=0 DNAMIC_RANG_CONVERSION_MODE_LOW=1"},
    {"SetTimeModeEnum", "SET_SYS=0 SYNC_RTC=1"},
    {"PowerOnModeEnum", "POWER_ON_UNKONW=0 POWER_ON_RUN=1 POWER_ON_WAIT=2 POWER_ON_LAST_STATE=3"},
    {"ExtendInterfaceTypeEnum", "EXTEND_USB2_0=0 EEXTEND_USB3_0=1 EXTEND_NET=2"},
    {"IPCModeEnum",
     "IPC_MODE_MOSAIC=0 IPC_MODE_4_CHANNEL=1 IPC_MODE_16_CHANNEL=2 IPC_MODE_8_CHANNEL=3 IPC_MODE_2_CHANNEL=4"},
    {"IPCStreamStateEnum",
     "IPC_STREAM_STATE_OK=0 IPC_STREAM_STATE_AUDIO_DATA=1 IPC_STREAM_STATE_REQUEST_TIMEOUT=10 "
     "IPC_STREAM_STATE_400_BAD_REQUEST=11 IPC_STREAM_STATE_401_UNAUTHORISED=12 "
     "IPC_STREAM_STATE_403_FORBIDDEN=13 IPC_STREAM_STATE_404_SERVER_NOT_FOUND=14 "
     "IPC_STREAM_STATE_4XX_OTHER_ERROR=15 IPC_STREAM_STATE_5XX_SERVER_ERROR=16 "
     "IPC_STREAM_STATE_DECODER_UNINIT=20 IPC_STREAM_STATE_DECODER_CHANNEL=21 "
     "IPC_STREAM_STATE_DECODER_INIT_PARAMETER=22 IPC_STREAM_STATE_DECODER_OUT_PARAMETER=23 "
     "IPC_STREAM_STATE_UNSUPPORTED_CODEC_FORMAT=24 IPC_STREAM_STATE_UNSUPPORTED_VIDEO_RESOLUTION=25 "
     "IPC_STREAM_STATE_UNSUPPORTED_VIDEO_FRAME_RATE=26 IPC_STREAM_STATE_EXCEEDS_CHANNEL_LIMIT=27 "
     "IPC_STREAM_STATE_EXCEEDS_CODEC_LIMIT=28 IPC_STREAM_STATE_DECODER_INTERNAL_ERROR=29 "
     "IPC_STREAM_STATE_EXCEEDS_MODE_CHANNEL=30 IPC_STREAM_STATE_GET_ONVIF_URL_ERROR=40 "
     "IPC_STREAM_STATE_OTHER_ERROR=41"},
    {"IPCCodecTypeEnum", "IPC_CODEC_TYPE_H264=0 IPC_CODEC_TYPE_H265=1 IPC_CODEC_TYPE_MPEG4=2 IPC_CODEC_TYPE_MJPEG=3"},
    {"IPCPacketFormatEnum", "IPC_PACKET_FORMAT_RTP=0"},
    {"IPCStreamProtoEnum", "IPC_STREAM_PROTO_RTSP=0 IPC_STREAM_PROTO_ONVIF=1 IPC_STREAM_PROTO_GB28181=2"},
    {"MvrStreamModeEnum", "MVR_MODE_FLUENT=0 MVR_MODE_HD=1"},
    {"ItemModeEnum",
     "ITEM_VIDEOCONNECTOR=0 ITEM_NETCONNECTOR=1 ITEM_CLOCK=2 ITEM_HARDWARE=3 ITEM_FLASH=4 ITEM_IC=5 "
     "ITEM_ARM=6 ITEM_INFO=7 ITEM_MCU=8 ITEM_FPGA=9 ITEM_FAN=10 ITEM_POWER=11 ITEM_CP=12 ITEM_MCU_IC=13 "
     "ITEM_DEVICE=14"},
    {"BootTestResultEnum", "TEST_NORMAL=0 TEST_ERROR=1"},
    {"DeviceWorkModeEnum",
     "DEVICE_SWITCH=0 DEVICE_SPLIT=1 DEVICE_ALLINONE_SWITCH=2 DEVICE_ALLINONE_CONTROL=3 DEVICE_PH_CONVER=4 "
     "DEVICE_BYPASS=5"},
    {"DeviceScalerModeEnum", "SCALER_2MAIN_10PIP=0 SCALER_4MAIN_4PIP=1"},
    {"DeviceInitStateEnum", "DEVICE_INIT_START=0 DEVICE_INIT_END=1"},
    {"FramEcode", "FRAME_READ=0 FRAME_WRITE=1"},
    {"ConfigScreenType", "NORMAL_SCREEN=0 QUICK_SCREEN=1"},
    {"FactoryType", "RESERVE_PARA=0 ALL_RESET=1"},
    {"ZqfCfgType", "BACKUP_SOLIDIFY=0"},
    {"UDiskOutputSizeType", "UDISK_OUTPUT_SL=0 UDISK_OUTPUT_DL=1 UDISK_OUTPUT_4K=2"},
    {"UDiskSpecialEffects",
     "RIPPLES_WATER_WAVES=0 LENS_ZOOMING_IN=1 DIRECT_LAUNCH=2 STEREO_FLIPPING=3 LOUVERS=4 "
     "LEFT_RIGHT_ERASING=5 UP_DOWN_ERASE=6 CUBE_ROTATION=7 DISSOLUTION_TRSNSITION=8 GRID_TRANSITION=9 "
     "FAN_SWEEP_TRANSITION=10 SCROLL_TRANSITION=11 FADE_IN_OUT=12 ROTATION_TWIST=13 "
     "HEART_SHAPED_TRANSITION=14 PULL_OUT_CURTAIN=15 PERSPECTIVE_TRIANGLE=16 CIRCULAR_DISAPPEARANCE=17 "
     "RECTANGULAR_BOUNCE=18 STAR_ROTATION=19"},
    {"FileType", "UNSPECIFIED_TYPE=0 VIDEO=1 AUDIO=2 PICTURE=3"},
    {"MediaType", "UNSPECIFIED_MEDIATYPE=0 MEDIA_VIDEO=1 MEDIA_PICTURE=2 MEDIA_VIDEO_PICTURE=3"},
    {"DeviceFanModeEnum", "FAN_MODE_NORMAL=0 FAN_MODE_HIGH=1"},
};

// Looks the schema up by its file name. The tests that use the result check it for null with
// ASSERT_NE before they dereference it.
const FileDescriptor* device_file() { return schema_file("kpx_device.proto"); }

TEST(SchemaDeviceLayout, HeaderAndImports) {
  const FileDescriptor* f = device_file();
  ASSERT_NE(f, nullptr);
  // The one import expected is kpx_public.proto. ApiInterfaceIndexPb, used as a field type
  // throughout kMessages, has no row of its own there because it is not declared in the device
  // schema.
  expect_file_header(f, {"kpx_public.proto"});
}

TEST(SchemaDeviceLayout, MessagesAndEnumerationsInDeclarationOrder) {
  const FileDescriptor* f = device_file();
  ASSERT_NE(f, nullptr);
  // Rows are tied to declaration order, so a message inserted in the middle of the schema needs
  // its row at the same place in kMessages. It also shifts the fixed positions checked in the next
  // test.
  expect_message_rows(f, kMessages);
  expect_enum_rows(f, kEnums);
}

// Repeats selected positions as explicit numbers. Reordering the schema and the row tables
// together would satisfy the row checks but not these.
TEST(SchemaDeviceLayout, StatedPositions) {
  const FileDescriptor* f = device_file();
  ASSERT_NE(f, nullptr);
  // Positions count from zero, so 116 for the last row of kMessages stands for 117 messages, and
  // 32 below for 33 enumerations.
  const std::pair<int, const char*> msgs[] = {
      {0, "ApiCardGetAttribPb"},      {19, "NetInfoPb"},
      {20, "SetDeviceNetInfo"},       {21, "ApiDeviceSetNetInfoPb"},
      {22, "GetDeviceNetInfo"},       {23, "ApiDeviceGetNetInfoPb"},
      {29, "ApiDeviceSetShutdownPb"}, {30, "ApiUpgradeSetFilePb"},
      {31, "ApiUpgradeGetRatePb"},    {32, "UpgradeSubRatePb"},
      {33, "UpgradeUnpackParaPb"},    {34, "UpgradePartRateParaPb"},
      {39, "TimePb"},                 {40, "ApiDeviceSetTimePb"},
      {41, "ApiDeviceGetTimePb"},     {116, "ApiDeviceSetFanModePb"},
  };
  // message_type() takes an index that must lie within the file. The index is added to the failure
  // text, since the names alone would not say which position was wrong.
  for (const auto& [i, name] : msgs) EXPECT_EQ(f->message_type(i)->name(), name) << i;
  const std::pair<int, const char*> enums[] = {
      {0, "CardStatusEnum"},    {3, "NetModeEnum"},     {6, "ShutdownModeEnum"},
      {7, "UpgradeStatusEnum"}, {8, "UpgradeTypeEnum"}, {10, "SetTimeModeEnum"},
      {32, "DeviceFanModeEnum"},
  };
  for (const auto& [i, name] : enums) EXPECT_EQ(f->enum_type(i)->name(), name) << i;
  // The generated index constant follows the declaration order too.
  EXPECT_EQ(NetInfoPb::kIndexInFileMessages, 19);
  // These constants are compiled into the generated classes, while the loops above ask the
  // descriptor at run time. Checking both ties the header to the registered schema.
  EXPECT_EQ(ApiDeviceSetShutdownPb::kIndexInFileMessages, 29);
  EXPECT_EQ(UpgradePartRateParaPb::kIndexInFileMessages, 34);
  EXPECT_EQ(ApiDeviceGetTimePb::kIndexInFileMessages, 41);
  // Enumerations have no such class constant here, so the index is read from the descriptor of the
  // enumeration.
  EXPECT_EQ(SetTimeModeEnum_descriptor()->index(), 10);
}

// Covers by reflection what the "ipc delete packed" row shows in bytes. Only numbers, bools and
// enumerations can be packed.
TEST(SchemaDeviceLayout, RepeatedNumbersArePacked) {
  const auto* d = ApiDeviceIPCStreamDeleteSetPb::descriptor();
  // The lookup uses the schema's spelling of the name and returns null when there is no such
  // field, so a renamed field has to be renamed here too.
  EXPECT_TRUE(d->FindFieldByName("channel_id")->is_packed());
  // Bytes entries each need their own length, so every payload keeps its own tag, as in the "rv
  // payloads" row.
  EXPECT_FALSE(RVCardPayloadReq::descriptor()->FindFieldByName("payload")->is_packed());
}

TEST(SchemaDeviceLayout, ValidityOfEnumerations) {
  // Gapped enumerations accept the listed values only.
  for (int v : {0, 1, 2, 255}) EXPECT_TRUE(DeviceUsbEnum_IsValid(v)) << v;
  // Probes both ends of the gap, 3 and 254, the value just above the maximum, and a negative one.
  // A check for the range 0 to 255 alone would wrongly accept the first three.
  for (int v : {3, 4, 254, 256, -1}) EXPECT_FALSE(DeviceUsbEnum_IsValid(v)) << v;
  for (int v : {0, 1, 2, 255}) EXPECT_TRUE(UpgradeStatusEnum_IsValid(v)) << v;
  // A value in the middle of the gap, 100, is included because it could be mistaken for a
  // percentage held in the neighbouring rate field.
  for (int v : {3, 100, 254, 256}) EXPECT_FALSE(UpgradeStatusEnum_IsValid(v)) << v;
  // The list has four blocks: 0 to 1, 10 to 16, 20 to 30 and 40 to 41. The values tried are the
  // edges of these blocks.
  for (int v : {0, 1, 10, 16, 20, 30, 40, 41}) EXPECT_TRUE(IPCStreamStateEnum_IsValid(v)) << v;
  // These are values just outside the blocks, such as 9 before 10 and 17 after 16, plus 5 and 35
  // from inside gaps.
  for (int v : {2, 5, 9, 17, 19, 31, 35, 39, 42}) EXPECT_FALSE(IPCStreamStateEnum_IsValid(v)) << v;
  EXPECT_EQ(IPCStreamStateEnum_MAX, 41);
  // The array size is the highest value plus one, not the number of names: 42 here for 22 listed
  // states. An array of this size can be indexed by any listed value, with unused slots in the
  // gaps.
  EXPECT_EQ(IPCStreamStateEnum_ARRAYSIZE, 42);
  // Only four values are listed, but the highest is 255, so the size is 256.
  EXPECT_EQ(UpgradeStatusEnum_ARRAYSIZE, 256);
  EXPECT_EQ(DeviceUsbEnum_MAX, 255);

  // Contiguous ones: range and bounds as stated.
  EXPECT_TRUE(CardPtPModeEnum_IsValid(2));
  // The same 3 is written by the "ptp mode off list" row. IsValid says whether a number is listed;
  // it does not decide what a message can carry, so receivers have to ask it themselves.
  EXPECT_FALSE(CardPtPModeEnum_IsValid(3));
  EXPECT_EQ(CardPtPModeEnum_MIN, 0);
  EXPECT_EQ(CardPtPModeEnum_MAX, 2);
  // Without gaps and starting at 0, the size equals the number of values, here three.
  EXPECT_EQ(CardPtPModeEnum_ARRAYSIZE, 3);
  EXPECT_FALSE(IPCModeEnum_IsValid(5));
  // With a single value the maximum equals the minimum, 0.
  EXPECT_EQ(IPCPacketFormatEnum_MAX, 0);
  // BACKUP_SOLIDIFY is the only listed value, so even 1 is rejected, although the "zqf off list"
  // row sends it.
  EXPECT_FALSE(ZqfCfgType_IsValid(1));
  EXPECT_EQ(UDiskSpecialEffects_MAX, 19);
  EXPECT_EQ(UDiskSpecialEffects_ARRAYSIZE, 20);
  // 20 equals the array size, so it is the first index past the end as well as the first unlisted
  // effect.
  EXPECT_FALSE(UDiskSpecialEffects_IsValid(20));
  EXPECT_EQ(DeviceWorkModeEnum_ARRAYSIZE, 6);
  // 9 also appears in the reparse table, where ApiDeviceSetModePb reads 08 09 and writes it back
  // unchanged.
  EXPECT_FALSE(DeviceWorkModeEnum_IsValid(9));
  EXPECT_FALSE(FactoryType_IsValid(7));
  EXPECT_EQ(MediaType_ARRAYSIZE, 4);
}

}  // namespace
