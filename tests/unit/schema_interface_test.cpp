// Interface schema file: wire encodings and the shape of the registered file.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kpx_interface.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;
using google::protobuf::util::MessageDifferencer;

// The 4K60 timing the connector reports fall back to.
void uhd60(ResolutionTimingPb* t) {
  // Horizontally, display, front and sync take 3840 + 176 + 88 = 4104 of the 4400 total, and the
  // remaining 296 has no field of its own. Vertically it is 2160 + 8 + 10 = 2178 of 2250, leaving
  // 72. Changing any value here also means changing kUhd60Hex, which spells out the same eleven
  // fields.
  t->set_h_total(4400);
  t->set_h_display(3840);
  t->set_h_front(176);
  t->set_h_sync(88);
  t->set_h_polarity(1);
  t->set_v_total(2250);
  t->set_v_display(2160);
  t->set_v_front(8);
  t->set_v_sync(10);
  t->set_v_polarity(1);
  // A rate of 60 is stored as 6000 here, and the preset rows use the same scale for their frame
  // value. The cvt rows further down pass a plain 60, so the two kinds of row are not
  // interchangeable.
  t->set_refresh(6000);
}

// The 28 bytes that uhd60() must encode to, kept without an outer tag so that rows can use them
// alone or behind a field header. A row that embeds them has to write the length 1C (28) itself.
// Example: 4400 is 34 * 128 + 48, so its varint is B0 (48 with the continuation bit) followed by
// 22 (34).
const char* kUhd60Hex =
    "08 B0 22 10 80 1E 18 B0 01 20 58 28 01 30 CA 11 38 F0 10 40 08 48 0A 50 01 58 F0 2E";

// Nine bytes, to be appended after a first byte that the row supplies. A negative int32 is
// sign-extended to 64 bits before encoding, so from bit 7 upward all bits are ones for every value
// from -128 to -1, and the tail is the same for all of them. Only the first byte differs: FF for
// -1, FD for -3.
const char* kTen = "FF FF FF FF FF FF FF FF 01";  // tail of the ten-byte varint of -1

