// A small TCP server: up to 100 clients, a receive thread each, the byte
// stream cut into register frames handed to one callback.
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#define MIO_TCP_CLIENT_MAX 100
// Slots one client address may hold: a quarter, so a tool from another
// host always finds one.
#define MIO_TCP_CLIENTS_PER_ADDRESS_MAX (MIO_TCP_CLIENT_MAX / 4)
#define MIO_TCP_RECV_BUF_LEN 65574
#define MIO_TCP_BACKLOG 10

// MIO_CheckPackLength results.
#define MIO_PACK_INCOMPLETE 2
#define MIO_PACK_COMPLETE 3
#define MIO_PACK_BAD_HEAD 4

// One client slot. Claimed by the accept thread, released by the client's
// own thread, read by senders: hence atomic members.
typedef struct connfd_t {
  std::atomic<int32_t> is_used;
  std::atomic<int32_t> connfd;  // 0 when free
  void* pFather;                // the owning server
  char arr_addr[INET_ADDRSTRLEN];  // the client's address, written before its thread starts
} connfd_t;

class address_share;
struct MIO_TCPServer;
// A result below 1 closes the client.
typedef int32_t (*MIO_TCPServerRecvFn)(void* p_server, int32_t n_connfd, uint8_t* p_data, uint32_t n_len);

typedef struct MIO_TCPServer {
  std::atomic<int32_t> isrunning;
  struct sockaddr_in address;
  int32_t port;
  int32_t sockfd;
  connfd_t connfd[MIO_TCP_CLIENT_MAX];
  pthread_t thread;
  void* object;
  void* (*GetObject)(MIO_TCPServer* p_server);
  void (*SetObject)(MIO_TCPServer* p_server, void* p_object);
  void (*Init)(MIO_TCPServer* p_server, int32_t n_port);
  void (*Init2)(MIO_TCPServer* p_server, const char* p_ip, int32_t n_port);
  void (*Dispose)(MIO_TCPServer* p_server);
  int32_t (*StartListen)(MIO_TCPServer* p_server);
  MIO_TCPServerRecvFn CallbackReceiveData;
  int32_t (*SendData)(MIO_TCPServer* p_server, int32_t n_connfd, const uint8_t* p_data, uint32_t n_len);
  address_share* p_shares;  // slots held per client address
} MIO_TCPServer;

// A zeroed server with its operations; null when it cannot be allocated.
MIO_TCPServer* MIO_TCPServerCreate();
void MIO_TCPServerInit(MIO_TCPServer* p_server, int32_t n_port);
void MIO_TCPServerInit2(MIO_TCPServer* p_server, const char* p_ip, int32_t n_port);
void MIO_TCPServerDispose(MIO_TCPServer* p_server);
// Starts the accept thread: 0, or -1 when it cannot be started.
int32_t MIO_TCPServerStartListen(MIO_TCPServer* p_server);
// The send result, 0 for null arguments, -1 for a socket no slot holds.
int32_t MIO_TCPServerSend(MIO_TCPServer* p_server, int32_t n_connfd, const uint8_t* p_data, uint32_t n_len);
// Whether the n_len bytes hold a whole register frame: 2, 3 or 4 (above).
int32_t MIO_CheckPackLength(const uint8_t* p_data, uint32_t n_len);
// The first free slot, or -1.
int32_t FindAvailableConnfd(MIO_TCPServer* p_server);

// Waits of the transport, in ms (tests shorten them).
typedef struct trel_timing_stru_t {
  long n_idle_ms;           // receive time-out; two in a row close a client
  long n_accept_fail_ms;    // pause after a failed or refused accept
  long n_accept_next_ms;    // pause after each accepted client
} trel_timing_t;
const trel_timing_t& trel_timing();
