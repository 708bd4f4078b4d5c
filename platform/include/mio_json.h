// JSON helpers over cJSON nodes.
//
// Choices callers rely on (kept here, in one place):
// - Key look-ups (getobjectitem, getobjectitemint/str, deleteitemfromobject)
//   ignore letter case; replaceiteminobjectcasesensitive matches the key
//   exactly and ADDS the member when the object has none under that key.
// - getobjectitemint: the member's number as int (saturated to the int
//   range); -1 when the object is null, the member is missing or it is not a
//   number (a text "5" or a bool reads as -1 too).
// - getobjectitemstr: the member's text; nullptr when the object is null, the
//   member is missing or it is not a text. Check before use.
// - getarraysize: number of children; 0 for a null node. getarrayitem:
//   nullptr for a null node, a negative index or an index past the end.
// - copy is always deep (the node with all its children), whatever "deep"
//   says; the copy is independent of the original.
// - add/replace take ownership of the item only when they return 0; on -1
//   (null parent, key or item) the caller still owns the item.
// - print/printunformatted return a malloc'd text (free with free() or
//   mio_json_free); nullptr for a null tree.
// - fromfile gives nullptr for a null path and a missing, unreadable or
//   non-JSON file. tofile writes the formatted text; 0 or -1.
// - Every function accepts null nodes and does nothing harmful with them.
// - mio_json_ptr owns a tree and deletes it where its scope ends; release()
//   it only where the tree is handed on (an add/replace that returned 0).
//   mio_json_text owns a printed text.
// Paths are used as given: callers pass board paths (board_path) already.
#pragma once
#include <cjson/cJSON.h>

#include <memory>
#include <string>

typedef cJSON mio_json;

mio_json* mio_json_parse(const char* text);
char* mio_json_print(const mio_json* json);
char* mio_json_printunformatted(const mio_json* json);
// Appends the text mio_json_printunformatted gives for json, byte for byte,
// without its allocation and without sprintf/sscanf for whole numbers (the
// replies of the request paths). False, with out as it was, for a null tree
// or one the library cannot print.
bool mio_json_append_unformatted(const mio_json* json, std::string& out);
// Appends text as a JSON string, quoted and escaped as the library prints
// it (a null text as ""): for replies written as text.
void mio_json_append_quoted(const char* text, std::string& out);
// Appends a whole number in decimal digits: the library's text for one
// below 1e15 in size.
void mio_json_append_integer(long long n, std::string& out);
void mio_json_free(void* text);
void mio_json_delete(mio_json* json);

mio_json* mio_json_fromfile(const char* path);
int mio_json_tofile(const mio_json* json, const char* path);

mio_json* mio_json_createobject();
mio_json* mio_json_createarray();
mio_json* mio_json_createnumber(double value);
mio_json* mio_json_createstring(const char* text);
mio_json* mio_json_createbool(bool value);

int mio_json_additemtoobject(mio_json* object, const char* key, mio_json* item);
int mio_json_additemtoarray(mio_json* array, mio_json* item);
int mio_json_replaceiteminobjectcasesensitive(mio_json* object, const char* key,
                                              mio_json* item);
void mio_json_deleteitemfromobject(mio_json* object, const char* key);

mio_json* mio_json_getobjectitem(const mio_json* object, const char* key);
int mio_json_getobjectitemint(const mio_json* object, const char* key);
char* mio_json_getobjectitemstr(const mio_json* object, const char* key);
int mio_json_getarraysize(const mio_json* array);
mio_json* mio_json_getarrayitem(const mio_json* array, int index);

mio_json* mio_json_copy(const mio_json* json, int deep = 1);

bool mio_json_isstring(const mio_json* json);
bool mio_json_isnumber(const mio_json* json);
bool mio_json_isarray(const mio_json* json);
bool mio_json_isobject(const mio_json* json);

struct mio_json_deleter {
  void operator()(mio_json* json) const { mio_json_delete(json); }
};
using mio_json_ptr = std::unique_ptr<mio_json, mio_json_deleter>;

struct mio_json_text_deleter {
  void operator()(char* text) const { mio_json_free(text); }
};
using mio_json_text = std::unique_ptr<char, mio_json_text_deleter>;

// Numbers from outside as integers, without undefined behaviour: the
// fraction dropped, a value beyond a bound (infinity too) at that bound,
// NaN and a non-number n_fallback.
long long mio_json_number_clamp(const mio_json* json, long long n_min, long long n_max, long long n_fallback);
// True for a number that is a whole number within [n_min, n_max].
bool mio_json_isinteger_in(const mio_json* json, long long n_min, long long n_max);
