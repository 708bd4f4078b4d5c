// The web guard's pure parts: the progress window, the rule that picks the
// connection making room at a bound, and the client groups of addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/ws_config.h"

namespace {

TEST(WebProgress, CountsTheLastWindowOnly) {
  web_progress p;
  const uint64_t t0 = 1000000;  // any clock value
  EXPECT_EQ(p.in_window(t0), 0u);
  // A burst at the start, then a trickle of 60 bytes a second.
  p.add(1 << 20, t0);
  for (uint64_t t = 1; t <= 20; t++) {
    p.add(60, t0 + t * 1000);
    if (t == 1) {
      EXPECT_EQ(p.in_window(t0 + 1000), (1u << 20) + 60);
    }
  }
  // Past the window the burst is forgotten: only the trickle's last 4 s.
  EXPECT_EQ(p.in_window(t0 + 20000), 4u * 60);
  // Nothing since: nothing left.
  EXPECT_EQ(p.in_window(t0 + 20000 + WEB_PROGRESS_WINDOW_MS), 0u);
  // A bucket reused after a lap starts from zero.
  p.add(7, t0 + 20000 + 2 * WEB_PROGRESS_WINDOW_MS);
  EXPECT_EQ(p.in_window(t0 + 20000 + 2 * WEB_PROGRESS_WINDOW_MS), 7u);
}

web_candidate cand(uint64_t n_age_ms, uint64_t n_bytes, size_t n_held = 1, uint64_t n_idle_ms = 0,
                   bool b_noticed = false) {
  web_candidate c;
  c.n_age_ms = n_age_ms;
  c.n_bytes = n_bytes;
  c.n_idle_ms = n_idle_ms;
  c.n_held = n_held;
  c.b_noticed = b_noticed;
  return c;
}

struct pick_row {
  const char* p_what;
  std::vector<web_candidate> v;
  size_t n_new_held;
  long n_expected;  // -1: the newcomer is refused
};

TEST(WebPickVictim, Table) {
  const uint64_t kOld = 60000;
  const std::vector<pick_row> rows = {
      {"a body trickling at 600 B/s goes before an honest head in its grace",
       {cand(kOld, 2400), cand(50, 80)}, 0, 0},
      {"an upload at 150 KB/s outlasts trickling bodies", {cand(kOld, 600000), cand(kOld, 2400)}, 0, 1},
      {"an answer never read (its start's burst forgotten) goes first",
       {cand(kOld, 2400), cand(kOld, 0, 1, 30000), cand(kOld, 2400)}, 0, 1},
      {"the part of the window before a young one's accept counts at the normal pace",
       {cand(2500, 100), cand(kOld, 200)}, 0, 1},
      {"an address on notice gets no grace", {cand(kOld, 2400), cand(100, 150, 1, 0, true)}, 0, 1},
      {"as much progress: the address that holds the most", {cand(kOld, 0, 2), cand(kOld, 0, 64)}, 0, 1},
      {"then the one idle the longest", {cand(kOld, 0, 1, 5000), cand(kOld, 0, 1, 9000)}, 0, 1},
      {"then the oldest", {cand(kOld, 0), cand(kOld + 1, 0)}, 0, 1},
      {"all within grace: the youngest of the address that holds the most",
       {cand(1500, 0, 3), cand(900, 0, 3), cand(100, 0, 1)}, 0, 1},
      {"all within grace, the newcomer's address holds as many: still room",
       {cand(1500, 0, 1), cand(700, 0, 1)}, 1, 1},
      {"all within grace, the newcomer's address holds more (its WebSockets)", {cand(1500, 0, 1)}, 12, -1},
      {"no candidate", {}, 0, -1},
  };
  for (const auto& row : rows) EXPECT_EQ(web_pick_victim(row.v, row.n_new_held), row.n_expected) << row.p_what;
}

TEST(WebAddressGroup, Table) {
  struct row_t {
    const char* p_addr;
    const char* p_group;
  };
  const row_t rows[] = {
      {"192.168.1.20", "192.168.1.20"},
      {"::ffff:192.168.1.20", "192.168.1.20"},
      {"2001:db8:87:1::5", "2001:db8:87:1::/64"},
      {"2001:db8:87:1:ffff:ffff:ffff:ffff", "2001:db8:87:1::/64"},
      {"2001:db8:87:2::5", "2001:db8:87:2::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& r : rows) EXPECT_EQ(web_address_group(r.p_addr), r.p_group) << r.p_addr;
  // Link-local addresses by their /64 and their interface (its name, as
  // the machine has it).
  const std::string str_lo = web_address_group("fe80::1%1");
  EXPECT_EQ(str_lo.substr(0, 6), "fe80::");
  EXPECT_EQ(str_lo.substr(str_lo.size() - 3), "/64");
  EXPECT_EQ(web_address_group("fe80::abcd:5%1"), str_lo);
  EXPECT_NE(web_address_group("fe80::1%2"), str_lo);
  EXPECT_NE(web_address_group("fe80::1"), str_lo);
}

}  // namespace
