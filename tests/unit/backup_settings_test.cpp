// The redundancy settings a unit can make a pair with: what device_mode_set
// refuses, whether a post changes the stored settings at all (posting the
// stored settings changes nothing, also on a master held for the
// hand-back), which change keeps the marks, and why stored settings do not
// fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/backup/backup.h"
#include "device/backup/backup_settings.h"
#include "device/device.h"

namespace {

// Feeds post bodies, stored settings and lists of own addresses to the redundancy settings code
// and checks what comes back: a code, the parsed settings and the flags for what the post changes.
// The helper on builds the stored side and body the posted side from the same three values, so a
// row can post back exactly what is stored. Stored settings are also read out of a
// device_mode_data_t and checked for a fit with the unit's addresses. The heartbeat test writes to
// the Device singleton, so it resets peer fields there before it ends.
const char* const k_a = "10.88.0.1";
const char* const k_b = "10.88.0.2";

// The flag is fixed at 1, switched on; the tables use a default-constructed backup_settings_t
// where redundancy is off.
backup_settings_t on(uint8_t n_mode, const std::string& str_master, const std::string& str_backup) {
  backup_settings_t st;
  st.n_flag = 1;
  st.n_mode = n_mode;
  st.str_master = str_master;
  st.str_backup = str_backup;
  return st;
}

// Mode and flag are plain ints so that values wider than a byte, such as 257, reach the reader
// unshortened. The addresses go in without JSON escaping, so a quote or backslash in them would
// break the body.
std::string body(int n_mode, const std::string& str_master, const std::string& str_backup, int n_enable = 1) {
  return "[{\"isEnable\":" + std::to_string(n_enable) + ",\"mode\":" + std::to_string(n_mode) + ",\"masterIp\":\"" +
         str_master + "\",\"backupIp\":\"" + str_backup + "\"}]";
}

}  // namespace

