// Video splicer driver (splice_device.h): the command descriptions, the
// one builder and the one parser they drive, the command table and the
// model-table row functions.
#include "order/splice_device.h"

#include "heap_trim.h"

#include <algorithm>
#include <climits>
#include <new>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "order/driver_frame.h"
#include "order/order_drivers.h"
#include "sdk_log.h"

// ---- the builder ----

std::string splice_log_text(const char* p_text) {
  // Makes a text fit for one log line: line feed, carriage return and tab become two visible
  // characters, and other control bytes become \x with two hex digits, so 0x1B is written as \x1b.
  // Bytes from 0x80 up pass unchanged, which leaves UTF-8 text readable. A backslash in the input
  // is not doubled, so the result cannot be turned back with certainty. Null gives an empty
  // string.
  std::string str_out;
  for (const char* p = p_text ? p_text : ""; *p; ++p) {
    // Without the unsigned cast a byte such as 0xC3 would be negative where char is signed, and
    // the < 0x20 test below would take it for a control character.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\n') {
      str_out += "\\n";
    } else if (c == '\r') {
      str_out += "\\r";
    } else if (c == '\t') {
      str_out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      // The escape needs four characters and the terminator, so eight bytes are enough for any
      // byte value.
      char arr_hex[8];
      std::snprintf(arr_hex, sizeof(arr_hex), "\\x%02x", c);
      str_out += arr_hex;
    } else {
      str_out += static_cast<char>(c);
    }
  }
  return str_out;
}

std::string splice_mask_userinfo(const std::string& str_url) {
  const size_t n_scheme = str_url.find("://");
  const size_t n_start = n_scheme == std::string::npos ? 0 : n_scheme + 3;
  // With no slash after the scheme, find gives npos and the minimum turns it into the text's
  // length.
  const size_t n_end = std::min(str_url.find('/', n_start), str_url.size());
  // The search runs backwards from the end of the host part, so when several '@' stand there the
  // last one counts and everything before it is hidden. The test for 0 keeps n_end - 1 from
  // wrapping round on an empty text.
  const size_t n_at = str_url.rfind('@', n_end == 0 ? 0 : n_end - 1);
  if (n_at == std::string::npos || n_at < n_start || n_at >= n_end) return str_url;
  return str_url.substr(0, n_start) + "***" + str_url.substr(n_at);
}

namespace {

// The result is 64 bits wide because adding one to 2147483647 does not fit in 32. Examples: 0x1234
// gives 0x34 as its low byte and 0x12 as its second byte; SPLICE_X_ZERO_IS_ONE turns 0 into 1 and
// any other number into 0. SPLICE_X_NONE falls to the default and leaves the number as it is.
int64_t transformed(int32_t n_value, splice_xform_e e_xform) {
  switch (e_xform) {
    case SPLICE_X_LOW_BYTE: return n_value & 0xFF;
    case SPLICE_X_SECOND_BYTE: return (n_value >> 8) & 0xFF;
    case SPLICE_X_ZERO_IS_ONE: return n_value == 0 ? 1 : 0;
    case SPLICE_X_PLUS_ONE: return static_cast<int64_t>(n_value) + 1;
    default: return n_value;
  }
}

// The argument values in taking order; -1000 or -18 at the first failure.
int32_t take_arguments(const splice_cmd_desc_t& st_desc, mio_json* p_in_data, std::vector<const cJSON*>* p_vals) {
  // The values are stored in the order of the description, not by item number: p_vals[i] belongs
  // to p_args[i]. The n_arg of an output step counts in this order, which matters where the two
  // differ, as in kBkgArgs, whose third value comes from item 3.
  for (uint32_t i = 0; i < st_desc.n_args; ++i) {
    const splice_arg_t& a = st_desc.p_args[i];
    // n_index is the item's place in the caller's list; a missing item and an item without "val"
    // both end in the null test below.
    const cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_in_data, a.n_index), "val");
    if (!p_val) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
      return ORDER_ERR_NULL;
    }
    const bool b_text = a.e_kind == SPLICE_ARG_TEXT;
    if (b_text ? !cJSON_IsString(p_val) : !cJSON_IsNumber(p_val)) {
      // A negative n_msg suppresses the message, but the wrong type is still refused.
      if (a.n_msg >= 0)
        LOGE(LOG_CENTRAL_CTRL, "p_arg_data_%d->type not cJSON_%s", static_cast<int>(a.n_msg),
             b_text ? "String" : "Number");
      return ORDER_ERR_NOT_ARRAY;
    }
    // A null label keeps the value out of the log without weakening the checks above. The
    // passwords of the camera command depend on this.
    if (a.p_label) {
      // The masked copy is a temporary that lives until the end of this whole statement, so its
      // c_str() is still valid while splice_log_text reads it. Masking comes before escaping.
      if (b_text)
        LOGI(LOG_DEVICE, "%s:%s", a.p_label,
             splice_log_text(a.b_mask_userinfo ? splice_mask_userinfo(p_val->valuestring).c_str()
                                               : p_val->valuestring)
                 .c_str());
      else
        LOGI(LOG_DEVICE, "%s:%d", a.p_label,
             static_cast<int>(mio_json_number_clamp(p_val, INT32_MIN, INT32_MAX, 0)));
    }
    // The pointers are borrowed from p_in_data, so the caller's list must stay unchanged until
    // request_tree has read them.
    p_vals->push_back(p_val);
  }
  return 0;
}

// The request tree; null when a node cannot be made.
cJSON* request_tree(const splice_cmd_desc_t& st_desc, const std::vector<const cJSON*>& vals) {
  // The request is an array with a single object, whose first member is "cmd". For kClear with
  // device 1 and screen 2 the tree prints as [{"cmd":"W0411","deviceId":1,"screenId":2}].
  mio_json_ptr p_array(mio_json_createarray());
  cJSON* p_object = mio_json_createobject();
  // The array owns p_object once mio_json_additemtoarray has returned 0. On any failure in this
  // condition the object is still loose and has to be deleted by hand.
  if (!p_array || !p_object || mio_json_additemtoarray(p_array.get(), p_object) != 0) {
    mio_json_delete(p_object);
    return nullptr;
  }
  cJSON_AddStringToObject(p_object, "cmd", st_desc.p_code);
  // A stack of open objects: new members go into the last one, and the request object stays at the
  // bottom. The pointers are not owned, since each child is attached to its parent before it is
  // pushed.
  std::vector<cJSON*> parents{p_object};
  for (uint32_t i = 0; i < st_desc.n_out; ++i) {
    const splice_out_t& o = st_desc.p_out[i];
    cJSON* p_parent = parents.back();
    switch (o.e_kind) {
      case SPLICE_OUT_OPEN: {
        // The child is attached at the moment it is opened, so a description may end with objects
        // still open. kTextOsdOut ends inside "file" without a close and its tree is complete all
        // the same.
        cJSON* p_child = mio_json_createobject();
        if (!p_child || mio_json_additemtoobject(p_parent, o.p_key, p_child) != 0) {
          // The child was not attached, so it is deleted here; p_array frees the rest of the tree
          // on return.
          mio_json_delete(p_child);
          return nullptr;
        }
        parents.push_back(p_child);
        break;
      }
      case SPLICE_OUT_CLOSE:
        // The bottom entry is kept even if a description closes too often, so parents.back() above
        // has an element to return.
        if (parents.size() > 1) parents.pop_back();
        break;
      case SPLICE_OUT_CONST:
        cJSON_AddNumberToObject(p_parent, o.p_key, o.n_arg);
        break;
      case SPLICE_OUT_ARG: {
        // For SPLICE_OUT_ARG n_arg is an index into vals, and it is not range-checked: a
        // description must not refer past its own argument count.
        const cJSON* p_val = vals[static_cast<size_t>(o.n_arg)];
        // The type of the value, already checked by take_arguments, decides how it is written. A
        // transformation has an effect on numbers and none on texts.
        if (cJSON_IsString(p_val)) {
          cJSON_AddStringToObject(p_parent, o.p_key, p_val->valuestring);
        } else {
          // The number is brought into the 32-bit range before the transformation. The result then
          // fits a double exactly, including 2147483648 from SPLICE_X_PLUS_ONE.
          const int32_t n = static_cast<int32_t>(mio_json_number_clamp(p_val, INT32_MIN, INT32_MAX, 0));
          cJSON_AddNumberToObject(p_parent, o.p_key, static_cast<double>(transformed(n, o.e_xform)));
        }
        break;
      }
    }
  }
  return p_array.release();
}

}  // namespace

// Turns the caller's item list into the request text in three stages: arguments, tree, printed
// text. The arguments are checked completely before a tree is made, so a wrong item yields an
// error and no partial request. The pack's text and length are written on success; on failure they
// keep what they held. p_in_data is read but not freed.
int32_t splice_build_request(const splice_cmd_desc_t& st_desc, send_pack_data_t* p_pack, mio_json* p_in_data) {
  LOGI(LOG_DEVICE, "start");
  std::vector<const cJSON*> vals;
  int32_t n_ret = take_arguments(st_desc, p_in_data, &vals);
  if (n_ret == 0) {
    mio_json_ptr p_tree(request_tree(st_desc, vals));
    if (!p_tree) {
      n_ret = ORDER_ERR_NO_MEMORY;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    } else {
      mio_json_text p_text(mio_json_printunformatted(p_tree.get()));
      // The printed text does not refer to the tree, so the tree is freed before the text is
      // copied into the pack; tree, text and copy then do not occupy memory at the same time.
      p_tree.reset();
      heap_trim();
      if (p_text) {
        // assign copies the text, which is why p_text can be freed a few lines later. The length
        // is taken from the copy and counts no terminator.
        p_pack->str_data_buf.assign(p_text.get());
        p_pack->n_pack_len = static_cast<uint32_t>(p_pack->str_data_buf.size());
        // b_secret switches off this line and the dump below. A new command that carries
        // credentials needs the flag, besides null labels for the secret arguments.
        if (!st_desc.b_secret) LOGI(LOG_DEVICE, "pack:\n%s", p_text.get());
        p_text.reset();
        heap_trim();
      } else {
        n_ret = ORDER_ERR_NO_MEMORY;
        LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
      }
    }
  }
  // The dump also runs after a failure and then shows whatever the pack's text held before.
  if (!st_desc.b_secret) driver_dump("\np_send_pack:", p_pack->str_data_buf);
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the parser ----

namespace {

// The reply check: element 0 of the parsed reply, or null with *p_ret set.
const cJSON* checked_element0(const splice_reply_desc_t& st_desc, const cJSON* p_root, int32_t* p_ret) {
  // The order of the checks decides the error code: no tree gives ORDER_ERR_NO_MEMORY, a tree that
  // is no array gives ORDER_ERR_NOT_FOUND, and a bad "ack" or "cmd" gives ORDER_ERR_NOT_BOUND. The
  // returned element points into p_root and is valid as long as that tree.
  if (!p_root) {
    *p_ret = ORDER_ERR_NO_MEMORY;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
    return nullptr;
  }
  if (!cJSON_IsArray(p_root)) {
    LOGE(LOG_DEVICE, "p_in_data->type != cJSON_Array");
    *p_ret = ORDER_ERR_NOT_FOUND;
    return nullptr;
  }
  LOGI(LOG_CENTRAL_CTRL, "n_item_num %d", mio_json_getarraysize(p_root));
  const cJSON* p_first = mio_json_getarrayitem(p_root, 0);
  const cJSON* p_ack = mio_json_getobjectitem(p_first, "ack");
  *p_ret = ORDER_ERR_NOT_BOUND;
  // The code stored just above serves the four checks that follow, and is replaced by 0 once they
  // have passed. cJSON_IsString is false for null, so a missing "ack" and one that is not text are
  // treated alike.
  if (!cJSON_IsString(p_ack)) {
    LOGE(LOG_TRIGGER, "p_ack error");
    return nullptr;
  }
  // The comparison is exact, so "OK" or "ok" is refused.
  if (std::strcmp(p_ack->valuestring, "Ok") != 0) {
    LOGE(LOG_TRIGGER, "p_ack->valuestring != Ok err");
    return nullptr;
  }
  const cJSON* p_cmd = mio_json_getobjectitem(p_first, "cmd");
  if (!cJSON_IsString(p_cmd)) {
    LOGE(LOG_TRIGGER, "p_cmd error");
    return nullptr;
  }
  // The reply has to name the command that was sent, or an answer to another command would
  // complete this one. Commands that share a code cannot be told apart here: W040C serves both
  // overlays, and W0417 serves brightness curing and the quality of all screens.
  if (std::strcmp(p_cmd->valuestring, st_desc.p_code) != 0) {
    LOGE(LOG_TRIGGER, "p_cmd->valuestring err");
    return nullptr;
  }
  *p_ret = 0;
  return p_first;
}

// The chain stops at the first member that cannot be added and may leave the object half filled.
// The caller still owns the object and has to discard it when this returns false.
bool add_success_members(cJSON* p_object) {
  return cJSON_AddNumberToObject(p_object, "valType", 5) && cJSON_AddNumberToObject(p_object, "val", 0) &&
         cJSON_AddStringToObject(p_object, "valDesc", "success");
}

// {"valType", "val": a copy of p_val, "valDesc"}, or null.
cJSON* copied_entry(int n_type, const cJSON* p_val, const char* p_desc) {
  // The value is copied because splice_parse_reply frees the parsed reply while the result list
  // lives on in the send pack. Both nodes are made first and tested together: p_entry frees
  // itself, while p_copy has no owner yet and is deleted by hand.
  mio_json_ptr p_entry(mio_json_createobject());
  cJSON* p_copy = mio_json_copy(p_val);
  if (!p_entry || !p_copy) {
    mio_json_delete(p_copy);
    return nullptr;
  }
  cJSON_AddNumberToObject(p_entry.get(), "valType", n_type);
  // From here the entry owns the copy.
  cJSON_AddItemToObject(p_entry.get(), "val", p_copy);
  cJSON_AddStringToObject(p_entry.get(), "valDesc", p_desc);
  return p_entry.release();
}

// The result list of an accepted reply, or null with *p_ret set.
cJSON* result_list(const splice_reply_desc_t& st_desc, const cJSON* p_root, const cJSON* p_first, int32_t* p_ret) {
  *p_ret = ORDER_ERR_NO_MEMORY;
  // A plain reply carries nothing over from the device. Its result is
  // [{"valType":5,"val":0,"valDesc":"success"}].
  if (st_desc.e_form == SPLICE_REPLY_PLAIN) {
    cJSON* p_object = mio_json_createobject();
    if (!p_object) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", *p_ret);
      return nullptr;
    }
    mio_json_ptr p_list(mio_json_createarray());
    // Until the list has accepted it, p_object is freed by hand; after that the list frees it,
    // which is why the failure of add_success_members below needs no delete.
    if (!p_list || mio_json_additemtoarray(p_list.get(), p_object) != 0) {
      mio_json_delete(p_object);
      LOGE(LOG_DEVICE, "error code %d", *p_ret);
      return nullptr;
    }
    if (!add_success_members(p_object)) {
      LOGE(LOG_DEVICE, "error code %d", *p_ret);
      return nullptr;
    }
    *p_ret = 0;
    return p_list.release();
  }
  mio_json_ptr p_list(mio_json_createarray());
  if (!p_list) {
    LOGE(LOG_DEVICE, "error code %d", *p_ret);
    return nullptr;
  }
  // The forms that yield one entry leave it in p_item and share the ending after the switch. Null
  // there means failure, with the error code preset at the top still in place.
  cJSON* p_item = nullptr;
  switch (st_desc.e_form) {
    case SPLICE_REPLY_ECHOED:
      // The echoed form keeps the members of the reply's first element and adds the three success
      // members to a copy of it. The copy is not in the list yet, so a failure has to delete it.
      p_item = mio_json_copy(p_first);
      if (p_item && !add_success_members(p_item)) {
        mio_json_delete(p_item);
        p_item = nullptr;
      }
      if (!p_item) LOGE(LOG_DEVICE, "error code %d", *p_ret);
      break;
    case SPLICE_REPLY_WHOLE:
    case SPLICE_REPLY_ELEMENT0:
      // Both forms give one entry named "ScreenInfo". The whole form stores the complete reply
      // array as "val", the other one stores just its first object. The monitor needs the array:
      // reply_object refuses a "val" that is not one, so queries 5/0 and 5/1 must stay with
      // SPLICE_REPLY_WHOLE.
      p_item = copied_entry(11, st_desc.e_form == SPLICE_REPLY_WHOLE ? p_root : p_first, "ScreenInfo");
      if (!p_item) LOGE(LOG_DEVICE, "p_data is null");
      break;
    case SPLICE_REPLY_FIELDS:
      // The result has one entry per table row, in table order, whatever the order in the reply. A
      // single missing member rejects the whole reply; the entries made so far are freed with
      // p_list.
      for (uint32_t i = 0; i < st_desc.n_fields; ++i) {
        const splice_field_t& f = st_desc.p_fields[i];
        const cJSON* p_member = mio_json_getobjectitem(p_first, f.p_name);
        if (!p_member) {
          LOGE(LOG_DEVICE, "error code %d", *p_ret);
          return nullptr;
        }
        cJSON* p_entry = copied_entry(f.n_val_type, p_member, f.p_name);
        if (!p_entry) {
          LOGE(LOG_DEVICE, "p_data is null");
          return nullptr;
        }
        mio_json_additemtoarray(p_list.get(), p_entry);
      }
      *p_ret = 0;
      return p_list.release();
    default:
      break;
  }
  if (!p_item) return nullptr;
  mio_json_additemtoarray(p_list.get(), p_item);
  *p_ret = 0;
  return p_list.release();
}

}  // namespace

