/* A stranger's flood for the redundancy tests and benchmarks: heartbeat-
 * shaped link frames (40-byte header, code 0xfff05, {"modeCount":0}) from
 * one bound address, sent with sendmmsg.
 *
 *   udp_flood FROM TO PORT RATE SECONDS
 *
 * RATE datagrams a second (paced in batches, catching up after a delay, so
 * exactly RATE * SECONDS go out), or 0 for as fast as one sender can for
 * SECONDS. Prints "sent N in S s" when done. */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define BATCH 64

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void put16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v) {
  put16(p, (uint16_t)v);
  put16(p + 2, (uint16_t)(v >> 16));
}

/* The link frame of a heartbeat request; its length. */
static size_t heartbeat_frame(uint8_t* p) {
  static const char body[] = "{\"modeCount\":0}";
  const size_t n_body = sizeof(body) - 1;
  memset(p, 0, 40);
  memcpy(p, "TREL", 4);
  p[5] = 1;                                   /* frame type */
  put16(p + 16, (uint16_t)(n_body + 18));     /* bytes after the 22-byte header */
  put32(p + 22, 1);                           /* sequence id, a request */
  put16(p + 26, 1);                           /* one packet */
  put32(p + 32, 0xfff05);
  put16(p + 38, (uint16_t)n_body);
  memcpy(p + 40, body, n_body);
  return 40 + n_body;
}

int main(int argc, char** argv) {
  if (argc != 6) {
    fprintf(stderr, "usage: %s FROM TO PORT RATE SECONDS\n", argv[0]);
    return 2;
  }
  struct sockaddr_in from, to;
  memset(&from, 0, sizeof(from));
  memset(&to, 0, sizeof(to));
  from.sin_family = to.sin_family = AF_INET;
  to.sin_port = htons((uint16_t)atoi(argv[3]));
  const double rate = atof(argv[4]);
  const double seconds = atof(argv[5]);
  if (inet_pton(AF_INET, argv[1], &from.sin_addr) != 1 || inet_pton(AF_INET, argv[2], &to.sin_addr) != 1 ||
      rate < 0 || seconds <= 0) {
    fprintf(stderr, "bad address, rate or duration\n");
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || bind(fd, (struct sockaddr*)&from, sizeof(from)) != 0) {
    perror("socket");
    return 1;
  }
  uint8_t frame[64];
  struct iovec iov = {frame, heartbeat_frame(frame)};
  struct mmsghdr msgs[BATCH];
  memset(msgs, 0, sizeof(msgs));
  for (int i = 0; i < BATCH; i++) {
    msgs[i].msg_hdr.msg_name = &to;
    msgs[i].msg_hdr.msg_namelen = sizeof(to);
    msgs[i].msg_hdr.msg_iov = &iov;
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const uint64_t total = rate > 0 ? (uint64_t)(rate * seconds + 0.5) : UINT64_MAX;
  uint64_t sent = 0;
  const double t0 = now_s();
  for (;;) {
    const double t = now_s() - t0;
    if (rate == 0 && t >= seconds) break;
    if (sent >= total) break;
    uint64_t due = rate > 0 ? (uint64_t)(rate * t) : sent + BATCH;
    if (due > total) due = total;
    if (due <= sent) {
      /* Ahead of the pace: wait for about one batch's time. */
      const double wait = (double)BATCH / rate;
      struct timespec ts = {(time_t)wait, (long)((wait - (double)(time_t)wait) * 1e9)};
      nanosleep(&ts, NULL);
      continue;
    }
    const unsigned n = (unsigned)(due - sent < BATCH ? due - sent : BATCH);
    const int got = sendmmsg(fd, msgs, n, 0);
    if (got > 0) {
      sent += (uint64_t)got;
    } else if (got < 0 && errno != EINTR && errno != ENOBUFS && errno != EAGAIN) {
      perror("sendmmsg");
      return 1;
    }
  }
  const double took = now_s() - t0;
  printf("sent %llu in %.3f s\n", (unsigned long long)sent, took);
  close(fd);
  return 0;
}
