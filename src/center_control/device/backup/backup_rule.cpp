// The rule of a redundant pair, decided once per heartbeat cycle.
//
// "Rightful": the unit that is to drive while the two are connected and
// the peer tells its acting role in its heartbeat ("realMode"):
//   - the unit with the higher mode counter (an operator's
//     master_mode_switch made its configuration the newer);
//   - with equal counters, the unit that holds a mark for its peer (the
//     peer missed some of its writes); both marked: the unit whose latest
//     missed write is the newer, by the two writes' ages (beside a peer
//     that tells no age, by the wall times; closer than a heartbeat cycle,
//     or a time unknown: the rules below);
//   - where both tell the same configured role (a change of role posted to
//     one unit so far), the one whose address is the lower number;
//   - otherwise the configured master.
//
// | # | when                                   | then                                            |
// |---|----------------------------------------|-------------------------------------------------|
// | 1 | not connected                          | drive                                           |
// |   | peer tells its role:                   |                                                 |
// | 2 | rightful, driving                      | drive                                           |
// | 3 | rightful, standing by                  | drive once the peer stands by (its heartbeat,   |
// |   |                                        | or its recover); a master held for the          |
// |   |                                        | hand-back then drops the hold                   |
// |   | 2 and 3 alike: a pull owed for the     | start it when due, driving or standing by       |
// |   | peer's mark that has already begun     |                                                 |
// | 4 | not rightful, a pull due or running    | stand by (and start the due pull)               |
// | 5 | configured backup driving beside the   | drive until the hand-back wait ends (start one  |
// |   | master, equal counters, no mark (also  | if none runs); then stand by and send recover   |
// |   | with a pull owed in its retry pause)   |                                                 |
// | 6 | any other unit not rightful            | stand by                                        |
// |   | peer does not tell its role (a peer    |                                                 |
// |   | sending only "modeCount", or none of   |                                                 |
// |   | its heartbeats yet):                   |                                                 |
// | 7 | a pull due                             | start it; a configured backup driving with the  |
// |   |                                        | lower counter stands by for it                  |
// | 8 | configured backup: reconnect with      | start the hand-back wait unless one runs (the   |
// |   | equal counters                         | master's recover starts one at once)            |
// | 9 | configured backup: the wait ends       | stand by and send recover                       |
// |10 | the peer's recover (master's side)     | drive, the hand-back hold ends                  |
// |11 | otherwise                              | keep the acting role                            |
//
// Pulls are owed (backup_rule_t): at first contact when "sync_file" cannot
// be read (the backup also with equal counters), at a reconnect with the
// lower counter, and, beside a peer that tells its role, when the peer's
// counter rises above the own between two answered heartbeats or is above
// it the first time the peer tells its role in a run; never for a counter
// the unit has already started on; while not rightful and either unit
// holds a mark (kept, once begun, until an install ends the process);
// again after a failed try, after a pause that doubles. A pull for a mark
// starts at most once per mark interval, counted from the last one begun
// (stored, so a restart keeps it); the first one at once. An owed pull is
// due once its pause has passed: a pull for the counters at once, a retry
// after its pause, one for a mark once the interval since the last one
// has passed.
#include "device/backup/backup_rule.h"

#include <algorithm>

namespace {

// The peer tells the configured role this unit has, and both addresses
// are known and differ.
bool same_role(const backup_facts_t& f) {
  return f.n_peer_set_mode == (f.b_backup ? 1 : 0) && f.n_own_addr != 0 && f.n_peer_addr != 0 &&
         f.n_own_addr != f.n_peer_addr;
}

// A configured backup in charge beside its configured master.
bool handback_case(const backup_facts_t& f) {
  return f.b_backup && f.n_self == f.n_other && !f.b_own_mark && !f.b_peer_mark && !same_role(f);
}

backup_decision_t decide_unknown(const backup_facts_t& f) {
  backup_decision_t d;
  d.b_drive = f.b_driving;
  d.p_why = "";
  if (f.b_pull_due && !f.b_pull_running) {
    d.b_pull = true;
    if (f.b_backup && f.b_driving && f.n_self < f.n_other) {
      d.b_drive = false;
      d.p_why = "the peer is back with the newer configuration: standing by for the pull";
    }
  }
  if (f.b_backup) {
    if (f.b_wait_due) {
      d.b_drive = false;
      d.b_send_recover = true;
      d.p_why = "hand-back";
    } else if (f.b_wait_asked && !f.b_wait_running) {
      d.b_start_wait = true;
    }
  } else if (f.b_recover) {
    d.b_drive = true;
    d.p_why = "the peer hands back";
  }
  return d;
}

// Of two marks, +1 when this unit's latest missed write is the newer, -1
// when the peer's is, 0 for a tie or a time unknown. Ages are compared in
// the same cycle, so two clocks set apart do not count; the wall times
// only beside a peer that tells no age.
int newer_mark(const backup_facts_t& f) {
  if (f.b_mark_ages) {
    if (f.n_own_mark_age < 0 || f.n_peer_mark_age < 0) return 0;
    const int64_t n_apart = f.n_peer_mark_age - f.n_own_mark_age;
    if (n_apart < static_cast<int64_t>(f.n_mark_tie_ms) && -n_apart < static_cast<int64_t>(f.n_mark_tie_ms)) return 0;
    return n_apart > 0 ? 1 : -1;
  }
  if (f.n_own_mark_at == 0 || f.n_peer_mark_at == 0 || f.n_own_mark_at == f.n_peer_mark_at) return 0;
  return f.n_own_mark_at > f.n_peer_mark_at ? 1 : -1;
}

}  // namespace

