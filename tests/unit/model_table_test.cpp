// The model table against its list, and the driver descriptors it is built from.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "order/order.h"
#include "order/order_drivers.h"
#include "order/splice_device.h"
#include "order/order_loopback.h"

namespace {

// Filled slots of a row, in slot order: send, get-data, data monitor,
// unpack, state monitor, monitor parse ("-" for a null slot).
std::string slots(const match_pack_process_t& r) {
  std::string s;
  s += r.send_data_process_func ? 'S' : '-';
  s += r.get_data_process_func ? 'G' : '-';
  s += r.device_data_monitor_process_func ? 'M' : '-';
  s += r.unpack_process_func ? 'U' : '-';
  s += r.device_state_monitor_process_func ? 'T' : '-';
  s += r.device_monitor_parse_process_func ? 'P' : '-';
  return s;
}

struct group_t {
  const char* name;
  const char* slots;
  std::vector<uint32_t> ids;
};

std::vector<uint32_t> range(uint32_t a, uint32_t b) {
  std::vector<uint32_t> v;
  for (uint32_t k = a; k <= b; ++k) v.push_back(k);
  return v;
}

// The rows in table order, grouped as the table is written.
std::vector<group_t> expected_groups() {
  std::vector<group_t> g = {
      {"controller", "SGMUT-", {0x6124, 0x6126, 0x6207, 0x620F, 0x640F, 0x6208, 0x6214, 0x6212}},
      {"splice",
       "SGMUTP",
       {0x720D, 0x750B, 0x750A, 0x750E, 0x751E, 0x751F, 0x7520, 0x7513, 0x750F, 0x7511, 0x7512, 0x7521, 0x7522,
        0x751C, 0x751D, 0x7530, 0x752A, 0x7519, 0x751A, 0x751B}},
      {"audio", "SGMUT-", {0xF00204, 0x180060, 0x180061, 0x180062}},
      {"media", "SG-U--", {0xF00200, 0xF00201, 0xF00202, 0xF00208, 0xF00209, 0xF0020A, 0xF0020B}},
      {"media https", "SG----", {0xF00203}},
      {"media", "SG-U--", {0xF00206, 0xF00205, 0xF00207}},
      {"power", "SGMUT-", {0x7213}},
      {"multi", "SGMUT-", {0x8101}},
      {"virtual power", "S-M--P", {0xF004ED}},
      {"video matrix", "SG----", {0xF004EE, 0xF004EF, 0xF004F0}},
      {"audio", "SGMUT-", range(0xF004F1, 0xF004FD)},
      {"environmental sensor", "SGMUT-", {0xF004FE}},
      {"relay module", "SG-U--", {0xF004FF, 0xF00500, 0xF00501}},
      {"dimming module", "SG-U--", {0xF00502, 0xF00503}},
      {"conference camera", "SG----", range(0xF00505, 0xF0050A)},
      {"distributed system", "SG-U--", {0xF0050B, 0xF00504}},
      {"distributed system", "SG-U--", range(0xF0050C, 0xF00517)},
      {"paperless system", "SG----", range(0xF00518, 0xF0051C)},
      {"multimedia player", "SG-U--", range(0xF0051D, 0xF00520)},
      {"distributed system", "SG-U--", range(0xF00521, 0xF00526)},
      {"temperature and humidity", "SGMUT-", {0xF00527}},
      {"pscpwr", "SGMUT-", {0xF00528, 0xF00529}},
      {"relay elc8", "SGMUT-", {0xF0052A}},
      {"presence sensor", "--MU--", {0xF0052B, 0xF0052C}},
      {"DALI gateway", "SG-U--", {0xF0052D}},
      {"distributed system", "SG-U--", {0xF0052E}},
  };
  return g;
}

TEST(ModelTable, RowsAreTheListInItsOrderWithItsEmptySlots) {
  uint32_t n_row = 0;
  for (const group_t& g : expected_groups()) {
    for (uint32_t id : g.ids) {
      ASSERT_LT(n_row, static_cast<uint32_t>(MATCH_PACK_TABLE_ROWS)) << g.name;
      const match_pack_process_t& r = match_pack_data_process_func[n_row];
      EXPECT_EQ(r.n_device_model_id, id) << "row " << n_row << " (" << g.name << ")";
      EXPECT_EQ(slots(r), g.slots) << "row " << n_row << " (" << g.name << ")";
      uint32_t n_found = 0;
      EXPECT_EQ(match_pack_find_row(id, &n_found), &r);
      EXPECT_EQ(n_found, n_row);
      ++n_row;
    }
  }
  EXPECT_EQ(n_row, static_cast<uint32_t>(MATCH_PACK_TABLE_ROWS));
}

// Every table row takes the ops its driver gives that model, and every
// model a driver lists has its row: a row naming the wrong driver, or a
// descriptor model without a row, shows here.
TEST(ModelTable, DescriptorsAndRowsAgree) {
  const order_driver_t* drivers[] = {
      &order_driver_controller,     &order_driver_splice,           &order_driver_audio,
      &order_driver_media,          &order_driver_power,            &order_driver_multi,
      &order_driver_virtual_power,  &order_driver_video_matrix,     &order_driver_environmental_sensor,
      &order_driver_relay_module,   &order_driver_dimming_module,   &order_driver_conference_camera,
      &order_driver_distributed_system, &order_driver_paperless_system, &order_driver_multimedia_player,
      &order_driver_temperature_humidity, &order_driver_pscpwr,     &order_driver_relay_elc8,
      &order_driver_human_hbs1,     &order_driver_lightadj};
  std::set<uint32_t> listed;
  for (const order_driver_t* d : drivers) {
    for (uint32_t k = 0; k < d->n_models; ++k) {
      const order_driver_model_t& m = d->p_models[k];
      EXPECT_TRUE(listed.insert(m.n_model_id).second) << std::hex << m.n_model_id << " listed twice";
      const match_pack_process_t* p_row = match_pack_find_row(m.n_model_id, nullptr);
      ASSERT_NE(p_row, nullptr) << d->p_name << " " << std::hex << m.n_model_id;
      ASSERT_NE(m.p_ops, nullptr);
      EXPECT_EQ(p_row->send_data_process_func, m.p_ops->send_data_process_func) << d->p_name;
      EXPECT_EQ(p_row->get_data_process_func, m.p_ops->get_data_process_func) << d->p_name;
      EXPECT_EQ(p_row->device_data_monitor_process_func, m.p_ops->device_data_monitor_process_func) << d->p_name;
      EXPECT_EQ(p_row->unpack_process_func, m.p_ops->unpack_process_func) << d->p_name;
      EXPECT_EQ(p_row->device_state_monitor_process_func, m.p_ops->device_state_monitor_process_func) << d->p_name;
      EXPECT_EQ(p_row->device_monitor_parse_process_func, m.p_ops->device_monitor_parse_process_func) << d->p_name;
    }
  }
  EXPECT_EQ(listed.size(), static_cast<size_t>(MATCH_PACK_TABLE_ROWS));
}

// The loopback driver is the example of a driver added as one file plus its
// rows: its rows come from its descriptor like the table's.
TEST(ModelTable, LoopbackRowsComeFromTheLoopbackDescriptor) {
  // The loopback models, then the splicer test model.
  ASSERT_EQ(match_pack_test_row_count, order_driver_loopback.n_models + 1);
  for (uint32_t k = 0; k < order_driver_loopback.n_models; ++k) {
    const order_driver_model_t& m = order_driver_loopback.p_models[k];
    EXPECT_EQ(match_pack_test_rows[k].n_device_model_id, m.n_model_id);
    EXPECT_EQ(match_pack_test_rows[k].send_data_process_func, m.p_ops->send_data_process_func);
    EXPECT_EQ(match_pack_test_rows[k].unpack_process_func, m.p_ops->unpack_process_func);
  }
  EXPECT_EQ(slots(match_pack_test_rows[0]), "SGMUTP");
  EXPECT_EQ(slots(match_pack_test_rows[LOOP_MONITORED_MODELS]), "SG-U--");
  EXPECT_EQ(slots(match_pack_test_rows[LOOP_MONITORED_MODELS + 1]), "SG----");
  const match_pack_process_t& st_splice = match_pack_test_rows[match_pack_test_row_count - 1];
  EXPECT_EQ(st_splice.n_device_model_id, SPLICE_TEST_MODEL);
  EXPECT_EQ(st_splice.send_data_process_func, order_driver_splice_test.p_models[0].p_ops->send_data_process_func);
  EXPECT_EQ(slots(st_splice), "SG-U--");
}

TEST(ModelTable, ModelOutsideItsDriverGetsAnEmptyRow) {
  EXPECT_EQ(slots(order_driver_row(0x6200, order_driver_controller)), "------");
  EXPECT_EQ(order_driver_row(0x6200, order_driver_controller).n_device_model_id, 0x6200u);
}

}  // namespace
