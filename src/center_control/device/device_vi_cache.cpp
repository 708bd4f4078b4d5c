// Vi caches: the front ends' state objects. The vId cache (20 objects) is
// written by its save; the item cache (20000 objects) by a writer thread of
// its own, at most once a tick, giving way to saves.
#include "device/device_vi_cache.h"

#include "heap_trim.h"
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/cloud.h"
#include "device/device.h"
#include "handler_common.h"
#include "http/report_bus.h"
#include "json_list_undo.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "thread/threadpool.h"
#include "thread/waker.h"

namespace {

// ---- test points ----

struct vi_point_t {
  // Atomic so that point_pass can test it without the lock; the two flags below are read and
  // written only under g_point_lock.
  std::atomic<bool> b_armed{false};
  bool b_waiting = false;
  bool b_released = false;
};
std::mutex g_point_lock;
std::condition_variable g_point_cond;
vi_point_t g_points[VI_POINT_NUM];

// Stops the calling thread at a test point that has been armed, and costs one atomic load
// otherwise. A stop is one-shot: arriving disarms the point, so the next thread to come by runs
// through. The thread keeps the locks it came with: vi_cache_lock at "pass" and "save_locked", and
// not at "write" or "save_counted".
void point_pass(vi_cache_point_e e_point) {
  vi_point_t& pt = g_points[e_point];
  if (!pt.b_armed.load()) return;
  std::unique_lock<std::mutex> lk(g_point_lock);
  // Looked at again under the lock, because a release or another thread may have disarmed the
  // point since the first look.
  if (!pt.b_armed.load()) return;
  pt.b_armed = false;
  pt.b_waiting = true;
  g_point_cond.notify_all();
  // The wait gives g_point_lock back, which lets vi_cache_point_waiting see b_waiting and
  // vi_cache_point_release set b_released.
  g_point_cond.wait(lk, [&] { return pt.b_released; });
  pt.b_waiting = false;
  pt.b_released = false;
}

// Ticks are the writer's wake-ups, passes the rounds that got both locks, gave_way the passes
// ended by a save, and writes the file writes that succeeded.
std::atomic<uint64_t> g_n_ticks{0}, g_n_passes{0}, g_n_gave_way{0}, g_n_writes{0};

// Serialises the writes of the item-cache file (the writer's and the
// stop's), which run with vi_cache_lock released. Taken before it.
std::mutex g_vi_file_lock;

// Holds vi_cache_lock for a scope. sync_vi_cache_pass_write unlocks and relocks the mutex inside
// such a scope, so it must hand it back locked or the destructor would unlock a mutex it does not
// hold.
struct vi_lock {
  vi_lock() { pthread_mutex_lock(&Device::get_instance()->vi_cache_lock); }
  ~vi_lock() { pthread_mutex_unlock(&Device::get_instance()->vi_cache_lock); }
  vi_lock(const vi_lock&) = delete;
  vi_lock& operator=(const vi_lock&) = delete;
};

// Counts an item-cache save from before it waits for the lock to every
// way out.
struct vi_save_count {
  vi_save_count() { Device::get_instance()->vi_add_flag.fetch_add(1); }
  ~vi_save_count() { Device::get_instance()->vi_add_flag.fetch_sub(1); }
  vi_save_count(const vi_save_count&) = delete;
  vi_save_count& operator=(const vi_save_count&) = delete;
};

// Counts a save that is still blocked on vi_cache_lock as well as one that is running; asked with
// the lock held, it tells the writer that somebody is queued behind it. Only item-cache saves are
// counted, not vId saves.
bool saves_waiting() { return Device::get_instance()->vi_add_flag.load() > 0; }

// The entries hold raw cJSON trees that are deleted by hand wherever an entry is dropped, here
// before the vector is emptied.
void free_entries(std::vector<vi_cache_info_t>* p_list) {
  for (vi_cache_info_t& e : *p_list) cJSON_Delete(e.json);
  p_list->clear();
}

// Loads one cache file into *p_list (lock held); entries keyed by p_key.
void vi_cache_load(const char* p_path, const char* p_bak, const char* p_key, std::vector<vi_cache_info_t>* p_list) {
  // Emptied before the read, so a file that cannot be read leaves an empty cache and not the old
  // entries.
  free_entries(p_list);
  Device* p_dev = Device::get_instance();
  mio_json_ptr p_data(p_dev->read_data_from_json(p_path, p_bak, nullptr, 0, json_shape_array));
  if (!p_data) {
    LOGE(LOG_CENTRAL_CTRL, "p_data or p_temp_data json is null ...");
    return;
  }
  for (cJSON* p_el = p_data->child; p_el != nullptr; p_el = p_el->next) {
    cJSON* p_id = cJSON_GetObjectItemCaseSensitive(p_el, p_key);
    // An element without a text key could never be looked up, so it is dropped without failing the
    // load.
    if (!cJSON_IsString(p_id) || p_id->valuestring == nullptr) continue;
    vi_cache_info_t st_entry;
    st_entry.str_vid = p_id->valuestring;
    cJSON* p_seq = cJSON_GetObjectItemCaseSensitive(p_el, "seqId");
    if (cJSON_IsNumber(p_seq))
      st_entry.n_seq_id =
          static_cast<uint32_t>(mio_json_number_clamp(p_seq, 0, std::numeric_limits<uint32_t>::max(), 0));
    // A copy of its own, since the parsed array and its elements are freed at the end of the load.
    st_entry.json = cJSON_Duplicate(p_el, 1);
    if (st_entry.json == nullptr) continue;
    p_list->push_back(std::move(st_entry));
  }
  // Stable, so entries with equal numbers keep the order they have in the file.
  std::stable_sort(p_list->begin(), p_list->end(), Device::vi_cache_info_cmp);
  p_data.reset();
  heap_trim();
}

// The trim walk: remove the entry numbered k = 0, 1, ... until n_max
// remain; a walk that finds no entry numbered k ends it. b_yield: give way
// (-65) to a save before each entry looked at.
int32_t vi_cache_trim(std::vector<vi_cache_info_t>* p_list, size_t n_max, bool b_yield) {
  // With n_max 20 and 22 entries numbered 0 to 21, the walk removes 0 and 1, the oldest, and stops
  // at 20 entries.
  if (p_list->size() <= n_max) return 0;
  for (uint32_t k = 0;; ++k) {
    auto it = p_list->begin();
    for (; it != p_list->end(); ++it) {
      // Giving way here leaves vi_sync_flag set, as it is cleared only once the file's array has
      // been built, so a later tick starts another pass.
      if (b_yield && saves_waiting()) return VI_CACHE_GAVE_WAY;
      if (it->n_seq_id == k) break;
    }
    if (it == p_list->end()) return 0;
    cJSON_Delete(it->json);
    p_list->erase(it);
    if (p_list->size() <= n_max) return 0;
  }
}

// Numbers follow the list's order, not the old numbers. After the trim above, entries 2 to 21
// become 0 to 19, and the next new entry, numbered by the list's size, gets 20.
void vi_cache_renumber(std::vector<vi_cache_info_t>* p_list) {
  uint32_t n = 0;
  for (vi_cache_info_t& e : *p_list) e.n_seq_id = n++;
}

void vi_cache_sort(std::vector<vi_cache_info_t>* p_list) {
  // One linear check spares the sort when the order already holds, as it does right after a
  // renumber.
  if (!std::is_sorted(p_list->begin(), p_list->end(), Device::vi_cache_info_cmp))
    std::stable_sort(p_list->begin(), p_list->end(), Device::vi_cache_info_cmp);
}

// The vId cache copied before a save, put back when the save is not stored.
using vi_cache_undo = json_list_undo<vi_cache_info_t, &vi_cache_info_t::json>;

// The file's array: copies of the entries' objects, "seqId" last and
// renumbered over the written ones. Null with *p_ret -1000 or -65.
cJSON* vi_cache_file_array(std::vector<vi_cache_info_t>* p_list, bool b_yield, int32_t* p_ret) {
  mio_json_ptr p_arr(cJSON_CreateArray());
  if (!p_arr) {
    *p_ret = -1000;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
    return nullptr;
  }
  uint32_t n_count = 0;
  for (vi_cache_info_t& e : *p_list) {
    if (b_yield && saves_waiting()) {
      *p_ret = VI_CACHE_GAVE_WAY;
      return nullptr;
    }
    // Skipped without using up a number: of three entries whose second has no object, the first
    // and third are written as 0 and 1.
    if (e.json == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "iter->json is null ...");
      continue;
    }
    // The entry in memory takes the number written to the file, so both agree after a reload.
    e.n_seq_id = n_count;
    // The array must not share nodes with the cache: the item cache's file is written with
    // vi_cache_lock released, while saves may delete the entries' objects.
    cJSON* p_copy = cJSON_Duplicate(e.json, 1);
    if (p_copy == nullptr) {
      *p_ret = -1000;
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -1000);
      return nullptr;
    }
    // Removed first, since cJSON would otherwise add a second "seqId" beside the one the object
    // was loaded or saved with.
    cJSON_DeleteItemFromObjectCaseSensitive(p_copy, "seqId");
    cJSON_AddNumberToObject(p_copy, "seqId", n_count);
    cJSON_AddItemToArray(p_arr.get(), p_copy);
    n_count++;
  }
  *p_ret = 0;
  return p_arr.release();
}

