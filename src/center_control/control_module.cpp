#include "control_module.h"

#include <dirent.h>
#include <fcntl.h>
#include "heap_trim.h"
#include <mxml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "board_root.h"
#include "device/cloud.h"
#include "mio_file.h"
#include "mio_json.h"
#include "sdk_log.h"

namespace {

const char* const DEVICE_XML_PATH = "/usr/process/etc/sdk_config/device/kpx_29214.xml";
const char* const SELFTEST_XML_DIR = "/usr/process/etc/sdk_config/autotest";
const mode_t NEW_FILE_MODE = 0644;

std::atomic<Control_Module::file_write_fn> g_file_write_hook{nullptr};

// Attribute values are read like atoi: leading digits, 0 when there are none.
uint32_t xml_decimal(const char* text) {
  if (text == nullptr) return 0;
  long v = strtol(text, nullptr, 10);
  if (v > INT_MAX) v = INT_MAX;
  if (v < INT_MIN) v = INT_MIN;
  return static_cast<uint32_t>(static_cast<int>(v));
}

void xml_text(char* dst, size_t size, const char* text) {
  if (text == nullptr) return;
  snprintf(dst, size, "%s", text);
}

void xml_error(const char* message) { LOGE(LOG_XML, "%s", message); }

// Loads a description file; nullptr when it cannot be opened or parsed.
mxml_node_t* xml_load(const std::string& path) {
  mxmlSetErrorCallback(xml_error);
  FILE* fp = fopen(path.c_str(), "r");
  if (fp == nullptr) return nullptr;
  mxml_node_t* tree = mxmlLoadFile(nullptr, fp, MXML_OPAQUE_CALLBACK);
  fclose(fp);
  return tree;
}

// The first element `name` in the document, the root element included.
mxml_node_t* xml_find(mxml_node_t* tree, const char* name) {
  const char* root = mxmlGetElement(tree);
  if (root != nullptr && strcmp(root, name) == 0) return tree;
  return mxmlFindElement(tree, tree, name, nullptr, nullptr, MXML_DESCEND);
}

// Walks the direct children of a container from its first element `name`
// that carries `attr`, calling fn for every node with that attribute.
// The walk includes the container's last child.
template <typename Fn>
void xml_walk(mxml_node_t* container, const char* name, const char* attr, Fn fn) {
  mxml_node_t* node = mxmlFindElement(container, container, name, attr, nullptr, MXML_DESCEND_FIRST);
  for (; node != nullptr; node = mxmlGetNextSibling(node)) {
    const char* value = mxmlElementGetAttr(node, attr);
    if (value != nullptr) fn(node, value);
  }
}

ssize_t file_write(int fd, const void* buf, size_t len) {
  Control_Module::file_write_fn hook = g_file_write_hook.load();
  return hook != nullptr ? hook(fd, buf, len) : ::write(fd, buf, len);
}

int write_all(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = file_write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

std::string folder_of(const std::string& path) {
  size_t pos = path.rfind('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

void sync_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// A data partition may start empty and an imported configuration may lack
// a folder: a store makes the folder it writes into.
void make_folder(const std::string& folder) {
  if (!mio_directoryexist(folder.c_str()) && mio_createdirectory(folder.c_str()) != 0)
    LOGE(LOG_TRIGGER, "cannot create the folder %s (%s)", folder.c_str(), strerror(errno));
}

// Puts src's content over dst (atomically, by the file helper); a private
// mode is applied to the copy afterwards.
void restore_copy(const std::string& src, const std::string& dst, mode_t n_mode) {
  make_folder(folder_of(dst));
  if (mio_copyfile(src.c_str(), dst.c_str()) != 0) {
    LOGE(LOG_TRIGGER, "copy %s to %s failed", src.c_str(), dst.c_str());
    return;
  }
  if (n_mode != 0) chmod(dst.c_str(), n_mode);
}

}  // namespace

Control_Module* Control_Module::get_instance() {
  static Control_Module instance;
  return &instance;
}

int Control_Module::init() {
  int ret = get_xml_info();
  if (ret < 0) LOGE(LOG_INIT, "error code %d", ret);
  return ret;
}

int Control_Module::get_xml_info() {
  memset(&st_device_xml_info, 0, sizeof(st_device_xml_info));
  const std::string str_xml = board_path(DEVICE_XML_PATH);
  mxml_node_t* tree = xml_load(str_xml);
  if (tree == nullptr) {
    LOGE(LOG_XML, "error code %d", XML_FILE_ERROR);
    LOGE(LOG_XML, "cannot read the device description %s", str_xml.c_str());
    return XML_FILE_ERROR;
  }

  device_specification_t* spec = &st_device_xml_info.st_specification;
  struct group_t {
    const char* name;
    subcard_map* map;
    const char* slot_line;
    const char* support_line;
  };
  const group_t groups[] = {
      {"MixCardSlots", &spec->st_slot_map.st_mix, "mixcard max num %d", "MixCardSlots support num %d"},
      {"BackCardSlots", &spec->st_slot_map.st_backcard, "backCard max num %d", "BackCardSlots support num %d"},
      {"MainControlCardSlots", &spec->st_slot_map.st_maincard, "mainctl max num %d",
       "MainControlCardSlots support num %d"},
  };

  for (const group_t& g : groups) {
    mxml_node_t* group = xml_find(tree, g.name);
    if (group == nullptr) {
      LOGI(LOG_XML, "%s is null", g.name);
      continue;
    }
    xml_walk(group, "Slot", "Index", [&](mxml_node_t*, const char* value) {
      if (g.map->n_num >= SDK_SUBCARD_MAP_MAX) {
        LOGE(LOG_XML, "%s: more than %d slots, slot %s ignored", g.name, SDK_SUBCARD_MAP_MAX, value);
        return;
      }
      uint32_t index = xml_decimal(value);
      LOGI(LOG_XML, "%d", static_cast<int>(index));
      g.map->n_slot[g.map->n_num++] = index;
    });
    LOGI(LOG_XML, g.slot_line, static_cast<int>(g.map->n_num));
    spec->n_card_num_max += g.map->n_num;
  }

  for (const group_t& g : groups) {
    mxml_node_t* group = xml_find(tree, g.name);
    // The first "Subcards" after the group's start, so a group without its
    // own takes the next group's.
    mxml_node_t* subcards =
        group != nullptr ? mxmlFindElement(group, tree, "Subcards", nullptr, nullptr, MXML_DESCEND) : nullptr;
    if (subcards == nullptr) {
      LOGI(LOG_XML, "%s is null", g.name);
      continue;
    }
    xml_walk(subcards, "Subcard", "ModelId", [&](mxml_node_t*, const char* value) {
      if (g.map->n_subcard_num >= SDK_SUBCARD_MAP_MAX) {
        LOGE(LOG_XML, "%s: more than %d sub-cards, model %s ignored", g.name, SDK_SUBCARD_MAP_MAX, value);
        return;
      }
      g.map->n_subcard[g.map->n_subcard_num++] = xml_decimal(value);
    });
    LOGI(LOG_XML, g.support_line, static_cast<int>(g.map->n_subcard_num));
    spec->n_card_type_max += g.map->n_subcard_num;
  }

  LOGI(LOG_XML, "card max %d  card type num %d", static_cast<int>(spec->n_card_num_max),
       static_cast<int>(spec->n_card_type_max));
  mxmlDelete(tree);
  return 0;
}

int Control_Module::selftest_item_from_xml(uint32_t n_modelid, device_selftest_arr_num_t* p_device_selftest) {
  LOGI(LOG_XML, "start");
  if (p_device_selftest == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1);
    LOGI(LOG_XML, "end");
    return -1;
  }

  char name[255];
  snprintf(name, sizeof(name), "%s/kpx_%u_autotest.xml", SELFTEST_XML_DIR, n_modelid);
  LOGI(LOG_XML, "%s", name);
  mxml_node_t* tree = xml_load(board_path(name));
  if (tree == nullptr) {
    LOGE(LOG_XML, "error code %d", XML_FILE_ERROR);
    LOGI(LOG_XML, "end");
    return XML_FILE_ERROR;
  }

  mxml_node_t* list = xml_find(tree, "SelfTestLists");
  if (list == nullptr) {
    LOGI(LOG_XML, "selftest_list is null");
  } else {
    device_selftest_arr_num_t* rec = p_device_selftest;
    uint32_t i = 0, j = 0, k = 0;
    bool items_full = false;
    bool group_dropped = false;  // id group beyond the record: its keys are dropped too
    mxml_node_t* item = mxmlFindElement(list, list, "ITEM", "itemId", nullptr, MXML_DESCEND_FIRST);
    for (; item != nullptr && !items_full; item = mxmlGetNextSibling(item)) {
      const char* item_id = mxmlElementGetAttr(item, "itemId");
      if (item_id != nullptr) {
        if (rec->length != 0) {
          if (i + 1 >= SELFTEST_ITEM_MAX) {
            LOGE(LOG_XML, "more than %d items, the rest is ignored", SELFTEST_ITEM_MAX);
            items_full = true;
            break;
          }
          i++;
        }
        rec->p_data[i].n_item_id = xml_decimal(item_id);
        rec->p_data[i].n_itemidnum++;
        rec->length++;
        j = 0;
        group_dropped = false;
      }
      device_selftest_item_arr_t* it = &rec->p_data[i];

      mxml_node_t* idn = mxmlFindElement(item, item, "id", "Id", nullptr, MXML_DESCEND_FIRST);
      for (; idn != nullptr; idn = mxmlGetNextSibling(idn)) {
        const char* id = mxmlElementGetAttr(idn, "Id");
        if (id != nullptr) {
          if (it->id_length != 0) {
            if (j + 1 >= SELFTEST_ID_MAX) {
              if (!group_dropped) LOGE(LOG_XML, "item %u: more than %d id groups, the rest is ignored",
                                       it->n_item_id, SELFTEST_ID_MAX);
              group_dropped = true;
            } else {
              j++;
            }
          }
          if (!group_dropped) {
            it->id_arr[j].n_id = xml_decimal(id);
            it->id_arr[j].n_idnum++;
            it->id_length++;
            k = 0;
          }
        }
        if (group_dropped) continue;
        device_selftest_id_arr_t* grp = &it->id_arr[j];

        mxml_node_t* keyn = mxmlFindElement(idn, idn, "Item", "keyType", nullptr, MXML_DESCEND_FIRST);
        for (; keyn != nullptr; keyn = mxmlGetNextSibling(keyn)) {
          const char* key_type = mxmlElementGetAttr(keyn, "keyType");
          if (key_type == nullptr) continue;
          if (k >= SELFTEST_KEY_MAX) {
            LOGE(LOG_XML, "id %u: more than %d keys, key ignored", grp->n_id, SELFTEST_KEY_MAX);
            continue;
          }
          device_selftest_keyid_arr_t* key = &grp->key_arr[k];
          key->n_key_type = xml_decimal(key_type);
          key->n_key_level = xml_decimal(mxmlElementGetAttr(keyn, "keyLevel"));
          key->n_keyid = xml_decimal(mxmlElementGetAttr(keyn, "keyId"));
          xml_text(key->n_keyname, sizeof(key->n_keyname), mxmlElementGetAttr(keyn, "key"));
          xml_text(key->arr_brief, sizeof(key->arr_brief), mxmlElementGetAttr(keyn, "ShowBrief"));
          if (key->n_key_type == 0) {
            key->n_max = xml_decimal(mxmlElementGetAttr(keyn, "Max"));
            key->n_min = xml_decimal(mxmlElementGetAttr(keyn, "Min"));
          } else {
            xml_text(key->arr_normal, sizeof(key->arr_normal), mxmlElementGetAttr(keyn, "Normal"));
          }
          key->n_type = xml_decimal(mxmlElementGetAttr(keyn, "type"));
          key->n_keyidnum++;
          grp->keyid_length++;
          k++;
        }
      }
    }
  }
  mxmlDelete(tree);
  LOGI(LOG_XML, "end");
  return 0;
}

bool json_shape_array(const cJSON* p_json) { return mio_json_isarray(p_json); }
bool json_shape_object(const cJSON* p_json) { return mio_json_isobject(p_json); }

bool json_members_fit(const cJSON* p_json, std::initializer_list<json_member_rule> rules) {
  if (!mio_json_isobject(p_json)) return false;
  for (const json_member_rule& rule : rules) {
    const mio_json* p_item = mio_json_getobjectitem(p_json, rule.p_key);
    if (p_item == nullptr) {
      if (rule.b_required) return false;
      continue;
    }
    const bool b_fits = rule.e_kind == json_member_rule::ARRAY    ? mio_json_isarray(p_item)
                        : rule.e_kind == json_member_rule::OBJECT ? mio_json_isobject(p_item)
                        : rule.e_kind == json_member_rule::STRING ? mio_json_isstring(p_item)
                                                                  : mio_json_isnumber(p_item);
    if (!b_fits) return false;
  }
  return true;
}

namespace {

// One candidate of a read: absent, usable (tree set), or present but unusable.
struct stored_candidate {
  bool b_present = false;
  cJSON* p_tree = nullptr;
  const char* p_why = nullptr;
};

stored_candidate load_candidate(const std::string& path, json_shape_fn shape) {
  stored_candidate c;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return c;
  c.b_present = true;
  if (st.st_size == 0) {
    c.p_why = "empty";
    return c;
  }
  c.p_tree = mio_json_fromfile(path.c_str());
  if (c.p_tree == nullptr) {
    c.p_why = "not parsable";
  } else if (shape != nullptr && !shape(c.p_tree)) {
    mio_json_delete(c.p_tree);
    c.p_tree = nullptr;
    c.p_why = "wrong shape";
  }
  return c;
}

// A failed file is moved aside once (replacing an older one), so that no
// later write copies it over a good backup and it stays for inspection.
void keep_failed(const std::string& path) {
  const std::string bad = path + ".bad";
  if (rename(path.c_str(), bad.c_str()) != 0)
    LOGE(LOG_TRIGGER, "cannot keep %s as %s (%s)", path.c_str(), bad.c_str(), strerror(errno));
}

}  // namespace

cJSON* Control_Module::read_data_from_json(const char* file_path, const char* file_bak_path,
                                           const char* file_default_path, mode_t n_mode,
                                           json_shape_fn shape) {
  if (file_path == nullptr) return nullptr;
  const std::string main_path = board_path(file_path);
  std::string used = main_path;
  stored_candidate st_main = load_candidate(main_path, shape);
  cJSON* tree = st_main.p_tree;
  if (tree == nullptr) {
    // One error line tells what failed and what was used instead.
    std::string str_problem;
    if (st_main.b_present) {
      str_problem = std::string("stored file ") + file_path + " unusable (" + st_main.p_why + "), kept as " +
                    file_path + ".bad";
      keep_failed(main_path);
    }
    LOGI(LOG_TRIGGER, " config %s is null", file_path);
    if (file_bak_path != nullptr) {
      const std::string bak_path = board_path(file_bak_path);
      stored_candidate st_bak = load_candidate(bak_path, shape);
      tree = st_bak.p_tree;
      if (tree != nullptr) {
        LOGI(LOG_TRIGGER, "load bak file %s ", file_bak_path);
        restore_copy(bak_path, main_path, n_mode);
        used = bak_path;
        if (str_problem.empty()) str_problem = std::string("stored file ") + file_path + " missing";
        str_problem += std::string("; recovered from ") + file_bak_path;
      } else if (st_bak.b_present) {
        if (!str_problem.empty()) str_problem += "; ";
        str_problem += std::string("backup ") + file_bak_path + " unusable (" + st_bak.p_why + "), kept as " +
                       file_bak_path + ".bad";
        keep_failed(bak_path);
      }
    }
    if (tree == nullptr) {
      LOGI(LOG_TRIGGER, " bak %s is null", file_bak_path != nullptr ? file_bak_path : "(none)");
      if (file_default_path != nullptr) {
        const std::string default_path = board_path(file_default_path);
        stored_candidate st_default = load_candidate(default_path, shape);
        tree = st_default.p_tree;
        if (tree != nullptr) {
          LOGI(LOG_TRIGGER, "load default file %s ", file_default_path);
          restore_copy(default_path, main_path, n_mode);
          used = default_path;
          if (!str_problem.empty()) str_problem += std::string("; loaded default ") + file_default_path;
        } else if (st_default.b_present) {
          if (!str_problem.empty()) str_problem += "; ";
          str_problem += std::string("default ") + file_default_path + " unusable (" + st_default.p_why + ")";
        }
      }
      if (tree == nullptr && !str_problem.empty()) str_problem += "; starting without it";
    }
    if (!str_problem.empty()) LOGE(LOG_TRIGGER, "%s", str_problem.c_str());
  }
  // Only where it came from and how big it is: the content may hold secrets.
  if (tree != nullptr) LOGD(LOG_TRIGGER, "read %s (%ld bytes)", used.c_str(), mio_getfilesize(used.c_str()));
  heap_trim();
  return tree;
}

namespace {

// New content goes to a unique file beside the main one and replaces it
// by rename, so a reader or a power loss sees the old or the new file.
int replace_file(const std::string& main_path, const char* file_path, const char* text, size_t n_len,
                 mode_t mode) {
  const std::string folder = folder_of(main_path);
  const size_t slash = main_path.rfind('/');
  const std::string base = slash == std::string::npos ? main_path : main_path.substr(slash + 1);
  std::string tmp = folder + "/." + base + ".tmp.XXXXXX";
  make_folder(folder);
  int fd = mkostemp(&tmp[0], O_CLOEXEC);
  if (fd < 0) {
    LOGE(LOG_TRIGGER, "write %s: no temporary file (%s)", file_path, strerror(errno));
    return JSON_WRITE_ERR_CREATE;
  }
  int ret = JSON_WRITE_OK;
  if (fchmod(fd, mode) != 0 || write_all(fd, text, n_len) != 0 || fsync(fd) != 0) {
    LOGE(LOG_TRIGGER, "write %s failed (%s)", file_path, strerror(errno));
    ret = JSON_WRITE_ERR_WRITE;
  }
  if (close(fd) != 0 && ret == JSON_WRITE_OK) {
    LOGE(LOG_TRIGGER, "write %s: close failed (%s)", file_path, strerror(errno));
    ret = JSON_WRITE_ERR_WRITE;
  }
  if (ret == JSON_WRITE_OK && rename(tmp.c_str(), main_path.c_str()) != 0) {
    LOGE(LOG_TRIGGER, "write %s: rename failed (%s)", file_path, strerror(errno));
    ret = JSON_WRITE_ERR_RENAME;
  }
  if (ret != JSON_WRITE_OK)
    mio_deletefile(tmp.c_str());
  else
    sync_folder(folder);
  return ret;
}

mode_t mode_for(const std::string& main_path, mode_t n_mode, bool* p_exists) {
  struct stat st;
  const bool exists = stat(main_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  if (p_exists) *p_exists = exists;
  return n_mode != 0 ? n_mode : exists ? (st.st_mode & 07777) : NEW_FILE_MODE;
}

}  // namespace

int Control_Module::write_data_to_json(cJSON* p_json, const char* file_path, const char* file_bak_path,
                                       mode_t n_mode) {
  if (p_json == nullptr || file_path == nullptr) {
    LOGE(LOG_TRIGGER, "write json: no tree or path");
    return JSON_WRITE_ERR_ARG;
  }
  const std::string main_path = board_path(file_path);
  bool exists = false;
  const mode_t mode = mode_for(main_path, n_mode, &exists);

  // The backup holds the content before this write; a failed copy leaves
  // the old backup whole.
  if (exists && file_bak_path != nullptr) {
    const std::string bak_path = board_path(file_bak_path);
    if (mio_copyfile(main_path.c_str(), bak_path.c_str()) != 0)
      LOGE(LOG_TRIGGER, "backup of %s to %s failed", file_path, file_bak_path);
    else if (n_mode != 0)
      chmod(bak_path.c_str(), mode);
  }

  char* text = mio_json_print(p_json);
  if (text == nullptr) {
    LOGE(LOG_TRIGGER, "write %s: json print failed", file_path);
    return JSON_WRITE_ERR_PRINT;
  }
  const int ret = replace_file(main_path, file_path, text, strlen(text), mode);
  mio_json_free(text);
  heap_trim();
  return ret;
}

int Control_Module::write_text_to_file(const char* p_text, size_t n_len, const char* file_path, mode_t n_mode) {
  if (p_text == nullptr || file_path == nullptr) {
    LOGE(LOG_TRIGGER, "write file: no text or path");
    return JSON_WRITE_ERR_ARG;
  }
  const std::string main_path = board_path(file_path);
  return replace_file(main_path, file_path, p_text, n_len, mode_for(main_path, n_mode, nullptr));
}

int Control_Module::write_text_to_fd(int fd, const char* p_text, size_t n_len) {
  if (fd < 0 || p_text == nullptr) return JSON_WRITE_ERR_ARG;
  if (write_all(fd, p_text, n_len) != 0 || fsync(fd) != 0) return JSON_WRITE_ERR_WRITE;
  return JSON_WRITE_OK;
}

namespace {

// ".<name>.tmp.XXXXXX" of write_data_to_json and ".<name>.XXXXXX" of the
// copy helper, for the service's own ".json", ".json.bak" and ".json.bad"
// files and the ".iot" exports.
bool is_stale_temp(const char* p_name) {
  const size_t n_len = strlen(p_name);
  if (n_len < 1 + 5 + 7 || p_name[0] != '.') return false;
  const char* p_suffix = p_name + n_len - 7;
  if (p_suffix[0] != '.') return false;
  for (int i = 1; i < 7; ++i)
    if (!isalnum(static_cast<unsigned char>(p_suffix[i]))) return false;
  std::string str_stem(p_name + 1, p_suffix);
  const std::string str_tmp = ".tmp";
  if (str_stem.size() > str_tmp.size() && str_stem.compare(str_stem.size() - str_tmp.size(), str_tmp.size(), str_tmp) == 0)
    str_stem.resize(str_stem.size() - str_tmp.size());
  for (const char* p_end : {".json", ".json.bak", ".json.bad", ".iot"}) {
    const size_t n_end = strlen(p_end);
    if (str_stem.size() > n_end && str_stem.compare(str_stem.size() - n_end, n_end, p_end) == 0) return true;
  }
  return false;
}

// ".download.XXXXXX" of a project-file download cut by a power loss. In
// "tmpfile" (where older versions downloaded) the cached file may carry
// such a name too: the sweep keeps the one "vi_file_name" names.
bool is_stale_download(const char* p_name) {
  const size_t n_prefix = strlen(CLOUD_DOWNLOAD_TEMP_PREFIX);
  if (strncmp(p_name, CLOUD_DOWNLOAD_TEMP_PREFIX, n_prefix) != 0 || strlen(p_name) != n_prefix + 6) return false;
  for (const char* p = p_name + n_prefix; *p; ++p)
    if (!isalnum(static_cast<unsigned char>(*p))) return false;
  return true;
}

// p_keep: the one file never removed (asked only for a stale name).
int sweep_folder(const std::string& folder, int n_depth, bool (*is_stale)(const char*) = is_stale_temp,
                 cached_file_once* p_keep = nullptr) {
  DIR* p_dir = opendir(folder.c_str());
  if (p_dir == nullptr) return 0;
  int n_removed = 0;
  while (struct dirent* p_ent = readdir(p_dir)) {
    const std::string path = folder + "/" + p_ent->d_name;
    struct stat st;
    if (strcmp(p_ent->d_name, ".") == 0 || strcmp(p_ent->d_name, "..") == 0 || lstat(path.c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode)) {
      if (n_depth > 0) n_removed += sweep_folder(path, n_depth - 1, is_stale);
    } else if (S_ISREG(st.st_mode) && is_stale(p_ent->d_name) && !(p_keep && p_keep->name() == p_ent->d_name)) {
      if (unlink(path.c_str()) == 0) {
        LOGI(LOG_TRIGGER, "removed stale temporary file %s", path.c_str());
        ++n_removed;
      }
    }
  }
  closedir(p_dir);
  return n_removed;
}

}  // namespace

int Control_Module::sweep_stale_temps(cached_file_once& cached) {
  // The stored files live in "/userdata/iot" and the folders of its "conf";
  // cloud downloads are made in its "download".
  const auto folder = [](const char* p_dir) { return board_path(std::string(p_dir, strlen(p_dir) - 1)); };
  return sweep_folder(board_path("/userdata/iot"), 0) + sweep_folder(board_path("/userdata/iot/conf"), 2) +
         sweep_folder(folder(CLOUD_DOWNLOAD_DIR), 0, is_stale_download) +
         sweep_folder(folder(CLOUD_TMPFILE_DIR), 0, is_stale_download, &cached);
}

void Control_Module::set_file_write_hook(file_write_fn fn) { g_file_write_hook.store(fn); }
