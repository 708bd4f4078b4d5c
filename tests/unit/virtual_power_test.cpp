// PC power control on the driver harness: the magic packet, the two power
// actions and their reports, an offline PC, the monitor with a stand-in
// echo, the real echo in a network namespace of its own, and MAC orders
// racing the monitor and bindings.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>
#include <net/if.h>
#include <netinet/ip_icmp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device/device_topological.h"
#include "kpx_central_ctrl.pb.h"
#include "kpx_public.pb.h"
#include "mio_json.h"
#include "order/order.h"
#include "order/virtual_power.h"
#include "support/driver_harness.h"

namespace {

using drivertest::Driver_harness;
using drivertest::hex;
using drivertest::to_hex;

constexpr uint32_t PC = 0xF004ED;

std::atomic<int> g_pc_on{0};
int32_t fake_ping(uint8_t* p_state, const std::string&) {
  *p_state = static_cast<uint8_t>(g_pc_on.load());
  return 0;
}

struct pinger_guard_t {
  pinger_guard_t() { virtual_power_set_pinger(fake_ping); }
  ~pinger_guard_t() { virtual_power_set_pinger(nullptr); }
};

std::vector<ApiNetDataPb> net_sends(Driver_harness& h) {
  std::vector<ApiNetDataPb> out;
  for (auto& r : h.requests()) {
    if (r.tag != SOCKET_NET_SEND) continue;
    ApiNetDataPb m;
    m.ParseFromString(r.data);
    out.push_back(m);
  }
  return out;
}

TEST(PcPower, MagicPacket) {
  struct {
    const char* mac;
    const char* bytes;
  } rows[] = {{"00:11:22:33:44:55", "00 11 22 33 44 55"},
              {"00-11-22-33-44-55", "00 11 22 33 44 55"},
              {"0:1:2:3:4:5", "00 01 02 03 04 05"},
              {"aa:BB:cc:dd:ee:ff", "AA BB CC DD EE FF"},
              {"00:11:22", "00 11 22 00 00 00"},
              {"", "00 00 00 00 00 00"}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.mac);
    std::string got;
    ASSERT_EQ(get_power_magic_pack(r.mac, &got), 0);
    std::string want = hex("FF FF FF FF FF FF");
    for (int i = 0; i < 16; ++i) want += hex(r.bytes);
    EXPECT_EQ(to_hex(got), to_hex(want));
    std::string again;
    virtual_power_magic_pack(r.mac, &again);
    EXPECT_EQ(again, got);
  }
  EXPECT_EQ(get_power_magic_pack("00:11:22:33:44:55", nullptr), ORDER_ERR_NOT_FOUND);
  EXPECT_EQ(virtual_power_control("x", 2, 0), -2);
  EXPECT_EQ(virtual_power_control("x", 1, 5), -2);
}

