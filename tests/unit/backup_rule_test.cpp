// The redundancy's one decision: every joint state of a pair, judged from
// the two units' mirrored views; the bookkeeping of pulls; and a seeded
// simulation of two units on a lossy channel that drives the real decision
// and mark code with the invariants checked at every step.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/backup/backup.h"
#include "device/backup/backup_mark.h"
#include "device/backup/backup_rule.h"
#include "http/route_table.h"

namespace {

// ---- Joint states ----

enum wait_e { WAIT_NONE, WAIT_RUNNING, WAIT_DUE };

struct side_t {
  bool b_backup;
  uint64_t n_count;
  bool b_driving;
  bool b_mark;
  bool b_pull_running;
  bool b_pull_due;
  wait_e e_wait;
  uint64_t n_mark_at = 0;  // the mark's latest missed write, 0 unknown
  // The address as a number, and whether its heartbeat tells its
  // configured role ("storedMode").
  uint32_t n_addr = 0;
  bool b_tells_set_mode = false;
};

// What unit u sees of the pair (the peer's role as its last heartbeat told).
backup_facts_t view(const side_t& u, const side_t& peer) {
  backup_facts_t f;
  f.b_backup = u.b_backup;
  f.b_connected = true;
  f.n_self = u.n_count;
  f.n_other = peer.n_count;
  f.n_peer_role = peer.b_driving ? 0 : 1;
  f.b_driving = u.b_driving;
  f.b_pull_running = u.b_pull_running;
  f.b_pull_due = u.b_pull_due;
  f.b_wait_running = u.e_wait == WAIT_RUNNING;
  f.b_wait_due = u.e_wait == WAIT_DUE;
  f.b_own_mark = u.b_mark;
  f.b_peer_mark = peer.b_mark;
  f.n_own_mark_at = u.b_mark ? u.n_mark_at : 0;
  f.n_peer_mark_at = peer.b_mark ? peer.n_mark_at : 0;
  f.n_own_addr = u.n_addr;
  f.n_peer_addr = peer.n_addr;
  f.n_peer_set_mode = peer.b_tells_set_mode ? (peer.b_backup ? 1 : 0) : BACKUP_ROLE_UNKNOWN;
  return f;
}

// Both decide from the same moment; what the decisions say is carried out
// as the loop does (a started pull runs, the own mark kept until it
// installs; a started wait runs; a wait's end is taken once).
void round(side_t& a, side_t& b) {
  const backup_decision_t da = backup_decide(view(a, b));
  const backup_decision_t db = backup_decide(view(b, a));
  for (auto* p : {&a, &b}) {
    const backup_decision_t& d = p == &a ? da : db;
    p->b_driving = d.b_drive;
    if (d.b_pull) p->b_pull_running = true;
    p->b_pull_due = false;
    if (p->e_wait == WAIT_DUE) p->e_wait = WAIT_NONE;
    if (d.b_start_wait) p->e_wait = WAIT_RUNNING;
  }
}

// The hand-back window: a configured backup in charge beside its master,
// equal counters, no mark, its wait's timer running.
bool handback_window(const side_t& a, const side_t& b) {
  return b.b_driving && a.n_count == b.n_count && !a.b_mark && !b.b_mark && b.e_wait == WAIT_RUNNING;
}

std::string describe(const side_t& a, const side_t& b) {
  std::ostringstream s;
  for (const side_t* p : {&a, &b})
    s << (p->b_backup ? "B" : "A") << "{count " << p->n_count << (p->b_driving ? " drives" : " stands by")
      << (p->b_mark ? " mark at " + std::to_string(p->n_mark_at) : "") << (p->b_pull_running ? " pulling" : "")
      << (p->b_pull_due ? " pull-due" : "")
      << (p->e_wait == WAIT_RUNNING ? " wait" : p->e_wait == WAIT_DUE ? " wait-due" : "")
      << "} ";
  return s.str();
}

}  // namespace

namespace {

// The two units of a joint state: their configured roles, whether their
// heartbeats tell them, and which has the lower address.
struct pair_kind_t {
  bool b_a_backup, b_b_backup;
  bool b_tell;
  bool b_a_low;
};
const uint32_t k_low = 0x0A580001, k_high = 0x0A580002;
// A master and its backup (telling their roles or not, either address the
// lower one), and two units of one configured role (a change of role
// posted to one of them so far).
const pair_kind_t k_pairs[] = {{false, true, false, true}, {false, true, true, true}, {false, true, true, false}};
const pair_kind_t k_same_role[] = {{false, false, true, true}, {false, false, true, false},
                                   {true, true, true, true}, {true, true, true, false}};
// The two marks' times: A's newer, B's newer, equal, one unknown.
const std::pair<uint64_t, uint64_t> k_times[] = {{20, 10}, {10, 20}, {10, 10}, {0, 10}};

side_t unit_of(const pair_kind_t& k, bool b_a, uint64_t n_count, int bits, wait_e e_wait, uint64_t n_mark_at) {
  auto bit = [&](int n) { return ((bits >> n) & 1) != 0; };
  side_t u{b_a ? k.b_a_backup : k.b_b_backup, n_count, bit(0), bit(1), bit(2), bit(3), e_wait, n_mark_at};
  u.n_addr = b_a == k.b_a_low ? k_low : k_high;
  u.b_tells_set_mode = k.b_tell;
  return u;
}

// From every joint state of the pair: nobody drives for at most two
// cycles, then exactly one, the rightful one, drives; but in the hand-back
// window of a configured backup beside its master, where both drive until
// the wait ends. Two units of one configured role never start a wait, and
// where counters and marks leave it open the lower address drives.
void every_joint_state(const pair_kind_t& k) {
  const bool b_same_role = k.b_a_backup == k.b_b_backup;
  const std::pair<uint64_t, uint64_t> counts[] = {{0, 1}, {1, 1}, {1, 0}, {3, 2}};
  int n_states = 0;
  for (const auto& c : counts)
    for (const auto& at : k_times)
      for (int bits = 0; bits < (1 << 8); ++bits)
        for (wait_e e_wait : {WAIT_NONE, WAIT_RUNNING, WAIT_DUE}) {
          const bool b_both_marked = (bits & 2) && (bits & 32);
          // The times matter only with both marked.
          if (!b_both_marked && at.first != k_times[0].first) continue;
          side_t a = unit_of(k, true, c.first, bits & 15, b_same_role ? e_wait : WAIT_NONE, at.first);
          side_t b = unit_of(k, false, c.second, bits >> 4, b_same_role ? WAIT_NONE : e_wait, at.second);
          ++n_states;
          const bool b_a_drove = a.b_driving;
          const std::string str_start = describe(a, b);
          auto no_new_wait = [&] {
            if (!b_same_role) return;
            for (const auto& v : {view(a, b), view(b, a)})
              ASSERT_FALSE(backup_decide(v).b_start_wait) << "a hand-back wait from " << str_start;
          };
          // No master lasts at most two cycles, from any state.
          bool b_someone = a.b_driving || b.b_driving;
          for (int r = 0; r < 2 && !b_someone; ++r) {
            no_new_wait();
            round(a, b);
            b_someone = a.b_driving || b.b_driving;
          }
          ASSERT_TRUE(b_someone) << "nobody drives after two cycles from " << str_start;
          // Two more cycles: exactly one drives, but in the hand-back window,
          // where the configured backup drives until its wait ends.
          for (int r = 0; r < 2; ++r) {
            no_new_wait();
            round(a, b);
          }
          if (!b_same_role && handback_window(a, b)) {
            // Both drive until the wait ends, as they always have: the master
            // that drove goes on driving.
            ASSERT_TRUE(b.b_driving) << str_start << "-> " << describe(a, b);
            if (b_a_drove) {
              ASSERT_TRUE(a.b_driving) << "the master stands by in the hand-back wait: " << str_start << "-> "
                                       << describe(a, b);
            }
            b.e_wait = WAIT_DUE;  // the wait ends
            round(a, b);
            round(a, b);
          }
          ASSERT_EQ(a.b_driving + b.b_driving, 1) << str_start << "-> " << describe(a, b);
          // The one that drives is the rightful one, and a unit that stands by
          // beside a rightful peer keeps its pull (if any) running.
          const side_t& d = a.b_driving ? a : b;
          const side_t& o = a.b_driving ? b : a;
          EXPECT_TRUE(backup_rightful(view(d, o))) << str_start << "-> " << describe(a, b);
          EXPECT_FALSE(backup_rightful(view(o, d))) << str_start << "-> " << describe(a, b);
          const bool b_marks_open = a.b_mark == b.b_mark && (!a.b_mark || at.first == at.second || at.first == 0);
          if (b_same_role && a.n_count == b.n_count && b_marks_open) {
            EXPECT_EQ(d.n_addr, k_low) << str_start << "-> " << describe(a, b);
          }
        }
  EXPECT_GT(n_states, 1000);
}

}  // namespace