// The element's p_key: 0 with *pp_id the text; -5 missing, -3 not a text.
int32_t element_key(const cJSON* p_el, const char* p_key, const char** pp_id) {
  // The text handed out belongs to the element and lives only as long as it does. An element that
  // is no object, such as the number 5, has no members and gives -5.
  cJSON* p_id = cJSON_GetObjectItemCaseSensitive(p_el, p_key);
  if (p_id == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  if (!cJSON_IsString(p_id) || p_id->valuestring == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "p_id->type != cJSON_String");
    return -3;
  }
  *pp_id = p_id->valuestring;
  return 0;
}

// Linear search by str_vid, which holds the "vId" in one cache and the "id" in the other. The
// pointer goes into the vector, so a push_back or erase makes it invalid; look the entry up again
// after either.
vi_cache_info_t* find_entry(std::vector<vi_cache_info_t>* p_list, const char* p_key) {
  for (vi_cache_info_t& e : *p_list)
    if (e.str_vid == p_key) return &e;
  return nullptr;
}

// Parses a save's body: 0 with the array; -5 not JSON, -3 not an array.
int32_t parse_save_body(const std::string& str_body, mio_json_ptr* p_out) {
  p_out->reset(cJSON_Parse(str_body.c_str()));
  if (!*p_out) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  if (!cJSON_IsArray(p_out->get())) {
    LOGE(LOG_CENTRAL_CTRL, "p_in_data->type != cJSON_Array");
    // Emptied on refusal, so the caller holds an array exactly when the result is 0.
    p_out->reset();
    return -3;
  }
  return 0;
}

