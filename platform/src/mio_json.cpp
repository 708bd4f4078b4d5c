/*
 * Puts a thin layer with null checks over cJSON and adds a serializer of its own that appends
 * compact JSON to a std::string. The serializer walks the tree recursively, sends strings and
 * whole numbers through the two public append helpers and leaves other numbers to cJSON. Trees
 * from the parse, file, create and copy calls belong to the caller until they are added to a
 * parent. Lookups return pointers into the tree, which must not be freed on their own.
 */
#include "mio_json.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mio_file.h"

mio_json* mio_json_parse(const char* text) { return text ? cJSON_Parse(text) : nullptr; }

// The text is allocated by cJSON and has to be released with mio_json_free.
char* mio_json_print(const mio_json* json) { return json ? cJSON_Print(json) : nullptr; }

char* mio_json_printunformatted(const mio_json* json) {
  return json ? cJSON_PrintUnformatted(json) : nullptr;
}

// The quote, the backslash and control bytes escaped, every other byte as
// it is.
void mio_json_append_quoted(const char* p, std::string& out) {
  out += '"';
  if (p) {
    // Bytes are compared as unsigned, so the bytes of UTF-8 sequences, 128 and up, count as plain;
    // as signed chars they would look like control bytes.
    for (;;) {
      // The run of bytes that go out as they are, in one append.
      const char* p_run = p;
      while (static_cast<unsigned char>(*p) >= 32 && *p != '"' && *p != '\\') p++;
      out.append(p_run, static_cast<size_t>(p - p_run));
      const unsigned char c = static_cast<unsigned char>(*p);
      // The terminating zero also stops the run above, so it is tested before a backslash is
      // added.
      if (c == 0) break;
      p++;
      out += '\\';
      switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default: {
          char arr[8];
          snprintf(arr, sizeof(arr), "u%04x", c);
          out += arr;
        }
      }
    }
  }
  out += '"';
}

void mio_json_append_integer(long long n, std::string& out) {
  // Filled from the end backwards; the longest result, the lowest long long, takes 19 digits and a
  // sign.
  char arr[24];
  char* p_end = arr + sizeof(arr);
  char* p = p_end;
  // Negated as unsigned: the lowest value has no positive twin.
  unsigned long long u = n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  do {
    *--p = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u);
  if (n < 0) *--p = '-';
  out.append(p, static_cast<size_t>(p_end - p));
}

namespace {

// A whole number below 1e15 prints as its digits under the library's
// "%1.15g" and reads back exactly, so it needs neither sprintf nor the
// check; any other number (and -0) is printed by the library itself.
bool append_number(const mio_json* json, std::string& out) {
  const double d = json->valuedouble;
  // 42.0 goes out as 42 here, while 0.5, infinities and NaN fall through to cJSON. The range test
  // also keeps the cast defined.
  if (std::fabs(d) < 1e15 && d == std::floor(d) && !(d == 0 && std::signbit(d))) {
    mio_json_append_integer(static_cast<long long>(d), out);
    return true;
  }
  char* p_text = cJSON_PrintUnformatted(json);
  if (!p_text) return false;
  out += p_text;
  cJSON_free(p_text);
  return true;
}

bool append_value(const mio_json* json, std::string& out) {
  // The low byte holds the type; cJSON keeps its reference and constant-key flags above it.
  switch (json->type & 0xFF) {
    case cJSON_NULL: out += "null"; return true;
    case cJSON_False: out += "false"; return true;
    case cJSON_True: out += "true"; return true;
    case cJSON_Number: return append_number(json, out);
    case cJSON_Raw:
      if (!json->valuestring) return false;
      out += json->valuestring;
      return true;
    case cJSON_String: mio_json_append_quoted(json->valuestring, out); return true;
    case cJSON_Array:
    case cJSON_Object: {
      const bool b_object = (json->type & 0xFF) == cJSON_Object;
      out += b_object ? '{' : '[';
      for (const mio_json* p = json->child; p; p = p->next) {
        if (p != json->child) out += ',';
        if (b_object) {
          mio_json_append_quoted(p->string, out);
          out += ':';
        }
        // A failure deep down stops the whole walk and leaves partial text in out, which
        // mio_json_append_unformatted cuts off.
        if (!append_value(p, out)) return false;
      }
      out += b_object ? '}' : ']';
      return true;
    }
    default: return false;
  }
}

}  // namespace

bool mio_json_append_unformatted(const mio_json* json, std::string& out) {
  if (!json) return false;
  const size_t n_before = out.size();
  if (append_value(json, out)) return true;
  out.resize(n_before);
  return false;
}

void mio_json_free(void* text) {
  if (text) cJSON_free(text);
}

void mio_json_delete(mio_json* json) { cJSON_Delete(json); }

mio_json* mio_json_fromfile(const char* path) {
  if (!path) return nullptr;
  FILE* fp = fopen(path, "rb");
  if (!fp) return nullptr;
  std::string text;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  bool failed = ferror(fp) != 0;
  fclose(fp);
  if (failed) return nullptr;
  // Parsed as a C string, so text after a zero byte is ignored; an empty file gives null.
  return cJSON_Parse(text.c_str());
}

