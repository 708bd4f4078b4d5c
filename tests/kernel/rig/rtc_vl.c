// Guest helper: "rtc_vl <dev>" prints RTC_VL_READ, "rtc_vl <dev> clr" clears.
#include <fcntl.h>
#include <linux/rtc.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  int fd = open(argv[1], O_RDONLY);
  if (fd < 0) return perror("open"), 1;
  if (argc > 2 && !strcmp(argv[2], "clr")) return ioctl(fd, RTC_VL_CLR) ? perror("clr"), 1 : 0;
  int v = -1;
  if (ioctl(fd, RTC_VL_READ, &v)) return perror("read"), 1;
  printf("%d\n", v);
  return 0;
}