TEST(PcPower, SwitchOnAndOffAndTheirReports) {
  pinger_guard_t pg;
  Driver_harness h;
  h.bind_net("pc", PC, 101, "10.0.0.9", "0");
  // On, synchronous: the magic packet from the unit's network port.
  send_pack_data_t out;
  ASSERT_EQ(h.command("pc", 0, 0, R"([{"val":1},{"val":"00:11:22:33:44:55"}])", true, &out, 1000, 5), 0);
  mio_json_ptr list(out.p_result_data);
  mio_json_text t(cJSON_PrintUnformatted(list.get()));
  EXPECT_STREQ(t.get(), R"([{"valType":5,"val":0,"valDesc":"success"}])");
  auto sends = net_sends(h);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].interface().slot(), 100u);
  EXPECT_EQ(sends[0].interface().connector(), 0u);
  EXPECT_EQ(sends[0].mode(), NET_MODE_UDP);
  EXPECT_EQ(sends[0].ipaddr(), "255.255.255.255");
  EXPECT_EQ(sends[0].portnum(), 9u);
  EXPECT_EQ(sends[0].data().size(), 102u);
  auto rep = h.reports(ORDER_REPORT_CMD_RESULT);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0], R"({"orderId":5,"code":0,"deviceId":"pc","cmdResult":0,"seqId":"seq-pc","cmdInfo":)"
                    R"({"cmdType":0,"cmdId":0,"reqParaList":[{"val":1},{"val":"00:11:22:33:44:55"}],)"
                    R"("respParaList":[{"valType":0,"val":0,"valDesc":"success"}]}})");

  // Off: "pcoff" to the bound address; the MAC must still be a string.
  h.clear_requests();
  h.clear_reports();
  ASSERT_EQ(h.command("pc", 0, 0, R"([{"val":0},{"val":""}])", false), 0);
  sends = net_sends(h);
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].mode(), NET_MODE_TCP);
  EXPECT_EQ(sends[0].ipaddr(), "10.0.0.9");
  EXPECT_EQ(sends[0].portnum(), 9000u);
  EXPECT_EQ(sends[0].data(), "pcoff");
  EXPECT_EQ(h.reports(ORDER_REPORT_CMD_RESULT).size(), 1u);

  // Refused before anything is sent or reported.
  h.clear_requests();
  h.clear_reports();
  EXPECT_EQ(h.command("pc", 0, 0, R"([{"val":"1"},{"val":"00:11:22:33:44:55"}])", false), -18);
  EXPECT_EQ(h.command("pc", 0, 0, R"([{"val":0},{"val":5}])", false), -18);
  EXPECT_EQ(h.command("pc", 0, 0, R"([{"val":1}])", false), -1000);
  EXPECT_TRUE(net_sends(h).empty());
  EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());

  // Another command performs nothing, answers -3 and is still reported.
  EXPECT_EQ(h.command("pc", 0, 1, R"([{"val":1}])", false), ORDER_ERR_NOT_FOUND);
  EXPECT_TRUE(net_sends(h).empty());
  rep = h.reports(ORDER_REPORT_CMD_RESULT);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0], R"({"orderId":0,"code":-5,"deviceId":"pc","cmdResult":-3,"seqId":"seq-pc","cmdInfo":)"
                    R"({"cmdType":0,"cmdId":1,"reqParaList":[{"val":1}]}})");

  // An SDK error: the report says so and the send returns it.
  h.clear_reports();
  h.set_request_result(SOCKET_NET_SEND, -4001);
  EXPECT_EQ(h.command("pc", 0, 0, R"([{"val":1},{"val":"00:11:22:33:44:55"}])", false), -4001);
  rep = h.reports(ORDER_REPORT_CMD_RESULT);
  ASSERT_EQ(rep.size(), 1u);
  mio_json_ptr j(cJSON_Parse(rep[0].c_str()));
  EXPECT_EQ(mio_json_getobjectitemint(j.get(), "code"), -5);
  EXPECT_EQ(mio_json_getobjectitemint(j.get(), "cmdResult"), -3);
  EXPECT_EQ(mio_json_getobjectitem(mio_json_getobjectitem(j.get(), "cmdInfo"), "respParaList"), nullptr);
  // A reply length is a success.
  h.set_request_result(SOCKET_NET_SEND, 12);
  EXPECT_EQ(h.command("pc", 0, 0, R"([{"val":1},{"val":"00:11:22:33:44:55"}])", false), 0);
}

// Powered off, the PC's connect fails at restore: only the switch-on
// reaches it until a pass connects it again.
TEST(PcPower, OfflinePcStillWakes) {
  pinger_guard_t pg;
  Driver_harness h;
  {
    std::ofstream(h.board_file(ORDER_DEVICE_LIST_PATH))
        << R"([{"device_vi_id":"pc-r","device_id":7150,"device_model_id":15729901,"device_type":0,)"
           R"("monitor_state":0,"type":3,"slot":0,"connctor":0,"cascadeId":0,"ip":"10.2.2.4","port":"0"}])";
  }
  h.set_connect_result(-4000);
  ASSERT_EQ(deive_order_start_init(), 0);
  h.track("pc-r", 7150);
  EXPECT_FALSE(h.online("pc-r"));
  EXPECT_EQ(h.command("pc-r", 0, 0, R"([{"val":1},{"val":"00:11:22:33:44:55"}])", false), 0);
  EXPECT_EQ(net_sends(h).size(), 1u);
  h.clear_reports();
  EXPECT_EQ(h.command("pc-r", 0, 0, R"([{"val":0},{"val":""}])", false), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.command("pc-r", 0, 1, R"([{"val":0}])", false), ORDER_ERR_OFFLINE);
  EXPECT_EQ(net_sends(h).size(), 1u);
  EXPECT_TRUE(h.reports(ORDER_REPORT_CMD_RESULT).empty());
  h.set_connect_result(0);
  h.probe_pass();
  EXPECT_TRUE(h.online("pc-r"));
  EXPECT_EQ(h.command("pc-r", 0, 0, R"([{"val":0},{"val":""}])", false), 0);
  auto sends = net_sends(h);
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].data(), "pcoff");
  EXPECT_EQ(sends[1].ipaddr(), "10.2.2.4");
}