TEST(BackupRule, EveryJointStateEndsWithOneDriverWithinTwoCycles) {
  for (const pair_kind_t& k : k_pairs) {
    SCOPED_TRACE(std::string(k.b_tell ? "roles told" : "roles untold") + (k.b_a_low ? ", A lower" : ", B lower"));
    every_joint_state(k);
  }
}

TEST(BackupRule, TwoUnitsTellingOneConfiguredRoleSettleOnTheLowerAddressWithoutAWait) {
  // A change of role posted to one unit and not yet to the other: both
  // configured masters, or both backups. Counters and marks (with their
  // times) still decide first; beside them the lower address drives, with
  // no hand-back wait.
  for (const pair_kind_t& k : k_same_role) {
    SCOPED_TRACE(std::string(k.b_a_backup ? "two backups" : "two masters") + (k.b_a_low ? ", A lower" : ", B lower"));
    every_joint_state(k);
  }
  // Beside a peer that does not tell its configured role nothing changes:
  // two configured backups are both not rightful, as before.
  side_t a{true, 0, false, false, false, false, WAIT_NONE, 0, k_low, false};
  side_t b{true, 0, false, false, false, false, WAIT_NONE, 0, k_high, false};
  EXPECT_FALSE(backup_rightful(view(a, b)));
  EXPECT_FALSE(backup_rightful(view(b, a)));
}

TEST(BackupRule, WithoutTheLinkEachDrivesAndTheRightfulOneIsUnique) {
  for (int bits = 0; bits < (1 << 6); ++bits) {
    backup_facts_t f;
    f.b_connected = false;
    f.b_backup = bits & 1;
    f.b_driving = bits & 2;
    f.b_pull_running = bits & 4;
    f.b_wait_due = bits & 8;
    f.n_peer_role = (bits & 16) ? 1 : BACKUP_ROLE_UNKNOWN;
    f.b_own_mark = bits & 32;
    const backup_decision_t d = backup_decide(f);
    EXPECT_TRUE(d.b_drive) << bits;
    // Handing back to a master that is not there would leave nobody.
    EXPECT_FALSE(d.b_send_recover || d.b_pull) << bits;
  }
  // Of two mirrored views exactly one is rightful: a master and its
  // backup, and two units that tell one configured role, with each
  // combination of marks and their times.
  std::vector<pair_kind_t> kinds(std::begin(k_pairs), std::end(k_pairs));
  kinds.insert(kinds.end(), std::begin(k_same_role), std::end(k_same_role));
  for (const pair_kind_t& k : kinds)
    for (uint64_t a = 0; a < 3; ++a)
      for (uint64_t b = 0; b < 3; ++b)
        for (int marks = 0; marks < 4; ++marks)
          for (const auto& at : k_times) {
            const side_t sa = unit_of(k, true, a, 1 | ((marks & 1) << 1), WAIT_NONE, at.first);
            const side_t sb = unit_of(k, false, b, (marks & 2), WAIT_NONE, at.second);
            EXPECT_NE(backup_rightful(view(sa, sb)), backup_rightful(view(sb, sa))) << describe(sa, sb);
          }
}

TEST(BackupRule, APeerThatDoesNotTellItsRoleKeepsTheOldTransitions) {
  struct {
    const char* p_name;
    bool b_backup, b_driving;
    uint64_t n_self, n_other;
    bool b_pull_due, b_wait_due, b_wait_asked, b_wait_running, b_recover;
    bool b_drive, b_pull, b_start_wait, b_send_recover;
  } cases[] = {
      {"backup stands by beside its master", true, false, 0, 0, false, false, false, false, false,
       false, false, false, false},
      {"backup in charge keeps driving", true, true, 0, 0, false, false, false, false, false, true, false, false, false},
      {"reconnect with equal counters starts the wait", true, true, 0, 0, false, false, true, false, false,
       true, false, true, false},
      {"a second ask while a wait runs", true, true, 0, 0, false, false, true, true, false,
       true, false, false, false},
      {"the wait's end hands back", true, true, 0, 0, false, true, false, true, false, false, false, false, true},
      {"the lower counter stands by for its pull", true, true, 0, 2, true, false, false, false, false,
       false, true, false, false},
      {"a master pulls driving", false, true, 0, 2, true, false, false, false, false, true, true, false, false},
      {"the recover ends a master's hold", false, false, 1, 1, false, false, false, false, true,
       true, false, false, false},
      {"a master stays held without it", false, false, 1, 1, false, false, false, false, false,
       false, false, false, false},
  };
  for (const auto& c : cases) {
    backup_facts_t f;
    f.b_backup = c.b_backup;
    f.b_connected = true;
    f.n_self = c.n_self;
    f.n_other = c.n_other;
    f.b_driving = c.b_driving;
    f.b_pull_due = c.b_pull_due;
    f.b_wait_due = c.b_wait_due;
    f.b_wait_asked = c.b_wait_asked;
    f.b_wait_running = c.b_wait_running;
    f.b_recover = c.b_recover;
    const backup_decision_t d = backup_decide(f);
    EXPECT_EQ(d.b_drive, c.b_drive) << c.p_name;
    EXPECT_EQ(d.b_pull, c.b_pull) << c.p_name;
    EXPECT_EQ(d.b_start_wait, c.b_start_wait) << c.p_name;
    EXPECT_EQ(d.b_send_recover, c.b_send_recover) << c.p_name;
  }
}

namespace {

// One cycle's input with the usual defaults: answered, the peer's role told.
backup_rule_t::cycle_t beat(uint64_t n_now, uint64_t n_self, uint64_t n_other, bool b_driving) {
  backup_rule_t::cycle_t c;
  c.n_now = n_now;
  c.b_connected = true;
  c.b_answered = true;
  c.n_self = n_self;
  c.n_other = n_other;
  c.n_peer_role = b_driving ? 1 : 0;
  c.b_driving = b_driving;
  return c;
}

}  // namespace

TEST(BackupRule, PullsAreOwedOnceForEachReasonAndRetriedWithADoublingPause) {
  // First contact of a backup after its pull: started on the master's
  // counter 4, that counter alone never pulls again, a rise does.
  {
    backup_rule_t r(true, 0, 100, 400, 1000);
    backup_rule_t::cycle_t c = beat(0, 0, 4, false);
    c.n_sync_file = 1;
    backup_rule_t::out_t o = r.cycle(c);
    EXPECT_TRUE(o.b_first_contact && o.b_clear_sync_file && !o.b_handback_hold);
    EXPECT_FALSE(o.d.b_pull);
    c = beat(100, 0, 4, false);
    c.b_connected = false;
    c.b_answered = false;
    r.cycle(c);
    EXPECT_FALSE(r.cycle(beat(200, 0, 4, false)).d.b_pull) << "a reconnect for the counter pulled for";
    EXPECT_TRUE(r.cycle(beat(300, 0, 5, false)).d.b_pull) << "the master's counter rose";
  }
  // A master started on the peer's configuration holds for the hand-back
  // with the peer's counter.
  {
    backup_rule_t r(false, 0, 100, 400, 1000);
    backup_rule_t::cycle_t c = beat(0, 0, 3, true);
    c.n_peer_role = 0;
    c.n_sync_file = 1;
    const backup_rule_t::out_t o = r.cycle(c);
    EXPECT_TRUE(o.b_handback_hold);
    EXPECT_EQ(o.n_new_self, 3u);
    EXPECT_FALSE(o.d.b_drive) << "held while the backup drives";
  }
  // A backup's first contact with an unreadable "sync_file" pulls at equal
  // counters; failures are tried again after 100, 200, 400, 400 ms.
  {
    backup_rule_t r(true, 0, 100, 400, 1000);
    backup_rule_t::cycle_t c = beat(0, 0, 0, false);
    c.n_sync_file = -1;
    EXPECT_TRUE(r.cycle(c).d.b_pull);
    uint64_t n_now = 0;
    for (uint32_t n_want : {100u, 200u, 400u, 400u}) {
      c = beat(n_now, 0, 0, false);
      c.b_pull_running = true;
      EXPECT_FALSE(r.cycle(c).d.b_pull);
      EXPECT_EQ(r.pull_failed(n_now), n_want);
      EXPECT_FALSE(r.cycle(beat(n_now + n_want - 1, 0, 0, false)).d.b_pull) << n_want;
      const backup_rule_t::out_t o = r.cycle(beat(n_now + n_want, 0, 0, false));
      EXPECT_TRUE(o.d.b_pull && o.b_retry) << n_want;
      n_now += n_want;
    }
    // An operator's master_mode_switch here: the pull is no longer owed.
    c = beat(n_now, 0, 0, false);
    c.b_pull_running = true;
    r.cycle(c);
    r.pull_failed(n_now);
    const backup_rule_t::out_t o = r.cycle(beat(n_now + 1000, 1, 0, false));
    EXPECT_TRUE(o.b_gave_up);
    EXPECT_FALSE(o.d.b_pull);
    EXPECT_FALSE(r.pull_owed());
  }
  // The peer's mark: the first pull for it at once, the next one not
  // before an interval from the last one's start; owed until a pull
  // installs, across a lost link too.
  {
    backup_rule_t r(true, 0, 100, 400, 1000);
    backup_rule_t::cycle_t c = beat(0, 0, 0, false);
    c.b_peer_mark = true;
    backup_rule_t::out_t o = r.cycle(c);
    EXPECT_TRUE(o.d.b_pull && o.b_for_mark && o.b_mark_interval) << "a first pull for a mark waits";
    c.b_peer_mark = false;  // as if the peer had heard the install
    c.b_pull_running = true;
    c.n_now = 100;
    r.cycle(c);
    r.pull_failed(100);
    c.b_pull_running = false;
    c.b_connected = false;
    c.b_answered = false;
    c.n_now = 200;
    r.cycle(c);
    EXPECT_TRUE(r.pull_owed()) << "the link's loss keeps a pull for a mark";
    c = beat(300, 0, 0, false);
    EXPECT_TRUE(r.cycle(c).d.b_pull) << "after the reconnect, the retry";
    r.pull_done();
    EXPECT_FALSE(r.pull_owed());
    c = beat(900, 0, 0, false);
    c.b_peer_mark = true;  // marked again
    EXPECT_FALSE(r.cycle(c).d.b_pull) << "a second pull within the interval of the last one";
    c.n_now = 1300;
    EXPECT_TRUE(r.cycle(c).d.b_pull) << "the interval counts from the last pull's start";
  }
}

