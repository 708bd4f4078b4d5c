// Test seam of the monitor report guard (order_monitor.cpp).
#pragma once

// The next monitor report is not printed, as if memory ran out: nothing is
// pushed and the first-report flag is raised again.
void order_monitor_fail_next_print();
