// The mark a unit keeps for its peer when the peer missed some of its
// writes: a write that ran here but was not mirrored with an answer would
// stay missing for good, since the counters do not change. The mark travels
// in the heartbeat ("behind":1, with the latest missed write's time and
// age) and makes the peer pull. Beside it, what the loop keeps of its pulls across a
// restart. No I/O here: the caller stores the record when a call says it
// changed (the loop, the mirror, the packing and the install, and the pair
// simulation of the unit tests, all through these calls).
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/backup/backup_rule.h"

// A monotonic stamp (ms) not known.
#define BACKUP_STAMP_UNKNOWN INT64_MIN

// The peer's latest missed write as a stamp on this unit's monotonic clock,
// from the age (ms) its heartbeat told, n_age < 0 unknown. An estimate
// already made for the same mark id stays: each new one would differ by the
// datagram's way, and a judgement must not flip with it.
inline int64_t backup_peer_stamp(int64_t n_old_stamp, uint64_t n_old_id, uint64_t n_id, int64_t n_age, int64_t n_now) {
  if (n_age < 0) return BACKUP_STAMP_UNKNOWN;
  if (n_old_stamp != BACKUP_STAMP_UNKNOWN && n_old_id == n_id) return n_old_stamp;
  return n_now - n_age;
}

// The age of a stamp at n_now, -1 unknown.
inline int64_t backup_stamp_age(int64_t n_stamp, int64_t n_now) {
  return n_stamp == BACKUP_STAMP_UNKNOWN || n_now < n_stamp ? -1 : n_now - n_stamp;
}

// Each unit estimates the other's age with the datagram's way in it, so
// two writes about a tie apart could be judged a tie by one unit and not by
// the other (both driving, or neither). The unit with the lower address
// judges for both: its heartbeat tells by how much its own write is the
// newer (ms, from its two ages; false when one is unknown), and the other
// takes that difference for the two ages it compares, as long as it was
// told about its present mark.
inline bool backup_marks_apart(int64_t n_own_age, int64_t n_peer_age, int64_t* p_apart) {
  if (n_own_age < 0 || n_peer_age < 0) return false;
  *p_apart = n_peer_age - n_own_age;
  return true;
}
inline void backup_ages_judged(int64_t* p_own_age, int64_t* p_peer_age, bool b_peer_judges, int64_t n_peer_apart) {
  if (!b_peer_judges || *p_own_age < 0) return;
  // The same difference, both ages kept at 0 or more.
  const int64_t n_peer = *p_own_age - n_peer_apart;
  if (n_peer < 0) *p_own_age -= n_peer;
  *p_peer_age = n_peer < 0 ? 0 : n_peer;
}

struct backup_mark_t {
  std::atomic<uint8_t> n_marked{0};
  std::atomic<uint64_t> n_writes{0};  // operator writes counted while in charge
  // The latest missed write: its wall time in ms (0 unknown: a mark read
  // back from a file that could not be read), and an id that only grows on
  // this unit, which the peer names once it has installed a packing that
  // held that write.
  std::atomic<uint64_t> n_at{0};
  std::atomic<uint64_t> n_id{0};
  // The same write on the monotonic clock of this run: its age is what the
  // units compare, since their wall clocks may stand far apart. Across a
  // restart it is worked out from the wall time (restore_age).
  std::atomic<int64_t> n_at_mono{BACKUP_STAMP_UNKNOWN};
  // The other way: this unit's pull for a mark has begun and not installed.
  std::atomic<uint8_t> n_owed{0};
  // Wall time (ms) the last pull for a mark began, 0 none.
  std::atomic<uint64_t> n_mark_pull_at{0};
  // The peer's counter the last begun pull was for (-1 none), and how far
  // it went: 0 begun, 1 installed, 2 a run has started on it since.
  std::atomic<int64_t> n_pull_for{-1};
  std::atomic<uint8_t> n_pull_installed{0};
  // The id of the peer's mark that the last install here held (0 none).
  std::atomic<uint64_t> n_took{0};
  // Writes of clients this unit answered without counting them for the
  // peer (standing by, redundancy off): the peer may lack them and no mark
  // says so. They never change which unit drives; a pull keeps the
  // configuration aside before it installs over them.
  std::atomic<uint8_t> n_unshared{0};