// {"data": p_data or [], "code", "message": "ok"}.
int vi_reply(mio_json_ptr p_data, int32_t n_code, std::string& str_reply) {
  reply_data(json_or_array(std::move(p_data)), n_code, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_code);
  return n_code;
}

// The vId save's checks, made as its loop meets the elements (vIds added
// by earlier elements count as stored): 0 or the code that refuses it.
int32_t check_vid_elements(const cJSON* p_in, std::vector<vi_cache_info_t>* p_list) {
  // Stands in for the entries the save's loop will add, because nothing may be added before the
  // whole body has passed. If "a" is not stored and comes twice, the first needs only its vId,
  // while the second will be merged into it and so needs an "items" array too.
  std::set<std::string> added;
  int i = 0;
  for (const cJSON* p_el = p_in->child; p_el != nullptr; p_el = p_el->next, ++i) {
    if (cJSON_IsNull(p_el)) {
      LOGE(LOG_CENTRAL_CTRL, "p_in_data[%d] is null", i);
      continue;
    }
    const char* p_vid = nullptr;
    int32_t n_ret = element_key(p_el, "vId", &p_vid);
    if (n_ret != 0) return n_ret;
    // The insert runs only for a vId that is not stored, and fails when an earlier element brought
    // it; both cases go on to the items check.
    if (find_entry(p_list, p_vid) == nullptr && added.insert(p_vid).second) continue;
    cJSON* p_items = cJSON_GetObjectItemCaseSensitive(p_el, "items");
    if (p_items == nullptr) {
      LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
      return -5;
    }
    if (!cJSON_IsArray(p_items)) {
      LOGE(LOG_CENTRAL_CTRL, "p_in_data->type != cJSON_Array");
      return -3;
    }
  }
  return 0;
}

// Asks for a text "id" only, because an item save replaces the stored object as a whole and merges
// nothing. Once this returns 0, the save's loop can read the id of each non-null element
// unchecked.
int32_t check_item_elements(const cJSON* p_in) {
  int i = 0;
  for (const cJSON* p_el = p_in->child; p_el != nullptr; p_el = p_el->next, ++i) {
    if (cJSON_IsNull(p_el)) {
      LOGE(LOG_CENTRAL_CTRL, "p_in_data[%d] is null", i);
      continue;
    }
    const char* p_id = nullptr;
    int32_t n_ret = element_key(p_el, "id", &p_id);
    if (n_ret != 0) return n_ret;
  }
  return 0;
}

long vi_tick_ms() { return test_hook_bound("CTRLHUB_TEST_VI_TICK_MS", VI_CACHE_TICK_MS); }

}  // namespace

// ---- test points ----

void vi_cache_point_arm(vi_cache_point_e e_point) {
  std::lock_guard<std::mutex> lk(g_point_lock);
  g_points[e_point].b_released = false;
  g_points[e_point].b_armed = true;
}

bool vi_cache_point_waiting(vi_cache_point_e e_point) {
  std::lock_guard<std::mutex> lk(g_point_lock);
  return g_points[e_point].b_waiting;
}

