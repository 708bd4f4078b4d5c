// Stream schema file: wire encodings and the shape of the registered file.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.pb.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kpx_stream.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;

void entry(MapEntry* e, uint32_t index, const std::string& url) {
  e->set_index(index);
  e->set_url(url);
}

std::vector<Golden> golden_table() {
  return {
      {"record open", make<ApiSetLiveRecordOpenPb>([](auto& m) {
         m.set_unique_id("abc");
         m.set_enable(true);
         m.set_file_duration(300);
       }), "0A 03 61 62 63 10 01 28 AC 02"},
      {"remove platforms packed", make<ApiRemoveLivePlatformPb>([](auto& m) {
         m.set_unique_id("abc");
         m.add_url_index(1);
         m.add_url_index(300);
       }), "0A 03 61 62 63 12 03 01 AC 02"},
      {"status packed", make<ApiLivePushflowStatusPb>([](auto& m) {
         m.add_url_index(2);
         m.set_state(true);
       }), "12 01 02 18 01"},
      {"empty index list", make<ApiRemoveLivePlatformPb>([](auto& m) { m.mutable_url_index(); }), ""},
      {"map entry", make<MapEntry>([](auto& m) { entry(&m, 2, "abc"); }), "08 02 12 03 61 62 63"},
      {"same index twice", make<ApiAddLivePlatformPb>([](auto& m) {
         entry(m.add_url(), 1, "abc");
         entry(m.add_url(), 1, "abc");
       }), "12 07 08 01 12 03 61 62 63 12 07 08 01 12 03 61 62 63"},
      {"empty entry", make<ApiAddLivePlatformPb>([](auto& m) { m.add_url(); }), "12 00"},
      {"empty switch target", make<ApiSwtichPushflowPlatformPb>([](auto& m) { m.mutable_url(); }), "12 00"},
      {"empty encoder", make<ApiSetPushflowResolutionPb>([](auto& m) { m.mutable_encd_param(); }), "12 00"},
      {"resolution", make<ApiSetPushflowResolutionPb>([](auto& m) {
         auto* p = m.mutable_encd_param();
         p->set_width(300);
         p->set_fps(1);
         p->set_encod_format(H265);
         p->set_profile(MAIN);
       }), "12 09 08 AC 02 18 01 20 02 30 02"},
      {"format off list", make<EncdParam>([](auto& m) { m.set_encod_format(static_cast<EncodFormat>(5)); }),
       "20 05"},
      {"negative profile", make<EncdParam>([](auto& m) { m.set_profile(static_cast<EncProfile>(-1)); }),
       "30 FF FF FF FF FF FF FF FF FF 01"},
      {"cr mode number", make<EncdParam>([](auto& m) { m.set_enc_cr_mode(7); }), "38 07"},
      {"uvc on", make<ApiSetLiveUvcPlatformPb>([](auto& m) { m.set_state(true); }), "10 01"},
      {"rtmp type", make<ApiSetLiveRtmpTypePb>([](auto& m) {
         m.set_stream_immed(true);
         entry(m.add_url(), 0, "");
       }), "10 01 1A 00"},
      {"close empty", make<ApiCloseLivePushflowRtmpPb>([](auto& m) { m.set_unique_id(""); }), ""},
      {"record close empty", make<ApiSetLiveRecordClosePb>([](auto& m) { m.set_unique_id(""); }), ""},
      {"rotate", make<ApiSetLivePushFlowRotatePb>([](auto& m) {
         m.set_unique_id("a");
         m.set_angle(90);
       }), "0A 01 61 10 5A"},
  };
}

TEST(SchemaStreamGolden, EncodesAndDecodesEachVector) { expect_golden(golden_table()); }

TEST(SchemaStreamGolden, ParsesForeignEncodings) {
  const std::vector<Reparse> table = {
      {"ApiRemoveLivePlatformPb", "10 01 10 AC 02", true, "12 03 01 AC 02"},  // unpacked form
      {"ApiRemoveLivePlatformPb", "12 01 01 10 02 12 01 03", true, "12 03 01 02 03"},
      {"ApiSetLiveUvcPlatformPb", "10 02", true, "10 01"},
      {"ApiSetLiveRecordClosePb", "30 07 0A 01 61", true, "0A 01 61 30 07"},
      {"EncdParam", "20 05", true, "20 05"},
      {"ApiAddLivePlatformPb", "12 03 12 01 FF", false, ""},
      {"ApiSetLiveRecordOpenPb", "22 01 FF", false, ""},
      {"MapEntry", "12 01 FF", false, ""},
  };
  expect_reparse(table);
}