// Checks the reply text against the description and, if it is accepted, stores a result list in
// the waiting send pack and marks it as matched. A refused reply leaves p_result_data and e_result
// as they were and returns the error code, so the pack does not count as answered.
int32_t splice_parse_reply(const splice_reply_desc_t& st_desc, send_pack_iter_t p_send, recv_pack_iter_t p_recv) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  mio_json_ptr p_root(mio_json_parse(p_recv->str_data_buf.c_str()));
  const cJSON* p_first = checked_element0(st_desc, p_root.get(), &n_ret);
  if (p_first) {
    cJSON* p_list = result_list(st_desc, p_root.get(), p_first, &n_ret);
    if (p_list) {
      // The send pack takes over the list. It is stored before e_result is set, so a pack marked
      // as matched already has its result.
      p_send->p_result_data = p_list;
      LOGI(LOG_DEVICE, "match packId:%d success", static_cast<int>(p_send->n_pack_id));
      p_send->e_result = PACK_MATCH_SUCCEES;
    }
  }
  // p_first points into this tree and must not be used after the reset. The result list is
  // unaffected, since it was built from copies and new nodes.
  p_root.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- descriptions ----

namespace {

// Type and ids of the queries the driver sends by itself, for the online probe and the poll cycle.
// They have to agree with the rows {5, 0}, {5, 1} and {5, 2} of the command table, through which
// the engine finds builder and parser.
constexpr uint32_t SPLICE_CMD_QUERY = 5;
constexpr uint32_t SPLICE_QUERY_SCREEN_DETAIL = 0;
constexpr uint32_t SPLICE_QUERY_LAYER_DETAIL = 1;
constexpr uint32_t SPLICE_QUERY_SCREEN_LIST = 2;
// The limit applies to one query, not to a cycle. A screen with three layers costs four queries,
// each with its own limit, and the monitor lock is held throughout.
constexpr uint32_t SPLICE_POLL_TIMEOUT_MS = 2000;

// n_arg is the position in the command's argument array, which is not necessarily the item number
// in the caller's list.
constexpr splice_out_t arg_out(const char* p_key, int32_t n_arg, splice_xform_e e_xform = SPLICE_X_NONE) {
  return {SPLICE_OUT_ARG, p_key, n_arg, e_xform};
}
// For a constant the n_arg field holds the number to be sent and not an index, and no
// transformation is applied.
constexpr splice_out_t const_out(const char* p_key, int32_t n_value) {
  return {SPLICE_OUT_CONST, p_key, n_value, SPLICE_X_NONE};
}
// The message number equals the item number, which suits commands whose messages count like their
// items. The label is for the log; the key sent to the device comes from the output step.
constexpr splice_arg_t num_arg(uint8_t n_index, const char* p_label) {
  return {n_index, SPLICE_ARG_NUMBER, static_cast<int8_t>(n_index), p_label, false};
}
// A numeric argument whose type message names another number.
constexpr splice_arg_t msg_arg(uint8_t n_index, int8_t n_msg, const char* p_label) {
  return {n_index, SPLICE_ARG_NUMBER, n_msg, p_label, false};
}
// A text argument; a null label keeps it out of the log.
constexpr splice_arg_t text_arg(uint8_t n_index, const char* p_label, bool b_mask_userinfo = false) {
  return {n_index, SPLICE_ARG_TEXT, static_cast<int8_t>(n_index), p_label, b_mask_userinfo};
}
// Steps between open_out and its close_out become members of the new object. A close carries no
// key, since it just returns to the parent.
constexpr splice_out_t open_out(const char* p_key) { return {SPLICE_OUT_OPEN, p_key, 0, SPLICE_X_NONE}; }
constexpr splice_out_t close_out() { return {SPLICE_OUT_CLOSE, nullptr, 0, SPLICE_X_NONE}; }

// The counts are deduced from the arrays, so they cannot drift from the contents. The description
// keeps pointers to both arrays, which therefore need static storage, as the constants below have.
template <uint32_t A, uint32_t O>
constexpr splice_cmd_desc_t command(const char* p_code, const splice_arg_t (&args)[A], const splice_out_t (&outs)[O],
                                    bool b_secret = false) {
  return {p_code, args, A, outs, O, b_secret};
}
// With no arguments take_arguments has nothing to check, so the builder accepts any item list,
// including an empty one, and ignores its contents.
template <uint32_t O>
constexpr splice_cmd_desc_t command_no_args(const char* p_code, const splice_out_t (&outs)[O]) {
  return {p_code, nullptr, 0, outs, O, false};
}
// For the reply forms that need no field table. A SPLICE_REPLY_FIELDS description is written out
// instead, with its table and row count.
constexpr splice_reply_desc_t reply(const char* p_code, splice_reply_form_e e_form) {
  return {p_code, e_form, nullptr, 0};
}

// Presets.
constexpr splice_arg_t kDevScreenPresetArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "presetId")};
// The keys on this side go to the device. The labels of the argument array are names for the log
// and need not be the same.
constexpr splice_out_t kPresetPlayOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("presetId", 2)};
// The command code is repeated in the reply description, where the parser compares it with the
// "cmd" of the answer. The two have to be changed together.
constexpr splice_cmd_desc_t kPresetPlay = command("W0605", kDevScreenPresetArgs, kPresetPlayOut);
constexpr splice_reply_desc_t kPresetPlayReply = reply("W0605", SPLICE_REPLY_PLAIN);

// Shared by the preset, screen detail, screen info and screen layer queries. A change to the order
// here shifts the items of all four.
constexpr splice_arg_t kDevScreenArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId")};
// The read commands name their parameters by position, so item 0 becomes "param0" and item 1
// becomes "param1". The slot query uses the same steps with a slot as its second item.
constexpr splice_out_t kParam01Out[] = {arg_out("param0", 0), arg_out("param1", 1)};
constexpr splice_cmd_desc_t kPresetInfo = command("R0600", kDevScreenArgs, kParam01Out);
// Each row names a required member of the reply and the valType under which the copy is passed on.
constexpr splice_field_t kPresetInfoFields[] = {{"deviceId", 0}, {"screenId", 0}, {"presets", 11}};
// The row count is written by hand and must equal the table's length: a larger one would read past
// the table, a smaller one would drop members from the result.
constexpr splice_reply_desc_t kPresetInfoReply = {"R0600", SPLICE_REPLY_FIELDS, kPresetInfoFields, 3};

// The item order differs between the preset commands and is part of the interface to the caller:
// play takes device, screen, preset, while creation takes screen, device, preset.
constexpr splice_arg_t kPresetCreatArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "presetId")};
constexpr splice_out_t kPresetCreatOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("presetId", 2)};
constexpr splice_cmd_desc_t kPresetCreat = command("W0602", kPresetCreatArgs, kPresetCreatOut);
constexpr splice_reply_desc_t kPresetCreatReply = reply("W0602", SPLICE_REPLY_PLAIN);

// Deletion takes the preset first. Items 7, 2, 0 mean preset 7 on screen 2 of device 0.
constexpr splice_arg_t kPresetDelArgs[] = {num_arg(0, "presetId"), num_arg(1, "screenId"), num_arg(2, "deviceId")};
constexpr splice_out_t kPresetDelOut[] = {arg_out("presetId", 0), arg_out("screenId", 1), arg_out("deviceId", 2)};
constexpr splice_cmd_desc_t kPresetDel = command("W0603", kPresetDelArgs, kPresetDelOut);
constexpr splice_reply_desc_t kPresetDelReply = reply("W0603", SPLICE_REPLY_PLAIN);

// Screen and layer queries.
constexpr splice_out_t kScreenListOut[] = {const_out("param0", 0)};
// Sends [{"cmd":"R0400","param0":0}] whatever the caller passes. Needing no screen, it also serves
// as the query of the online probe.
constexpr splice_cmd_desc_t kScreenList = command_no_args("R0400", kScreenListOut);
constexpr splice_reply_desc_t kScreenListReply = reply("R0400", SPLICE_REPLY_WHOLE);

// The poll cycle sends this query for each watched screen, and read_screen takes the answer apart.
// The whole-reply form is required for that.
constexpr splice_cmd_desc_t kScreenDetail = command("R0401", kDevScreenArgs, kParam01Out);
constexpr splice_reply_desc_t kScreenDetailReply = reply("R0401", SPLICE_REPLY_WHOLE);
constexpr splice_cmd_desc_t kScreenInfo = command("R0405", kDevScreenArgs, kParam01Out);
// Passes on the first object of the reply instead of the surrounding array, so "val" differs in
// shape from that of the detail queries.
constexpr splice_reply_desc_t kScreenInfoReply = reply("R0405", SPLICE_REPLY_ELEMENT0);
constexpr splice_cmd_desc_t kScreenLayers = command("R0500", kDevScreenArgs, kParam01Out);
constexpr splice_reply_desc_t kScreenLayersReply = reply("R0500", SPLICE_REPLY_ELEMENT0);

// poll_params builds its three-item list in this order: device, screen, layer.
constexpr splice_arg_t kLayerDetailArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "layerId")};
// "param2" is the layer's low byte, "param3" the screen id's second byte.
constexpr splice_out_t kLayerDetailOut[] = {arg_out("param0", 0), arg_out("param1", 1),
                                            arg_out("param2", 2, SPLICE_X_LOW_BYTE),
                                            arg_out("param3", 1, SPLICE_X_SECOND_BYTE)};
// With device 0, screen 258 (0x0102) and layer 5 the parameters are 0, 258, 5 and 1. A layer
// number of 300 would go out as 44, which is why monitor_order_parse takes no layer above 255.
constexpr splice_cmd_desc_t kLayerDetail = command("R0501", kLayerDetailArgs, kLayerDetailOut);
constexpr splice_reply_desc_t kLayerDetailReply = reply("R0501", SPLICE_REPLY_WHOLE);

// Layer source, fade to black, brightness.
constexpr splice_arg_t kLayerSourceArgs[] = {
    num_arg(0, "deviceId"),   num_arg(1, "screenId"), num_arg(2, "layerId"), num_arg(3, "sourceType"),
    num_arg(4, "interfaceType"), num_arg(5, "inputId"), num_arg(6, "slotId"),  num_arg(7, "cropId"),
    num_arg(8, "streamId"),   num_arg(9, "templateId")};
// The positions are used elsewhere too: same_layer_source compares items 3, 4, 5 and 8, and
// report_walk overwrites items 3, 5, 6, 8 and 9 with polled values. A new order of items has to be
// carried into both.
constexpr splice_out_t kLayerSourceOut[] = {
    arg_out("deviceId", 0),   arg_out("screenId", 1), arg_out("layerId", 2), arg_out("sourceType", 3),
    arg_out("interfaceType", 4), arg_out("inputId", 5), arg_out("slotId", 6),  arg_out("cropId", 7),
    arg_out("streamId", 8),   arg_out("templateId", 9)};
constexpr splice_cmd_desc_t kLayerSource = command("W0506", kLayerSourceArgs, kLayerSourceOut);
constexpr splice_reply_desc_t kLayerSourceReply = reply("W0506", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kFtbArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "type")};
// The system's value is the inverse of the splicer's flag.
constexpr splice_out_t kFtbOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1),
                                    arg_out("type", 2, SPLICE_X_ZERO_IS_ONE)};
// A caller's 0 is sent as 1, and any other number as 0. read_screen applies the same inversion to
// the polled flag, so the watched value and the caller's value have the same sense.
constexpr splice_cmd_desc_t kFtb = command("W0409", kFtbArgs, kFtbOut);
constexpr splice_reply_desc_t kFtbReply = reply("W0409", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kBrightnessArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"),
                                            num_arg(2, "brightness")};
// Also used by brightness curing, which sends the same members under another code.
constexpr splice_out_t kBrightnessOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1),
                                           arg_out("brightness", 2)};
constexpr splice_cmd_desc_t kBrightness = command("W0410", kBrightnessArgs, kBrightnessOut);
constexpr splice_reply_desc_t kBrightnessReply = reply("W0410", SPLICE_REPLY_PLAIN);

// Freeze, background, picture overlay, clear.
constexpr splice_arg_t kFreezeArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), num_arg(2, "enable")};
constexpr splice_out_t kFreezeOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("enable", 2)};
constexpr splice_cmd_desc_t kFreeze = command("W040A", kFreezeArgs, kFreezeOut);
constexpr splice_reply_desc_t kFreezeReply = reply("W040A", SPLICE_REPLY_PLAIN);

// Taken 0, 1, 3, 2; the messages of items 2 and 3 name each other's number.
constexpr splice_arg_t kBkgArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId"), msg_arg(3, 2, "enable"),
                                     msg_arg(2, 3, "bkgId")};
