// Who drives: the one decision of a redundant pair's unit, taken once per
// heartbeat cycle on the loop's thread. Everything else only records what
// happened (an answer, a loss, a recover, a wait's end, a pull's end) for
// it. No I/O here: the loop (backup_loop.cpp) and the pair simulation of
// the unit tests feed it and carry out what it says.
#pragma once
#include <cstdint>

// The peer's acting role before its heartbeat has told it.
#define BACKUP_ROLE_UNKNOWN 0xff

// What the decision looks at.
struct backup_facts_t {
  bool b_backup = false;         // configured role, as the settings store it
  bool b_connected = false;      // the peer answers heartbeats
  uint64_t n_self = 0;           // mode counters
  uint64_t n_other = 0;
  uint8_t n_peer_role = BACKUP_ROLE_UNKNOWN;  // the peer's heartbeat: 0 drives, 1 stands by
  bool b_driving = false;        // this unit's acting role now
  bool b_pull_running = false;
  bool b_pull_due = false;       // a pull is owed and may start now
  bool b_mark_pull_begun = false;  // it is owed for the peer's writes, and a try has begun
  bool b_wait_running = false;   // the hand-back wait's timer runs
  bool b_wait_due = false;       // its timer ran out since the last cycle
  bool b_own_mark = false;       // the peer missed writes of this unit
  bool b_peer_mark = false;      // this unit missed writes of the peer
  uint64_t n_own_mark_at = 0;    // each mark's latest missed write, wall ms (0 unknown)
  uint64_t n_peer_mark_at = 0;
  // The peer tells its mark's age: the two marks are told apart by their
  // ages this cycle (ms, -1 unknown), which no skew of the two clocks
  // turns; closer than n_mark_tie_ms is a tie. A peer that tells no age
  // (an older version) is compared by the wall times, as it compares.
  bool b_mark_ages = false;
  int64_t n_own_mark_age = -1, n_peer_mark_age = -1;
  uint32_t n_mark_tie_ms = 0;
  bool b_recover = false;        // the peer's recover came (this unit on the master's side)
  bool b_wait_asked = false;     // a configured backup's reconnect with equal counters
  // The peer's configured role as its heartbeat tells it, and the two
  // units' addresses as 32-bit numbers (0 unknown): two units that tell
  // the same configured role settle on the lower address.
  uint8_t n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
  uint32_t n_own_addr = 0, n_peer_addr = 0;
};

// What it says.
struct backup_decision_t {
  bool b_drive = false;
  bool b_pull = false;          // start the owed pull now
  bool b_start_wait = false;    // start the hand-back wait
  bool b_send_recover = false;  // tell the peer this unit stands by again
  const char* p_why = "";       // for the log
};

// Connected with a peer that tells its role: is this unit the one to drive?
bool backup_rightful(const backup_facts_t& f);
backup_decision_t backup_decide(const backup_facts_t& f);

// What is stored beside the mark and read at the loop's start.
struct backup_rule_stored_t {
  bool b_mark_pull_begun = false;  // a pull for a mark had begun and not installed
  uint64_t n_mark_pull_ago = UINT64_MAX;  // ms since the last pull for a mark began
  bool b_pulled_for = false;       // the peer's counter the last begun pull was for
  uint64_t n_pulled_for = 0;
  bool b_installed = false;        // ... and that pull installed
  bool b_started = false;          // ... and a run has started on it since
};