// switch and mac of a monitor report's items.
std::vector<std::pair<int, std::string>> pc_items(const std::string& report) {
  mio_json_ptr j(cJSON_Parse(report.c_str()));
  std::vector<std::pair<int, std::string>> out;
  for (cJSON* e = j ? j->child : nullptr; e; e = e->next) {
    cJSON* l = mio_json_getobjectitem(mio_json_getobjectitem(e, "cmdInfo"), "respParaList");
    const char* mac = mio_json_getobjectitemstr(mio_json_getarrayitem(l, 1), "val");
    out.emplace_back(mio_json_getobjectitemint(mio_json_getarrayitem(l, 0), "val"), mac ? mac : "?");
  }
  return out;
}

TEST(PcPower, MonitorReportsSwitchAndMac) {
  pinger_guard_t pg;
  Driver_harness h;
  h.bind_net("pc", PC, 102, "10.0.0.10", "0");
  g_pc_on = 1;
  ASSERT_EQ(h.monitor("pc"), 0);
  auto rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(rep[0], R"([{"deviceId":"pc","devModelid":15729901,"cmdInfo":{"cmdType":0,"cmdId":0,)"
                    R"("resParaList":[{"valType":5,"val":1,"valDesc":"switch"},{"valType":5,"val":"","valDesc":"mac","is_key":1}],)"
                    R"("respParaList":[{"valType":5,"val":1,"valDesc":"switch"},{"valType":5,"val":"","valDesc":"mac","is_key":1}]}}])");
  h.clear_reports();
  ASSERT_EQ(h.monitor("pc"), 0);
  EXPECT_TRUE(h.reports(ORDER_REPORT_MONITOR_DATA).empty());
  g_pc_on = 0;
  ASSERT_EQ(h.monitor("pc"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(pc_items(rep[0]), (std::vector<std::pair<int, std::string>>{{0, ""}}));

  // A MAC order: the next (full) report carries it, and so does the bound
  // record the device list is saved from.
  h.clear_reports();
  std::string out;
  order_monitor_data_cache(R"({"md5":"pc-1","data":[{"deviceId":"pc","cmdInfo":{"cmdType":0,"cmdId":0,)"
                           R"("reqParaList":[{"val":0},{"val":"AA-BB-CC-DD-EE-FF"}]}}]})",
                           out);
  ASSERT_EQ(h.monitor("pc"), 0);
  rep = h.reports(ORDER_REPORT_MONITOR_DATA);
  ASSERT_EQ(rep.size(), 1u);
  EXPECT_EQ(pc_items(rep[0]), (std::vector<std::pair<int, std::string>>{{0, "AA-BB-CC-DD-EE-FF"}}));
  {
    std::lock_guard<std::mutex> g(g_device_operation_lock);
    for (auto& b : device_bind_list) {
      if (b.str_vi_device_id == "pc") {
        EXPECT_EQ(b.str_mac, "AA-BB-CC-DD-EE-FF");
      }
    }
  }
  std::ifstream f(h.board_file(ORDER_DEVICE_LIST_PATH));
  std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_NE(saved.find("AA-BB-CC-DD-EE-FF"), std::string::npos);
  EXPECT_EQ(h.release("pc"), ORDER_ERR_OFFLINE);
  EXPECT_EQ(h.monitor_copy("pc")->p_monitor_info, nullptr);
}

TEST(PcPower, EchoReplyFilter) {
  const uint32_t target = htonl(0x7F000001);
  std::string reply = hex("00 00 00 00 12 34 00 07");
  std::string with_ip = hex("45 00 00 1C 00 00 00 00 40 01 00 00 7F 00 00 01 7F 00 00 01") + reply;
  auto u = [](const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); };
  struct {
    const char* what;
    std::string bytes;
    bool ip_header;
    uint32_t from;
    uint16_t id, seq;
    bool match;
  } rows[] = {
      {"the reply", reply, false, target, 0x1234, 7, true},
      {"the reply behind its IP header", with_ip, true, target, 0x1234, 7, true},
      {"another source", reply, false, htonl(0x7F000002), 0x1234, 7, false},
      {"another id", reply, false, target, 0x1235, 7, false},
      {"another sequence", reply, false, target, 0x1234, 8, false},
      {"an echo request", hex("08 00 00 00 12 34 00 07"), false, target, 0x1234, 7, false},
      {"too short", hex("00 00 00 00 12 34"), false, target, 0x1234, 7, false},
      {"an unreachable", hex("03 01 00 00 12 34 00 07"), false, target, 0x1234, 7, false},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(virtual_power_echo_matches(u(r.bytes), r.bytes.size(), r.ip_header, r.from, target, r.id, r.seq),
              r.match);
  }
  uint8_t state = 7;
  EXPECT_EQ(get_device_state_ping(nullptr, "127.0.0.1"), ORDER_ERR_NO_MEMORY);
  EXPECT_EQ(get_device_state_ping(&state, "not an address; reboot"), 0);
  EXPECT_EQ(state, 0);
}

// The real echo on a thread moved into a network namespace holding only
// loopback, with datagram ICMP sockets allowed and then refused.
TEST(PcPower, RealEchoInANamespaceOfItsOwn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a network namespace";
  struct result_t {
    std::string error;
    int local_open = -1, far_open = -1, local_raw = -1, far_raw = -1;
  } res;
  std::thread t([&res] {
    if (unshare(CLONE_NEWNET) != 0) {
      res.error = "skip";
      return;
    }
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (s < 0 || ioctl(s, SIOCGIFFLAGS, &ifr) != 0) {
      res.error = "lo flags";
      return;
    }
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) res.error = "lo up";
    close(s);
    auto ping = [](const char* ip) {
      uint8_t st = 9;
      return get_device_state_ping(&st, ip) == 0 ? st : -1;
    };
    auto range = [](const char* v) { std::ofstream("/proc/sys/net/ipv4/ping_group_range") << v; };
    range("0 2147483647");
    res.local_open = ping("127.0.0.1");
    res.far_open = ping("192.0.2.1");
    range("1 0");
    res.local_raw = ping("127.0.0.1");
    res.far_raw = ping("192.0.2.1");
  });
  t.join();
  if (res.error == "skip") GTEST_SKIP() << "no network namespace can be made here";
  ASSERT_EQ(res.error, "");
  EXPECT_EQ(res.local_open, 1);
  EXPECT_EQ(res.far_open, 0);
  EXPECT_EQ(res.local_raw, 1);
  EXPECT_EQ(res.far_raw, 0);
}

