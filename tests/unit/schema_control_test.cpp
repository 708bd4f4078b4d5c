// Control schema file of the LED sender and its receiving cards: wire
// encodings, what parsing keeps or rejects, and the file's full layout.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kpx_control.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;

// A negative int32 is widened to 64 bits before it is written, so -1 takes ten bytes: nine FF with
// seven bits each make 63 bits, and the final 01 carries the last one. The text holds the value
// without a tag.
const char* const kMinusOne = "FF FF FF FF FF FF FF FF FF 01";

// Gives the bytes of a message whose one field is -1. The tag must be that of an int32 varint
// field: "10" stands for field 2 and "18" for field 3.
std::string with_minus_one(const std::string& tag) { return tag + " " + kMinusOne; }

// The vectors read like this: the number before a group of bytes is the tag, field number times 8
// plus wire type, where type 0 is a varint, 2 a length with content and 5 a four-byte float. An
// interface at slot 1, connector 2 appears as 08 01 10 02 throughout. Scalars equal to zero are
// not written, so a missing tag can mean "set to zero" as well as "not set"; submessages and list
// elements are written even when empty.
std::vector<Golden> golden_table() {
  return {
      // card addressing and basic settings
      {"prestore image for cards 1 and 2", make<ApiPrestoreImagePb>([](auto& m) {
         // Lists of messages are not packed: each card repeats the tag 0A with a length of its
         // own. BLACK_SCREEN is 0 and so leaves no tag 18.
         m.add_recv_id()->set_recv_id(1);
         m.add_recv_id()->set_recv_id(2);
         m.set_mode(NO_PORTCABLE_SIGNAL);
         m.set_prestoretype(BLACK_SCREEN);
       }), "0A 02 08 01 0A 02 08 02 10 01"},
      {"card 0 is an empty element", make<ApiTemperaturePb>([](auto& m) {
         // An empty element still counts, which is how card 0 can be addressed. Dropping empty
         // elements would turn an order for two cards into one with an empty card list.
         m.add_recv_id()->set_recv_id(0);
         m.add_recv_id()->set_recv_id(0);
       }), "0A 00 0A 00"},
      {"studio mode on, no cards", make<ApiStudioModePb>([](auto& m) { m.set_enable(true); }), "10 01"},
      {"studio mode off, no cards", make<ApiStudioModePb>([](auto& m) { m.set_enable(false); }), ""},
      {"fine gray", make<ApiFineGrayPb>([](auto& m) {
         m.add_recv_id()->set_recv_id(3);
         m.set_enable(true);
       }), "0A 02 08 03 10 01"},
      {"rgb red", make<RGBInfoPb>([](auto& m) { m.set_red(255); }), "08 FF 01"},
      // internal sources and source switching
      {"source present at 0/0", make<InternalSourcePicPb>([](auto& m) { m.mutable_interface(); }), "0A 00"},
      {"test pattern on one interface", make<ApiInternalSourceTestPatternPb>([](auto& m) {
         // The lengths nest: the address takes 6 bytes with its tag and length, and the pattern 12
         // 04 08 08 30 02 another 6, which makes the 0C of the list element. The first 08 in the
         // pattern is the tag of the type, the second the number of HorRedGradient.
         auto* e = m.add_arr();
         at(e->mutable_interface(), 1, 2);
         e->mutable_tp()->set_type(HorRedGradient);
         e->mutable_tp()->set_gradientstretch(2);
       }), "0A 0C 0A 04 08 01 10 02 12 04 08 08 30 02"},
      {"picture source", make<InternalSourcePic>([](auto& m) {
         m.set_pic_path("a");
         m.set_width(1920);
       }), "0A 01 61 10 80 0F"},
      {"internal source in the edid field", make<InternalSourcePb>([](auto& m) {
         // The field is called edid but holds an InternalSource message, so it is written as a
         // submessage with tag 12. Width, height and frame rate are not set, which is why the
         // colour depth, field 5, follows directly with tag 28.
         m.mutable_edid()->set_source(INTERNAL_SOURCE_TEST_PATTERN);
         m.mutable_edid()->set_color_depth(ColorDepth10Bit);
       }), "12 04 08 01 28 01"},
      {"sub-slots packed, -1 in ten bytes", make<ApiSwitchSourceInfoPb>([](auto& m) {
         // Lists of numbers are packed under one tag. The length 0B is 1 byte for the value 1 plus
         // 10 bytes for -1, so the length says nothing about how many entries there are.
         m.add_sub_slot(1);
         m.add_sub_slot(-1);
       }), "1A 0B 01 " + std::string(kMinusOne)},
      {"switch over two interfaces", make<ApiSwitchSourceInfoPb>([](auto& m) {
         // The second interface has no fields set and still appears as 12 00. It holds its place
         // in the list, so a reader sees two interfaces, the second at slot 0, connector 0.
         m.set_mosaicmode(MODE2x2);
         auto* a = m.add_interface();
         a->set_slot(1);
         m.add_interface();
       }), "08 05 12 02 08 01 12 00"},
      {"cabinets of one interface", make<ApiGetCabinetsInfoPb>([](auto& m) {
         m.add_interface()->set_connector(2);
       }), "0A 02 10 02"},
      // backup, sync, colour replacement, curves
      {"port backup pair", make<NetportBackupPb>([](auto& m) {
         // Asking for master_port_id creates it; backup_port_id is not touched and is missing from
         // the bytes, so a reader can tell a pair without a backup from one whose backup is port
         // 0. The inner 0A is the length: 6 bytes of address plus 4 for port and mode.
         auto* p = m.mutable_master_port_id();
         at(p->mutable_interface(), 1, 2);
         p->set_port(3);
         p->set_netportmode(VIRTUAL_NETPORT);
       }), "0A 0A 0A 04 08 01 10 02 10 03 18 01"},
      {"backup mode 0, no pairs", make<ApiBackupInfoPb>([](auto& m) { m.set_backupmode(independent); }), ""},
      {"backup mode master", make<ApiBackupInfoPb>([](auto& m) {
         // Entries such as master, independent, left or red are plain names without a prefix,
         // visible in the whole scope, so a local variable with the same name would hide them.
         m.set_backupmode(master);
         m.add_arr_port();
       }), "08 02 12 00"},
      {"sync", make<ApiSyncInfoPb>([](auto& m) {
         m.set_sync_type(1);
         m.set_framerate(6000);
       }), "08 01 10 F0 2E"},
      {"phase offset", make<ApiPhaseoffsetPb>([](auto& m) {
         m.set_vscycle(2);
         m.set_offset(3);
       }), "10 02 18 03"},
      {"debug switch is a number", make<ApiDataCentreDebugSwitchPb>([](auto& m) { m.set_debug_switch(2); }),
       "08 02"},
      {"gamma table packed", make<gammapb>([](auto& m) {
         // The table goes out as one block: 1 and 2 take a byte each, and 300 = 2 * 128 + 44 takes
         // two, AC 02, which gives length 4. With no entries the block is left out, tag included.
         m.add_gamma(1);
         m.add_gamma(2);
         m.add_gamma(300);
       }), "0A 04 01 02 AC 02"},
      {"empty gamma table", make<gammapb>([](auto&) {}), ""},
      {"empty red table present", make<ApiCurveDataPb>([](auto& m) { m.mutable_r_gamma(); }), "0A 00"},
      {"colour replace switch: switch first", make<ColorReplaceSwitchPb>([](auto& m) {
         // The accessor is set_switch_ because switch is a C++ keyword; the field in the schema is
         // plain switch. Here the switch is field 1 and the index field 2, while in the curve
         // switch they are the other way round, so the bytes of the two messages are not
         // interchangeable.
         m.set_switch_(true);
         at(m.mutable_index(), 1, 2);
       }), "08 01 12 04 08 01 10 02"},
      {"curve switch: index first", make<CurveAdjustSwitchPb>([](auto& m) {
         m.set_switch_(true);
         at(m.mutable_index(), 1, 2);
       }), "0A 04 08 01 10 02 10 01"},
      {"skin colour switch", make<ApiSkinColorProtectSwitchPb>([](auto& m) {
         m.add_skincolorprotectswitch()->set_switch_(true);
       }), "0A 02 08 01"},
      {"colour replace: index written last", make<ColorReplacePb>([](auto& m) {
         // The index is field 9, hence tag 4A, and is written last although other fields could be
         // set after it. 255 does not fit seven bits and becomes FF 01, which makes the colour
         // three bytes long.
         m.mutable_srccolor()->set_red(255);
         m.mutable_index()->set_slot(2);
       }), "0A 03 08 FF 01 4A 02 08 02"},
      {"tolerance chart sub-slot -1", make<ToleranceChartSwitchPb>([](auto& m) { m.set_sub_slot(-1); }),
       with_minus_one("10")},
      {"tolerance chart canvases", make<ApiToleranceChartSwitchPb>([](auto& m) {
         auto* t = m.add_tolerancechartswitch();
         t->set_switch_(true);
         t->add_canvas(5);
         t->add_canvas(7);
       }), "0A 06 08 01 1A 02 05 07"},
      {"curves two lists deep", make<ApiCurveAdjustPb>([](auto& m) {
         // The lengths show what the ten-byte -1 costs: 1 + 10 for the type and 3 for the packed
         // data give 0E = 14, and with 4 bytes of index and 2 of tag and length the outer element
         // is 14 hex = 20 bytes.
         auto* c = m.add_curveadjustpb();
         at(c->mutable_index(), 1, 0);
         auto* d = c->add_curve_data();
         d->set_type(-1);
         d->add_data(4);
       }), "0A 14 0A 02 08 01 12 0E 08 " + std::string(kMinusOne) + " 12 01 04"},
      {"curve switch list", make<ApiCurveAdjustSwitchPb>([](auto& m) { m.add_curveadjustswitchpb(); }),
       "0A 00"},
      // 3D LUT, hardware-screen file, painting
      {"3D LUT on", make<ThreeDLUTSwitchPb>([](auto& m) {
         // This vector and the two after it cover index presence. Off is false and not written, so
         // "off without an index" is an empty message, while "off at 0/0" is 12 00. A sender that
         // means interface 0/0 must therefore create the index even though both numbers are zero.
         m.set_switch_(true);
         at(m.mutable_index(), 1, 2);
       }), "08 01 12 04 08 01 10 02"},
      {"3D LUT off, no index", make<ThreeDLUTSwitchPb>([](auto& m) { m.set_switch_(false); }), ""},
      {"3D LUT off, index 0/0", make<ThreeDLUTSwitchPb>([](auto& m) { m.mutable_index(); }), "12 00"},
      {"3D LUT title: index first", make<ThreeDLUTTitlePb>([](auto& m) {
         at(m.mutable_index(), 2, 1);
         m.set_file_title("a");
       }), "0A 04 08 02 10 01 12 01 61"},
      {"3D LUT file: path first", make<ThreeDLUTDataPb>([](auto& m) {
         // Path and index have the numbers 1 and 2 here, but in the title message the index comes
         // first. Reading one as the other would take address bytes for text.
         m.set_file_path("a");
         at(m.mutable_index(), 1, 0);
       }), "0A 01 61 12 02 08 01"},
      {"3D LUT degree list", make<ApiThreeDLUTdegreePb>([](auto& m) {
         auto* d = m.add_threedlutdegree();
         d->set_degree(5);
         at(d->mutable_index(), 1, 2);
       }), "0A 08 08 05 12 04 08 01 10 02"},
      {"hardware-screen file", make<ApiHwscreenFilePb>([](auto& m) { m.set_path("a"); }), "0A 01 61"},
      {"paint rect mode on two interfaces", make<ApiPaintRectSwitchPb>([](auto& m) {
         at(m.add_index(), 1, 0);
         at(m.add_index(), 1, 1);
         m.set_swtich(correction);
       }), "0A 02 08 01 0A 04 08 01 10 01 10 02"},
      {"clear screen", make<ApiPaintRectClearScreenPb>([](auto& m) { m.set_clear(true); }), "10 01"},
      {"rgba red", make<RGBAInfoPb>([](auto& m) { m.set_r(255); }), "08 FF 01"},
      {"display mode", make<ApiPaintRectDisplayModePb>([](auto& m) { m.set_display_mode(PaintRect); }),
       "10 01"},
      {"paint rect size", make<ApiPaintRectPb>([](auto& m) {
         auto* r = m.add_paint_rect();
         r->set_width(2);
         r->set_height(3);
       }), "0A 04 10 02 18 03"},
      {"line at x -1", make<PaintLinesPb>([](auto& m) { m.set_pos_x(-1); }), with_minus_one("08")},
      {"line kind and direction", make<PaintLinesPb>([](auto& m) {
         // The enumerators start at 0, so straight_line is 1 and left and linehover are 2. A line
         // with arc_line, up and linehide would leave no tags 20, 28 and 30 at all.
         m.set_len(4);
         m.set_mode(straight_line);
         m.set_direction(left);
         m.set_state(linehover);
       }), "18 04 20 01 28 02 30 02"},
      {"painted image with mouse", make<ApiPaintImagePb>([](auto& m) {
         // The line element is empty and the mouse holds just its state: 12 00 and 1A 02 18 01 add
         // up to the 06 of the image. Neither position is set, and a reader gets 0 for both.
         auto* i = m.add_image();
         i->add_line();
         i->mutable_mouse()->set_state(mouseshow);
       }), "0A 06 12 00 1A 02 18 01"},
      {"light-point rectangle width -1", make<PoinRectPb>([](auto& m) { m.set_rect_w(-1); }),
       with_minus_one("18")},
      {"light-point image", make<ApiPaintLightPointImagePb>([](auto& m) {
         m.add_lp_image()->add_lp_rect()->set_rect_x(1);
       }), "0A 04 12 02 08 01"},
      // test pictures, correction, regions, colour correction
      {"checkerboard", make<ApiCheckerBoardImagePb>([](auto& m) {
         // The names are easy to mix up: LatSquareRowH is field 8, tag 40, SquareH is field 9 and
         // SquareW field 10, tag 50. The hardware-screen checkerboard further down uses similar
         // names with other numbers, so its bytes start with 30 for the last row's height.
         auto* c = m.add_cb_image();
         c->mutable_regioncolorc_1()->set_r(1);
         c->set_latsquarerowh(2);
         c->set_squarew(3);
       }), "0A 08 1A 02 08 01 40 02 50 03"},
      {"point by point", make<ApiPointByPointPb>([](auto& m) {
         // The first point's x is field 4 and the vertical interval field 7, so tags 20 and 38;
         // region and colour are left out since nothing creates them.
         auto* p = m.add_pbp_image();
         p->set_firstponitx(1);
         p->set_intervaly(2);
       }), "0A 04 20 01 38 02"},
      {"return font", make<ApiReturnFontPb>([](auto& m) { m.add_rf_image()->mutable_rfcolor(); }),
       "0A 02 1A 00"},
      {"colour red", make<ColorPb>([](auto& m) { m.set_red(255); }), "08 FF 01"},
      {"rgb parameters of colour records", make<RGBParamPb>([](auto& m) {
         m.mutable_blue()->set_blue(1);
       }), "1A 02 18 01"},
      {"region colour: blue first", make<RegionColorPb>([](auto& m) { m.set_r(255); }), "18 FF 01"},
      {"region rect: height before width", make<RegionRectPb>([](auto& m) { m.set_width(1); }), "20 01"},
      {"outer rect width", make<RectOuterPb>([](auto& m) { m.set_w(1); }), "18 01"},
      {"outer rect present but empty", make<ApiHWScreenCorrection>([](auto& m) { m.mutable_rectouter(); }),
       "0A 00"},
      {"hardware-screen checkerboard", make<ApiHWScreenCheckerBoardPb>([](auto& m) {
         m.set_lastsquarerowh(1);
         m.add_regioncolor()->set_g(2);
       }), "30 01 3A 02 10 02"},
      {"cool/hot adjust", make<ApiCoolHotAdjust>([](auto& m) {
         m.add_recv_id()->set_recv_id(1);
         m.set_value(2);
       }), "0A 02 08 01 10 02"},
      {"card base info of a port", make<ApiRecvBaseInfoInportGetPb>([](auto& m) {
         // add_recv_id alone is enough to list card 0: its result need not be touched for 12 00 to
         // appear.
         m.mutable_interface()->set_slot(1);
         m.add_recv_id();
       }), "0A 02 08 01 12 00"},
      {"negative zero hue is written", make<ColorCorrectionPb>([](auto& m) { m.set_hue_r(-0.0f); }),
       "15 00 00 00 80"},
      {"positive zero hue is not", make<ColorCorrectionPb>([](auto& m) { m.set_hue_r(0.0f); }), ""},
      {"colour correction entry", make<ColorCorrectionPb>([](auto& m) {
         // Floats are four raw bytes, low byte first: 1.0f is 0x3F800000, so 00 00 80 3F after tag
         // 1D, field 3 with wire type 5. Whether a float is written depends on its bits, which is
         // why the hue vectors above treat -0.0f and 0.0f differently.
         m.set_colortype(Pink);
         m.set_sat_g(1.0f);
       }), "08 0B 1D 00 00 80 3F"},
      {"correction height -1", make<ColorCorrectiondataPb>([](auto& m) { m.set_height(-1); }),
       with_minus_one("18")},
      {"correction of one default entry", make<ApiColorCorrectionPb>([](auto& m) {
         m.add_colorcorrection();
       }), "0A 00"},
      {"correction switch off, no index", make<ColorCorrectionSwitchPb>([](auto& m) { m.set_switch_(false); }),
       ""},
      {"correction switch on", make<ColorCorrectionSwitchPb>([](auto& m) { m.set_switch_(true); }), "08 01"},
      {"correction switch list", make<ApiColorCorrectionSwitchPb>([](auto& m) {
         // The switch stays off and leaves no bytes, so the entry consists of its address: "off
         // for interface 1/1" is told from an empty entry by the index alone.
         at(m.add_colorcorrectionswitch()->mutable_index(), 1, 1);
       }), "0A 06 12 04 08 01 10 01"},
      // curtain, modes, flags, gamma, multilayer, dynamic engine
      {"curtain 1920x1080 at 60 Hz", make<ApiCurtainSizePb>([](auto& m) {
         auto* r = m.mutable_resolutioninfo();
         // The frame rate is given in hundredths, so 60 Hz is 6000 = 46 * 128 + 112 and becomes F0
         // 2E. 1920 is 15 * 128, so 80 0F, and 1080 is 8 * 128 + 56, so B8 08.
         r->set_h(1920);
         r->set_v(1080);
         r->set_frame(6000);
       }), "0A 09 08 80 0F 10 B8 08 18 F0 2E"},
      {"operating mode", make<ApiOperatingModePb>([](auto& m) {
         m.mutable_interface()->set_slot(1);
         m.set_operating_mode(VIDEO_CONTROLLER_MODE);
       }), "0A 02 08 01 10 02"},
      {"stored image tile", make<ApiStoredImage>([](auto& m) {
         m.set_zoom_mode(TILE_MODE);
         m.set_pic_path("");
       }), "08 02"},
      {"two empty cabinet entries", make<ApiCabientFlagPb>([](auto& m) {
         // The message contains a list of its own type. Two entries side by side give 0A 00 0A 00,
         // while one inside the other, as in the next vector, gives 0A 02 0A 00: the same number
         // of bytes, with just the first length to tell the shapes apart.
         m.add_module_cabient_flag();
         m.add_module_cabient_flag();
       }), "0A 00 0A 00"},
      {"cabinet entry in an entry", make<ApiCabientFlagPb>([](auto& m) {
         m.add_module_cabient_flag()->add_module_cabient_flag();
       }), "0A 02 0A 00"},
      {"module flag id beyond 32 bits", make<ApiModuleFlagPb>([](auto& m) { m.set_id(4294967296ull); }),
       "08 80 80 80 80 10"},
      {"card flag with one empty module", make<RvCardFlagPb>([](auto& m) { m.add_cabinetmoduleflagpb(); }),
       "3A 00"},
      {"cabinet module flags", make<CabinetModuleFlagPb>([](auto& m) {
         // module_flag is a list of card-flag messages, whose flag text is field 2. Hence the two
         // 12s: the first opens the list element, the second its text.
         m.set_id(1);
         m.add_module_flag()->set_flag("A");
       }), "08 01 12 03 12 01 41"},
      {"read card gamma", make<ApiReadRvCardGamma>([](auto& m) { m.add_arr()->set_recv_id(4); }),
       "0A 02 08 04"},
      {"gamma octets", make<ApiRvCardGamma>([](auto& m) { m.set_gammatable(std::string("\xFF\x00", 2)); }),
       "0A 02 FF 00"},
      {"multilayer", make<ApiCabinetMultilayerParaPb>([](auto& m) {
         // mutable_recv_id is called for its effect alone: it makes the card id present, so card 0
         // is sent as 0A 00. Without the call the entry would name no card.
         auto* c = m.add_cabinet_multilayer_para();
         c->mutable_recv_id();
         c->add_multilayer_para()->set_invld_bit_layer(1);
       }), "0A 06 0A 00 12 02 10 01"},
      {"coefficient file", make<ApiCoefFilePb>([](auto& m) { m.set_file_path("a"); }), "0A 01 61"},
      {"dynamic engine index present", make<DynamicEngineSwitchPb>([](auto& m) { m.mutable_index(); }),
       "0A 00"},
      {"dynamic engine on, no index", make<DynamicEngineSwitchPb>([](auto& m) { m.set_enable(true); }),
       "10 01"},
      {"EDE gain -1", make<DynamicEngineEDEPb>([](auto& m) { m.set_gain(-1); }), with_minus_one("10")},
      {"ABL list", make<ApiDynamicEngineABLPb>([](auto& m) {
         // Peak is field 3 and height field 5; maximum and width, fields 2 and 4, are not set and
         // leave gaps in the tags.
         auto* a = m.add_de_abl();
         a->set_peaklum(2);
         a->set_height(3);
       }), "0A 04 18 02 28 03"},
      {"EDE list", make<ApiDynamicEngineEDEPb>([](auto& m) { m.add_de_ede()->set_gain(1); }), "0A 02 10 01"},
      {"switch list", make<ApiDynamicEngineSwitchPb>([](auto& m) { m.add_de_switch(); }), "0A 00"},
  };
}

