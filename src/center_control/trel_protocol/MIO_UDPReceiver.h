// A UDP receiver on one port: one listener thread, replies to the sender of
// the datagram being handled.
#pragma once
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#define MIO_UDP_BUF_LEN 65535

// (receiver, sender address in network order, sender port, data, length).
typedef int32_t (*MIO_UDPRecvFn)(void* p_receiver, int32_t n_addr, int32_t n_port, uint8_t* p_data, int32_t n_len);

typedef struct MIO_UDPSingleReceiver {
  struct sockaddr_in address;
  int32_t sendtimeout;
  int32_t receivetimeout;
  bool standby;
  int32_t sock;
  std::atomic<int32_t> isrunning;
  std::atomic<int32_t> run;
  pthread_mutex_t singlereceivemutex;
  pthread_t thread;
  struct sockaddr_in clientAddr;  // listener thread only
  void* object;
  void* (*GetObject)(MIO_UDPSingleReceiver* p_recv);
  void (*SetObject)(MIO_UDPSingleReceiver* p_recv, void* p_object);
  void (*Init)(MIO_UDPSingleReceiver* p_recv, int32_t n_port);
  void (*Init2)(MIO_UDPSingleReceiver* p_recv, const char* p_ip, int32_t n_port);
  void (*Init3)(MIO_UDPSingleReceiver* p_recv, int32_t n_port);
  void (*Dispose)(MIO_UDPSingleReceiver* p_recv);
  int32_t (*StartListen)(MIO_UDPSingleReceiver* p_recv);
  int32_t (*StopListen)(MIO_UDPSingleReceiver* p_recv);
  int32_t (*Response)(MIO_UDPSingleReceiver* p_recv, const uint8_t* p_data, int32_t n_len);
  MIO_UDPRecvFn CallbackReceiveData;
} MIO_UDPSingleReceiver;

// A zeroed receiver with its operations; null when it cannot be allocated.
MIO_UDPSingleReceiver* MIO_UDPSingleReceiverCreate();
void MIO_UDPSingleReceiverInit(MIO_UDPSingleReceiver* p_recv, int32_t n_port);
void MIO_UDPSingleReceiverInit2(MIO_UDPSingleReceiver* p_recv, const char* p_ip, int32_t n_port);
void MIO_UDPSingleReceiverInit3(MIO_UDPSingleReceiver* p_recv, int32_t n_port);
void MIO_UDPSingleReceiverDispose(MIO_UDPSingleReceiver* p_recv);
// Starts the listener when the socket is bound: 0, else -1.
int32_t MIO_UDPSingleReceiverStartListen(MIO_UDPSingleReceiver* p_recv);

// The discovery answer: "rqKelmo:..." gets the 16 bytes of UDPArr.
int32_t DAT_Protocol4UDPBroadcast(void* p_recv, int32_t n_addr, int32_t n_port, uint8_t* p_data, int32_t n_len);