// Also disarms, so a point nobody has reached yet will no longer stop anyone. b_released is set
// only for a thread that is waiting; left over, it would let the next stop fall straight through.
void vi_cache_point_release(vi_cache_point_e e_point) {
  std::lock_guard<std::mutex> lk(g_point_lock);
  g_points[e_point].b_armed = false;
  if (g_points[e_point].b_waiting) g_points[e_point].b_released = true;
  g_point_cond.notify_all();
}

// Four separate loads, so the counters may be from slightly different moments while the writer
// runs.
vi_cache_stats_t vi_cache_stats() { return {g_n_ticks.load(), g_n_passes.load(), g_n_gave_way.load(), g_n_writes.load()}; }

// ---- store ----

bool Device::vi_cache_info_cmp(const vi_cache_info_t& a, const vi_cache_info_t& b) {
  return a.n_seq_id < b.n_seq_id;
}

// Returns 0 even when neither file could be read; the cache then starts empty.
int32_t Device::vi_cache_start_init() {
  Device* p_dev = get_instance();
  vi_lock lk;
  vi_cache_load(VI_CACHE_FILE, VI_CACHE_BAK_FILE, "vId", &p_dev->st_vi_info);
  return 0;
}

int32_t Device::vi_cache_new_start_init() {
  // vi_cache_lock is ready from construction.
  Device* p_dev = get_instance();
  vi_lock lk;
  vi_cache_load(VI_CACHE_NEW_FILE, VI_CACHE_NEW_BAK_FILE, "id", &p_dev->st_vi_info_new);
  return 0;
}

// Expects vi_cache_lock to be held, as vi_cache_info_save holds it. The trim comes first because
// it picks the oldest entries by their numbers, which the renumbering then closes up from 0. Its
// result can be ignored: without yielding it returns only 0.
int32_t Device::sync_vi_cache_info_manage() {
  std::vector<vi_cache_info_t>* p_list = &get_instance()->st_vi_info;
  vi_cache_trim(p_list, VI_CACHE_MAX, false);
  vi_cache_renumber(p_list);
  vi_cache_sort(p_list);
  return sync_vi_cache_info_to_json();
}

// Writes within the caller's hold of vi_cache_lock, so readers wait for the file. A result other
// than 0 makes vi_cache_info_save take its changes back.
int32_t Device::sync_vi_cache_info_to_json() {
  Device* p_dev = get_instance();
  int32_t n_ret = 0;
  mio_json_ptr p_arr(vi_cache_file_array(&p_dev->st_vi_info, false, &n_ret));
  if (!p_arr) return n_ret;
  n_ret = p_dev->write_data_to_json(p_arr.get(), VI_CACHE_FILE, VI_CACHE_BAK_FILE);
  if (n_ret < 0) LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  p_arr.reset();
  heap_trim();
  return n_ret;
}

// The writer's preparation of the item cache, with vi_cache_lock held. Any result but 0 makes the
// pass skip the write; what was trimmed or renumbered by then stays so in memory, and vi_sync_flag
// stays set.
int32_t Device::sync_vi_cache_info_manage_new() {
  LOGD(LOG_CENTRAL_CTRL, "start");
  std::vector<vi_cache_info_t>* p_list = &get_instance()->st_vi_info_new;
  int32_t n_ret = vi_cache_trim(p_list, VI_CACHE_NEW_MAX, true);
  if (n_ret == 0) {
    vi_cache_renumber(p_list);
    if (saves_waiting()) {
      n_ret = VI_CACHE_GAVE_WAY;
    } else {
      vi_cache_sort(p_list);
      LOGD(LOG_CENTRAL_CTRL, "sort process ok");
    }
  }
  LOGD(LOG_CENTRAL_CTRL, "end:%d", n_ret);
  return n_ret;
}

int32_t Device::sync_vi_cache_info_new_to_json() { return sync_vi_cache_pass_write(true); }

// Enter with g_vi_file_lock and vi_cache_lock held; vi_cache_lock is released for the write and
// held again on return. When no array comes back, the lock was never released and vi_sync_flag is
// unchanged, so the changes still count as unwritten.
int32_t Device::sync_vi_cache_pass_write(bool b_yield) {
  Device* p_dev = get_instance();
  int32_t n_ret = 0;
  mio_json_ptr p_arr(vi_cache_file_array(&p_dev->st_vi_info_new, b_yield, &n_ret));
  if (!p_arr) return n_ret;
  // Cleared while the lock is still held: a save made during the write
  // sets it again and is written by a later pass.
  p_dev->vi_sync_flag = 0;
  // Saves go on during the slow file write, which works on the copied array. g_vi_file_lock stays
  // held, so a second write cannot overtake this one.
  pthread_mutex_unlock(&p_dev->vi_cache_lock);
  point_pass(VI_POINT_WRITE);
  n_ret = p_dev->write_data_to_json(p_arr.get(), VI_CACHE_NEW_FILE, VI_CACHE_NEW_BAK_FILE);
  p_arr.reset();
  heap_trim();
  pthread_mutex_lock(&p_dev->vi_cache_lock);
  if (n_ret < 0) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
    // Marks the cache unwritten again, so that the next tick retries after a failed write.
    p_dev->vi_sync_flag = 1;
    return n_ret;
  }
  g_n_writes++;
  return 0;
}

