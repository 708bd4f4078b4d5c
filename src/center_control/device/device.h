// Device: the process-wide device-state object. Most subsystems read its
// members directly; each member group belongs to the code that owns it.
#pragma once
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "control_module.h"
#include "device/backup/backup.h"
#include "thread/waker.h"

struct cJSON;
struct sqlite3;

#define DEVICE_MAIN_SLOT 100
#define DEVICE_MODEL_ID 29214
#define DEVICE_MAIN_VERSION "V3.2.0"

#define DEVICE_JSON_PATH "/userdata/iot/conf/device/device.json"
#define DEVICE_JSON_BAK_PATH "/userdata/iot/conf/device/device.json.bak"
#define DEVICE_JSON_DEFAULT_PATH "/usr/process/etc/pexol7100/default/device.json"
#define DEVICE_CUSTOM_PATH "/userdata/iot/conf/custom/custom_file.json"
#define DEVICE_CUSTOM_BAK_PATH "/userdata/iot/conf/custom/custom_file.json.bak"
#define DEVICE_CUSTOM_DEFAULT_PATH "/usr/process/etc/pexol7100/default/custom_file.json"
#define DEVICE_MODE_PATH "/userdata/iot/device_mode_info.json"
#define DEVICE_MODE_BAK_PATH "/userdata/iot/device_mode_info.json.bak"
#define DEVICE_IRDB_PATH "/usr/process/etc/iot/irdb/irdb_database.db"

// Results of device start-up.
#define DEVICE_ERR_NO_FILE (-3)
#define DEVICE_ERR_MAIN_CARD (-68)

typedef enum CardStatus_e : uint32_t {
  CARD_OFFLINE = 0,
  CARD_ONLINE = 1,
  CARD_ONLINE_ERROR = 2,
  CARD_UNKNOW_CARD = 3,
  CARD_INVAILD_SLOT = 4,
} card_status_e;

typedef struct fan_info_stru_t {
  uint32_t n_id = 0;
  uint32_t n_speed = 0;
} fan_info_t;

typedef struct temperatures_info_stru_t {
  uint32_t n_index = 0;
  uint32_t n_value = 0;
} temperatures_info_t;

typedef struct ntp_info_stru_t {
  uint32_t n_enable = 0;
  std::string ntp_addr;
  int32_t n_type = 0;
  int32_t n_oder = 0;
} ntp_info_t;

// Time zones: whole hours from UTC; arr_timezone_str names zone z at
// index z - TIMEZONE_MIN, for the SDK.
#define TIMEZONE_MIN (-11)
#define TIMEZONE_MAX 12
#define TIMEZONE_COUNT 24
extern const char arr_timezone_str[TIMEZONE_COUNT][128];
bool timezone_valid(int64_t n_zone);

typedef struct card_section_ver_stru_t {
  std::string version;
  std::string arr_brief;
} card_section_ver_t;

typedef struct card_section_stru_t {
  uint32_t code = 0;
  uint32_t id = 0;
  uint32_t n_ver = 0;
  card_section_ver_t version_info[5];
} card_section_t;

// One card, or the main board itself (slot 100).
typedef struct device_info_stru_t {
  uint32_t n_slot = 0;
  uint32_t n_modelid = 0;
  uint32_t n_board_id = 0;
  std::string model;
  std::string name;
  int32_t timezone = 0;
  std::string arr_mac;
  std::string arr_sn;
  std::string arr_version;
  std::string arr_brief;
  card_section_t arr_section_ver[10];
  card_status_e e_status = CARD_OFFLINE;
  fan_info_t st_fan_info;
  temperatures_info_t st_temp_info;
  ntp_info_t st_ntp_info;
  std::string str_company_name;
  std::string str_company_email;
  std::string str_company_phone;
  std::string str_company_address;
  uint32_t n_custom_mode = 0;
  uint32_t n_custom_close_state = 0;

  bool operator==(const device_info_stru_t& o) const { return n_slot == o.n_slot; }
} device_info_t;