int mio_json_tofile(const mio_json* json, const char* path) {
  if (!json || !path) return -1;
  char* text = cJSON_Print(json);
  if (!text) return -1;
  FILE* fp = fopen(path, "wb");
  int ret = -1;
  if (fp) {
    size_t len = strlen(text);
    bool ok = fwrite(text, 1, len, fp) == len;
    ok = fflush(fp) == 0 && ok;
    // Buffered bytes may fail only at the flush or the close, so both count towards the result,
    // and the close runs even after a failed write.
    ok = fclose(fp) == 0 && ok;
    ret = ok ? 0 : -1;
  }
  cJSON_free(text);
  return ret;
}

mio_json* mio_json_createobject() { return cJSON_CreateObject(); }
mio_json* mio_json_createarray() { return cJSON_CreateArray(); }
mio_json* mio_json_createnumber(double value) { return cJSON_CreateNumber(value); }
mio_json* mio_json_createstring(const char* text) {
  return cJSON_CreateString(text ? text : "");
}
mio_json* mio_json_createbool(bool value) { return cJSON_CreateBool(value); }

int mio_json_additemtoobject(mio_json* object, const char* key, mio_json* item) {
  // On success the parent owns item; when a null argument is refused, item still belongs to the
  // caller.
  if (!object || !key || !item) return -1;
  return cJSON_AddItemToObject(object, key, item) ? 0 : -1;
}

int mio_json_additemtoarray(mio_json* array, mio_json* item) {
  if (!array || !item) return -1;
  return cJSON_AddItemToArray(array, item) ? 0 : -1;
}

int mio_json_replaceiteminobjectcasesensitive(mio_json* object, const char* key,
                                              mio_json* item) {
  if (!object || !key || !item) return -1;
  // Case has to match here: with only "Key" present, "key" is added beside it rather than
  // replacing it.
  if (cJSON_GetObjectItemCaseSensitive(object, key))
    return cJSON_ReplaceItemInObjectCaseSensitive(object, key, item) ? 0 : -1;
  return cJSON_AddItemToObject(object, key, item) ? 0 : -1;
}

void mio_json_deleteitemfromobject(mio_json* object, const char* key) {
  if (object && key) cJSON_DeleteItemFromObject(object, key);
}

mio_json* mio_json_getobjectitem(const mio_json* object, const char* key) {
  if (!object || !key) return nullptr;
  // Unlike the replace above, this lookup ignores case and returns the first match.
  return cJSON_GetObjectItem(object, key);
}

int mio_json_getobjectitemint(const mio_json* object, const char* key) {
  // A missing or non-number item gives -1, the same as a stored -1; 3e9 gives INT_MAX.
  return static_cast<int>(mio_json_number_clamp(mio_json_getobjectitem(object, key), INT_MIN, INT_MAX, -1));
}

long long mio_json_number_clamp(const mio_json* json, long long n_min, long long n_max, long long n_fallback) {
  // cJSON_IsNumber is false for null too, so a missing item takes the fallback.
  if (!cJSON_IsNumber(json)) return n_fallback;
  const double v = json->valuedouble;
  if (std::isnan(v)) return n_fallback;
  // Compared as doubles first: only a value known to fit is cast.
  if (v <= static_cast<double>(n_min)) return n_min;
  // LLONG_MAX becomes 2^63 as a double, and >= catches that value before the cast could overflow.
  if (v >= static_cast<double>(n_max)) return n_max;
  return static_cast<long long>(v);
}

bool mio_json_isinteger_in(const mio_json* json, long long n_min, long long n_max) {
  if (!cJSON_IsNumber(json)) return false;
  const double v = json->valuedouble;
  // Both bounds are included, and NaN fails the comparisons.
  return v >= static_cast<double>(n_min) && v <= static_cast<double>(n_max) && std::floor(v) == v;
}

char* mio_json_getobjectitemstr(const mio_json* object, const char* key) {
  const mio_json* item = mio_json_getobjectitem(object, key);
  // The string lives inside the tree and lasts only as long as its item.
  return cJSON_IsString(item) ? item->valuestring : nullptr;
}

int mio_json_getarraysize(const mio_json* array) {
  return array ? cJSON_GetArraySize(array) : 0;
}

mio_json* mio_json_getarrayitem(const mio_json* array, int index) {
  if (!array || index < 0) return nullptr;
  return cJSON_GetArrayItem(array, index);
}

mio_json* mio_json_copy(const mio_json* json, int /*deep*/) {
  // The copy takes in the children whatever the second argument says.
  return json ? cJSON_Duplicate(json, 1) : nullptr;
}

bool mio_json_isstring(const mio_json* json) { return cJSON_IsString(json); }
bool mio_json_isnumber(const mio_json* json) { return cJSON_IsNumber(json); }
bool mio_json_isarray(const mio_json* json) { return cJSON_IsArray(json); }
bool mio_json_isobject(const mio_json* json) { return cJSON_IsObject(json); }