  bool marked() const { return n_marked.load() == 1; }
  bool unshared() const { return n_unshared.load() == 1; }
  // What an install must keep aside first: the configuration holds writes
  // the peer missed, or may lack.
  bool keeps_aside() const { return marked() || unshared(); }
  // A client's write that no mark covers. True when the record changed.
  bool unshared_write() {
    uint8_t n_old = 0;
    return n_unshared.compare_exchange_strong(n_old, 1);
  }
  // An operator's write ran on this unit: counted while the unit is in
  // charge. True when it marks the peer (it did not reach it with an
  // answer); the caller then calls miss().
  bool write(bool b_in_charge, bool b_reached) {
    if (!b_in_charge) return false;
    n_writes++;
    return !b_reached;
  }
  // A write the peer missed, at wall time n_now: marks, or moves the mark
  // on. The id grows even when the clock went back.
  void miss(uint64_t n_now, int64_t n_mono = BACKUP_STAMP_UNKNOWN) {
    const uint64_t n_id_new = std::max(n_now, n_id.load() + 1);
    n_id = n_id_new;
    n_at = n_id_new;
    n_at_mono = n_mono;
    n_marked = 1;
  }
  // A mark whose stored form could not be read: the peer may lack writes,
  // their time is unknown.
  void unknown(uint64_t n_now) {
    n_id = std::max(n_now, n_id.load() + 1);
    n_at = 0;
    n_at_mono = BACKUP_STAMP_UNKNOWN;
    n_marked = 1;
  }
  // A mark read back at start-up, at wall time n_wall and monotonic time
  // n_mono: the write's monotonic stamp from its wall time. A wall time in
  // the future (the clock set back since, a pull's clock setting too)
  // leaves it unknown.
  void restore_age(uint64_t n_wall, int64_t n_mono) {
    const uint64_t n_wall_at = n_at.load();
    n_at_mono = marked() && n_wall_at != 0 && n_wall >= n_wall_at
                    ? n_mono - static_cast<int64_t>(std::min<uint64_t>(n_wall - n_wall_at, INT64_MAX / 2))
                    : BACKUP_STAMP_UNKNOWN;
  }
  // How long ago the latest missed write was, in ms at monotonic n_mono; -1
  // unknown.
  int64_t age(int64_t n_mono) const { return marked() ? backup_stamp_age(n_at_mono.load(), n_mono) : -1; }
  // A write counted again once it has run (it may have run after a packing
  // began that its mirror came before).
  void ran(bool b_in_charge) {
    if (b_in_charge) n_writes++;
  }
  // Packing for the peer's pull: what it began with, and at its end the id
  // to tell the puller (0: nothing to tell; a write counted meanwhile may be
  // missing from the archive).
  uint64_t pack_begin() const { return n_writes.load(); }
  uint64_t pack_id(uint64_t n_begin, bool b_packed) const {
    return b_packed && marked() && n_writes.load() == n_begin ? n_id.load() : 0;
  }
  // A peer that does not tell its role neither tells what it took: its
  // pull clears the mark at the packing, as before.
  bool pack_end(uint64_t n_begin, bool b_packed) const { return b_packed && n_writes.load() == n_begin; }
  // The peer's heartbeat names the mark it took with its last install:
  // true when that was this mark (the caller clears it).
  bool taken(uint64_t n_peer_took) const { return marked() && n_peer_took != 0 && n_peer_took == n_id.load(); }
  // The peer's mark as the decision sees it: not one this unit's last
  // install already held (the peer clears it once it hears so).
  bool peer_open(bool b_peer_behind, uint64_t n_peer_id) const {
    return b_peer_behind && !(n_peer_id != 0 && n_peer_id == n_took.load());
  }
  // True when the value changed.
  bool set(bool b_on) {
    uint8_t n_old = b_on ? 0 : 1;
    const bool b_changed = n_marked.compare_exchange_strong(n_old, b_on ? 1 : 0);
    if (b_changed && !b_on) {
      n_at = 0;
      n_at_mono = BACKUP_STAMP_UNKNOWN;
    }
    return b_changed;
  }