typedef struct power_info_stru_t {
  uint32_t n_id = 0;
  uint32_t n_signal = 0;
  uint32_t n_state = 0;
  uint32_t n_voltage = 0;
} power_info_t;

typedef struct net_info_stru_t {
  uint32_t n_slot = 0;
  uint32_t n_id = 0;
  uint32_t n_link_state = 0;
  std::string arr_mac;
  std::string ip;
  std::string netmask;
  std::string gateway;
  uint32_t interfacetype = 0;
  uint32_t dhcp = 0;

  bool operator==(const net_info_stru_t& o) const { return n_id == o.n_id; }
} net_info_t;

typedef struct section_rate_stru_t {
  int32_t n_type = 0;
  int32_t id = 0;
  int32_t n_rate = 0;
  int32_t n_result = 0;

  bool operator==(const section_rate_stru_t& o) const { return id == o.id; }
} section_rate_t;

typedef struct slot_rate_stru_t {
  int32_t n_slot_id = 0;
  int32_t n_rate = 0;
  int32_t n_result = 0;
  std::vector<section_rate_t> section_rate;

  bool operator==(const slot_rate_stru_t& o) const { return n_slot_id == o.n_slot_id; }
} slot_rate_t;

// Upgrade progress: result 0 idle, 1 running, 2 finished, 3 failed.
typedef struct device_rate_stru_t {
  std::atomic<int32_t> nodeId{0};
  std::atomic<int32_t> result{0};
  std::atomic<int32_t> rate{0};
  std::vector<slot_rate_t> slot_rate;
} device_rate_t;

// Upgrade state kept across a reboot in "device.json".
typedef struct device_reboot_upgd_rate_stru_t {
  int32_t state = 0;
  cJSON* rate = nullptr;
} device_reboot_upgd_rate_t;

// Load of the unit, measured by device_monitor. Read by the HTTP handlers
// without a lock, so each field is one atomic word.
typedef struct deivce_monitor_info_stru_t {
  std::atomic<time_t> n_start_time{0};
  std::atomic<int32_t> cpu_rate{0};
  std::atomic<int32_t> ddr_rate{0};
  std::atomic<int32_t> ddr_used{0};  // MiB
  std::atomic<int32_t> ddr_max{0};   // MiB
  std::atomic<int32_t> mmc_rate{0};
  std::atomic<int32_t> mmc_used{0};
  std::atomic<int32_t> mmc_max{0};
} deivce_monitor_info_t;

// "infoType" of the monitor-info reply.
typedef enum deivce_monitor_type_e {
  MONITOR_CPU = 0,
  MONITOR_DDR = 1,
  MONITOR_EMMC = 2,
  MONITOR_RUNING = 3,
  MONITOR_MAX = 4,
} deivce_monitor_type_e;

typedef enum deivce_selftest_state_e : uint32_t {
  SELFTEST_IDLE = 0,
  SELFTEST_IN_PROGRESS = 1,
  SELFTEST_END = 2,
  SELFTEST_ERROR = 3,
} deivce_selftest_state_t;

// Self-test progress and last result. The counters are read by the
// progress route at any time; arr_object and p_json are read and replaced
// under Device::st_selftest_lock.
typedef struct deivce_selftest_info_stru_t {
  std::atomic<uint32_t> n_state{SELFTEST_IDLE};
  std::atomic<uint32_t> n_index{0};
  std::atomic<uint32_t> n_total_num{0};
  std::string arr_object;
  cJSON* p_json = nullptr;
} deivce_selftest_info_t;

typedef struct vi_cache_info_stru_t {
  std::string str_vid;
  uint32_t n_seq_id = 0;
  cJSON* json = nullptr;
} vi_cache_info_t;

// One element of a raw network send, ready for the SDK.
typedef struct net_pack_data_stru_t {
  uint32_t n_dataMode = 0;
  uint32_t n_port = 0;
  uint32_t n_netType = 0;
  uint32_t n_waitType = 0;
  std::string dataString;  // base64, as received
  std::string strIp;
} net_pack_data_t;

