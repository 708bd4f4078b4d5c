// Guest helper: a read of /dev/keypad paused inside its copy to user space
// while the node is opened again (as a second reader or a second library
// init does) and a new event comes. The read's buffer is a page that
// userfaultfd has not filled yet, so the copy waits until this program
// fills it. Key 1 (test_gpio line 20) is pressed before and released while
// the read waits.
//   keypad_pause   prints "<paused read> <hex> <other reader's read> <hex>"
#include <errno.h>
#include <fcntl.h>
#include <linux/userfaultfd.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

static int fd_a;
static unsigned char *page;
static long got_a;

static void *paused_read(void *arg) {
  (void)arg;
  got_a = read(fd_a, page, 8);
  return NULL;
}

static void set_line(int line, int level) {
  FILE *f = fopen("/sys/kernel/debug/test_gpio/set", "w");
  if (f) fprintf(f, "%d %d\n", line, level), fclose(f);
}

static int readable(int fd, int ms) {
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, ms) == 1 && (p.revents & POLLIN);
}

static void hex(const unsigned char *b, long n) {
  for (long i = 0; i < 8; i++) printf("%02x", i < n ? b[i] : 0);
}

// key 1 is released again, so the checks after this one start as before
#define DIE(what) return set_line(20, 1), perror(what), 1

int main(void) {
  fd_a = open("/dev/keypad", O_RDWR);
  int fd_b = open("/dev/keypad", O_RDWR);
  if (fd_a < 0 || fd_b < 0) DIE("open");
  set_line(20, 0);
  if (!readable(fd_a, 5000)) DIE("no press queued");

  long size = sysconf(_SC_PAGESIZE);
  int uffd = (int)syscall(SYS_userfaultfd, O_CLOEXEC | O_NONBLOCK);
  if (uffd < 0) DIE("userfaultfd");
  struct uffdio_api api = {.api = UFFD_API};
  if (ioctl(uffd, UFFDIO_API, &api)) DIE("UFFDIO_API");
  page = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) DIE("mmap");
  struct uffdio_register reg = {.range = {(unsigned long)page, (unsigned long)size},
                                .mode = UFFDIO_REGISTER_MODE_MISSING};
  if (ioctl(uffd, UFFDIO_REGISTER, &reg)) DIE("UFFDIO_REGISTER");

  pthread_t t;
  if (pthread_create(&t, NULL, paused_read, NULL)) DIE("pthread_create");
  // the read has taken its event and waits in its copy
  struct uffd_msg msg;  // the descriptor is non-blocking: its poll needs that
  if (!readable(uffd, 5000) || read(uffd, &msg, sizeof msg) != sizeof msg ||
      msg.event != UFFD_EVENT_PAGEFAULT)
    DIE("no fault");
  int fd_c = open("/dev/keypad", O_RDWR);
  if (fd_c < 0) DIE("open again");
  set_line(20, 1);
  if (!readable(fd_c, 5000)) DIE("no release queued");
  struct uffdio_zeropage zero = {.range = {(unsigned long)page, (unsigned long)size}};
  if (ioctl(uffd, UFFDIO_ZEROPAGE, &zero)) DIE("UFFDIO_ZEROPAGE");
  pthread_join(t, NULL);

  unsigned char b[8] = {0};
  long got_b = read(fd_b, b, 8);
  printf("%ld ", got_a);
  hex(page, got_a);
  printf(" %ld ", got_b);
  hex(b, got_b);
  printf("\n");
  return 0;
}