TEST(BackupRule, WhatIsStoredBesideTheMarkDecidesAfterARestart) {
  // The mark interval: from the last pull for a mark, stored.
  const struct {
    uint64_t n_ago;
    uint64_t n_first;  // the first cycle that pulls for the peer's mark
  } intervals[] = {{UINT64_MAX, 0}, {300, 700}, {999, 1}, {5000, 0}};
  for (const auto& k : intervals) {
    backup_rule_t::stored_t st;
    st.n_mark_pull_ago = k.n_ago;
    backup_rule_t r(true, 0, 100, 400, 1000, st);
    uint64_t n_first = UINT64_MAX;
    for (uint64_t n_now = 0; n_now <= 1100 && n_first == UINT64_MAX; ++n_now) {
      backup_rule_t::cycle_t c = beat(n_now, 0, 0, false);
      c.b_peer_mark = true;
      if (r.cycle(c).d.b_pull) n_first = n_now;
    }
    EXPECT_EQ(n_first, k.n_first) << k.n_ago;
  }
  // A pull for a mark that had begun and not installed is still owed after
  // a restart, though the peer tells no mark now: the puller still lacks
  // those writes.
  for (bool b_begun : {false, true}) {
    backup_rule_t::stored_t st;
    st.b_mark_pull_begun = b_begun;
    backup_rule_t r(true, 0, 100, 400, 1000, st);
    const backup_rule_t::out_t o = r.cycle(beat(0, 0, 0, false));
    EXPECT_EQ(o.d.b_pull, b_begun);
    EXPECT_EQ(r.mark_pull_begun(), b_begun);
  }
  // The peer's counter a pull was for. A master whose first contact finds
  // "sync_file" unreadable and its counter 0 below the peer's 3:
  const struct {
    const char* p_name;
    bool b_stored, b_installed;
    uint64_t n_for, n_peer;
    bool b_hold, b_pull, b_drop;
  } pulled[] = {
      {"nothing stored: it pulls", false, false, 0, 3, false, true, false},
      {"it started on that counter: holds for the hand-back, no pull", true, true, 3, 3, true, false, false},
      {"a pull cut short by the unit's end: void, it pulls", true, false, 3, 3, false, true, true},
      {"the peer started again since: void", true, true, 5, 3, false, true, true},
      {"the peer switched since: it pulls the newer one", true, true, 2, 3, false, true, false},
  };
  // Later runs on it take the counter over, without the hold or a pull.
  {
    backup_rule_t::stored_t st;
    st.b_pulled_for = st.b_started = true;
    st.n_pulled_for = 3;
    backup_rule_t r(false, 0, 100, 400, 1000, st);
    backup_rule_t::cycle_t c = beat(0, 0, 3, true);
    c.n_peer_role = 0;
    c.n_sync_file = -1;
    const backup_rule_t::out_t o = r.cycle(c);
    EXPECT_TRUE(o.b_adopt_count && !o.b_handback_hold && !o.d.b_pull && !o.b_started_on);
    EXPECT_EQ(o.n_new_self, 3u);
  }
  for (const auto& k : pulled) {
    backup_rule_t::stored_t st;
    st.b_pulled_for = k.b_stored;
    st.b_installed = k.b_installed;
    st.n_pulled_for = k.n_for;
    backup_rule_t r(false, 0, 100, 400, 1000, st);
    backup_rule_t::cycle_t c = beat(0, 0, k.n_peer, true);
    c.n_peer_role = 0;
    c.n_sync_file = -1;
    const backup_rule_t::out_t o = r.cycle(c);
    EXPECT_EQ(o.b_handback_hold, k.b_hold) << k.p_name;
    EXPECT_EQ(o.b_started_on, k.b_hold && k.b_stored) << k.p_name;
    EXPECT_EQ(o.d.b_pull, k.b_pull) << k.p_name;
    // Void: dropped, or replaced by the pull that starts now.
    if (k.b_drop) {
      EXPECT_TRUE(o.b_pull_for_drop || o.d.b_pull) << k.p_name;
    }
    if (o.d.b_pull) {
      EXPECT_EQ(o.n_pull_for, k.n_peer) << k.p_name;
    }
  }
  // A begun pull's counter is void once the link is lost before the
  // install: a reconnect pulls again.
  {
    backup_rule_t r(false, 0, 100, 400, 1000);
    backup_rule_t::cycle_t c = beat(0, 0, 3, true);
    c.n_peer_role = 0;
    c.n_sync_file = 0;
    EXPECT_TRUE(r.cycle(c).d.b_pull);
    c.b_pull_running = true;
    c.b_connected = c.b_answered = false;
    c.n_now = 100;
    EXPECT_TRUE(r.cycle(c).b_pull_for_drop);
    r.pull_failed(100);
    c = beat(200, 0, 3, true);
    c.n_peer_role = 0;
    EXPECT_TRUE(r.cycle(c).d.b_pull);
  }
}

TEST(BackupRule, BothMarkedTheNewerMissedWriteDrives) {
  // b_same: the peer tells this unit's configured role; b_low: this unit's
  // address is the lower.
  const struct {
    uint64_t n_self, n_other, n_own_at, n_peer_at;
    bool b_backup, b_same, b_low, b_rightful;
  } cases[] = {
      {0, 0, 20, 10, true, false, false, true},    // the backup's write is the newer
      {0, 0, 10, 20, false, false, true, false},   // the master's is the older
      {0, 0, 10, 10, true, false, true, false},    // equal: the configured master
      {0, 0, 10, 10, false, false, false, true},
      {0, 0, 0, 20, true, false, true, false},     // one unknown: the configured master
      {0, 0, 20, 0, false, false, false, true},
      {0, 1, 20, 10, false, false, true, false},   // the higher counter before the marks
      // One configured role: equal or unknown times fall to the address
      // tie (the configured master would be both or neither); a newer
      // write comes before it.
      {0, 0, 10, 10, false, true, true, true},
      {0, 0, 10, 10, false, true, false, false},
      {0, 0, 0, 10, true, true, true, true},
      {0, 0, 10, 0, true, true, false, false},
      {0, 0, 20, 10, false, true, false, true},
      {0, 0, 10, 20, true, true, true, false},
  };
  for (const auto& k : cases) {
    backup_facts_t f;
    f.b_backup = k.b_backup;
    f.b_connected = true;
    f.n_self = k.n_self;
    f.n_other = k.n_other;
    f.b_own_mark = f.b_peer_mark = true;
    f.n_own_mark_at = k.n_own_at;
    f.n_peer_mark_at = k.n_peer_at;
    f.n_peer_set_mode = k.b_same ? (k.b_backup ? 1 : 0) : (k.b_backup ? 0 : 1);
    f.n_own_addr = k.b_low ? 0x0A580001 : 0x0A580002;
    f.n_peer_addr = k.b_low ? 0x0A580002 : 0x0A580001;
    EXPECT_EQ(backup_rightful(f), k.b_rightful)
        << k.n_own_at << " " << k.n_peer_at << " backup " << k.b_backup << " same " << k.b_same << " low " << k.b_low;
  }
}

