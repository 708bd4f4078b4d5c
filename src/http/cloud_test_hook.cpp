// Test hook of the cloud link, only with CTRLHUB_TEST_HOOKS=1: a seqpacket
// socket "<board root>/tmp/ctrlhub_cloud_hook" taking one text command per
// message and answering one JSON object. It runs the cloud requests of the
// login task one at a time, starts the WebSocket client, records what would be
// mirrored to the peer, and starts the redundancy link's receivers for a
// test peer (UDP 18105 and 18106 on this unit).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/cloud.h"
#include "device/device.h"
#include "http/cloud_ws_client.h"
#include "http/cloud_test_hook.h"
#include "http/sdk_socket_protocol.h"
#include "mio_json.h"
#include "sdk_log.h"
#include "test_hooks.h"
#include "unix/sdk_frame.h"

namespace {

struct mirror_t {
  std::string str_uri;
  uint32_t n_tag;
  std::string str_data;
};
std::mutex g_mirror_lock;
std::vector<mirror_t> g_mirrors;

int32_t record_mirror(const int8_t* p_data, uint32_t n_len, const std::string& str_uri, uint32_t n_tag) {
  std::lock_guard<std::mutex> lk(g_mirror_lock);
  g_mirrors.push_back({str_uri, n_tag, std::string(reinterpret_cast<const char*>(p_data), n_len)});
  return 0;
}

std::string hex_of(const std::string& s) {
  static const char k[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += k[c >> 4];
    out += k[c & 15];
  }
  return out;
}

std::string answer(mio_json* p_obj) {
  mio_json_text p_text(mio_json_printunformatted(p_obj));
  mio_json_delete(p_obj);
  return p_text ? p_text.get() : "{}";
}

std::string run_command(const std::string& str_line) {
  std::istringstream in(str_line);
  std::string str_cmd;
  in >> str_cmd;
  Cloud* p = Cloud::get_instance();
  Device* p_dev = Device::get_instance();
  mio_json* p_out = mio_json_createobject();
  auto num = [&](const char* k, double v) { mio_json_additemtoobject(p_out, k, mio_json_createnumber(v)); };
  auto str = [&](const char* k, const std::string& v) {
    mio_json_additemtoobject(p_out, k, mio_json_createstring(v.c_str()));
  };
  if (str_cmd == "register") {
    const int n_status = Cloud::could_http_register(p->text(&Cloud::str_username), p->text(&Cloud::str_password),
                                                    p->text(&Cloud::str_node), p->text(&Cloud::str_httpurl));
    num("status", n_status);
    str("token", p->text(&Cloud::str_token));
  } else if (str_cmd == "bind") {
    bind_status e_bind = BIND_NO;
    std::string str_name;
    num("status", Cloud::could_bind_query(&e_bind, &str_name));
    num("bind", e_bind);
    str("name", str_name);
  } else if (str_cmd == "set") {
    // Another stored address, as a new login would give.
    std::string str_key, str_value;
    in >> str_key >> str_value;
    if (str_key == "platform_host") p->set_text(&Cloud::str_httpurl, str_value);
    if (str_key == "bind_host") p->set_text(&Cloud::str_websocketurl, str_value);
    num("ret", str_key == "platform_host" || str_key == "bind_host" ? 0 : -1);
  } else if (str_cmd == "ws") {
    num("ret", Cloud::could_websocket_init(p->text(&Cloud::str_websocketurl)));
  } else if (str_cmd == "state") {
    num("ws_type", p->n_ws_type);
    num("communication", p->n_communication_flag);
    num("ping_pong", p->n_ping_pong_count);
    num("creat", p->n_ws_creat_status);
    num("heartbeat", p->n_ws_heartbeat_status);
    num("cloud_status", p->n_cloud_status);
    num("register_status", p->n_cloud_register_status);
    num("connected", cloud_ws_connected());
  } else if (str_cmd == "send") {
    uint32_t n_code = 0, n_len = 0;
    in >> n_code >> n_len;
    std::vector<int8_t> data(n_len, 'x');
    num("ret", web_socket_client_send(data.data(), n_len, n_code));
  } else if (str_cmd == "close") {
    num("ret", client_close());
  } else if (str_cmd == "mode") {
    int a = 0, b = 0, c = 0, d = 0;
    in >> a >> b >> c >> d;
    p_dev->st_mode_data.n_mode_flag = static_cast<uint8_t>(a);
    p_dev->st_mode_data.n_device_mode = static_cast<uint8_t>(b);
    p_dev->st_mode_data.n_current_real_mode = static_cast<uint8_t>(c);
    p_dev->st_mode_data.n_connect_state = static_cast<uint8_t>(d);
    num("ret", 0);
  } else if (str_cmd == "mirrors") {
    mio_json* p_list = mio_json_createarray();
    std::lock_guard<std::mutex> lk(g_mirror_lock);
    for (const mirror_t& m : g_mirrors) {
      mio_json* p_m = mio_json_createobject();
      mio_json_additemtoobject(p_m, "uri", mio_json_createstring(m.str_uri.c_str()));
      mio_json_additemtoobject(p_m, "tag", mio_json_createnumber(m.n_tag));
      mio_json_additemtoobject(p_m, "data", mio_json_createstring(hex_of(m.str_data).c_str()));
      mio_json_additemtoarray(p_list, p_m);
    }
    g_mirrors.clear();
    mio_json_additemtoobject(p_out, "mirrors", p_list);
  } else if (str_cmd == "peer") {
    // Peer addresses, and the link's receive threads running (as an acting
    // master without a connected peer, which mirrors nothing).
    std::string str_master, str_backup;
    in >> str_master >> str_backup;
    p_dev->st_mode_data.set_ips(str_master, str_backup);
    int32_t n_ret = 0;
    if (p_dev->st_mode_data.n_recv_create_flag == 0) {
      p_dev->st_mode_data.n_device_mode = 0;
      p_dev->st_mode_data.n_current_real_mode = 0;
      p_dev->st_mode_data.n_mode_flag = 1;
      n_ret = backup_recv_threads_start();
      while (n_ret == 0 && p_dev->st_mode_data.n_recv_create_flag == 0) usleep(1000);
    }
    backup_peer_filter_update();
    num("ret", n_ret == 0 && p_dev->st_mode_data.n_heartbeat_fd >= 0 && p_dev->st_mode_data.n_sync_fd >= 0 ? 0 : -1);
  } else {
    num("ret", -1);
  }
  return answer(p_out);
}

void cloud_hook_serve(int n_fd) { test_hook_serve_text(n_fd, 4096, run_command); }

}  // namespace

void cloud_test_hook_start() {
  if (!test_hooks_enabled()) return;
  Device::set_backup_sync_hook(record_mirror);
  std::thread(test_hook_listen, "/tmp/ctrlhub_cloud_hook", cloud_hook_serve).detach();
}