// Builds the rows that the golden vector test feeds to expect_golden: a label, a builder for the
// message and the expected bytes in hex. Three proto3 rules explain most of them: a singular
// scalar equal to its default writes nothing, a submessage that has been touched writes its tag
// and length even when empty, and fields come out by number, not by the order of the setter calls.
// Editing a nested value means recomputing every enclosing length by hand.
std::vector<Golden> golden_table() {
  // A std::string copy is needed because rows join it to string literals with +, which does not
  // work between two char pointers.
  const std::string ten = kTen;
  return {
      // connector information, timings, EDID
      {"connector report with fallback timing", make<ApiInterfaceGetConnectorInfoPb>([](auto& m) {
         // Connector 0 is the default and leaves no bytes, so the interface shrinks to 08 01
         // behind the header 0A 02. The row also pins that the three parts follow each other as
         // fields 1, 2 and 5, with tags 0A, 10 and 2A.
         at(m.mutable_interface(), 1, 0);
         m.set_stable(SOURCE_TURE);
         uhd60(m.mutable_timing());
       }),
       std::string("0A 02 08 01 10 01 2A 1C ") + kUhd60Hex},
      {"connector stable outside its enumeration",
       make<ApiInterfaceGetConnectorInfoPb>([](auto& m) { m.set_stable(static_cast<SourceStableEnum>(7)); }),
       "10 07"},
      {"fallback timing alone", make<ResolutionTimingPb>([](auto& m) { uhd60(&m); }), kUhd60Hex},
      {"preset 1080p60 on connector 1", make<ApiInterfaceSetResolutionPresetPb>([](auto& m) {
         // Here the slot is the zero that disappears, leaving 10 01 for the connector. The element
         // length 0F is 15: four bytes for the interface with its header, two for the resolution
         // header and nine for its content. In the content, 1920 becomes 80 0F, 1080 becomes B8 08
         // and 6000 becomes F0 2E.
         auto* e = m.add_resolution_arr();
         at(e->mutable_interface(), 0, 1);
         e->mutable_resolution()->set_h(1920);
         e->mutable_resolution()->set_v(1080);
         e->mutable_resolution()->set_frame(6000);
       }),
       "0A 0F 0A 02 10 01 12 09 08 80 0F 10 B8 08 18 F0 2E"},
      {"preset 2160p60 on slot 0 connector 0", make<ApiInterfaceSetResolutionPresetPb>([](auto& m) {
         auto* e = m.add_resolution_arr();
         // With slot and connector both zero the interface has no content, yet it stays on the
         // wire as 0A 00 because it was set. A receiver can therefore tell "slot 0, connector 0"
         // from "no interface given". The element is 0D (13) bytes, two fewer than in the row
         // above.
         at(e->mutable_interface(), 0, 0);
         e->mutable_resolution()->set_h(3840);
         e->mutable_resolution()->set_v(2160);
         e->mutable_resolution()->set_frame(6000);
       }),
       "0A 0D 0A 00 12 09 08 80 1E 10 F0 10 18 F0 2E"},
      {"detailed 1080p60 timing", make<ApiInterfaceSetResolutionTimingPb>([](auto& m) {
         // The timing is 1B (27) bytes here against 28 for the 4K one. The difference is the front
         // value: 88 fits in a single varint byte, while 176 is above 127 and needs two.
         at(m.mutable_interface(), 1, 2);
         auto* t = m.mutable_timing();
         t->set_h_total(2200);
         t->set_h_display(1920);
         t->set_h_front(88);
         t->set_h_sync(44);
         t->set_h_polarity(1);
         t->set_v_total(1125);
         t->set_v_display(1080);
         t->set_v_front(4);
         t->set_v_sync(5);
         t->set_v_polarity(1);
         t->set_refresh(6000);
       }),
       "0A 04 08 01 10 02 12 1B 08 98 11 10 80 0F 18 58 20 2C 28 01 30 E5 08 38 B8 08 40 04 48 05 50 01 58 "
       "F0 2E"},

      // timing evaluation
      {"evaluation result with only an empty error",
       make<EvaluationResp>([](auto& m) { m.mutable_err(); }), "A2 06 00"},
      {"thumb evaluation with all-zero timing", make<ThumbTimingEvaluation>([](auto& m) { m.mutable_thumbtiming(); }),
       "12 00"},
      {"thumb width limits of 1080p60", make<ThumbTimingEvaluationPb>([](auto& m) {
         // The element length 1E (30) is the sum of 2 for the tag name, 11 for the nested timing,
         // 2 each for colour space and depth, 5 and 6 for the two bandwidths, and 2 for the ignore
         // flag.
         auto* e = m.add_thumbtimingevaluations();
         e->set_tagname(THUMB_WIDTH);
         // Writing zero to a scalar without presence is the same as not touching it, so the nested
         // timing starts at tag 10 (field 2) and is nine bytes long.
         e->mutable_thumbtiming()->set_interlaced(0);
         e->mutable_thumbtiming()->set_frame(6000);
         e->mutable_thumbtiming()->set_width(1920);
         e->mutable_thumbtiming()->set_height(1080);
         e->set_colorspace(COLOR_RGB444);
         e->set_colordepth(COLOR_DEPTH8);
         // Varint length grows with each further 7 bits. 25000000 lies between 2^21 and 2^28 and
         // takes four bytes (C0 F0 F5 0B), while 594000000 is above 2^28 and takes five (80 F1 9E
         // 9B 02).
         e->set_thumbminbandwidth(25000000);
         e->set_thumbmaxbandwidth(594000000);
         e->set_ignorecolordepth(1);
       }),
       "0A 1E 08 04 12 09 10 F0 2E 18 80 0F 20 B8 08 18 03 20 01 28 C0 F0 F5 0B 30 80 F1 9E 9B 02 38 01"},
      {"evaluation reply 3840..800", make<EvaluationRespPb>([](auto& m) {
         // 3840 is 30 * 128, which gives 80 1E, and 800 is 6 * 128 + 32, which gives A0 06. With
         // one tag byte each, the element has six bytes.
         auto* r = m.add_arr();
         r->set_tagvaluemax(3840);
         r->set_tagvaluemin(800);
       }),
       "0A 06 08 80 1E 10 A0 06"},
      {"thumb tag outside its enumeration",
       make<ThumbTimingEvaluation>([](auto& m) { m.set_tagname(static_cast<thumbTagNameEnum>(9)); }), "08 09"},

      // output-port index and sender port status
      {"output port 3 virtual", make<ApiOutInterfaceIndexPb>([](auto& m) {
         // The port and the mode sit beside the nested interface index in this message, not inside
         // it, so their tags 10 and 18 follow after the four bytes of the index.
         at(m.mutable_interface(), 1, 2);
         m.set_port(3);
         m.set_netportmode(VIRTUAL_NETPORT);
       }),
       "0A 04 08 01 10 02 10 03 18 01"},
      {"fiber link two levels deep", make<ApiInterfaceGetSenderFiberInfoPb>([](auto& m) {
         // The field named interface holds a port message, which in turn has its own field named
         // interface with slot and connector. That is why the accessor is called twice, and why
         // the bytes nest as 0A 08 around 0A 04. The last 10 01 belongs to the outer message and
         // is the link flag, although tag 10 also occurs at both inner levels.
         at(m.mutable_interface()->mutable_interface(), 2, 1);
         m.mutable_interface()->set_port(4);
         m.set_link(true);
       }),
       "0A 08 0A 04 08 02 10 01 10 04 10 01"},
      {"eth mode in own field",
       make<ApiInterfaceGetSenderEthInfoPb>([](auto& m) { m.set_netportmode(VIRTUAL_NETPORT); }), "18 01"},
      {"eth mode inside the port", make<ApiInterfaceGetSenderEthInfoPb>([](auto& m) {
         // The mode exists twice under the same field number 3: in the report itself and in its
         // nested port message. Both write 18 01, and only the 0A 02 wrapper shows which one was
         // meant. The row above covers the outer field, so swapping the two accessors would be
         // noticed.
         m.mutable_interface()->set_netportmode(VIRTUAL_NETPORT);
       }),
       "0A 02 18 01"},
      {"eth run state with empty port",
       make<ApiInterfaceGetSenderEthTmrInfoPb>([](auto& m) { m.mutable_interface(); }), "0A 00"},
      {"eth run state without port", make<ApiInterfaceGetSenderEthTmrInfoPb>([](auto&) {}), ""},
      {"run state outside its enumeration",
       make<ApiInterfaceGetSenderEthTmrInfoPb>([](auto& m) { m.set_runstate(static_cast<RunStateEnum>(7)); }),
       "10 07"},

      // SDP files and IP streams
      {"sdp source ip and port", make<SdpInfo>([](auto& m) {
         // Strings are written as a length and their raw characters, eight of them here. The port
         // 5004 is 39 * 128 + 12, which encodes as 8C 27.
         m.set_srcip("10.0.0.1");
         m.set_port(5004);
       }),
       "1A 08 31 30 2E 30 2E 30 2E 31 20 8C 27"},
      {"sdp all fields in number order", make<SdpInfo>([](auto& m) {
         // Every field is given a tiny value so that the four tags 0A, 12, 1A and 20 are easy to
         // see in sequence. It also pins that destination is field 2 and source is field 3; both
         // are strings, so a swap would otherwise still parse.
         m.mutable_interface()->set_slot(1);
         m.set_dstip("a");
         m.set_srcip("b");
         m.set_port(1);
       }),
       "0A 02 08 01 12 01 61 1A 01 62 20 01"},
      {"sdp list with one empty message", make<SdpInfoPb>([](auto& m) { m.add_arr(); }), "0A 00"},
      {"sdp message with empty backup port", make<SdpMessage>([](auto& m) { m.mutable_backup_port(); }), "12 00"},
      {"source advanced settings", make<SourceInfoAdvanceConfig>([](auto& m) {
         // The automatic colour space is number 255, which needs two varint bytes (FF 01), whereas
         // depth 10 is stored as the number 10 itself (0A). Fields 4, 6 and 7 stay at zero and are
         // skipped, so tag 28 follows directly after 18 and 40 follows after 28.
         m.set_colorspace(SPACE_AUTO);
         m.set_colordepth(DEPTH_10);
         m.set_interlaced(true);
         m.set_color_gamut(3);
       }),
       "18 FF 01 28 0A 40 01 48 03"},

      // CVT timing and de-interlacing
      {"cvt request", make<ApiInterGetCvtTimingPb>([](auto& m) {
         // The resolution message is the one used by the presets, but its frame value is 60 here
         // and fits in one byte (3C). That makes the nested length 8 instead of 9.
         m.mutable_interface()->set_slot(1);
         m.mutable_resolution()->set_h(1920);
         m.mutable_resolution()->set_v(1080);
         m.mutable_resolution()->set_frame(60);
       }),
       "0A 02 08 01 12 08 08 80 0F 10 B8 08 18 3C"},
      {"de-interlacing on and off", make<ApiInterfaceSetDeInterlacingEnablePb>([](auto& m) {
         // Two entries show how a switch is turned off on the wire: the enabled entry ends in 10
         // 01 and has 8 bytes, while the disabled one has only its interface and 6 bytes. A reader
         // must treat the missing flag as false.
         auto* on = m.add_arr();
         at(on->mutable_interface(), 1, 1);
         on->set_enable(true);
         at(m.add_arr()->mutable_interface(), 1, 2);
       }),
       "0A 08 0A 04 08 01 10 01 10 01 0A 06 0A 04 08 01 10 02"},
      {"interface timing refresh only", make<InterfaceResolutionTimingPb>([](auto& m) {
         // Refresh is field 11, so its tag is 11 * 8 = 88 (58 in hex), which still fits in a
         // single byte. All ten fields before it are zero and absent.
         m.mutable_interface()->set_slot(1);
         m.mutable_timing()->set_refresh(60);
       }),
       "0A 02 08 01 12 02 58 3C"},
      {"cvt timing present and empty", make<ApiInterfaceGetCvtTimingInfoPb>([](auto& m) { m.mutable_timing(); }),
       "0A 00"},
      {"cvt timing absent", make<ApiInterfaceGetCvtTimingInfoPb>([](auto&) {}), ""},

      // image quality and colour
      {"saturation -1", make<ImageQualityPb>([](auto& m) { m.set_saturation(-1); }), "48 FF " + ten},
      {"saturation -100", make<ImageQualityPb>([](auto& m) { m.set_saturation(-100); }),
       "48 9C FF FF FF FF FF FF FF FF 01"},
      {"black level signed", make<BlacklevelInfoPb>([](auto& m) {
         // These fields are plain int32 and not zigzag encoded, so -1 costs ten bytes while the
         // positive 5 beside it costs one. Declaring them as sint32 would turn -1 into 01 and
         // break this row.
         m.set_s_w_data(-1);
         m.set_s_red(5);
       }),
       "08 FF " + ten + " 10 05"},
      {"only an empty black level", make<InterfaceSetImageQualityPb>([](auto& m) { m.mutable_blacklevel(); }),
       "1A 00"},
      {"colour depth 10 YUV", make<InterfaceSetColourPb>([](auto& m) {
         // The depth enumeration is numbered by its bit count, so 10 appears as 0A. The space
         // value 1 follows under field 2.
         at(m.mutable_interface(), 1, 2);
         m.mutable_colour()->set_depth(DEPTH_10);
         m.mutable_colour()->set_space(SPACE_YUV);
       }),
       "0A 04 08 01 10 02 12 04 08 0A 10 01"},
      {"two empty colour entries", make<ApiInterfaceSetColourPb>([](auto& m) {
         // Elements of a repeated message field are written even when they have no content. Two
         // untouched entries give two separate 0A 00 records, so the element count survives the
         // round trip.
         m.add_arr();
         m.add_arr();
       }),
       "0A 00 0A 00"},

      // position colour and cutout
      {"position x -1", make<InterfacePosPb>([](auto& m) { m.set_x(-1); }), "10 FF " + ten},
      {"position -3,7 on slot 1", make<InterfacePosPb>([](auto& m) {
         // The low seven bits of -3 are 7D, which becomes FD with the continuation bit, and the
         // shared nine-byte tail completes the ten-byte varint. Field 3 follows directly after it.
         m.mutable_interface()->set_slot(1);
         m.set_x(-3);
         m.set_y(7);
       }),
       "0A 02 08 01 10 FD " + ten + " 18 07"},
      {"single position x -3", make<ApiInterfacePosPb>([](auto& m) { m.mutable_pos()->set_x(-3); }),
       "0A 0B 10 FD " + ten},
      {"position colour", make<ApiInterfaceGetPosRGBPb>([](auto& m) {
         // The zero in the middle is dropped, so tag 08 is followed by tag 18 with no 10 in
         // between. 255 and 128 both need two bytes, FF 01 and 80 01.
         m.set_r(255);
         m.set_g(0);
         m.set_b(128);
       }),
       "08 FF 01 18 80 01"},
      {"cutout enable and hdr flag", make<InterfaceSetCutoutInfoPb>([](auto& m) {
         // The flag in field 6 is a uint32 and not a bool, although 1 looks the same for both on
         // the wire. Only the field table further down tells the two declarations apart.
         m.set_enable(true);
         m.set_hdr_flag(1);
       }),
       "18 01 30 01"},
      {"cutout type 2 with empty hue", make<InterfaceSetCutoutInfoPb>([](auto& m) {
         // The type is a bare uint32 here, not an enumeration. Touching the hue message without
         // filling it still writes 2A 00, so a receiver sees which group was chosen even when all
         // its values are zero.
         m.set_cutouttype(2);
         m.mutable_hue();
       }),
       "10 02 2A 00"},
      {"smart cutout pick red",
       make<InterfaceSetCutoutInfoPb>([](auto& m) { m.mutable_smart()->set_pick_r(255); }), "3A 03 18 FF 01"},
      {"hue cutout pick blue", make<HueCutoutPb>([](auto& m) { m.set_pick_b(300); }), "58 AC 02"},

      // test pattern, FTB, MVR mode
      {"ftb 500 on", make<InterfaceSetFTBPb>([](auto& m) {
         // 500 is 3 * 128 + 116, so it encodes as F4 03. The duration is field 2 and the switch is
         // field 3, which places the time before the enable flag whatever the order of the calls.
         at(m.mutable_interface(), 1, 2);
         m.set_time(500);
         m.set_enable(true);
       }),
       "0A 04 08 01 10 02 10 F4 03 18 01"},
      {"ftb enable only", make<InterfaceSetFTBPb>([](auto& m) { m.set_enable(true); }), "18 01"},
      {"mvr mode 3 off", make<ApiInterfaceSetMVRModePb>([](auto& m) { m.set_mvr_mode(3); }), "10 03"},
      {"mvr on mode 0", make<ApiInterfaceSetMVRModePb>([](auto& m) { m.set_enable(true); }), "08 01"},
      {"test pattern grid 300", make<InterfaceSetTestPatternPb>([](auto& m) { m.set_grid(300); }), "68 AC 02"},
      {"test pattern on connector 3", make<InterfaceSetTestPatternPb>([](auto& m) {
         // Fields 4 to 12 are zero and leave a gap, so tag 18 of field 3 is followed directly by
         // 68, the tag of field 13 (13 * 8 = 104).
         at(m.mutable_interface(), 0, 3);
         m.set_enable(true);
         m.set_testpattern(2);
         m.set_grid(1);
       }),
       "0A 02 10 03 10 01 18 02 68 01"},
      {"test pattern list of one default item",
       make<ApiInterfaceSetTestPatternPb>([](auto& m) { m.add_arr(); }), "0A 00"},
      {"test pattern empty list", make<ApiInterfaceSetTestPatternPb>([](auto&) {}), ""},

      // HDCP
      {"hdcp test pattern mvr", make<InterfaceSetHdcpTestPatternPb>([](auto& m) {
         // In this message the interface is field 3, behind the switch and the type, while most of
         // its neighbours have it as field 1. Its tag is therefore 1A and not 0A.
         m.set_enable(true);
         m.set_type(HDCP_INTERFACE_TYPE_MVR);
         at(m.mutable_interface(), 0, 5);
         m.set_mvr_layer_handle(7);
       }),
       "08 01 10 01 1A 02 10 05 20 07"},
      {"hdcp test pattern interface only",
       make<InterfaceSetHdcpTestPatternPb>([](auto& m) { at(m.mutable_interface(), 2, 1); }), "1A 04 08 02 10 01"},
      {"hdcp interface type outside its enumeration",
       make<InterfaceSetHdcpTestPatternPb>([](auto& m) { m.set_type(static_cast<HDCP_INTERFACE_TYPE>(2)); }),
       "10 02"},
      {"hdcp type 2.2", make<InterfaceSetHdcpTypePb>([](auto& m) {
         // The enumeration numbers do not follow the protocol versions in their names: 2.2 is
         // number 3, 1.3 is 2 and 1.4 is 1. The byte 03 here pins the first of these.
         at(m.mutable_interface(), 1, 0);
         m.set_type(HDCP_2_2);
       }),
       "0A 02 08 01 10 03"},
      {"hdcp data empty", make<InterfaceSetHDCPPb>([](auto& m) {
         // An index of zero cannot be told apart from an index that was never set, because both
         // leave field 1 out. What remains is the type, number 2 for HDCP_1_3.
         m.set_hdcp_index(0);
         m.set_hdcp_type(HDCP_1_3);
         m.set_hdcp_data("");
       }),
       "10 02"},
      {"hdcp data raw octets", make<InterfaceSetHDCPPb>([](auto& m) {
         m.set_hdcp_type(HDCP_1_3);
         // The explicit length 3 is required because the second octet is zero: built from the bare
         // literal, the string would end after FF. The row proves that a bytes field carries a
         // zero octet and values above 7F unchanged.
         m.set_hdcp_data(std::string("\xFF\x00\x80", 3));
       }),
       "10 02 1A 03 FF 00 80"},
      {"hdcp get index 1 type 1.4", make<ApiInterfaceGetHDCPPb>([](auto& m) {
         // This request shares field numbers 1 and 2 with the message that sets the data, so both
         // give 08 01 10 01 when no data is present. The bytes alone do not reveal which of the
         // two was sent.
         m.set_hdcp_index(1);
         m.set_hdcp_type(HDCP_1_4);
       }),
       "08 01 10 01"},
      {"hdcp data without data", make<InterfaceSetHDCPPb>([](auto& m) {
         // The data field is never touched and leaves no trace, so the result is identical to the
         // get request in the row above.
         m.set_hdcp_index(1);
         m.set_hdcp_type(HDCP_1_4);
       }),
       "08 01 10 01"},

      // genlock and work mode
      {"phase offset -0.0", make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_phaseoffset(-0.0f); }),
       "35 00 00 00 80"},
      {"phase offset +0.0", make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_phaseoffset(0.0f); }), ""},
      {"phase offset 1.5", make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_phaseoffset(1.5f); }),
       "35 00 00 C0 3F"},
      {"genlock type inside",
       make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_type(INTERFACETYPE_INSIDE); }), "18 80 C8 01"},
      {"genlock type unknown",
       make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_type(INTERFACETYPE_UNKNOW); }), "18 FF FF 03"},
      {"genlock type 6", make<ApiInterfaceSetGenlockInfoPb>([](auto& m) { m.set_type(static_cast<InterfaceType>(6)); }),
       "18 06"},
      {"genlock settings", make<ApiInterfaceSetGenlockInfoPb>([](auto& m) {
         // The elements of this list are interface indexes themselves, without a wrapping entry
         // message. Each one is therefore a single record, 0A 02 08 01 and 0A 02 08 02, in the
         // order of the add calls.
         m.add_arr()->set_slot(1);
         m.add_arr()->set_slot(2);
         at(m.mutable_source(), 1, 2);
         // Number 513 is 4 * 128 + 1 and encodes as 81 04. Large enumeration numbers cost as many
         // bytes as any other varint.
         m.set_type(INTERFACETYPE_GENLOCK_LOOP);
         m.set_enable(true);
         m.set_freq(50);
       }),
       "0A 02 08 01 0A 02 08 02 12 04 08 01 10 02 18 81 04 20 01 28 32"},
      {"work mode backup, capacity invalid", make<InterfaceSetModePb>([](auto& m) {
         // The call is made only for its side effect: it marks the interface as present, which
         // writes 0A 00. Its result is not needed, but without the call the expected bytes would
         // begin at 10 03.
         m.mutable_interface();
         m.set_workmode(WORK_MODE_BACKUP);
         // This member is number 255, not the next number in the sequence, so it takes two bytes
         // (FF 01). The copy id in field 3 stays zero and is absent.
         m.set_capacitymode(CAPACITY_MODE_UNVALID);
       }),
       "0A 00 10 03 20 FF 01"},

      // HDR
      {"hdr enable", make<ApiInterfaceSetHdrEnablePb>([](auto& m) { m.set_enable(true); }), "08 01"},
      {"hdr disable", make<ApiInterfaceSetHdrEnablePb>([](auto& m) { m.set_enable(false); }), ""},
      {"hdr with empty hdr10", make<InterfaceSetHdrPb>([](auto& m) { m.mutable_hdr10(); }), "12 00"},
      {"hdr without groups", make<InterfaceSetHdrPb>([](auto&) {}), ""},
      {"hdr control mode 1", make<ControlHdrPb>([](auto& m) { m.set_mode(1); }), "50 01"},
      {"hdr control peak luminance",
       make<InterfaceSetHdrPb>([](auto& m) { m.mutable_control_pra()->set_peak_luminance(1000); }), "2A 03 40 E8 07"},
      {"hdr list with sdr gamma",
       make<ApiInterfaceSetHdrPb>([](auto& m) { m.add_arr()->mutable_sdr()->set_gamma(22); }), "0A 04 22 02 08 16"},
      {"hlg grade 9", make<InterfaceSetHLG>([](auto& m) { m.set_grade(9); }), "10 09"},

      // background colour, MVR cutout position, no-VS
      {"colour info", make<InterfaceColorInfoPb>([](auto& m) {
         // The enable flag occupies field 1 here, which shifts the three colour values to fields
         // 2, 3 and 4. In the position colour message above they are fields 1 to 3, so the two
         // layouts must not be mixed up.
         m.set_enable(true);
         m.set_r(255);
         m.set_g(0);
         m.set_b(128);
       }),
       "08 01 10 FF 01 20 80 01"},
      {"background with empty no-signal colour", make<InterfaceSetBackgroundColorPb>([](auto& m) {
         // This row and the next differ only in the call that touches the no-signal colour. Its
         // presence adds 1A 00 at the end, although an empty colour has the same field values as
         // an absent one.
         at(m.mutable_interface(), 1, 2);
         m.mutable_background()->set_enable(true);
         m.mutable_background()->set_r(255);
         m.mutable_nosignal();
       }),
       "0A 04 08 01 10 02 12 05 08 01 10 FF 01 1A 00"},
      {"background without no-signal colour", make<InterfaceSetBackgroundColorPb>([](auto& m) {
         // The counterpart without the no-signal colour. If the encoder treated an empty
         // submessage as unset, this row and the one above would produce the same bytes.
         at(m.mutable_interface(), 1, 2);
         m.mutable_background()->set_enable(true);
         m.mutable_background()->set_r(255);
       }),
       "0A 04 08 01 10 02 12 05 08 01 10 FF 01"},
      {"only an empty no-signal colour",
       make<InterfaceSetBackgroundColorPb>([](auto& m) { m.mutable_nosignal(); }), "1A 00"},
      {"background list in order", make<ApiInterfaceSetBackgroundColorPb>([](auto& m) {
         // The entries keep the order in which they were added. The first has only an interface
         // and takes 4 bytes; the second takes 0B (11), six for its interface and five for a
         // background whose only value is the 255 in field 4.
         at(m.add_arr()->mutable_interface(), 1, 0);
         auto* e = m.add_arr();
         at(e->mutable_interface(), 1, 1);
         e->mutable_background()->set_b(255);
       }),
       "0A 04 0A 02 08 01 0A 0B 0A 04 08 01 10 01 12 03 20 FF 01"},
      {"mvr cutout position", make<ApiSetMvrCutoutPosPb>([](auto& m) {
         at(m.mutable_interface(), 0, 1);
         m.set_x(1920);
         // A y of zero is not written, so the receiver cannot tell it from a y that was left out.
         // The next row sets only y and shows its own tag, 18.
         m.set_y(0);
         m.set_enable(true);
       }),
       "0A 02 10 01 10 80 0F 20 01"},
      {"mvr cutout y only", make<ApiSetMvrCutoutPosPb>([](auto& m) { m.set_y(1080); }), "18 B8 08"},
      {"no-vs list", make<ApiInterfaceSetNoVSPb>([](auto& m) {
         // The list wraps an entry, which wraps the interface, so each level adds a tag and a
         // length: 0A 08, then 0A 04, then the slot and connector. The flag 10 01 belongs to the
         // entry.
         auto* e = m.add_arr();
         at(e->mutable_interface(), 2, 5);
         e->set_enable(true);
       }),
       "0A 08 0A 04 08 02 10 05 10 01"},

      // mapping, mosaic, freeze, rotation, sync
      {"freeze before interface", make<InterfaceSetFreezePb>([](auto& m) {
         // The freeze flag is field 1 and the interface is field 2 in this message, the reverse of
         // most entries. Code that handles such messages by position and not by tag would mix up
         // the two.
         m.set_freeze(true);
         at(m.mutable_interface(), 1, 2);
       }),
       "08 01 12 04 08 01 10 02"},
      {"rotate 90", make<InterfaceSetRotatePb>([](auto& m) {
         // Three different field orders meet here: the angle is field 1, the switch field 2 and
         // the interface field 3. An angle of 90 fits in one byte (5A), while the 270 of the next
         // row needs two (8E 02).
         m.set_angle(90);
         m.set_enable(true);
         at(m.mutable_interface(), 0, 3);
       }),
       "08 5A 10 01 1A 02 10 03"},
      {"rotate 270 only", make<InterfaceSetRotatePb>([](auto& m) { m.set_angle(270); }), "08 8E 02"},
      {"mapping", make<InterfaceSetMappingPb>([](auto& m) {
         // Two fields of this message share the same index type: the interface in field 1 and the
         // info in field 4. They differ only by tag, 0A against 22, so setting the wrong one would
         // still give a message that parses.
         at(m.mutable_interface(), 1, 1);
         m.set_enable(true);
         m.mutable_pos()->set_w(1920);
         m.mutable_pos()->set_h(1080);
         at(m.mutable_info(), 2, 0);
       }),
       "0A 04 08 01 10 01 10 01 1A 06 08 80 0F 10 B8 08 22 02 08 02"},
      {"mapping info only", make<InterfaceSetMappingPb>([](auto& m) { at(m.mutable_info(), 0, 3); }), "22 02 10 03"},
      {"mosaic position x -1", make<ApiInterfaceMosaicPosPb>([](auto& m) { m.mutable_pos()->set_x(-1); }),
       "12 0B 18 FF " + ten},
      {"mosaic handle and enable", make<ApiInterfaceSetMosaicPb>([](auto& m) {
         // No position is added, and an empty repeated field writes nothing at all, not even a
         // zero length. The message therefore starts at field 2, the handle.
         m.set_handle(7);
         m.set_enable(true);
       }),
       "10 07 18 01"},
      {"sync with empty reference", make<ApiInterfaceSetSyncPb>([](auto& m) {
         // The list elements are interface indexes, as in the genlock settings. The reference is
         // touched but left empty, which adds 12 00 and so names slot 0, connector 0 as the
         // reference.
         at(m.add_arr(), 1, 1);
         at(m.add_arr(), 1, 2);
         m.mutable_reference();
       }),
       "0A 04 08 01 10 01 0A 04 08 01 10 02 12 00"},
      {"sync without reference", make<ApiInterfaceSetSyncPb>([](auto& m) {
         // The same list with no reference at all. The missing 12 00 is the only difference from
         // the row above, and it is what tells "no reference" from "the zero interface is the
         // reference".
         at(m.add_arr(), 1, 1);
         at(m.add_arr(), 1, 2);
       }),
       "0A 04 08 01 10 01 0A 04 08 01 10 02"},

      // AOI and feathering
      {"aoi in number order", make<InterfaceAoiPb>([](auto& m) {
         // The setter calls pass 1, 2, 3, 4 in the order w, h, x, y, but the field numbers are w
         // 1, x 2, h 3 and y 4. The bytes therefore show the values as 1, 3, 2, 4. Assuming that h
         // is field 2 would exchange two values without any parse error.
         m.set_w(1);
         m.set_h(2);
         m.set_x(3);
         m.set_y(4);
         m.set_enable(true);
       }),
       "08 01 10 03 18 02 20 04 28 01"},
      {"aoi h only", make<InterfaceAoiPb>([](auto& m) { m.set_h(5); }), "18 05"},
      {"aoi 1080p at origin", make<InterfaceAoiPb>([](auto& m) {
         // With x and y left at zero, tag 08 is followed by tag 18, because h is field 3. The flag
         // in field 5 closes the record with 28 01.
         m.set_w(1920);
         m.set_h(1080);
         m.set_enable(true);
       }),
       "08 80 0F 18 B8 08 28 01"},
      {"feather left enabled", make<InterfaceFeatherPb>([](auto& m) { m.mutable_left()->set_enable(true); }),
       "1A 02 08 01"},
      {"feather empty top", make<InterfaceFeatherPb>([](auto& m) { m.mutable_top(); }), "0A 00"},
      {"feather no edge", make<InterfaceFeatherPb>([](auto&) {}), ""},
      {"adv settings", make<ApiInterfaceSetAdvPb>([](auto& m) {
         // The entry length 18 is hexadecimal, so it stands for 24 bytes: 6 for the interface, 10
         // for the area with its header and 8 for the feather part with its header. Inside the
         // latter, the right edge is field 4 and carries the tag 22.
         auto* e = m.add_arr();
         at(e->mutable_interface(), 1, 2);
         e->mutable_aoi()->set_w(1920);
         e->mutable_aoi()->set_h(1080);
         e->mutable_aoi()->set_enable(true);
         e->mutable_feather()->mutable_right()->set_enable(true);
         e->mutable_feather()->mutable_right()->set_width(32);
       }),
       "0A 18 0A 04 08 01 10 02 12 08 08 80 0F 18 B8 08 28 01 1A 06 22 04 08 01 10 20"},

      // factory test, status, backup
      {"factory test output", make<FactoryTestInterfacePb>([](auto& m) { m.set_type(INTERFACETYPE_OUTPUT); }),
       "10 04"},
      {"factory test unknown", make<FactoryTestInterfacePb>([](auto& m) { m.set_type(INTERFACETYPE_UNKNOW); }),
       "10 FF FF 03"},
      {"factory test config one input", make<ApiFactoryTestInterfaceConfigPb>([](auto& m) {
         // Three levels are created by one chain of calls: the outer message, the info and one
         // list element. The input type is number 2, so the innermost bytes are 10 02, wrapped
         // twice with the lengths 02 and 04.
         m.mutable_info()->add_interface_arr()->set_type(INTERFACETYPE_INPUT);
       }),
       "0A 04 0A 02 10 02"},
      {"factory test config empty info", make<ApiFactoryTestInterfaceConfigPb>([](auto& m) { m.mutable_info(); }),
       "0A 00"},
      {"factory test config without info", make<ApiFactoryTestInterfaceConfigPb>([](auto&) {}), ""},
      {"factory result serial", make<FactoryTestResultPb>([](auto& m) { m.set_sn_data("abc"); }), "2A 03 61 62 63"},
      {"backup work mode", make<InterfaceBackupPb>([](auto& m) { m.set_workmode(WORK_MODE_BACKUP); }), "10 03"},
      {"master work mode", make<InterfaceBackupPb>([](auto& m) { m.set_workmode(WORK_MODE_MASTER); }), ""},

      // projection fusion and audio
      {"feather info gamma -1", make<FeatherInfoPb>([](auto& m) { m.set_gamma(-1); }), "18 FF " + ten},
      {"feather info gamma 2", make<FeatherInfoPb>([](auto& m) { m.set_gamma(2); }), "18 02"},
      {"projection fusion", make<InterfaceProjectionFusionPb>([](auto& m) {
         // The top border is number 0, so an entry that sets only this type has no content and is
         // written as 12 00. It still counts as an element, and a reader recovers "top" from the
         // missing field.
         at(m.mutable_interface(), 1, 2);
         m.add_feather_info()->set_type(FEATHER_BORDER_TYPE_TOP);
         auto* b = m.add_feather_info();
         b->set_type(FEATHER_BORDER_TYPE_BOTTOM);
         b->set_enable(true);
         // Gamma is field 3 and stays unset, so width with tag 20 follows directly after enable
         // with tag 10.
         b->set_width(100);
       }),
       "0A 04 08 01 10 02 12 00 12 06 08 01 10 01 20 64"},
      {"audio channel", make<ApiAudioChannelPb>([](auto& m) {
         // The input index lies inside each mode entry, while the output index belongs to the
         // channel. That is why one index appears within the 1A 08 record and the other after it
         // under tag 22.
         m.set_audio_en(true);
         m.set_volume(50);
         auto* a = m.add_audio_mode();
         a->set_mode(AUDIO_SIMULATE);
         at(a->mutable_in_index(), 1, 2);
         at(m.mutable_out_index(), 3, 0);
       }),
       "08 01 10 32 1A 08 08 01 12 04 08 01 10 02 22 02 08 03"},
      {"audio list", make<ApiSetAudioPb>([](auto& m) {
         // The channel is the same as in the row above, now as an element of a list. Its 18 bytes
         // are unchanged and only gain the header 0A 12, so an edit to one row must be repeated in
         // the other.
         auto* c = m.add_set_audio();
         c->set_audio_en(true);
         c->set_volume(50);
         auto* a = c->add_audio_mode();
         a->set_mode(AUDIO_SIMULATE);
         at(a->mutable_in_index(), 1, 2);
         at(c->mutable_out_index(), 3, 0);
       }),
       "0A 12 08 01 10 32 1A 08 08 01 12 04 08 01 10 02 22 02 08 03"},
      {"audio mode with empty input", make<ApiSetAudioModePb>([](auto& m) {
         // This mode is number 0 and writes nothing. Only the touched input index remains, as 12
         // 00, and the next row shows that the message becomes completely empty without it.
         m.set_mode(AUDIO_ACCOMPANY);
         at(m.mutable_in_index(), 0, 0);
       }),
       "12 00"},
      {"audio mode without input", make<ApiSetAudioModePb>([](auto& m) { m.set_mode(AUDIO_ACCOMPANY); }), ""},

      // sender port modes
      {"fiber loop", make<ApiSetFiberWorkModePb>([](auto& m) {
         // The port message holds a nested index of six bytes with its header, plus two bytes for
         // the port and two for the mode, which makes the length 0A (10). The final 10 03 is
         // outside of it and is the loop mode of the outer message.
         at(m.mutable_interface()->mutable_interface(), 1, 2);
         m.mutable_interface()->set_port(3);
         m.mutable_interface()->set_netportmode(VIRTUAL_NETPORT);
         m.set_mode(FIBER_LOOP);
       }),
       "0A 0A 0A 04 08 01 10 02 10 03 18 01 10 03"},
      {"port test slot 0", make<PortMaterSlaveTest>([](auto& m) {
         // Opening all ports is number 0 and slot 0, connector 0 is the default index, so the
         // whole request comes down to 0A 00. If the interface were not set, the encoding would be
         // empty, as a later row shows.
         at(m.mutable_interface(), 0, 0);
         m.set_mode(OPEN_ALL_PORT);
       }),
       "0A 00"},
      {"port test list slot 0", make<ApiPortMaterSlaveTest>([](auto& m) {
         // Inside the list, the element holds the two bytes of an empty interface and so has
         // length 02. An element without an interface gives 0A 00 instead, which is covered two
         // rows below.
         at(m.add_portmaterslavetest()->mutable_interface(), 0, 0);
       }),
       "0A 02 0A 00"},
      {"port test without interface", make<PortMaterSlaveTest>([](auto&) {}), ""},
      {"port test list of empty element", make<ApiPortMaterSlaveTest>([](auto& m) { m.add_portmaterslavetest(); }),
       "0A 00"},
      {"frame delay 300", make<AdditionalFrameDelayPb>([](auto& m) {
         // The mode of this message is a uint32, so 300 is an ordinary value and not an undeclared
         // enumeration number. It encodes as AC 02, since 300 is 2 * 128 + 44.
         at(m.mutable_interface(), 1, 1);
         m.set_mode(300);
       }),
       "0A 04 08 01 10 01 10 AC 02"},
      {"low latency two elements", make<ApiLowLatencySwitchPb>([](auto& m) {
         auto* a = m.add_lowlatencyswitch();
         a->mutable_interface()->set_slot(1);
         a->set_enable(true);
         auto* b = m.add_lowlatencyswitch();
         b->mutable_interface()->set_slot(2);
         // An explicit false is dropped like any other default. The second element is two bytes
         // shorter than the first (04 against 06) but keeps its place in the list.
         b->set_enable(false);
       }),
       "0A 06 0A 02 08 01 10 01 0A 04 0A 02 08 02"},
      {"gradient mode outside its enumeration",
       make<GradientModePb>([](auto& m) { m.set_mode(static_cast<GradientModeEnum>(2)); }), "10 02"},

      // frame remapping and gamma
      {"gamma parameters packed", make<GammaParameterPb>([](auto& m) {
         // Repeated numbers are packed into one record: the tag 12, the payload length in bytes
         // and the values back to back. The length is 4 and not 3, because 300 takes two bytes.
         // Inside a packed record zero is kept, unlike a zero in a singular field, since dropping
         // it would shift the later elements.
         m.add_data(0);
         m.add_data(1);
         m.add_data(300);
       }),
       "12 04 00 01 AC 02"},
      {"gamma parameters with interface", make<GammaParameterPb>([](auto& m) {
         // The packed record is unaffected by the interface in front of it. The two rows after
         // this one show that an empty list leaves out the record altogether and does not write a
         // zero length.
         at(m.mutable_interface(), 1, 2);
         m.add_data(0);
         m.add_data(1);
         m.add_data(300);
       }),
       "0A 04 08 01 10 02 12 04 00 01 AC 02"},
      {"gamma parameters empty", make<GammaParameterPb>([](auto&) {}), ""},
      {"hdr gamma table empty", make<HdrGammaInfoPb>([](auto&) {}), ""},
      {"remapping offset x -1", make<FrameRemappingsPb>([](auto& m) { m.set_offsetx(-1); }), "10 FF " + ten},

      // no-source display and 3D
      {"no-source list of two", make<ApiDisplayNoSrcModePb>([](auto& m) {
         // The second entry is added without any content and must still appear as 0A 00, so that
         // the list keeps two elements.
         auto* a = m.add_displaynosrcmode();
         a->mutable_interface()->set_slot(1);
         a->set_enable(true);
         m.add_displaynosrcmode();
       }),
       "0A 06 0A 02 08 01 10 01 0A 00"},
      {"3d switch slot 0", make<ThreedEnablePb>([](auto& m) { at(m.mutable_interface(), 0, 0); }), "0A 00"},
      {"3d switch without interface", make<ThreedEnablePb>([](auto&) {}), ""},
      {"no-source slot 0", make<DisplayNoSrcModePb>([](auto& m) { at(m.mutable_interface(), 0, 0); }), "0A 00"},
      {"3d mode", make<ThreedModePb>([](auto& m) {
         at(m.mutable_interface(), 1, 1);
         m.set_mode(2);
         // Zero for the eye type is left out, so tag 10 is followed by tag 20. The next row sets
         // it to 1 and shows the missing tag 18.
         m.set_eyetype(0);
         m.set_reference_pos(128);
       }),
       "0A 04 08 01 10 01 10 02 20 80 01"},
      {"3d eye type only", make<ThreedModePb>([](auto& m) { m.set_eyetype(1); }), "18 01"},
      {"3d mode list", make<ApiThreedModePb>([](auto& m) {
         // The list form leaves the eye type alone instead of writing zero to it, and the element
         // has the same 11 bytes (0B) as the message above.
         auto* e = m.add_threedmodepb();
         at(e->mutable_interface(), 1, 1);
         e->set_mode(2);
         e->set_reference_pos(128);
       }),
       "0A 0B 0A 04 08 01 10 01 10 02 20 80 01"},

      // cabinets, topology file, canvases
      {"cabinet position", make<CabinetPosPb>([](auto& m) {
         // Coordinates are int32, so one step below zero takes eleven bytes with its tag, while
         // the 1 beside it takes two.
         m.set_x(-1);
         m.set_y(1);
       }),
       "08 FF " + ten + " 10 01"},
      {"canvas frame 60", make<CreateCanvasPb>([](auto& m) { m.set_n_frame(60.0f); }), "25 00 00 70 42"},
      {"canvas frame -0.0", make<CreateCanvasPb>([](auto& m) { m.set_n_frame(-0.0f); }), "25 00 00 00 80"},
      {"canvas frame +0.0", make<CreateCanvasPb>([](auto& m) { m.set_n_frame(0.0f); }), ""},
      {"cabinet place", make<CabinetPositionalInfoPb>([](auto& m) {
         // Position and size are separate submessages in fields 4 and 5. The position is only
         // touched and gives 22 00, which states the origin explicitly; port and cabinet index are
         // zero and absent.
         m.mutable_pos();
         m.mutable_size()->set_w(2);
         m.mutable_size()->set_h(3);
       }),
       "22 00 2A 04 08 02 10 03"},
      {"canvas send only", make<CanvasWorkModePb>([](auto& m) { m.set_mode(SendOnly); }), "10 01"},
      {"canvas all in one", make<CanvasWorkModePb>([](auto& m) { m.set_mode(AllInOne); }), ""},
  };
}