typedef struct device_order_info_stru_t {
  std::string str_url;
  std::string str_order_arg;
  int32_t n_order_id = 0;
  int32_t n_source = 0;  // request_source_e of the request that queued it
} device_order_info_t;


// ---- File transfers: progress record of uploads and imports ----
// state: 0 idle, 1 in progress, 2 done, 4 failed; mode: 1 import, 2 export;
// type: 1 infrared code file, 2 project file, 3 auxiliary file.
typedef struct device_file_ctl_state_stru_t {
  uint32_t size_sum = 0;
  int32_t percent = 0;
  int32_t subpercent = 0;
  int32_t mode = 0;
  int32_t type = 0;
  int32_t state = 0;
} device_file_ctl_state_t;
// ---- end of file transfers ----

class Device : public Control_Module {
 public:
  static Device* get_instance();

  // Start-up of device management; 0 or the first negative step result.
  static int32_t device_init();
  // Identity file, customisation mode and the main board's card attributes.
  static int32_t get_device_info();
  // Writes "device.json" from the members; serialised with every other
  // writer. 0, or negative when it could not be written (logged).
  static int32_t sync_device_info_to_file();
  // Sets one member of st_device_info and writes "device.json": 0, or -3
  // with the member put back (the file holds it as it was).
  template <typename T>
  static int32_t device_info_store(T device_info_t::*p_member, const T& value);
  static int32_t device_reset();
  // Type 1: asks the SDK to reboot the unit in 5 s; other types do nothing.
  static int32_t device_reboot(int32_t n_type);

  // Start-up steps whose work comes with their own features.
  static int32_t device_info_init();
  static int32_t get_net_info();
  static int32_t get_net_link_info();
  static int32_t vi_cache_start_init();
  static int32_t vi_cache_new_start_init();
  static int32_t get_sub_info();
  static int32_t ir_sqlite3_init(const char* p_path);
  static int32_t ir_ac_deive_start_init();

  // Redundancy start-up: sets the three mode members from the mode file.
  static int32_t deive_mode_init();
  // One request to the peer by its route's API code on the sync or the
  // heartbeat channel, waiting for the reply (p_reply: 65535 bytes). 0 with
  // nothing sent for a path without a POST, PUT or DELETE row; the reply
  // length; -4000 not sent (also data over 65467 bytes, no socket, a peer
  // address that is no dotted IPv4 text); -4001 no reply in time.
  static int32_t backup_sync_send(const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                                  int8_t* p_reply);
  static int32_t backup_heartbeat_send(const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                                       int8_t* p_reply);
  // Pushes the mode report (0xff001): 0, or -5.
  // n_real_mode < 0: the acting role as it stands
  static int32_t report_device_mode(int n_real_mode = -1);
  // Starts the heartbeat loop of the configured role on a thread of its
  // own (once the receive threads run): 0, or -1.
  static int32_t backup_loop_start();
  // The loops and the hand-back wait of one generation, each the body of
  // a thread of its own.
  static int32_t heartbeat_process_master_device_create(uint64_t n_gen);
  static int32_t heartbeat_process_backup_device_create(uint64_t n_gen);
  static int32_t device_wait_timeline_run_done(uint64_t n_gen);
  // Routes: heartbeat (replaces the reply), recover, and the mode settings.
  static int device_mode_sync_heartbeat_process(const std::string& str_body, std::string& str_reply);
  static int device_master_mode_recover(const std::string& str_body, std::string& str_reply);
  static int get_device_mode(const std::string& str_body, std::string& str_reply);
  static int set_device_master_backup_mode(const std::string& str_body, std::string& str_reply);
  static int backup_master_mode_handshake(const std::string& str_body, std::string& str_reply);
  // The settings file: 0, -5, or the write's negative JSON_WRITE_ERR_*.
  static int32_t sync_device_mode_to_file();
  // Configuration sync: the packing route, the clock message, the download.
  static int backup_conf_file_sync(const std::string& str_body, std::string& str_reply);
  static int32_t data_time_sync();
  static int32_t backup_get_conf_file(const std::string& str_ip);
  // Monitor and threshold sync receivers.
  static int backup_sync_monitor_data(const std::string& str_body, std::string& str_reply);
  static int backup_sync_threshold_list_data(const std::string& str_body, std::string& str_reply);
  // Seam for tests: told of every request mirrored by the sync channel
  // before it is sent (its result is not used); null removes it.
  typedef int32_t (*backup_sync_hook_fn)(const int8_t* p_data, uint32_t n_len, const std::string& str_uri,
                                         uint32_t n_tag);
  static void set_backup_sync_hook(backup_sync_hook_fn p_fn);
  // The acting master with its peer connected: it mirrors requests.
  static bool acting_master_connected();