// The indexes here count in taking order. For the items 0, 1, 7, 1 the third value taken is item
// 3, so the request has "enable" 1 and "bkgId" 7. The report row for 4/5 uses item numbers
// instead: the background id at 2 is a key, and the flag at 3 is the value.
constexpr splice_out_t kBkgOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1), arg_out("enable", 2),
                                    arg_out("bkgId", 3)};
constexpr splice_cmd_desc_t kBkg = command("W040B", kBkgArgs, kBkgOut);
constexpr splice_reply_desc_t kBkgReply = reply("W040B", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kPictureOsdArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"),
                                            msg_arg(2, 3, "enable")};
// The caller supplies three items; "type" and "isJudge" are fixed for a picture. Sharing code
// W040C with the text overlay, the two requests differ in their members.
constexpr splice_out_t kPictureOsdOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), const_out("type", 1),
                                           const_out("isJudge", 0), arg_out("enable", 2)};
constexpr splice_cmd_desc_t kPictureOsd = command("W040C", kPictureOsdArgs, kPictureOsdOut);
constexpr splice_reply_desc_t kPictureOsdReply = reply("W040C", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kClearArgs[] = {num_arg(0, "deviceId"), num_arg(1, "screenId")};
constexpr splice_out_t kClearOut[] = {arg_out("deviceId", 0), arg_out("screenId", 1)};
constexpr splice_cmd_desc_t kClear = command("W0411", kClearArgs, kClearOut);
constexpr splice_reply_desc_t kClearReply = reply("W0411", SPLICE_REPLY_PLAIN);

// Text overlay: 33 arguments, texts 9 and 28.
constexpr splice_arg_t kTextOsdArgs[] = {
    num_arg(0, "screenId"),          num_arg(1, "deviceId"),         num_arg(2, "type"),
    num_arg(3, "isJudge"),           num_arg(4, "enable"),           num_arg(5, "x"),
    num_arg(6, "y"),                 num_arg(7, "width"),            num_arg(8, "height"),
    text_arg(9, "chars"),            num_arg(10, "font"),            num_arg(11, "fontPercent"),
    num_arg(12, "scroll"),           num_arg(13, "speed"),           num_arg(14, "direction"),
    num_arg(15, "aligned"),          num_arg(16, "space"),           num_arg(17, "backgroundEnable"),
    num_arg(18, "backgroundType"),   num_arg(19, "fontColor.A"),     num_arg(20, "fontColor.R"),
    num_arg(21, "fontColor.G"),      num_arg(22, "fontColor.B"),     num_arg(23, "backgroundColor.A"),
    num_arg(24, "backgroundColor.R"), num_arg(25, "backgroundColor.G"), num_arg(26, "backgroundColor.B"),
    num_arg(27, "opacity"),          text_arg(28, "fileName"),       num_arg(29, "fileLength"),
    num_arg(30, "hashSum"),          num_arg(31, "file.width"),      num_arg(32, "file.height")};
// The dotted labels of the arguments become nested objects here. The two colours are closed, so
// "backgroundImage" is a member of "words" and "file" a member of "backgroundImage". The colour
// keys A, R, G and B appear twice, each set inside its own object. The last three objects stay
// open, which request_tree permits.
constexpr splice_out_t kTextOsdOut[] = {
    arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("type", 2), arg_out("isJudge", 3),
    arg_out("enable", 4), arg_out("x", 5), arg_out("y", 6), arg_out("width", 7), arg_out("height", 8),
    open_out("words"),
    arg_out("chars", 9), arg_out("font", 10), arg_out("fontPercent", 11), arg_out("scroll", 12),
    arg_out("speed", 13), arg_out("direction", 14), arg_out("aligned", 15), arg_out("space", 16),
    arg_out("backgroundEnable", 17), arg_out("backgroundType", 18),
    open_out("fontColor"), arg_out("A", 19), arg_out("R", 20), arg_out("G", 21), arg_out("B", 22), close_out(),
    open_out("backgroundColor"), arg_out("A", 23), arg_out("R", 24), arg_out("G", 25), arg_out("B", 26),
    close_out(),
    open_out("backgroundImage"), arg_out("opacity", 27),
    open_out("file"), arg_out("fileName", 28), arg_out("fileLength", 29), arg_out("hashSum", 30),
    arg_out("width", 31), arg_out("height", 32)};
// The code is the same as for the picture overlay, where "type" is the constant 1; here the caller
// chooses it as item 2.
constexpr splice_cmd_desc_t kTextOsd = command("W040C", kTextOsdArgs, kTextOsdOut);
constexpr splice_reply_desc_t kTextOsdReply = reply("W040C", SPLICE_REPLY_PLAIN);

// 3D, HDR, brightness curing.
constexpr splice_arg_t k3dArgs[] = {
    num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "enable"), num_arg(3, "type"),
    num_arg(4, "LeftFirstThenRight"), num_arg(5, "startPointUpdown"), num_arg(6, "startPointLeftright"),
    num_arg(7, "Emitter"), num_arg(8, "delayTimeMs"), num_arg(9, "delayTimeUs")};
// Items 3 to 9, the settings beside "enable", are marked as keys in the monitor report, while item
// 2 is the watched value.
constexpr splice_out_t k3dOut[] = {
    arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("enable", 2), arg_out("type", 3),
    arg_out("LeftFirstThenRight", 4), arg_out("startPointUpdown", 5), arg_out("startPointLeftright", 6),
    arg_out("Emitter", 7), arg_out("delayTimeMs", 8), arg_out("delayTimeUs", 9)};
constexpr splice_cmd_desc_t k3d = command("W0415", k3dArgs, k3dOut);
constexpr splice_reply_desc_t k3dReply = reply("W0415", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kHdrArgs[] = {num_arg(0, "screenId"),  num_arg(1, "deviceId"),  num_arg(2, "hdrEn"),
                                     num_arg(3, "hdrMode"),   num_arg(4, "peakLight"), num_arg(5, "ambientLight"),
                                     num_arg(6, "lowGray"),   num_arg(7, "modeFlag")};
// "hdrMode" is one more than the caller's mode, summed in 64 bits.
constexpr splice_out_t kHdrOut[] = {arg_out("screenId", 0),  arg_out("deviceId", 1),
                                    arg_out("hdrEn", 2),     arg_out("hdrMode", 3, SPLICE_X_PLUS_ONE),
                                    arg_out("peakLight", 4), arg_out("ambientLight", 5),
                                    arg_out("lowGray", 6),   arg_out("modeFlag", 7)};
// A caller's "hdrMode" of 1 is sent as 2, and 2147483647 as 2147483648. "modeFlag" goes out
// unchanged.
constexpr splice_cmd_desc_t kHdr = command("W0414", kHdrArgs, kHdrOut);
constexpr splice_reply_desc_t kHdrReply = reply("W0414", SPLICE_REPLY_PLAIN);

// The arguments and members are those of the brightness command; the code makes the difference.
// The quality command for all screens uses W0417 too, with an echoed result instead of a plain
// one.
constexpr splice_cmd_desc_t kBrightnessCuring = command("W0417", kBrightnessArgs, kBrightnessOut);
constexpr splice_reply_desc_t kBrightnessCuringReply = reply("W0417", SPLICE_REPLY_PLAIN);

// Preset polling: the messages of items 0 and 1 name each other's number.
constexpr splice_arg_t kPresetPollArgs[] = {msg_arg(0, 1, "screenId"), msg_arg(1, 0, "deviceId"),
                                            num_arg(2, "presetGroupId"), num_arg(3, "enable")};
// The message numbers are exchanged, the values are not: item 0 is sent as the screen and item 1
// as the device.
constexpr splice_out_t kPresetPollOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1),
                                           arg_out("presetGroupId", 2), arg_out("enable", 3)};
constexpr splice_cmd_desc_t kPresetPoll = command("W060C", kPresetPollArgs, kPresetPollOut);
constexpr splice_reply_desc_t kPresetPollReply = reply("W060C", SPLICE_REPLY_PLAIN);


// Device, slot and interface queries: every field required, copied whole.
constexpr splice_arg_t kDeviceArgs[] = {num_arg(0, "deviceId")};
constexpr splice_out_t kParam0Out[] = {arg_out("param0", 0)};
constexpr splice_cmd_desc_t kDeviceState = command("R0100", kDeviceArgs, kParam0Out);
// Members such as "slotList" or "network" are copied as subtrees, so their inner structure is
// passed on unchecked. A reply that lacks one of the sixteen is rejected as a whole.
constexpr splice_field_t kDeviceStateFields[] = {
    {"deviceId", 0},     {"modelId", 0},   {"name", 9},      {"status", 0},   {"protoVersion", 9}, {"MAC", 9},
    {"volt", 0},         {"temp", 0},      {"extSignal", 0}, {"dataVersion", 0}, {"slotList", 11}, {"powerList", 11},
    {"fanList", 11},     {"genlock", 11},  {"network", 11},  {"usbStatus", 11}};
constexpr splice_reply_desc_t kDeviceStateReply = {"R0100", SPLICE_REPLY_FIELDS, kDeviceStateFields, 16};

constexpr splice_arg_t kSlotArgs[] = {num_arg(0, "deviceId"), num_arg(1, "slot")};
constexpr splice_cmd_desc_t kSlotInfo = command("R0102", kSlotArgs, kParam01Out);
// As with the device state, each row is mandatory. Adding a member that some reply leaves out
// would make the query fail for it, and the count in the reply description must be raised with the
// table.
constexpr splice_field_t kSlotInfoFields[] = {
    {"slotId", 0},      {"deviceId", 0},    {"status", 0},           {"modelId", 7},
    {"cardType", 4},    {"resolution", 11}, {"interfaces", 11},      {"linkstatus", 11},
    {"lightstatus", 11}, {"SenderColorDepth", 11}, {"network", 11}, {"encoding", 11}};
constexpr splice_reply_desc_t kSlotInfoReply = {"R0102", SPLICE_REPLY_FIELDS, kSlotInfoFields, 12};

constexpr splice_arg_t kInterfaceArgs[] = {num_arg(0, "deviceId"), num_arg(1, "slot"), num_arg(2, "interfaceId")};
// Extends the positional naming of kParam01Out to a third parameter, here the interface.
constexpr splice_out_t kParam012Out[] = {arg_out("param0", 0), arg_out("param1", 1), arg_out("param2", 2)};
constexpr splice_cmd_desc_t kInterfaceInfo = command("R0103", kInterfaceArgs, kParam012Out);
constexpr splice_field_t kInterfaceInfoFields[] = {{"interfaceId", 0},   {"deviceId", 0}, {"slotId", 0},
                                                   {"interfaceType", 0}, {"iSignal", 0},  {"functionType", 0}};
constexpr splice_reply_desc_t kInterfaceInfoReply = {"R0103", SPLICE_REPLY_FIELDS, kInterfaceInfoFields, 6};

// Layer create, layer close, factory reset.
constexpr splice_arg_t kLayerCreateArgs[] = {
    num_arg(0, "screenId"),           num_arg(1, "deviceId"),           num_arg(2, "general_name"),
    num_arg(3, "general_sizeType"),   num_arg(4, "general_type"),       num_arg(5, "general_isBackground"),
    num_arg(6, "general_Freeze"),     num_arg(7, "general_flipType"),   num_arg(8, "general_lock"),
    num_arg(9, "source_slotId"),      num_arg(10, "source_sourceType"), num_arg(11, "source_inputId"),
    num_arg(12, "source_interfaceType"), num_arg(13, "source_cropId"),  num_arg(14, "source_streamId"),
    num_arg(15, "source_connectCapacity"), num_arg(16, "source_templateId"), num_arg(17, "window_width"),
    num_arg(18, "window_height"),     num_arg(19, "window_x"),          num_arg(20, "window_y")};
// The prefixes of the labels show where each item goes: "general", "source" and "window" are
// siblings in the request object. The close between them is essential, since without it "source"
// would become a member of "general". "window" is last and may stay open.
constexpr splice_out_t kLayerCreateOut[] = {
    arg_out("screenId", 0), arg_out("deviceId", 1),
    open_out("general"), arg_out("name", 2), arg_out("sizeType", 3), arg_out("type", 4), arg_out("isBackground", 5),
    arg_out("Freeze", 6), arg_out("flipType", 7), arg_out("lock", 8), close_out(),
    open_out("source"), arg_out("slotId", 9), arg_out("sourceType", 10), arg_out("inputId", 11),
    arg_out("interfaceType", 12), arg_out("cropId", 13), arg_out("streamId", 14), arg_out("connectCapacity", 15),
    arg_out("templateId", 16), close_out(),
    open_out("window"), arg_out("width", 17), arg_out("height", 18), arg_out("x", 19), arg_out("y", 20)};
constexpr splice_cmd_desc_t kLayerCreate = command("W0502", kLayerCreateArgs, kLayerCreateOut);
constexpr splice_reply_desc_t kLayerCreateReply = reply("W0502", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kLayerCloseArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "layerId")};
constexpr splice_out_t kLayerCloseOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("layerId", 2)};
constexpr splice_cmd_desc_t kLayerClose = command("W0503", kLayerCloseArgs, kLayerCloseOut);
constexpr splice_reply_desc_t kLayerCloseReply = reply("W0503", SPLICE_REPLY_PLAIN);

// The device comes first here, in contrast to the layer commands around it, which start with the
// screen or the layer.
constexpr splice_arg_t kFactoryResetArgs[] = {num_arg(0, "deviceId"), num_arg(1, "type")};
constexpr splice_out_t kFactoryResetOut[] = {arg_out("deviceId", 0), arg_out("type", 1)};
constexpr splice_cmd_desc_t kFactoryReset = command("W010B", kFactoryResetArgs, kFactoryResetOut);
constexpr splice_reply_desc_t kFactoryResetReply = reply("W010B", SPLICE_REPLY_PLAIN);

// Layer settings, z-order, flip; source crop.
constexpr splice_arg_t kLayerInfoArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "width"),
                                           num_arg(3, "height"),   num_arg(4, "x"),        num_arg(5, "y")};
constexpr splice_out_t kLayerInfoOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("width", 2),
                                          arg_out("height", 3),   arg_out("x", 4),        arg_out("y", 5)};
