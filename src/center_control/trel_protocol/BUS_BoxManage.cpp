#include "trel_protocol/BUS_BoxManage.h"

#include <cstdlib>

#include "sdk_log.h"
#include "trel_protocol/DAT_ProtocolTrel.h"

BUS_BoxManage* gp_box = nullptr;

int Trel_protocol_Init() {
  gp_box = static_cast<BUS_BoxManage*>(calloc(1, sizeof(BUS_BoxManage)));
  if (gp_box == nullptr) {
    LOGI(LOG_DEVICE, "stu malloc failed.");
    return -1;
  }
  MIO_TCPServer* p_tcp = MIO_TCPServerCreate();
  if (p_tcp == nullptr) return -1;
  gp_box->TCPServerZQF = p_tcp;
  p_tcp->Init(p_tcp, TREL_TCP_PORT);
  p_tcp->SetObject(p_tcp, gp_box);
  p_tcp->CallbackReceiveData = DAT_ProtocolTrelProcess;
  p_tcp->StartListen(p_tcp);

  MIO_UDPSingleReceiver* p_udp = MIO_UDPSingleReceiverCreate();
  if (p_udp == nullptr) return -1;
  gp_box->UDPServerZQF = p_udp;
  p_udp->Init(p_udp, TREL_UDP_PORT);
  p_udp->SetObject(p_udp, gp_box);
  p_udp->CallbackReceiveData = DAT_Protocol4UDPBroadcast;
  p_udp->StartListen(p_udp);
  return 0;
}

void Trel_protocol_Dispose() {
  if (gp_box == nullptr) return;
  free(gp_box);
  gp_box = nullptr;
}