// Mode 0 fits a unit whose own address is the masterIp, mode 1 a unit whose own address is the
// backupIp; the other entry is then the peer. With own address k_a, body(0, k_a, k_b) is accepted
// while body(1, k_a, k_b) gets -5.
TEST(BackupSettings, APostIsRefusedChangesNothingOrApplies) {
  const backup_settings_t off;
  const backup_settings_t master = on(0, k_a, k_b);
  const std::vector<std::string> own_a{k_a}, own_b{k_b};
  struct {
    const char* p_name;
    std::string str_body;
    backup_settings_t st_stored;
    // A unit can have several own addresses, and the peer must be none of them: with k_a and k_b
    // both its own, even the fitting master post is refused.
    std::vector<std::string> own;
    int32_t n_code;
    // Compared for accepted posts; in the rows with an error code the two values are fillers.
    bool b_same, b_keep;
  } cases[] = {
      {"a fitting switch-on", body(0, k_a, k_b), off, own_a, 0, false, false},
      {"the backup's own", body(1, k_a, k_b), off, own_b, 0, false, false},
      {"the stored settings again", body(0, k_a, k_b), master, own_a, 0, true, true},
      {"an empty list", "[]", master, own_a, 0, false, false},
      {"no list", "{\"isEnable\":1}", off, own_a, -18, false, false},
      {"no JSON", "not json", off, own_a, -5, false, false},
      {"switch-on without the rest", "[{\"isEnable\":1}]", off, own_a, -5, false, false},
      {"mode 2", body(2, k_a, k_b), off, own_a, -5, false, false},
      {"mode 7", body(7, k_a, k_b), off, own_b, -5, false, false},
      {"mode 257 (low bits 1)", body(257, k_a, k_b), off, own_b, -5, false, false},
      {"mode 0.5", "[{\"isEnable\":1,\"mode\":0.5,\"masterIp\":\"10.88.0.1\",\"backupIp\":\"10.88.0.2\"}]", off,
       own_a, -5, false, false},
      {"an address no dotted IPv4", body(1, "a.b", k_b), off, own_b, -5, false, false},
      {"the own address in neither entry", body(1, k_a, "10.88.0.3"), off, own_b, -5, false, false},
      {"the own address the masterIp, mode 1", body(1, k_a, k_b), off, own_a, -5, false, false},
      {"the own address the backupIp, mode 0", body(0, k_a, k_b), off, own_b, -5, false, false},
      {"the unit named twice", body(1, k_b, k_b), off, own_b, -5, false, false},
      {"the peer another own address", body(0, k_a, k_b), off, {k_a, k_b}, -5, false, false},
      {"no own address (an empty network list)", body(0, k_a, k_b), off, {}, -5, false, false},
      // The marks are about the peer.
      {"a change of role keeps the peer", body(1, k_b, k_a), master, own_a, 0, false, true},
      {"another peer", body(0, k_a, "10.88.0.3"), master, own_a, 0, false, false},
      {"switched off", "[{\"isEnable\":0}]", master, own_a, 0, false, false},
      {"off while off", "[{\"isEnable\":0}]", off, own_a, 0, true, false},
      {"off ignores the rest", "[{\"isEnable\":0,\"mode\":9}]", off, {}, 0, true, false},
      // Only the low 8 bits of the flag count, and only 0 and 1 mean
      // anything: 257 is a switch-on, checked as one.
      {"isEnable 2", "[{\"isEnable\":2}]", off, own_a, -5, false, false},
      {"isEnable 2 while on", "[{\"isEnable\":2}]", master, own_a, -5, false, false},
      {"isEnable -1 (low bits 255)", "[{\"isEnable\":-1}]", off, own_a, -5, false, false},
      {"isEnable 258 with fitting settings", body(0, k_a, k_b, 258), off, own_a, -5, false, false},
      {"isEnable 257, the stored settings", body(0, k_a, k_b, 257), master, own_a, 0, true, true},
      {"isEnable 257 with a mode that does not fit", body(1, k_a, k_b, 257), off, own_a, -5, false, false},
      {"isEnable 257 without the rest", "[{\"isEnable\":257}]", off, own_a, -5, false, false},
      {"isEnable 256: off", "[{\"isEnable\":256}]", master, own_a, 0, false, false},
      // A loopback peer would be heard from the loopback only.
      {"a loopback masterIp", body(1, "127.0.0.1", k_b), off, own_b, -5, false, false},
      {"a loopback backupIp", body(0, k_a, "127.255.0.9"), off, own_a, -5, false, false},
  };
  for (const auto& c : cases) {
    const backup_settings_post_t o = backup_settings_read(c.str_body, c.st_stored, c.own);
    EXPECT_EQ(o.n_code, c.n_code) << c.p_name << ": " << o.str_why;
    // A refusal with -5 must also give its reason as text. The -18 row is not held to that.
    if (c.n_code == -5) {
      EXPECT_FALSE(o.str_why.empty()) << c.p_name;
    }
    if (c.n_code != 0) continue;
    EXPECT_EQ(o.b_same, c.b_same) << c.p_name;
    EXPECT_EQ(o.b_keep_marks, c.b_keep) << c.p_name;
  }
  // The role change is read again to see that the returned settings are the posted ones (mode 1,
  // k_b, k_a) and not the stored ones (mode 0, k_a, k_b).
  const backup_settings_post_t o = backup_settings_read(body(1, k_b, k_a), master, own_a);
  EXPECT_TRUE(o.b_enable && !o.b_empty);
  EXPECT_EQ(o.st.n_mode, 1);
  EXPECT_EQ(o.st.str_master, k_b);
  EXPECT_EQ(o.st.str_backup, k_a);
  // An empty list gives code 0 with b_same and b_keep_marks false, just as a post naming another
  // peer does, so b_empty is needed to tell the two apart.
  EXPECT_TRUE(backup_settings_read("[]", master, own_a).b_empty);
  // 257 is 0x101, so its low 8 bits are 1: the post switches on, and the flag comes out as 1, not
  // as the number posted.
  const backup_settings_post_t o257 = backup_settings_read(body(0, k_a, k_b, 257), off, own_a);
  EXPECT_TRUE(o257.b_enable);
  EXPECT_EQ(o257.st.n_flag, 1);
  // 256 is 0x100 with low 8 bits 0, which switches off although the number itself is not zero.
  EXPECT_FALSE(backup_settings_read("[{\"isEnable\":256}]", master, own_a).b_enable);
  // Stored settings on loopback run (the loop tests' units do).
  EXPECT_TRUE(backup_settings_misfit(on(0, "127.0.0.1", "127.0.0.2"), {"127.0.0.1"}).empty());
}