constexpr splice_cmd_desc_t kLayerInfo = command("W0505", kLayerInfoArgs, kLayerInfoOut);
constexpr splice_reply_desc_t kLayerInfoReply = reply("W0505", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kLayerOrderArgs[] = {num_arg(0, "screenId"), num_arg(1, "deviceId"), num_arg(2, "layerId"),
                                            num_arg(3, "layersZOrderAct")};
// The layer is item 2 and the wanted action item 3; the action is passed on as the caller gives
// it, without a range check.
constexpr splice_out_t kLayerOrderOut[] = {arg_out("screenId", 0), arg_out("deviceId", 1), arg_out("layerId", 2),
                                           arg_out("layersZOrderAct", 3)};
constexpr splice_cmd_desc_t kLayerOrder = command("W0508", kLayerOrderArgs, kLayerOrderOut);
constexpr splice_reply_desc_t kLayerOrderReply = reply("W0508", SPLICE_REPLY_PLAIN);

// The flip takes the layer first and the device third, so its item list cannot be shared with the
// z-order command above.
constexpr splice_arg_t kLayerFlipArgs[] = {num_arg(0, "layerId"), num_arg(1, "screenId"), num_arg(2, "deviceId"),
                                           num_arg(3, "flipType")};
constexpr splice_out_t kLayerFlipOut[] = {arg_out("layerId", 0), arg_out("screenId", 1), arg_out("deviceId", 2),
                                          arg_out("flipType", 3)};
constexpr splice_cmd_desc_t kLayerFlip = command("W0504", kLayerFlipArgs, kLayerFlipOut);
constexpr splice_reply_desc_t kLayerFlipReply = reply("W0504", SPLICE_REPLY_PLAIN);

// "name" is text; its type failure has no message of its own.
constexpr splice_arg_t kSourceCropArgs[] = {num_arg(0, "inputId"), num_arg(1, "deviceId"), num_arg(2, "cropId"),
                                            {3, SPLICE_ARG_TEXT, -1, "name", false}, num_arg(4, "width"),
                                            num_arg(5, "height"), num_arg(6, "x"), num_arg(7, "y")};
// "name" needs no step of its own kind: request_tree sees that the value is a text and writes a
// string.
constexpr splice_out_t kSourceCropOut[] = {arg_out("inputId", 0), arg_out("deviceId", 1), arg_out("cropId", 2),
                                           arg_out("name", 3),    arg_out("width", 4),    arg_out("height", 5),
                                           arg_out("x", 6),       arg_out("y", 7)};
constexpr splice_cmd_desc_t kSourceCrop = command("W0207", kSourceCropArgs, kSourceCropOut);
constexpr splice_reply_desc_t kSourceCropReply = reply("W0207", SPLICE_REPLY_PLAIN);

// Multiviewer windows: the colours come last among the arguments but
// first in their parents; "umdName" is a text that is not logged.
constexpr splice_arg_t kMvrCreateArgs[] = {
    num_arg(0, "deviceId"),          num_arg(1, "MVRId"),             num_arg(2, "windowId"),
    num_arg(3, "slotId"),            num_arg(4, "srcId"),             num_arg(5, "windowType"),
    num_arg(6, "window_width"),      num_arg(7, "window_height"),     num_arg(8, "window_x"),
    num_arg(9, "window_y"),          {10, SPLICE_ARG_TEXT, -1, nullptr, false}, num_arg(11, "umd_umdEnable"),
    num_arg(12, "umd_fontColor_R"),  num_arg(13, "umd_fontColor_G"),  num_arg(14, "umd_fontColor_B"),
    num_arg(15, "border_borderWidth"), num_arg(16, "border_color_R"), num_arg(17, "border_color_G"),
    num_arg(18, "border_color_B")};
// The indexes are out of sequence on purpose of the nesting: "fontColor" takes items 12 to 14
// before "umdName" and "umdEnable" take 10 and 11. Closing "fontColor" returns to "umd", and the
// next close returns to the request object. "borderWidth" belongs to "border", since just "color"
// was closed before it.
constexpr splice_out_t kMvrCreateOut[] = {
    arg_out("deviceId", 0), arg_out("MVRId", 1), arg_out("windowId", 2), arg_out("slotId", 3), arg_out("srcId", 4),
    arg_out("windowType", 5),
    open_out("window"), arg_out("width", 6), arg_out("height", 7), arg_out("x", 8), arg_out("y", 9), close_out(),
    open_out("umd"), open_out("fontColor"), arg_out("R", 12), arg_out("G", 13), arg_out("B", 14), close_out(),
    arg_out("umdName", 10), arg_out("umdEnable", 11), close_out(),
    open_out("border"), open_out("color"), arg_out("R", 16), arg_out("G", 17), arg_out("B", 18), close_out(),
    arg_out("borderWidth", 15)};
constexpr splice_cmd_desc_t kMvrCreate = command("W0802", kMvrCreateArgs, kMvrCreateOut);
constexpr splice_reply_desc_t kMvrCreateReply = reply("W0802", SPLICE_REPLY_PLAIN);

constexpr splice_arg_t kMvrDelArgs[] = {num_arg(0, "deviceId"), num_arg(1, "MVRId"), num_arg(2, "windowId")};
constexpr splice_out_t kMvrDelOut[] = {arg_out("deviceId", 0), arg_out("MVRId", 1), arg_out("windowId", 2)};
constexpr splice_cmd_desc_t kMvrDel = command("W0803", kMvrDelArgs, kMvrDelOut);
constexpr splice_reply_desc_t kMvrDelReply = reply("W0803", SPLICE_REPLY_PLAIN);

// A move has no slot item, so the positions after the window id are one lower than in the
// creation: the source is item 3 here and item 4 there.
constexpr splice_arg_t kMvrMoveArgs[] = {num_arg(0, "deviceId"),     num_arg(1, "MVRId"),
                                         num_arg(2, "windowId"),     num_arg(3, "srcId"),
                                         num_arg(4, "windowType"),   num_arg(5, "window_width"),
                                         num_arg(6, "window_height"), num_arg(7, "window_x"),
                                         num_arg(8, "window_y")};
constexpr splice_out_t kMvrMoveOut[] = {arg_out("deviceId", 0), arg_out("MVRId", 1),  arg_out("windowId", 2),
                                        arg_out("srcId", 3),    arg_out("windowType", 4), open_out("window"),
                                        arg_out("width", 5),    arg_out("height", 6), arg_out("x", 7),
                                        arg_out("y", 8)};
constexpr splice_cmd_desc_t kMvrMove = command("W0804", kMvrMoveArgs, kMvrMoveOut);
constexpr splice_reply_desc_t kMvrMoveReply = reply("W0804", SPLICE_REPLY_PLAIN);

// Image quality of one screen or of all: the same fifteen arguments, the
// screen sent before the device; echoed results.
constexpr splice_arg_t kQualityArgs[] = {
    num_arg(0, "deviceId"),     num_arg(1, "screenId"),    num_arg(2, "imageQualityMode"), num_arg(3, "eyeCare"),
    num_arg(4, "contrast_all"), num_arg(5, "contrast_R"),  num_arg(6, "contrast_G"),       num_arg(7, "contrast_B"),
    num_arg(8, "brightness_all"), num_arg(9, "brightness_R"), num_arg(10, "brightness_G"), num_arg(11, "brightness_B"),
    num_arg(12, "hue"),         num_arg(13, "saturation"), num_arg(14, "colorTemperature")};
// The caller's list starts with the device, and the indexes 1 and 0 put the screen first in the
// request. "contrast" and "brightness" use the same inner keys, and each is closed before the next
// member of the request object.
constexpr splice_out_t kQualityOut[] = {
    arg_out("screenId", 1), arg_out("deviceId", 0), arg_out("imageQualityMode", 2), arg_out("eyeCare", 3),
    open_out("contrast"), arg_out("all", 4), arg_out("R", 5), arg_out("G", 6), arg_out("B", 7), close_out(),
    open_out("brightness"), arg_out("all", 8), arg_out("R", 9), arg_out("G", 10), arg_out("B", 11), close_out(),
    arg_out("hue", 12), arg_out("saturation", 13), arg_out("colorTemperature", 14)};
constexpr splice_cmd_desc_t kScreenQuality = command("W040E", kQualityArgs, kQualityOut);
constexpr splice_reply_desc_t kScreenQualityReply = reply("W040E", SPLICE_REPLY_ECHOED);
// The builder sends the same members as for a single screen, including "screenId"; the different
// code selects the other operation.
constexpr splice_cmd_desc_t kAllScreenQuality = command("W0417", kQualityArgs, kQualityOut);
constexpr splice_reply_desc_t kAllScreenQualityReply = reply("W0417", SPLICE_REPLY_ECHOED);

// Network camera sources. The creation carries camera credentials: the
// passwords are never logged, the request neither (no "pack:", no dump),
// and the URL only with its user-info masked.
constexpr splice_arg_t kIpcModeArgs[] = {num_arg(0, "deviceId"), num_arg(1, "slotId"), num_arg(2, "videoMode")};
constexpr splice_out_t kIpcModeOut[] = {arg_out("deviceId", 0), arg_out("slotId", 1), arg_out("videoMode", 2)};
constexpr splice_cmd_desc_t kIpcMode = command("W0117", kIpcModeArgs, kIpcModeOut);
// An echoed result returns the members of the device's answer together with the success members,
// so the caller can read what the device reported back.
constexpr splice_reply_desc_t kIpcModeReply = reply("W0117", SPLICE_REPLY_ECHOED);

constexpr splice_arg_t kPanTiltArgs[] = {num_arg(0, "deviceId"), num_arg(1, "slotId"), num_arg(2, "ipcSourceId"),
                                         num_arg(3, "controlType"), num_arg(4, "speed")};
constexpr splice_out_t kPanTiltOut[] = {arg_out("deviceId", 0), arg_out("slotId", 1), arg_out("ipcSourceId", 2),
                                        arg_out("controlType", 3), arg_out("speed", 4)};
constexpr splice_cmd_desc_t kPanTilt = command("W0A07", kPanTiltArgs, kPanTiltOut);
constexpr splice_reply_desc_t kPanTiltReply = reply("W0A07", SPLICE_REPLY_ECHOED);

// The source comes before the slot here, while the pan and tilt command has them the other way
// round.
constexpr splice_arg_t kIpcDelArgs[] = {num_arg(0, "deviceId"), num_arg(1, "ipcSourceId"), num_arg(2, "slotId")};
constexpr splice_out_t kIpcDelOut[] = {arg_out("deviceId", 0), arg_out("ipcSourceId", 1), arg_out("slotId", 2)};
constexpr splice_cmd_desc_t kIpcDel = command("W0A06", kIpcDelArgs, kIpcDelOut);
constexpr splice_reply_desc_t kIpcDelReply = reply("W0A06", SPLICE_REPLY_ECHOED);

constexpr splice_arg_t kIpcCreateArgs[] = {
    num_arg(0, "deviceId"),      num_arg(1, "slotId"),        num_arg(2, "ipcSourceId"),
    text_arg(3, "name"),         num_arg(4, "type"),          text_arg(5, "platformId"),
    num_arg(6, "platformPort"),  text_arg(7, "platformIp"),   text_arg(8, "localId"),
    num_arg(9, "localPort"),     text_arg(10, "localIp"),     text_arg(11, "sipId"),
    num_arg(12, "sipPort"),      text_arg(13, "rtspUrl", true), text_arg(14, "rtspUsrName"),
    text_arg(15, nullptr),       num_arg(16, "rtsp_sipPort"), num_arg(17, "onvifType"),
    text_arg(18, "onvifIp"),     text_arg(19, "onvifUsrName"), text_arg(20, nullptr)};
// "protocol" holds the type and three sibling objects, one per camera protocol. All of them are
// sent whatever the type, so the caller has to supply 21 items of the right kind even for a
// protocol not in use. "sipPort" occurs twice: item 12 in "gb28181" and item 16 in "rtsp".
constexpr splice_out_t kIpcCreateOut[] = {
    arg_out("deviceId", 0), arg_out("slotId", 1), arg_out("ipcSourceId", 2), arg_out("name", 3),
    open_out("protocol"), arg_out("type", 4),
    open_out("gb28181"), arg_out("platformId", 5), arg_out("platformPort", 6), arg_out("platformIp", 7),
    arg_out("localId", 8), arg_out("localPort", 9), arg_out("localIp", 10), arg_out("sipId", 11),
    arg_out("sipPort", 12), close_out(),
    open_out("rtsp"), arg_out("rtspUrl", 13), arg_out("rtspUsrName", 14), arg_out("rtspPassWord", 15),
    arg_out("sipPort", 16), close_out(),
    open_out("onvif"), arg_out("onvifType", 17), arg_out("onvifIp", 18), arg_out("onvifUsrName", 19),
    arg_out("onvifPassWord", 20)};
// The last argument sets b_secret, which keeps the finished request out of the log and the dump.
// The null labels of items 15 and 20 protect just the single argument lines, so both measures are
// needed.
constexpr splice_cmd_desc_t kIpcCreate = command("W0A04", kIpcCreateArgs, kIpcCreateOut, true);
constexpr splice_reply_desc_t kIpcCreateReply = reply("W0A04", SPLICE_REPLY_ECHOED);

// Mosaic sources.
constexpr splice_arg_t kMosaicCreateArgs[] = {
    num_arg(0, "deviceId"), num_arg(1, "slotId"), num_arg(2, "inputId"), text_arg(3, "modeName"),
    num_arg(4, "row"),      num_arg(5, "column"), num_arg(6, "ipcSourceId"), num_arg(7, "x"),
    num_arg(8, "y"),        num_arg(9, "width"),  num_arg(10, "height")};
// One request places one source: "sourcePosList" is opened as an object with a single position.
// "mosaic" is closed first, so the two are siblings.
constexpr splice_out_t kMosaicCreateOut[] = {
    arg_out("deviceId", 0), arg_out("slotId", 1), arg_out("inputId", 2), arg_out("modeName", 3),
    open_out("mosaic"), arg_out("row", 4), arg_out("column", 5), close_out(),
    open_out("sourcePosList"), arg_out("ipcSourceId", 6), arg_out("x", 7), arg_out("y", 8), arg_out("width", 9),
    arg_out("height", 10)};
constexpr splice_cmd_desc_t kMosaicCreate = command("W0A18", kMosaicCreateArgs, kMosaicCreateOut);
constexpr splice_reply_desc_t kMosaicCreateReply = reply("W0A18", SPLICE_REPLY_ECHOED);

constexpr splice_arg_t kMosaicDelArgs[] = {num_arg(0, "deviceId"), num_arg(1, "slotId"), num_arg(2, "montageId"),
                                           num_arg(3, "templateId")};
constexpr splice_out_t kMosaicDelOut[] = {arg_out("deviceId", 0), arg_out("slotId", 1), arg_out("montageId", 2),
                                          arg_out("templateId", 3)};
constexpr splice_cmd_desc_t kMosaicDel = command("W0A19", kMosaicDelArgs, kMosaicDelOut);
constexpr splice_reply_desc_t kMosaicDelReply = reply("W0A19", SPLICE_REPLY_ECHOED);
}  // namespace

