// Picture schema: wire vectors, class behaviour and the shape of the file
// descriptor, against tables written from the schema description.

#include <gtest/gtest.h>

#include <google/protobuf/util/message_differencer.h>

#include <string>
#include <vector>

#include "kpx_picture.pb.h"
#include "support/schema_support.h"

namespace {

using namespace schema_test;
using google::protobuf::util::MessageDifferencer;
using FD = google::protobuf::FieldDescriptor;

const std::vector<const char*> kPictureMessages = {
    "ApiPicturefileSetPb", "ApiPicturefileSetBytePb", "ApiPicturefileIndexPb",
    "PictureInterface", "ApiPictureGetCapturePb", "ApiPictureGetCaptureFilePb",
    "ApiPictureGetRatePb", "PicColorInfoPb", "ApiLoadPicturePb", "ApiUnloadPicturePb",
};

const std::vector<FieldRow> kPictureFields = {
    {"ApiPicturefileSetPb", "pic_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiPicturefileSetPb", "file_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "FileTypeEnum"},
    {"ApiPicturefileSetPb", "file_path", 3, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"ApiPicturefileSetPb", "pos", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiPicturefileSetBytePb", "pic_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiPicturefileSetBytePb", "file_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "FileTypeEnum"},
    {"ApiPicturefileSetBytePb", "file_path", 3, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"ApiPicturefileSetBytePb", "pos", 4, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiPicturefileIndexPb", "pic_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiPicturefileIndexPb", "file_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "FileTypeEnum"},
    {"PictureInterface", "index", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiInterfaceIndexPb"},
    {"PictureInterface", "pos", 2, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"PictureInterface", "crop_pos", 3, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiPictureGetCapturePb", "pic_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiPictureGetCapturePb", "arr", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "PictureInterface"},
    {"ApiPictureGetCaptureFilePb", "file_path", 1, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"ApiPictureGetCaptureFilePb", "file_thumb_path", 2, FD::TYPE_STRING, FD::LABEL_OPTIONAL, ""},
    {"ApiPictureGetRatePb", "pic_id", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiPictureGetRatePb", "file_type", 2, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "FileTypeEnum"},
    {"ApiPictureGetRatePb", "state", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "PicStatusEnum"},
    {"ApiPictureGetRatePb", "rate", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"PicColorInfoPb", "r", 1, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"PicColorInfoPb", "g", 2, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"PicColorInfoPb", "b", 3, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLoadPicturePb", "index", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiPicturefileIndexPb"},
    {"ApiLoadPicturePb", "interface_arr", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiLoadPicturePb", "load_type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "PicLoadTypeEnum"},
    {"ApiLoadPicturePb", "handle", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
    {"ApiLoadPicturePb", "pos", 5, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PosPb"},
    {"ApiLoadPicturePb", "rgb", 6, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "PicColorInfoPb"},
    {"ApiUnloadPicturePb", "index", 1, FD::TYPE_MESSAGE, FD::LABEL_OPTIONAL, "ApiPicturefileIndexPb"},
    {"ApiUnloadPicturePb", "interface_arr", 2, FD::TYPE_MESSAGE, FD::LABEL_REPEATED, "InterfaceInfoPb"},
    {"ApiUnloadPicturePb", "load_type", 3, FD::TYPE_ENUM, FD::LABEL_OPTIONAL, "PicLoadTypeEnum"},
    {"ApiUnloadPicturePb", "handle", 4, FD::TYPE_UINT32, FD::LABEL_OPTIONAL, ""},
};

const std::vector<EnumRow> kPictureEnums = {
    {"FileTypeEnum", {{"FILE_BKG", 0}, {"FILE_BKGTHUMB", 1}, {"FILE_LOGO", 2}, {"FILE_OSD", 3}, {"FILE_STATION_LOGO", 4}, {"FILE_CAPTURE", 5}, {"FILE_COLOR", 6}}},
    {"PicStatusEnum", {{"PIC_STATUS_IDLE", 0}, {"PIC_STATUS_ING", 1}, {"PIC_STATUS_DONE", 2}, {"PIC_STATUS_ERR", 255}}},
    {"PicLoadTypeEnum", {{"PIC_LOAD_PVW", 0}, {"PIC_LOAD_PGM", 1}, {"PIC_LOAD_ERR", 255}}},
};

TEST(SchemaPicture, FileShape) {
  expect_file("kpx_picture.proto", {"kpx_public.proto", "kpx_layer.proto"}, kPictureMessages, kPictureFields,
             kPictureEnums);
  const auto* pool = DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindMessageTypeByName("InterfaceInfoPb")->file()->name(), "kpx_layer.proto");
  EXPECT_EQ(pool->FindMessageTypeByName("PosPb")->file()->name(), "kpx_public.proto");
  EXPECT_EQ(pool->FindMessageTypeByName("ApiInterfaceIndexPb")->file()->name(), "kpx_public.proto");
  EXPECT_EQ(FileTypeEnum_descriptor()->file()->name(), "kpx_picture.proto");
}

TEST(SchemaPicture, EnumerationValidity) {
  expect_valid_set("FileTypeEnum", FileTypeEnum_IsValid, {0, 1, 2, 3, 4, 5, 6});
  expect_valid_set("PicStatusEnum", PicStatusEnum_IsValid, {0, 1, 2, 255});
  expect_valid_set("PicLoadTypeEnum", PicLoadTypeEnum_IsValid, {0, 1, 255});
  EXPECT_FALSE(PicStatusEnum_IsValid(256));
  EXPECT_EQ(PIC_STATUS_ERR, 255);
  EXPECT_EQ(PIC_LOAD_ERR, 255);
}

const std::vector<Golden> kPictureVectors = {
    {"rate error state", BUILD(ApiPictureGetRatePb, m->set_state(PIC_STATUS_ERR)), "18 FF 01"},
    {"unload error type", BUILD(ApiUnloadPicturePb, m->set_load_type(PIC_LOAD_ERR)), "18 FF 01"},
    {"zero values not written", BUILD(ApiPictureGetRatePb, m->set_state(PIC_STATUS_IDLE); m->set_file_type(FILE_BKG)), ""},
    {"load pvw not written", BUILD(ApiLoadPicturePb, m->set_load_type(PIC_LOAD_PVW)), ""},
    {"undeclared state", BUILD(ApiPictureGetRatePb, m->set_state(static_cast<PicStatusEnum>(3))), "18 03"},
    {"file set", BUILD(ApiPicturefileSetPb, m->set_pic_id(1); m->set_file_type(FILE_LOGO); m->set_file_path("a")),
     "08 01 10 02 1A 01 61"},
    {"file set byte", BUILD(ApiPicturefileSetBytePb, m->set_pic_id(1); m->set_file_type(FILE_LOGO); m->set_file_path("a")),
     "08 01 10 02 1A 01 61"},
    {"capture file nothing", BUILD(ApiPictureGetCaptureFilePb), ""},
    {"capture thumb", BUILD(ApiPictureGetCaptureFilePb, m->set_file_thumb_path("a")), "12 01 61"},
    {"capture two interfaces", BUILD(ApiPictureGetCapturePb, m->set_pic_id(0); m->add_arr(); m->add_arr()),
     "12 00 12 00"},
    {"colour", BUILD(PicColorInfoPb, m->set_r(255); m->set_g(0); m->set_b(16)), "08 FF 01 18 10"},
    {"load black colour", BUILD(ApiLoadPicturePb, m->mutable_rgb()), "32 00"},
    {"load order", BUILD(ApiLoadPicturePb, m->mutable_rgb()->set_g(1); m->mutable_pos(); m->set_handle(7);
                         m->set_load_type(PIC_LOAD_PGM); m->add_interface_arr()->set_capacity(CAPACITY_MODE_DL);
                         m->add_interface_arr(); m->mutable_index()->set_pic_id(4)),
     "0A 02 08 04 12 02 20 01 12 00 18 01 20 07 2A 00 32 02 10 01",
     "32 02 10 01 12 02 20 01 20 07 2A 00 18 01 12 00 0A 02 08 04"},
    {"picture interface", BUILD(PictureInterface, m->mutable_index()->set_slot(1); m->mutable_crop_pos()),
     "0A 02 08 01 1A 00"},
    {"file index", BUILD(ApiPicturefileIndexPb, m->set_pic_id(2); m->set_file_type(FILE_COLOR)), "08 02 10 06"},
};

TEST(SchemaPicture, WireVectors) { expect_golden(kPictureVectors); }

TEST(SchemaPicture, TwinMessagesReadEachOther) {
  ApiPicturefileSetPb set;
  set.set_pic_id(1);
  set.set_file_type(FILE_LOGO);
  set.set_file_path("a");
  set.mutable_pos()->set_w(2);
  ApiPicturefileSetBytePb set_byte;
  ASSERT_TRUE(set_byte.ParseFromString(set.SerializeAsString()));
  EXPECT_EQ(set_byte.pic_id(), 1u);
  EXPECT_EQ(set_byte.file_type(), FILE_LOGO);
  EXPECT_EQ(set_byte.file_path(), "a");
  EXPECT_EQ(set_byte.pos().w(), 2u);
  ApiPicturefileSetPb back;
  ASSERT_TRUE(back.ParseFromString(set_byte.SerializeAsString()));
  EXPECT_TRUE(MessageDifferencer::Equals(back, set));

  // Unload keeps the load's fields 5 and 6 as undeclared fields, after field 4.
  ApiLoadPicturePb load;
  load.set_handle(3);
  load.mutable_pos()->set_h(1);
  load.mutable_rgb()->set_b(2);
  ApiUnloadPicturePb unload;
  ASSERT_TRUE(unload.ParseFromString(load.SerializeAsString()));
  EXPECT_EQ(unload.handle(), 3u);
  EXPECT_EQ(wire(unload), "20 03 2A 02 10 01 32 02 18 02");
  EXPECT_EQ(unload.GetReflection()->GetUnknownFields(unload).field_count(), 2);

  ApiUnloadPicturePb u2;
  u2.set_load_type(PIC_LOAD_PGM);
  u2.add_interface_arr();
  ApiLoadPicturePb l2;
  ASSERT_TRUE(l2.ParseFromString(u2.SerializeAsString()));
  EXPECT_FALSE(l2.has_pos());
  EXPECT_FALSE(l2.has_rgb());
  EXPECT_EQ(l2.interface_arr_size(), 1);
  EXPECT_EQ(l2.load_type(), PIC_LOAD_PGM);
}

const std::vector<BadInput> kPictureRejected = {
    {"set path", BUILD(ApiPicturefileSetPb), "1A 01 FF"},
    {"set byte path", BUILD(ApiPicturefileSetBytePb), "1A 01 FF"},
    {"capture path", BUILD(ApiPictureGetCaptureFilePb), "0A 01 FF"},
    {"capture thumb path", BUILD(ApiPictureGetCaptureFilePb), "12 01 FF"},
    {"truncated", BUILD(ApiLoadPicturePb), "0A 04 08"},
};

TEST(SchemaPicture, RejectedInput) { expect_rejected(kPictureRejected); }

TEST(SchemaPicture, InvalidUtf8IsWrittenAndReported) {
  LogCapture log;
  ApiPictureGetCaptureFilePb f;
  f.set_file_path(std::string("\xFF", 1));
  f.set_file_thumb_path(std::string("\xFE", 1));
  EXPECT_EQ(wire(f), "0A 01 FF 12 01 FE");
  EXPECT_NE(log.text().find("ApiPictureGetCaptureFilePb.file_path"), std::string::npos) << log.text();
  EXPECT_NE(log.text().find("ApiPictureGetCaptureFilePb.file_thumb_path"), std::string::npos) << log.text();
  ApiPicturefileSetBytePb b;
  b.set_file_path(std::string("\xFF", 1));
  EXPECT_EQ(wire(b), "1A 01 FF");
  EXPECT_NE(log.text().find("ApiPicturefileSetBytePb.file_path"), std::string::npos) << log.text();
}

TEST(SchemaPicture, Merge) {
  ApiLoadPicturePb target, source;
  target.add_interface_arr()->set_capacity(CAPACITY_MODE_SL);
  target.mutable_index()->set_pic_id(1);
  target.set_handle(5);
  target.set_load_type(PIC_LOAD_PGM);
  source.add_interface_arr()->set_capacity(CAPACITY_MODE_8K);
  source.mutable_index()->set_file_type(FILE_OSD);
  source.mutable_rgb()->set_r(9);
  source.set_load_type(PIC_LOAD_PVW);
  target.MergeFrom(source);
  ASSERT_EQ(target.interface_arr_size(), 2);
  EXPECT_EQ(target.interface_arr(1).capacity(), CAPACITY_MODE_8K);
  EXPECT_EQ(target.index().pic_id(), 1u);
  EXPECT_EQ(target.index().file_type(), FILE_OSD);
  EXPECT_EQ(target.rgb().r(), 9u);
  EXPECT_FALSE(target.has_pos());
  EXPECT_EQ(target.load_type(), PIC_LOAD_PGM);
  EXPECT_EQ(target.handle(), 5u);
  source.set_handle(6);
  target.MergeFrom(source);
  EXPECT_EQ(target.handle(), 6u);
}

}  // namespace