// The table is rebuilt for this one call, and all checking is left to the shared helper.
TEST(SchemaInterface, GoldenVectorsEncodeAndDecode) { expect_golden(golden_table()); }

// Wire forms a peer may send that are not the canonical encoding.
struct Loose {
  // Label of the row, shown in the trace when a check fails.
  const char* what;
  // Hex of the bytes as a peer may send them. They must be valid wire format but differ from what
  // the library itself would write.
  std::string input;
  // Builds the message that the input must decode to. Its type also decides which parser is used,
  // so the row does not need to name the type again.
  Builder expect;
  // Hex of the bytes expected when the decoded message is written again.
  std::string canonical;
};

// Each input is parsed, compared with a message built by setters, and written again. The
// comparison with the canonical bytes shows that the library does not preserve how the input was
// spelled: order, varint width and packing are normalised. Code that forwards a decoded message
// must not expect identical bytes, for example when it compares checksums.
TEST(SchemaInterface, NonCanonicalInputParsesAndWritesBackCanonically) {
  const std::string ten = kTen;
  // A five-byte negative holds 4 * 7 bits plus the four ones of 0F, exactly 32 one bits, and is
  // read as -1. Writing it back gives the sign-extended ten-byte form. The gamma rows rely on
  // parsers accepting single and packed elements of the same repeated field, appended in arrival
  // order: 12 01 03 followed by 10 04 yields 3 and 4. The last row shows that tag 18 is h and tag
  // 10 is x, wherever they stand.
  const std::vector<Loose> rows = {
      {"five-byte negative saturation", "48 FF FF FF FF 0F",
       make<ImageQualityPb>([](auto& m) { m.set_saturation(-1); }), "48 FF " + ten},
      {"five-byte negative fusion gamma", "18 FF FF FF FF 0F",
       make<FeatherInfoPb>([](auto& m) { m.set_gamma(-1); }), "18 FF " + ten},
      {"freeze with interface first", "12 04 08 01 10 02 08 01", make<InterfaceSetFreezePb>([](auto& m) {
         m.set_freeze(true);
         at(m.mutable_interface(), 1, 2);
       }),
       "08 01 12 04 08 01 10 02"},
      {"unpacked gamma elements", "10 05 10 07", make<GammaParameterPb>([](auto& m) {
         m.add_data(5);
         m.add_data(7);
       }),
       "12 02 05 07"},
      {"packed run then single element", "12 01 03 10 04", make<GammaParameterPb>([](auto& m) {
         m.add_data(3);
         m.add_data(4);
       }),
       "12 02 03 04"},
      {"aoi x and h by tag", "18 05 10 07", make<InterfaceAoiPb>([](auto& m) {
         m.set_h(5);
         m.set_x(7);
       }),
       "10 07 18 05"},
  };
  // A failed ASSERT leaves the whole test function, so later rows are not run in that case, while
  // a failed EXPECT lets the loop go on.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto want = r.expect();
    // New() returns an empty message of the same concrete type as the expected one, and the caller
    // owns it, hence the unique_ptr. This lets one loop handle rows of different message types.
    std::unique_ptr<Message> got(want->New());
    ASSERT_TRUE(got->ParseFromString(unhex(r.input)));
    // Compares the fields and not the bytes, so a wrong decode is reported separately from a wrong
    // encode. On failure the decoded message is printed.
    EXPECT_TRUE(MessageDifferencer::Equals(*want, *got)) << got->ShortDebugString();
    std::string wire;
    ASSERT_TRUE(got->SerializeToString(&wire));
    // Both sides pass through hex(), so the way the table spells its digits does not matter and a
    // mismatch is printed in readable form.
    EXPECT_EQ(hex(wire), hex(unhex(r.canonical)));
  }
}

