/*
 * Checks generated protobuf messages and their descriptors against hand-kept tables and reports
 * differences as GoogleTest failures. Byte strings are compared as hex text in one normal form, so
 * the spacing and letter case of a table do not matter. Layout checks compare counts before they
 * index descriptors by position. A failed ASSERT leaves only the helper it is in, so callers may
 * go on to their next row, and SCOPED_TRACE tells which row a failure belongs to.
 */
#include "support/schema_support.h"

#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/util/message_differencer.h>

#include <algorithm>
#include <cstdlib>
#include <ios>
#include <map>
#include <sstream>

namespace schema_test {

using google::protobuf::MessageFactory;
using google::protobuf::util::MessageDifferencer;

namespace {

// Both letter cases count, so 'b' and 'B' give 11; the -1 for other characters is what unhex tests
// for.
int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The type as a table names it: the message or enumeration, else the
// scalar's keyword.
std::string type_token(const FieldDescriptor* f) {
  // For these two kinds type_name() would say just "message" or "enum", so the full name of the
  // type is taken first.
  if (f->message_type()) return f->message_type()->full_name();
  if (f->enum_type()) return f->enum_type()->full_name();
  return f->type_name();
}

void expect_message_row(const Descriptor* d, const Row& row) {
  expect_plain_message(d);
  const auto fields = words(row.fields);
  // The counts must agree before the loop, since d->field(k) is valid only below field_count().
  ASSERT_EQ(d->field_count(), static_cast<int>(fields.size()));
  for (size_t k = 0; k < fields.size(); ++k) {
    std::string want = fields[k];
    const bool repeated = want[0] == '+';
    if (repeated) want.erase(0, 1);
    // The first and last colon enclose the number: "+ids:3:uint32" loses its '+', then c1 is 3 and
    // c2 is 5, which gives "ids", 3 and "uint32".
    const auto c1 = want.find(':'), c2 = want.rfind(':');
    const FieldDescriptor* f = d->field(static_cast<int>(k));
    SCOPED_TRACE(want);
    EXPECT_EQ(f->name(), want.substr(0, c1));
    EXPECT_EQ(f->number(), std::stoi(want.substr(c1 + 1, c2 - c1 - 1)));
    EXPECT_EQ(type_token(f), want.substr(c2 + 1));
    // A singular proto3 field carries the optional label in its descriptor, even when the schema
    // does not write the word.
    EXPECT_EQ(f->label(), repeated ? FieldDescriptor::LABEL_REPEATED : FieldDescriptor::LABEL_OPTIONAL);
    expect_plain_field(f);
  }
}

}  // namespace

std::string unhex(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  std::string token;
  while (in >> token) {
    if (token.size() % 2 != 0) {
      // ADD_FAILURE is used because the fatal assertions need a void function; the caller gets the
      // bytes decoded so far. The even length also keeps token[i + 1] within the token.
      ADD_FAILURE() << "odd hex token \"" << token << "\" in \"" << text << "\"";
      return out;
    }
    for (size_t i = 0; i < token.size(); i += 2) {
      const int hi = nibble(token[i]), lo = nibble(token[i + 1]);
      if (hi < 0 || lo < 0) {
        ADD_FAILURE() << "not hex: \"" << token << "\" in \"" << text << "\"";
        return out;
      }
      // "1A" gives 1 * 16 + 10 = 26.
      out.push_back(static_cast<char>(hi * 16 + lo));
    }
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte from 0x80 up would turn negative and
  // index outside digits. Byte 0xA5 gives digits[10] and digits[5], "A5".
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string wire(const Message& m) {
  std::string out;
  EXPECT_TRUE(m.SerializeToString(&out));
  return hex(out);
}

std::vector<std::string> words(const char* s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

void at(ApiInterfaceIndexPb* p, uint32_t slot, uint32_t connector) {
  p->set_slot(slot);
  p->set_connector(connector);
}

// Returns null for a name the generated pool does not know. The factory keeps the prototype, while
// the message made by New() belongs to the caller.
std::unique_ptr<Message> new_message(const std::string& type) {
  const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(type);
  if (!d) return nullptr;
  return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(d)->New());
}

const FileDescriptor* schema_file(const char* name) {
  return DescriptorPool::generated_pool()->FindFileByName(name);
}

void expect_golden(const std::vector<Golden>& table) {
  for (const auto& g : table) {
    SCOPED_TRACE(g.what);
    auto built = g.build();
    std::string written;
    ASSERT_TRUE(built->SerializeToString(&written));
    // The table text is decoded and encoded again, so "0a02" and "0A 02" compare equal to the same
    // output.
    EXPECT_EQ(hex(written), hex(unhex(g.hex)));
    EXPECT_EQ(built->ByteSizeLong(), written.size());

    std::unique_ptr<Message> parsed(built->New());
    // An input of its own lets a row give another valid encoding of the same message; the write
    // below must still produce the bytes of g.hex.
    ASSERT_TRUE(parsed->ParseFromString(unhex(g.in ? g.in : g.hex)));
    EXPECT_TRUE(MessageDifferencer::Equals(*built, *parsed))
        << "built:  " << built->ShortDebugString() << "\nparsed: " << parsed->ShortDebugString();
    EXPECT_EQ(wire(*parsed), hex(unhex(g.hex)));
  }
}

void expect_reparse(const std::vector<Reparse>& table) {
  for (const auto& r : table) {
    SCOPED_TRACE(std::string(r.type) + ": " + r.in);
    auto m = new_message(r.type);
    ASSERT_NE(m, nullptr);
    // The parse result must equal r.ok, so a row with ok false passes only when the parse fails,
    // and its out is then not looked at.
    ASSERT_EQ(m->ParseFromString(unhex(r.in)), r.ok);
    if (r.ok) {
      EXPECT_EQ(hex(m->SerializeAsString()), hex(unhex(r.out)));
    }
  }
}

void expect_rejected(const std::vector<BadInput>& table) {
  LogCapture quiet;  // the runtime logs each rejected string
  for (const auto& b : table) {
    SCOPED_TRACE(b.what);
    auto m = b.make();
    EXPECT_FALSE(m->ParseFromString(unhex(b.in)));
  }
}

void expect_defaults_empty(const FileDescriptor* file) {
  ASSERT_NE(file, nullptr);
  for (int i = 0; i < file->message_type_count(); ++i) {
    SCOPED_TRACE(file->message_type(i)->name());
    // The prototype is the default instance of its type, so it serves as the reference for a
    // message parsed from nothing.
    const Message* proto = MessageFactory::generated_factory()->GetPrototype(file->message_type(i));
    ASSERT_NE(proto, nullptr);
    EXPECT_EQ(proto->ByteSizeLong(), 0u);
    EXPECT_EQ(proto->SerializeAsString(), "");
    std::unique_ptr<Message> m(proto->New());
    EXPECT_TRUE(m->ParseFromString(""));
    EXPECT_TRUE(MessageDifferencer::Equals(*m, *proto));
  }
}

LogCapture::LogCapture() {
  // SetLogHandler returns the handler it replaces, which the destructor puts back; nested captures
  // must therefore end in reverse order. The text is shared by all captures, so a new one discards
  // what an earlier one collected.
  previous_ = google::protobuf::SetLogHandler(&LogCapture::handle);
  text().clear();
}

LogCapture::~LogCapture() { google::protobuf::SetLogHandler(previous_); }

std::string& LogCapture::text() {
  // The handler is a plain function without an object, so the text is static; it stays readable
  // after the capture has ended.
  static std::string t;
  return t;
}

void LogCapture::handle(google::protobuf::LogLevel, const char*, int, const std::string& message) {
  text() += message + "\n";
}

void expect_file_header(const FileDescriptor* file, const std::vector<std::string>& imports) {
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->package(), "");
  ASSERT_EQ(file->dependency_count(), static_cast<int>(imports.size()));
  for (size_t i = 0; i < imports.size(); ++i) {
    EXPECT_EQ(file->dependency(static_cast<int>(i))->name(), imports[i]);
  }
  EXPECT_EQ(file->public_dependency_count(), 0);
  EXPECT_EQ(file->weak_dependency_count(), 0);
  google::protobuf::FileOptions only_go;
  only_go.set_go_package("../pbmodel");
  // Comparing the whole options message, not just the go package, makes any further option in the
  // file fail as well.
  EXPECT_TRUE(MessageDifferencer::Equals(file->options(), only_go)) << file->options().ShortDebugString();
  EXPECT_EQ(file->options().SerializeAsString(), only_go.SerializeAsString());
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

void expect_plain_message(const Descriptor* d) {
  // A map field fails here too, because protobuf declares a nested entry type for it.
  EXPECT_EQ(d->nested_type_count(), 0) << d->name();
  EXPECT_EQ(d->enum_type_count(), 0) << d->name();
  EXPECT_EQ(d->oneof_decl_count(), 0) << d->name();
  EXPECT_EQ(d->extension_range_count(), 0) << d->name();
  EXPECT_EQ(d->reserved_range_count(), 0) << d->name();
  EXPECT_FALSE(d->options().map_entry()) << d->name();
  EXPECT_EQ(d->options().ByteSizeLong(), 0u) << d->name();
}

void expect_plain_field(const FieldDescriptor* f) {
  EXPECT_EQ(f->options().ByteSizeLong(), 0u) << f->full_name();
  EXPECT_FALSE(f->options().has_packed()) << f->full_name() << ": packing is the default, not an option";
  // A message field has presence by nature; a singular scalar in proto3 has it only when declared
  // optional or placed in a oneof.
  EXPECT_FALSE(f->has_presence() && !f->message_type()) << f->full_name() << ": explicit presence on a scalar";
  // Strings, bytes and messages cannot be packed, so repeated fields of those types are left out.
  if (f->is_repeated() && f->is_packable()) {
    EXPECT_TRUE(f->is_packed()) << f->full_name();
  }
}

void expect_enum_values(const EnumDescriptor* e, const std::vector<EnumValue>& want) {
  ASSERT_EQ(e->value_count(), static_cast<int>(want.size())) << e->name();
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(e->value(static_cast<int>(i))->name(), want[i].name) << "position " << i;
    EXPECT_EQ(e->value(static_cast<int>(i))->number(), want[i].number) << std::hex << want[i].number;
  }
}

std::vector<EnumValue> enum_values(const char* text) {
  std::vector<EnumValue> out;
  for (const auto& w : words(text)) {
    const auto eq = w.find('=');
    if (eq == std::string::npos) {
      ADD_FAILURE() << "no value in \"" << w << "\"";
      continue;
    }
    // Base 0 lets the prefix choose the base: "A=0x10" and "A=16" both give 16, while a leading
    // zero means octal, so "A=010" gives 8.
    out.push_back({w.substr(0, eq), static_cast<int>(std::stol(w.substr(eq + 1), nullptr, 0))});
  }
  return out;
}

void expect_valid_set(const char* name, bool (*is_valid)(int), const std::set<int>& declared) {
  SCOPED_TRACE(name);
  // Well past the largest declared number (16-bit codes included); stop at
  // the first mismatch so one fault does not flood the log.
  const int last = declared.empty() ? 0 : *declared.rbegin();
  // With 5 as the largest declared number the scan ends at 66000; with 70000 it ends at 71000. An
  // empty set counts as 0.
  const int top = std::max(66000, last + 1000);
  for (int n = -3; n <= top; ++n) {
    if (is_valid(n) != (declared.count(n) == 1)) {
      ADD_FAILURE() << name << "_IsValid(" << n << ") is " << is_valid(n);
      break;
    }
  }
  // The two extremes lie outside the scan and must be refused, so neither may be a declared
  // number.
  EXPECT_FALSE(is_valid(INT32_MIN));
  EXPECT_FALSE(is_valid(INT32_MAX));
}

void expect_message_rows(const FileDescriptor* file, const Row* rows, size_t n) {
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->message_type_count(), static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    const Descriptor* d = file->message_type(static_cast<int>(i));
    SCOPED_TRACE(rows[i].name);
    // This ends the check at the first wrong name, since after a missing or moved message the
    // later rows would be compared with the wrong descriptors.
    ASSERT_EQ(d->name(), rows[i].name) << "message index " << i;
    expect_message_row(d, rows[i]);
  }
}

void expect_enum_rows(const FileDescriptor* file, const Row* rows, size_t n) {
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->enum_type_count(), static_cast<int>(n));
  for (size_t i = 0; i < n; ++i) {
    const EnumDescriptor* e = file->enum_type(static_cast<int>(i));
    SCOPED_TRACE(rows[i].name);
    ASSERT_EQ(e->name(), rows[i].name) << "enumeration index " << i;
    // The cell is parsed here, so a word without '=' adds its own failure and also leaves the list
    // one value short.
    expect_enum_values(e, enum_values(rows[i].fields));
  }
}