// MAC orders in a loop while the monitor runs and other PCs come and go:
// no race, no deadlock (run under the thread sanitizer).
TEST(PcPower, MacOrdersRaceTheMonitorAndBindings) {
  pinger_guard_t pg;
  Driver_harness h;
  h.bind_net("pc", PC, 103, "10.0.0.11", "0");
  std::atomic<bool> stop{false};
  std::thread monitor([&] {
    auto it = h.monitor_copy("pc");
    const match_pack_process_t* p_row = match_pack_find_row(PC, nullptr);
    while (!stop) {
      g_pc_on = g_pc_on ^ 1;
      p_row->device_data_monitor_process_func(it, 0);
    }
  });
  std::thread binder([&] {
    for (int i = 0; i < 50; ++i) {
      device_bind_data_t d;
      d.str_vi_device_id = "pc-extra";
      d.n_device_id = 104;
      d.n_device_model_id = PC;
      d.e_type = PACK_NET_TCP;
      d.str_ip_info = "10.0.0.12";
      device_bind_list_insert(d);
      device_bind_list_erase("pc-extra");
    }
  });
  for (int i = 0; i < 100; ++i) {
    std::string out;
    std::string mac = "00:00:00:00:00:" + std::to_string(10 + i % 80);
    order_monitor_data_cache(std::string(R"({"md5":"race-)") + std::to_string(i) +
                                 R"(","data":[{"deviceId":"pc","cmdInfo":{"cmdType":0,"cmdId":0,"reqParaList":[{"val":0},{"val":")" +
                                 mac + R"("}]}}]})",
                             out);
  }
  binder.join();
  stop = true;
  monitor.join();
  std::lock_guard<std::mutex> g(g_device_operation_lock);
  for (auto& b : device_bind_list) {
    if (b.str_vi_device_id == "pc") {
      EXPECT_EQ(b.str_mac, "00:00:00:00:00:" + std::to_string(10 + 99 % 80));
    }
  }
}

}  // namespace
