// Control_Module: the common base of the state singletons. Holds the unit's
// device description (read once at start-up from the description XML),
// reads the self-test descriptions and carries the JSON persistence that
// every configuration file goes through.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <sys/types.h>

#include "sdk_platform.h"

struct cJSON;
class cached_file_once;

#define CONTROL_MODULE_SLOT_INFO_NUM 10
#define CONTROL_MODULE_SLOT_XML_INFO_NUM 7

// Result for a description XML file that cannot be opened or parsed.
#define XML_FILE_ERROR (-1001)

// Mode for files that hold a password or a token: readable and writable by
// the service's own user only. Pass it to read_data_from_json and
// write_data_to_json for such files.
#define JSON_FILE_MODE_PRIVATE ((mode_t)0600)

// Results of write_data_to_json.
#define JSON_WRITE_OK 0
#define JSON_WRITE_ERR_ARG (-1)      // null tree or path
#define JSON_WRITE_ERR_PRINT (-2)    // the tree could not be turned into text
#define JSON_WRITE_ERR_CREATE (-3)   // no temporary file in the target folder
#define JSON_WRITE_ERR_WRITE (-4)    // writing or syncing the new content failed
#define JSON_WRITE_ERR_RENAME (-5)   // the new content could not replace the file

// What a stored file must hold to be used. A file that parses but fails its
// shape counts as unreadable: reading falls back as for a damaged file.
using json_shape_fn = bool (*)(const cJSON* p_json);
bool json_shape_array(const cJSON* p_json);
bool json_shape_object(const cJSON* p_json);

// One member a stored record is checked for: a present member must be of
// its kind, a required one must be present too.
struct json_member_rule {
  enum kind_e { ARRAY, OBJECT, STRING, NUMBER };
  const char* p_key;
  kind_e e_kind;
  bool b_required;
};
// An object whose members fit the rules (keys looked up as the JSON helpers do).
bool json_members_fit(const cJSON* p_json, std::initializer_list<json_member_rule> rules);

typedef struct slot_info_stru_t {
  bool e_state;                           // slot in use
  slot_specification_t* p_specification;  // the slot card's description
} slot_info_t;

typedef struct slot_xml_info_stru_t {
  slot_specification_t st_specification;
} slot_xml_info_t;

typedef struct device_xml_info_stru_t {
  device_specification_t st_specification;
} device_xml_info_t;

// Self-test description of one card model.
#define SELFTEST_ITEM_MAX 12
#define SELFTEST_ID_MAX 10
#define SELFTEST_KEY_MAX 30
#define SELFTEST_TEXT_LEN 255   // 254 characters and the terminating NUL

typedef struct device_selftest_keyid_stru_t {
  uint32_t n_keyidnum;                  // 1 once filled
  uint32_t n_keyid;
  char n_keyname[SELFTEST_TEXT_LEN];
  char n_value[SELFTEST_TEXT_LEN];      // measured value, filled by the self-test
  uint32_t n_value_len;
  uint32_t n_key_type;                  // 0: numeric with bounds, else compared with arr_normal
  uint32_t n_key_level;
  char arr_brief[SELFTEST_TEXT_LEN];
  uint32_t n_max;
  uint32_t n_min;
  char arr_normal[SELFTEST_TEXT_LEN];
  uint32_t n_type;
} device_selftest_keyid_arr_t, device_selftest_keyid_t;

typedef struct device_selftest_id_stru_t {
  uint32_t n_idnum;                     // 1 once filled
  uint32_t n_id;
  device_selftest_keyid_arr_t key_arr[SELFTEST_KEY_MAX];
  uint32_t keyid_length;
} device_selftest_id_arr_t, device_selftest_id_t;

typedef struct device_selftest_itemid_stru_t {
  uint32_t n_itemidnum;                 // 1 once filled
  uint32_t n_item_id;
  device_selftest_id_arr_t id_arr[SELFTEST_ID_MAX];
  uint32_t id_length;
} device_selftest_item_arr_t, device_selftest_itemid_t;