TEST(SchemaControlGolden, EncodesAndDecodesEachVector) { expect_golden(golden_table()); }

TEST(SchemaControlGolden, ParsesForeignEncodings) {
  // In each row come the message name, the bytes received, the expected parse result and the bytes
  // written back, which are empty for a failed parse. Lists are merged in order of arrival: 18 01,
  // then the packed 1A 01 02, then 18 03 give 1, 2, 3 in one block. The bool 80 01 is 128, whose
  // low seven bits are zero, so the whole varint has to be tested. One bad text makes the
  // outermost message fail, even when it lies two messages down.
  const std::vector<Reparse> table = {
      // enumeration numbers outside their lists are kept and written back
      {"ApiPrestoreImagePb", "18 07", true, "18 07"},
      {"ApiBackupInfoPb", "08 07", true, "08 07"},
      {"ApiPaintRectSwitchPb", "10 07", true, "10 07"},
      {"ApiOperatingModePb", "10 07", true, "10 07"},
      {"ColorCorrectionPb", "08 14", true, "08 14"},
      // packed lists accept single elements and mixes, written back packed
      {"ToleranceChartSwitchPb", "18 05 18 07", true, "1A 02 05 07"},
      {"ApiSwitchSourceInfoPb", "18 01 1A 01 02 18 03", true, "1A 03 01 02 03"},
      {"CurveAdjustDataPb", "10 04 12 01 05", true, "12 02 04 05"},
      {"gammapb", "08 01", true, "0A 01 01"},
      // any non-zero varint is true
      {"ColorCorrectionSwitchPb", "08 05", true, "08 01"},
      {"ApiStudioModePb", "10 80 01", true, "10 01"},
      // fields the message does not declare come back after the declared ones
      {"ApiHwscreenFilePb", "48 05 0A 01 61", true, "0A 01 61 48 05"},
      {"ApiCabientFlagPb", "0A 02 10 01", true, "0A 02 10 01"},
      // UTF-8 is checked in string fields, not in bytes
      {"ThreeDLUTDataPb", "0A 01 FF", false, ""},
      {"ThreeDLUTTitlePb", "12 01 FF", false, ""},
      {"ApiHwscreenFilePb", "0A 01 FF", false, ""},
      {"InternalSourcePic", "0A 01 FF", false, ""},
      {"ApiInternalSourcePicPb", "0A 05 12 03 0A 01 FF", false, ""},
      {"ApiStoredImage", "12 01 FF", false, ""},
      {"ModuleFlagPb", "12 01 FF", false, ""},
      {"RvCardFlagPb", "12 01 FF", false, ""},
      {"ApiCoefFilePb", "0A 01 FF", false, ""},
      {"ApiRvCardGamma", "0A 02 FF 00", true, "0A 02 FF 00"},
      // a module flag's bytes read as a card flag
      {"RvCardFlagPb", "08 01 12 01 41 18 02 20 03 28 04 30 05", true,
       "08 01 12 01 41 18 02 20 03 28 04 30 05"},
      {"DynamicEngineEDEPb", with_minus_one("10"), true, with_minus_one("10")},
  };
  expect_reparse(table);
}

