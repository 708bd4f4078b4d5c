// Stream schema file: wire encodings and the shape of the registered file.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kpx_stream.pb.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::util::MessageDifferencer;

std::string unhex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string byte;
  while (in >> byte) out.push_back(static_cast<char>(std::stoul(byte, nullptr, 16)));
  return out;
}

std::string hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

struct Golden {
  const char* what;
  std::function<std::unique_ptr<Message>()> build;
  std::string hex;
};

template <class T>
std::function<std::unique_ptr<Message>()> make(std::function<void(T&)> fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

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

TEST(SchemaStreamGolden, EncodesAndDecodesEachVector) {
  for (const auto& g : golden_table()) {
    SCOPED_TRACE(g.what);
    auto built = g.build();
    std::string wire;
    ASSERT_TRUE(built->SerializeToString(&wire));
    EXPECT_EQ(hex(wire), hex(unhex(g.hex)));
    std::unique_ptr<Message> back(built->New());
    ASSERT_TRUE(back->ParseFromString(unhex(g.hex)));
    EXPECT_TRUE(MessageDifferencer::Equals(*built, *back)) << back->DebugString();
  }
}

struct Reparse {
  const char* type;
  std::string in;
  bool ok;
  std::string out;
};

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
  for (const auto& r : table) {
    SCOPED_TRACE(std::string(r.type) + ": " + r.in);
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(r.type);
    ASSERT_NE(d, nullptr);
    std::unique_ptr<Message> m(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
    ASSERT_EQ(m->ParseFromString(unhex(r.in)), r.ok);
    if (r.ok) {
      EXPECT_EQ(hex(m->SerializeAsString()), hex(unhex(r.out)));
    }
  }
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

struct Row {
  const char* name;
  const char* fields;
};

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

std::vector<std::string> words(const char* s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

std::string type_token(const FieldDescriptor* f) {
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

const FileDescriptor* stream_file() {
  return DescriptorPool::generated_pool()->FindFileByName("kpx_stream.proto");
}

TEST(SchemaStreamLayout, HeaderWithoutImports) {
  const FileDescriptor* f = stream_file();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(f->package(), "");
  EXPECT_EQ(f->dependency_count(), 0);
  google::protobuf::FileOptions only_go;
  only_go.set_go_package("../pbmodel");
  EXPECT_EQ(f->options().SerializeAsString(), only_go.SerializeAsString());
  EXPECT_EQ(f->service_count(), 0);
  EXPECT_EQ(f->extension_count(), 0);
}

TEST(SchemaStreamLayout, MessagesAndEnumerationsInDeclarationOrder) {
  const FileDescriptor* f = stream_file();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->message_type_count(), 13);
  ASSERT_EQ(f->enum_type_count(), 3);
  for (int i = 0; i < 13; ++i) {
    const Descriptor* d = f->message_type(i);
    SCOPED_TRACE(kMessages[i].name);
    ASSERT_EQ(d->name(), kMessages[i].name) << "message index " << i;
    EXPECT_EQ(d->nested_type_count(), 0);
    EXPECT_EQ(d->oneof_decl_count(), 0);
    EXPECT_FALSE(d->options().map_entry());
    const auto fields = words(kMessages[i].fields);
    ASSERT_EQ(d->field_count(), static_cast<int>(fields.size()));
    for (size_t k = 0; k < fields.size(); ++k) {
      std::string spec = fields[k];
      const bool repeated = spec[0] == '+';
      if (repeated) spec.erase(0, 1);
      const auto c1 = spec.find(':'), c2 = spec.rfind(':');
      const FieldDescriptor* fd = d->field(static_cast<int>(k));
      SCOPED_TRACE(spec);
      EXPECT_EQ(fd->name(), spec.substr(0, c1));
      EXPECT_EQ(fd->number(), std::stoi(spec.substr(c1 + 1, c2 - c1 - 1)));
      EXPECT_EQ(type_token(fd), spec.substr(c2 + 1));
      EXPECT_EQ(fd->label(), repeated ? FieldDescriptor::LABEL_REPEATED : FieldDescriptor::LABEL_OPTIONAL);
      EXPECT_EQ(fd->options().ByteSizeLong(), 0u);
    }
  }
  for (int i = 0; i < 3; ++i) {
    const EnumDescriptor* e = f->enum_type(i);
    SCOPED_TRACE(kEnums[i].name);
    ASSERT_EQ(e->name(), kEnums[i].name);
    const auto values = words(kEnums[i].fields);
    ASSERT_EQ(e->value_count(), static_cast<int>(values.size()));
    for (size_t k = 0; k < values.size(); ++k) {
      const auto eq = values[k].find('=');
      EXPECT_EQ(e->value(static_cast<int>(k))->name(), values[k].substr(0, eq));
      EXPECT_EQ(e->value(static_cast<int>(k))->number(), std::stoi(values[k].substr(eq + 1)));
    }
  }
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
