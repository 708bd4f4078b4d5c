// The register protocol on TCP 5200: reads of the basic-information block
// and writes of the serial number and MAC, in 55 AA register frames. There
// is no authentication: the production tools that speak it expect none.
#pragma once
#include <cstdint>

#include "order/register_frame.h"

// The parsed request; the reply is built over the frame in Buf.
typedef struct DAT_ProtocolTrel {
  TrelProtocol3thHead Head3th;
  uint8_t* Buf;
  uint16_t buflen;
  uint8_t Ack;
  uint16_t AproDataLen;
  uint8_t WriteAckISJson;
  uint16_t AckLen;  // reply length; 0: no reply
} DAT_ProtocolTrel;

typedef int32_t (*Protocol3rdFuncProcessor)(DAT_ProtocolTrel* p_proto);

typedef struct Protocol3rdProcessor_t {
  uint32_t protocol_cmd;
  uint32_t protocol_mask;
  Protocol3rdFuncProcessor func;
  uint8_t protocol_protype;  // 1: a matching row ends the dispatch
  uint8_t protocol_devtype;
} Protocol3rdProcessor_t;

#define TREL_BASIC_INFO_LEN 256
#define TREL_HW_IMAGE_LEN 512
// The largest DataLength whose reply length still fits 16 bits.
#define TREL_FALLBACK_DATA_MAX 65515

// Receive callback of the TCP server. p_data is the connection's receive
// buffer (MIO_TCP_RECV_BUF_LEN bytes; the reply is built in it). The send
// result when a reply went out, else 1.
int32_t DAT_ProtocolTrelProcess(void* p_server, int32_t n_connfd, uint8_t* p_data, uint32_t n_len);
// 1 when the frame has 20 bytes and starts 55 AA; the header copied out.
int32_t Handle3thHead(const uint8_t* p_data, uint32_t n_len, TrelProtocol3thHead* p_head);
int32_t ReadReqCommandAnalysis3rd(DAT_ProtocolTrel* p_proto);
int32_t WriteReqCommandAnalysis3rd(DAT_ProtocolTrel* p_proto);
int32_t FuncBasicInfoRead(DAT_ProtocolTrel* p_proto);
int32_t FuncBasicInfoWrite(DAT_ProtocolTrel* p_proto);
int32_t FuncBasicMacWrite(DAT_ProtocolTrel* p_proto);
// The basic-information block from n_offset, n_len bytes into p_out.
bool ReadCtrlHWBasicCfgInfo(uint8_t* p_out, uint16_t n_offset, uint16_t n_len);
void parserReturnResponsePacket(DAT_ProtocolTrel* p_proto);