TEST(SchemaControlGolden, ParsedValuesAndPresence) {
  ApiPrestoreImagePb p;
  // Two empty elements and an unlisted image type. The size proves that empty entries survive
  // parsing, and the type reads back as 7 although PrestoreImageTypeEnum stops at 3, so parsing
  // does not stand in for a range check.
  ASSERT_TRUE(p.ParseFromString(unhex("0A 00 0A 00 18 07")));
  EXPECT_EQ(p.recv_id_size(), 2);
  EXPECT_EQ(static_cast<int>(p.prestoretype()), 7);
  EXPECT_FALSE(PrestoreImageTypeEnum_IsValid(7));
  EXPECT_TRUE(PrestoreImageTypeEnum_IsValid(3));

  ThreeDLUTSwitchPb lut;
  ASSERT_TRUE(lut.ParseFromString(unhex("12 00")));
  EXPECT_TRUE(lut.has_index());
  // The same object is used again on purpose of the check: ParseFromString clears the message
  // first, so the index from the previous parse must be gone.
  ASSERT_TRUE(lut.ParseFromString(""));
  EXPECT_FALSE(lut.has_index());

  InternalSourcePicPb pic;
  ASSERT_TRUE(pic.ParseFromString(unhex("0A 00")));
  EXPECT_TRUE(pic.has_interface());

  // Empty payloads read as the first enumerators and zeros.
  InternalSource src;
  // An empty payload parses without error and yields valid-looking settings, here the picture
  // source at 8 bits. A reader cannot tell it from a message in which the zero values were chosen.
  ASSERT_TRUE(src.ParseFromString(""));
  EXPECT_EQ(src.source(), INTERNAL_SOURCE_PIC);
  EXPECT_EQ(src.color_depth(), ColorDepth8Bit);
  InternalSourceTestPattern tp;
  ASSERT_TRUE(tp.ParseFromString(""));
  EXPECT_EQ(tp.type(), PureColor);
  ApiSwitchSourceInfoPb sw;
  ASSERT_TRUE(sw.ParseFromString(""));
  EXPECT_EQ(sw.mosaicmode(), MODE1x1);

  ApiModuleFlagPb flags;
  // Four bytes of 80 skip 28 bits and the last byte 10 is 16, so the value is 16 * 2^28 = 2^32. It
  // is one more than 32 bits can hold and would read as 0 if the id were narrowed.
  ASSERT_TRUE(flags.ParseFromString(unhex("08 80 80 80 80 10")));
  EXPECT_EQ(flags.id(), 4294967296ull);

  ColorCorrectiondataPb cc;
  ASSERT_TRUE(cc.ParseFromString(unhex(with_minus_one("18"))));
  EXPECT_EQ(cc.height(), -1);

  // Same two fields, either address type reads the other's bytes.
  InterfaceIndexPb own;
  // The bytes are used as the bridge in both directions, which works just as long as slot and
  // connector keep the numbers 1 and 2 and the same type in both messages. A change to one of them
  // without the other would break code that passes addresses this way.
  own.set_slot(3);
  own.set_connector(2);
  ApiInterfaceIndexPb pub;
  ASSERT_TRUE(pub.ParseFromString(own.SerializeAsString()));
  EXPECT_EQ(pub.slot(), 3u);
  EXPECT_EQ(pub.connector(), 2u);
  pub.set_connector(9);
  ASSERT_TRUE(own.ParseFromString(pub.SerializeAsString()));
  EXPECT_EQ(own.connector(), 9u);
}

