// Checks shared by the schema tests: hex text, golden vectors, reparsing,
// and the layout of a registered schema file against hand-kept tables.
#pragma once

#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kpx_public.pb.h"

namespace schema_test {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;

// "0A 02 08 01" (or "0A020801") to bytes; a token of odd length is a typo
// in a table and fails the test.
std::string unhex(const std::string& text);
// Bytes as "0A 02 08 01".
std::string hex(const std::string& bytes);
// What the message writes, as hex; a failed write fails the test.
std::string wire(const Message& m);
// The blank-separated words of a table cell.
std::vector<std::string> words(const char* s);

void at(ApiInterfaceIndexPb* p, uint32_t slot, uint32_t connector);

// An empty message of a generated type, by its name.
std::unique_ptr<Message> new_message(const std::string& type);

// A schema file registered in the generated pool (null when absent).
const FileDescriptor* schema_file(const char* name);

// ---- wire vectors ----

using Builder = std::function<std::unique_ptr<Message>()>;

template <class T, class F>
Builder make(F fill) {
  return [fill] {
    auto m = std::make_unique<T>();
    fill(*m);
    return std::unique_ptr<Message>(std::move(m));
  };
}

// BUILD(T, m->set_x(1); ...): a builder of a T filled by the statements.
#define BUILD(T, ...)                \
  []() -> std::unique_ptr<Message> { \
    auto m = std::make_unique<T>();  \
    __VA_ARGS__;                     \
    return m;                        \
  }

// One encoding: the built message writes `hex`; `in` (the same bytes when
// not given) parses back to an equal message, which writes `hex` again.
struct Golden {
  const char* what;
  Builder build;
  std::string hex;
  const char* in = nullptr;
};

void expect_golden(const std::vector<Golden>& table);

// Bytes of a message named by type: whether they parse, and what the
// parsed message writes back.
struct Reparse {
  const char* type;
  std::string in;
  bool ok;
  std::string out;  // encoding after a successful parse
};

void expect_reparse(const std::vector<Reparse>& table);

// Input each message must refuse.
struct BadInput {
  const char* what;
  Builder make;
  const char* in;
};

void expect_rejected(const std::vector<BadInput>& table);

// Every message of the file writes nothing by default and reads an empty
// payload as its default.
void expect_defaults_empty(const FileDescriptor* file);

// Collects what the protobuf runtime logs while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  static std::string& text();

 private:
  static void handle(google::protobuf::LogLevel, const char*, int, const std::string& message);
  google::protobuf::LogHandler* previous_;
};

// ---- layout ----

// proto3, no package, only the go package option, no services or
// extensions, and these imports in this order.
void expect_file_header(const FileDescriptor* file, const std::vector<std::string>& imports);

// Rules every schema message keeps: nothing nested, no oneofs, ranges or
// options.
void expect_plain_message(const Descriptor* d);
// Rules every schema field keeps: no options, no explicit presence on a
// scalar, repeated scalars packed by default.
void expect_plain_field(const FieldDescriptor* f);

struct EnumValue {
  std::string name;
  int number;
};

// The enumeration's values, in declaration order.
void expect_enum_values(const EnumDescriptor* e, const std::vector<EnumValue>& want);
// "NAME=NUMBER ..." (decimal, or hex with 0x) to values.
std::vector<EnumValue> enum_values(const char* text);

// The validity function accepts exactly the declared numbers.
void expect_valid_set(const char* name, bool (*is_valid)(int), const std::set<int>& declared);

// A table line: a message with its fields as "name:number:type" (a leading
// '+' marks a repeated field), or an enumeration with "NAME=NUMBER" values.
struct Row {
  const char* name;
  const char* fields;
};

// The file's messages, or its enumerations, are exactly these, in order.
void expect_message_rows(const FileDescriptor* file, const Row* rows, size_t n);
void expect_enum_rows(const FileDescriptor* file, const Row* rows, size_t n);

template <size_t N>
void expect_message_rows(const FileDescriptor* file, const Row (&rows)[N]) {
  expect_message_rows(file, rows, N);
}
template <size_t N>
void expect_enum_rows(const FileDescriptor* file, const Row (&rows)[N]) {
  expect_enum_rows(file, rows, N);
}

// A table line per field.
struct FieldRow {
  const char* message;
  const char* field;
  int number;
  FieldDescriptor::Type type;
  FieldDescriptor::Label label;
  const char* type_name = "";  // message or enumeration type, "" for scalars
};

// The field is as the row says, and keeps the field rules.
void expect_field_row(const FieldDescriptor* f, const FieldRow& row);

struct EnumRow {
  const char* name;
  std::vector<EnumValue> values;
};

// The whole file against hand tables: header, declaration order of the
// messages, every field (declared in number order) and every enumeration.
void expect_file(const char* file_name, const std::vector<std::string>& imports,
                 const std::vector<const char*>& messages, const std::vector<FieldRow>& fields,
                 const std::vector<EnumRow>& enums);

}  // namespace schema_test