  static int32_t report_upgd_rate();

  // Endless loops, one pool worker each.
  static void device_monitor();
  // Hourly NTP update; runs on a thread of its own.
  static void auto_ntp_time();
  static void sync_vi_cache_process();
  static int32_t device_order_thread();

  // Report handlers of the SDK link (data: serialized message, its length).
  static int32_t deivce_subcard_state_change(int8_t* p_data, uint32_t n_len);
  static int32_t deivce_net_change(int8_t* p_data, uint32_t n_len);
  static int32_t deivce_net_link_change(int8_t* p_data, uint32_t n_len);
  static int32_t device_upgd_rate(int8_t* p_data, uint32_t n_len);
  static int32_t order_report_process(int8_t* p_data, uint32_t n_len);
  static int32_t key_report_process(int8_t* p_data, uint32_t n_len);

  // Initialised by start-up, not by the constructor.
  pthread_mutex_t st_subcard_info_lock;
  std::vector<device_info_t> subcard_info;
  device_info_t st_device_info;
  // st_device_info.arr_sn is also read by the report frames on any thread;
  // its writer takes this lock too (after device_file_lock).
  std::mutex st_sn_lock;
  static std::string get_device_sn();
  std::vector<power_info_t> st_power_info;
  std::vector<net_info_t> st_ethinfo;
  std::vector<fan_info_t> st_fan_info;
  std::vector<temperatures_info_t> st_temperature_info;
  device_xml_info_t* p_device_xml_info = nullptr;
  device_rate_t upgd_rate;
  device_reboot_upgd_rate_t reboot_upgd_rate;
  deivce_monitor_info_t deivce_monitor_info;
  deivce_selftest_info_t st_selftest_info;
  std::mutex st_selftest_lock;
  pthread_mutex_t http_process_lock;
  pthread_mutex_t http_report_lock;
  std::atomic<int8_t> n_upgrade_done_flag{0};
  thread_waker upgrade_done_waker;  // notified when n_upgrade_done_flag becomes 1
  std::atomic<bool> e_file_load_flag{false};  // one upload at a time
  // Log export progress: state 0 idle, 1 running, 2 done, -1 failed. The
  // three below are guarded by log_lock.
  int32_t log_rate = 0;
  int32_t log_state = 0;
  bool log_running = false;  // an export's tar task has not ended
  uint32_t log_run = 0;      // number of the latest export
  std::mutex log_lock;
  // ---- Vi caches (device_vi_cache.cpp) ----
  // Both lists in ascending n_seq_id order, guarded by vi_cache_lock.
  std::vector<vi_cache_info_t> st_vi_info;
  std::vector<vi_cache_info_t> st_vi_info_new;
  // 1 while the item cache holds changes its file does not.
  std::atomic<uint8_t> vi_sync_flag{0};
  // Item-cache saves in progress (counted before they wait for the lock);
  // the writer gives way while it is above 0.
  std::atomic<uint32_t> vi_add_flag{0};
  pthread_mutex_t vi_cache_lock = PTHREAD_MUTEX_INITIALIZER;
  static bool vi_cache_info_cmp(const vi_cache_info_t& a, const vi_cache_info_t& b);
  // vId cache: trim to 20, renumber, write the file (lock held): 0, -1000
  // no array, or the write's failure.
  static int32_t sync_vi_cache_info_manage();
  static int32_t sync_vi_cache_info_to_json();
  // Item cache: trim to 20000 and renumber (lock held); -65 gave way.
  static int32_t sync_vi_cache_info_manage_new();
  // Item cache file; releases the lock for the write itself. -65 gave way,
  // -1000 no array, or the write's failure.
  static int32_t sync_vi_cache_info_new_to_json();
  // The item cache's copy and write with b_yield as the pass's.
  static int32_t sync_vi_cache_pass_write(bool b_yield);
  // One writer pass: 0, -65 gave way, or a failure (the changes stay
  // pending). b_yield false: the stop's pass, which gives way to nobody.
  static int32_t sync_vi_cache_pass(bool b_yield);
  // Orderly stop: writes pending item-cache changes (after a pass running).
  static void vi_cache_flush();
  // Before the peer's configuration replaces this one: the writer stops for
  // good and pending changes are dropped (they belong to the old one).
  static void vi_cache_discard();
  static int32_t vi_cache_info_add(vi_cache_info_t* p_entry, const cJSON* p_item);
  static int32_t vi_cache_info_new_add(vi_cache_info_t* p_entry, const cJSON* p_item);
  static int get_vi_cache_info(const std::string& str_body, std::string& str_reply);
  static int vi_cache_info_save(const std::string& str_body, std::string& str_reply);
  static int vi_cache_file_info_save(const std::string& str_body, std::string& str_reply);
  static int get_vi_cache_info_new(const std::string& str_body, std::string& str_reply);
  static int cloud_get_vi_cache_file(const std::string& str_body, std::string& str_reply);
  // ---- end of vi caches ----
  std::vector<uint32_t> order_id;
  std::list<device_order_info_t> st_order_info;
  std::string str_order_monitor_md5;
  // 1 while the reset key's address reset is queued or runs.
  std::atomic<uint8_t> n_reset_flag{0};
  device_mode_data_t st_mode_data;
  sqlite3* p_database_fb = nullptr;
  std::string str_threshold_list_key;
  std::string str_trigger_list_key;

