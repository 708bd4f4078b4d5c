/* Hardware watchdog through the Linux watchdog interface. Its messages go
 * to standard output. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/watchdog.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_sysenv.h"

#define WDT_NODE "/dev/watchdog"
#define WDT_MIN_TIMEOUT 10

__attribute__((format(printf, 1, 2))) static void say(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
  fflush(stdout);
}

static int fail_closed(int fd) {
  bk_close(fd);
  return BK_ERR_IO;
}

int hal_trel_wdt_swtich(wdt_para *para) {
  if (!para) {
    say("hal_trel_wdt_swtich parm error '%s'\n", strerror(errno));
    return BK_ERR_IO;
  }
  int timeout = para->timeout > WDT_MIN_TIMEOUT ? para->timeout : WDT_MIN_TIMEOUT;
  int option;
  if (para->wdt_switch == 1) {
    option = WDIOS_ENABLECARD;
    say("Watchdog card enabled.");
  } else if (para->wdt_switch == 0) {
    option = WDIOS_DISABLECARD;
    say("Watchdog card close.");
  } else {
    say("parm->wdt_switch parm error '%s'\n", strerror(errno));
    return BK_ERR_IO;
  }
  int fd = bk_open(WDT_NODE, O_WRONLY);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT)
      say("Watchdog device (%s) not found.\n", WDT_NODE);
    else if (err == EACCES)
      say("Run watchdog as root.");
    else
      say("Watchdog device open failed %s\n", strerror(err));
    return BK_ERR_IO;
  }
  if (bk_ioctl(fd, WDIOC_SETTIMEOUT, &timeout) != 0) {
    say("WDIOC_SETTIMEOUT error '%s'\n", strerror(errno));
    return fail_closed(fd);
  }
  say("Watchdog timeout set to %u seconds.\n", (unsigned)timeout);
  if (bk_ioctl(fd, WDIOC_SETOPTIONS, &option) != 0) {
    say("WDIOS_ENABLECARD error '%s'\n", strerror(errno));
    return fail_closed(fd);
  }
  /* The magic close character: the driver may let the node go without
   * a reboot. */
  if (bk_write(fd, "V", 1) != 1) {
    say("watchdog write v failed,not allow release (%d)...\n", errno);
    return fail_closed(fd);
  }
  say("watchdog write v sucess,allow release ");
  bk_close(fd);
  return 0;
}