// One round over the item cache. The writer passes true, which trims, renumbers and gives way to
// saves; the stop passes false, which writes what is there and cannot be put off by a waiting
// save.
int32_t Device::sync_vi_cache_pass(bool b_yield) {
  std::lock_guard<std::mutex> file_lk(g_vi_file_lock);
  vi_lock lk;
  g_n_passes++;
  point_pass(VI_POINT_PASS);
  int32_t n_ret = b_yield ? sync_vi_cache_info_manage_new() : 0;
  if (n_ret == 0) n_ret = sync_vi_cache_pass_write(b_yield);
  if (n_ret == VI_CACHE_GAVE_WAY) g_n_gave_way++;
  return n_ret;
}

namespace {
// Set by a configuration pull: nothing more is written.
std::atomic<bool> g_b_writer_stopped{false};
}  // namespace

// Body of the writer thread; it never returns. Saves only set vi_sync_flag, so a hundred saves
// within one tick cost one file write.
void Device::sync_vi_cache_process() {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  const long n_tick = vi_tick_ms();
  for (;;) {
    usleep(static_cast<useconds_t>(n_tick) * 1000);
    g_n_ticks++;
    // Looked at without vi_cache_lock, so an idle tick does not block saves. A save arriving after
    // this look is still noticed by the checks inside the pass.
    if (g_b_writer_stopped || p_dev->vi_sync_flag != 1 || saves_waiting()) continue;
    if (sync_vi_cache_pass(true) == 0) LOGI(LOG_CENTRAL_CTRL, "vi_cache sync...");
  }
}

void Device::vi_cache_discard() {
  Device* p_dev = get_instance();
  // Stays set for the rest of the process. A later save may set vi_sync_flag again, but both the
  // tick and the stop look at this flag first.
  g_b_writer_stopped = true;
  pthread_mutex_lock(&p_dev->vi_cache_lock);
  p_dev->vi_sync_flag = 0;
  pthread_mutex_unlock(&p_dev->vi_cache_lock);
}

void Device::vi_cache_flush() {
  Device* p_dev = get_instance();
  // Nothing unsaved means the file is left untouched.
  if (g_b_writer_stopped || p_dev->vi_sync_flag != 1) return;
  // The stop's pass does not trim: trimming is the writer's.
  const int32_t n_ret = sync_vi_cache_pass(false);
  LOGI(LOG_CENTRAL_CTRL, "vi_cache written at stop: %d", n_ret);
}

// Merges one item into the entry's "items", with vi_cache_lock held: a stored item with the same
// id gets the new type and state, an unknown id is appended as a full copy. Gives -5 for something
// missing and -3 for a wrong type.
int32_t Device::vi_cache_info_add(vi_cache_info_t* p_entry, const cJSON* p_item) {
  LOGD(LOG_CENTRAL_CTRL, "start");
  int32_t n_ret = 0;
  if (p_entry == nullptr || p_entry->json == nullptr || p_item == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  cJSON* p_data = cJSON_GetObjectItemCaseSensitive(p_entry->json, "items");
  cJSON* p_item_id = cJSON_GetObjectItemCaseSensitive(p_item, "id");
  if (p_data == nullptr) {
    n_ret = -5;
  } else if (!cJSON_IsArray(p_data)) {
    LOGE(LOG_CENTRAL_CTRL, "p_data->type != cJSON_Array");
    n_ret = -3;
  } else if (p_item_id == nullptr) {
    n_ret = -5;
  } else if (!cJSON_IsString(p_item_id) || p_item_id->valuestring == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "p_item_id->type != cJSON_String");
    n_ret = -3;
  }
  if (n_ret != 0) {
    LOGD(LOG_CENTRAL_CTRL, "end:%d", n_ret);
    return n_ret;
  }
  LOGD(LOG_CENTRAL_CTRL, "n_new_item_num %d", cJSON_GetArraySize(p_data));
  int i = 0;
  for (cJSON* p_el = p_data->child; p_el != nullptr; p_el = p_el->next, ++i) {
    if (cJSON_IsNull(p_el)) {
      LOGE(LOG_CENTRAL_CTRL, "p_in_data[%d] is null", i);
      continue;
    }
    const char* p_id = nullptr;
    n_ret = element_key(p_el, "id", &p_id);
    if (n_ret != 0) {
      LOGD(LOG_CENTRAL_CTRL, "end:%d", n_ret);
      return n_ret;
    }
    if (strcmp(p_id, p_item_id->valuestring) != 0) continue;
    // Deleted before the new values are looked at, so a key the incoming item lacks disappears.
    // Stored {"id":"1","type":2,"state":1} with incoming {"id":"1","state":0} becomes
    // {"id":"1","state":0}; other keys of the stored item stay.
    cJSON_DeleteItemFromObjectCaseSensitive(p_el, "type");
    cJSON_DeleteItemFromObjectCaseSensitive(p_el, "state");
    for (const char* p_key : {"type", "state"}) {
      cJSON* p_val = cJSON_GetObjectItemCaseSensitive(p_item, p_key);
      // Copied, because the incoming item belongs to the request body, which is freed when the
      // save ends.
      if (p_val) cJSON_AddItemToObject(p_el, p_key, cJSON_Duplicate(p_val, 1));
    }
    LOGD(LOG_CENTRAL_CTRL, "end:%d", 0);
    return 0;
  }
  cJSON_AddItemToArray(p_data, cJSON_Duplicate(p_item, 1));
  LOGD(LOG_CENTRAL_CTRL, "end:%d", 0);
  return 0;
}

