// The register protocol's owner record: its TCP server and UDP receiver.
#pragma once
#include <pthread.h>

#include "trel_protocol/MIO_TCPServer.h"
#include "trel_protocol/MIO_UDPReceiver.h"
#include "trel_protocol/trel_protocol.h"

typedef struct BUS_BoxManage {
  MIO_TCPServer* TCPServerZQF;
  MIO_UDPSingleReceiver* UDPServerZQF;
  pthread_mutex_t device_mutex;
} BUS_BoxManage;

extern BUS_BoxManage* gp_box;

#define TREL_TCP_PORT 5200
#define TREL_UDP_PORT 3800
