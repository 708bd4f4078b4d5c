// Picture schema: wire vectors, class behaviour and the shape of the file
// descriptor, against tables written from the schema description.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kpx_picture.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;
using FD = google::protobuf::FieldDescriptor;

std::string bytes(const char* hex) {
  std::string out;
  int hi = -1;
  for (const char* p = hex; *p; ++p) {
    int v;
    if (*p >= '0' && *p <= '9') v = *p - '0';
    else if (*p >= 'A' && *p <= 'F') v = *p - 'A' + 10;
    else if (*p >= 'a' && *p <= 'f') v = *p - 'a' + 10;
    else continue;
    if (hi < 0) { hi = v; } else { out.push_back(static_cast<char>(hi * 16 + v)); hi = -1; }
  }
  return out;
}

std::string hex(const std::string& b) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

std::string wire(const Message& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return hex(out);
}

using Builder = std::function<std::unique_ptr<Message>()>;
#define BUILD(T, ...)                                     \
  []() -> std::unique_ptr<Message> {                      \
    auto m = std::make_unique<T>();                       \
    __VA_ARGS__;                                          \
    return m;                                             \
  }

// One encoding: the message built field by field writes `out`; `in` (the
// same bytes when not given) parses back to an equal message.
struct Vector {
  const char* name;
  Builder build;
  const char* out;
  const char* in = nullptr;
};

void check_vectors(const std::vector<Vector>& table) {
  for (const auto& v : table) {
    SCOPED_TRACE(v.name);
    auto built = v.build();
    EXPECT_EQ(wire(*built), hex(bytes(v.out)));
    std::unique_ptr<Message> parsed(built->New());
    ASSERT_TRUE(parsed->ParseFromString(bytes(v.in ? v.in : v.out)));
    EXPECT_TRUE(MessageDifferencer::Equals(*parsed, *built))
        << "parsed: " << parsed->ShortDebugString() << "\nbuilt:  " << built->ShortDebugString();
    EXPECT_EQ(wire(*parsed), hex(bytes(v.out)));
  }
}

struct BadInput {
  const char* name;
  Builder make;
  const char* in;
};

// Collects the runtime's error log while alive.
class LogCapture {
 public:
  LogCapture() { prev_ = google::protobuf::SetLogHandler(&LogCapture::handle); text().clear(); }
  ~LogCapture() { google::protobuf::SetLogHandler(prev_); }
  static std::string& text() { static std::string t; return t; }

 private:
  static void handle(google::protobuf::LogLevel, const char*, int, const std::string& msg) {
    text() += msg + "\n";
  }
  google::protobuf::LogHandler* prev_;
};

void check_rejected(const std::vector<BadInput>& table) {
  LogCapture quiet;  // the runtime logs each rejected string
  for (const auto& b : table) {
    SCOPED_TRACE(b.name);
    auto m = b.make();
    EXPECT_FALSE(m->ParseFromString(bytes(b.in)));
  }
}

struct FieldRow {
  const char* message;
  const char* field;
  int number;
  FD::Type type;
  FD::Label label;
  const char* type_name;  // message or enumeration type, "" for scalars
};

struct EnumRow {
  const char* name;
  std::vector<std::pair<const char*, int>> values;
};