  // Guards the writes of "device.json" and the reading of the members they
  // serialise (written from HTTP, cloud, report and pool threads).
  std::mutex device_file_lock;

  // ---- Network port, cards, upgrade, monitoring (device_net.cpp,
  // device_card.cpp, device_upgrade.cpp, device_monitor.cpp) ----
  // Guards the records of st_ethinfo and every reply built from them.
  std::mutex st_ethinfo_lock;
  static int get_device_ethernet(const std::string& str_body, std::string& str_reply);
  static int get_net_link(const std::string& str_body, std::string& str_reply);
  static int set_device_ethernet(const std::string& str_body, std::string& str_reply);
  // Pool task: sends a serialized SetDeviceNetInfo 1 s later.
  static void set_ip_send_sdk(std::string str_data);
  // Any type but 1 sets the factory address through the SDK: 0, or the
  // SDK's negative result.
  static int32_t device_ipreset(int32_t n_type);

  // The sub-card list; read it under st_subcard_info_lock.
  static std::vector<device_info_t>* get_subcard_info();
  static int get_node_list(const std::string& str_body, std::string& str_reply);
  static int get_device_detail(const std::string& str_body, std::string& str_reply);
  static int get_device_subcards(const std::string& str_body, std::string& str_reply);
  static int get_device_version(const std::string& str_body, std::string& str_reply);

  // upgd_rate and reboot_upgd_rate are guarded by device_file_lock.
  static int upgrade(const std::string& str_body, std::string& str_reply);
  static int get_upgd_rate(const std::string& str_body, std::string& str_reply);
  static int32_t report_fake_upgd_rate(uint32_t n_slot, uint32_t n_rate);
  static int32_t upgd_subcard_process();
  static int32_t sync_rate_to_json();

