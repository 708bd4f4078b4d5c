// The rig's judgement of a long capture of a 1 kHz pulse train: durations
// of 50 units after the first (which runs from the armed edge to the
// train). Plain C, for bk_host in the guest and the host's unit tests.
#pragma once
#include <stdint.h>
#include <stdio.h>

#define CAPTURE_UNIT 50    // one half period, in units of 10 us
#define CAPTURE_NEAR 2     // a duration within this of 50 is on time
#define CAPTURE_STRAYS 8   // at most this many are not
#define CAPTURE_SLACK 2    // what the rounding of the strays' sum may add

// 0 when the count is want and the train is whole, else -1 with the reason
// in why. A pulse edge the guest plays late (its timer held up now and
// then, even on the counted clock) makes one duration long and the next
// short, by as much: so a few strays may come, but from the first to the
// last they keep the train's time, 50 units each within CAPTURE_SLACK.
// One duration more on each side counts with them, since a late edge's
// partner may have rounded back to within CAPTURE_NEAR. A garbled
// duration changes the sum; a read cut short or a lost half puts
// thousands off 50.
static inline int capture_whole(const uint16_t *d, int count, int want, char *why, size_t n) {
  if (count != want) {
    snprintf(why, n, "%d durations, not %d", count, want);
    return -1;
  }
  int first = 0, last = 0, strays = 0;
  for (int i = 1; i < count; i++)
    if (d[i] < CAPTURE_UNIT - CAPTURE_NEAR || d[i] > CAPTURE_UNIT + CAPTURE_NEAR) {
      if (!strays) first = i;
      last = i;
      strays++;
    }
  if (strays > CAPTURE_STRAYS) {
    snprintf(why, n, "%d durations off 50, the first #%d=%d", strays, first, d[first]);
    return -1;
  }
  if (!strays) return 0;
  if (first > 1) first--;
  if (last < count - 1) last++;
  long sum = 0;
  for (int i = first; i <= last; i++) sum += d[i];
  long expect = (long)CAPTURE_UNIT * (last - first + 1);
  if (sum < expect - CAPTURE_SLACK || sum > expect + CAPTURE_SLACK) {
    snprintf(why, n, "#%d to #%d sum to %ld, not %ld", first, last, sum, expect);
    return -1;
  }
  return 0;
}