namespace {

// One unit of a pair whose clocks stand apart: its wall clock runs
// n_skew_ms off the other's, its monotonic clock from an origin of its own.
struct clocked_unit_t {
  clocked_unit_t(bool b_backup_, int64_t n_skew, int64_t n_off)
      : b_backup(b_backup_), n_skew_ms(n_skew), n_mono_off(n_off) {}
  bool b_backup;
  int64_t n_skew_ms, n_mono_off;
  backup_mark_t mark;
  int64_t n_peer_stamp = BACKUP_STAMP_UNKNOWN;
  uint64_t n_peer_id = 0, n_peer_at = 0;
  bool b_peer_tells_age = false;
  int64_t n_peer_apart = 0;
  uint64_t n_peer_apart_for = 0;
  uint32_t addr() const { return b_backup ? 0x0A580002 : 0x0A580001; }
  uint64_t wall(int64_t t) const { return static_cast<uint64_t>(1700000000000 + t + n_skew_ms); }
  int64_t mono(int64_t t) const { return t + n_mono_off; }
  void write_missed(int64_t t) { mark.miss(wall(t), mono(t)); }
  // The peer's heartbeat sent at t_sent comes here at t_came, as the
  // handler takes it (b_old: a peer that tells no age).
  void heard(const clocked_unit_t& peer, int64_t t_sent, int64_t t_came, bool b_old = false) {
    const int64_t n_age = b_old ? -1 : peer.mark.age(peer.mono(t_sent));
    n_peer_stamp = backup_peer_stamp(n_peer_stamp, n_peer_id, peer.mark.n_id, n_age, mono(t_came));
    n_peer_id = peer.mark.n_id;
    n_peer_at = peer.mark.n_at;
    b_peer_tells_age = !b_old;
    // Its judgement of the two marks, when it knows this unit's.
    int64_t n_apart = 0;
    const bool b_apart = !b_old && peer.b_peer_tells_age &&
                         backup_marks_apart(peer.mark.age(peer.mono(t_sent)),
                                            backup_stamp_age(peer.n_peer_stamp, peer.mono(t_sent)), &n_apart);
    n_peer_apart = b_apart ? n_apart : 0;
    n_peer_apart_for = b_apart ? peer.n_peer_id : 0;
  }
  // This unit's decision at t, both driving (they were apart), the peer
  // telling its roles.
  // b_judged: beside a peer of the lower address, its judgement counts.
  backup_decision_t decide(int64_t t, const clocked_unit_t& peer, bool b_judged = true) {
    backup_rule_t rule(b_backup, static_cast<uint64_t>(mono(t)), 1000, 8000, 6000);
    backup_rule_t::cycle_t in;
    in.n_now = static_cast<uint64_t>(mono(t));
    in.b_connected = in.b_answered = true;
    in.n_peer_role = 0;
    in.n_peer_set_mode = peer.b_backup ? 1 : 0;
    in.n_own_addr = addr();
    in.n_peer_addr = peer.addr();
    in.b_own_mark = mark.marked();
    in.n_own_mark_at = mark.n_at;
    in.b_peer_mark = true;
    in.n_peer_mark_at = n_peer_at;
    in.b_mark_ages = b_peer_tells_age;
    in.n_own_mark_age = mark.age(mono(t));
    in.n_peer_mark_age = backup_stamp_age(n_peer_stamp, mono(t));
    if (b_judged)
      backup_ages_judged(&in.n_own_mark_age, &in.n_peer_mark_age,
                         in.b_mark_ages && in.n_peer_addr < in.n_own_addr && n_peer_apart_for == mark.n_id,
                         n_peer_apart);
    in.n_mark_tie_ms = 200;
    in.b_driving = true;
    in.n_sync_file = 0;
    return rule.cycle(in).d;
  }
};

}  // namespace

TEST(BackupRule, TwoClocksApartTheNewerMissedWriteDrivesByItsAge) {
  // A the master, B the backup whose wall clock is an hour behind. Apart,
  // each took a write the other missed, B's n_b_after_ms after A's (b_old:
  // B is of the version that tells no age).
  const struct {
    int64_t n_b_after_ms;
    bool b_old;
    bool b_b_drives;
    const char* p_what;
  } cases[] = {
      {5000, false, true, "B's write 5 s after A's: B's drives, whatever B's clock says"},
      {-5000, false, false, "A's write the newer"},
      {150, false, false, "closer than a cycle: a tie, the configured master's"},
      {5000, true, false, "beside a peer that tells no age, the wall times, as that peer compares them"},
      // 201 ms apart: A's estimate (7 ms on the way) says B's is newer by
      // 208, B's (3 ms) says a tie. B takes A's judgement: one drives.
      {201, false, true, "about a tie apart: the lower address judges for both"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.p_what);
    clocked_unit_t a{false, 0, 5000000}, b{true, -3600000, 123};
    const int64_t t_a = 10000, t_b = t_a + k.n_b_after_ms;
    a.write_missed(t_a);
    b.write_missed(t_b);
    // Healed at t 20000: each one's heartbeat reaches the other a few ms
    // after it is sent, and each decides in its next cycle.
    const int64_t t_heal = 20000;
    b.heard(a, t_heal, t_heal + 3);
    a.heard(b, t_heal + 40, t_heal + 47, k.b_old);
    b.heard(a, t_heal + 80, t_heal + 83);  // with A's judgement now
    if (k.b_old) {
      // An older B reads no age either.
      b.b_peer_tells_age = false;
      b.n_peer_apart_for = 0;
    }
    const backup_decision_t da = a.decide(t_heal + 100, b), db = b.decide(t_heal + 130, a);
    EXPECT_EQ(db.b_drive, k.b_b_drives);
    EXPECT_EQ(da.b_drive, !k.b_b_drives) << "the two units disagree";
    EXPECT_EQ((k.b_b_drives ? da : db).b_pull, true) << "the other takes the driver's configuration";
    if (k.n_b_after_ms == 201) {
      EXPECT_FALSE(b.decide(t_heal + 130, a, false).b_drive) << "B's own estimate alone: a tie, and neither drives";
    }
  }
  // The estimate of the peer's write stays what it first was while the
  // mark is the same one: a later heartbeat, a few ms slower on its way,
  // does not move it.
  clocked_unit_t a{false, 0, 0}, b{true, 0, 0};
  b.write_missed(1000);
  a.heard(b, 2000, 2002);
  const int64_t n_first = a.n_peer_stamp;
  a.heard(b, 2100, 2190);
  EXPECT_EQ(a.n_peer_stamp, n_first);
  b.write_missed(3000);
  a.heard(b, 3100, 3101);
  EXPECT_EQ(backup_stamp_age(a.n_peer_stamp, 3101), 100) << "a new write, a new estimate";
  a.heard(b, 3200, 3201, true);
  EXPECT_EQ(a.n_peer_stamp, BACKUP_STAMP_UNKNOWN) << "an age untold is unknown";
}

TEST(BackupMark, TheAgeOfTheLatestMissedWriteAcrossARestart) {
  backup_mark_t m;
  EXPECT_EQ(m.age(100), -1) << "unmarked";
  m.miss(1000000, 50);
  EXPECT_EQ(m.age(50), 0);
  EXPECT_EQ(m.age(1050), 1000);
  // Read back after a restart: the monotonic clock starts anew, the wall
  // time tells how long ago.
  m.restore_age(1004000, 7);
  EXPECT_EQ(m.age(7), 4000);
  EXPECT_EQ(m.age(1007), 5000);
  // The clock set back since the write (a pull's clock setting too): a
  // negative age, unknown.
  m.restore_age(999000, 7);
  EXPECT_EQ(m.age(1007), -1);
  // A mark whose time is unknown has no age either; a cleared one none.
  m.unknown(2000000);
  m.restore_age(2000000, 0);
  EXPECT_EQ(m.age(10), -1);
  m.miss(3000000, 10);
  m.set(false);
  EXPECT_EQ(m.age(20), -1);
}