// Same replacement of type and state as in vi_cache_info_add, but on the entry's own object, since
// an item-cache entry has no inner list to search. Ids are not compared; the caller must pass the
// matching pair.
int32_t Device::vi_cache_info_new_add(vi_cache_info_t* p_entry, const cJSON* p_item) {
  LOGD(LOG_CENTRAL_CTRL, "start");
  if (p_entry == nullptr || p_entry->json == nullptr || p_item == nullptr) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return -5;
  }
  cJSON_DeleteItemFromObjectCaseSensitive(p_entry->json, "type");
  cJSON_DeleteItemFromObjectCaseSensitive(p_entry->json, "state");
  for (const char* p_key : {"type", "state"}) {
    cJSON* p_val = cJSON_GetObjectItemCaseSensitive(p_item, p_key);
    if (p_val) cJSON_AddItemToObject(p_entry->json, p_key, cJSON_Duplicate(p_val, 1));
  }
  LOGD(LOG_CENTRAL_CTRL, "end:%d", 0);
  return 0;
}

// ---- routes ----

int Device::get_vi_cache_info(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  mio_json_ptr p_data(cJSON_CreateArray());
  if (!p_data) return vi_reply(nullptr, -5, str_reply);
  mio_json_ptr p_in(cJSON_Parse(str_body.c_str()));
  if (!p_in) {
    LOGE(LOG_CENTRAL_CTRL, "error code %d", -5);
    return vi_reply(std::move(p_data), -5, str_reply);
  }
  const char* p_vid = nullptr;
  int32_t n_ret = element_key(p_in.get(), "vId", &p_vid);
  if (n_ret != 0) return vi_reply(std::move(p_data), n_ret, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "str_id:%s", p_vid);
  {
    // The lock covers only the lookup and the copy; the reply is built from the copy after it is
    // released.
    vi_lock lk;
    LOGI(LOG_CENTRAL_CTRL, "device.st_vi_info.size() : %d", static_cast<int>(p_dev->st_vi_info.size()));
    vi_cache_info_t* p_entry = find_entry(&p_dev->st_vi_info, p_vid);
    // An entry without an object is answered like an unknown vId: -3 with an empty array.
    cJSON* p_copy = p_entry && p_entry->json ? cJSON_Duplicate(p_entry->json, 1) : nullptr;
    if (p_copy) {
      cJSON_AddItemToArray(p_data.get(), p_copy);
    } else {
      LOGE(LOG_CENTRAL_CTRL, "no find str_vid:%s", p_vid);
      n_ret = -3;
    }
  }
  return vi_reply(std::move(p_data), n_ret, str_reply);
}