// Expands to two external functions with the signatures the command tables expect, each binding
// one description. They lie outside the unnamed namespace, while the descriptions stay local to
// it. Both bodies are complete definitions, so a use needs no semicolon. A new command takes its
// descriptions, one use of this macro and a table row.
#define SPLICE_DEFINE(builder, parser, desc, reply_desc)                                                  \
  int32_t builder(send_pack_data_t* p_pack_data, mio_json* p_in_data) {                                   \
    return splice_build_request(desc, p_pack_data, p_in_data);                                           \
  }                                                                                                       \
  int32_t parser(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {                               \
    return splice_parse_reply(reply_desc, p_send_pack, p_unpack);                                        \
  }

// Builder and parser are named in pairs, and the pair must get the command and the reply
// description of the same code. With a wrong pair the request would go out, but the parser would
// refuse the answer at the "cmd" check.
SPLICE_DEFINE(splice_pack_preset_play_func_default, splice_unpack_preset_play_func_default, kPresetPlay,
              kPresetPlayReply)
SPLICE_DEFINE(splice_pack_get_preset_info_func_default, splice_unpack_get_preset_info_func_default, kPresetInfo,
              kPresetInfoReply)
SPLICE_DEFINE(splice_pack_preset_creat_func_default, splice_unpack_preset_creat_func_default, kPresetCreat,
              kPresetCreatReply)
SPLICE_DEFINE(splice_pack_preset_del_func_default, splice_unpack_preset_del_func_default, kPresetDel,
              kPresetDelReply)
SPLICE_DEFINE(splice_pack_get_screen_list_func_default, splice_unpack_get_screen_list_func_default, kScreenList,
              kScreenListReply)
SPLICE_DEFINE(splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default,
              kScreenDetail, kScreenDetailReply)
SPLICE_DEFINE(splice_pack_get_screen_info_func_default, splice_unpack_get_screen_info_func_default, kScreenInfo,
              kScreenInfoReply)
SPLICE_DEFINE(splice_pack_screen_layer_list_func_default, splice_unpack_screen_layer_list_func_default,
              kScreenLayers, kScreenLayersReply)
SPLICE_DEFINE(splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default,
              kLayerDetail, kLayerDetailReply)

SPLICE_DEFINE(splice_pack_layer_cut_source_func_default, splice_unpack_layer_cut_source_func_default, kLayerSource,
              kLayerSourceReply)
SPLICE_DEFINE(splice_pack_set_black_bright_func_default, splice_unpack_set_black_bright_func_default, kFtb, kFtbReply)
SPLICE_DEFINE(splice_pack_brightness_ctl_func_default, splice_unpack_brightness_ctl_func_default, kBrightness,
              kBrightnessReply)
SPLICE_DEFINE(splice_pack_set_screen_freeze_func_default, splice_unpack_set_screen_freeze_func_default, kFreeze,
              kFreezeReply)
SPLICE_DEFINE(splice_pack_set_screen_bkg_func_default, splice_unpack_set_screen_bkg_func_default, kBkg, kBkgReply)
SPLICE_DEFINE(splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default,
              kPictureOsd, kPictureOsdReply)
SPLICE_DEFINE(splice_pack_set_screen_clear_func_default, splice_unpack_set_screen_clear_func_default, kClear,
              kClearReply)
SPLICE_DEFINE(splice_pack_ste_screen_text_OSD_func_default, splice_unpack_ste_screen_text_OSD_func_default, kTextOsd,
              kTextOsdReply)
SPLICE_DEFINE(splice_pack_set_screen_3d_func_default, splice_unpack_set_screen_3d_func_default, k3d, k3dReply)
SPLICE_DEFINE(splice_pack_set_screen_HDR_func_default, splice_unpack_set_screen_HDR_func_default, kHdr, kHdrReply)
SPLICE_DEFINE(splice_pack_screen_brightness_curing_func_default, splice_unpack_screen_brightness_curing_func_default,
              kBrightnessCuring, kBrightnessCuringReply)
SPLICE_DEFINE(splice_pack_set_preset_poll_func_default, splice_unpack_set_preset_poll_func_default, kPresetPoll,
              kPresetPollReply)

SPLICE_DEFINE(splice_pack_get_device_state_func_default, splice_unpack_get_device_state_func_default, kDeviceState,
              kDeviceStateReply)
SPLICE_DEFINE(splice_pack_get_slot_info_func_default, splice_unpack_get_slot_info_func_default, kSlotInfo,
              kSlotInfoReply)
SPLICE_DEFINE(splice_pack_get_interfaceInfo_info_func_default, splice_unpack_get_interfaceInfo_info_func_default,
              kInterfaceInfo, kInterfaceInfoReply)

SPLICE_DEFINE(splice_pack_layer_create_func_default, splice_unpack_layer_create_func_default, kLayerCreate,
              kLayerCreateReply)
SPLICE_DEFINE(splice_pack_layer_close_func_default, splice_unpack_layer_close_func_default, kLayerClose,
              kLayerCloseReply)
SPLICE_DEFINE(splice_pack_factory_reset_func_default, splice_unpack_factory_reset_func_default, kFactoryReset,
              kFactoryResetReply)

SPLICE_DEFINE(splice_pack_set_layer_Info_func_default, splice_unpack_set_layer_Info_func_default, kLayerInfo,
              kLayerInfoReply)
SPLICE_DEFINE(splice_pack_layer_order_ctl_func_default, splice_unpack_layer_order_ctl_func_default, kLayerOrder,
              kLayerOrderReply)
SPLICE_DEFINE(splice_pack_set_layer_flip_func_default, splice_unpack_set_layer_flip_func_default, kLayerFlip,
              kLayerFlipReply)
SPLICE_DEFINE(splice_pack_creat_source_corp_func_default, splice_unpack_creat_source_corp_func_default, kSourceCrop,
              kSourceCropReply)

SPLICE_DEFINE(splice_pack_mvr_layer_creat_func_default, splice_unpack_mvr_layer_creat_func_default, kMvrCreate,
              kMvrCreateReply)
SPLICE_DEFINE(splice_pack_mvr_layer_del_func_default, splice_unpack_mvr_layer_del_func_default, kMvrDel,
              kMvrDelReply)
SPLICE_DEFINE(splice_pack_mvr_layer_move_func_default, splice_unpack_mvr_layer_move_func_default, kMvrMove,
              kMvrMoveReply)

SPLICE_DEFINE(splice_pack_set_screen_quality_func_default, splice_unpack_set_screen_quality_func_default,
              kScreenQuality, kScreenQualityReply)
SPLICE_DEFINE(splice_pack_set_all_screen_quality_func_default, splice_unpack_set_all_screen_quality_func_default,
              kAllScreenQuality, kAllScreenQualityReply)

SPLICE_DEFINE(splice_pack_set_ipc_mode_func_default, splice_unpack_set_ipc_mode_func_default, kIpcMode, kIpcModeReply)
SPLICE_DEFINE(splice_pack_pan_tilt_ctl_func_default, splice_unpack_pan_tilt_ctl_func_default, kPanTilt, kPanTiltReply)
SPLICE_DEFINE(splice_pack_creat_ipc_source_func_default, splice_unpack_creat_ipc_source_func_default, kIpcCreate,
              kIpcCreateReply)
SPLICE_DEFINE(splice_pack_ipc_source_del_func_default, splice_unpack_ipc_source_del_func_default, kIpcDel,
              kIpcDelReply)
SPLICE_DEFINE(splice_pack_creat_splice_source_func_default, splice_unpack_creat_splice_source_func_default,
              kMosaicCreate, kMosaicCreateReply)
SPLICE_DEFINE(splice_pack_splice_source_del_func_default, splice_unpack_splice_source_del_func_default, kMosaicDel,
              kMosaicDelReply)

#undef SPLICE_DEFINE

// ---- the command table ----

const match_command_t splice_match_pack_data_default_func[15] = {
    {2, 0, splice_pack_layer_cut_source_func_default, splice_unpack_layer_cut_source_func_default},
    {3, 0, splice_pack_preset_play_func_default, splice_unpack_preset_play_func_default},
    {3, 1, splice_pack_set_preset_poll_func_default, splice_unpack_set_preset_poll_func_default},
    {4, 0, splice_pack_set_black_bright_func_default, splice_unpack_set_black_bright_func_default},
    {4, 1, splice_pack_set_screen_freeze_func_default, splice_unpack_set_screen_freeze_func_default},
    {4, 2, splice_pack_brightness_ctl_func_default, splice_unpack_brightness_ctl_func_default},
    {4, 3, splice_pack_set_screen_3d_func_default, splice_unpack_set_screen_3d_func_default},
    {4, 4, splice_pack_set_screen_HDR_func_default, splice_unpack_set_screen_HDR_func_default},
    {4, 5, splice_pack_set_screen_bkg_func_default, splice_unpack_set_screen_bkg_func_default},
    {4, 6, splice_pack_ste_screen_text_OSD_func_default, splice_unpack_ste_screen_text_OSD_func_default},
    {4, 7, splice_pack_ste_screen_picture_OSD_func_default, splice_unpack_ste_screen_picture_OSD_func_default},
    {4, 8, splice_pack_set_screen_clear_func_default, splice_unpack_set_screen_clear_func_default},
    {5, 0, splice_pack_get_screen_detail_info_func_default, splice_unpack_get_screen_detail_info_func_default},
    {5, 1, splice_pack_get_layer_detail_info_func_default, splice_unpack_get_layer_detail_info_func_default},
    {5, 2, splice_pack_get_screen_list_func_default, splice_unpack_get_screen_list_func_default},
};

namespace {

// Used for the shipped table and the test table alike, so commands reached through the test model
// run with the same engine settings. The row count is deduced from the table.
template <uint32_t N>
constexpr driver_frame_t splice_frame(const char* p_name, const match_command_t (&arr_table)[N]) {
  driver_frame_t f = driver_frame(p_name, arr_table);
  // The splicer needs a pause after each answer offered to a waiting
  // command; the engine holds its next frame back meanwhile.
  f.n_unpack_pause_ms = 50;
  // Goes with splice_build_request, which calls driver_dump itself and leaves the dump out for a
  // secret command.
  f.b_builder_dumps = true;
  f.b_recv_text_log = true;
  // An empty list reaches the builders (the screen list query reads none;
  // the others answer -1000), and a command in no row goes out empty and
  // ends at its deadline.
  f.b_empty_array_check = false;
  f.b_miss_queued = true;
  return f;
}

// Built at compile time and handed by the row functions to the engine, so that sending, reading
// and parsing use one table and one set of settings.
constexpr driver_frame_t kSpliceFrame = splice_frame("video splicer", splice_match_pack_data_default_func);

}  // namespace

// ---- row functions ----

int32_t pack_send_data_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data, uint32_t n_index) {
  // The null list is refused before the engine is entered. An empty list is a different case and
  // passes through, as the frame's settings say.
  if (!p_in_data) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  // The engine picks the builder by the command's type and id from the frame's table, waits as its
  // settings demand, and its result goes back unchanged.
  return driver_frame_send_wait(kSpliceFrame, p_pack, p_in_data, n_index);
}

int32_t get_data_process_func_splice(send_pack_data_t* p_pack, mio_json* p_in_data) {
  return driver_frame_get(kSpliceFrame, p_pack, p_in_data);
}