// Checks a schema file against hand tables: header, declaration order of
// messages and enumerations, every field, every enumeration value.
void check_file(const char* file_name, const std::vector<const char*>& imports,
                const std::vector<const char*>& messages, const std::vector<FieldRow>& fields,
                const std::vector<EnumRow>& enums) {
  const auto* file = DescriptorPool::generated_pool()->FindFileByName(file_name);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->syntax(), google::protobuf::FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->package(), "");
  ASSERT_EQ(file->dependency_count(), static_cast<int>(imports.size()));
  for (size_t i = 0; i < imports.size(); ++i) {
    EXPECT_EQ(file->dependency(i)->name(), imports[i]);
  }
  google::protobuf::FileOptions only_go;
  only_go.set_go_package("../pbmodel");
  EXPECT_TRUE(MessageDifferencer::Equals(file->options(), only_go)) << file->options().ShortDebugString();
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);

  ASSERT_EQ(file->message_type_count(), static_cast<int>(messages.size()));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(file->message_type(i)->name(), messages[i]) << "message index " << i;
  }

  std::map<std::string, std::vector<const FieldRow*>> by_message;
  for (const auto& r : fields) by_message[r.message].push_back(&r);
  EXPECT_EQ(by_message.size(), messages.size());
  for (const auto& [name, rows] : by_message) {
    SCOPED_TRACE(name);
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->file(), file);
    EXPECT_EQ(d->nested_type_count(), 0);
    EXPECT_EQ(d->enum_type_count(), 0);
    EXPECT_EQ(d->oneof_decl_count(), 0);
    EXPECT_EQ(d->extension_range_count(), 0);
    EXPECT_EQ(d->reserved_range_count(), 0);
    EXPECT_EQ(d->options().ByteSizeLong(), 0u);
    ASSERT_EQ(d->field_count(), static_cast<int>(rows.size()));
    for (const FieldRow* r : rows) {
      SCOPED_TRACE(r->field);
      const FD* f = d->FindFieldByName(r->field);
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->number(), r->number);
      EXPECT_EQ(f->index(), r->number - 1);  // declared in number order
      EXPECT_EQ(f->type(), r->type);
      EXPECT_EQ(f->label(), r->label);
      EXPECT_FALSE(f->has_presence() && f->type() != FD::TYPE_MESSAGE);
      EXPECT_EQ(f->options().ByteSizeLong(), 0u);
      if (f->type() == FD::TYPE_MESSAGE) {
        EXPECT_EQ(f->message_type()->full_name(), r->type_name);
      } else if (f->type() == FD::TYPE_ENUM) {
        EXPECT_EQ(f->enum_type()->full_name(), r->type_name);
      } else {
        EXPECT_STREQ(r->type_name, "");
      }
      if (f->is_repeated() && f->cpp_type() != FD::CPPTYPE_MESSAGE) {
        EXPECT_TRUE(f->is_packed());
      }
    }
  }

  ASSERT_EQ(file->enum_type_count(), static_cast<int>(enums.size()));
  for (size_t i = 0; i < enums.size(); ++i) {
    const auto* e = file->enum_type(i);
    SCOPED_TRACE(enums[i].name);
    EXPECT_EQ(e->name(), enums[i].name) << "enumeration index " << i;
    ASSERT_EQ(e->value_count(), static_cast<int>(enums[i].values.size()));
    for (int j = 0; j < e->value_count(); ++j) {
      EXPECT_EQ(e->value(j)->name(), enums[i].values[j].first);
      EXPECT_EQ(e->value(j)->number(), enums[i].values[j].second);
    }
  }
}

// The validity function accepts exactly the declared numbers.
void check_valid_set(const char* name, bool (*is_valid)(int), const std::set<int>& declared) {
  SCOPED_TRACE(name);
  for (int n = -3; n <= 300; ++n) {
    EXPECT_EQ(is_valid(n), declared.count(n) == 1) << n;
  }
  EXPECT_FALSE(is_valid(INT32_MIN));
  EXPECT_FALSE(is_valid(INT32_MAX));
}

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
  check_file("kpx_picture.proto", {"kpx_public.proto", "kpx_layer.proto"}, kPictureMessages, kPictureFields,
             kPictureEnums);
  const auto* pool = DescriptorPool::generated_pool();
  EXPECT_EQ(pool->FindMessageTypeByName("InterfaceInfoPb")->file()->name(), "kpx_layer.proto");
  EXPECT_EQ(pool->FindMessageTypeByName("PosPb")->file()->name(), "kpx_public.proto");
  EXPECT_EQ(pool->FindMessageTypeByName("ApiInterfaceIndexPb")->file()->name(), "kpx_public.proto");
  EXPECT_EQ(FileTypeEnum_descriptor()->file()->name(), "kpx_picture.proto");
}

TEST(SchemaPicture, EnumerationValidity) {
  check_valid_set("FileTypeEnum", FileTypeEnum_IsValid, {0, 1, 2, 3, 4, 5, 6});
  check_valid_set("PicStatusEnum", PicStatusEnum_IsValid, {0, 1, 2, 255});
  check_valid_set("PicLoadTypeEnum", PicLoadTypeEnum_IsValid, {0, 1, 255});
  EXPECT_FALSE(PicStatusEnum_IsValid(256));
  EXPECT_EQ(PIC_STATUS_ERR, 255);
  EXPECT_EQ(PIC_LOAD_ERR, 255);
}

const std::vector<Vector> kPictureVectors = {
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

TEST(SchemaPicture, WireVectors) { check_vectors(kPictureVectors); }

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

TEST(SchemaPicture, RejectedInput) { check_rejected(kPictureRejected); }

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