// The bookkeeping the decision needs across cycles of one loop run: first
// contact, reconnects, the peer's counter rising, and the owed pull with its
// retry pause and the least time between pulls for a mark.
class backup_rule_t {
 public:
  struct cycle_t {
    uint64_t n_now = 0;            // monotonic ms
    bool b_connected = false;      // after this cycle's heartbeat
    bool b_answered = false;       // this cycle's heartbeat was answered
    uint64_t n_self = 0, n_other = 0;
    uint8_t n_peer_role = BACKUP_ROLE_UNKNOWN;
    uint8_t n_peer_set_mode = BACKUP_ROLE_UNKNOWN;
    uint32_t n_own_addr = 0, n_peer_addr = 0;
    bool b_own_mark = false, b_peer_mark = false;
    uint64_t n_own_mark_at = 0, n_peer_mark_at = 0;
    bool b_mark_ages = false;  // as in backup_facts_t
    int64_t n_own_mark_age = -1, n_peer_mark_age = -1;
    uint32_t n_mark_tie_ms = 0;
    bool b_driving = false;
    bool b_pull_running = false;
    bool b_wait_running = false, b_wait_due = false;
    bool b_recover_master = false;  // a recover came, this unit on the master's side
    int n_sync_file = 0;            // read at first contact: 1, 0, or -1 unreadable
  };
  struct out_t {
    backup_decision_t d;
    bool b_first_contact = false;   // this cycle was the first contact
    bool b_changed = false;         // the connection changed
    bool b_clear_sync_file = false;
    bool b_handback_hold = false;   // enter the hold for the hand-back (self = other, recover)
    bool b_adopt_count = false;     // the counter to take over, without the hold
    uint64_t n_new_self = 0;        // with either: the counter taken over
    bool b_started_on = false;      // the run started on the stored pull's configuration
    bool b_gave_up = false;         // an owed pull is no longer owed
    bool b_retry = false;           // the pull starting is a retry
    bool b_for_mark = false;        // the pull starting is for the peer's mark
    bool b_pull_wanted = false;     // a running pull may still install
    bool b_wait_busy = false;       // a wait was asked while one runs
    bool b_pull_for_drop = false;   // the stored counter a pull was for is void
    bool b_mark_interval = false;   // the pull starting begins a mark interval
    uint64_t n_pull_for = 0;        // the peer's counter the pull starting is for
  };
  using stored_t = backup_rule_stored_t;

  backup_rule_t(bool b_backup, uint64_t n_now, uint32_t n_retry_ms, uint32_t n_retry_max_ms,
                uint32_t n_mark_pull_ms, const stored_t& st_stored = stored_t());
  bool first_contact_pending() const { return m_b_first; }
  // One heartbeat cycle, answered or not: an unanswered heartbeat is
  // retried at once, and its cycle is decided on all the same, on what the
  // peer's own heartbeats told (b_connected stays true until the sixth
  // unanswered one in a row).
  out_t cycle(const cycle_t& in);
  // The pull the last cycle started has ended without installing (or its
  // result came too late to install): owed again after the retry pause.
  // The pause it set, in ms.
  uint32_t pull_failed(uint64_t n_now);
  // The pull installed (where the process does not end, in tests).
  void pull_done();
  bool pull_owed() const { return m_b_owed_counter || m_b_owed_mark; }
  // A pull for a mark has begun and not installed: kept across a restart.
  bool mark_pull_begun() const { return m_b_owed_mark && m_b_mark_pulling; }

 private:
  bool owe_for_counter(uint64_t n_self, uint64_t n_other, bool b_equal_too);

  bool m_b_backup;
  bool m_b_first = true;
  bool m_b_known_seen = false;     // the peer has told its role in this run
  bool m_b_prev_connected = true;  // a run starts with the peer presumed there
  bool m_b_prev_other = false;     // n_prev_other holds an answered cycle's counter
  uint64_t m_n_prev_other = 0;
  bool m_b_pulled_for = false;     // a pull began for the peer's configuration of that counter
  bool m_b_pulled_installed = false;  // ... and this run started on it
  uint64_t m_n_pulled_for = 0;
  bool m_b_stored_for = false;     // read at the start, judged at first contact
  bool m_b_stored_installed = false;
  bool m_b_stored_started = false;
  uint64_t m_n_stored_for = 0;
  bool m_b_owed_counter = false;
  bool m_b_owed_mark = false;
  bool m_b_mark_pulling = false;   // a pull for the peer's mark has begun
  bool m_b_failed = false;         // the owed pull failed at least once
  uint64_t m_n_not_before = 0;     // retry pause
  uint64_t m_n_mark_not_before;    // least time between pulls for a mark
  uint32_t m_n_retry_first, m_n_retry_max, m_n_retry_ms = 0, m_n_mark_pull_ms;
};