// The parser comes from the same table as the builder, so an answer is read by the function paired
// with the command that was sent.
int32_t unpack_process_func_splice(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {
  return driver_frame_unpack(kSpliceFrame, p_send_pack, p_unpack);
}

// ---- online probe ----

int32_t device_state_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t) {
  // Tests whether the device answers by sending it the screen list query with a short timeout.
  // That query reads none of its arguments, so the single device item in the list does not
  // influence the request.
  LOGI(LOG_DEVICE, "start");
  // Saved before the probe, since the probe works on the device entry and the log line below
  // compares the state before with the state after.
  const bool b_old_online_state = p_device_iter->b_online_state;
  mio_json_ptr p_params(mio_json_createarray());
  cJSON* p_item = driver_value_item(0, 0, "deviceId");
  if (!p_params || !p_item) {
    // The item is not in the array yet, so it is deleted by hand; the array frees itself.
    mio_json_delete(p_item);
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // The array owns the item from here, and the reset below frees both.
  mio_json_additemtoarray(p_params.get(), p_item);
  const int32_t n_ret =
      order_device_online_probe(p_device_iter, SPLICE_CMD_QUERY, SPLICE_QUERY_SCREEN_LIST, SPLICE_POLL_TIMEOUT_MS,
                                p_params.get());
  p_params.reset();
  heap_trim();
  // With a busy channel the state line is left out; the code is still logged at the end and
  // returned.
  if (n_ret != ORDER_ERR_CHANNEL_BUSY)
    LOGI(LOG_DEVICE, "deviceId:%s old_state:%d new_state:%d", p_device_iter->str_vi_device_id.c_str(),
         static_cast<int>(b_old_online_state), static_cast<int>(p_device_iter->b_online_state));
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- watch lists ----

namespace {

// The flag is an ordinary field, so both accesses go through atomic builtins. The acquire here
// pairs with a release store: whoever sees the new flag value also sees what was written before
// it.
uint8_t clear_flag(const device_bind_data_t& st) { return __atomic_load_n(&st.n_monitor_list_clear_flag, __ATOMIC_ACQUIRE); }
// Called after the old watch data has been dropped, so the release store publishes the lowered
// flag together with that work.
void lower_clear_flag(device_bind_data_t& st) { __atomic_store_n(&st.n_monitor_list_clear_flag, 0, __ATOMIC_RELEASE); }

// p_monitor_info is an untyped pointer, and this driver keeps a device_splice_monitor_data_t
// there, made with new. The result is null before the first allocation and after a release.
// Deletion has to go through this typed pointer, or the destructor would not run.
device_splice_monitor_data_t* watch_record(device_bind_iter_t it) {
  return static_cast<device_splice_monitor_data_t*>(it->p_monitor_info);
}

// The "val" of item n of a parameter list, or null.
const cJSON* param_val(const cJSON* p_list, int n) {
  // A "val" that is not a number counts as missing, so callers have one null test for both cases.
  const cJSON* p = mio_json_getobjectitem(mio_json_getarrayitem(p_list, n), "val");
  return cJSON_IsNumber(p) ? p : nullptr;
}
// The number is held to the 32-bit range first, because converting a double outside that range to
// an integer is undefined in C++.
int32_t int_of(const cJSON* p_val) { return static_cast<int32_t>(mio_json_number_clamp(p_val, INT32_MIN, INT32_MAX, 0)); }

// The fields of an order item; false when one is missing.
struct order_fields_t {
  // p_info and p_params point into the item that was read and are valid while its tree lives. The
  // numbers are copies.
  const cJSON* p_info = nullptr;
  int32_t n_type = 0;
  int32_t n_id = 0;
  const cJSON* p_params = nullptr;
};
// Use the result after true only: on false the pointers may be partly set, and type and id still
// have their initial 0. "deviceId" must be present but is not compared with the device.
bool read_order(const cJSON* p_item, order_fields_t* p_out) {
  p_out->p_info = mio_json_getobjectitem(p_item, "cmdInfo");
  const cJSON* p_type = mio_json_getobjectitem(p_out->p_info, "cmdType");
  const cJSON* p_id = mio_json_getobjectitem(p_out->p_info, "cmdId");
  p_out->p_params = mio_json_getobjectitem(p_out->p_info, "reqParaList");
  if (!mio_json_getobjectitem(p_item, "deviceId") || !p_out->p_info || !p_type || !p_id || !p_out->p_params)
    return false;
  p_out->n_type = int_of(p_type);
  p_out->n_id = int_of(p_id);
  return true;
}

// Where a type 4 order names its screen: the write commands that take the
// device first carry it at 1, the others at 0.
int screen_position(int32_t n_type, int32_t n_id) {
  // Screen first is the layout of 4/3, 4/4, 4/6 and 4/7. A brightness order 4/2 with the items 0,
  // 3, 80 names screen 3 at position 1, while a 3D order 4/3 with 3, 0, 1 names it at position 0.
  // Types other than 4 follow the layer source command, with the screen at 1.
  if (n_type != 4) return 1;
  return (n_id == 0 || n_id == 1 || n_id == 2 || n_id == 5 || n_id == 8) ? 1 : 0;
}

// A stored 2/0 order names the same layer source as a new one. -5 when a
// position the rule reads is missing.
int32_t same_layer_source(const cJSON* p_stored, const cJSON* p_new, bool* p_same, int32_t* p_source) {
  // The source type of the stored order selects which positions are compared. It is also returned
  // through p_source, which the caller uses for its log line.
  const cJSON* p_st = param_val(p_stored, 3);
  if (!p_st) return ORDER_ERR_NO_MEMORY;
  *p_source = int_of(p_st);
  // The return value says whether both numbers exist, and *p_eq whether they agree. Keeping the
  // two apart prevents a missing position from being taken for a difference.
  auto equal_at = [&](int n, bool* p_eq) {
    const cJSON* a = param_val(p_stored, n);
    const cJSON* b = param_val(p_new, n);
    if (!a || !b) return false;
    *p_eq = int_of(a) == int_of(b);
    return true;
  };
  bool b4 = false, b5 = false, b8 = false;
  switch (*p_source) {
    case 0:
    case 4: *p_same = true; return 0;
    case 1:
      // For source type 1 the interface, the input and the stream must agree. If the stored order
      // has 2, 4, 0 and the new one 2, 5, 0 at positions 4, 5 and 8, the input differs and the new
      // order is stored as well.
      if (!equal_at(4, &b4) || !equal_at(8, &b8) || !equal_at(5, &b5)) return ORDER_ERR_NO_MEMORY;
      *p_same = b4 && b8 && b5;
      return 0;
    case 3:
      if (!equal_at(8, &b8)) return ORDER_ERR_NO_MEMORY;
      *p_same = b8;
      return 0;
    // Any other source type counts as different, so the new order is stored.
    default: *p_same = false; return 0;
  }
}

// Keeps one record per screen and one per layer within it, however many orders refer to them. An
// unknown screen is added, with the layer if there is one; a known screen gets a layer it lacks;
// if both are known nothing changes and the polled values stay.
void add_watch_entries(device_splice_monitor_data_t* p_record, uint32_t n_screen_id, bool b_layer, uint16_t n_layer_id) {
  device_splice_screen_data_t st_key;
  // The key object carries just the screen id for the search, and becomes the new record itself if
  // nothing is found. Its layer has to be added before the push_back, because the container stores
  // a copy.
  st_key.n_screen_id = n_screen_id;
  auto it_screen = std::find(p_record->screen_info.begin(), p_record->screen_info.end(), st_key);
  splice_layer_info_t st_layer;
  st_layer.n_layer_id = n_layer_id;
  if (it_screen == p_record->screen_info.end()) {
    if (b_layer) st_key.layer_info.push_back(st_layer);
    p_record->screen_info.push_back(st_key);
  } else if (b_layer && std::find(it_screen->layer_info.begin(), it_screen->layer_info.end(), st_layer) ==
                            it_screen->layer_info.end()) {
    it_screen->layer_info.push_back(st_layer);
  }
}

// The parse with the lock held.
int32_t monitor_order_parse(device_bind_iter_t it, const cJSON* p_data) {
  // The first order that finds the flag at 1 starts over: the watch record is emptied, the stored
  // orders are dropped and the flag is lowered. The orders after it find 0 and are added to the
  // new list.
  if (clear_flag(*it) == 1) {
    device_splice_monitor_data_t* p_record = watch_record(it);
    if (!p_record) {
      p_record = new (std::nothrow) device_splice_monitor_data_t();
      // On this failure the flag is still raised and the stored list untouched, so the next order
      // tries the clearing again.
      if (!p_record) {
        LOGE(LOG_DEVICE, "error code %d", -1);
        return -1;
      }
      it->p_monitor_info = p_record;
    } else {
      // An existing record is emptied and kept, so its address stays the same for the device.
      p_record->screen_info.clear();
    }
    lower_clear_flag(*it);
    // Without this the old orders would survive the clearing and be reported for screens that are
    // no longer in the record.
    order_monitor_list_info_replace(it, nullptr);
    heap_trim();
    LOGI(LOG_DEVICE, "clear screen info...");
  }
  // The merge works on a copy. The stored list is replaced at the very end, so an error return in
  // between leaves the orders as they were before this one.
  mio_json_ptr p_work(order_monitor_list_info_copy(it));
  if (!p_work) {
    // Two empty arrays are made: one becomes the stored list, the other is the working copy. They
    // cannot be the same tree, since order_monitor_list_info_replace is given the first for
    // keeping.
    cJSON* p_empty = mio_json_createarray();
    if (!p_empty) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    order_monitor_list_info_replace(it, p_empty);
    p_work.reset(mio_json_createarray());
    if (!p_work) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
  }
  // Counted before the new order is appended, so the loop below compares with older orders and not
  // with the new one.
  const int n_stored = mio_json_getarraysize(p_work.get());
  LOGI(LOG_DEVICE, "n_item_num %d", n_stored);
  order_fields_t st_new;
  // This check comes after the clearing, so a malformed order can still have emptied the old list.
  // A missing member is answered with ORDER_ERR_NO_MEMORY here, like a failed allocation.
  if (!read_order(p_data, &st_new)) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  // Just two kinds of order are watched: type 4, where the screen identifies the target, and 2/0,
  // where a layer is needed too. Anything else is logged and answered with 0, so it does not count
  // as an error for the caller.
  const bool b_layer = st_new.n_type == 2 && st_new.n_id == 0;
  if (st_new.n_type != 4 && !b_layer) {
    LOGE(LOG_DEVICE, "monitor cmd type errr :%d", static_cast<int>(st_new.n_type));
    return 0;
  }
  const int n_screen_pos = screen_position(st_new.n_type, st_new.n_id);
  const cJSON* p_screen = param_val(st_new.p_params, n_screen_pos);
  // Position 2 is the layer in the item list of the layer source command. For type 4 that place
  // holds something else, so the pointer stays null.
  const cJSON* p_layer = b_layer ? param_val(st_new.p_params, 2) : nullptr;
  if (!p_screen || (b_layer && !p_layer)) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
    return ORDER_ERR_NO_MEMORY;
  }
  const uint32_t n_screen_id = static_cast<uint32_t>(int_of(p_screen));
  const uint16_t n_layer_id = p_layer ? static_cast<uint16_t>(int_of(p_layer)) : 0;
  // The layer poll carries only the layer's low byte: a higher id would be
  // answered for another layer and reported under this one.
  if (b_layer && n_layer_id > 0xFF) {
    LOGE(LOG_DEVICE, "monitor layer id not supported :%d", static_cast<int>(n_layer_id));
    return 0;
  }
  bool b_add = true;
  // Looks for a stored order that already covers the new one. The first match clears b_add and
  // ends the loop.
  for (int i = 0; i < n_stored && b_add; ++i) {
    order_fields_t st_old;
    // A stored order that cannot be read stops the merge with an error instead of being skipped,
    // and the stored list stays as it is.
    if (!read_order(mio_json_getarrayitem(p_work.get(), i), &st_old)) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    // Orders of different commands do not replace each other: a freeze and a brightness order for
    // the same screen are both kept.
    if (st_old.n_type != st_new.n_type || st_old.n_id != st_new.n_id) continue;
    // The position worked out for the new order fits here too, since type and id have just been
    // found equal.
    const cJSON* p_old_screen = param_val(st_old.p_params, n_screen_pos);
    if (!p_old_screen) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    const bool b_same_screen = static_cast<uint32_t>(int_of(p_old_screen)) == n_screen_id;
    if (!b_layer) {
      // For type 4 the screen alone decides. The requested value is not compared, because the
      // report overwrites it with the polled one: brightness 80 and brightness 50 for screen 3 are
      // the same watch.
      if (!b_same_screen) continue;
      LOGI(LOG_DEVICE, "already existed - cmd_type:%d cmd_id:%d screenId:%d", static_cast<int>(st_new.n_type),
           static_cast<int>(st_new.n_id), static_cast<int>(n_screen_id));
      b_add = false;
      break;
    }
    // Another layer's order never stands for this one.
    const cJSON* p_old_layer = param_val(st_old.p_params, 2);
    if (!p_old_layer) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    // Screen and layer have to agree before the sources are compared. One layer can have several
    // stored orders with different sources.
    if (!b_same_screen || static_cast<uint16_t>(int_of(p_old_layer)) != n_layer_id) continue;
    bool b_same = false;
    int32_t n_source = 0;
    if (same_layer_source(st_old.p_params, st_new.p_params, &b_same, &n_source) < 0) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    if (!b_same) continue;
    if (n_source == 1 || n_source == 3)
      LOGI(LOG_DEVICE, "already existed - cmd_type:%d cmd_id:%d screenId:%d layerID:%d",
           static_cast<int>(st_new.n_type), static_cast<int>(st_new.n_id), static_cast<int>(n_screen_id),
           static_cast<int>(n_layer_id));
    b_add = false;
  }
  if (b_add) {
    // The caller keeps p_data, so the list gets a copy. It is deleted by hand if the list does not
    // accept it.
    cJSON* p_copy = mio_json_copy(p_data);
    if (!p_copy || mio_json_additemtoarray(p_work.get(), p_copy) != 0) {
      mio_json_delete(p_copy);
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
  }
  LOGI(LOG_DEVICE, "n_screen_id:%d n_layer_id:%d n_add_flag:%d", static_cast<int>(n_screen_id),
       static_cast<int>(n_layer_id), b_add ? 1 : 0);
  if (b_add) {
    // Without an earlier clearing there may be no watch record yet. If it cannot be allocated, the
    // order is stored all the same, but without an entry to poll.
    if (!watch_record(it)) it->p_monitor_info = new (std::nothrow) device_splice_monitor_data_t();
    if (watch_record(it)) add_watch_entries(watch_record(it), n_screen_id, b_layer, n_layer_id);
  }
  // Ownership of the working copy passes to the device's list. This happens for a duplicate too,
  // with contents equal to the old list.
  order_monitor_list_info_replace(it, p_work.release());
  heap_trim();
  return 0;
}

}  // namespace

// Entry point for one watch order. The null check needs no lock; the rest changes the watch record
// and the order list, which the poll cycle and the release use under the same mutex.
int32_t device_monitor_order_init_process_func_splice(device_bind_iter_t p_device_iter, mio_json* p_data) {
  LOGI(LOG_DEVICE, "start");
  if (!p_data) {
    LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NULL);
    return ORDER_ERR_NULL;
  }
  int32_t n_ret;
  {
    // The braces end the lock before the final log line. monitor_order_parse must not take the
    // mutex itself, since std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> g(g_splice_init_monitor_lock);
    n_ret = monitor_order_parse(p_device_iter, p_data);
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the report ----

namespace {

// Describes how one type 4 command is reported. keys and n_value_pos are item numbers in its
// parameter list; the two member pointers select the screen's current byte and the byte last
// reported. One walk can thus serve all these commands without a branch for each.
struct report_row_t {
  int32_t n_type;
  int32_t n_id;
  std::vector<int> keys;
  int n_value_pos;
  uint8_t device_splice_screen_data_t::*p_value;
  uint8_t device_splice_screen_data_t::*p_old;
};

// Returns null for a command without a row, such as 4/6 or 4/8, and the walk then leaves the order
// out of the report.
const report_row_t* report_row(int32_t n_type, int32_t n_id) {
  using S = device_splice_screen_data_t;
  // Static, so the vectors are built once and the returned pointer stays valid. A new row needs
  // the positions of its argument array: in 4/3 the items 0, 1 and 3 to 9 are keys, and item 2 is
  // the value.
  static const report_row_t kRows[] = {
      {4, 0, {0, 1}, 2, &S::n_ftb_enable, &S::n_ftb_enable_old},
      {4, 1, {0, 1}, 2, &S::n_freeze_enable, &S::n_freeze_enable_old},
      {4, 2, {0, 1}, 2, &S::n_brightness, &S::n_brightness_old},
      {4, 3, {0, 1, 3, 4, 5, 6, 7, 8, 9}, 2, &S::n_screen3D_enable, &S::n_screen3D_enable_old},
      {4, 4, {0, 1, 3, 4, 5, 6, 7}, 2, &S::n_screenHDR_enable, &S::n_screenHDR_enable_old},
      {4, 5, {0, 1, 2}, 3, &S::n_bkg_enable, &S::n_bkg_enable_old},
      {4, 7, {0, 1}, 2, &S::n_osd_image_enable, &S::n_osd_image_enable_old},
  };
  for (const report_row_t& r : kRows)
    if (r.n_type == n_type && r.n_id == n_id) return &r;
  return nullptr;
}

// Where the report reads an order's screen id; -1: nowhere.
int report_screen_position(int32_t n_type, int32_t n_id) {
  // Differs from screen_position in refusing 4/6 and ids above 8. For 4/8 it gives a position, but
  // report_row has no entry for it, so that order is dropped later in the walk.
  if (n_type == 4) {
    if (n_id == 6 || n_id > 8) return -1;
    return screen_position(n_type, n_id);
  }
  return 1;
}

// Applied to the walk's copy of the parameters, so the stored order gets no marks. A list shorter
// than the row expects is tolerated.
void mark_key(cJSON* p_list, int n) {
  cJSON* p = mio_json_getarrayitem(p_list, n);
  if (p) cJSON_AddNumberToObject(p, "is_key", 1);
}

// The member named exactly "val" of item n gets the watched byte.
void write_value(cJSON* p_list, int n, uint8_t n_value) {
  // The value is replaced and not added, so an item without "val" stays as it is. The new number
  // node is handed to cJSON, which frees the old one.
  cJSON* p = mio_json_getarrayitem(p_list, n);
  if (p && cJSON_GetObjectItemCaseSensitive(p, "val")) cJSON_ReplaceItemInObjectCaseSensitive(p, "val", cJSON_CreateNumber(n_value));
}

// Builds one report entry: the device, its model, and a "cmdInfo" with type, id and the parameters
// under both "resParaList" and "respParaList". p_list remains the caller's.
cJSON* report_entry(device_bind_iter_t it, int32_t n_type, int32_t n_id, cJSON* p_list) {
  mio_json_ptr p_entry(mio_json_createobject());
  cJSON* p_info = mio_json_createobject();
  cJSON* p_copy = mio_json_copy(p_list);
  // p_info and p_copy are not attached yet at this point and have to be deleted by hand; after the
  // additions below the entry owns them.
  if (!p_entry || !p_info || !p_copy) {
    mio_json_delete(p_info);
    mio_json_delete(p_copy);
    return nullptr;
  }
  cJSON_AddStringToObject(p_entry.get(), "deviceId", it->str_vi_device_id.c_str());
  cJSON_AddNumberToObject(p_entry.get(), "devModelid", it->n_device_model_id);
  cJSON_AddItemToObject(p_entry.get(), "cmdInfo", p_info);
  cJSON_AddNumberToObject(p_info, "cmdType", static_cast<uint16_t>(n_type));
  cJSON_AddNumberToObject(p_info, "cmdId", static_cast<uint16_t>(n_id));
  cJSON_AddItemToObject(p_info, "resParaList", p_copy);
  // A second copy is needed, because a cJSON node can hang under one parent only.
  cJSON_AddItemToObject(p_info, "respParaList", mio_json_copy(p_list));
  return p_entry.release();
}

// Compares seven pairs, including members that the report does not write for the current source
// type, so a new interface type alone is already a change.
bool layer_changed(const splice_layer_info_t& l) {
  return l.sourceType != l.sourceType_old || l.interfaceType != l.interfaceType_old || l.inputId != l.inputId_old ||
         l.slotId != l.slotId_old || l.cropId != l.cropId_old || l.streamId != l.streamId_old ||
         l.templateId != l.templateId_old;
}
// Must cover the same seven members as layer_changed. A member compared there but not copied here
// would make the layer look changed in each pass.
void layer_commit(splice_layer_info_t* l) {
  l->sourceType_old = l->sourceType;
  l->interfaceType_old = l->interfaceType;
  l->inputId_old = l->inputId;
  l->streamId_old = l->streamId;
  l->slotId_old = l->slotId;
  l->cropId_old = l->cropId;
  l->templateId_old = l->templateId;
}

// The walk over the stored orders, on a working copy of the watch record.
int32_t report_walk(device_bind_iter_t it, const cJSON* p_orders, device_splice_monitor_data_t* p_record,
                    cJSON* p_set, cJSON* p_changes) {
  // Gives each order that can be reported an entry in p_set, with the current values, and adds a
  // copy to p_changes if its value differs from the last report. Orders without a record or row
  // are skipped; a malformed one ends the walk with an error, after which the caller discards
  // p_record.
  const int n_num = mio_json_getarraysize(p_orders);
  LOGI(LOG_DEVICE, "n_item_num = %d", n_num);
  for (int i = 0; i < n_num; ++i) {
    const cJSON* p_item = mio_json_getarrayitem(p_orders, i);
    const cJSON* p_info = mio_json_getobjectitem(p_item, "cmdInfo");
    const cJSON* p_type = mio_json_getobjectitem(p_info, "cmdType");
    const cJSON* p_id = mio_json_getobjectitem(p_info, "cmdId");
    const cJSON* p_params = mio_json_getobjectitem(p_info, "reqParaList");
    if (!p_item || !p_info || !p_type || !p_id || !p_params) return ORDER_ERR_NO_MEMORY;
    const int32_t n_type = static_cast<uint16_t>(int_of(p_type));
    const int32_t n_id = static_cast<uint16_t>(int_of(p_id));
    const int n_pos = report_screen_position(n_type, n_id);
    // Stays -1 where no screen position is known. As an unsigned id that is 4294967295, and the
    // search below then normally finds no record and skips the order.
    int32_t n_screen_id = -1;
    if (n_pos >= 0) {
      const cJSON* p_screen = param_val(p_params, n_pos);
      if (!p_screen) return ORDER_ERR_NO_MEMORY;
      n_screen_id = int_of(p_screen);
    }
    LOGI(LOG_DEVICE, "#### n_cmd_type:%d n_cmd_id:%d n_screenId :%d", static_cast<int>(n_type),
         static_cast<int>(n_id), static_cast<int>(n_screen_id));
    device_splice_screen_data_t st_key;
    st_key.n_screen_id = static_cast<uint32_t>(n_screen_id);
    auto it_screen = std::find(p_record->screen_info.begin(), p_record->screen_info.end(), st_key);
    if (it_screen == p_record->screen_info.end()) {
      LOGE(LOG_DEVICE, "no find screenId:%d", static_cast<int>(n_screen_id));
      continue;
    }
    // Keys and values are written into this copy, so the stored order keeps the numbers it was
    // given. It is freed at the end of each turn, also when continue is taken.
    mio_json_ptr p_list(mio_json_copy(p_params));
    if (!p_list) return ORDER_ERR_NO_MEMORY;
    bool b_changed = false;
    if (n_type == 4) {
      const report_row_t* p_row = report_row(n_type, n_id);
      if (!p_row) continue;
      for (int k : p_row->keys) mark_key(p_list.get(), k);
      // The member pointers of the row are applied to the record found, which yields the byte the
      // last poll stored.
      const uint8_t n_value = (*it_screen).*(p_row->p_value);
      // The current value is written even if nothing changed, since p_set has to show the present
      // state.
      write_value(p_list.get(), p_row->n_value_pos, n_value);
      // If freeze was last reported as 0 and is now 1, the order goes into both lists and the old
      // byte becomes 1. In the next pass both are 1 and the order appears in p_set alone.
      if (n_value != (*it_screen).*(p_row->p_old)) {
        (*it_screen).*(p_row->p_old) = n_value;
        b_changed = true;
      }
    } else if (n_type == 2) {
      const cJSON* p_layer_val = mio_json_getobjectitem(mio_json_getarrayitem(p_params, 2), "val");
      if (!p_layer_val) {
        LOGE(LOG_DEVICE, "p_layer_id is null");
        continue;
      }
      splice_layer_info_t st_layer_key;
      st_layer_key.n_layer_id = static_cast<uint16_t>(int_of(p_layer_val));
      // The polled values of a layer are kept once per layer, so orders for the same layer read
      // the same record.
      auto it_layer = std::find(it_screen->layer_info.begin(), it_screen->layer_info.end(), st_layer_key);
      if (it_layer == it_screen->layer_info.end()) {
        LOGE(LOG_DEVICE, "no find screen:%d layer:%d", static_cast<int>(it_screen->n_screen_id),
             static_cast<int>(int_of(p_layer_val)));
        continue;
      }
      if (n_id != 0) continue;
      // Device, screen and layer identify the order; the items after them describe the source.
      for (int k : {0, 1, 2}) mark_key(p_list.get(), k);
      // The source type is written in any case, and then the items that belong to it: input and
      // slot for 1, stream for 3, template for 5. With other types the remaining items keep the
      // numbers of the stored order.
      write_value(p_list.get(), 3, it_layer->sourceType);
      if (it_layer->sourceType == 1) {
        write_value(p_list.get(), 5, it_layer->inputId);
        write_value(p_list.get(), 6, it_layer->slotId);
      } else if (it_layer->sourceType == 3) {
        write_value(p_list.get(), 8, it_layer->streamId);
      } else if (it_layer->sourceType == 5) {
        write_value(p_list.get(), 9, it_layer->templateId);
      }
      // Any of the seven members can mark the change. Committing them together means one report
      // per change of source, even if several members moved at once.
      if (layer_changed(*it_layer)) {
        layer_commit(&*it_layer);
        b_changed = true;
      }
    } else {
      // monitor_order_parse stores type 4 and 2/0 alone, so this is not expected for its lists.
      // The walk ends here with 0, and the entries gathered so far are still reported.
      LOGE(LOG_DEVICE, "cmd tyep not supported %d", static_cast<int>(n_type));
      return 0;
    }
    cJSON* p_entry = report_entry(it, n_type, n_id, p_list.get());
    if (!p_entry) return ORDER_ERR_NO_MEMORY;
    // The change list gets its own copy, because p_entry goes into p_set on the next line and can
    // belong to just one of them.
    if (b_changed) mio_json_additemtoarray(p_changes, mio_json_copy(p_entry));
    mio_json_additemtoarray(p_set, p_entry);
  }
  return 0;
}

}  // namespace

// Reports the polled values for the stored orders. It takes no lock: poll_cycle calls it with the
// monitor mutex held, and another caller would have to hold it as well.
int32_t monitor_data_process_func_splice(device_bind_iter_t p_device_iter) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret = 0;
  mio_json_ptr p_orders(order_monitor_list_info_copy(p_device_iter));
  device_splice_monitor_data_t* p_record = watch_record(p_device_iter);
  mio_json_ptr p_set(mio_json_createarray());
  mio_json_ptr p_changes(mio_json_createarray());
  // No stored orders or no watch record means there is nothing to report from, which is logged as
  // an error and returned as ORDER_ERR_NULL.
  if (!p_orders || !p_record) {
    n_ret = ORDER_ERR_NULL;
  } else if (!p_set || !p_changes) {
    n_ret = ORDER_ERR_NO_MEMORY;
  } else {
    // The _old copies change only with a walk that completes, so a change
    // seen by a failed pass is still reported by the next one.
    device_splice_monitor_data_t st_work = *p_record;
    n_ret = report_walk(p_device_iter, p_orders.get(), &st_work, p_set.get(), p_changes.get());
    LOGI(LOG_DEVICE, "n_report_data_flag:%d", mio_json_getarraysize(p_changes.get()) > 0 ? 1 : 0);
    // The new _old values are committed and both arrays are passed on by release(), also when
    // p_changes is empty. After an error neither happens, and the arrays are freed below.
    if (n_ret == 0) {
      *p_record = st_work;
      order_monitor_report_changes(p_device_iter, p_set.release(), p_changes.release());
    }
  }
  if (n_ret < 0) LOGE(LOG_DEVICE, "error code %d", n_ret);
  // Freed explicitly, so the memory is already back when heap_trim runs. After a release() the two
  // array resets do nothing.
  p_orders.reset();
  p_set.reset();
  p_changes.reset();
  heap_trim();
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

// ---- the poll cycle and the release ----

namespace {

// Tells the poll cycle to step back. It is asked before each query, so once the flag is up the
// cycle finishes at most the query in progress and then gives up the lock.
bool init_flag_raised() {
  if (g_monitor_info_init_flag.load() != 1) return false;
  LOGI(LOG_DEVICE, "g_monitor_info_init_flag :%d", 1);
  return true;
}

// [{"valType":0,"val":0,"valDesc":"deviceId","is_key":1},{.. screen},{.. layer}]
cJSON* poll_params(uint32_t n_screen_id, int n_layer_id) {
  // Builds the arguments for the two detail queries in the order their builders take them: device,
  // screen and, if n_layer_id is not negative, layer. poll_params(3, -1) gives two items, and
  // poll_params(3, 5) gives three. The device id sent is 0.
  mio_json_ptr p_list(mio_json_createarray());
  cJSON* p_dev = driver_value_item(0, 0, "deviceId");
  if (!p_list || !p_dev || !cJSON_AddNumberToObject(p_dev, "is_key", 1)) {
    // p_dev has no owner until it is added below. Later failures can simply return, since p_list
    // frees what it already holds.
    mio_json_delete(p_dev);
    return nullptr;
  }
  mio_json_additemtoarray(p_list.get(), p_dev);
  cJSON* p_screen = driver_value_item(0, n_screen_id, "screenId");
  if (!p_screen) return nullptr;
  mio_json_additemtoarray(p_list.get(), p_screen);
  if (n_layer_id >= 0) {
    cJSON* p_layer = driver_value_item(0, n_layer_id, "layerId");
    if (!p_layer) return nullptr;
    mio_json_additemtoarray(p_list.get(), p_layer);
  }
  return p_list.release();
}

// The reply object of a query result: element 0 of its first entry's "val".
int32_t reply_object(const cJSON* p_result, const cJSON** p_out) {
  // The result list comes from copied_entry in the whole-reply form, so "val" is the complete
  // reply array and its first element is the object with the data. The pointer returned is valid
  // as long as p_result.
  const cJSON* p_val = mio_json_getobjectitem(mio_json_getarrayitem(p_result, 0), "val");
  if (!p_val) return ORDER_ERR_NULL;
  if (!cJSON_IsArray(p_val)) {
    LOGE(LOG_DEVICE, "p_arg_data_0->type not cJSON_Array");
    return ORDER_ERR_NOT_ARRAY;
  }
  *p_out = mio_json_getarrayitem(p_val, 0);
  return *p_out ? 0 : ORDER_ERR_NULL;
}

// The low 8 bits of a member's number into *p_field; false when missing.
bool store_byte(const cJSON* p_object, const char* p_key, uint8_t* p_field) {
  // A number of 300 is stored as 44. When the member is missing or no number, *p_field keeps the
  // value of the previous poll, so a gap in the answer does not look like a change.
  const cJSON* p = mio_json_getobjectitem(p_object, p_key);
  if (!cJSON_IsNumber(p)) return false;
  *p_field = static_cast<uint8_t>(int_of(p));
  return true;
}

// Writes the polled state into the watch record and leaves the _old bytes alone, so the report can
// compare the two afterwards.
int32_t read_screen(const cJSON* p_result, device_splice_screen_data_t* p_screen) {
  const cJSON* p_obj = nullptr;
  int32_t n_ret = reply_object(p_result, &p_obj);
  if (n_ret < 0) return n_ret;
  static const char* const kMembers[] = {"Freeze", "Ftb", "Bkg", "OsdImage", "Osd", "screen3D", "screenHDR",
                                         "brightness"};
  // All eight members must exist before anything is written; otherwise the record stays as it was.
  // The loop below is more lenient and skips a member whose inner number is missing.
  for (const char* p_key : kMembers)
    if (!mio_json_getobjectitem(p_obj, p_key)) return ORDER_ERR_NULL;
  // One row per member with its inner key, target byte and message. A null target marks "Ftb",
  // which needs the inversion and is handled apart.
  struct {
    const char* p_key;
    const char* p_inner;
    uint8_t* p_field;
    const char* p_missing;
  } rows[] = {
      {"Freeze", "enable", &p_screen->n_freeze_enable, "p_Freeze is null"},
      {"Ftb", "enable", nullptr, "p_Ftb is null"},
      {"Bkg", "enable", &p_screen->n_bkg_enable, "p_Bkg is null"},
      {"OsdImage", "enable", &p_screen->n_osd_image_enable, "p_OsdImage is null"},
      {"Osd", "enable", &p_screen->n_osd_enable, "p_Osd is null"},
      {"screen3D", "enable", &p_screen->n_screen3D_enable, "p_screen3D is null"},
      {"screenHDR", "hdrEn", &p_screen->n_screenHDR_enable, "p_screenHDR is null"},
  };
  for (auto& r : rows) {
    const cJSON* p_inner = mio_json_getobjectitem(mio_json_getobjectitem(p_obj, r.p_key), r.p_inner);
    if (!cJSON_IsNumber(p_inner)) {
      LOGE(LOG_DEVICE, "%s", r.p_missing);
      // The byte keeps the value of the last poll, and the other members are still read.
      continue;
    }
    // Fade to black is kept in the system's sense: the inverse of the
    // splicer's whole flag.
    if (!r.p_field)
      p_screen->n_ftb_enable = int_of(p_inner) == 0 ? 1 : 0;
    else
      *r.p_field = static_cast<uint8_t>(int_of(p_inner));
  }
  // "brightness" is a plain number without an inner object, which is why it is not among the rows.
  store_byte(p_obj, "brightness", &p_screen->n_brightness);
  LOGI(LOG_DEVICE,
       "screenId:%d n_freeze_enable:%d n_ftb_enable:%d n_bkg_enable:%d n_osd_image_enable:%d n_osd_enable:%d "
       "n_screen3D_enable:%d n_screenHDR_enable:%d n_brightness:%d",
       static_cast<int>(p_screen->n_screen_id), p_screen->n_freeze_enable, p_screen->n_ftb_enable,
       p_screen->n_bkg_enable, p_screen->n_osd_image_enable, p_screen->n_osd_enable, p_screen->n_screen3D_enable,
       p_screen->n_screenHDR_enable, p_screen->n_brightness);
  return 0;
}

// Reads the seven source members of a layer. Without "source" nothing is written and the cycle is
// ended by the caller; a single missing member is logged, and its byte keeps the earlier value.
int32_t read_layer(const cJSON* p_result, uint32_t n_screen_id, splice_layer_info_t* p_layer) {
  const cJSON* p_obj = nullptr;
  int32_t n_ret = reply_object(p_result, &p_obj);
  if (n_ret < 0) return n_ret;
  const cJSON* p_source = mio_json_getobjectitem(p_obj, "source");
  if (!p_source) return ORDER_ERR_NULL;
  struct {
    const char* p_key;
    uint8_t* p_field;
  } rows[] = {{"sourceType", &p_layer->sourceType}, {"cropId", &p_layer->cropId},
              {"inputId", &p_layer->inputId},       {"interfaceType", &p_layer->interfaceType},
              {"templateId", &p_layer->templateId}, {"slotId", &p_layer->slotId},
              {"streamId", &p_layer->streamId}};
  for (auto& r : rows)
    if (!store_byte(p_source, r.p_key, r.p_field)) LOGE(LOG_DEVICE, "%s is null", r.p_key);
  LOGI(LOG_DEVICE,
       "screenId:%d n_layer_id:%d sourceType:%d cropId:%d inputId:%d interfaceType:%d templateId:%d slotId:%d "
       "streamId:%d",
       static_cast<int>(n_screen_id), p_layer->n_layer_id, p_layer->sourceType, p_layer->cropId, p_layer->inputId,
       p_layer->interfaceType, p_layer->templateId, p_layer->slotId, p_layer->streamId);
  return 0;
}

// One synchronous query of the cycle; *p_result gets its result list.
int32_t poll_query(device_bind_iter_t it, uint32_t n_cmd_id, cJSON* p_params, mio_json_ptr* p_result) {
  // The parameters stay with the caller. The result list is put into *p_result even when the query
  // failed, so whatever the engine returned is freed, and an earlier list held there is freed too.
  cJSON* p_raw = nullptr;
  const int32_t n_ret =
      driver_frame_poll(it, SPLICE_CMD_QUERY, n_cmd_id, SPLICE_POLL_TIMEOUT_MS, p_params, &p_raw);
  p_result->reset(p_raw);
  return n_ret;
}

// The cycle with the lock held.
int32_t poll_cycle(device_bind_iter_t it) {
  // A list applied without an item for this splicer replaces its orders by
  // none: read before the application flag, acted on only between them.
  const uint8_t n_clear = clear_flag(*it);
  if (init_flag_raised()) return 0;
  // Here the watch record is emptied and kept, and the flag is lowered last. The cycle sends no
  // query; the next one starts from the empty record.
  if (n_clear == 1) {
    order_monitor_data_release(it);
    if (watch_record(it)) watch_record(it)->screen_info.clear();
    lower_clear_flag(*it);
    heap_trim();
    LOGI(LOG_DEVICE, "clear screen info...");
    return 0;
  }
  int32_t n_ret = order_monitor_poll_check(it);
  // An offline device is an expected state and gets an information line, while other failures are
  // logged as errors. Both end the cycle before a query is sent.
  if (n_ret == ORDER_ERR_OFFLINE) {
    LOGI(LOG_DEVICE, "p_device_iter->b_online_state is %d", static_cast<int>(it->b_online_state));
    return n_ret;
  }
  if (n_ret < 0) {
    LOGE(LOG_DEVICE, "error code %d", n_ret);
    return n_ret;
  }
  // The record can be missing if no order has been applied since the start or the last release.
  if (!watch_record(it)) {
    it->p_monitor_info = new (std::nothrow) device_splice_monitor_data_t();
    if (!watch_record(it)) {
      LOGE(LOG_DEVICE, "error code %d", -1);
      return -1;
    }
  }
  device_splice_monitor_data_t* p_record = watch_record(it);
  // Nothing is watched, so neither queries nor a report are needed.
  if (p_record->screen_info.empty()) {
    LOGI(LOG_DEVICE, "p_monitor_info->screen_info.size() = 0");
    return 0;
  }
  LOGI(LOG_DEVICE, "p_monitor_info->screen_info.size() = %d", static_cast<int>(p_record->screen_info.size()));
  // Taken by reference, because read_screen and read_layer write the answers straight into the
  // record.
  for (device_splice_screen_data_t& st_screen : p_record->screen_info) {
    // A cycle cut short here sends no report. What was already read stays in the record with its
    // _old values unchanged, so a later complete cycle can still report the difference.
    if (init_flag_raised()) return n_ret;
    mio_json_ptr p_params(poll_params(st_screen.n_screen_id, -1));
    if (!p_params) {
      LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
      return ORDER_ERR_NO_MEMORY;
    }
    LOGI(LOG_DEVICE, "screenId:%d n_cmd_type:%d n_cmd_id:%d", static_cast<int>(st_screen.n_screen_id),
         SPLICE_CMD_QUERY, SPLICE_QUERY_SCREEN_DETAIL);
    mio_json_ptr p_result;
    n_ret = poll_query(it, SPLICE_QUERY_SCREEN_DETAIL, p_params.get(), &p_result);
    // Success without a result list leaves the screen's values as they are and goes on to its
    // layers.
    if (n_ret == 0 && p_result) {
      const int32_t n_read = read_screen(p_result.get(), &st_screen);
      // An answer that cannot be read ends the whole cycle without a report, unlike a query that
      // failed, which costs just this screen.
      if (n_read < 0) {
        LOGE(LOG_DEVICE, "error code %d", n_read);
        return n_read;
      }
    }
    // Freed before the layer queries, so the answer for the screen does not occupy memory while
    // they run.
    p_result.reset();
    p_params.reset();
    heap_trim();
    // If the screen did not answer, its layers are not asked either, which saves up to one timeout
    // per layer. The next screen is still tried.
    if (n_ret < 0) {
      LOGE(LOG_DEVICE, "order_monitor_data_send_data error n_ret:%d", n_ret);
      continue;
    }
    for (splice_layer_info_t& st_layer : st_screen.layer_info) {
      if (init_flag_raised()) return n_ret;
      // The layer id is an unsigned 16-bit number, so as an int it is never negative and the third
      // item is included.
      p_params.reset(poll_params(st_screen.n_screen_id, st_layer.n_layer_id));
      if (!p_params) {
        LOGE(LOG_DEVICE, "error code %d", ORDER_ERR_NO_MEMORY);
        return ORDER_ERR_NO_MEMORY;
      }
      LOGI(LOG_DEVICE, "screenId:%d layerId:%d n_cmd_type:%d n_cmd_id:%d", static_cast<int>(st_screen.n_screen_id),
           static_cast<int>(st_layer.n_layer_id), SPLICE_CMD_QUERY, SPLICE_QUERY_LAYER_DETAIL);
      n_ret = poll_query(it, SPLICE_QUERY_LAYER_DETAIL, p_params.get(), &p_result);
      if (n_ret == 0) {
        if (!p_result) {
          LOGE(LOG_DEVICE, "st_pack_data.p_result_data is null");
        } else {
          const int32_t n_read = read_layer(p_result.get(), st_screen.n_screen_id, &st_layer);
          // As for the screen, an unreadable answer ends the cycle before the report.
          if (n_read < 0) {
            LOGE(LOG_DEVICE, "error code %d", n_read);
            return n_read;
          }
        }
      }
      p_result.reset();
      p_params.reset();
      heap_trim();
      // A failed layer query is logged and the next layer follows. The layer keeps its previous
      // values.
      if (n_ret < 0) LOGE(LOG_DEVICE, "order_monitor_data_send_data error n_ret:%d", n_ret);
    }
  }
  // Runs once after all screens, also when single queries failed: values that were not refreshed
  // equal the last poll and cause no false change. The cycle returns the code of its last query
  // and not that of the report.
  monitor_data_process_func_splice(it);
  return n_ret;
}

}  // namespace

// Called with 1 it releases the device's watch data; with any other value it runs one poll cycle.
// Both parts hold the mutex that applying an order uses.
int32_t device_monitor_process_func_splice(device_bind_iter_t p_device_iter, uint32_t n_operate_type) {
  LOGI(LOG_DEVICE, "start");
  int32_t n_ret;
  if (n_operate_type == 1) {
    std::lock_guard<std::mutex> g(g_splice_init_monitor_lock);
    // The next list the operator posts is applied even with the same md5.
    order_monitor_md5_replace("");
    // The stored orders go first, then the watch record, all under the lock, so no cycle can see
    // one without the other.
    order_monitor_data_release(p_device_iter);
    delete watch_record(p_device_iter);
    // Set to null so that watch_record reports no record; a later order or cycle then allocates a
    // new one. Deleting a record that was already null has no effect.
    p_device_iter->p_monitor_info = nullptr;
    heap_trim();
    // A release returns ORDER_ERR_OFFLINE even though it succeeded, so the caller must not take
    // this code for a failed release.
    n_ret = ORDER_ERR_OFFLINE;
  } else {
    LOGI(LOG_DEVICE, "vi_id:%s deviceId:%d", p_device_iter->str_vi_device_id.c_str(),
         static_cast<int>(p_device_iter->n_device_id));
    // Asked before the lock is requested, so a cycle does not queue up for the mutex while a list
    // is being applied. poll_cycle asks again under the lock, because the flag may go up while
    // this thread waits.
    if (init_flag_raised()) {
      n_ret = 0;
    } else {
      std::lock_guard<std::mutex> g(g_splice_init_monitor_lock);
      n_ret = poll_cycle(p_device_iter);
    }
  }
  LOGI(LOG_DEVICE, "end ret :%d", n_ret);
  return n_ret;
}

namespace {

// The entries are positional: send, get, monitor, unpack, online probe, order intake. Functions
// with equal signatures could be exchanged here without a compiler error.
constexpr order_driver_ops_t kSpliceOps = {
    pack_send_data_func_splice,         get_data_process_func_splice,
    device_monitor_process_func_splice, unpack_process_func_splice,
    device_state_monitor_process_func_splice, device_monitor_order_init_process_func_splice};

// All listed models share one set of functions, so a model that speaks the same commands needs a
// row here and no code.
constexpr order_driver_model_t kSpliceModels[] = {
    {0x720D, &kSpliceOps}, {0x750B, &kSpliceOps}, {0x750A, &kSpliceOps}, {0x750E, &kSpliceOps},
    {0x751E, &kSpliceOps}, {0x751F, &kSpliceOps}, {0x7520, &kSpliceOps}, {0x7513, &kSpliceOps},
    {0x750F, &kSpliceOps}, {0x7511, &kSpliceOps}, {0x7512, &kSpliceOps}, {0x7521, &kSpliceOps},
    {0x7522, &kSpliceOps}, {0x751C, &kSpliceOps}, {0x751D, &kSpliceOps}, {0x7530, &kSpliceOps},
    {0x752A, &kSpliceOps}, {0x7519, &kSpliceOps}, {0x751A, &kSpliceOps}, {0x751B, &kSpliceOps},
};

}  // namespace

// A const object at namespace scope is local to its file by default; extern gives it the external
// linkage that other parts of the program need to refer to it.
extern const order_driver_t order_driver_splice = order_driver("video splicer", kSpliceModels);

// ---- the test model (test hooks only) ----

namespace {

// The commands that have no row, under (type, id)s of their own: tests
// reach them through a splicer test model; the shipped table stays as it is.
const match_command_t kSpliceTestTable[] = {
    {100, 0, splice_pack_get_device_state_func_default, splice_unpack_get_device_state_func_default},
    {100, 1, splice_pack_get_slot_info_func_default, splice_unpack_get_slot_info_func_default},
    {100, 2, splice_pack_get_interfaceInfo_info_func_default, splice_unpack_get_interfaceInfo_info_func_default},
    {101, 0, splice_pack_layer_create_func_default, splice_unpack_layer_create_func_default},
    {101, 1, splice_pack_layer_close_func_default, splice_unpack_layer_close_func_default},
    {101, 2, splice_pack_factory_reset_func_default, splice_unpack_factory_reset_func_default},
    {102, 0, splice_pack_set_layer_Info_func_default, splice_unpack_set_layer_Info_func_default},
    {102, 1, splice_pack_layer_order_ctl_func_default, splice_unpack_layer_order_ctl_func_default},
    {102, 2, splice_pack_set_layer_flip_func_default, splice_unpack_set_layer_flip_func_default},
    {102, 3, splice_pack_creat_source_corp_func_default, splice_unpack_creat_source_corp_func_default},
    {103, 0, splice_pack_mvr_layer_creat_func_default, splice_unpack_mvr_layer_creat_func_default},
    {103, 1, splice_pack_mvr_layer_del_func_default, splice_unpack_mvr_layer_del_func_default},
    {103, 2, splice_pack_mvr_layer_move_func_default, splice_unpack_mvr_layer_move_func_default},
    {104, 0, splice_pack_set_screen_quality_func_default, splice_unpack_set_screen_quality_func_default},
    {104, 1, splice_pack_set_all_screen_quality_func_default, splice_unpack_set_all_screen_quality_func_default},
    {104, 2, splice_pack_screen_brightness_curing_func_default, splice_unpack_screen_brightness_curing_func_default},
    {105, 0, splice_pack_set_ipc_mode_func_default, splice_unpack_set_ipc_mode_func_default},
    {105, 1, splice_pack_pan_tilt_ctl_func_default, splice_unpack_pan_tilt_ctl_func_default},
    {105, 2, splice_pack_creat_ipc_source_func_default, splice_unpack_creat_ipc_source_func_default},
    {105, 3, splice_pack_ipc_source_del_func_default, splice_unpack_ipc_source_del_func_default},
    {106, 0, splice_pack_creat_splice_source_func_default, splice_unpack_creat_splice_source_func_default},
    {106, 1, splice_pack_splice_source_del_func_default, splice_unpack_splice_source_del_func_default},
    {107, 0, splice_pack_get_preset_info_func_default, splice_unpack_get_preset_info_func_default},
    {107, 1, splice_pack_preset_creat_func_default, splice_unpack_preset_creat_func_default},
    {107, 2, splice_pack_preset_del_func_default, splice_unpack_preset_del_func_default},
};

// Has the same settings as the shipped frame and differs in name and table.
constexpr driver_frame_t kSpliceTestFrame = splice_frame("video splicer test model", kSpliceTestTable);

// Mirrors the shipped send function without the log line on a null list. The table is the
// difference: types 100 to 107 are found here, and the shipped commands are not.
int32_t splice_test_send(send_pack_data_t* p_pack, mio_json* p_in_data, uint32_t n_index) {
  if (!p_in_data) return ORDER_ERR_NULL;
  return driver_frame_send_wait(kSpliceTestFrame, p_pack, p_in_data, n_index);
}
int32_t splice_test_get(send_pack_data_t* p_pack, mio_json* p_in_data) {
  return driver_frame_get(kSpliceTestFrame, p_pack, p_in_data);
}
// Uses the test table as well, since an answer has to be parsed by the row that built the request.
int32_t splice_test_unpack(send_pack_iter_t p_send_pack, recv_pack_iter_t p_unpack) {
  return driver_frame_unpack(kSpliceTestFrame, p_send_pack, p_unpack);
}

// The null entries stand for the monitor, the online probe and the order intake, so the test model
// offers sending, reading and parsing alone.
constexpr order_driver_ops_t kSpliceTestOps = {splice_test_send, splice_test_get, nullptr,
                                               splice_test_unpack, nullptr,         nullptr};
constexpr order_driver_model_t kSpliceTestModels[] = {{SPLICE_TEST_MODEL, &kSpliceTestOps}};

}  // namespace

// Declared like the shipped driver, with extern for external linkage, but with the single model
// SPLICE_TEST_MODEL.
extern const order_driver_t order_driver_splice_test = order_driver("video splicer test model", kSpliceTestModels);
