#include "trel_protocol/MIO_TCPServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "address_share.h"
#include "detached_thread.h"
#include "log_limit.h"
#include "sdk_log.h"
#include "test_hooks.h"

namespace {

void sleep_ms(long n_ms) { usleep(static_cast<useconds_t>(n_ms) * 1000); }

int64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Refused clients come as fast as anyone connects: counted, not a line each.
log_limit g_full_note;

void* get_object(MIO_TCPServer* p_server) { return p_server ? p_server->object : nullptr; }

void set_object(MIO_TCPServer* p_server, void* p_object) {
  if (p_server) p_server->object = p_object;
}

void release_slot(connfd_t* p_slot) {
  MIO_TCPServer* p_server = static_cast<MIO_TCPServer*>(p_slot->pFather);
  if (p_server != nullptr && p_server->p_shares != nullptr) p_server->p_shares->give_back(p_slot->arr_addr, 1);
  p_slot->connfd = 0;
  p_slot->is_used = 0;
}

// The end of a client's thread: its socket closed, its slot free.
void* end_client(connfd_t* p_slot, int32_t n_fd, uint8_t* p_buf, const char* p_line) {
  close(n_fd);
  release_slot(p_slot);
  if (p_line) LOGI(LOG_DEVICE, p_line, n_fd);
  free(p_buf);
  return nullptr;
}

// Binds and listens; the socket, or -1 (logged).
int32_t open_listener(MIO_TCPServer* p_server, in_addr_t n_addr, int32_t n_port) {
  int32_t n_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (n_fd < 0) {
    LOGI(LOG_DEVICE, "socket error");
    return -1;
  }
  memset(&p_server->address, 0, sizeof(p_server->address));
  p_server->address.sin_family = AF_INET;
  p_server->address.sin_addr.s_addr = n_addr;
  p_server->address.sin_port = htons(static_cast<uint16_t>(n_port));
  int n_on = 1;
  setsockopt(n_fd, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  if (bind(n_fd, reinterpret_cast<struct sockaddr*>(&p_server->address), sizeof(p_server->address)) < 0) {
    LOGI(LOG_DEVICE, "bind");
    close(n_fd);
    return -1;
  }
  if (listen(n_fd, MIO_TCP_BACKLOG) < 0) {
    LOGI(LOG_DEVICE, "listen");
    close(n_fd);
    return -1;
  }
  return n_fd;
}

void* recv_thread(void* p_arg) {
  connfd_t* p_slot = static_cast<connfd_t*>(p_arg);
  if (p_slot == nullptr) {
    LOGI(LOG_DEVICE, "pConnfd is NULL !\n");
    return nullptr;
  }
  MIO_TCPServer* p_server = static_cast<MIO_TCPServer*>(p_slot->pFather);
  if (p_server == nullptr) {
    LOGI(LOG_DEVICE, "usr is NULL !\n");
    return nullptr;
  }
  const int32_t n_fd = p_slot->connfd;
  const long n_idle_ms = trel_timing().n_idle_ms;

  uint8_t* p_buf = static_cast<uint8_t*>(calloc(1, MIO_TCP_RECV_BUF_LEN));
  if (p_buf == nullptr) {
    close(n_fd);
    release_slot(p_slot);
    return nullptr;
  }
  uint32_t n_filled = 0;
  // Between frames a client may stay silent for two time-outs in a row.
  // Once a byte of a frame is in, the whole frame must follow within one
  // time-out of it, however the bytes trickle in (a chunk dropped for its
  // head counts as the start of a frame that never came): a client that
  // sends a byte now and then would otherwise hold its slot for ever.
  int n_allowance = 2;
  int64_t n_frame_start_ms = -1;
  for (;;) {
    long n_wait_ms = n_idle_ms;
    if (n_frame_start_ms >= 0) {
      n_wait_ms = static_cast<long>(n_frame_start_ms + n_idle_ms - now_ms());
      if (n_wait_ms <= 0) {
        LOGI(LOG_DEVICE, "fd %d: frame not complete within %ld ms of its first byte, client closed", n_fd,
             n_idle_ms);
        break;
      }
    }
    pollfd st_poll{n_fd, POLLIN, 0};
    const int n_ready = poll(&st_poll, 1, static_cast<int>(n_wait_ms));
    if (n_ready < 0 && errno == EINTR) continue;
    if (n_ready == 0) {
      if (n_frame_start_ms < 0 && --n_allowance == 0) break;
      continue;
    }
    ssize_t n_got = n_ready < 0 ? -1 : recv(n_fd, p_buf + n_filled, MIO_TCP_RECV_BUF_LEN - n_filled, MSG_DONTWAIT);
    if (n_got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
    if (n_got <= 0) return end_client(p_slot, n_fd, p_buf, "client closed! fd:%d\n");
    if (n_frame_start_ms < 0) n_frame_start_ms = now_ms();
    const uint32_t n_total = n_filled + static_cast<uint32_t>(n_got);
    const int32_t n_check = MIO_CheckPackLength(p_buf, n_total);
    if (n_check == MIO_PACK_BAD_HEAD) {
      LOGI(LOG_DEVICE, "recv data error,total len = %d", static_cast<int>(n_filled));
      n_filled = 0;
    } else if (n_check == MIO_PACK_INCOMPLETE) {
      n_filled = n_total;
    } else {
      MIO_TCPServerRecvFn p_fn = p_server->CallbackReceiveData;
      if (p_fn != nullptr && p_fn(p_server, n_fd, p_buf, n_total) < 1)
        return end_client(p_slot, n_fd, p_buf, "client abort closed! fd:%d\n");
      n_filled = 0;
      n_frame_start_ms = -1;
      n_allowance = 2;
    }
  }
  return end_client(p_slot, n_fd, p_buf, nullptr);
}

void* accept_thread(void* p_arg) {
  MIO_TCPServer* p_server = static_cast<MIO_TCPServer*>(p_arg);
  p_server->isrunning = 1;
  while (p_server->isrunning != 0) {
    sockaddr_in st_peer{};
    socklen_t n_peer_len = sizeof(st_peer);
    int32_t n_client =
        accept4(p_server->sockfd, reinterpret_cast<sockaddr*>(&st_peer), &n_peer_len, SOCK_CLOEXEC);
    if (n_client < 1) {
      LOGI(LOG_DEVICE, "TCPServer accept:ret=%d\n,errno=%s", n_client, strerror(errno));
      sleep_ms(trel_timing().n_accept_fail_ms);
      continue;
    }
    char arr_addr[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &st_peer.sin_addr, arr_addr, sizeof(arr_addr));
    const int32_t n_slot = FindAvailableConnfd(p_server);
    if (n_slot < 0 || !p_server->p_shares->take(arr_addr, 1, MIO_TCP_CLIENTS_PER_ADDRESS_MAX)) {
      // Closed at once and the next one accepted at once: a pause here
      // would hold up every client behind the refused ones.
      close(n_client);
      uint64_t n_count = 0;
      if (g_full_note.note(&n_count))
        LOGI(LOG_DEVICE,
             "TCPServer connfd FULL:(%d) or %d held by %s, %lu clients refused since the last note\n",
             MIO_TCP_CLIENT_MAX, MIO_TCP_CLIENTS_PER_ADDRESS_MAX, arr_addr, static_cast<unsigned long>(n_count));
      continue;
    }
    connfd_t* p_slot = &p_server->connfd[n_slot];
    memcpy(p_slot->arr_addr, arr_addr, sizeof(arr_addr));
    p_slot->is_used = 1;
    p_slot->connfd = n_client;
    if (start_detached_thread(recv_thread, p_slot) != 0) {
      LOGI(LOG_DEVICE, "pthread_create, connfd(%d)\n", n_client);
      close(n_client);
      release_slot(p_slot);
      sleep_ms(trel_timing().n_accept_fail_ms);
    } else {
      sleep_ms(trel_timing().n_accept_next_ms);
    }
  }
  return nullptr;
}

}  // namespace

const trel_timing_t& trel_timing() {
  static const trel_timing_t s_timing = {
      test_hook_bound("CTRLHUB_TEST_TREL_IDLE_MS", 17000),
      test_hook_bound("CTRLHUB_TEST_TREL_ACCEPT_FAIL_MS", 1000),
      test_hook_bound("CTRLHUB_TEST_TREL_ACCEPT_NEXT_MS", 10),
  };
  return s_timing;
}

int32_t MIO_CheckPackLength(const uint8_t* p_data, uint32_t n_len) {
  // Byte 1 is judged only once it is in: a first segment of one byte is
  // no bad head. (Every other answer needs at least 20 bytes anyway.)
  if (p_data == nullptr || n_len < 2) return MIO_PACK_INCOMPLETE;
  if (p_data[0] != 0x55 || p_data[1] != 0xAA) return MIO_PACK_BAD_HEAD;
  if (n_len < 20) return MIO_PACK_INCOMPLETE;
  if (p_data[10] == 0) return MIO_PACK_COMPLETE;
  const uint32_t n_data = static_cast<uint32_t>(p_data[16]) | (static_cast<uint32_t>(p_data[17]) << 8);
  return n_len >= n_data + 20 ? MIO_PACK_COMPLETE : MIO_PACK_INCOMPLETE;
}

int32_t FindAvailableConnfd(MIO_TCPServer* p_server) {
  for (int32_t i = 0; i < MIO_TCP_CLIENT_MAX; ++i)
    if (p_server->connfd[i].is_used == 0) return i;
  return -1;
}

MIO_TCPServer* MIO_TCPServerCreate() {
  MIO_TCPServer* p_server = static_cast<MIO_TCPServer*>(calloc(1, sizeof(MIO_TCPServer)));
  if (p_server == nullptr) return nullptr;
  p_server->sockfd = -1;
  p_server->p_shares = new (std::nothrow) address_share();
  if (p_server->p_shares == nullptr) {
    free(p_server);
    return nullptr;
  }
  p_server->GetObject = get_object;
  p_server->SetObject = set_object;
  p_server->Init = MIO_TCPServerInit;
  p_server->Init2 = MIO_TCPServerInit2;
  p_server->Dispose = MIO_TCPServerDispose;
  p_server->StartListen = MIO_TCPServerStartListen;
  p_server->SendData = MIO_TCPServerSend;
  return p_server;
}

void MIO_TCPServerInit(MIO_TCPServer* p_server, int32_t n_port) {
  if (p_server == nullptr) return;
  LOGI(LOG_DEVICE, "TCP Server Started at port %d!\n", n_port);
  p_server->sockfd = open_listener(p_server, htonl(INADDR_ANY), n_port);
  if (p_server->sockfd < 0) return;
  for (connfd_t& st_slot : p_server->connfd) st_slot.pFather = p_server;
  p_server->port = n_port;
  LOGI(LOG_DEVICE, "TCP Server Init finish");
}

void MIO_TCPServerInit2(MIO_TCPServer* p_server, const char* p_ip, int32_t n_port) {
  if (p_server == nullptr || p_ip == nullptr) return;
  LOGI(LOG_DEVICE, "TCP Server Started at port %d!\n", n_port);
  struct in_addr st_addr;
  if (inet_pton(AF_INET, p_ip, &st_addr) != 1) {
    LOGI(LOG_DEVICE, "bind");
    return;
  }
  p_server->sockfd = open_listener(p_server, st_addr.s_addr, n_port);
  if (p_server->sockfd < 0) return;
  LOGI(LOG_DEVICE, "%s finish...\n", __func__);
}

void MIO_TCPServerDispose(MIO_TCPServer* p_server) {
  if (p_server == nullptr) return;
  if (p_server->sockfd >= 0) close(p_server->sockfd);
  delete p_server->p_shares;
  free(p_server);
}

int32_t MIO_TCPServerStartListen(MIO_TCPServer* p_server) {
  if (p_server == nullptr) return -1;
  return pthread_create(&p_server->thread, nullptr, accept_thread, p_server) == 0 ? 0 : -1;
}

int32_t MIO_TCPServerSend(MIO_TCPServer* p_server, int32_t n_connfd, const uint8_t* p_data, uint32_t n_len) {
  if (p_server == nullptr || p_data == nullptr) {
    LOGI(LOG_DEVICE, "TCP send data error: ptr is null");
    return 0;
  }
  if (n_connfd < 1) {
    LOGE(LOG_DEVICE, "MIO_TCPServerSend connfd is %d", n_connfd);
    return -1;
  }
  bool b_known = false;
  for (const connfd_t& st_slot : p_server->connfd)
    if (st_slot.connfd == n_connfd) b_known = true;
  if (!b_known) {
    LOGE(LOG_DEVICE, "MIO_TCPServerSend connfd is %d not find", n_connfd);
    return -1;
  }
  return static_cast<int32_t>(send(n_connfd, p_data, n_len, MSG_NOSIGNAL));
}