TEST(BackupSettings, TheStoredSettingsAreTheConfiguredRoleAsStored) {
  // A configured master held for the hand-back reads configured role 1 in
  // n_device_mode: its own settings posted again are still the stored ones
  // and change nothing.
  device_mode_data_t m;
  // n_set_mode and n_device_mode differ on purpose: a backup_settings_of that took the second
  // would return mode 1 and fail the first check below.
  m.n_mode_flag = 1;
  m.n_set_mode = 0;
  m.n_device_mode = 1;
  m.n_current_real_mode = 1;
  m.set_ips(k_a, k_b);
  const backup_settings_t st = backup_settings_of(m);
  EXPECT_EQ(st.n_mode, 0);
  EXPECT_TRUE(backup_settings_read(body(0, k_a, k_b), st, {k_a}).b_same);
  // Crossing both the mode and the addresses names the same two units in swapped roles. That is a
  // change of settings, so it must not pass for the stored ones.
  EXPECT_FALSE(backup_settings_read(body(1, k_b, k_a), st, {k_a}).b_same);
}

// backup_settings_misfit returns the reason as text, and an empty text means the settings fit.
// Redundancy that is off fits even with no own address at all.
TEST(BackupSettings, StoredSettingsThatDoNotFitTheUnitSayWhy) {
  struct {
    const char* p_name;
    backup_settings_t st;
    std::vector<std::string> own;
    bool b_fit;
  } cases[] = {
      {"the master's own", on(0, k_a, k_b), {k_a}, true},
      {"the backup's own", on(1, k_a, k_b), {k_b, "192.168.7.1"}, true},
      {"redundancy off", backup_settings_t{}, {}, true},
      {"the own address changed (DHCP)", on(1, k_a, k_b), {"10.88.0.9"}, false},
      {"an older file with the roles crossed", on(0, k_a, k_b), {k_b}, false},
      {"the other way", on(1, k_a, k_b), {k_a}, false},
      {"mode 2", on(2, k_a, k_b), {k_a}, false},
      {"no own address", on(0, k_a, k_b), {}, false},
      {"the peer is the own second address", on(0, k_a, k_b), {k_a, k_b}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(backup_settings_misfit(c.st, c.own).empty(), c.b_fit) << c.p_name;
  uint32_t n = 0;
  EXPECT_TRUE(backup_dotted_ipv4("192.168.0.1", &n));
  // The first part of the address lands in the highest byte: 192, 168, 0, 1 become C0, A8, 00, 01.
  EXPECT_EQ(n, 0xC0A80001u);
  EXPECT_FALSE(backup_dotted_ipv4("192.168.0", &n));
  // The unit's own address goes in first. If it equals the third argument, the second is the peer;
  // an address that is neither gets the third, so the result alone does not prove that the unit
  // belongs to the pair.
  EXPECT_EQ(backup_peer_of(k_b, k_a, k_b), k_a);
  EXPECT_EQ(backup_peer_of("10.88.0.9", k_a, k_b), k_b);
}

TEST(BackupSettings, TheHeartbeatTellsTheConfiguredRoleAsStored) {
  // A reference into the singleton, which outlives this test, not a copy.
  device_mode_data_t& m = Device::get_instance()->st_mode_data;
  struct {
    const char* p_body;
    uint8_t n_set_mode;
  } cases[] = {
      {"{\"modeCount\":1,\"realMode\":0,\"storedMode\":0}", 0},
      {"{\"modeCount\":1,\"realMode\":1,\"storedMode\":1}", 1},
      {"{\"modeCount\":1,\"realMode\":0}", BACKUP_ROLE_UNKNOWN},  // an older peer
      {"{\"modeCount\":1,\"storedMode\":2}", BACKUP_ROLE_UNKNOWN},
      {"{\"modeCount\":1,\"storedMode\":\"1\"}", BACKUP_ROLE_UNKNOWN},
  };
  for (const auto& c : cases) {
    // Set before every row, so a heartbeat that left the field alone could not pass on the value
    // from the row before.
    m.n_peer_set_mode = 5;
    std::string str_reply;
    // A heartbeat without a usable storedMode (absent, 2, or the text "1") is still answered with
    // 0; it just leaves the peer's configured role unknown.
    EXPECT_EQ(Device::device_mode_sync_heartbeat_process(c.p_body, str_reply), 0) << c.p_body;
    EXPECT_EQ(m.n_peer_set_mode.load(), c.n_set_mode) << c.p_body;
  }
  // Later tests in the same process would otherwise start with the peer state these heartbeats
  // left behind.
  m.n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
  m.n_peer_real_mode = BACKUP_ROLE_UNKNOWN;
  m.n_other_count = 0;
}