TEST(BackupMark, TheMarkAndWhatIsKeptBesideItForTheNextStart) {
  backup_mark_t m;
  // A missed write marks with its time; the id grows also when the clock
  // went back (the packer sets the puller's clock).
  m.miss(5000);
  EXPECT_TRUE(m.marked());
  EXPECT_EQ(m.n_at.load(), 5000u);
  m.miss(4000);
  EXPECT_EQ(m.n_id.load(), 5001u);
  EXPECT_EQ(m.n_at.load(), m.n_id.load());
  // A packing names the mark when nothing was counted meanwhile.
  const uint64_t n_begin = m.pack_begin();
  EXPECT_EQ(m.pack_id(n_begin, true), 5001u);
  EXPECT_EQ(m.pack_id(n_begin, false), 0u);
  m.write(true, true);
  EXPECT_EQ(m.pack_id(n_begin, true), 0u) << "a write counted during the packing may be missing from it";
  // The peer names back what it installed: only that mark clears.
  EXPECT_FALSE(m.taken(5000));
  EXPECT_TRUE(m.taken(5001));
  m.miss(6000);
  EXPECT_FALSE(m.taken(5001)) << "a write missed after the packing";
  // The peer's mark this unit's last install held counts no more.
  m.n_took = 777;
  EXPECT_FALSE(m.peer_open(true, 777));
  EXPECT_TRUE(m.peer_open(true, 778));
  EXPECT_TRUE(m.peer_open(true, 0));
  EXPECT_FALSE(m.peer_open(false, 778));
  // A mark that could not be read back: marked, its time unknown.
  backup_mark_t u;
  u.unknown(9000);
  EXPECT_TRUE(u.marked());
  EXPECT_EQ(u.n_at.load(), 0u);
  EXPECT_NE(u.n_id.load(), 0u);
  // What the next start reads: the mark interval from the last pull for a
  // mark (a clock set back counts as just now), the counter a pull was for
  // and how far it went, the owed pull.
  backup_mark_t p;
  EXPECT_EQ(p.stored(1000).n_mark_pull_ago, UINT64_MAX);
  p.pull_begins(true, true, 4, 10000);
  backup_rule_t::stored_t st = p.stored(12500);
  EXPECT_EQ(st.n_mark_pull_ago, 2500u);
  EXPECT_TRUE(st.b_mark_pull_begun && st.b_pulled_for && !st.b_installed && !st.b_started);
  EXPECT_EQ(st.n_pulled_for, 4u);
  EXPECT_EQ(p.stored(9000).n_mark_pull_ago, 0u);
  p.pull_begins(false, false, 5, 20000);
  EXPECT_EQ(p.stored(20000).n_mark_pull_ago, 10000u) << "a pull for the counters begins no interval";
  p.miss(100);
  p.installed(6, 4242);
  st = p.stored(20000);
  EXPECT_FALSE(p.marked());
  EXPECT_EQ(p.n_owed.load(), 0);
  EXPECT_EQ(p.n_took.load(), 4242u);
  EXPECT_TRUE(st.b_installed && st.n_pulled_for == 5);
  EXPECT_TRUE(p.started_on());
  EXPECT_FALSE(p.started_on());
  EXPECT_TRUE(p.stored(0).b_started);
  EXPECT_TRUE(p.pull_for_drop());
  EXPECT_FALSE(p.stored(0).b_pulled_for);
  // A settings change that ends the pair drops it all, but the writes the
  // mark stood for: they stay, unshared now.
  p.miss(100);
  p.n_owed = 1;
  EXPECT_FALSE(p.unshared());
  EXPECT_TRUE(p.drop());
  EXPECT_FALSE(p.marked() || p.n_owed.load() || p.n_took.load() || p.n_mark_pull_at.load());
  EXPECT_TRUE(p.unshared() && p.keeps_aside());
  EXPECT_FALSE(p.drop());
}

TEST(BackupMark, UnsharedWritesAreKeptAsideByThePullThatReplacesThem) {
  backup_mark_t m;
  EXPECT_FALSE(m.keeps_aside());
  // A write answered while standing by: recorded once, a pull keeps the
  // configuration aside first; no mark, so the peer is not told and who
  // drives does not change.
  EXPECT_TRUE(m.unshared_write());
  EXPECT_FALSE(m.unshared_write());
  EXPECT_TRUE(m.keeps_aside());
  EXPECT_FALSE(m.marked());
  EXPECT_EQ(m.n_writes.load(), 0u);
  // The install that kept it aside clears the record.
  m.installed(0, 0);
  EXPECT_FALSE(m.unshared() || m.keeps_aside());
  // A mark alone keeps aside too.
  m.miss(100);
  EXPECT_TRUE(m.keeps_aside());
}

TEST(BackupMark, AnInstallBeginsOnlyWhileNoClientsWriteRuns) {
  backup_write_gate_t g;
  g.begin();
  g.begin();
  EXPECT_FALSE(g.install_begin());
  g.end();
  EXPECT_FALSE(g.install_begin());
  g.end();
  ASSERT_TRUE(g.install_begin());
  // A write that comes while the install runs waits until it ends (in a
  // failed install: the process goes on).
  std::atomic<bool> b_began{false};
  std::thread t([&] {
    g.begin();
    b_began = true;
  });
  usleep(50 * 1000);
  EXPECT_FALSE(b_began.load());
  EXPECT_EQ(g.running(), 0);
  g.install_end();
  t.join();
  EXPECT_TRUE(b_began.load());
  EXPECT_EQ(g.running(), 1);
  g.end();
}

// ---- The pair simulation ----

namespace {

// Times in cycles of 100 ms; the rule counts in ms.
constexpr int k_handback = 30, k_handback_after = 5, k_pack = 3, k_pack_wait = 20, k_down = 20;
constexpr uint64_t k_cycle_ms = 100;
constexpr uint32_t k_retry_ms = 2000, k_retry_max_ms = 32000, k_mark_pull_ms = 6000;
constexpr int k_mark_pull = static_cast<int>(k_mark_pull_ms / k_cycle_ms), k_retry_max = static_cast<int>(k_retry_max_ms / k_cycle_ms);
constexpr uint64_t k_epoch_ms = 1700000000000ull;

// A mirrored operator write, as the peer's receive thread sees its code.
uint32_t write_code() {
  uint32_t n = 0;
  get_table_tag("/quelm/v1/centralctrl/timeline_create", &n);
  return n;
}

struct sim_unit_t {
  char c_name;
  bool b_backup;  // the configured role, as the settings store it
  uint32_t n_addr = 0;
  // What survives a restart: the configuration, the mark's file (with what
  // the loop keeps beside it), the board variable "sync_file" (-1 unknown
  // to the board tool), the configurations an install kept aside.
  std::set<int> conf;
  backup_mark_t mark;
  int n_sync_file = -1;
  std::vector<std::set<int>> kept;
  int64_t n_skew_ms = 0;  // this unit's clock against the other's
  // The monotonic clock of the unit's process (a new start, a new origin),
  // and whether the unit is of the version before the marks' ages (it
  // tells none and compares the wall times).
  int64_t n_mono_off = 0;
  bool b_old = false;
  // The process: the clients' writes running in it and a pull's install.
  int n_run = 0;
  std::unique_ptr<backup_write_gate_t> gate{new backup_write_gate_t};
  // The run.
  int n_up_at = 0;  // down until then
  int n_frozen_until = -1;
  std::unique_ptr<backup_rule_t> rule;
  uint64_t n_self = 0, n_other = 0;
  // What the peer's heartbeats told.
  uint8_t n_peer_role = BACKUP_ROLE_UNKNOWN;
  uint8_t n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
  bool b_peer_heard = false;
  bool b_peer_mark = false;
  uint64_t n_peer_mark_at = 0, n_peer_mark_id = 0, n_peer_took = 0;
  bool b_peer_tells_age = false;
  int64_t n_peer_stamp = BACKUP_STAMP_UNKNOWN;
  int64_t n_peer_apart = 0;
  uint64_t n_peer_apart_for = 0;
  bool b_connected = true;
  int n_fail = 0;
  bool b_driving = false;
  // The hand-back wait: its flag (with the tail), its timer.
  bool b_wait_flag = false;
  int n_wait_due_at = -1, n_wait_clear_at = -1;
  bool b_wait_due = false;
  uint8_t n_recover = 0;
  // The pull: packing asked at, the packer's snapshot and the mark id it
  // told.
  bool b_pulling = false;
  bool b_pull_stale = false;  // begun by an older generation: installs nothing
  int n_pull_reply_at = -1, n_pull_timeout_at = -1;
  std::set<int> pulled;
  uint64_t n_pulled_id = 0;
  uint64_t n_pull_writes = 0;
  bool b_pull_ended = false;
  int n_pull_result = 0;
  // Being packed for the peer: done at, the count it began with.
  int n_pack_done_at = -1;
  uint64_t n_pack_token = 0;
  std::set<int> pack_snapshot;
  int n_pull_starts = 0;

  bool alive(int t) const { return t >= n_up_at; }
  bool frozen(int t) const { return t < n_frozen_until; }
  bool running(int t) const { return alive(t) && !frozen(t); }
  uint64_t now(int t) const { return static_cast<uint64_t>(t) * k_cycle_ms; }
  uint64_t wall(int t) const { return static_cast<uint64_t>(static_cast<int64_t>(k_epoch_ms + now(t)) + n_skew_ms); }
  int64_t mono(int t) const { return static_cast<int64_t>(now(t)) + n_mono_off; }

  // b_same_process: a settings change, not a restart; a pull of the older
  // generation runs on (one at a time) and installs nothing.
  void start(int t, bool b_same_process = false) {
    rule.reset(new backup_rule_t(b_backup, now(t), k_retry_ms, k_retry_max_ms, k_mark_pull_ms, mark.stored(wall(t))));
    n_self = n_other = 0;
    n_peer_role = n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
    b_peer_heard = false;
    b_peer_mark = false;
    n_peer_mark_at = n_peer_mark_id = n_peer_took = 0;
    b_peer_tells_age = false;
    n_peer_stamp = BACKUP_STAMP_UNKNOWN;
    n_peer_apart = 0;
    n_peer_apart_for = 0;
    b_connected = true;
    n_fail = 0;
    b_driving = !b_backup;  // the settings' acting role
    b_wait_flag = false;
    n_wait_due_at = n_wait_clear_at = -1;
    b_wait_due = false;
    n_recover = 0;
    b_pull_ended = false;
    // A packing for the peer runs on its sync thread whatever the loop does.
    if (b_same_process) {
      b_pull_stale = b_pulling;
      return;
    }
    b_pulling = b_pull_stale = false;
    n_pull_reply_at = n_pull_timeout_at = -1;
    n_pack_done_at = -1;
    // A new process: the mark's age from its wall time.
    mark.restore_age(wall(t), mono(t));
  }
  void kill(int t, int n_down) {
    n_up_at = t + n_down;
    rule.reset();
    n_run++;
    gate.reset(new backup_write_gate_t);
  }
};

class pair_sim {
 public:
  explicit pair_sim(uint32_t n_seed) : rng_(n_seed) {
    a_.c_name = 'A';
    a_.b_backup = false;
    b_.c_name = 'B';
    b_.b_backup = true;
    // The packer sets the puller's clock at each pull; between pulls the
    // two may stand apart by a little, or by an hour. Now and then B is of
    // the version that tells no age.
    b_.n_skew_ms = chance(0.3) ? (chance(0.5) ? -3600000 : 3600000) : between(-300, 300);
    b_.b_old = chance(0.15);
    a_.n_mono_off = between(0, 1000000);
    b_.n_mono_off = between(0, 1000000);
    // Either may have the lower address: it decides between two units of
    // one configured role.
    const bool b_a_low = chance(0.5);
    a_.n_addr = b_a_low ? 0x0A580001 : 0x0A580002;
    b_.n_addr = b_a_low ? 0x0A580002 : 0x0A580001;
    a_.start(0);
    b_.start(0);
  }

