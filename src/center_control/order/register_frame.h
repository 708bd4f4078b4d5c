// The 55 AA register frame: one register of a device written or read by a
// 32-bit address. Requests start 55 AA, replies AA 55; every frame ends
// with the 16-bit sum of its bytes from offset 2 on, plus 0x5555, low byte
// first. The LED display controllers, the multimedia players, the
// multi-function card and the LAN register protocol all speak it, and all
// of them go through this one codec.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#pragma pack(push, 1)
typedef struct TrelProtocol3thHead {
  uint8_t Head0;       // 0x55 request, 0xAA reply
  uint8_t Head1;       // 0xAA request, 0x55 reply
  uint8_t ACK;         // reply status (ProtocalErrCode_TypeDef)
  uint8_t Labels;      // serial byte, echoed by the reply
  uint8_t SourceAdd;   // 0xFE: the control unit
  uint8_t DestAdd;
  uint8_t DevType;     // 0 sender card, 1 scan card
  uint8_t PortAdd;
  uint16_t BoardAdd;
  uint8_t Code;        // 1 write, 0 read
  uint8_t PacketType;
  uint32_t RegAddress;
  uint16_t DataLength;  // write: data bytes; read: register bytes asked for
} TrelProtocol3thHead;
#pragma pack(pop)
static_assert(sizeof(TrelProtocol3thHead) == 18, "register frame header is 18 bytes");

// Status of a reply's ACK byte.
typedef enum ProtocalErrCode_TypeDef : uint8_t {
  ERR_F_ACKOK = 0,
  ERR_F_TIMEOUT = 1,
  ERR_F_VERIFYREQERROR = 2,
  ERR_F_VERIFYANSERROR = 3,
  ERR_F_NOTVALIDCMD = 4,
  ERR_F_LENGTHANSERROR = 5,
  ERR_F_PROGRAMCONFIGERROR = 6,
  ERR_F_INNERERROR = 7,
  ERR_F_RESPONDACKERROR = 8,
  ERR_F_RESPONDERROR = 9,
  ERR_F_RESPONDINVALID = 10,
  ERR_F_DEVICEUPGRADING = 11,
  ERR_F_IDERROR = 16,
  ERR_F_OVERRUN = 17,
  ERR_F_REPEATERROR = 18,
  ERR_F_OVERWRITE = 19,
  ERR_F_OVERBUFFER = 20,
  ERR_F_SUBCARD_SUMERR = 33,
  ERR_F_SUBCARD_MODELIDERR = 34,
  ERR_F_SUBCARD_SLOTIDERR = 35,
  ERR_F_DEVICE_PWOER_OFF = 49,
  ERR_F_DEVICE_INVALID = 50,
  ERR_F_TAKE_BUSY = 80,
  ERR_F_DEVICE_USED = 81,
  ERR_F_INTERFACE_USED = 82,
  ERR_F_IP_NET_ADDR_INVALID = 83,
  ERR_F_IP_HOST_ADDR_0_INVALID = 84,
  ERR_F_IP_HOST_ADDR_1_INVALID = 85,
  ERR_F_MASK_INVALID = 86,
  ERR_F_IP_CONFLICT = 87,
  ERR_F_IMPORT_FILE_INVALID = 88,
  ERR_F_IMPORT_FAILED = 89,
  ERR_F_MASK_VERIFY_FAILED = 96,
  ERR_F_IMPORT_VERIFY_FAILED = 97,
  ERR_F_DB_PROTECTED = 98,
} ProtocalErrCode_TypeDef;

// Offsets inside a frame.
constexpr size_t REGISTER_FRAME_HEAD_LEN = sizeof(TrelProtocol3thHead);
constexpr size_t REGISTER_FRAME_ADDRESS_OFFSET = 12;
constexpr size_t REGISTER_FRAME_DATA_OFFSET = 18;
// A read request or a write's acknowledgement: header and checksum.
constexpr size_t REGISTER_FRAME_MIN_LEN = REGISTER_FRAME_HEAD_LEN + 2;

// (0x5555 + the n_len bytes) mod 65536; a null pointer logs and gives 0.
uint16_t CounterChecksum(const uint8_t* p_data, uint32_t n_len);
// A frame's checksum: CounterChecksum of bytes 2 to n-3; 0 for a frame
// shorter than 4 bytes.
uint16_t register_frame_checksum(const uint8_t* p_frame, size_t n_len);
uint16_t register_frame_checksum(const std::string& str_frame);
// Stores the checksum in the last two bytes, low byte first (frames of at
// least 4 bytes).
void register_frame_seal(std::string* p_frame);
// Little-endian register address of bytes 12 to 15.
void register_frame_set_address(std::string* p_frame, uint32_t n_address);

// The reply checks parsers are made of. Each logs its failure line (INFO,
// "DEVICE") and is false when the reply fails it.
// Byte-for-byte equality, lengths included (no line of its own).
bool register_reply_equal(const std::string& str_got, const std::string& str_ref);
// "n_data_num < str_convert_data.size()"
bool register_reply_min_len(const std::string& str_got, size_t n_min);
// "n_data_num != str_convert_data.size()"
bool register_reply_exact_len(const std::string& str_got, size_t n_len);
// The first n_count bytes equal the reference's: "pack head check error"
// (b_quiet: no line).
bool register_reply_prefix(const std::string& str_got, const std::string& str_ref, size_t n_count,
                           bool b_quiet = false);
// Bytes n_first to 15 equal the reference's (12 for the whole address):
// "data check error".
bool register_reply_address(const std::string& str_got, const std::string& str_ref, size_t n_first = 12);
// The last two bytes hold the reply's own checksum: logs
// "check_sum_L:%02x check_sum_H:%02x", then "checksum error" on a mismatch.
bool register_reply_checksum(const std::string& str_got);
