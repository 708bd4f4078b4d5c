// Guest helper for the device nodes:
//   rig_io <path|fd:N> ioctl <cmd> <len> [u8:v|u16:v|i32:v ...]
//   rig_io <path|fd:N> read <len>
//   rig_io <path|fd:N> write [u8:v|u16:v|i32:v ...]
//   rig_io <path|fd:N> twrite [u8:v|u16:v|i32:v ...]
// prints "<result> <errno> <bytes in hex>" (the buffer after the call);
// twrite prints the monotonic time in ns taken just before the write
// instead of the bytes (the clock the guest's kernel stamps its logs with).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc < 4) return 2;
  int fd = strncmp(argv[1], "fd:", 3) ? open(argv[1], O_RDWR) : atoi(argv[1] + 3);
  if (fd < 0) return perror("open"), 1;
  unsigned char buf[512] = {0};
  long r;
  size_t len;
  int stamp = !strcmp(argv[2], "twrite");
  int write_op = stamp || !strcmp(argv[2], "write");
  struct timespec t0 = {0, 0};
  if (write_op || !strcmp(argv[2], "ioctl")) {
    int first = write_op ? 3 : 5;
    if (argc < first) return 2;
    len = write_op ? 0 : strtoul(argv[4], NULL, 0);
    size_t at = 0;
    for (int i = first; i < argc && at + 4 <= sizeof buf; i++) {
      long v = strtol(strchr(argv[i], ':') + 1, NULL, 0);
      int w = argv[i][0] == 'i' ? 4 : argv[i][1] == '1' ? 2 : 1;
      memcpy(buf + at, &v, (size_t)w);  // little-endian
      at += (size_t)w;
    }
    clock_gettime(CLOCK_MONOTONIC, &t0);
    r = write_op ? write(fd, buf, at) : ioctl(fd, strtoul(argv[3], NULL, 0), buf);
  } else {
    len = strtoul(argv[3], NULL, 0);
    r = read(fd, buf, len);
  }
  printf("%ld %d ", r, r < 0 ? errno : 0);
  if (stamp) {
    printf("%lld\n", (long long)t0.tv_sec * 1000000000LL + t0.tv_nsec);
    return 0;
  }
  for (size_t i = 0; i < len && i < sizeof buf; i++) printf("%02x", buf[i]);
  printf("\n");
  return 0;
}