TEST(SchemaControlGolden, AllFunctionFlagsSet) {
  RvcardFunctionFlagsPb f;
  const Descriptor* d = f.GetDescriptor();
  // Walking the descriptor sets the flags without naming them, so a flag added to the schema is
  // included and then shows up in the size check. The type test is needed because SetBool on the
  // numeric multilayer_num field is a fatal error in protobuf; that field is set by hand below.
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* fd = d->field(i);
    if (fd->type() == FieldDescriptor::TYPE_BOOL) f.GetReflection()->SetBool(&f, fd, true);
  }
  f.set_multilayer_num(1);
  const std::string wire = f.SerializeAsString();
  // Fields 1 to 15 have a one-byte tag and take 2 bytes each, together 30. Fields 16 to 67 have a
  // two-byte tag and take 3 each, 52 * 3 = 156, so 186 in all. From field 16 on, field n starts at
  // 30 + (n - 16) * 3: field 32 at 78, field 64 at 174 and field 67 at 183.
  ASSERT_EQ(wire.size(), 186u);
  EXPECT_EQ(hex(wire.substr(0, 2)), "08 01");
  EXPECT_EQ(hex(wire.substr(28, 2)), "78 01");     // field 15
  EXPECT_EQ(hex(wire.substr(30, 3)), "80 01 01");  // field 16
  EXPECT_EQ(hex(wire.substr(78, 3)), "80 02 01");  // field 32
  EXPECT_EQ(hex(wire.substr(174, 3)), "80 04 01"); // field 64
  EXPECT_EQ(hex(wire.substr(177, 3)), "88 04 01"); // field 65, the count
  EXPECT_EQ(hex(wire.substr(183, 3)), "98 04 01"); // field 67
  f.set_is_support_hdr(false);
  f.set_is_support_qv_90rotate(false);
  // Both cleared flags, fields 21 and 64, had two-byte tags, so 2 * 3 = 6 bytes go away.
  EXPECT_EQ(f.SerializeAsString().size(), 180u);

  RvcardFunctionFlagsPb none;
  // A card that reports nothing reads as supporting nothing; an absent flag and a false one are
  // the same to the reader.
  ASSERT_TRUE(none.ParseFromString(""));
  EXPECT_FALSE(none.is_support_18bit_gamma());
  EXPECT_EQ(none.multilayer_num(), 0u);
}