  static int get_monitor_info(const std::string& str_body, std::string& str_reply);
  static int get_monitor_status(const std::string& str_body, std::string& str_reply);
  static int get_monitor_state_info(const std::string& str_body, std::string& str_reply);
  static int32_t get_device_temperatures();
  static int32_t get_device_fan_speed();
  // A copy of st_ethinfo's entries taken under st_ethinfo_lock, for readers
  // outside device management (the records may be replaced at any time).
  static std::vector<net_info_t> ethinfo_copy();
  // ---- end of network port, cards, upgrade, monitoring ----

  // ---- Clock, time zone and NTP (device_clock.cpp) ----
  // The zone and st_ntp_info are read and written under device_file_lock.
  // SDK's system time into *p_tm (left as it was on failure): the reply
  // length, or the negative SDK-link result.
  static int32_t get_sys_time(struct tm* p_tm);
  // Sends the NTP settings and the zone: -3 for a zone out of range, 0 with
  // NTP off, else the SDK result of the set.
  static int32_t ntp_time_update();
  static int get_device_clock(const std::string& str_body, std::string& str_reply);
  // Also the peer's clock sync. The zone is kept only once the SDK took the
  // time; its negative result is the answer.
  static int set_device_clock(const std::string& str_body, std::string& str_reply);
  static int get_device_clock_mode(const std::string& str_body, std::string& str_reply);
  static int set_device_clock_mode(const std::string& str_body, std::string& str_reply);
  static int get_device_timezone(const std::string& str_body, std::string& str_reply);
  static int set_device_timezone(const std::string& str_body, std::string& str_reply);
  // ---- end of clock ----

  // ---- Self-test (device_selftest.cpp) ----
  // POST: starts a run unless one runs; answers at once.
  static int set_device_selfcheck(const std::string& str_body, std::string& str_reply);
  static void selfcheck_process();
  static int get_device_selfcheck(const std::string& str_body, std::string& str_reply);
  static int get_device_selfcheck_rate(const std::string& str_body, std::string& str_reply);
  // ---- end of self-test ----

  // ---- Log export (device_log.cpp) ----
  // GET exportlog: names the default archive for the file answer.
  static int get_device_log(const std::string& str_body, std::string& str_reply);
  static int get_log_rate(const std::string& str_body, std::string& str_reply);
  // PUT: -3 for a bad request or while an export runs.
  static int compress_log(const std::string& str_body, std::string& str_reply);
  // Pool tasks of one export: the archive (owns p_json), and the progress
  // steps that stop when the export n_run ended or another began.
  static void do_compress_log(cJSON* p_json);
  static void compress_log_rate(uint32_t n_run);
  // ---- end of log export ----

  // ---- Factory reset, reset key, name, login (device_reset.cpp) ----
  static int restore_factory(const std::string& str_body, std::string& str_reply);
  static int set_device_name(const std::string& str_body, std::string& str_reply);
  static int device_login(const std::string& str_body, std::string& str_reply);
  // Progress {"status": n} under 0x40109: 0, or -5.
  static int32_t report_restore_factory_rate(int32_t n_status);
  // The reset key's address reset; key_report_process has set n_reset_flag.
  static int32_t reset_key_process();
  // ---- end of factory reset ----

  // ---- Asynchronous requests (device_order.cpp) ----
  // A PUT body whose first element has "isAsync" 1 is queued with "isAsync"
  // set to 0 and run later by device_order_thread; n_flag 1 and n_id the
  // order id when queued. 0, or -5 (not queued) for a null out value, a body
  // that is not JSON or a first element without "isAsync".
  static int32_t add_order_process(const std::string& in_data, std::string str_url,
                                   uint8_t* n_flag, uint32_t* n_id);
  // Smallest free order id by the gap rule; st_order_info_lock held.
  int32_t get_order_id();
  // Guards order_id and st_order_info together.
  std::mutex st_order_info_lock;
  // ---- end of asynchronous requests ----