// Reads messages back through their generated accessors. The repeated point is the difference
// between a value and its presence: an absent scalar reads as its default, while submessages also
// have a has_ accessor that tells an empty one from a missing one.
TEST(SchemaInterface, DecodedFieldsAndPresence) {
  ApiInterfaceGetConnectorInfoPb report;
  // The same bytes as the first golden row, decoded here so that the values can be checked one at
  // a time.
  ASSERT_TRUE(report.ParseFromString(unhex(std::string("0A 02 08 01 10 01 2A 1C ") + kUhd60Hex)));
  EXPECT_EQ(report.interface().slot(), 1u);
  // Field 2 of the interface is not in the input. Zero is what the accessor returns for it, and
  // nothing tells this case from a sender that meant connector 0.
  EXPECT_EQ(report.interface().connector(), 0u);
  EXPECT_EQ(report.stable(), SOURCE_TURE);
  EXPECT_FALSE(report.interlaced());
  EXPECT_EQ(report.timing().h_display(), 3840u);
  EXPECT_EQ(report.timing().v_total(), 2250u);
  EXPECT_EQ(report.timing().refresh(), 6000u);
  // The three remaining submessages never occur in the input. Their has_ accessors must be false,
  // because reading them would return defaults and hide the absence.
  EXPECT_FALSE(report.has_colour());
  EXPECT_FALSE(report.has_audio());
  EXPECT_FALSE(report.has_metadata());

  // An absent timing reads as the all-zero default instance.
  ApiInterfaceGetConnectorInfoPb bare;
  // Only field 2 is present, with a number that its enumeration does not declare (it has 0, 1 and
  // 2). The parse has to succeed and keep the 7.
  ASSERT_TRUE(bare.ParseFromString(unhex("10 07")));
  EXPECT_EQ(bare.stable(), 7);
  EXPECT_FALSE(bare.has_timing());
  EXPECT_EQ(bare.timing().h_display(), 0u);
  // The addresses are compared, not the contents: reading an absent submessage hands out the
  // shared immutable default instance and allocates nothing. Callers must look at has_timing() to
  // find out whether a timing was sent.
  EXPECT_EQ(&bare.timing(), &ResolutionTimingPb::default_instance());

  EvaluationRespPb reply;
  // The length 06 covers both values of the single element: 80 1E is 30 * 128 = 3840 and A0 06 is
  // 6 * 128 + 32 = 800.
  ASSERT_TRUE(reply.ParseFromString(unhex("0A 06 08 80 1E 10 A0 06")));
  ASSERT_EQ(reply.arr_size(), 1);
  EXPECT_EQ(reply.arr(0).tagvaluemax(), 3840u);
  EXPECT_EQ(reply.arr(0).tagvaluemin(), 800u);
  EXPECT_FALSE(reply.arr(0).has_err());

  EvaluationResp err;
  // The error is field 100, so its tag is 100 * 8 + 2 = 802, which no longer fits in one byte. 802
  // is 6 * 128 + 34 and encodes as A2 06; the 00 after it is the length of an empty message.
  // Presence is thus the only information carried here.
  ASSERT_TRUE(err.ParseFromString(unhex("A2 06 00")));
  EXPECT_TRUE(err.has_err());

  InterfaceSetImageQualityPb quality;
  // An empty submessage in field 3 must not make the other two appear present.
  ASSERT_TRUE(quality.ParseFromString(unhex("1A 00")));
  EXPECT_TRUE(quality.has_blacklevel());
  EXPECT_FALSE(quality.has_interface());
  EXPECT_FALSE(quality.has_image_quality());

  InterfaceSetCutoutInfoPb cutout;
  // The type number and the submessage are independent fields. Nothing in the schema ties type 2
  // to the hue group, so a reader has to check has_hue() for itself.
  ASSERT_TRUE(cutout.ParseFromString(unhex("10 02 2A 00")));
  EXPECT_EQ(cutout.cutouttype(), 2u);
  EXPECT_TRUE(cutout.has_hue());
  EXPECT_FALSE(cutout.has_brightness());
  EXPECT_FALSE(cutout.has_smart());

  InterfaceSetMappingPb mapping;
  // Tag 22 is field 4, the second of the two index fields. The has_ check makes sure that the
  // bytes did not land in the first one, which has the same type.
  ASSERT_TRUE(mapping.ParseFromString(unhex("22 02 10 03")));
  EXPECT_FALSE(mapping.has_interface());
  EXPECT_EQ(mapping.info().connector(), 3u);

  ApiInterfaceSetTestPatternPb patterns;
  // A zero-length record still adds an element, so the list has one default entry and is not
  // empty.
  ASSERT_TRUE(patterns.ParseFromString(unhex("0A 00")));
  EXPECT_EQ(patterns.arr_size(), 1);

  // Numbers an enumeration does not declare are kept, not rejected.
  ApiInterfaceSetGenlockInfoPb genlock;
  // Proto3 enumerations are open: the number is stored as it came. Code that switches on the type
  // needs a default branch or a call to the _IsValid function first, which returns false for 6.
  ASSERT_TRUE(genlock.ParseFromString(unhex("18 06")));
  EXPECT_EQ(genlock.type(), 6);
  EXPECT_FALSE(InterfaceType_IsValid(genlock.type()));
  ApiInterfaceGetSenderEthTmrInfoPb tmr;
  ASSERT_TRUE(tmr.ParseFromString(unhex("10 07")));
  EXPECT_EQ(tmr.runstate(), 7);
}

// Checks that a 512-byte block passes through both messages unchanged, once as field 2 next to an
// interface and once as field 1 on its own.
TEST(SchemaInterface, EdidCarriesTheWholeBuffer) {
  std::string edid(512, '\0');
  // Since 7 is odd, the low byte of i * 7 + 1 runs through all 256 values before it repeats, so
  // the block contains each octet twice. That includes zero, first at i = 73 (73 * 7 + 1 = 512),
  // which would cut the data short if any step treated it as a C string.
  for (size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<char>(i * 7 + 1);
  ApiInterfaceSetEDIDPb set;
  at(set.mutable_interface(), 2, 3);
  set.set_edid(edid);
  std::string wire;
  ASSERT_TRUE(set.SerializeToString(&wire));
  // 521 is the sum of 6 bytes for the interface, 1 for the tag 12, 2 for the length and 512 of
  // data.
  ASSERT_EQ(wire.size(), 521u);
  // The length 512 is 4 * 128, so its varint is 80 04. Only the nine header bytes are compared as
  // hex; the data itself is compared as a string on the following line.
  EXPECT_EQ(hex(wire.substr(0, 9)), "0A 04 08 02 10 03 12 80 04");
  EXPECT_EQ(wire.substr(9), edid);

  ApiInterfaceGetEDIDPb got;
  // The header for field 1 is written by hand and the raw block is appended after unhex(), because
  // the block is already binary.
  ASSERT_TRUE(got.ParseFromString(unhex("0A 80 04") + edid));
  EXPECT_EQ(got.edid(), edid);
}

// Builds the expected packed payload next to the message, value by value, and checks that all 256
// numbers end up behind a single tag and length.
TEST(SchemaInterface, HdrGammaTableIsOnePackedRecord) {
  HdrGammaInfoPb table;
  std::string payload;
  for (uint32_t v = 0; v < 256; ++v) {
    table.add_gammatable(v);
    // Values below 128 are their own one-byte varint. From 128 to 255 a second byte is needed: the
    // low seven bits with the continuation bit, followed by 01 for bit 7. Example: 200 is 128 +
    // 72, which gives C8 01.
    if (v < 128) {
      payload.push_back(static_cast<char>(v));
    } else {
      // Bit 7 is already set for all values that reach this branch, so the OR changes nothing
      // numerically and only marks the byte as continued. The scheme holds up to 255; a larger
      // value would need a second byte other than 01.
      payload.push_back(static_cast<char>(v | 0x80));
      payload.push_back('\x01');
    }
  }
  std::string wire;
  ASSERT_TRUE(table.SerializeToString(&wire));
  // 128 values of one byte and 128 of two make a payload of 384. Adding one byte for the tag and
  // two for the length gives 387.
  ASSERT_EQ(wire.size(), 387u);
  // 384 is 3 * 128, so the length varint is 80 03. If the table were written unpacked, the tag
  // would be 10 and would be repeated for each element.
  EXPECT_EQ(hex(wire.substr(0, 3)), "12 80 03");
  EXPECT_EQ(wire.substr(3), payload);

  HdrGammaInfoPb back;
  ASSERT_TRUE(back.ParseFromString(wire));
  // The count comes first, as a hard check, because the next line reads the last element by index.
  ASSERT_EQ(back.gammatable_size(), 256);
  EXPECT_EQ(back.gammatable(255), 255u);
}

// Merging copies a float only if the source counts as set, and for these fields that depends on
// the bits: everything but the all-zero pattern of +0.0 is set. So -0.0 replaces a 2.0 in the
// target, +0.0 leaves it alone, and a NaN is carried over. The same three cases run against the
// two float fields of the schema.
TEST(SchemaInterface, FloatPresenceFollowsTheBitPattern) {
  struct Case {
    // Value of the message that is merged from.
    float source;
    // Value already in the message that is merged into; 2.0 in all rows, so it is clear whether it
    // was replaced.
    float target;
    // Value that the target must hold afterwards, compared bit by bit.
    float want;
  };
  // A single NaN serves as both source and expected value, so its bit pattern can be compared as
  // well.
  const float nan = std::nanf("");
  for (const Case& c : {Case{-0.0f, 2.0f, -0.0f}, Case{0.0f, 2.0f, 2.0f}, Case{nan, 2.0f, nan}}) {
    ApiInterfaceSetGenlockInfoPb from, into;
    from.set_phaseoffset(c.source);
    into.set_phaseoffset(c.target);
    into.MergeFrom(from);
    // The floats are compared through their bits, because == would treat -0.0 and 0.0 as equal and
    // would find a NaN unequal to itself. memcpy is the well-defined way to view a float as an
    // integer.
    uint32_t got_bits, want_bits;
    float got = into.phaseoffset();
    std::memcpy(&got_bits, &got, 4);
    std::memcpy(&want_bits, &c.want, 4);
    EXPECT_EQ(got_bits, want_bits) << c.source;

    // Repeats the merge with the canvas frame rate, since each message type has its own generated
    // merge code. The expected bits are reused from above.
    CreateCanvasPb canvas_from, canvas_into;
    canvas_from.set_n_frame(c.source);
    canvas_into.set_n_frame(c.target);
    canvas_into.MergeFrom(canvas_from);
    got = canvas_into.n_frame();
    std::memcpy(&got_bits, &got, 4);
    EXPECT_EQ(got_bits, want_bits) << c.source;
  }
  ApiInterfaceSetGenlockInfoPb nan_only;
  nan_only.set_phaseoffset(nan);
  // One tag byte plus the fixed four bytes of a float. A presence test of the form "value is not
  // zero" would also pass for NaN, but this confirms that the size calculation counts the field.
  EXPECT_EQ(nan_only.ByteSizeLong(), 5u);
}

// Proto3 string fields must hold valid UTF-8, and the octet FF never occurs in it. Parsing such
// input has to fail and log the name of the field, whereas serializing a message that already
// holds the text only logs and still writes it. Callers therefore cannot rely on the writer to
// reject bad text.
TEST(SchemaInterface, InvalidUtf8FailsParseButIsWrittenUnchanged) {
  struct Row {
    const char* field;  // as the runtime names it
    Builder holder;     // an empty message of the type to parse
    std::string input;
    bool names_field;   // whether this message itself holds the string
  };
  // The nested rows wrap the same bad octet in one or more messages to show that the failure
  // travels outward and that the log names the field holding the text, not the outermost type. In
  // 0A 05 12 03 1A 01 FF the path is list element, backup port, source field. Each enclosing
  // length is two larger than the one within it.
  const std::vector<Row> rows = {
      {"SdpFileInfo.file_path", make<SdpFileInfo>([](auto&) {}), "12 01 FF", true},
      {"SdpFileInfo.file_path", make<SdpFileImport>([](auto&) {}), "0A 03 12 01 FF", false},
      {"SdpInfo.dstip", make<SdpInfo>([](auto&) {}), "12 01 FF", true},
      {"SdpInfo.srcip", make<SdpMessage>([](auto&) {}), "0A 03 1A 01 FF", false},
      {"SdpInfo.srcip", make<SdpInfoPb>([](auto&) {}), "0A 05 12 03 1A 01 FF", false},
      {"FactoryTestResultPb.sn_data", make<FactoryTestResultPb>([](auto&) {}), "2A 01 FF", true},
      {"FactoryTestResultPb.sn_data", make<ApiFactoryTestResultInfoPb>([](auto&) {}), "0A 03 2A 01 FF", false},
      {"ApiTopoFilePb.file_path", make<ApiTopoFilePb>([](auto&) {}), "0A 01 FF", true},
      {"ErrorResp.msg", make<ErrorResp>([](auto&) {}), "12 01 FF", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.field) + " in " + r.input);
    auto m = r.holder();
    {
      // The inner block limits the life of this capture, so it has ended before the second one
      // below is created. The two phases are then checked with separate capture objects.
      LogCapture log;
      EXPECT_FALSE(m->ParseFromString(unhex(r.input)));
      // Looks for the field name anywhere in the captured text, so the exact wording of the
      // message may vary. The text is printed when the name is missing.
      EXPECT_NE(LogCapture::text().find(r.field), std::string::npos) << LogCapture::text();
    }
    // Rows whose bad text lies deeper stop here. The write check applies only where the parsed
    // message holds the string itself.
    if (!r.names_field) continue;
    // The rejected text stays stored; writing it logs and passes it through.
    LogCapture log;
    // Reuses the message whose parse has just failed, on purpose: it still contains what was read
    // up to the failure. The output must equal the input byte for byte, so the text is neither
    // dropped nor replaced.
    std::string wire;
    EXPECT_TRUE(m->SerializeToString(&wire));
    EXPECT_EQ(hex(wire), hex(unhex(r.input)));
    EXPECT_NE(LogCapture::text().find(r.field), std::string::npos) << LogCapture::text();
  }
  // Bytes fields take any octets.
  InterfaceSetHDCPPb hdcp;
  // Same kind of octets, but in a field declared as bytes. No UTF-8 check applies there, which is
  // why binary data such as keys and EDID blocks is not declared as string.
  EXPECT_TRUE(hdcp.ParseFromString(unhex("1A 02 FF FE")));
  EXPECT_EQ(hdcp.hdcp_data(), std::string("\xFF\xFE", 2));
}