TEST(SchemaStreamGolden, MergeAppendsListsAndKeepsSetValues) {
  ApiSetLiveRecordOpenPb target, source;
  target.set_unique_id("a");
  target.set_enable(true);
  entry(target.add_url(), 1, "x");
  entry(source.add_url(), 2, "y");
  source.set_file_duration(5);
  target.MergeFrom(source);
  EXPECT_EQ(target.unique_id(), "a");
  EXPECT_TRUE(target.enable());
  EXPECT_EQ(target.file_duration(), 5u);
  ASSERT_EQ(target.url_size(), 2);
  EXPECT_EQ(target.url(1).url(), "y");

  ApiSetPushflowResolutionPb a, b;
  a.mutable_encd_param()->set_width(10);
  b.mutable_encd_param()->set_height(20);
  a.MergeFrom(b);
  EXPECT_EQ(a.encd_param().width(), 10u);
  EXPECT_EQ(a.encd_param().height(), 20u);
}

// "name:number:type" per field, '+' marks a repeated field.
const Row kMessages[] = {
    {"EncdParam",
     "width:1:uint32 height:2:uint32 fps:3:uint32 encod_format:4:EncodFormat gob_value:5:uint32 "
     "profile:6:EncProfile enc_cr_mode:7:uint32 bitrate:8:uint32 max_bitrate:9:uint32"},
    {"MapEntry", "index:1:uint32 url:2:string"},
    {"ApiSetLivePushFlowRotatePb", "unique_id:1:string angle:2:uint32"},
    {"ApiSetLiveRtmpTypePb", "unique_id:1:string stream_immed:2:bool +url:3:MapEntry"},
    {"ApiLivePushflowStatusPb", "unique_id:1:string +url_index:2:uint32 state:3:bool"},
    {"ApiSetPushflowResolutionPb", "unique_id:1:string encd_param:2:EncdParam"},
    {"ApiAddLivePlatformPb", "unique_id:1:string +url:2:MapEntry"},
    {"ApiRemoveLivePlatformPb", "unique_id:1:string +url_index:2:uint32"},
    {"ApiSetLiveUvcPlatformPb", "unique_id:1:string state:2:bool"},
    {"ApiCloseLivePushflowRtmpPb", "unique_id:1:string"},
    {"ApiSwtichPushflowPlatformPb", "unique_id:1:string url:2:MapEntry"},
    {"ApiSetLiveRecordOpenPb",
     "unique_id:1:string enable:2:bool +url:3:MapEntry save_format:4:string file_duration:5:uint32"},
    {"ApiSetLiveRecordClosePb", "unique_id:1:string"},
};

const Row kEnums[] = {
    {"EncCRMode", "UNSPECIFIED_CRMODE=0 CONSTQP=1 CBR=2 VBR=3"},
    {"EncodFormat", "UNSPECIFIED_FORMAT=0 H264=1 H265=2"},
    {"EncProfile", "UNSPECIFIED_PROFILE=0 BASE=1 MAIN=2 HIGHT=3"},
};

const FileDescriptor* stream_file() { return schema_file("kpx_stream.proto"); }

TEST(SchemaStreamLayout, HeaderWithoutImports) {
  const FileDescriptor* f = stream_file();
  ASSERT_NE(f, nullptr);
  expect_file_header(f, {});
}

TEST(SchemaStreamLayout, MessagesAndEnumerationsInDeclarationOrder) {
  const FileDescriptor* f = stream_file();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->message_type_count(), 13);
  ASSERT_EQ(f->enum_type_count(), 3);
  expect_message_rows(f, kMessages);
  expect_enum_rows(f, kEnums);
  EXPECT_TRUE(ApiRemoveLivePlatformPb::descriptor()->FindFieldByName("url_index")->is_packed());
  EXPECT_TRUE(ApiLivePushflowStatusPb::descriptor()->FindFieldByName("url_index")->is_packed());
}

// The serialized descriptor pins every name, number, type and the order.
TEST(SchemaStreamLayout, SerializedDescriptorSize) {
  const FileDescriptor* f = stream_file();
  ASSERT_NE(f, nullptr);
  google::protobuf::FileDescriptorProto proto;
  f->CopyTo(&proto);
  EXPECT_EQ(proto.SerializeAsString().size(), 1284u);
}

TEST(SchemaStreamLayout, ValidityOfEnumerations) {
  for (int v = 0; v <= 3; ++v) EXPECT_TRUE(EncCRMode_IsValid(v));
  EXPECT_FALSE(EncCRMode_IsValid(4));
  EXPECT_FALSE(EncCRMode_IsValid(-1));
  EXPECT_TRUE(EncodFormat_IsValid(2));
  EXPECT_FALSE(EncodFormat_IsValid(3));
  EXPECT_FALSE(EncodFormat_IsValid(5));
  EXPECT_TRUE(EncProfile_IsValid(3));
  EXPECT_FALSE(EncProfile_IsValid(4));
  EXPECT_EQ(EncCRMode_descriptor()->index(), 0);
  EXPECT_EQ(EncProfile_descriptor()->index(), 2);
}

}  // namespace
