// Vi trigger lists on the report paths.
// - COM reports per second through Interface::com_data_received with one
//   list matching the port and 0, 100 or 1000 others on the same port
//   (each takes a record per report) or on another port (index walk only);
//   the floor is an empty index. Records are evaluated between batches,
//   outside the timing.
// - The rules' part of an IO report (peripheral_trigger_list_add and
//   Trigger::io_trigger_event, what the report does under the port lock)
//   while another thread runs peripheral passes evaluating 1000 lists; the
//   floor is the same call beside the loop idling at its 50 ms cadence.
// Ratios against the floors of the same run are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_log.h"
#include "board_root.h"
#include "device/device.h"
#include "interface/interface.h"
#include "kpx_central_ctrl.pb.h"
#include "mio_json.h"
#include "trigger_event/threshold.h"
#include "trigger_event/trigger.h"
#include "trigger_event/vi_trigger.h"

namespace {

constexpr uint32_t k_slot = 100;
constexpr uint32_t k_com_main = (k_slot << 8) | 1;
constexpr uint32_t k_com_other = (k_slot << 8) | 2;
constexpr int k_batch = 64;  // reports between two evaluation passes

std::map<std::string, double> g_figures;  // name -> reports/s or median us

void drop_report(const std::string&, uint32_t) {}

void setup_once() {
  static bool s_done = false;
  if (s_done) return;
  s_done = true;
  bench::log_to_file_once();
  std::filesystem::create_directories(board_path("/userdata/iot/conf/trigger"));
  threshold_set_report_sink(drop_report);
  trigger_list_start_init();
}

std::string com_item(uint32_t n_port, const char* p_data_b64) {
  return std::string("{\"logicId\":\"c\",\"triggerPara\":{\"triggerPortType\":0,\"triggerPortMode\":0,"
                     "\"triggerPortId\":") +
         std::to_string(n_port) + ",\"Data\":\"" + p_data_b64 + "\",\"isSubstr\":0,\"paraInfo\":{}}}";
}

std::string io_item(uint32_t n_port) {
  return "{\"logicId\":\"i\",\"triggerPara\":{\"triggerPortType\":1,\"triggerPortMode\":2,\"triggerPortId\":" +
         std::to_string(n_port) + ",\"Data\":\"\",\"isSubstr\":0,\"paraInfo\":{}}}";
}

// A list that fires once and then holds off for an hour, so the event
// queue stays small.
std::string list(const std::string& str_id, const std::string& str_logic, const std::string& str_item) {
  return "{\"isEnable\":1,\"triggerId\":\"" + str_id + "\",\"triggeringTime\":3600,\"triggerName\":\"n\","
         "\"logicFunc\":\"" + str_logic + "\",\"eventList\":[],\"triggerList\":[" + str_item + "]}";
}

void store(const std::vector<std::string>& v_lists) {
  std::string str_body = "{\"key\":\"bench\",\"data\":[";
  for (size_t i = 0; i < v_lists.size(); ++i) str_body += (i ? "," : "") + v_lists[i];
  str_body += "]}";
  std::string str_reply;
  if (v_lists.empty()) {
    Device::set_trigger_list_clear("", str_reply);
    return;
  }
  Device::trigger_list_create(str_body, str_reply);
  if (str_reply.find("\"code\":0") == std::string::npos) std::fprintf(stderr, "create failed: %s\n", str_reply.c_str());
}

std::vector<int8_t> uart_report(uint32_t n_connector, const std::string& str_data) {
  ApiUartDataPb st_msg;
  st_msg.mutable_interface()->set_slot(k_slot);
  st_msg.mutable_interface()->set_connector(n_connector);
  st_msg.set_data(str_data);
  std::string str_out;
  st_msg.SerializeToString(&str_out);
  return std::vector<int8_t>(str_out.begin(), str_out.end());
}

// state.range(0): other lists; range(1): 1 on the report's port, 0 on another.
// range(0) < 0: the floor, no list at all.
void BM_ComReport(benchmark::State& state) {
  setup_once();
  const long n_others = state.range(0);
  std::vector<std::string> v_lists;
  if (n_others >= 0) {
    v_lists.push_back(list("match", "c", com_item(k_com_main, "AQI=")));  // 01 02
    for (long i = 0; i < n_others; ++i)
      v_lists.push_back(list("o" + std::to_string(i), "c",
                             com_item(state.range(1) ? k_com_main : k_com_other, "CQk=")));  // 09 09
  }
  store(v_lists);
  std::vector<int8_t> v_report = uart_report(1, std::string("\x01\x02", 2));
  int n_in_batch = 0;
  for (auto _ : state) {
    Interface::com_data_received(v_report.data(), static_cast<uint32_t>(v_report.size()));
    if (++n_in_batch == k_batch) {
      state.PauseTiming();
      peripheral_trigger_value_update_pass(rule_now_ms());
      n_in_batch = 0;
      state.ResumeTiming();
    }
  }
  peripheral_trigger_value_update_pass(rule_now_ms());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  store({});
}

// The IO report's rules part, timed one by one; range(0) 1: a thread keeps
// evaluating 1000 lists, 0: the loop idles at its own cadence.
void BM_IoReportBesidePass(benchmark::State& state) {
  setup_once();
  const bool b_busy = state.range(0) == 1;
  constexpr uint32_t k_io_busy = (k_slot << 8) | 1;
  constexpr uint32_t k_io_own = (k_slot << 8) | 2;
  std::vector<std::string> v_lists{list("own", "i", io_item(k_io_own))};
  if (b_busy)
    for (int i = 0; i < 1000; ++i) v_lists.push_back(list("b" + std::to_string(i), "i", io_item(k_io_busy)));
  store(v_lists);
  auto io_record = [](uint32_t n_port) {
    trigger_peripheral_data_t st;
    st.n_trigger_type = TRIGGER_IO;
    st.n_io_interface_id = static_cast<uint16_t>(n_port);
    st.n_io_old_state = 0;
    st.n_io_recv_state = IO_RISE;
    return st;
  };
  // The pass's 1000 records go straight onto the queue (as 1000 earlier
  // reports would have left them), so the timed report meets the pass
  // alone, not another report's hand-over.
  mio_json_ptr p_item(mio_json_parse(io_item(k_io_busy).c_str()));
  auto busy_records = [&] {
    std::list<trigger_peripheral_data_t> v_recs;
    for (int i = 0; i < 1000; ++i) {
      trigger_peripheral_data_t st = io_record(k_io_busy);
      st.str_trigger_id = "b" + std::to_string(i);
      st.str_id = "i";
      st.p_trigger_json = mio_json_copy(p_item.get());
      v_recs.push_back(st);
    }
    return v_recs;
  };
  std::atomic<bool> b_stop{false};
  std::thread loop([&] {
    while (!b_stop) {
      if (b_busy) {
        std::list<trigger_peripheral_data_t> v_recs = busy_records();
        {
          std::lock_guard<std::mutex> guard(g_trigger_peripheral_list_lock);
          g_trigger_peripheral_list.splice(g_trigger_peripheral_list.end(), v_recs);
        }
        peripheral_trigger_value_update_pass(rule_now_ms());
      } else {
        peripheral_trigger_value_update_pass(rule_now_ms());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
  });
  std::vector<double> v_us;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    peripheral_trigger_list_add(io_record(k_io_own));
    Trigger::io_trigger_event(k_io_own, IO_RISE);
    const double d_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(d_us / 1e6);
    v_us.push_back(d_us);
    // Reports come apart in time; the loop gets its turn.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  b_stop = true;
  loop.join();
  peripheral_trigger_value_update_pass(rule_now_ms());
  std::sort(v_us.begin(), v_us.end());
  if (!v_us.empty()) {
    const double d_median = v_us[v_us.size() / 2];
    const double d_p99 = v_us[std::min(v_us.size() - 1, v_us.size() * 99 / 100)];
    state.counters["median_us"] = d_median;
    state.counters["p99_us"] = d_p99;
    g_figures[std::string(b_busy ? "io busy" : "io idle") + " median"] = d_median;
    g_figures[std::string(b_busy ? "io busy" : "io idle") + " p99"] = d_p99;
  }
  store({});
}

}  // namespace

// The COM rates are read back from the reporter's runs.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& v_runs) override {
    for (const Run& r : v_runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) g_figures[r.benchmark_name()] = it->second;
    }
    ConsoleReporter::ReportRuns(v_runs);
  }
};

