// The mark a unit keeps for its peer when the peer missed some of its
// writes: a write that ran here but was not mirrored with an answer would
// stay missing for good, since the counters do not change. The mark travels
// in the heartbeat ("behind":1) and makes the peer pull. No I/O here: the
// caller stores the mark when a call says it changed.
#pragma once
#include <atomic>
#include <cstdint>

struct backup_mark_t {
  std::atomic<uint8_t> n_marked{0};
  std::atomic<uint64_t> n_writes{0};  // operator writes counted while in charge
  // The other way: this unit's pull for a mark has begun and not installed
  // (stored with the mark, so a restart keeps it).
  std::atomic<uint8_t> n_owed{0};

  bool marked() const { return n_marked.load() == 1; }
  // An operator's write ran on this unit: counted while the unit is in
  // charge. True when it marks the peer (it did not reach it with an
  // answer).
  bool write(bool b_in_charge, bool b_reached) {
    if (!b_in_charge) return false;
    n_writes++;
    return !b_reached;
  }
  // A write counted again once it has run (it may have run after a packing
  // began that its mirror came before).
  void ran(bool b_in_charge) {
    if (b_in_charge) n_writes++;
  }
  // Packing for the peer's pull: what it began with, and its end. True
  // when the mark is to clear: packed with nothing written meanwhile.
  uint64_t pack_begin() const { return n_writes.load(); }
  bool pack_end(uint64_t n_begin, bool b_packed) const { return b_packed && n_writes.load() == n_begin; }
  // True when the value changed.
  bool set(bool b_on) {
    uint8_t n_old = b_on ? 0 : 1;
    return n_marked.compare_exchange_strong(n_old, b_on ? 1 : 0);
  }
};