  // Runs n cycles with events (b_events) or quietly; the first failed
  // invariant, or "".
  std::string run(int n, bool b_events) {
    for (int k = 0; k < n && fail_.empty(); ++k) step(b_events);
    return fail_;
  }
  const sim_unit_t& a() const { return a_; }
  const sim_unit_t& b() const { return b_; }
  int pulls_started() const { return a_.n_pull_starts + b_.n_pull_starts; }
  int writes() const { return writes_; }
  int partitions() const { return partitions_; }
  int role_changes() const { return role_changes_; }
  int kept() const { return static_cast<int>(a_.kept.size() + b_.kept.size()); }
  int unshared_writes() const { return static_cast<int>(unshared_.size()); }
  int writes_across_a_change() const { return across_; }
  // A write answered to its client that is not where it must be: one begun
  // in charge on both units, an unshared one on either; or else in a
  // configuration one of them kept aside when an install replaced it. 0 when
  // there is none.
  int lost_write() const {
    for (int w : answered_) {
      const bool b_unshared = unshared_.count(w) != 0;
      if (b_unshared ? a_.conf.count(w) || b_.conf.count(w) : a_.conf.count(w) && b_.conf.count(w)) continue;
      bool b_kept = false;
      for (const sim_unit_t* p : {&a_, &b_})
        for (const std::set<int>& k : p->kept) b_kept = b_kept || k.count(w);
      if (!b_kept) return w;
    }
    return 0;
  }
  // The answered writes begun in charge that one unit holds and the other
  // does not.
  std::vector<int> on_one_unit() const {
    std::vector<int> out;
    for (int w : answered_)
      if (!unshared_.count(w) && (a_.conf.count(w) != 0) != (b_.conf.count(w) != 0)) out.push_back(w);
    return out;
  }
  bool writes_running() const { return !flights_.empty(); }
  std::string trace() const { return trace_.str(); }

 private:
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  sim_unit_t& peer_of(sim_unit_t& u) { return &u == &a_ ? b_ : a_; }
  // A datagram from u to its peer this cycle.
  bool passes(const sim_unit_t& u) {
    const bool b_ab = &u == &a_;
    if (t_ < (b_ab ? cut_ab_until_ : cut_ba_until_)) return false;
    if (chance(loss_)) {
      lost_at_ = t_;
      return false;
    }
    return true;
  }

  void note(const std::string& s) {
    trace_ << "t" << t_ << " " << s << "\n";
    if (trace_.tellp() > 200000) trace_.str("");
  }
  void note(const sim_unit_t& u, const std::string& s) { note(std::string(1, u.c_name) + " " + s); }

  void events() {
    // Losses: single datagrams now and then, one-way cuts, partitions both
    // ways, pauses, restarts (so take-overs), master_mode_switch, settings.
    loss_ = chance(0.3) ? 0.03 : 0.0;
    if (chance(0.002)) {
      cut_ab_until_ = t_ + between(5, 60);
      note("cut A->B");
    }
    if (chance(0.002)) {
      cut_ba_until_ = t_ + between(5, 60);
      note("cut B->A");
    }
    if (chance(0.001)) {
      const int n_until = t_ + between(20, 120);
      cut_ab_until_ = std::max(cut_ab_until_, n_until);
      cut_ba_until_ = std::max(cut_ba_until_, n_until);
      partitions_++;
      note("partition");
    }
    for (sim_unit_t* p : {&a_, &b_}) {
      if (!p->alive(t_)) continue;
      if (chance(0.002)) {
        p->n_frozen_until = t_ + between(3, 100);
        note(*p, "frozen");
      } else if (chance(0.001)) {
        p->kill(t_, between(k_down, 3 * k_down));
        note(*p, "killed");
        event_at_ = t_;
      } else if (chance(0.001)) {
        // master_mode_switch
        p->n_self = std::max(p->n_self, p->n_other) + 1;
        note(*p, "switch to " + std::to_string(p->n_self));
        event_at_ = t_;
      } else if (chance(0.0005)) {
        // A settings post that keeps both addresses and the role: a new
        // generation; the marks stay.
        p->start(t_, true);
        note(*p, "settings changed");
        event_at_ = t_;
      } else if (chance(0.0002) && !role_post_to_ && a_.b_backup != b_.b_backup) {
        // A change of role posted to this unit (the same two addresses,
        // the marks kept); the other unit's post follows a while later,
        // and until then both tell the same configured role.
        change_role(*p);
        role_post_to_ = &peer_of(*p);
        role_post_at_ = t_ + between(5, 150);
        role_changes_++;
      }
    }
    // Operators write to a unit that drives, now and then to one that
    // stands by.
    for (bool b_driver : {true, false}) {
      if (!chance(b_driver ? 0.05 : 0.004)) continue;
      std::vector<sim_unit_t*> to;
      for (sim_unit_t* p : {&a_, &b_})
        if (p->running(t_) && p->rule && p->b_driving == b_driver) to.push_back(p);
      if (!to.empty()) write(*to[between(0, static_cast<int>(to.size()) - 1)]);
    }
    pull_faults_ = chance(0.2);
  }

  // A client's write: it runs here at once and is mirrored a few cycles
  // later, as the role it began in says (the loop may have changed the role
  // meanwhile); it is answered then, if its process still runs.
  void write(sim_unit_t& u) {
    const int n_w = ++writes_;
    note(u, "write " + std::to_string(n_w) + (u.b_driving ? "" : " (standing by)"));
    u.gate->begin();  // an install ends its process in the step it begins
    u.conf.insert(n_w);
    // Begun on a unit that stands by: no peer gets it.
    if (!u.b_driving) unshared_.insert(n_w);
    flights_.push_back({n_w, &u, u.n_run, t_ + between(0, 3), u.b_driving, u.b_driving && u.b_connected});
  }

  void writes_end() {
    for (size_t i = 0; i < flights_.size();) {
      const flight_t f = flights_[i];
      sim_unit_t& u = *f.p;
      if (u.n_run == f.n_run && (t_ < f.n_end_at || !u.running(t_))) {
        ++i;
        continue;
      }
      flights_.erase(flights_.begin() + static_cast<long>(i));
      if (u.n_run != f.n_run) {
        note(u, "write " + std::to_string(f.n_w) + " unanswered: the process ended");
        continue;
      }
      if (u.b_driving != f.b_in_charge) across_++;
      if (!f.b_in_charge) {
        // No peer gets it: a pull keeps the configuration aside first.
        if (u.mark.unshared_write()) note(u, "holds unshared writes");
      } else {
        bool b_reached = false;
        if (f.b_mirrors) {
          sim_unit_t& p = peer_of(u);
          // The peer runs the mirrored write unless its pull has begun.
          if (passes(u) && p.running(t_) && !backup_pull_refuses_while(p.b_pulling, write_code())) {
            p.conf.insert(f.n_w);
            b_reached = passes(p);
          }
        }
        if (u.mark.write(true, b_reached)) {
          if (!u.mark.marked()) note(u, "marks");
          u.mark.miss(u.wall(t_), u.mono(t_));
          // A mark, or a newer missed write, may change who is to drive:
          // news the units take a cycle or two to tell each other.
          event_at_ = t_;
        }
      }
      answered_.insert(f.n_w);
      u.gate->end();
    }
  }

  void change_role(sim_unit_t& u) {
    u.b_backup = !u.b_backup;
    u.start(t_, true);
    note(u, std::string("configured ") + (u.b_backup ? "backup" : "master"));
    event_at_ = t_;
  }

  // The second post of a change of role, once its unit can take it.
  void role_post_due() {
    if (!role_post_to_ || t_ < role_post_at_ || !role_post_to_->running(t_) || !role_post_to_->rule) return;
    if (a_.b_backup == b_.b_backup) change_role(*role_post_to_);
    role_post_to_ = nullptr;
  }

  void restart_if_due(sim_unit_t& u) {
    if (!u.rule && u.alive(t_)) {
      u.n_mono_off = between(0, 1000000);
      u.start(t_);
      note(u, "starts");
    }
  }

