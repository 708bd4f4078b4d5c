// The schema files register themselves at start-up: this binary names no
// generated class, so everything below goes through the generated pool and
// the generated message factory alone.

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;
using google::protobuf::Reflection;

// Names are written as the pool knows them, without a directory. AllFilesRegistered also demands
// that each import is in this list, so a schema file that starts importing a new one needs that
// one added here.
const std::vector<std::string> kSchemaFiles = {
    "kpx_central_ctrl.proto", "kpx_control.proto", "kpx_device.proto", "kpx_interface.proto",
    "kpx_layer.proto",        "kpx_picture.proto", "kpx_public.proto", "kpx_stream.proto",
};

const FileDescriptor* find_file(const std::string& name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

// The prototype stays with the factory; New() gives a separate message that the caller owns. A
// descriptor for which the factory has no class gives null, which the tests check before the first
// use.
std::unique_ptr<Message> make(const Descriptor* d) {
  const Message* proto = MessageFactory::generated_factory()->GetPrototype(d);
  if (!proto) return nullptr;
  return std::unique_ptr<Message>(proto->New());
}

// Gives every field of `m` a value that is written: a non-zero number, a
// non-zero enumerator, a short text, an empty sub-message, or one element
// for a list.
void fill(Message* m) {
  const Reflection* r = m->GetReflection();
  const Descriptor* d = m->GetDescriptor();
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    const bool rep = f->is_repeated();
    switch (f->cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        // The value comes from the field's index, so neighbours differ and a mix-up between them
        // would show. The + 1 matters: index 0 would otherwise get 0, which a field without
        // presence does not write. Index 0 gives -1, index 1 gives -2.
        rep ? r->AddInt32(m, f, -(i + 1)) : r->SetInt32(m, f, -(i + 1));
        break;
      case FieldDescriptor::CPPTYPE_INT64:
        rep ? r->AddInt64(m, f, -(i + 1)) : r->SetInt64(m, f, -(i + 1));
        break;
      case FieldDescriptor::CPPTYPE_UINT32:
        rep ? r->AddUInt32(m, f, i + 1) : r->SetUInt32(m, f, i + 1);
        break;
      case FieldDescriptor::CPPTYPE_UINT64:
        rep ? r->AddUInt64(m, f, i + 1) : r->SetUInt64(m, f, i + 1);
        break;
      case FieldDescriptor::CPPTYPE_DOUBLE:
        // 0.5 is exact in binary, so the later comparison needs no tolerance.
        rep ? r->AddDouble(m, f, 0.5) : r->SetDouble(m, f, 0.5);
        break;
      case FieldDescriptor::CPPTYPE_FLOAT:
        rep ? r->AddFloat(m, f, 0.5f) : r->SetFloat(m, f, 0.5f);
        break;
      case FieldDescriptor::CPPTYPE_BOOL:
        rep ? r->AddBool(m, f, true) : r->SetBool(m, f, true);
        break;
      case FieldDescriptor::CPPTYPE_ENUM: {
        // A declared non-zero number, or 1 where only 0 is declared (the
        // enumerations are open and keep it).
        const auto* e = f->enum_type();
        int n = 1;
        for (int j = 0; j < e->value_count(); ++j) {
          if (e->value(j)->number() != 0) {
            n = e->value(j)->number();
            break;
          }
        }
        // The calls that take a number are used, not those that take an enumerator descriptor,
        // because the fallback 1 may have no descriptor.
        rep ? r->AddEnumValue(m, f, n) : r->SetEnumValue(m, f, n);
        break;
      }
      case FieldDescriptor::CPPTYPE_STRING:
        // This type covers both text and bytes fields; a plain ASCII letter is valid for either.
        rep ? r->AddString(m, f, "x") : r->SetString(m, f, "x");
        break;
      case FieldDescriptor::CPPTYPE_MESSAGE:
        // MutableMessage marks the field as present, so even an empty sub-message is written as a
        // tag and a length of 0. It is not filled in turn, which also keeps a type that contains
        // itself from recursing without end.
        rep ? (void)r->AddMessage(m, f) : (void)r->MutableMessage(m, f);
        break;
    }
  }
}