int Device::vi_cache_info_save(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  mio_json_ptr p_in;
  int32_t n_ret = parse_save_body(str_body, &p_in);
  if (n_ret != 0) return vi_reply(nullptr, n_ret, str_reply);
  // Held until the reply is built, so the check, the change, the file write and the push of one
  // save are not mixed with those of another.
  vi_lock lk;
  LOGI(LOG_CENTRAL_CTRL, "n_item_num %d", cJSON_GetArraySize(p_in.get()));
  // A refused save changes nothing and pushes nothing.
  n_ret = check_vid_elements(p_in.get(), &p_dev->st_vi_info);
  if (n_ret != 0) return vi_reply(nullptr, n_ret, str_reply);
  // Taken only after the checks, so a refused save does not pay for copying the cache.
  vi_cache_undo undo(p_dev->st_vi_info);
  for (const cJSON* p_el = p_in->child; p_el != nullptr; p_el = p_el->next) {
    if (cJSON_IsNull(p_el)) continue;
    // Read without a test, because check_vid_elements has refused elements whose vId is missing or
    // not a text.
    const char* p_vid = cJSON_GetObjectItemCaseSensitive(p_el, "vId")->valuestring;
    vi_cache_info_t* p_entry = find_entry(&p_dev->st_vi_info, p_vid);
    if (p_entry == nullptr) {
      vi_cache_info_t st_entry;
      st_entry.str_vid = p_vid;
      // Stored numbers run from 0 to size - 1, so the size is the next free one and marks the
      // entry as the newest for the trim.
      st_entry.n_seq_id = static_cast<uint32_t>(p_dev->st_vi_info.size());
      st_entry.json = cJSON_Duplicate(p_el, 1);
      p_dev->st_vi_info.push_back(std::move(st_entry));
      continue;
    }
    cJSON* p_items = cJSON_GetObjectItemCaseSensitive(p_el, "items");
    LOGI(LOG_CENTRAL_CTRL, "n_arr_num %d", cJSON_GetArraySize(p_items));
    for (const cJSON* p_item = p_items->child; p_item != nullptr; p_item = p_item->next)
      vi_cache_info_add(p_entry, p_item);
  }
  if (sync_vi_cache_info_manage() != 0) {
    // Not stored: the cache stays as its file holds it, and nobody is told.
    undo.restore();
    return vi_reply(nullptr, -3, str_reply);
  }
  // Pushed only once the file is written. Listeners get the request's array, not the merged cache.
  report_push(p_in.get(), VI_CACHE_REPORT_CODE);
  return vi_reply(nullptr, 0, str_reply);
}

int Device::vi_cache_file_info_save(const std::string& str_body, std::string& str_reply) {
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  // Declared before the lock, so it counts while this save still waits, which is what makes the
  // writer let go, and is destroyed after the lock is released.
  vi_save_count count;
  point_pass(VI_POINT_SAVE_COUNTED);
  vi_lock lk;
  point_pass(VI_POINT_SAVE_LOCKED);
  mio_json_ptr p_in;
  int32_t n_ret = parse_save_body(str_body, &p_in);
  if (n_ret != 0) return vi_reply(nullptr, n_ret, str_reply);
  LOGI(LOG_CENTRAL_CTRL, "n_item_num %d", cJSON_GetArraySize(p_in.get()));
  // A refused save changes nothing and pushes nothing.
  n_ret = check_item_elements(p_in.get());
  if (n_ret != 0) return vi_reply(nullptr, n_ret, str_reply);
  // Pushed before the cache changes and without waiting for the file, which the writer brings up
  // to date later.
  report_push(p_in.get(), VI_CACHE_REPORT_CODE);
  std::vector<vi_cache_info_t>& list = p_dev->st_vi_info_new;
  for (const cJSON* p_el = p_in->child; p_el != nullptr; p_el = p_el->next) {
    if (cJSON_IsNull(p_el)) continue;
    const char* p_id = cJSON_GetObjectItemCaseSensitive(p_el, "id")->valuestring;
    // A known id is taken out and appended anew, so it moves to the end as the newest. Saving A
    // into A0 B1 C2 gives B1 C2 A2; the writer's renumbering by list order turns that into B0 C1
    // A2.
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->str_vid != p_id) continue;
      cJSON_Delete(it->json);
      list.erase(it);
      // Must leave the loop here, as the erase made the iterator invalid.
      break;
    }
    vi_cache_info_t st_entry;
    st_entry.str_vid = p_id;
    st_entry.n_seq_id = static_cast<uint32_t>(list.size());
    st_entry.json = cJSON_Duplicate(p_el, 1);
    list.push_back(std::move(st_entry));
  }
  // Set with vi_cache_lock held, the lock under which the writer clears it after copying the
  // entries. A save therefore either is in that copy or leaves the flag set for a later pass.
  p_dev->vi_sync_flag = 1;
  return vi_reply(nullptr, 0, str_reply);
}

int Device::get_vi_cache_info_new(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  // The web server reads it under the board root.
  str_reply.append(VI_CACHE_NEW_FILE);
  // Saves the writer has not written yet are not in that file.
  return 0;
}