  // The packing this unit runs for its peer.
  void pack_progress(sim_unit_t& u) {
    if (u.n_pack_done_at < 0 || t_ < u.n_pack_done_at || !u.running(t_)) return;
    u.n_pack_done_at = -1;
    uint64_t n_id = 0;
    if (u.b_peer_heard && u.n_peer_role == BACKUP_ROLE_UNKNOWN) {
      if (u.mark.pack_end(u.n_pack_token, true) && u.mark.set(false)) {
        event_at_ = t_;
        note(u, "mark cleared at the packing");
      }
    } else {
      n_id = u.mark.pack_id(u.n_pack_token, true);
    }
    sim_unit_t& p = peer_of(u);
    if (p.b_pulling && p.n_pull_reply_at < 0 && passes(u)) {
      p.n_pull_reply_at = t_;
      p.pulled = u.pack_snapshot;
      p.n_pulled_id = n_id;
    }
  }

  void pull_progress(sim_unit_t& u, bool b_wanted) {
    if (!u.b_pulling) return;
    sim_unit_t& p = peer_of(u);
    int n_result = 1;
    if (u.n_pull_reply_at >= 0) {
      if (!b_wanted || u.b_pull_stale) {
        n_result = -1;
      } else if (!p.running(t_) || pull_faults_) {
        n_result = -1003;  // the download
      } else if (!u.gate->install_begin()) {
        n_result = -1;  // a client's write runs here
      } else if (u.mark.n_writes != u.n_pull_writes) {
        u.gate->install_end();
        n_result = -1;  // a write ran here meanwhile
      } else {
        // The install: a configuration holding writes the peer missed or
        // may lack is kept aside first; the process ends and starts on the
        // peer's.
        if (u.mark.keeps_aside()) {
          u.kept.push_back(u.conf);
          note(u, "keeps its configuration aside");
        }
        u.mark.installed(static_cast<int64_t>(u.n_other), u.n_pulled_id);
        u.conf = u.pulled;
        u.n_sync_file = 1;
        note(u, "installs the pull");
        u.kill(t_, k_down);
        return;
      }
    } else if (t_ >= u.n_pull_timeout_at) {
      n_result = -4001;
    }
    if (n_result < 0) {
      u.b_pulling = false;
      // An older generation's pull ends untold.
      u.b_pull_ended = !u.b_pull_stale;
      u.b_pull_stale = false;
      u.n_pull_result = n_result;
      note(u, "pull ends " + std::to_string(n_result));
    }
  }

  void cycle(sim_unit_t& u) {
    sim_unit_t& p = peer_of(u);
    if (u.b_pull_ended) {
      u.b_pull_ended = false;
      u.rule->pull_failed(u.now(t_));
    }
    // The heartbeat: the peer's receive thread answers while it runs.
    bool b_answered = false;
    if (passes(u) && p.running(t_) && p.rule) {
      p.n_other = u.n_self;
      p.n_peer_role = u.b_driving ? 0 : 1;
      p.n_peer_set_mode = u.b_backup ? 1 : 0;
      p.b_peer_heard = true;
      p.b_peer_mark = u.mark.marked();
      p.n_peer_mark_at = u.mark.marked() ? u.mark.n_at.load() : 0;
      // As the heartbeat handler does: the told age a stamp on its clock.
      const uint64_t n_id = u.mark.marked() ? u.mark.n_id.load() : 0;
      p.b_peer_tells_age = u.mark.marked() && !u.b_old;
      p.n_peer_stamp = backup_peer_stamp(p.n_peer_stamp, p.n_peer_mark_id, n_id,
                                         p.b_peer_tells_age ? u.mark.age(u.mono(t_)) : -1, p.mono(t_));
      p.n_peer_mark_id = n_id;
      // And u's judgement of the two marks, about p's mark as u knows it.
      int64_t n_apart = 0;
      const bool b_apart = p.b_peer_tells_age && u.b_peer_tells_age &&
                           u.mark.peer_open(u.b_peer_mark, u.n_peer_mark_id) &&
                           backup_marks_apart(u.mark.age(u.mono(t_)), backup_stamp_age(u.n_peer_stamp, u.mono(t_)), &n_apart);
      p.n_peer_apart = b_apart ? n_apart : 0;
      p.n_peer_apart_for = b_apart ? u.n_peer_mark_id : 0;
      p.n_peer_took = u.mark.n_took;
      if (passes(p)) {
        b_answered = true;
        u.n_other = p.n_self;
      }
    }
    if (!b_answered) {
      if (u.n_fail < 5) u.n_fail++;
      else if (u.b_connected) {
        // As the loop does: the peer's configured role unknown from the loss.
        u.b_connected = false;
        u.n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
      }
    } else {
      u.n_fail = 0;
      u.b_connected = true;
    }
    // The peer installed what this unit marked it for.
    if (u.mark.taken(u.n_peer_took) && u.mark.set(false)) {
      event_at_ = t_;
      note(u, "mark cleared: the peer installed it");
    }
    backup_rule_t::cycle_t in;
    in.n_now = u.now(t_);
    in.b_connected = u.b_connected;
    in.b_answered = b_answered;
    in.n_self = u.n_self;
    in.n_other = u.n_other;
    in.n_peer_role = u.n_peer_role;
    in.n_peer_set_mode = u.n_peer_set_mode;
    in.n_own_addr = u.n_addr;
    in.n_peer_addr = p.n_addr;
    in.b_own_mark = u.mark.marked();
    in.n_own_mark_at = u.mark.n_at;
    in.b_peer_mark = u.mark.peer_open(u.b_peer_mark, u.n_peer_mark_id);
    in.n_peer_mark_at = u.n_peer_mark_at;
    in.b_mark_ages = u.b_peer_tells_age && !u.b_old;
    in.n_own_mark_age = u.mark.age(u.mono(t_));
    in.n_peer_mark_age = backup_stamp_age(u.n_peer_stamp, u.mono(t_));
    backup_ages_judged(&in.n_own_mark_age, &in.n_peer_mark_age,
                       in.b_mark_ages && p.n_addr < u.n_addr && u.n_peer_apart_for != 0 &&
                           u.n_peer_apart_for == u.mark.n_id,
                       u.n_peer_apart);
    in.n_mark_tie_ms = 2 * k_cycle_ms;
    in.b_driving = u.b_driving;
    in.b_pull_running = u.b_pulling;
    in.b_wait_running = u.n_wait_due_at >= 0;
    in.b_wait_due = u.b_wait_due;
    // The hand-back: the master drives once it has seen the backup stand by.
    if (u.b_wait_due) event_at_ = t_;
    u.b_wait_due = false;
    in.b_recover_master = u.n_recover == 1;
    u.n_recover = 0;
    if (u.rule->first_contact_pending() && b_answered) in.n_sync_file = u.n_sync_file;
    const backup_rule_t::out_t o = u.rule->cycle(in);
    if (o.b_clear_sync_file) u.n_sync_file = 0;
    if (o.b_started_on) u.mark.started_on();
    if (o.b_adopt_count) u.n_self = o.n_new_self;
    if (o.b_first_contact) note(u, "first contact, sync_file " + std::to_string(in.n_sync_file));
    if (o.b_first_contact || o.b_changed) event_at_ = t_;
    if (o.b_changed) note(u, u.b_connected ? "sees the peer" : "loses the peer");
    if (o.b_handback_hold) {
      note(u, "holds for the hand-back");
      u.n_self = o.n_new_self;
      u.b_driving = false;
      send_recover(u);
    }
    if (o.d.b_start_wait && !u.b_wait_flag) {
      u.b_wait_flag = true;
      u.n_wait_due_at = t_ + k_handback;
    }
    if (u.b_driving != o.d.b_drive) note(u, std::string(o.d.b_drive ? "drives " : "stands by ") + o.d.p_why);
    u.b_driving = o.d.b_drive;
    if (o.d.b_send_recover && u.b_connected) send_recover(u);
    // What the loop stores beside the mark.
    if (o.b_pull_for_drop) u.mark.pull_for_drop();
    if (o.d.b_pull && !u.b_pulling) {
      u.mark.pull_begins(o.b_mark_interval, u.rule->mark_pull_begun(), o.n_pull_for, u.wall(t_));
      u.b_pulling = true;
      u.n_pull_starts++;
      u.n_pull_reply_at = -1;
      u.n_pull_timeout_at = t_ + k_pack_wait;
      u.n_pull_writes = u.mark.n_writes;
      note(u, "pulls");
      // The peer packs on its sync thread.
      if (passes(u) && p.running(t_) && p.n_pack_done_at < 0) {
        p.n_pack_done_at = t_ + k_pack;
        p.n_pack_token = p.mark.pack_begin();
        p.pack_snapshot = p.conf;
      }
    } else {
      u.mark.n_owed = u.rule->mark_pull_begun() ? 1 : 0;
    }
    pull_progress(u, o.b_pull_wanted);
  }