void expect_field_row(const FieldDescriptor* f, const FieldRow& row) {
  EXPECT_EQ(f->name(), row.field);
  EXPECT_EQ(f->number(), row.number);
  EXPECT_EQ(f->type(), row.type);
  EXPECT_EQ(f->label(), row.label);
  if (f->type() == FieldDescriptor::TYPE_MESSAGE) {
    EXPECT_EQ(f->message_type()->full_name(), row.type_name);
  } else if (f->type() == FieldDescriptor::TYPE_ENUM) {
    EXPECT_EQ(f->enum_type()->full_name(), row.type_name);
  } else {
    // A row for a scalar must leave type_name empty, which catches a type name given beside a
    // scalar type.
    EXPECT_STREQ(row.type_name, "");
  }
  expect_plain_field(f);
}

void expect_file(const char* file_name, const std::vector<std::string>& imports,
                 const std::vector<const char*>& messages, const std::vector<FieldRow>& fields,
                 const std::vector<EnumRow>& enums) {
  const FileDescriptor* file = schema_file(file_name);
  ASSERT_NE(file, nullptr);
  expect_file_header(file, imports);

  ASSERT_EQ(file->message_type_count(), static_cast<int>(messages.size()));
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(file->message_type(static_cast<int>(i))->name(), messages[i]) << "message index " << i;
  }

  std::map<std::string, std::vector<const FieldRow*>> by_message;
  // The map holds pointers into the caller's fields table, which outlives it; rows of one message
  // need not stand together.
  for (const auto& r : fields) by_message[r.message].push_back(&r);
  // A message without any field row gets no key here, so each listed message needs at least one
  // row for the counts to agree.
  EXPECT_EQ(by_message.size(), messages.size());
  for (const auto& [name, rows] : by_message) {
    SCOPED_TRACE(name);
    const Descriptor* d = DescriptorPool::generated_pool()->FindMessageTypeByName(name);
    ASSERT_NE(d, nullptr);
    // The lookup by name covers the whole generated pool, so this makes sure the message comes
    // from the file under test and not from an import.
    EXPECT_EQ(d->file(), file);
    expect_plain_message(d);
    ASSERT_EQ(d->field_count(), static_cast<int>(rows.size()));
    for (const FieldRow* r : rows) {
      SCOPED_TRACE(r->field);
      const FieldDescriptor* f = d->FindFieldByName(r->field);
      ASSERT_NE(f, nullptr);
      // Numbers must also run from 1 without gaps: with fields 1, 2 and 4, the last has index 2
      // where 3 is expected.
      EXPECT_EQ(f->index(), r->number - 1);  // declared in number order
      expect_field_row(f, *r);
    }
  }

  ASSERT_EQ(file->enum_type_count(), static_cast<int>(enums.size()));
  for (size_t i = 0; i < enums.size(); ++i) {
    const EnumDescriptor* e = file->enum_type(static_cast<int>(i));
    SCOPED_TRACE(enums[i].name);
    EXPECT_EQ(e->name(), enums[i].name) << "enumeration index " << i;
    expect_enum_values(e, enums[i].values);
  }
}

}  // namespace schema_test
