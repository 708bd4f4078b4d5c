#include "trel_protocol/MIO_UDPReceiver.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char k_probe[] = "rqKelmo:";
const uint8_t UDPArr[16] = {'r', 'p', 'K', 'e', 'l', 'm', 'o', ':', 'A', 'p', 'p', ',', '0', '1', '6', '1'};

void* get_object(MIO_UDPSingleReceiver* p_recv) { return p_recv ? p_recv->object : nullptr; }

void set_object(MIO_UDPSingleReceiver* p_recv, void* p_object) {
  if (p_recv) p_recv->object = p_object;
}

void bind_to(MIO_UDPSingleReceiver* p_recv, in_addr_t n_addr, int32_t n_port) {
  pthread_mutex_init(&p_recv->singlereceivemutex, nullptr);
  p_recv->standby = false;
  p_recv->sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (p_recv->sock < 0) return;
  memset(&p_recv->address, 0, sizeof(p_recv->address));
  p_recv->address.sin_family = AF_INET;
  p_recv->address.sin_addr.s_addr = n_addr;
  p_recv->address.sin_port = htons(static_cast<uint16_t>(n_port));
  int n_on = 1;
  setsockopt(p_recv->sock, SOL_SOCKET, SO_REUSEADDR, &n_on, sizeof(n_on));
  if (bind(p_recv->sock, reinterpret_cast<struct sockaddr*>(&p_recv->address), sizeof(p_recv->address)) == 0)
    p_recv->standby = true;
}

int32_t response(MIO_UDPSingleReceiver* p_recv, const uint8_t* p_data, int32_t n_len) {
  if (p_recv == nullptr || p_data == nullptr || n_len < 0) return -1;
  return static_cast<int32_t>(sendto(p_recv->sock, p_data, static_cast<size_t>(n_len), MSG_NOSIGNAL,
                                     reinterpret_cast<struct sockaddr*>(&p_recv->clientAddr),
                                     sizeof(p_recv->clientAddr)));
}

void* udp_single_listen(void* p_arg) {
  MIO_UDPSingleReceiver* p_recv = static_cast<MIO_UDPSingleReceiver*>(p_arg);
  p_recv->run = 1;
  p_recv->isrunning = 1;
  uint8_t* p_buf = static_cast<uint8_t*>(malloc(MIO_UDP_BUF_LEN + 1));
  while (p_buf != nullptr && p_recv->run != 0) {
    socklen_t n_addr_len = sizeof(p_recv->clientAddr);
    ssize_t n_got = recvfrom(p_recv->sock, p_buf, MIO_UDP_BUF_LEN, 0,
                             reinterpret_cast<struct sockaddr*>(&p_recv->clientAddr), &n_addr_len);
    if (n_got < 0) continue;
    p_buf[n_got] = 0;
    MIO_UDPRecvFn p_fn = p_recv->CallbackReceiveData;
    if (p_fn)
      p_fn(p_recv, static_cast<int32_t>(p_recv->clientAddr.sin_addr.s_addr), ntohs(p_recv->clientAddr.sin_port),
           p_buf, static_cast<int32_t>(n_got));
  }
  free(p_buf);
  close(p_recv->sock);
  p_recv->isrunning = 0;
  return nullptr;
}

}  // namespace

MIO_UDPSingleReceiver* MIO_UDPSingleReceiverCreate() {
  MIO_UDPSingleReceiver* p_recv = static_cast<MIO_UDPSingleReceiver*>(calloc(1, sizeof(MIO_UDPSingleReceiver)));
  if (p_recv == nullptr) {
    printf("MIO_UDPSingleReceiver usr malloc failed.\n");
    return nullptr;
  }
  p_recv->sock = -1;
  p_recv->GetObject = get_object;
  p_recv->SetObject = set_object;
  p_recv->Init = MIO_UDPSingleReceiverInit;
  p_recv->Init2 = MIO_UDPSingleReceiverInit2;
  p_recv->Init3 = MIO_UDPSingleReceiverInit3;
  p_recv->Dispose = MIO_UDPSingleReceiverDispose;
  p_recv->StartListen = MIO_UDPSingleReceiverStartListen;
  p_recv->Response = response;
  return p_recv;
}

void MIO_UDPSingleReceiverInit(MIO_UDPSingleReceiver* p_recv, int32_t n_port) {
  if (p_recv) bind_to(p_recv, htonl(INADDR_ANY), n_port);
}

void MIO_UDPSingleReceiverInit2(MIO_UDPSingleReceiver* p_recv, const char* p_ip, int32_t n_port) {
  if (p_recv == nullptr || p_ip == nullptr) return;
  struct in_addr st_addr;
  if (inet_pton(AF_INET, p_ip, &st_addr) != 1) {
    pthread_mutex_init(&p_recv->singlereceivemutex, nullptr);
    p_recv->standby = false;
    return;
  }
  bind_to(p_recv, st_addr.s_addr, n_port);
}

void MIO_UDPSingleReceiverInit3(MIO_UDPSingleReceiver* p_recv, int32_t n_port) { MIO_UDPSingleReceiverInit(p_recv, n_port); }

void MIO_UDPSingleReceiverDispose(MIO_UDPSingleReceiver* p_recv) {
  if (p_recv == nullptr) return;
  pthread_mutex_destroy(&p_recv->singlereceivemutex);
  if (p_recv->standby) close(p_recv->sock);
  free(p_recv);
}

int32_t MIO_UDPSingleReceiverStartListen(MIO_UDPSingleReceiver* p_recv) {
  if (p_recv == nullptr || !p_recv->standby) return -1;
  return pthread_create(&p_recv->thread, nullptr, udp_single_listen, p_recv) == 0 ? 0 : -1;
}

int32_t DAT_Protocol4UDPBroadcast(void* p_recv, int32_t n_addr, int32_t n_port, uint8_t* p_data, int32_t n_len) {
  (void)n_addr;
  (void)n_port;
  if (p_recv == nullptr) return 0;
  MIO_UDPSingleReceiver* p_self = static_cast<MIO_UDPSingleReceiver*>(p_recv);
  if (p_data != nullptr && n_len >= 8 && memcmp(p_data, k_probe, 8) == 0 && p_self->Response)
    p_self->Response(p_self, UDPArr, sizeof(UDPArr));
  return 0;
}