TEST(SchemaControlGolden, MergeAppendsListsAndCopiesNonZeroValues) {
  ApiPaintRectBackColorPb target, source;
  at(target.add_index(), 1, 0);
  target.mutable_backcolor()->set_r(10);
  target.mutable_backcolor()->set_g(20);
  at(source.add_index(), 2, 0);
  source.mutable_backcolor()->set_g(30);
  // Lists are joined, target entries first, while the colour is merged field by field. The source
  // has no red value, so the target keeps 10; green is overwritten with 30. It follows that a
  // merge cannot set a number back to 0, for which the field must be assigned or the message
  // copied.
  target.MergeFrom(source);
  ASSERT_EQ(target.index_size(), 2);
  EXPECT_EQ(target.index(0).slot(), 1u);
  EXPECT_EQ(target.index(1).slot(), 2u);
  EXPECT_EQ(target.backcolor().r(), 10u);
  EXPECT_EQ(target.backcolor().g(), 30u);

  // Merging compares bit patterns: a negative zero overwrites.
  ColorCorrectionPb a, b;
  a.set_hue_r(1.5f);
  a.set_sat_g(2.5f);
  b.set_hue_r(-0.0f);
  b.set_sat_g(0.0f);
  a.MergeFrom(b);
  // The comparison with 0.0f holds for either sign of zero, so signbit is what proves that -0.0f
  // came across. The positive zero in sat_g counts as unset and leaves 2.5.
  EXPECT_EQ(a.hue_r(), 0.0f);
  EXPECT_TRUE(std::signbit(a.hue_r()));
  EXPECT_EQ(a.sat_g(), 2.5f);
}

TEST(SchemaControlGolden, RecursiveCabinetFlagsStopAtTheParseDepthLimit) {
  // Builds the bytes from the inside out: each round wraps what is there so far in one more field
  // 1. nested(1) is 0A 00 and nested(2) is 0A 02 0A 00.
  auto nested = [](int depth) {
    std::string wire;
    for (int i = 0; i < depth; ++i) {
      std::string outer("\x0A", 1);
      uint32_t n = static_cast<uint32_t>(wire.size());
      // The length itself has to be a varint. Each level adds two bytes until 64 levels make 128;
      // from the 65th on the length needs a second byte, beginning with 80 01. Depth 50 stays at
      // 100 bytes, but depth 200 depends on this loop: with wrong lengths the parse would fail for
      // another reason than its depth.
      while (n >= 0x80) {
        outer.push_back(static_cast<char>((n & 0x7F) | 0x80));
        n >>= 7;
      }
      outer.push_back(static_cast<char>(n));
      wire = outer + wire;
    }
    return wire;
  };
  ApiCabientFlagPb tree;
  // protobuf's default limit is 100 nested messages, so 50 passes and 200 fails. Real trees deeper
  // than the limit would need it raised on the reading side.
  EXPECT_TRUE(tree.ParseFromString(nested(50)));
  EXPECT_EQ(tree.SerializeAsString(), nested(50));
  EXPECT_FALSE(tree.ParseFromString(nested(200)));
}

TEST(SchemaControlGolden, EveryDefaultMessageIsEmptyOnTheWire) {
  expect_defaults_empty(schema_file("kpx_control.proto"));
}