TEST(SchemaRegistry, AllFilesRegistered) {
  for (const auto& name : kSchemaFiles) {
    const FileDescriptor* file = find_file(name);
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->name(), name);
    EXPECT_EQ(file->package(), "") << name;
    EXPECT_EQ(file->options().go_package(), "../pbmodel") << name;
    // A registered file that declares neither a message nor an enumeration would leave the other
    // tests nothing to look at.
    EXPECT_GT(file->message_type_count() + file->enum_type_count(), 0) << name;
    // Every import is itself one of the eight.
    for (int i = 0; i < file->dependency_count(); ++i) {
      EXPECT_NE(std::find(kSchemaFiles.begin(), kSchemaFiles.end(), file->dependency(i)->name()),
                kSchemaFiles.end())
          << name << " imports " << file->dependency(i)->name();
    }
  }
}

TEST(SchemaRegistry, NoNameTwiceAcrossFiles) {
  // Without a package every message, enumeration and enumerator is global.
  std::set<std::string> seen;
  // One set serves all three kinds, so a message and an enumerator that share a name collide as
  // well. insert().second is false when the name was already there. The loops visit what a file
  // declares at its top level.
  for (const auto& name : kSchemaFiles) {
    const FileDescriptor* file = find_file(name);
    ASSERT_NE(file, nullptr) << name;
    for (int i = 0; i < file->message_type_count(); ++i) {
      EXPECT_TRUE(seen.insert(file->message_type(i)->name()).second) << file->message_type(i)->name();
    }
    for (int i = 0; i < file->enum_type_count(); ++i) {
      const auto* e = file->enum_type(i);
      EXPECT_TRUE(seen.insert(e->name()).second) << e->name();
      for (int j = 0; j < e->value_count(); ++j) {
        EXPECT_TRUE(seen.insert(e->value(j)->name()).second) << e->value(j)->name();
      }
    }
  }
}

TEST(SchemaRegistry, EveryMessageFromTheFactory) {
  int messages = 0;
  for (const auto& name : kSchemaFiles) {
    const FileDescriptor* file = find_file(name);
    ASSERT_NE(file, nullptr) << name;
    for (int i = 0; i < file->message_type_count(); ++i, ++messages) {
      const Descriptor* d = file->message_type(i);
      SCOPED_TRACE(d->full_name());
      auto empty = make(d);
      ASSERT_NE(empty, nullptr);
      // A pool holds one descriptor object per type, so comparing the pointers is enough.
      EXPECT_EQ(empty->GetDescriptor(), d);
      std::string wire;
      ASSERT_TRUE(empty->SerializeToString(&wire));
      // With no field set there is nothing to write, and zero bytes are in turn a valid encoding
      // that must parse back to the same empty message.
      EXPECT_TRUE(wire.empty());
      auto parsed = make(d);
      EXPECT_TRUE(parsed->ParseFromString(wire));
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*parsed, *empty));

      // Every field set once survives a round trip, and each is written.
      auto full = make(d);
      fill(full.get());
      ASSERT_TRUE(full->SerializeToString(&wire));
      // Both sides are booleans: a message without fields must give zero bytes, and one with
      // fields at least one byte.
      EXPECT_EQ(d->field_count() == 0, wire.empty());
      auto back = make(d);
      ASSERT_TRUE(back->ParseFromString(wire));
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, *full))
          << back->ShortDebugString() << "\n" << full->ShortDebugString();
      // A tag or enumerator the parser did not recognise would be kept as an unknown field, so
      // zero shows that all of the bytes were understood.
      EXPECT_EQ(back->GetReflection()->GetUnknownFields(*back).field_count(), 0);
    }
  }
  // Guards against a pass in which the loops had nothing to visit.
  EXPECT_GT(messages, 0);
}

}  // namespace