// ---------------------------------------------------------------------------
// Shape of the registered file, against tables kept by hand.

constexpr auto u32 = FieldDescriptor::TYPE_UINT32;
// Short names for the descriptor types keep each field row on one line. The distinction between
// int32 and uint32 matters in these rows: both are varints, but they differ for negative values
// and in the generated accessors.
constexpr auto i32 = FieldDescriptor::TYPE_INT32;
constexpr auto u64 = FieldDescriptor::TYPE_UINT64;
constexpr auto boolean = FieldDescriptor::TYPE_BOOL;
constexpr auto str = FieldDescriptor::TYPE_STRING;
// Kept apart from str because the wire form is the same, and only the declared type decides
// whether UTF-8 is checked.
constexpr auto byt = FieldDescriptor::TYPE_BYTES;
constexpr auto flt = FieldDescriptor::TYPE_FLOAT;
constexpr auto msg = FieldDescriptor::TYPE_MESSAGE;
constexpr auto enm = FieldDescriptor::TYPE_ENUM;
// In proto3 the optional label is what the descriptor reports for any singular field. It does not
// say that the field tracks its presence.
constexpr auto O = FieldDescriptor::LABEL_OPTIONAL;
// Marks lists, both of messages and of numbers.
constexpr auto R = FieldDescriptor::LABEL_REPEATED;

// All message names in the order of the schema file; the position in this array is the expected
// descriptor index. A message inserted in the middle of the schema must be inserted at the same
// place here, and it also moves the fixed positions in the next table.
const char* const kMessages[] = {
    "ApiAudioInfoPb", "ApiInterfaceGetMetadataInfoPb", "InterfaceGetMetadataInfoPb",
    "ApiInterfaceGetConnectorInfoPb", "ColourInfoPb", "ApiOutInterfaceIndexPb", "ApiInterfaceGetSenderEthInfoPb",
    "ApiInterfaceGetSenderEthTmrInfoPb", "ApiInterfaceGetSenderFiberInfoPb", "ApiInterfaceGetSenderEthActInfoPb",
    "SdpFileImport", "SdpFileInfo", "SdpInfoPb", "SdpMessage", "SdpInfo", "SourceInfoAdvanceConfig",
    "ResolutionInfoPb", "InterfaceSetResolutionPresetPb", "ApiInterfaceSetResolutionPresetPb",
    "ApiInterGetCvtTimingPb", "ApiInterfaceSetResolutionTimingPb", "InterfaceResolutionTimingPb",
    "ResolutionTimingPb", "InterfaceSetDeInterlacingEnablePb", "ApiInterfaceSetDeInterlacingEnablePb",
    "InterfaceSetImageQualityPb", "ApiInterfaceSetImageQualityPb", "ImageQualityPb", "BlacklevelInfoPb",
    "InterfaceSetColourPb", "ApiInterfaceSetColourPb", "InterfacePosPb", "ApiInterfacePosPb",
    "ApiInterfaceGetPosRGBPb", "SmartCutoutPb", "BrghtnessCutoutPb", "HueCutoutPb", "InterfaceSetCutoutInfoPb",
    "ApiInterfaceSetCutoutInfoPb", "InterfaceSetTestPatternPb", "ApiInterfaceSetTestPatternPb",
    "InterfaceSetFTBPb", "ApiInterfaceSetFTBPb", "ApiInterfaceSetMVRModePb", "ApiInterfaceGetCvtTimingInfoPb",
    "InterfaceSetHdcpTypePb", "ApiInterfaceSetHdcpTypePb", "InterfaceSetHDCPPb", "ApiInterfaceSetHDCPPb",
    "ApiInterfaceGetHDCPPb", "InterfaceSetHdcpTestPatternPb", "ApiInterfaceSetHdcpTestPatternPb",
    "ApiInterfaceGetGenlockSourcePb", "ApiInterfaceGetGenlockInfoPb", "ApiInterfaceSetGenlockInfoPb",
    "ApiGenlockSetSourceEnablePb", "InterfaceSetModePb", "ApiInterfaceSetModePb", "ApiInterfaceSetHdrEnablePb",
    "InterfaceSetHdr10", "InterfaceSetHLG", "InterfaceSetSDR", "ControlHdrPb", "InterfaceSetHdrPb",
    "ApiInterfaceSetHdrPb", "ApiInterfaceSetEDIDPb", "ApiInterfaceGetEDIDPb", "InterfaceColorInfoPb",
    "InterfaceSetBackgroundColorPb", "ApiInterfaceSetBackgroundColorPb", "ApiSetMvrCutoutPosPb",
    "InterfaceSetNoVSPb", "ApiInterfaceSetNoVSPb", "InterfaceSetMappingPb", "ApiInterfaceSetMappingPb",
    "ApiInterfaceMosaicPosPb", "ApiInterfaceSetMosaicPb", "InterfaceSetFreezePb", "ApiInterfaceSetFreezePb",
    "InterfaceSetRotatePb", "ApiInterfaceSetRotatePb", "ApiInterfaceSetSyncPb", "InterfaceAoiPb", "FeatherPb",
    "InterfaceFeatherPb", "InterfaceAdvPb", "ApiInterfaceSetAdvPb", "ThumbTimingEvaluationPb",
    "ThumbTimingEvaluation", "ThumbTiming", "TimingEvaluationPb", "TimingEvaluation", "Timing", "Horizontal",
    "Vertical", "EvaluationRespPb", "EvaluationResp", "ErrorResp", "ApiFactoryTestConfigPb",
    "FactoryTestInterfacePb", "ApiFactoryTestInterfaceInfoPb", "ApiFactoryTestInterfaceConfigPb",
    "FactoryTestResultPb", "ApiFactoryTestResultInfoPb", "InterfaceStatusPb", "ApiInterfaceStatusPb",
    "InterfaceBackupPb", "ApiInterfaceSetBackupPb", "FeatherInfoPb", "InterfaceProjectionFusionPb",
    "ApiInterfaceSetProjectionFusionPb", "ApiSetAudioModePb", "ApiAudioChannelPb", "ApiSetAudioPb",
    "ApiSetFiberWorkModePb", "PortMaterSlaveTest", "ApiPortMaterSlaveTest", "GradientModePb",
    "ApiGradientModePb", "LowLatencySwitchPb", "ApiLowLatencySwitchPb", "AdditionalFrameDelayPb",
    "ApiAdditionalFrameDelayPb", "OutputPortSwitchPb", "ApiOutputPortSwitchPb", "FrameRemappingsPb",
    "FrameRemappingDataPb", "ApiFrameRemappingDataPb", "FrameRemappingSwitchPb", "ApiFrameRemappingSwitchPb",
    "GammaAbilityPb", "ApiGammaAbilityPb", "GammaParameterPb", "ApiGammaParameterPb", "ApiHdrGammaInfoPb",
    "HdrGammaInfoPb", "ApiDisplayNoSrcModePb", "DisplayNoSrcModePb", "ThreedEnablePb", "ApiThreedEnablePb",
    "ThreedModePb", "ApiThreedModePb", "CabinetPosPb", "CabinetSizePb", "CabinetPositionalInfoPb",
    "ApiCabinetPlaceInfoPb", "ApiTopoFilePb", "CreateCanvasPb", "ApiCreateCanvasPb", "CanvasWorkModePb",
    "ApiSetWorkModePb", "CanvasMappingPb", "ApiSenderCanvasMappingPb",
};

// Positions the peer's code depends on, 0-based.
const std::pair<const char*, int> kFixedMessageIndex[] = {
    {"ApiAudioInfoPb", 0},           {"ApiInterfaceGetMetadataInfoPb", 1},
    {"ApiInterfaceGetConnectorInfoPb", 3},
    {"InterfaceSetTestPatternPb", 39}, {"ApiInterfaceSetMVRModePb", 43},
    {"InterfaceSetHdcpTypePb", 45},  {"ApiInterfaceSetHdcpTestPatternPb", 51},
    {"InterfaceColorInfoPb", 67},    {"ApiInterfaceSetNoVSPb", 72},
    {"InterfaceSetMappingPb", 73},   {"ApiInterfaceSetSyncPb", 81},
    {"ApiDisplayNoSrcModePb", 136},  {"ApiThreedModePb", 141},
    {"ApiSenderCanvasMappingPb", 152},
};
// The same kind of fixed positions for enumerations. The last one, index 29, is also the last of
// the 30 enumerations, so anything inserted earlier in the schema shifts it.
const std::pair<const char*, int> kFixedEnumIndex[] = {
    {"SourceStatusEnum", 0}, {"GenlockStatusEnum", 1}, {"HDCP_INTERFACE_TYPE", 15}, {"WorkModeEnum", 29},
};