// "name:number:type" per field, '+' marks a repeated field.
const Row kMessages[] = {
    {"InterfaceIndexPb", "slot:1:uint32 connector:2:uint32"},
    {"RecvCardIdPb", "recv_id:1:uint32"},
    {"RGBInfoPb", "red:1:uint32 green:2:uint32 blue:3:uint32"},
    {"ApiPrestoreImagePb",
     "+recv_id:1:RecvCardIdPb mode:2:AbnormalModeEnum prestoretype:3:PrestoreImageTypeEnum"},
    {"ApiStudioModePb", "+recv_id:1:RecvCardIdPb enable:2:bool"},
    {"ApiTemperaturePb", "+recv_id:1:RecvCardIdPb temperature:2:uint32"},
    {"ApiFineGrayPb", "+recv_id:1:RecvCardIdPb enable:2:bool"},
    {"InternalSourceTestPattern",
     "type:1:TestPatternTypeEnum r:2:uint32 g:3:uint32 b:4:uint32 gray:5:uint32 "
     "gradientStretch:6:uint32 speed:7:uint32 grid:8:uint32"},
    {"InternalSourceTestPatternPb", "interface:1:ApiInterfaceIndexPb tp:2:InternalSourceTestPattern"},
    {"ApiInternalSourceTestPatternPb", "+arr:1:InternalSourceTestPatternPb"},
    {"InternalSourcePic", "pic_path:1:string width:2:uint32 height:3:uint32"},
    {"InternalSourcePicPb", "interface:1:ApiInterfaceIndexPb pic:2:InternalSourcePic"},
    {"ApiInternalSourcePicPb", "+arr:1:InternalSourcePicPb"},
    {"InternalSource",
     "source:1:InternalSourceEnum width:2:uint32 height:3:uint32 frame_rate:4:uint32 "
     "color_depth:5:ColorDepthEnum"},
    {"InternalSourcePb", "interface:1:ApiInterfaceIndexPb edid:2:InternalSource"},
    {"ApiInternalSourcePb", "+arr:1:InternalSourcePb"},
    {"ApiSwitchSourceInfoPb",
     "mosaicMode:1:MosaicModeEnum +Interface:2:InterfaceIndexPb +sub_slot:3:int32"},
    {"ApiGetCabinetsInfoPb", "+interface:1:InterfaceIndexPb"},
    {"RvcardFunctionFlagsPb",
     "is_support_nosender:1:bool is_support_ber_dect:2:bool is_support_backup_power:3:bool "
     "is_support_backup_card:4:bool is_support_monitor_card:5:bool "
     "is_support_hub_monitor:6:bool is_support_smart_module:7:bool "
     "is_support_module_flash:8:bool is_support_largeload:9:bool is_support_pelsocrin:10:bool "
     "is_support_18bit_plus:11:bool is_support_mapping:12:bool is_support_newline:13:bool "
     "is_support_correction_backup:14:bool is_support_auto_correction:15:bool "
     "is_support_correction_mode:16:bool is_support_18Bit_gamma:17:bool "
     "is_support_indep_gamma:18:bool is_support_config_backup:19:bool "
     "is_support_firmware_read:20:bool is_support_HDR:21:bool is_support_lowdelay:22:bool "
     "is_support_anyrotate:23:bool is_support_90rotate:24:bool "
     "is_support_subsection_save:25:bool is_support_hwscreen_line:26:bool "
     "is_support_Xbit_plus:27:bool is_support_colorspace_v1:28:bool "
     "is_support_correction_speed:29:bool is_support_grayscale_first:30:bool "
     "is_support_ip:31:bool is_support_finegrayscale:32:bool "
     "is_support_finegrayscale_v3:33:bool is_support_correction_compress:34:bool "
     "is_support_colorcpace_v2:35:bool is_support_factorybackup:36:bool "
     "is_support_camera_line:37:bool is_support_linespeed:38:bool "
     "is_support_multilayer_correction:39:bool is_support_edge_switch:40:bool "
     "is_support_linecoefficient_read:41:bool is_support_correction_speed_v2:42:bool "
     "is_support_BOE_multilayer_correction:43:bool is_support_trimvalde:44:bool "
     "is_support_abl:45:bool is_support_correction_compress_v2:46:bool "
     "is_support_field_adapt_v2:47:bool is_support_shuttersync:48:bool "
     "is_support_video10bit:49:bool is_support_softspace:50:bool "
     "is_support_integrateIc:51:bool is_support_field_adapt_v3:52:bool "
     "is_support_highbit_gamma:53:bool is_support_module_colorspace:54:bool "
     "is_support_point_trimvalde:55:bool is_support_multiple_correction:56:bool "
     "is_support_FPAM_correction:57:bool is_support_therma_calamount:58:bool "
     "is_support_studio_mode:59:bool is_support_autosave_data:60:bool "
     "is_support_fpga_emc:61:bool is_support_lowgray_coef:62:bool "
     "is_support_lowgray_area_djust:63:bool is_support_QV_90Rotate:64:bool "
     "multilayer_num:65:uint32 is_support_10bitgamma_read:66:bool "
     "is_support_lcd_backlight:67:bool"},
    {"NetportBackupPb",
     "master_port_id:1:ApiOutInterfaceIndexPb backup_port_id:2:ApiOutInterfaceIndexPb"},
    {"ApiBackupInfoPb", "backupmode:1:DeviceModeEnum +arr_port:2:NetportBackupPb"},
    {"ApiSyncInfoPb", "sync_type:1:uint32 FrameRate:2:uint32"},
    {"ApiDataCentreDebugSwitchPb", "debug_switch:1:uint32"},
    {"ApiPhaseoffsetPb", "sync_type:1:uint32 vscycle:2:uint32 offset:3:uint32"},
    {"ColorReplacePb",
     "srccolor:1:ColorPb dstcolor:2:ColorPb hue_tolerance:3:uint32 shadow_strength:4:uint32 "
     "hue_softness:5:uint32 sourcetype:6:uint32 width:7:uint32 height:8:uint32 "
     "index:9:ApiInterfaceIndexPb"},
    {"ApiColorReplacePb", "+colorreplace:1:ColorReplacePb"},
    {"ColorReplaceSwitchPb", "switch:1:bool index:2:ApiInterfaceIndexPb"},
    {"ApiColorReplaceSwitchPb", "+colorreplaceswitch:1:ColorReplaceSwitchPb"},
    {"ToleranceChartSwitchPb", "switch:1:bool sub_slot:2:int32 +canvas:3:int32"},
    {"ApiToleranceChartSwitchPb", "+tolerancechartswitch:1:ToleranceChartSwitchPb"},
    {"SkinColorProtectSwitchPb", "switch:1:bool index:2:ApiInterfaceIndexPb"},
    {"ApiSkinColorProtectSwitchPb", "+skincolorprotectswitch:1:SkinColorProtectSwitchPb"},
    {"CurveAdjustDataPb", "type:1:int32 +data:2:int32"},
    {"CurveAdjustPb", "index:1:ApiInterfaceIndexPb +curve_data:2:CurveAdjustDataPb"},
    {"ApiCurveAdjustPb", "+curveadjustPb:1:CurveAdjustPb"},
    {"CurveAdjustSwitchPb", "index:1:ApiInterfaceIndexPb switch:2:bool"},
    {"ApiCurveAdjustSwitchPb", "+curveadjustswitchPb:1:CurveAdjustSwitchPb"},
    {"gammapb", "+gamma:1:int32"},
    {"ApiCurveDataPb", "r_gamma:1:gammapb g_gamma:2:gammapb b_gamma:3:gammapb"},
    {"ThreeDLUTSwitchPb", "switch:1:bool index:2:ApiInterfaceIndexPb"},
    {"ApiThreeDLUTSwitchPb", "+threedlutswitch:1:ThreeDLUTSwitchPb"},
    {"ThreeDLUTDataPb", "file_path:1:string index:2:ApiInterfaceIndexPb"},
    {"ApiThreeDLUTDataPb", "+threedlutdata:1:ThreeDLUTDataPb"},
    {"ThreeDLUTTitlePb", "index:1:ApiInterfaceIndexPb file_title:2:string"},
    {"ApiThreeDLUTTitlePb", "+threedluttitle:1:ThreeDLUTTitlePb"},
    {"ThreeDLUTdegreePb", "degree:1:int32 index:2:ApiInterfaceIndexPb"},
    {"ApiThreeDLUTdegreePb", "+threedlutdegree:1:ThreeDLUTdegreePb"},
    {"ApiHwscreenFilePb", "path:1:string"},
    {"ApiPaintRectSwitchPb", "+index:1:ApiInterfaceIndexPb swtich:2:PaintRectSwitch"},
    {"ApiPaintRectClearScreenPb", "+index:1:ApiInterfaceIndexPb clear:2:bool"},
    {"RGBAInfoPb", "r:1:uint32 g:2:uint32 b:3:uint32"},
    {"ApiPaintRectBackColorPb", "+index:1:ApiInterfaceIndexPb backcolor:2:RGBAInfoPb"},
    {"ApiPaintRectDisplayModePb", "+index:1:ApiInterfaceIndexPb display_mode:2:DisplayMode"},
    {"PaintRectPb", "+index:1:ApiInterfaceIndexPb width:2:uint32 height:3:uint32"},
    {"ApiPaintRectPb", "+paint_rect:1:PaintRectPb"},
    {"PaintLinesPb",
     "pos_x:1:int32 pos_y:2:int32 len:3:uint32 mode:4:LineMode direction:5:LineDir "
     "state:6:LineState"},
    {"PaintMousePb", "pos_x:1:int32 pos_y:2:int32 state:3:MouseState"},
    {"PaintImagePb", "+index:1:ApiInterfaceIndexPb +line:2:PaintLinesPb mouse:3:PaintMousePb"},
    {"ApiPaintImagePb", "+image:1:PaintImagePb"},
    {"PoinRectPb", "rect_x:1:int32 rect_y:2:int32 rect_w:3:int32 rect_h:4:int32"},
    {"PaintLightPointPb", "+index:1:ApiInterfaceIndexPb +lp_rect:2:PoinRectPb"},
    {"ApiPaintLightPointImagePb", "+lp_image:1:PaintLightPointPb"},
    {"CheckerBoardImagePb",
     "+index:1:ApiInterfaceIndexPb cb_region:2:PoinRectPb RegionColorc_1:3:RGBAInfoPb "
     "RegionColorc_2:4:RGBAInfoPb FirstSquareW:5:uint32 FirstSquareH:6:uint32 "
     "LastSquareColumnW:7:uint32 LatSquareRowH:8:uint32 SquareH:9:uint32 SquareW:10:uint32"},
    {"ApiCheckerBoardImagePb", "+cb_image:1:CheckerBoardImagePb"},
    {"PointByPointPb",
     "+index:1:ApiInterfaceIndexPb pbp_region:2:PoinRectPb RegionColorc_pbp:3:RGBAInfoPb "
     "FirstPonitX:4:uint32 FirstPonitY:5:uint32 IntervalX:6:uint32 IntervalY:7:uint32"},
    {"ApiPointByPointPb", "+pbp_image:1:PointByPointPb"},
    {"ReturnFont",
     "+index:1:ApiInterfaceIndexPb bgcolor:2:RGBAInfoPb rfcolor:3:RGBAInfoPb x:4:uint32 "
     "y:5:uint32 w:6:uint32 h:7:uint32"},
    {"ApiReturnFontPb", "+rf_image:1:ReturnFont"},
    {"ColorPb", "red:1:uint32 green:2:uint32 blue:3:uint32"},
    {"RGBParamPb", "red:1:ColorPb green:2:ColorPb blue:3:ColorPb"},
    {"RectOuterPb", "x:1:uint32 y:2:uint32 w:3:uint32 h:4:uint32"},
    {"RectInnerPb", "x:1:uint32 y:2:uint32 w:3:uint32 h:4:uint32"},
    {"ApiHWScreenCorrection",
     "RectOuter:1:RectOuterPb RectInner:2:RectInnerPb IntervalX:3:uint32 IntervalY:4:uint32 "
     "Color:5:ColorPb"},
    {"RegionRectPb", "x:1:uint32 y:2:uint32 Height:3:uint32 Width:4:uint32"},
    {"RegionColorPb", "b:1:uint32 g:2:uint32 r:3:uint32"},
    {"ApiHWScreenCheckerBoardPb",
     "RegionRect:1:RegionRectPb FirstSquareW:2:uint32 SquareH:3:uint32 SquareW:4:uint32 "
     "LastSquareColumnW:5:uint32 LastSquareRowH:6:uint32 +RegionColor:7:RegionColorPb"},
    {"ApiCoolHotAdjust", "+recv_id:1:RecvCardIdPb value:2:uint32"},
    {"ApiRecvBaseInfoInportGetPb", "interface:1:InterfaceIndexPb +recv_id:2:RecvCardIdPb"},
    {"ColorCorrectionPb", "colorType:1:ColorTypeEnum hue_r:2:float sat_g:3:float value_b:4:float"},
    {"ColorCorrectiondataPb",
     "+colorcorrection:1:ColorCorrectionPb index:2:ApiInterfaceIndexPb height:3:int32 "
     "width:4:int32"},
    {"ApiColorCorrectionPb", "+colorcorrection:1:ColorCorrectiondataPb"},
    {"ColorCorrectionSwitchPb", "switch:1:bool index:2:ApiInterfaceIndexPb"},
    {"ApiColorCorrectionSwitchPb", "+colorcorrectionswitch:1:ColorCorrectionSwitchPb"},
    {"ApiCurtainSizePb", "resolutionInfo:1:ResolutionInfoPb"},
    {"ApiOperatingModePb", "interface:1:InterfaceIndexPb operating_mode:2:OperatingModeEnum"},
    {"ApiStoredImage", "zoom_mode:1:PicZoomMode pic_path:2:string"},
    {"ModuleFlagPb",
     "id:1:uint32 flag:2:string x:3:uint32 y:4:uint32 width:5:uint32 height:6:uint32"},
    {"RvCardFlagPb",
     "id:1:uint32 flag:2:string x:3:uint32 y:4:uint32 width:5:uint32 height:6:uint32 "
     "+CabinetModuleFlagPb:7:ModuleFlagPb"},
    {"CabinetModuleFlagPb", "id:1:uint32 +module_flag:2:RvCardFlagPb"},
    {"ApiCabientFlagPb", "+module_cabient_flag:1:ApiCabientFlagPb"},
    {"ApiModuleFlagPb", "id:1:uint64 +module_flag:2:ModuleFlagPb"},
    {"ApiReadRvCardGamma", "+arr:1:RecvCardIdPb"},
    {"ApiRvCardGamma", "Gammatable:1:bytes"},
    {"MultilayerParaPb", "inlayer:1:uint32 invld_bit_layer:2:uint32"},
    {"CabinetMultilayerParaPb", "recv_id:1:RecvCardIdPb +multilayer_para:2:MultilayerParaPb"},
    {"ApiCabinetMultilayerParaPb", "+cabinet_multilayer_para:1:CabinetMultilayerParaPb"},
    {"ApiCoefFilePb", "file_path:1:string"},
    {"DynamicEngineSwitchPb", "index:1:ApiInterfaceIndexPb enable:2:bool"},
    {"ApiDynamicEngineSwitchPb", "+de_switch:1:DynamicEngineSwitchPb"},
    {"DynamicEngineEDEPb", "index:1:ApiInterfaceIndexPb gain:2:int32"},
    {"ApiDynamicEngineEDEPb", "+de_ede:1:DynamicEngineEDEPb"},
    {"DynamicEngineABLPb",
     "index:1:ApiInterfaceIndexPb maxlum:2:int32 peaklum:3:int32 width:4:int32 height:5:int32"},
    {"ApiDynamicEngineABLPb", "+de_abl:1:DynamicEngineABLPb"},
};