bool backup_rightful(const backup_facts_t& f) {
  if (f.n_self != f.n_other) return f.n_self > f.n_other;
  if (f.b_own_mark != f.b_peer_mark) return f.b_own_mark;
  // Both marked: the unit whose latest missed write is the newer; a tie or
  // unknown times go on to the rules without marks.
  const int n_newer = f.b_own_mark ? newer_mark(f) : 0;
  if (n_newer != 0) return n_newer > 0;
  // Two units of one configured role (a change of role posted to one so
  // far): the configured master would be both or neither.
  if (same_role(f)) return f.n_own_addr < f.n_peer_addr;
  return !f.b_backup;
}

backup_decision_t backup_decide(const backup_facts_t& f) {
  backup_decision_t d;
  if (!f.b_connected) {
    d.b_drive = true;
    d.p_why = "the peer is lost";
    return d;
  }
  if (f.n_peer_role == BACKUP_ROLE_UNKNOWN) return decide_unknown(f);
  if (backup_rightful(f)) {
    // A pull still running comes too late, but for one owed for the peer's
    // writes, which goes on in either role.
    d.b_pull = f.b_mark_pull_begun && f.b_pull_due && !f.b_pull_running;
    if (f.b_driving) {
      d.b_drive = true;
    } else if (f.n_peer_role == 1 || f.b_recover) {
      d.b_drive = true;
      d.p_why = "the peer stands by";
    } else {
      d.b_drive = false;
      d.p_why = "waiting for the peer to stand by";
    }
    return d;
  }
  if (f.b_pull_due && !f.b_pull_running) d.b_pull = true;
  if (f.b_pull_running || d.b_pull) {
    d.b_drive = false;
    if (f.n_self >= f.n_other) d.p_why = "standing by for the pull";
    else if (f.b_backup) d.p_why = "the peer is back with the newer configuration: standing by for the pull";
    else if (f.n_peer_role == 0) d.p_why = "the peer drives with the newer configuration: holding for the pull";
    else d.p_why = "the peer has the newer configuration: holding for the pull";
  } else if (f.b_driving && handback_case(f) && !f.b_wait_due) {
    d.b_drive = true;
    d.b_start_wait = !f.b_wait_running;
  } else {
    d.b_drive = false;
    d.p_why = f.b_wait_due ? "hand-back" : "the peer is the one to drive";
  }
  // The end of a wait tells the master, as it always has.
  if (f.b_wait_due && f.b_backup && !d.b_drive) d.b_send_recover = true;
  return d;
}

backup_rule_t::backup_rule_t(bool b_backup, uint64_t n_now, uint32_t n_retry_ms, uint32_t n_retry_max_ms,
                             uint32_t n_mark_pull_ms, const stored_t& st)
    : m_b_backup(b_backup),
      m_b_stored_for(st.b_pulled_for),
      m_b_stored_installed(st.b_installed),
      m_b_stored_started(st.b_started),
      m_n_stored_for(st.n_pulled_for),
      m_b_owed_mark(st.b_mark_pull_begun),
      m_b_mark_pulling(st.b_mark_pull_begun),
      // The interval runs from the last pull for a mark, across restarts: a
      // unit that comes back pulls at once unless one began within it.
      m_n_mark_not_before(st.n_mark_pull_ago >= n_mark_pull_ms ? n_now : n_now + (n_mark_pull_ms - st.n_mark_pull_ago)),
      m_n_retry_first(n_retry_ms),
      m_n_retry_max(n_retry_max_ms),
      m_n_mark_pull_ms(n_mark_pull_ms) {}