// Fields of each message in declaration order.
const FieldRow kFields[] = {
    {"ApiAudioInfoPb", "valid", 1, boolean, O},
    {"ApiAudioInfoPb", "stable", 2, boolean, O},
    {"ApiAudioInfoPb", "mode", 3, enm, O, "AudioMode"},
    {"ApiInterfaceGetMetadataInfoPb", "arr", 1, msg, R, "InterfaceGetMetadataInfoPb"},
    {"InterfaceGetMetadataInfoPb", "Electro_OpticalTransferFunction", 1, u32, O},
    {"InterfaceGetMetadataInfoPb", "Static_Metadata_ID", 2, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_x0", 3, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_y0", 4, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_x1", 5, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_y1", 6, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_x2", 7, u32, O},
    {"InterfaceGetMetadataInfoPb", "display_primaries_y2", 8, u32, O},
    {"InterfaceGetMetadataInfoPb", "white_point_x", 9, u32, O},
    {"InterfaceGetMetadataInfoPb", "white_point_y", 10, u32, O},
    {"InterfaceGetMetadataInfoPb", "max_display_mastering_luminance", 11, u32, O},
    {"InterfaceGetMetadataInfoPb", "min_display_mastering_luminance", 12, u32, O},
    {"InterfaceGetMetadataInfoPb", "Maximum_Content_Light_Level", 13, u32, O},
    {"InterfaceGetMetadataInfoPb", "Maximum_Frame_average_Light_Level", 14, u32, O},
    {"ApiInterfaceGetConnectorInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceGetConnectorInfoPb", "stable", 2, enm, O, "SourceStableEnum"},
    {"ApiInterfaceGetConnectorInfoPb", "type", 3, enm, O, "HdcpTypeEnum"},
    {"ApiInterfaceGetConnectorInfoPb", "interlaced", 4, boolean, O},
    {"ApiInterfaceGetConnectorInfoPb", "timing", 5, msg, O, "ResolutionTimingPb"},
    {"ApiInterfaceGetConnectorInfoPb", "colour", 6, msg, O, "ColourInfoPb"},
    {"ApiInterfaceGetConnectorInfoPb", "audio", 7, msg, O, "ApiAudioInfoPb"},
    {"ApiInterfaceGetConnectorInfoPb", "metadata", 8, msg, O, "InterfaceGetMetadataInfoPb"},
    {"ApiInterfaceGetConnectorInfoPb", "capacityMode", 9, enm, O, "InterfaceCapacityMode"},
    {"ApiInterfaceGetConnectorInfoPb", "source_jitter", 10, boolean, O},
    {"ColourInfoPb", "depth", 1, enm, O, "ColourDepthEnum"},
    {"ColourInfoPb", "space", 2, enm, O, "ColourSpaceEnum"},
    {"ColourInfoPb", "sampling", 3, enm, O, "ColourSamplingEnum"},
    {"ColourInfoPb", "range", 4, enm, O, "ColourRangeEnum"},
    {"ColourInfoPb", "gamut", 5, enm, O, "ColourGamutEnum"},
    {"ColourInfoPb", "dynamic", 6, enm, O, "ColourDynamicEnum"},
    {"ColourInfoPb", "mapping", 7, enm, O, "ColourMappingEnum"},
    {"ApiOutInterfaceIndexPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiOutInterfaceIndexPb", "port", 2, u32, O},
    {"ApiOutInterfaceIndexPb", "netportmode", 3, enm, O, "NetportMode"},
    {"ApiInterfaceGetSenderEthInfoPb", "interface", 1, msg, O, "ApiOutInterfaceIndexPb"},
    {"ApiInterfaceGetSenderEthInfoPb", "link", 2, boolean, O},
    {"ApiInterfaceGetSenderEthInfoPb", "netportmode", 3, enm, O, "NetportMode"},
    {"ApiInterfaceGetSenderEthTmrInfoPb", "interface", 1, msg, O, "ApiOutInterfaceIndexPb"},
    {"ApiInterfaceGetSenderEthTmrInfoPb", "runstate", 2, enm, O, "RunStateEnum"},
    {"ApiInterfaceGetSenderEthTmrInfoPb", "netportmode", 3, enm, O, "NetportMode"},
    {"ApiInterfaceGetSenderFiberInfoPb", "interface", 1, msg, O, "ApiOutInterfaceIndexPb"},
    {"ApiInterfaceGetSenderFiberInfoPb", "link", 2, boolean, O},
    {"ApiInterfaceGetSenderEthActInfoPb", "interface", 1, msg, O, "ApiOutInterfaceIndexPb"},
    {"ApiInterfaceGetSenderEthActInfoPb", "act", 2, boolean, O},
    {"SdpFileImport", "arr", 1, msg, R, "SdpFileInfo"},
    {"SdpFileInfo", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"SdpFileInfo", "file_path", 2, str, O},
    {"SdpInfoPb", "arr", 1, msg, R, "SdpMessage"},
    {"SdpMessage", "master_port", 1, msg, O, "SdpInfo"},
    {"SdpMessage", "backup_port", 2, msg, O, "SdpInfo"},
    {"SdpMessage", "advance_config", 3, msg, O, "SourceInfoAdvanceConfig"},
    {"SdpInfo", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"SdpInfo", "dstip", 2, str, O},
    {"SdpInfo", "srcip", 3, str, O},
    {"SdpInfo", "port", 4, u32, O},
    {"SourceInfoAdvanceConfig", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"SourceInfoAdvanceConfig", "resolution", 2, msg, O, "ResolutionInfoPb"},
    {"SourceInfoAdvanceConfig", "colorSpace", 3, enm, O, "ColourSpaceEnum"},
    {"SourceInfoAdvanceConfig", "sampling", 4, enm, O, "ColourSamplingEnum"},
    {"SourceInfoAdvanceConfig", "colorDepth", 5, enm, O, "ColourDepthEnum"},
    {"SourceInfoAdvanceConfig", "range", 6, enm, O, "ColourRangeEnum"},
    {"SourceInfoAdvanceConfig", "dynamic", 7, enm, O, "ColourDynamicEnum"},
    {"SourceInfoAdvanceConfig", "interlaced", 8, boolean, O},
    {"SourceInfoAdvanceConfig", "color_gamut", 9, u32, O},
    {"ResolutionInfoPb", "h", 1, u32, O},
    {"ResolutionInfoPb", "v", 2, u32, O},
    {"ResolutionInfoPb", "frame", 3, u32, O},
    {"InterfaceSetResolutionPresetPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetResolutionPresetPb", "resolution", 2, msg, O, "ResolutionInfoPb"},
    {"InterfaceSetResolutionPresetPb", "compatibility_mode", 3, enm, O, "COMPATIBILITY_MODE"},
    {"ApiInterfaceSetResolutionPresetPb", "resolution_arr", 1, msg, R, "InterfaceSetResolutionPresetPb"},
    {"ApiInterGetCvtTimingPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterGetCvtTimingPb", "resolution", 2, msg, O, "ResolutionInfoPb"},
    {"ApiInterfaceSetResolutionTimingPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetResolutionTimingPb", "timing", 2, msg, O, "ResolutionTimingPb"},
    {"ApiInterfaceSetResolutionTimingPb", "compatibility_mode", 3, enm, O, "COMPATIBILITY_MODE"},
    {"InterfaceResolutionTimingPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceResolutionTimingPb", "timing", 2, msg, O, "ResolutionTimingPb"},
    {"ResolutionTimingPb", "h_total", 1, u32, O},
    {"ResolutionTimingPb", "h_display", 2, u32, O},
    {"ResolutionTimingPb", "h_front", 3, u32, O},
    {"ResolutionTimingPb", "h_sync", 4, u32, O},
    {"ResolutionTimingPb", "h_polarity", 5, u32, O},
    {"ResolutionTimingPb", "v_total", 6, u32, O},
    {"ResolutionTimingPb", "v_display", 7, u32, O},
    {"ResolutionTimingPb", "v_front", 8, u32, O},
    {"ResolutionTimingPb", "v_sync", 9, u32, O},
    {"ResolutionTimingPb", "v_polarity", 10, u32, O},
    {"ResolutionTimingPb", "refresh", 11, u32, O},
    {"InterfaceSetDeInterlacingEnablePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetDeInterlacingEnablePb", "enable", 2, boolean, O},
    {"ApiInterfaceSetDeInterlacingEnablePb", "arr", 1, msg, R, "InterfaceSetDeInterlacingEnablePb"},
    {"InterfaceSetImageQualityPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetImageQualityPb", "image_quality", 2, msg, O, "ImageQualityPb"},
    {"InterfaceSetImageQualityPb", "blacklevel", 3, msg, O, "BlacklevelInfoPb"},
    {"ApiInterfaceSetImageQualityPb", "arr", 1, msg, R, "InterfaceSetImageQualityPb"},
    {"ImageQualityPb", "brightness", 1, u32, O},
    {"ImageQualityPb", "r_brightness", 2, u32, O},
    {"ImageQualityPb", "g_brightness", 3, u32, O},
    {"ImageQualityPb", "b_brightness", 4, u32, O},
    {"ImageQualityPb", "contrast", 5, u32, O},
    {"ImageQualityPb", "r_contrast", 6, u32, O},
    {"ImageQualityPb", "g_contrast", 7, u32, O},
    {"ImageQualityPb", "b_contrast", 8, u32, O},
    {"ImageQualityPb", "saturation", 9, i32, O},
    {"ImageQualityPb", "hue", 10, u32, O},
    {"ImageQualityPb", "color_temperature", 11, u32, O},
    {"ImageQualityPb", "gamma", 12, u32, O},
    {"ImageQualityPb", "gamma_rate", 13, u32, O},
    {"BlacklevelInfoPb", "s_w_data", 1, i32, O},
    {"BlacklevelInfoPb", "s_red", 2, i32, O},
    {"BlacklevelInfoPb", "s_green", 3, i32, O},
    {"BlacklevelInfoPb", "s_blue", 4, i32, O},
    {"BlacklevelInfoPb", "h_red", 5, i32, O},
    {"BlacklevelInfoPb", "h_green", 6, i32, O},
    {"BlacklevelInfoPb", "h_blue", 7, i32, O},
    {"InterfaceSetColourPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetColourPb", "colour", 2, msg, O, "ColourInfoPb"},
    {"ApiInterfaceSetColourPb", "arr", 1, msg, R, "InterfaceSetColourPb"},
    {"InterfacePosPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfacePosPb", "x", 2, i32, O},
    {"InterfacePosPb", "y", 3, i32, O},
    {"ApiInterfacePosPb", "pos", 1, msg, O, "InterfacePosPb"},
    {"ApiInterfaceGetPosRGBPb", "R", 1, u32, O},
    {"ApiInterfaceGetPosRGBPb", "G", 2, u32, O},
    {"ApiInterfaceGetPosRGBPb", "B", 3, u32, O},
    {"SmartCutoutPb", "matting_strength", 1, u32, O},
    {"SmartCutoutPb", "gain_adjust", 2, u32, O},
    {"SmartCutoutPb", "Pick_R", 3, u32, O},
    {"SmartCutoutPb", "Pick_G", 4, u32, O},
    {"SmartCutoutPb", "Pick_B", 5, u32, O},
    {"BrghtnessCutoutPb", "y_clip", 1, u32, O},
    {"BrghtnessCutoutPb", "y_gain", 2, u32, O},
    {"BrghtnessCutoutPb", "r_matte", 3, u32, O},
    {"BrghtnessCutoutPb", "g_matte", 4, u32, O},
    {"BrghtnessCutoutPb", "b_matte", 5, u32, O},
    {"HueCutoutPb", "hue_ramp", 1, u32, O},
    {"HueCutoutPb", "hue_clip", 2, u32, O},
    {"HueCutoutPb", "sat_clip", 3, u32, O},
    {"HueCutoutPb", "sat_gain", 4, u32, O},
    {"HueCutoutPb", "reduce_shadow", 5, u32, O},
    {"HueCutoutPb", "reduce_highlight", 6, u32, O},
    {"HueCutoutPb", "Hue_Correction_Ratio", 7, u32, O},
    {"HueCutoutPb", "Edge_Smoothing_Mode", 8, u32, O},
    {"HueCutoutPb", "Pick_R", 9, u32, O},
    {"HueCutoutPb", "Pick_G", 10, u32, O},
    {"HueCutoutPb", "Pick_B", 11, u32, O},
    {"InterfaceSetCutoutInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetCutoutInfoPb", "cutoutType", 2, u32, O},
    {"InterfaceSetCutoutInfoPb", "enable", 3, boolean, O},
    {"InterfaceSetCutoutInfoPb", "brightness", 4, msg, O, "BrghtnessCutoutPb"},
    {"InterfaceSetCutoutInfoPb", "hue", 5, msg, O, "HueCutoutPb"},
    {"InterfaceSetCutoutInfoPb", "hdr_flag", 6, u32, O},
    {"InterfaceSetCutoutInfoPb", "smart", 7, msg, O, "SmartCutoutPb"},
    {"ApiInterfaceSetCutoutInfoPb", "arr", 1, msg, R, "InterfaceSetCutoutInfoPb"},
    {"InterfaceSetTestPatternPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetTestPatternPb", "enable", 2, boolean, O},
    {"InterfaceSetTestPatternPb", "testPattern", 3, u32, O},
    {"InterfaceSetTestPatternPb", "bright", 4, u32, O},
    {"InterfaceSetTestPatternPb", "gridType", 5, u32, O},
    {"InterfaceSetTestPatternPb", "gridSpace", 6, u32, O},
    {"InterfaceSetTestPatternPb", "gridLineWidth", 7, u32, O},
    {"InterfaceSetTestPatternPb", "speed", 8, u32, O},
    {"InterfaceSetTestPatternPb", "r", 9, u32, O},
    {"InterfaceSetTestPatternPb", "g", 10, u32, O},
    {"InterfaceSetTestPatternPb", "b", 11, u32, O},
    {"InterfaceSetTestPatternPb", "gradientstretch", 12, u32, O},
    {"InterfaceSetTestPatternPb", "grid", 13, u32, O},
    {"ApiInterfaceSetTestPatternPb", "arr", 1, msg, R, "InterfaceSetTestPatternPb"},
    {"InterfaceSetFTBPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetFTBPb", "time", 2, u32, O},
    {"InterfaceSetFTBPb", "enable", 3, boolean, O},
    {"ApiInterfaceSetFTBPb", "arr", 1, msg, R, "InterfaceSetFTBPb"},
    {"ApiInterfaceSetMVRModePb", "enable", 1, boolean, O},
    {"ApiInterfaceSetMVRModePb", "mvr_mode", 2, u32, O},
    {"ApiInterfaceGetCvtTimingInfoPb", "timing", 1, msg, O, "ResolutionTimingPb"},
    {"InterfaceSetHdcpTypePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetHdcpTypePb", "type", 2, enm, O, "HdcpTypeEnum"},
    {"ApiInterfaceSetHdcpTypePb", "arr", 1, msg, R, "InterfaceSetHdcpTypePb"},
    {"InterfaceSetHDCPPb", "hdcp_index", 1, u32, O},
    {"InterfaceSetHDCPPb", "hdcp_type", 2, enm, O, "HdcpTypeEnum"},
    {"InterfaceSetHDCPPb", "hdcp_data", 3, byt, O},
    {"ApiInterfaceSetHDCPPb", "arr", 1, msg, R, "InterfaceSetHDCPPb"},
    {"ApiInterfaceGetHDCPPb", "hdcp_index", 1, u32, O},
    {"ApiInterfaceGetHDCPPb", "hdcp_type", 2, enm, O, "HdcpTypeEnum"},
    {"InterfaceSetHdcpTestPatternPb", "enable", 1, boolean, O},
    {"InterfaceSetHdcpTestPatternPb", "type", 2, enm, O, "HDCP_INTERFACE_TYPE"},
    {"InterfaceSetHdcpTestPatternPb", "interface", 3, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetHdcpTestPatternPb", "mvr_layer_handle", 4, u32, O},
    {"ApiInterfaceSetHdcpTestPatternPb", "arr", 1, msg, R, "InterfaceSetHdcpTestPatternPb"},
    {"ApiInterfaceGetGenlockSourcePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceGetGenlockSourcePb", "status", 2, enm, O, "SourceStatusEnum"},
    {"ApiInterfaceGetGenlockSourcePb", "freq", 3, u32, O},
    {"ApiInterfaceGetGenlockInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceGetGenlockInfoPb", "status", 2, enm, O, "GenlockStatusEnum"},
    {"ApiInterfaceSetGenlockInfoPb", "arr", 1, msg, R, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetGenlockInfoPb", "source", 2, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetGenlockInfoPb", "type", 3, enm, O, "InterfaceType"},
    {"ApiInterfaceSetGenlockInfoPb", "enable", 4, boolean, O},
    {"ApiInterfaceSetGenlockInfoPb", "freq", 5, u32, O},
    {"ApiInterfaceSetGenlockInfoPb", "phaseoffset", 6, flt, O},
    {"ApiGenlockSetSourceEnablePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiGenlockSetSourceEnablePb", "workMode", 2, enm, O, "GenlockSourceEnable"},
    {"InterfaceSetModePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetModePb", "workMode", 2, enm, O, "InterfaceWorkMode"},
    {"InterfaceSetModePb", "copyId", 3, u32, O},
    {"InterfaceSetModePb", "capacityMode", 4, enm, O, "InterfaceCapacityMode"},
    {"ApiInterfaceSetModePb", "arr", 1, msg, R, "InterfaceSetModePb"},
    {"ApiInterfaceSetHdrEnablePb", "enable", 1, boolean, O},
    {"InterfaceSetHdr10", "toneMapping", 1, u32, O},
    {"InterfaceSetHdr10", "screenPeakBrightnes", 2, u32, O},
    {"InterfaceSetHdr10", "ambientLight", 3, u32, O},
    {"InterfaceSetHdr10", "pqMaxCll", 4, u32, O},
    {"InterfaceSetHLG", "ambientLight", 1, u32, O},
    {"InterfaceSetHLG", "grade", 2, u32, O},
    {"InterfaceSetSDR", "gamma", 1, u32, O},
    {"ControlHdrPb", "bit_lens", 1, u32, O},
    {"ControlHdrPb", "out_bit_lens", 2, u32, O},
    {"ControlHdrPb", "dark_ratio", 3, u32, O},
    {"ControlHdrPb", "sce_ratio", 4, u32, O},
    {"ControlHdrPb", "high_light_ratio", 5, u32, O},
    {"ControlHdrPb", "gamma_rate", 6, u32, O},
    {"ControlHdrPb", "max_cll", 7, u32, O},
    {"ControlHdrPb", "peak_luminance", 8, u32, O},
    {"ControlHdrPb", "optical_quan_max", 9, u32, O},
    {"ControlHdrPb", "mode", 10, u32, O},
    {"InterfaceSetHdrPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetHdrPb", "hdr10", 2, msg, O, "InterfaceSetHdr10"},
    {"InterfaceSetHdrPb", "hlg", 3, msg, O, "InterfaceSetHLG"},
    {"InterfaceSetHdrPb", "sdr", 4, msg, O, "InterfaceSetSDR"},
    {"InterfaceSetHdrPb", "control_pra", 5, msg, O, "ControlHdrPb"},
    {"ApiInterfaceSetHdrPb", "arr", 1, msg, R, "InterfaceSetHdrPb"},
    {"ApiInterfaceSetEDIDPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetEDIDPb", "edid", 2, byt, O},
    {"ApiInterfaceGetEDIDPb", "edid", 1, byt, O},
    {"InterfaceColorInfoPb", "enable", 1, boolean, O},
    {"InterfaceColorInfoPb", "r", 2, u32, O},
    {"InterfaceColorInfoPb", "g", 3, u32, O},
    {"InterfaceColorInfoPb", "b", 4, u32, O},
    {"InterfaceSetBackgroundColorPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetBackgroundColorPb", "background", 2, msg, O, "InterfaceColorInfoPb"},
    {"InterfaceSetBackgroundColorPb", "nosignal", 3, msg, O, "InterfaceColorInfoPb"},
    {"ApiInterfaceSetBackgroundColorPb", "arr", 1, msg, R, "InterfaceSetBackgroundColorPb"},
    {"ApiSetMvrCutoutPosPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiSetMvrCutoutPosPb", "x", 2, u32, O},
    {"ApiSetMvrCutoutPosPb", "y", 3, u32, O},
    {"ApiSetMvrCutoutPosPb", "enable", 4, boolean, O},
    {"InterfaceSetNoVSPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetNoVSPb", "enable", 2, boolean, O},
    {"ApiInterfaceSetNoVSPb", "arr", 1, msg, R, "InterfaceSetNoVSPb"},
    {"InterfaceSetMappingPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceSetMappingPb", "enable", 2, boolean, O},
    {"InterfaceSetMappingPb", "pos", 3, msg, O, "PosPb"},
    {"InterfaceSetMappingPb", "info", 4, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetMappingPb", "arr", 1, msg, R, "InterfaceSetMappingPb"},
    {"ApiInterfaceMosaicPosPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceMosaicPosPb", "pos", 2, msg, O, "PosPb"},
    {"ApiInterfaceSetMosaicPb", "arr", 1, msg, R, "ApiInterfaceMosaicPosPb"},
    {"ApiInterfaceSetMosaicPb", "handle", 2, u32, O},
    {"ApiInterfaceSetMosaicPb", "enable", 3, boolean, O},
    {"InterfaceSetFreezePb", "freeze", 1, boolean, O},
    {"InterfaceSetFreezePb", "interface", 2, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetFreezePb", "arr", 1, msg, R, "InterfaceSetFreezePb"},
    {"InterfaceSetRotatePb", "angle", 1, u32, O},
    {"InterfaceSetRotatePb", "enable", 2, boolean, O},
    {"InterfaceSetRotatePb", "interface", 3, msg, O, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetRotatePb", "arr", 1, msg, R, "InterfaceSetRotatePb"},
    {"ApiInterfaceSetSyncPb", "arr", 1, msg, R, "ApiInterfaceIndexPb"},
    {"ApiInterfaceSetSyncPb", "reference", 2, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceAoiPb", "w", 1, u32, O},
    {"InterfaceAoiPb", "h", 3, u32, O},
    {"InterfaceAoiPb", "x", 2, u32, O},
    {"InterfaceAoiPb", "y", 4, u32, O},
    {"InterfaceAoiPb", "enable", 5, boolean, O},
    {"FeatherPb", "enable", 1, boolean, O},
    {"FeatherPb", "width", 2, u32, O},
    {"FeatherPb", "gamma", 3, u32, O},
    {"InterfaceFeatherPb", "top", 1, msg, O, "FeatherPb"},
    {"InterfaceFeatherPb", "bottom", 2, msg, O, "FeatherPb"},
    {"InterfaceFeatherPb", "left", 3, msg, O, "FeatherPb"},
    {"InterfaceFeatherPb", "right", 4, msg, O, "FeatherPb"},
    {"InterfaceAdvPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceAdvPb", "aoi", 2, msg, O, "InterfaceAoiPb"},
    {"InterfaceAdvPb", "feather", 3, msg, O, "InterfaceFeatherPb"},
    {"ApiInterfaceSetAdvPb", "arr", 1, msg, R, "InterfaceAdvPb"},
    {"ThumbTimingEvaluationPb", "thumbTimingEvaluations", 1, msg, R, "ThumbTimingEvaluation"},
    {"ThumbTimingEvaluation", "tagName", 1, enm, O, "thumbTagNameEnum"},
    {"ThumbTimingEvaluation", "thumbTiming", 2, msg, O, "ThumbTiming"},
    {"ThumbTimingEvaluation", "ColorSpace", 3, enm, O, "VideoColorSpaceEnum"},
    {"ThumbTimingEvaluation", "ColorDepth", 4, enm, O, "VideoColorDepthEnum"},
    {"ThumbTimingEvaluation", "thumbMinBandWidth", 5, u32, O},
    {"ThumbTimingEvaluation", "thumbMaxBandWidth", 6, u32, O},
    {"ThumbTimingEvaluation", "ignoreColorDepth", 7, u32, O},
    {"ThumbTimingEvaluation", "thumbMinBandWidth_bps", 8, u64, O},
    {"ThumbTimingEvaluation", "thumbMaxBandWidth_bps", 9, u64, O},
    {"ThumbTimingEvaluation", "interface_type", 10, enm, O, "InterfaceTypeEnum"},
    {"ThumbTiming", "interlaced", 1, u32, O},
    {"ThumbTiming", "frame", 2, u32, O},
    {"ThumbTiming", "width", 3, u32, O},
    {"ThumbTiming", "height", 4, u32, O},
    {"TimingEvaluationPb", "timingEvaluations", 1, msg, R, "TimingEvaluation"},
    {"TimingEvaluation", "tagName", 1, enm, O, "timingTagNameEnum"},
    {"TimingEvaluation", "timing", 2, msg, O, "Timing"},
    {"TimingEvaluation", "colorSpace", 3, enm, O, "VideoColorSpaceEnum"},
    {"TimingEvaluation", "colorDepth", 4, enm, O, "VideoColorDepthEnum"},
    {"TimingEvaluation", "minBandWidth", 5, u32, O},
    {"TimingEvaluation", "maxBandWidth", 6, u32, O},
    {"TimingEvaluation", "ignoreColorDepth", 7, u32, O},
    {"TimingEvaluation", "minBandWidth_bps", 8, u64, O},
    {"TimingEvaluation", "maxBandWidth_bps", 9, u64, O},
    {"TimingEvaluation", "interface_type", 10, enm, O, "InterfaceTypeEnum"},
    {"Timing", "interlaced", 1, u32, O},
    {"Timing", "refresh", 2, u32, O},
    {"Timing", "horizontal", 3, msg, O, "Horizontal"},
    {"Timing", "vertical", 4, msg, O, "Vertical"},
    {"Horizontal", "addTime", 1, u32, O},
    {"Horizontal", "frontPorch", 2, u32, O},
    {"Horizontal", "sync", 3, u32, O},
    {"Horizontal", "syncPolarity", 4, u32, O},
    {"Horizontal", "totalTime", 5, u32, O},
    {"Vertical", "addTime", 1, u32, O},
    {"Vertical", "frontPorch", 2, u32, O},
    {"Vertical", "sync", 3, u32, O},
    {"Vertical", "syncPolarity", 4, u32, O},
    {"Vertical", "totalTime", 5, u32, O},
    {"EvaluationRespPb", "arr", 1, msg, R, "EvaluationResp"},
    {"EvaluationResp", "tagValueMax", 1, u32, O},
    {"EvaluationResp", "tagValueMin", 2, u32, O},
    {"EvaluationResp", "err", 100, msg, O, "ErrorResp"},
    {"ErrorResp", "code", 1, u32, O},
    {"ErrorResp", "msg", 2, str, O},
    {"ApiFactoryTestConfigPb", "enable", 1, boolean, O},
    {"FactoryTestInterfacePb", "interface_arr", 1, msg, O, "ApiInterfaceIndexPb"},
    {"FactoryTestInterfacePb", "type", 2, enm, O, "InterfaceType"},
    {"ApiFactoryTestInterfaceInfoPb", "interface_arr", 1, msg, R, "FactoryTestInterfacePb"},
    {"ApiFactoryTestInterfaceConfigPb", "info", 1, msg, O, "ApiFactoryTestInterfaceInfoPb"},
    {"FactoryTestResultPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"FactoryTestResultPb", "type", 2, enm, O, "InterfaceType"},
    {"FactoryTestResultPb", "result", 3, u32, O},
    {"FactoryTestResultPb", "real_port", 4, u32, O},
    {"FactoryTestResultPb", "sn_data", 5, str, O},
    {"ApiFactoryTestResultInfoPb", "result_arr", 1, msg, R, "FactoryTestResultPb"},
    {"InterfaceStatusPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceStatusPb", "status", 2, boolean, O},
    {"ApiInterfaceStatusPb", "status_arr", 1, msg, R, "InterfaceStatusPb"},
    {"InterfaceBackupPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceBackupPb", "workMode", 2, enm, O, "InterfaceWorkMode"},
    {"ApiInterfaceSetBackupPb", "arr", 1, msg, R, "InterfaceBackupPb"},
    {"FeatherInfoPb", "type", 1, enm, O, "FeatherBorderType"},
    {"FeatherInfoPb", "enable", 2, boolean, O},
    {"FeatherInfoPb", "gamma", 3, i32, O},
    {"FeatherInfoPb", "width", 4, u32, O},
    {"InterfaceProjectionFusionPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"InterfaceProjectionFusionPb", "feather_info", 2, msg, R, "FeatherInfoPb"},
    {"ApiInterfaceSetProjectionFusionPb", "arr", 1, msg, R, "InterfaceProjectionFusionPb"},
    {"ApiSetAudioModePb", "mode", 1, enm, O, "AudioMode"},
    {"ApiSetAudioModePb", "in_index", 2, msg, O, "ApiInterfaceIndexPb"},
    {"ApiAudioChannelPb", "audio_en", 1, boolean, O},
    {"ApiAudioChannelPb", "volume", 2, u32, O},
    {"ApiAudioChannelPb", "audio_mode", 3, msg, R, "ApiSetAudioModePb"},
    {"ApiAudioChannelPb", "out_index", 4, msg, O, "ApiInterfaceIndexPb"},
    {"ApiSetAudioPb", "set_audio", 1, msg, R, "ApiAudioChannelPb"},
    {"ApiSetFiberWorkModePb", "interface", 1, msg, O, "ApiOutInterfaceIndexPb"},
    {"ApiSetFiberWorkModePb", "mode", 2, enm, O, "FiberWorkModeEnum"},
    {"PortMaterSlaveTest", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"PortMaterSlaveTest", "mode", 2, enm, O, "PortMaterSlaveEnum"},
    {"ApiPortMaterSlaveTest", "portmaterslavetest", 1, msg, R, "PortMaterSlaveTest"},
    {"GradientModePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"GradientModePb", "mode", 2, enm, O, "GradientModeEnum"},
    {"ApiGradientModePb", "gradient_mode", 1, msg, R, "GradientModePb"},
    {"LowLatencySwitchPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"LowLatencySwitchPb", "enable", 2, boolean, O},
    {"ApiLowLatencySwitchPb", "lowlatencyswitch", 1, msg, R, "LowLatencySwitchPb"},
    {"AdditionalFrameDelayPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"AdditionalFrameDelayPb", "mode", 2, u32, O},
    {"ApiAdditionalFrameDelayPb", "additionalframedelay", 1, msg, R, "AdditionalFrameDelayPb"},
    {"OutputPortSwitchPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"OutputPortSwitchPb", "enable", 2, boolean, O},
    {"ApiOutputPortSwitchPb", "port_switch", 1, msg, R, "OutputPortSwitchPb"},
    {"FrameRemappingsPb", "Index", 1, u32, O},
    {"FrameRemappingsPb", "OffsetX", 2, i32, O},
    {"FrameRemappingsPb", "OffsetY", 3, i32, O},
    {"FrameRemappingsPb", "RData", 4, u32, O},
    {"FrameRemappingsPb", "GData", 5, u32, O},
    {"FrameRemappingsPb", "BData", 6, u32, O},
    {"FrameRemappingsPb", "CustomColourEn", 7, boolean, O},
    {"FrameRemappingDataPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"FrameRemappingDataPb", "frame_remappings", 2, msg, R, "FrameRemappingsPb"},
    {"ApiFrameRemappingDataPb", "frame_remappingdatas", 1, msg, R, "FrameRemappingDataPb"},
    {"FrameRemappingSwitchPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"FrameRemappingSwitchPb", "frame_switch", 2, boolean, O},
    {"ApiFrameRemappingSwitchPb", "frameremappingswitch", 1, msg, R, "FrameRemappingSwitchPb"},
    {"GammaAbilityPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"GammaAbilityPb", "ability", 2, u32, O},
    {"ApiGammaAbilityPb", "gammaability", 1, msg, R, "GammaAbilityPb"},
    {"GammaParameterPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"GammaParameterPb", "data", 2, u32, R},
    {"ApiGammaParameterPb", "gammapara", 1, msg, R, "GammaParameterPb"},
    {"ApiHdrGammaInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"HdrGammaInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"HdrGammaInfoPb", "Gammatable", 2, u32, R},
    {"ApiDisplayNoSrcModePb", "displaynosrcmode", 1, msg, R, "DisplayNoSrcModePb"},
    {"DisplayNoSrcModePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"DisplayNoSrcModePb", "enable", 2, boolean, O},
    {"ThreedEnablePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ThreedEnablePb", "enable", 2, boolean, O},
    {"ApiThreedEnablePb", "threedenablepb", 1, msg, R, "ThreedEnablePb"},
    {"ThreedModePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"ThreedModePb", "mode", 2, u32, O},
    {"ThreedModePb", "eyeType", 3, u32, O},
    {"ThreedModePb", "reference_pos", 4, u32, O},
    {"ApiThreedModePb", "threedmodepb", 1, msg, R, "ThreedModePb"},
    {"CabinetPosPb", "X", 1, i32, O},
    {"CabinetPosPb", "y", 2, i32, O},
    {"CabinetSizePb", "w", 1, i32, O},
    {"CabinetSizePb", "h", 2, i32, O},
    {"CabinetPositionalInfoPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"CabinetPositionalInfoPb", "port_index", 2, u32, O},
    {"CabinetPositionalInfoPb", "cabinet_index", 3, u32, O},
    {"CabinetPositionalInfoPb", "pos", 4, msg, O, "CabinetPosPb"},
    {"CabinetPositionalInfoPb", "size", 5, msg, O, "CabinetSizePb"},
    {"ApiCabinetPlaceInfoPb", "arr", 1, msg, R, "CabinetPositionalInfoPb"},
    {"ApiTopoFilePb", "file_path", 1, str, O},
    {"CreateCanvasPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"CreateCanvasPb", "n_width", 2, u32, O},
    {"CreateCanvasPb", "n_height", 3, u32, O},
    {"CreateCanvasPb", "n_frame", 4, flt, O},
    {"ApiCreateCanvasPb", "arr", 1, msg, R, "CreateCanvasPb"},
    {"CanvasWorkModePb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"CanvasWorkModePb", "mode", 2, enm, O, "WorkModeEnum"},
    {"ApiSetWorkModePb", "workmode", 1, msg, R, "CanvasWorkModePb"},
    {"CanvasMappingPb", "interface", 1, msg, O, "ApiInterfaceIndexPb"},
    {"CanvasMappingPb", "red", 2, u32, O},
    {"CanvasMappingPb", "green", 3, u32, O},
    {"CanvasMappingPb", "blue", 4, u32, O},
    {"CanvasMappingPb", "enable", 5, boolean, O},
    {"ApiSenderCanvasMappingPb", "arr", 1, msg, R, "CanvasMappingPb"},
};

// One enumeration as the schema should declare it, together with its generated check function. The
// list returned by enums() is ordered, and its index is compared with the descriptor index.
struct Enum {
  // Name as it stands in the schema, compared with the descriptor and used in failure traces.
  const char* name;
  std::vector<EnumValue> values;  // declaration order
  // The generated _IsValid function of this enumeration. A plain function pointer is enough, since
  // all of them take an int and return a bool.
  bool (*is_valid)(int);
};

// Returns the expected enumerations in schema order. Values are listed in declaration order, which
// is not always numeric: in InterfaceTypeEnum the number 35 stands between 6 and 7. Sorting a list
// by number would break the comparison with the descriptor.
const std::vector<Enum>& enums() {
  // Built on the first call and kept for the rest of the run, so the repeated calls in the test
  // loop return a reference to the same table and do not rebuild it.
  static const std::vector<Enum> table = {
      {"SourceStatusEnum", {{"SOURCE_UNSTABLE", 0}, {"SOURCE_STABLE", 1}}, SourceStatusEnum_IsValid},
      {"GenlockStatusEnum",
       {{"GENLOCK_CLOSE", 0}, {"GENLOCK_RUNNING", 1}, {"GENLOCK_DONE", 2}, {"GENLOCK_FAIL", 3}},
       GenlockStatusEnum_IsValid},
      {"SourceStableEnum", {{"SOURCE_FALSE", 0}, {"SOURCE_TURE", 1}, {"SOURCE_ERR", 2}}, SourceStableEnum_IsValid},
      {"HdcpTypeEnum", {{"HDCP_NA", 0}, {"HDCP_1_4", 1}, {"HDCP_1_3", 2}, {"HDCP_2_2", 3}}, HdcpTypeEnum_IsValid},
      {"ColourDepthEnum",
       {{"DEPTH_NA", 0}, {"DEPTH_8", 8}, {"DEPTH_10", 10}, {"DEPTH_12", 12}, {"DEPTH_16", 16}, {"DEPTH_AUTO", 255}},
       ColourDepthEnum_IsValid},
      {"ColourSpaceEnum", {{"SPACE_RGB", 0}, {"SPACE_YUV", 1}, {"SPACE_AUTO", 255}}, ColourSpaceEnum_IsValid},
      {"ColourSamplingEnum",
       {{"SAMPLING_420", 0}, {"SAMPLING_422", 1}, {"SAMPLING_444", 2}, {"SAMPLING_AUTO", 255}},
       ColourSamplingEnum_IsValid},
      {"ColourRangeEnum", {{"RANGE_LIMIT", 0}, {"RANGE_FULL", 1}, {"RANGE_AUTO", 255}}, ColourRangeEnum_IsValid},
      {"ColourGamutEnum",
       {{"GAMUT_BT601", 0},
        {"GAMUT_BT709", 1},
        {"GAMUT_P3", 2},
        {"GAMUT_BT2020", 3},
        {"GAMUT_UNKNOW", 254},
        {"GAMUT_AUTO", 255}},
       ColourGamutEnum_IsValid},
      {"ColourDynamicEnum",
       {{"DYNAMIC_SDR", 0},
        {"DYNAMIC_HDR", 1},
        {"DYNAMIC_HDR10", 2},
        {"DYNAMIC_HLG", 3},
        {"DYNAMIC_Dolby", 4},
        {"DYNAMIC_AUTO", 255}},
       ColourDynamicEnum_IsValid},
      {"ColourMappingEnum",
       {{"MAPPING_NA", 0}, {"MAPPING_LEVEL_A", 1}, {"MAPPING_LEVEL_B", 2}, {"MAPPING_AUTO", 255}},
       ColourMappingEnum_IsValid},
      {"VideoColorSpaceEnum",
       {{"COLOR_YCBCR420", 0}, {"COLOR_YCBCR422", 1}, {"COLOR_YCBCR444", 2}, {"COLOR_RGB444", 3}},
       VideoColorSpaceEnum_IsValid},
      {"NetportMode", {{"REAL_NETPORT", 0}, {"VIRTUAL_NETPORT", 1}, {"COPY_VIRTUAL_NETPORT", 2}},
       NetportMode_IsValid},
      {"RunStateEnum", {{"STA_NORMAL", 0}, {"STA_BACKUP", 1}}, RunStateEnum_IsValid},
      {"COMPATIBILITY_MODE", {{"NORMAL_EDID", 0}, {"MAC_EDID", 1}}, COMPATIBILITY_MODE_IsValid},
      {"HDCP_INTERFACE_TYPE", {{"HDCP_INTERFACE_TYPE_GENERAL", 0}, {"HDCP_INTERFACE_TYPE_MVR", 1}},
       HDCP_INTERFACE_TYPE_IsValid},
      {"InterfaceType",
       {{"INTERFACETYPE_NULL", 0},         {"INTERFACETYPE_INPUT", 2},        {"INTERFACETYPE_OUTPUT", 4},
        {"INTERFACETYPE_AUX", 8},          {"INTERFACETYPE_MVR", 16},         {"INTERFACETYPE_TRANSFER", 128},
        {"INTERFACETYPE_AUDIO", 256},      {"INTERFACETYPE_GENLOCK", 512},    {"INTERFACETYPE_GENLOCK_LOOP", 513},
        {"INTERFACETYPE_SENDER_ETH", 514}, {"INTERFACETYPE_SENDER_FIBER", 515}, {"INTERFACETYPE_POWER", 516},
        {"INTERFACETYPE_COM", 517},        {"INTERFACETYPE_RELAY", 518},      {"INTERFACETYPE_IO", 519},
        {"INTERFACETYPE_IR_TX", 520},      {"INTERFACETYPE_IR_RX", 521},      {"INTERFACETYPE_CAN", 522},
        {"INTERFACETYPE_INSIDE", 25600},   {"INTERFACETYPE_UNKNOW", 65535}},
       InterfaceType_IsValid},
      {"GenlockSourceEnable", {{"GENLOCK_SOURCE_DISABLE", 0}, {"GENLOCK_SOURCE_ENABLE", 1}},
       GenlockSourceEnable_IsValid},
      {"InterfaceWorkMode",
       {{"WORK_MODE_MASTER", 0}, {"WORK_MODE_COPY", 1}, {"WORK_MODE_NO_WORK", 2}, {"WORK_MODE_BACKUP", 3}},
       InterfaceWorkMode_IsValid},
      {"InterfaceCapacityMode",
       {{"CAPACITY_MODE_SL", 0},
        {"CAPACITY_MODE_DL", 1},
        {"CAPACITY_MODE_4K", 2},
        {"CAPACITY_MODE_8K", 3},
        {"CAPACITY_MODE_UNVALID", 255}},
       InterfaceCapacityMode_IsValid},
      {"HlgGradeLevel",
       {{"GRADE_LEVEL_NA", 0},
        {"GRADE_LEVEL_300nits", 1},
        {"GRADE_LEVEL_450nits", 2},
        {"GRADE_LEVEL_600nits", 3},
        {"GRADE_LEVEL_750nits", 4},
        {"GRADE_LEVEL_1000nits", 5},
        {"GRADE_LEVEL_1300nits", 6},
        {"GRADE_LEVEL_1700nits", 7}},
       HlgGradeLevel_IsValid},
      {"VideoColorDepthEnum",
       {{"COLOR_DEPTH6", 0}, {"COLOR_DEPTH8", 1}, {"COLOR_DEPTH10", 2}, {"COLOR_DEPTH12", 3}, {"COLOR_DEPTH16", 4}},
       VideoColorDepthEnum_IsValid},
      {"InterfaceTypeEnum",
       {{"INVALID", 0},
        {"DVI_SL", 2},
        {"DVI_DL", 3},
        {"HDMI_1_3", 4},
        {"HDMI_1_4", 5},
        {"HDMI_2_0", 6},
        {"HDMI_2_1", 35},
        {"DP_1_1_SL", 7},
        {"DP_1_1_DL", 17},
        {"DP_1_2", 8},
        {"DP_1_4", 36},
        {"DP_2_0", 55},
        {"SDI_3G", 9},
        {"SDI_6G", 14},
        {"SDI_12G", 13}},
       InterfaceTypeEnum_IsValid},
      {"thumbTagNameEnum",
       {{"THUMB_COLORSPACE", 0},
        {"THUMB_COLORDEPTH", 1},
        {"THUMB_INTERLACED", 2},
        {"THUMB_FRAME", 3},
        {"THUMB_WIDTH", 4},
        {"THUMB_HEIGHT", 5}},
       thumbTagNameEnum_IsValid},
      {"timingTagNameEnum",
       {{"ADV_COLORSPACE", 0},
        {"ADV_COLORDEPTH", 1},
        {"ADV_INTERLACED", 2},
        {"ADV_REFRESH", 3},
        {"ADV_HORIZONTALADDTIME", 4},
        {"ADV_HORIZONTALFRONTPORCH", 5},
        {"ADV_HORIZONTALSYNC", 6},
        {"ADV_HORIZONTALSYNCPOLARITY", 7},
        {"ADV_HORIZONTALTOTALTIME", 8},
        {"ADV_VERTICALADDTIME", 9},
        {"ADV_VERTICALFRONTPORCH", 10},
        {"ADV_VERTICALSYNC", 11},
        {"ADV_VERTICALSYNCPOLARITY", 12},
        {"ADV_VERTICALTOTALTIME", 13}},
       timingTagNameEnum_IsValid},
      {"FeatherBorderType",
       {{"FEATHER_BORDER_TYPE_TOP", 0},
        {"FEATHER_BORDER_TYPE_BOTTOM", 1},
        {"FEATHER_BORDER_TYPE_LEFT", 2},
        {"FEATHER_BORDER_TYPE_RIGHT", 3}},
       FeatherBorderType_IsValid},
      {"FiberWorkModeEnum", {{"FIBER_NORMAL", 0}, {"FIBER_COPY", 1}, {"FIBER_BACKUP", 2}, {"FIBER_LOOP", 3}},
       FiberWorkModeEnum_IsValid},
      {"PortMaterSlaveEnum",
       {{"OPEN_ALL_PORT", 0}, {"CLOSE_MASTER", 1}, {"CLOSE_BACKUP", 2}, {"CLOSE_ALL_PORT", 3}},
       PortMaterSlaveEnum_IsValid},
      {"GradientModeEnum", {{"GRADIENT_BRIGHT", 0}, {"GRADIENT_BLACK", 1}}, GradientModeEnum_IsValid},
      {"WorkModeEnum", {{"AllInOne", 0}, {"SendOnly", 1}}, WorkModeEnum_IsValid},
  };
  return table;
}

// Looks up the schema file by the name it is registered under. The tests below check the result
// for null before using it.
const FileDescriptor* interface_file() { return schema_file("kpx_interface.proto"); }

// Pins the properties of the file as a whole: its single import, kpx_public.proto, and the Go
// package option. Neither affects the wire format, but both matter to code generated from the
// schema.
TEST(SchemaInterface, FileHeader) {
  const FileDescriptor* file = interface_file();
  ASSERT_NE(file, nullptr);
  expect_file_header(file, {"kpx_public.proto"});
  EXPECT_EQ(file->options().go_package(), "../pbmodel");
}

// Compares the messages by position and not only by name. Code that addresses messages by their
// index would otherwise pick another type after a reordering, without any error at build time.
TEST(SchemaInterface, MessagesInDeclarationOrder) {
  const FileDescriptor* file = interface_file();
  ASSERT_NE(file, nullptr);
  const int count = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  // The literal guards the table itself. If a name were deleted from both the table and the
  // schema, the comparison of the two counts would still pass, but this check would not.
  ASSERT_EQ(count, 153);
  // A hard check, because the loop below uses the table's count to index into the file and must
  // not run past its last message.
  ASSERT_EQ(file->message_type_count(), count);
  for (int i = 0; i < count; ++i) {
    const Descriptor* d = file->message_type(i);
    EXPECT_EQ(d->name(), kMessages[i]) << "index " << i;
    // The descriptor's own index has to agree with the position used to fetch it, since the fixed
    // positions below are checked through index().
    EXPECT_EQ(d->index(), i);
    expect_plain_message(d);
  }
  // Here the lookup goes by name and not by position, so this part does not depend on the long
  // name table. It still catches a move if someone reorders that table together with the schema.
  for (const auto& [name, index] : kFixedMessageIndex) {
    const Descriptor* d = file->FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->index(), index) << name;
  }
}

// Checks each row of the field table against the descriptor in both directions: a row must match
// the field at its position, and a message may have no field without a row. Positions follow the
// declaration and not the number, so in InterfaceAoiPb the row for h, number 3, comes before x,
// number 2.
TEST(SchemaInterface, EveryFieldAsDeclared) {
  const FileDescriptor* file = interface_file();
  ASSERT_NE(file, nullptr);
  // Walk the table message by message; rows of one message follow the
  // message's declared field order.
  std::set<std::string> seen;
  // Shared by the outer and the inner loop. The inner loop moves it past all rows of one message,
  // and the outer loop then starts at the first row of the next.
  size_t i = 0;
  const size_t rows = sizeof kFields / sizeof kFields[0];
  while (i < rows) {
    // Held as a std::string so that the comparison in the inner loop looks at the characters and
    // not at the addresses of two literals.
    const std::string name = kFields[i].message;
    // Rows of one message must be adjacent. If a message came up again later, its second block
    // would be compared from field 0 once more and give confusing errors, so the repeated name
    // stops the test here.
    ASSERT_TRUE(seen.insert(name).second) << name << " split in the table";
    const Descriptor* d = file->FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr) << name;
    // Position within the current message. It restarts at zero for each one, while the table index
    // keeps running.
    int k = 0;
    // The condition is true on entry because the name was taken from this same row, so at least
    // one row is consumed per pass and the outer loop always advances. The bound is tested before
    // the row is read.
    for (; i < rows && name == kFields[i].message; ++i, ++k) {
      const FieldRow& f = kFields[i];
      SCOPED_TRACE(name + "." + f.field);
      // Must come before the access below: with more rows than declared fields, the position would
      // otherwise be out of range for the descriptor.
      ASSERT_LT(k, d->field_count());
      expect_field_row(d->field(k), f);
    }
    // Catches the opposite case, a field that exists in the schema but has no row. The inner loop
    // then ends early, with fewer rows than the message has fields.
    EXPECT_EQ(k, d->field_count()) << name;
  }
  // Each name was found in the file and none was repeated, so 153 distinct names, together with
  // the count pinned in the test above, mean that no message was left out.
  EXPECT_EQ(seen.size(), 153u) << "every message has its fields listed";
}

// Checks order, names, numbers and the generated validity function of each enumeration, then adds
// a few hand-picked numbers at the edges.
TEST(SchemaInterface, EnumerationsValuesAndValidity) {
  const FileDescriptor* file = interface_file();
  ASSERT_NE(file, nullptr);
  // Both sizes are tied to the same literal before the loop, which uses one index for the table
  // and the descriptor.
  ASSERT_EQ(enums().size(), 30u);
  ASSERT_EQ(file->enum_type_count(), 30);
  for (size_t i = 0; i < enums().size(); ++i) {
    const Enum& e = enums()[i];
    SCOPED_TRACE(e.name);
    const EnumDescriptor* d = file->enum_type(static_cast<int>(i));
    EXPECT_EQ(d->name(), e.name);
    expect_enum_values(d, e.values);
    // Collected from the expected values and not from the descriptor, so the validity function is
    // tested against the table.
    std::set<int> declared;
    for (const auto& v : e.values) declared.insert(v.number);
    expect_valid_set(e.name, e.is_valid, declared);
  }
  // Independent of the order of the table above, as with the messages: the enumeration is found by
  // name and its index is compared with the fixed one.
  for (const auto& [name, index] : kFixedEnumIndex) {
    const EnumDescriptor* d = file->FindEnumTypeByName(name);
    ASSERT_NE(d, nullptr) << name;
    EXPECT_EQ(d->index(), index) << name;
  }
  // Values that look like flag combinations are still not declared.
  for (int n : {1, 6, 523, 25601}) EXPECT_FALSE(InterfaceType_IsValid(n)) << n;
  // These are gaps and not members: 1 lies between 0 and 2, 10 lies between the declared 9 and 13,
  // and 56 is one past the largest number, 55. A simple range check in place of the generated
  // function would accept the first two.
  for (int n : {1, 10, 56}) EXPECT_FALSE(InterfaceTypeEnum_IsValid(n)) << n;
  // The number for 12G is smaller than the one for 6G, so these values must not be compared to
  // find the faster link.
  EXPECT_EQ(SDI_12G, 13);
  EXPECT_EQ(SDI_6G, 14);
  // Again against the order that the names suggest: 1.4 has the lower number. Exchanging the two
  // would still compile and pass any check for validity, hence the explicit comparison.
  EXPECT_EQ(HDCP_1_4, 1);
  EXPECT_EQ(HDCP_1_3, 2);
}

}  // namespace