  // ---- Raw network send (device_net_send.cpp) ----
  // One checked element of a net-send body: the PUT route's handler.
  static int net_pack_data_send(const std::string& in_data, std::string& out_data);
  // The result of send_to_sdk_sync: the reply's length, or negative.
  static int32_t send_sdk_net_pack(const net_pack_data_t& st_data);
  // ---- end of raw network send ----

  // ---- Threshold rules (src/trigger_event/threshold.cpp) ----
  // Create (replaces the whole set), switch (memory only), key, clear.
  static int order_device_threshold_value_set(const std::string& str_body, std::string& str_reply);
  static int order_device_threshold_switch(const std::string& str_body, std::string& str_reply);
  static int get_threshold_key(const std::string& str_body, std::string& str_reply);
  static int set_threshold_clear(const std::string& str_body, std::string& str_reply);
  // ---- end of threshold rules ----
  // ---- Vi trigger lists (src/trigger_event/vi_trigger.cpp) ----
  static int trigger_list_create(const std::string& str_body, std::string& str_reply);
  static int trigger_list_switch(const std::string& str_body, std::string& str_reply);
  static int get_trigger_list_key(const std::string& str_body, std::string& str_reply);
  static int set_trigger_list_clear(const std::string& str_body, std::string& str_reply);

  // ---- Infrared remote database, matching, air conditioners
  // (src/infrared) ----
  static int ir_intelligent_match(const std::string& str_body, std::string& str_reply);
  static int ir_intelligent_data_send(const std::string& str_body, std::string& str_reply);
  static int ir_result_data_match_process(const std::string& str_body, std::string& str_reply);
  static int ir_ac_result_data_match_process(const std::string& str_body, std::string& str_reply);
  static int ir_ic_device_data_get(const std::string& str_body, std::string& str_reply);
  static int ir_ac_device_data_send(const std::string& str_body, std::string& str_reply);
  // ---- end of infrared ----

  // ---- File transfers (upload staging and progress) ----
  // Every access to st_file_ctl_state takes st_file_ctl_state_lock.
  device_file_ctl_state_t st_file_ctl_state;
  std::mutex st_file_ctl_state_lock;
  // Pool task of an upload to an import route: pushes the record every
  // 500 ms until it is no longer in progress, then clears it.
  static void report_file_import_rate();
  // One progress push {"percent","subpercent","mode","type","state",...}.
  static int32_t report_file_export_rate(int32_t n_percent, int32_t n_subpercent, int32_t n_mode,
                                         int32_t n_type, int32_t n_state, uint32_t n_code);
  // ---- end of file transfers ----

  // ---- Project files, auxiliary files (device_project_file.cpp,
  // device_tmp_file.cpp) ----
  static int set_file_in(const std::string& str_body, std::string& str_reply);
  static int set_file_out(const std::string& str_body, std::string& str_reply);
  static int get_file_rate(const std::string& str_body, std::string& str_reply);
  static int set_tmp_file_in(const std::string& str_body, std::string& str_reply);
  static int set_tmp_file_out(const std::string& str_body, std::string& str_reply);
  static int get_tmp_file_rate(const std::string& str_body, std::string& str_reply);
  // ---- Customisation and boot logo (device_custom.cpp) ----
  static int set_custom(const std::string& str_body, std::string& str_reply);
  static int get_custom(const std::string& str_body, std::string& str_reply);
  static int set_logo(const std::string& str_body, std::string& str_reply);
  static int get_logo(const std::string& str_body, std::string& str_reply);
  // Serialises the customisation handlers (HTTP, cloud and peer threads).
  std::mutex custom_lock;
  // ---- end of customisation ----

 private:
  Device();
};

template <typename T>
int32_t Device::device_info_store(T device_info_t::*p_member, const T& value) {
  Device* p_dev = get_instance();
  T old_value;
  {
    std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
    old_value = p_dev->st_device_info.*p_member;
    p_dev->st_device_info.*p_member = value;
  }
  if (sync_device_info_to_file() == 0) return 0;
  std::lock_guard<std::mutex> guard(p_dev->device_file_lock);
  p_dev->st_device_info.*p_member = old_value;
  return -3;
}