// The order counts twice: it must follow the schema file, and the validity test at the end takes
// the names from here by index, so its ranges have to be in the same order.
const Row kEnums[] = {
    {"AbnormalModeEnum", "NO_VIDEO_SIGNAL=0 NO_PORTCABLE_SIGNAL=1 RESERVED_1=2"},
    {"PrestoreImageTypeEnum", "BLACK_SCREEN=0 LAST_FRAME=1 PRESTORE_IMAGE=2 RESERVED_2=3"},
    {"ColorGamutEnum",
     "COLOR_GAMUT_AUTO=0 COLOR_GAMUT_ORIGINAL=1 COLOR_GAMUT_CUSTOM=2 COLOR_GAMUT_REAL=3"},
    {"TestPatternTypeEnum",
     "PureColor=0 HorLineDown=1 VerLineRight=2 RightObliqueLine=3 LeftObliqueLine=4 "
     "GridRight=5 ObliqueGridRight=6 BlackWhiteSquare=7 HorRedGradient=8 HorGreenGradient=9 "
     "HorBlueGradient=10 HorWhiteGradient=11 VerRedGradient=12 VerGreenGradient=13 "
     "VerBlueGradient=14 VerWhiteGradient=15 BlackWhiteTwinkle=16"},
    {"ColorDepthEnum", "ColorDepth8Bit=0 ColorDepth10Bit=1 ColorDepth12Bit=2 ColorDepth16Bit=3"},
    {"InternalSourceEnum", "INTERNAL_SOURCE_PIC=0 INTERNAL_SOURCE_TEST_PATTERN=1"},
    {"MosaicModeEnum",
     "MODE1x1=0 MODE1x2=1 MODE1x3=2 MODE1x4=3 MODE2x1=4 MODE2x2=5 MODE3x1=6 MODE4x1=7"},
    {"BindWidthEnum", "model1G=0 model5G=1"},
    {"DeviceModeEnum", "independent=0 netportbackup=1 master=2 backup=3"},
    {"PaintRectSwitch", "off=0 brigthdark=1 correction=2 management=3"},
    {"DisplayMode", "videoSource=0 PaintRect=1"},
    {"LineState", "linehide=0 linechecked=1 linehover=2"},
    {"LineDir", "up=0 down=1 left=2 right=3"},
    {"LineMode", "arc_line=0 straight_line=1"},
    {"MouseState", "mousehide=0 mouseshow=1"},
    {"ColorTypeEnum",
     "red=0 Orange=1 yellow=2 LightGreen=3 green=4 PaleGreen=5 Cyan=6 CadetBlue=7 blue=8 "
     "Purple=9 Magenta=10 Pink=11 White=12 Black=13"},
    {"OperatingModeEnum", "UN_OPERATE=0 CONTROLLER_MODE=1 VIDEO_CONTROLLER_MODE=2"},
    {"PicZoomMode", "UN_PICZOOM=0 STRETCH_MODE=1 TILE_MODE=2 CNETER_MODE=3"},
};