  void send_recover(sim_unit_t& u) {
    sim_unit_t& p = peer_of(u);
    if (!passes(u) || !p.running(t_)) return;
    if (p.b_backup) {
      // The backup's handler starts the hand-back wait itself.
      if (!p.b_wait_flag) {
        p.b_wait_flag = true;
        p.n_wait_due_at = t_ + k_handback;
      }
    } else {
      p.n_recover = 1;
    }
  }

  void wait_progress(sim_unit_t& u) {
    if (u.n_wait_due_at >= 0 && t_ >= u.n_wait_due_at) {
      u.n_wait_due_at = -1;
      u.b_wait_due = true;
      u.n_wait_clear_at = t_ + k_handback_after;
    }
    if (u.n_wait_clear_at >= 0 && t_ >= u.n_wait_clear_at) {
      u.n_wait_clear_at = -1;
      u.b_wait_flag = false;
    }
  }

  // The hand-back window: the configured backup in charge beside its
  // master, equal counters and no mark either way, its wait's timer
  // running. Both drive there, as they always have.
  bool handback_window() const {
    if (a_.b_backup == b_.b_backup) return false;
    const sim_unit_t& m = a_.b_backup ? b_ : a_;
    const sim_unit_t& k = a_.b_backup ? a_ : b_;
    return m.running(t_) && k.running(t_) && m.b_connected && k.b_connected && k.n_wait_due_at >= 0 &&
           k.b_driving && m.n_self == k.n_self && m.n_other == m.n_self && k.n_other == k.n_self &&
           !m.mark.marked() && !k.mark.marked();
  }

  // b_master_drove: the configured master drove at the end of the last
  // cycle.
  void check(bool b_master_drove) {
    const bool b_both = a_.running(t_) && b_.running(t_);
    const bool b_linked = b_both && a_.b_connected && b_.b_connected;
    const int n_drivers = (a_.running(t_) && a_.b_driving) + (b_.running(t_) && b_.b_driving);
    healthy_ = b_linked && t_ >= cut_ab_until_ && t_ >= cut_ba_until_ && lost_at_ != t_ ? healthy_ + 1 : 0;
    // The wait, with its tail, in which no new one starts.
    bool b_waiting = false;
    for (const sim_unit_t* p : {&a_, &b_}) b_waiting = b_waiting || p->b_wait_flag || p->n_wait_due_at >= 0 || p->b_wait_due;
    std::ostringstream why;
    if (healthy_ >= 3 && t_ - event_at_ >= 4 && !b_waiting && n_drivers != 1)
      why << n_drivers << " drive with the link healthy for " << healthy_ << " cycles";
    if (b_master_drove && handback_window() && !(a_.b_backup ? b_ : a_).b_driving)
      why << "the master stood by in the hand-back wait";
    // Each datagram lost meanwhile holds back one news of a role by a cycle;
    // an operator's event or a restart begins the count anew.
    if (b_linked && n_drivers == 0 && event_at_ != t_) {
      no_master_++;
      if (lost_at_ == t_ || t_ < cut_ab_until_ || t_ < cut_ba_until_) no_master_losses_++;
    } else {
      no_master_ = no_master_losses_ = 0;
    }
    if (no_master_ > 2 + no_master_losses_) why << "no master for " << no_master_ << " cycles while connected";
    if (!why.str().empty() && fail_.empty()) {
      std::ostringstream s;
      s << "t" << t_ << ": " << why.str() << "; A " << (a_.b_driving ? "D" : "H") << " count " << a_.n_self << "/"
        << a_.n_other << " mark " << a_.mark.marked() << " pulling " << a_.b_pulling << "; B "
        << (b_.b_driving ? "D" : "H") << " count " << b_.n_self << "/" << b_.n_other << " mark " << b_.mark.marked()
        << " pulling " << b_.b_pulling << "\n" << trace_.str();
      fail_ = s.str();
    }
  }

  void step(bool b_events) {
    if (b_events) events();
    else {
      loss_ = 0;
      pull_faults_ = false;
    }
    for (sim_unit_t* p : {&a_, &b_}) restart_if_due(*p);
    role_post_due();
    writes_end();
    // The configured master that drove at the end of the last cycle (not
    // one that starts now, nor one whose role changed since).
    const bool b_master_drove = master_drove_ == (a_.b_backup ? &b_ : &a_);
    // The two loops in a random order each cycle.
    sim_unit_t* order[2] = {&a_, &b_};
    if (chance(0.5)) std::swap(order[0], order[1]);
    for (sim_unit_t* p : order) {
      if (!p->running(t_) || !p->rule) continue;
      pack_progress(*p);
      wait_progress(*p);
      cycle(*p);
    }
    check(b_master_drove);
    // Past its first contact (where a master started on the peer's
    // configuration holds for the hand-back).
    master_drove_ = nullptr;
    if (a_.b_backup != b_.b_backup) {
      sim_unit_t& m = a_.b_backup ? b_ : a_;
      if (m.running(t_) && m.b_driving && m.rule && !m.rule->first_contact_pending()) master_drove_ = &m;
    }
    ++t_;
  }

  std::mt19937 rng_;
  sim_unit_t a_, b_;
  int t_ = 0;
  double loss_ = 0;
  bool pull_faults_ = false;
  int cut_ab_until_ = 0, cut_ba_until_ = 0, lost_at_ = -1, event_at_ = -100;
  int writes_ = 0, partitions_ = 0;
  // The clients' writes running, with the role each began in.
  struct flight_t {
    int n_w;
    sim_unit_t* p;
    int n_run;
    int n_end_at;
    bool b_in_charge, b_mirrors;
  };
  std::vector<flight_t> flights_;
  std::set<int> answered_, unshared_;
  int across_ = 0;  // answered in another role than they began in
  int healthy_ = 0, no_master_ = 0, no_master_losses_ = 0;
  const sim_unit_t* master_drove_ = nullptr;
  // The second post of a change of role, and when it comes.
  sim_unit_t* role_post_to_ = nullptr;
  int role_post_at_ = 0;
  int role_changes_ = 0;
  std::string fail_;
  std::ostringstream trace_;
};

}  // namespace

TEST(BackupPairSimulation, OneDriverAndEveryAnsweredWriteKeptOnALossyChannel) {
  int n_writes = 0, n_kept = 0, n_partitions = 0, n_role_changes = 0, n_unshared = 0, n_across = 0;
  // BACKUP_SIM_FROM=N runs the seeds from N (a longer search by hand).
  const char* p_from = getenv("BACKUP_SIM_FROM");
  const uint32_t n_from = p_from ? atoi(p_from) : 1;
  for (uint32_t n_seed = n_from; n_seed < n_from + 100; ++n_seed) {
    pair_sim sim(n_seed);
    std::string str_fail = sim.run(6000, true);
    ASSERT_EQ(str_fail, "") << "seed " << n_seed;
    // Quiet: the link healthy, no writes. Past the longest retry pause, a
    // mark's interval and a pull both hold the same writes and one drives.
    str_fail = sim.run(k_retry_max + k_mark_pull * 2 + k_handback * 2 + k_down * 4, false);
    ASSERT_EQ(str_fail, "") << "seed " << n_seed;
    ASSERT_FALSE(sim.writes_running()) << "seed " << n_seed;
    const std::vector<int> only = sim.on_one_unit();
    ASSERT_TRUE(only.empty()) << "seed " << n_seed << ": " << only.size() << " writes on one unit only, the first "
                              << only.front() << "\n" << sim.trace();
    // Every write a unit answered is on both, or in a configuration kept
    // aside (and so reported) by the unit whose install replaced it.
    const int n_lost = sim.lost_write();
    ASSERT_EQ(n_lost, 0) << "seed " << n_seed << ": write " << n_lost << " answered, then on neither unit\n"
                         << sim.trace();
    ASSERT_FALSE(sim.a().mark.marked() || sim.b().mark.marked()) << "seed " << n_seed << "\n" << sim.trace();
    ASSERT_EQ(sim.a().b_driving + sim.b().b_driving, 1) << "seed " << n_seed << "\n" << sim.trace();
    // No pull loop: nothing more pulls once all is settled.
    const int n_pulls = sim.pulls_started();
    str_fail = sim.run(k_mark_pull * 4, false);
    ASSERT_EQ(str_fail, "") << "seed " << n_seed;
    ASSERT_EQ(sim.pulls_started(), n_pulls) << "seed " << n_seed << "\n" << sim.trace();
    n_writes += sim.writes();
    n_kept += sim.kept();
    n_partitions += sim.partitions();
    n_role_changes += sim.role_changes();
    n_unshared += sim.unshared_writes();
    n_across += sim.writes_across_a_change();
  }
  // The events made writes that both units took apart, and passed through
  // changes of role (both telling one configured role for a while).
  EXPECT_GT(n_partitions, 20);
  EXPECT_GT(n_role_changes, 50);
  EXPECT_GT(n_kept, 10);
  EXPECT_GT(n_writes, 10000);
  // Writes answered in another role than they began in, and writes on a
  // unit that stood by.
  EXPECT_GT(n_across, 50);
  EXPECT_GT(n_unshared, 200);
}