bool backup_rule_t::owe_for_counter(uint64_t n_self, uint64_t n_other, bool b_equal_too) {
  if (!(n_self < n_other || (b_equal_too && n_self == n_other))) return false;
  // After a pull the unit starts below the peer: that alone is no reason.
  if (m_b_pulled_for && n_other <= m_n_pulled_for) return false;
  m_b_owed_counter = true;
  return true;
}

backup_rule_t::out_t backup_rule_t::cycle(const cycle_t& in) {
  out_t o;
  backup_facts_t f;
  f.b_backup = m_b_backup;
  f.b_connected = in.b_connected;
  f.n_self = in.n_self;
  f.n_other = in.n_other;
  f.n_peer_role = in.n_peer_role;
  f.b_driving = in.b_driving;
  f.b_pull_running = in.b_pull_running;
  f.b_wait_running = in.b_wait_running;
  f.b_wait_due = in.b_wait_due;
  f.b_own_mark = in.b_own_mark;
  f.n_own_mark_at = in.n_own_mark_at;
  f.n_peer_mark_at = in.n_peer_mark_at;
  f.b_mark_ages = in.b_mark_ages;
  f.n_own_mark_age = in.n_own_mark_age;
  f.n_peer_mark_age = in.n_peer_mark_age;
  f.n_mark_tie_ms = in.n_mark_tie_ms;
  f.b_recover = in.b_recover_master;
  f.n_peer_set_mode = in.n_peer_set_mode;
  f.n_own_addr = in.n_own_addr;
  f.n_peer_addr = in.n_peer_addr;
  const bool b_known = in.n_peer_role != BACKUP_ROLE_UNKNOWN;

  if (m_b_first && in.b_answered) {
    m_b_first = false;
    o.b_first_contact = true;
  }
  o.b_changed = in.b_connected != m_b_prev_connected;
  const bool b_reconnect = o.b_changed && in.b_connected;
  m_b_prev_connected = in.b_connected;

  if (o.b_first_contact) {
    // Started on the peer's configuration of this counter: a pull for it
    // installed (stored beside the mark; else "sync_file" 1 says so). A
    // stored pull that did not install was cut short by the unit's end.
    // Once a run has started on it, later runs take the peer's counter
    // over as they meet it, without a pull and without the hold.
    bool b_started_on = in.n_sync_file == 1;
    if (m_b_stored_for) {
      const bool b_done = m_b_stored_installed || m_b_stored_started;
      b_started_on = b_done && !m_b_stored_started && f.n_other == m_n_stored_for;
      if (!b_done || f.n_other < m_n_stored_for) {
        o.b_pull_for_drop = true;
      } else {
        m_b_pulled_for = true;
        m_b_pulled_installed = true;
        m_n_pulled_for = m_n_stored_for;
        o.b_started_on = b_started_on;
        if (m_b_stored_started && f.n_other == m_n_stored_for && f.n_self < f.n_other) {
          o.b_adopt_count = true;
          o.n_new_self = f.n_other;
          f.n_self = f.n_other;
        }
      }
      m_b_stored_for = false;
    }
    o.b_clear_sync_file = in.n_sync_file == 1;
    if (b_started_on) {
      m_b_pulled_for = true;
      m_b_pulled_installed = true;
      m_n_pulled_for = f.n_other;
      if (!m_b_backup) {
        o.b_handback_hold = true;
        o.n_new_self = f.n_other;
        f.n_self = f.n_other;
        f.b_driving = false;
      }
    } else if (in.n_sync_file < 0) {
      owe_for_counter(f.n_self, f.n_other, m_b_backup);
    }
  }
  // A counter below the one pulled for: the peer has started again, and
  // its counters with it. A pull not yet installed is void with the link.
  if (m_b_pulled_for && (f.n_other < m_n_pulled_for || (!in.b_connected && !m_b_pulled_installed))) {
    m_b_pulled_for = false;
    o.b_pull_for_drop = true;
  }
  if (b_reconnect) {
    owe_for_counter(f.n_self, f.n_other, false);
    f.b_wait_asked = m_b_backup && f.n_self == f.n_other;
  }
  // Beside a peer that tells its role, the first time it does in a run:
  // the lower counter takes the peer's configuration, whatever "sync_file"
  // says (a master started again while its backup holds a raised counter
  // would otherwise keep its older configuration for good).
  if (b_known && !m_b_first && !m_b_known_seen) {
    m_b_known_seen = true;
    if (in.b_connected) owe_for_counter(f.n_self, f.n_other, false);
  }
  // The peer's master_mode_switch between two answered heartbeats.
  if (b_known && in.b_answered && m_b_prev_other && f.n_other > m_n_prev_other) owe_for_counter(f.n_self, f.n_other, false);
  if (in.b_answered) {
    m_b_prev_other = true;
    m_n_prev_other = f.n_other;
  }
  if (!in.b_connected) m_b_prev_other = false;

  // A pull for the counters lapses with the link (a reconnect owes it
  // anew), once the own configuration is not the older one, and while this
  // unit is the one to drive (a mark of its own beside equal counters).
  f.b_peer_mark = in.b_peer_mark;
  const bool b_owed = pull_owed();
  if (m_b_owed_counter && (!in.b_connected || f.n_self > f.n_other || (!m_b_backup && f.n_self == f.n_other) ||
                           (b_known && backup_rightful(f))))
    m_b_owed_counter = false;
  // A mark: owed while this unit is not the one to drive and either unit
  // holds a mark. A pull for it that has begun stays owed until a pull
  // installs (a pull that fails or comes too late still lacks those
  // writes), unless this unit's own configuration is to win anyway (the
  // higher counter, or a newer mark of its own: the peer, which keeps its
  // mark until it hears that this unit installed it, then pulls).
  if (in.b_connected) {
    const bool b_rightful = b_known && backup_rightful(f);
    if (b_rightful && (f.n_self > f.n_other || f.b_own_mark)) {
      m_b_owed_mark = false;
      m_b_mark_pulling = false;
    } else if (b_known ? !b_rightful && (in.b_peer_mark || f.b_own_mark) : in.b_peer_mark && !f.b_driving) {
      // Beside the one to drive a mark either way means the two differ:
      // this unit takes the peer's configuration (its own writes the peer
      // missed are kept aside at the install).
      m_b_owed_mark = true;
    } else if (!m_b_mark_pulling) {
      m_b_owed_mark = false;
    }
  }
  f.b_mark_pull_begun = m_b_owed_mark && m_b_mark_pulling;
  if (b_owed && !pull_owed()) {
    o.b_gave_up = m_b_failed;
    m_b_failed = false;
    m_n_retry_ms = 0;
  }

  bool b_due = false;
  if (pull_owed()) {
    if (m_b_failed) b_due = in.n_now >= m_n_not_before;
    else if (m_b_owed_counter) b_due = true;
    else b_due = in.n_now >= m_n_mark_not_before;
  }
  f.b_pull_due = b_due;
  // Beside a peer that does not tell its role a mark is pulled for only
  // while standing by, as a counter is while driving.
  if (!b_known && b_due && !m_b_owed_counter && f.b_driving) f.b_pull_due = false;

  // A pull whose reason is gone installs nothing: it is not one to stand
  // by for.
  f.b_pull_running = in.b_pull_running && pull_owed();
  o.d = backup_decide(f);
  // A running pull installs only while what it was for is still owed.
  o.b_pull_wanted = in.b_connected && pull_owed() && (!(b_known && backup_rightful(f)) || f.b_mark_pull_begun);
  o.b_wait_busy = f.b_wait_asked && f.b_wait_running && !b_known;
  if (o.d.b_pull) {
    o.b_retry = m_b_failed;
    o.b_for_mark = m_b_owed_mark && !m_b_owed_counter;
    o.n_pull_for = f.n_other;
    m_b_pulled_for = true;
    m_b_pulled_installed = false;
    m_n_pulled_for = f.n_other;
    o.b_pull_for_drop = false;
    if (m_b_owed_mark) {
      m_n_mark_not_before = in.n_now + m_n_mark_pull_ms;
      m_b_mark_pulling = true;
      o.b_mark_interval = true;
    }
  }
  return o;
}

uint32_t backup_rule_t::pull_failed(uint64_t n_now) {
  if (!pull_owed()) {
    m_b_failed = false;
    m_n_retry_ms = 0;
    return 0;
  }
  m_n_retry_ms = m_b_failed ? std::min(std::max(m_n_retry_ms, m_n_retry_first) * 2u, m_n_retry_max) : m_n_retry_first;
  m_b_failed = true;
  m_n_not_before = n_now + m_n_retry_ms;
  return m_n_retry_ms;
}

void backup_rule_t::pull_done() {
  m_b_owed_counter = false;
  m_b_owed_mark = false;
  m_b_mark_pulling = false;
  m_b_failed = false;
  m_n_retry_ms = 0;
}