const FileDescriptor* control_file() { return schema_file("kpx_control.proto"); }

TEST(SchemaControlLayout, HeaderImportsInterfaceThenPublic) {
  const FileDescriptor* f = control_file();
  // This is an ASSERT because f is dereferenced right after; an EXPECT would let the test run on
  // into a null pointer.
  ASSERT_NE(f, nullptr);
  expect_file_header(f, {"kpx_interface.proto", "kpx_public.proto"});
}

TEST(SchemaControlLayout, MessagesInDeclarationOrder) {
  const FileDescriptor* f = control_file();
  ASSERT_NE(f, nullptr);
  const int n = static_cast<int>(sizeof kMessages / sizeof kMessages[0]);
  // The literal makes a change in the number of messages visible even when table and schema grow
  // together. It comes before the row comparison because one inserted message shifts the rows
  // behind it and would produce a long run of misleading failures.
  ASSERT_EQ(n, 103);
  ASSERT_EQ(f->message_type_count(), n);
  expect_message_rows(f, kMessages);
  // First and last message of each group.
  const std::pair<const Descriptor*, int> bounds[] = {
      {InterfaceIndexPb::descriptor(), 0},           {ApiFineGrayPb::descriptor(), 6},
      {InternalSourceTestPattern::descriptor(), 7},  {RvcardFunctionFlagsPb::descriptor(), 18},
      {NetportBackupPb::descriptor(), 19},           {ApiCurveDataPb::descriptor(), 38},
      {ThreeDLUTSwitchPb::descriptor(), 39},         {ApiPaintLightPointImagePb::descriptor(), 61},
      {CheckerBoardImagePb::descriptor(), 62},       {ApiColorCorrectionSwitchPb::descriptor(), 82},
      {ApiCurtainSizePb::descriptor(), 83},          {ApiDynamicEngineABLPb::descriptor(), 102},
  };
  // The groups lie end to end: 0 to 6, 7 to 18, 19 to 38, 39 to 61, 62 to 82 and 83 to 102, which
  // accounts for the 103 messages. A message inserted in the middle moves the bounds behind it, so
  // those numbers have to be raised along with the count.
  for (const auto& b : bounds) EXPECT_EQ(b.first->index(), b.second) << b.first->name();
}

TEST(SchemaControlLayout, EnumerationsInDeclarationOrderWithoutGaps) {
  const FileDescriptor* f = control_file();
  ASSERT_NE(f, nullptr);
  const int n = static_cast<int>(sizeof kEnums / sizeof kEnums[0]);
  ASSERT_EQ(n, 18);
  ASSERT_EQ(f->enum_type_count(), n);
  expect_enum_rows(f, kEnums);
}

TEST(SchemaControlLayout, ValidityRunsFromZeroToTheLastNumber) {
  // Pairs a generated check function with the highest number of its enumeration. A single bound
  // suffices because the numbers in kEnums run from 0 without gaps.
  struct Range {
    bool (*valid)(int);
    int last;
  };
  const Range ranges[] = {
      {AbnormalModeEnum_IsValid, 2},  {PrestoreImageTypeEnum_IsValid, 3}, {ColorGamutEnum_IsValid, 3},
      {TestPatternTypeEnum_IsValid, 16}, {ColorDepthEnum_IsValid, 3},    {InternalSourceEnum_IsValid, 1},
      {MosaicModeEnum_IsValid, 7},    {BindWidthEnum_IsValid, 1},         {DeviceModeEnum_IsValid, 3},
      {PaintRectSwitch_IsValid, 3},   {DisplayMode_IsValid, 1},           {LineState_IsValid, 2},
      {LineDir_IsValid, 3},           {LineMode_IsValid, 1},              {MouseState_IsValid, 1},
      {ColorTypeEnum_IsValid, 13},    {OperatingModeEnum_IsValid, 2},     {PicZoomMode_IsValid, 3},
  };
  // ranges and kEnums are walked with one index, 18 entries each. An entry added to one of them
  // must go to the same place in the other, or a check function would be reported under the wrong
  // name.
  for (size_t i = 0; i < sizeof ranges / sizeof ranges[0]; ++i) {
    std::set<int> numbers;
    // The bound is included: ColorTypeEnum ends at 13, so its set holds the 14 numbers from 0 to
    // 13.
    for (int v = 0; v <= ranges[i].last; ++v) numbers.insert(v);
    expect_valid_set(kEnums[i].name, ranges[i].valid, numbers);
  }
}

}  // namespace