int main(int argc, char** argv) {
  // others -1: the floor (empty index); same_port 0: the others listen on another port.
  benchmark::RegisterBenchmark("BM_ComReport", BM_ComReport)
      ->ArgNames({"others", "same_port"})
      ->Args({-1, 0})
      ->Args({0, 1})
      ->Args({100, 1})
      ->Args({100, 0})
      ->Args({1000, 1})
      ->Args({1000, 0})
      ->UseRealTime();
  benchmark::RegisterBenchmark("BM_IoReportBesidePass/idle", BM_IoReportBesidePass)
      ->Arg(0)
      ->UseManualTime()
      ->Iterations(3000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_IoReportBesidePass/busy", BM_IoReportBesidePass)
      ->Arg(1)
      ->UseManualTime()
      ->Iterations(3000)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nagainst the floors of this run\n");
  auto floor = g_figures.end();
  for (auto it = g_figures.begin(); it != g_figures.end(); ++it)
    if (it->first.rfind("BM_ComReport/others:-1/", 0) == 0) floor = it;
  for (const auto& kv : g_figures) {
    if (kv.first.rfind("BM_ComReport/", 0) != 0 || floor == g_figures.end() || kv.second <= 0) continue;
    std::printf("%-40s %10.0f reports/s, %.2fx the floor's time\n", kv.first.c_str(), kv.second,
                floor->second / kv.second);
  }
  const auto idle = g_figures.find("io idle median");
  const auto busy = g_figures.find("io busy median");
  if (idle != g_figures.end() && busy != g_figures.end() && idle->second > 0)
    std::printf("IO report beside a 1000-list pass: median %.2f us vs %.2f us idle (%.2fx), p99 %.2f vs %.2f us\n",
                busy->second, idle->second, busy->second / idle->second, g_figures["io busy p99"],
                g_figures["io idle p99"]);
  benchmark::Shutdown();
  // The private board root of bench_log.h, nothing else.
  const char* p_root = std::getenv("CTRLHUB_BOARD_ROOT");
  std::error_code ec;
  if (p_root != nullptr && std::string(p_root).rfind("/tmp/chbench", 0) == 0) std::filesystem::remove_all(p_root, ec);
  return 0;
}