int Device::cloud_get_vi_cache_file(const std::string& str_body, std::string& str_reply) {
  (void)str_body;
  LOGI(LOG_CENTRAL_CTRL, "start");
  Device* p_dev = get_instance();
  int32_t n_ret = 0;
  mio_json_ptr p_report(cJSON_CreateObject());
  cJSON* p_general = cJSON_CreateObject();
  if (!p_report || !p_general) {
    // Still loose at this point, so it is freed by hand; once added below, the report owns it.
    cJSON_Delete(p_general);
    n_ret = -3;
    LOGE(LOG_CENTRAL_CTRL, "error code %d", n_ret);
  } else {
    cJSON_AddNumberToObject(p_report.get(), "nodeId", 0);
    {
      // The name is guarded by the device file's lock, not by vi_cache_lock, and is copied into
      // the JSON within this scope.
      std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
      cJSON_AddStringToObject(p_general, "name", p_dev->st_device_info.name.c_str());
    }
    cJSON_AddItemToObject(p_report.get(), "general", p_general);
    report_push(p_report.get(), VI_CACHE_CLOUD_REPORT_CODE);
    // The fetch runs on the pool, so the reply tells only that the report was built and the task
    // handed over.
    Threadpool::get_instance()->submit(Cloud::could_http_get_vi_cache_file_path_info);
  }
  p_report.reset();
  mio_json_ptr p_reply(cJSON_CreateObject());
  if (p_reply) {
    cJSON_AddNumberToObject(p_reply.get(), "code", n_ret);
    cJSON_AddStringToObject(p_reply.get(), "message", "ok");
    reply_print(p_reply.get(), str_reply);
  }
  p_reply.reset();
  heap_trim();
  LOGI(LOG_CENTRAL_CTRL, "end ret :%d", n_ret);
  return n_ret;
}

// ---- test hook ----

namespace {

bool point_by_name(const std::string& str_name, vi_cache_point_e* p_point) {
  // In the order of vi_cache_point_e, since the index found is cast to the enum; a new point needs
  // its name at the same position here.
  static const char* const k_names[VI_POINT_NUM] = {"pass", "write", "save_counted", "save_locked"};
  for (int i = 0; i < VI_POINT_NUM; ++i)
    if (str_name == k_names[i]) {
      *p_point = static_cast<vi_cache_point_e>(i);
      return true;
    }
  return false;
}

// Runs one command line, "arm <point>", "release <point>" or "state", and returns JSON with "ret".
// An unknown command or point gives -1; a missing argument reads as an empty name, which matches
// no point.
std::string vi_hook_command(const std::string& str_line) {
  std::istringstream in(str_line);
  std::string str_cmd, str_arg;
  in >> str_cmd >> str_arg;
  mio_json_ptr p_out(cJSON_CreateObject());
  vi_cache_point_e e_point = VI_POINT_PASS;
  int n_ret = 0;
  if (str_cmd == "arm" && point_by_name(str_arg, &e_point)) {
    vi_cache_point_arm(e_point);
  } else if (str_cmd == "release" && point_by_name(str_arg, &e_point)) {
    vi_cache_point_release(e_point);
  } else if (str_cmd == "state") {
    const vi_cache_stats_t st = vi_cache_stats();
    Device* p_dev = Device::get_instance();
    cJSON_AddNumberToObject(p_out.get(), "ticks", static_cast<double>(st.n_ticks));
    cJSON_AddNumberToObject(p_out.get(), "passes", static_cast<double>(st.n_passes));
    cJSON_AddNumberToObject(p_out.get(), "gave_way", static_cast<double>(st.n_gave_way));
    cJSON_AddNumberToObject(p_out.get(), "writes", static_cast<double>(st.n_writes));
    cJSON_AddNumberToObject(p_out.get(), "sync", p_dev->vi_sync_flag.load());
    cJSON_AddNumberToObject(p_out.get(), "saves", p_dev->vi_add_flag.load());
    cJSON* p_wait = cJSON_AddObjectToObject(p_out.get(), "waiting");
    for (const char* p_name : {"pass", "write", "save_counted", "save_locked"}) {
      point_by_name(p_name, &e_point);
      cJSON_AddBoolToObject(p_wait, p_name, vi_cache_point_waiting(e_point));
    }
  } else {
    n_ret = -1;
  }
  cJSON_AddNumberToObject(p_out.get(), "ret", n_ret);
  mio_json_text p_text(cJSON_PrintUnformatted(p_out.get()));
  return p_text ? p_text.get() : "{}";
}

void vi_hook_serve(int n_fd) { test_hook_serve_text(n_fd, 1024, vi_hook_command); }

}  // namespace

void vi_cache_test_hook_start() {
  if (!test_hooks_enabled()) return;
  // Detached, so the listener runs until the process ends and nobody joins it.
  std::thread(test_hook_listen, "/tmp/ctrlhub_vi_hook", vi_hook_serve).detach();
}