  // ---- The loop's pulls ----
  // A pull begins for the peer's counter n_for: for a mark too (b_mark),
  // at wall time n_now; b_owed: a pull for a mark is owed now.
  void pull_begins(bool b_mark, bool b_owed, uint64_t n_for, uint64_t n_now) {
    n_pull_for = static_cast<int64_t>(n_for);
    n_pull_installed = 0;
    if (b_mark) n_mark_pull_at = n_now;
    n_owed = b_owed ? 1 : 0;
  }
  // The counter a begun pull was for is void (the link was lost before
  // the install, or the peer started again). True when it changed.
  bool pull_for_drop() {
    if (n_pull_for.load() < 0) return false;
    n_pull_for = -1;
    n_pull_installed = 0;
    return true;
  }
  // The install: the own writes the peer missed are gone with the
  // configuration (kept aside by the caller), what was owed is done, and
  // n_peer_id (0: the packer told none) is the peer's mark it held.
  void installed(int64_t n_for_now, uint64_t n_peer_id) {
    n_marked = 0;
    n_at = 0;
    n_at_mono = BACKUP_STAMP_UNKNOWN;
    n_owed = 0;
    n_unshared = 0;
    if (n_pull_for.load() < 0) n_pull_for = n_for_now;
    n_pull_installed = 1;
    if (n_peer_id != 0) n_took = n_peer_id;
  }
  // A run has started on the installed configuration (its first contact
  // held for the hand-back). True when it changed.
  bool started_on() {
    if (n_pull_for.load() < 0 || n_pull_installed.load() != 1) return false;
    n_pull_installed = 2;
    return true;
  }
  // What the decision keeps of it across a restart, at wall time n_now.
  backup_rule_t::stored_t stored(uint64_t n_now) const {
    backup_rule_t::stored_t st;
    st.b_mark_pull_begun = n_owed.load() == 1;
    const uint64_t n_at_pull = n_mark_pull_at.load();
    // A clock set back since counts as just now: one interval more.
    if (n_at_pull != 0) st.n_mark_pull_ago = n_now >= n_at_pull ? n_now - n_at_pull : 0;
    const int64_t n_for = n_pull_for.load();
    st.b_pulled_for = n_for >= 0;
    st.n_pulled_for = n_for >= 0 ? static_cast<uint64_t>(n_for) : 0;
    st.b_installed = n_pull_installed.load() == 1;
    st.b_started = n_pull_installed.load() == 2;
    return st;
  }
  // A settings change that ends the pair: everything of it. The writes a
  // mark stood for stay on this unit, unshared now. True when a mark or an
  // owed pull was dropped.
  bool drop() {
    const bool b_any = marked() || n_owed.load() == 1;
    if (marked()) n_unshared = 1;
    n_marked = 0;
    n_at = 0;
    n_at_mono = BACKUP_STAMP_UNKNOWN;
    n_owed = 0;
    n_mark_pull_at = 0;
    n_pull_for = -1;
    n_pull_installed = 0;
    n_took = 0;
    return b_any;
  }
};

// The clients' writes running on this unit, and the install of a pull: an
// install begins only while none runs (one would write into the folder it
// replaces, or be answered and then undone), and a write that comes while
// it runs waits (the install ends the process; one that fails lets it on).
// The heartbeat loop never takes it.
class backup_write_gate_t {
 public:
  void begin() {
    std::unique_lock<std::mutex> lk(m_lock);
    m_cv.wait(lk, [this] { return !m_b_installing; });
    m_n_running++;
  }
  void end() {
    std::lock_guard<std::mutex> g(m_lock);
    m_n_running--;
  }
  // False, changing nothing, while a write runs.
  bool install_begin() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_n_running > 0) return false;
    m_b_installing = true;
    return true;
  }
  void install_end() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_b_installing = false;
    }
    m_cv.notify_all();
  }
  int running() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_n_running;
  }

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_cv;
  int m_n_running = 0;
  bool m_b_installing = false;
};