typedef struct device_selftest_arr_num_stru_t {
  device_selftest_item_arr_t p_data[SELFTEST_ITEM_MAX];
  uint32_t length;
} device_selftest_arr_num_t;

class Control_Module {
 public:
  Control_Module() = default;
  ~Control_Module() = default;
  Control_Module(const Control_Module&) = delete;
  Control_Module& operator=(const Control_Module&) = delete;

  static Control_Module* get_instance();

  // Reads the device description; 0 or XML_FILE_ERROR (logged).
  int init();
  // Reads "/usr/process/etc/sdk_config/device/kpx_29214.xml" (under the
  // board root) into st_device_xml_info, starting from zeros.
  int get_xml_info();

  device_xml_info_t* get_device_xml_info() { return &st_device_xml_info; }
  slot_info_t* get_slot_info() { return &st_slot_info[0]; }
  slot_xml_info_t* get_slot_xml_info() { return &st_slot_xml_info[0]; }

  // Reads "kpx_<model>_autotest.xml" of the self-test folder into the
  // caller's zero-filled record. 0, -1 for a null record, XML_FILE_ERROR.
  int selftest_item_from_xml(uint32_t n_modelid, device_selftest_arr_num_t* p_device_selftest);

  // JSON persistence. Paths are the system's absolute paths (for example
  // "/userdata/iot/conf/device/device.json"); they are resolved under the
  // board root here, so callers never call board_path for them.
  //
  // Reading: the main file, else the backup, else the default (null: none).
  // A file counts when it parses and fits shape (null: any JSON). The file
  // that served is copied over the main file. A main file or backup that is
  // there but unusable is moved aside to "<file>.bad" (so no later write
  // turns it into the backup), and one ERROR line names what failed and
  // what served instead; a plain missing main file falls back silently
  // only to the default. Returns a tree the caller frees, or null. n_mode
  // (0: keep the modes of the files) is the mode a copied main file gets;
  // pass JSON_FILE_MODE_PRIVATE for files holding a password or a token.
  cJSON* read_data_from_json(const char* file_path, const char* file_bak_path,
                             const char* file_default_path, mode_t n_mode = 0,
                             json_shape_fn shape = nullptr);
  // Removes the temporary files that interrupted writes and copies left
  // beside the stored files (start-up, before anything writes), but for
  // the cached project file named by cached. The count.
  static int sweep_stale_temps(cached_file_once& cached);
  // Writing: the old main file becomes the backup, then the new content is
  // written to a temporary file beside the main one, synced and renamed
  // over it, so the main file always holds either the old or the new
  // content. Both files get n_mode, or when it is 0 the mode of the main
  // file they replace (0644 for a new file). 0, or a negative JSON_WRITE_ERR_*.
  // The tree stays the caller's. Writers of one file must serialise
  // themselves; different files may be written at once.
  int write_data_to_json(cJSON* p_json, const char* file_path, const char* file_bak_path,
                         mode_t n_mode = 0);

  // The same synced temporary file and rename for a text that is the
  // whole new content (no backup; n_mode as above). 0, or JSON_WRITE_ERR_*.
  int write_text_to_file(const char* p_text, size_t n_len, const char* file_path, mode_t n_mode = 0);
  // Writes the text to an open file and syncs it, every byte checked
  // (through the seam below). 0, or JSON_WRITE_ERR_ARG / _WRITE.
  static int write_text_to_fd(int fd, const char* p_text, size_t n_len);

  // File-layer seam for tests: replaces write(2) for the persistence's file
  // writes (null restores it).
  using file_write_fn = ssize_t (*)(int fd, const void* buf, size_t len);
  static void set_file_write_hook(file_write_fn fn);

 private:
  slot_info_t st_slot_info[CONTROL_MODULE_SLOT_INFO_NUM]{};
  slot_xml_info_t st_slot_xml_info[CONTROL_MODULE_SLOT_XML_INFO_NUM]{};
  device_xml_info_t st_device_xml_info{};
};
