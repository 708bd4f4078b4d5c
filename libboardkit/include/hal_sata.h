/* MCU bridge: the USB microcontroller behind the SATA port, reached by
 * 2560-byte SCSI READ(10)/WRITE(10) transfers at block 0 of its disk. */
#ifndef HAL_SATA_H
#define HAL_SATA_H

#include <pthread.h>
#include <scsi/sg.h>

#include "bk_common.h"
#include "hal_usb.h"

BK_EXTERN_C_BEGIN

#define SATA_PKT_LEN 2560
#define SATA_HDR_LEN 30
/* Largest payload a relay may read from one ring slot. */
#define SATA_PAYLOAD_MAX 2530
#define SATA_RING_SLOTS 100
#define SATA_SLOT_LEN 4096
#define SATA_MASS_BUF 65536
#define SATA_MASS_PIECE 512

#define MCU_CMD_AM 0xE1000000u
#define MCU_CMD_RM 0xE1000001u
#define MCU_CMD_KB 0xE1000002u
#define MCU_CMD_HID_DATA 0xE1000003u
#define MCU_CMD_TS 0xE1000004u
#define MCU_CMD_MASS_OUT 0xE1001000u
#define MCU_CMD_MASS_CBW 0xE1001001u
#define MCU_CMD_MASS_IN 0xE1001002u
#define MCU_CMD_USB_SWITCH 0xE1001003u
#define MCU_CMD_USB_FUN 0xE1001004u
#define MCU_CMD_ENUM_STATE 0xE1001005u

#define MCU_GPIO_PWR 492
#define MCU_GPIO_RST 493
#define MCU_GPIO_PRG 494
#define MCU_GPIO_VBUS 96

/* A parsed packet. */
typedef struct tlv_info {
  uint16_t len;
  uint32_t cmd;
  uint16_t payload_len;
  uint16_t seq;
  const uint8_t *payload;
  uint8_t reserved[32 - 16 - sizeof(void *)];
} tlv_info_t;
BK_STATIC_ASSERT(sizeof(tlv_info_t) == 32, "parsed packet record is 32 bytes");

typedef struct usb_fun_info {
  uint16_t vid;
  uint16_t pid;
  uint8_t kb_id;
  uint8_t rm_id;
  uint8_t am_id;
  uint8_t ts_id;
} usb_fun_info_t;
BK_STATIC_ASSERT(sizeof(usb_fun_info_t) == 8, "USB function record is 8 bytes");

typedef struct sata_usb_state {
  char sata_dev[64];
  int sata_dev_fd;
  int irq_gpio;
  int gpio_fd;
  int vbus_gpio;
  int vbus_gpio_fd;
  uint8_t ring[SATA_RING_SLOTS][SATA_SLOT_LEN];
  volatile int w_idx;
  volatile int r_idx;
  pthread_mutex_t ring_lock;
  pthread_mutex_t wake_lock;
  pthread_cond_t wake;
  otg_callback_t otg_callback;
  hid_callback_t hid_callback;
  mass_callback_t mass_callback;
  volatile int inited;
  volatile int hid_inited;
  volatile int usb_enum;
  uint8_t mass_buf[SATA_MASS_BUF];
  uint32_t mass_write_len;
  uint32_t mass_count;
  uint32_t mass_off;
} sata_usb_state_t;

typedef struct safe_info_s {
  uint8_t scsi_cmd;
  uint32_t command_offset;
  uint32_t transfer_len;
  uint16_t series_old;
  uint16_t series_now;
  volatile int waiting;
  pthread_cond_t cond;
  pthread_mutex_t mutex;
  volatile int busy;
} safe_info_t;

BK_API extern sata_usb_state_t sata_usb_prv;
BK_API extern safe_info_t safe_info;
BK_API extern volatile int flag;
BK_API extern usb_fun_info_t usb_fun_info_default;
BK_API extern const uint8_t inquiry_data[36];

BK_API void make_tlv_packet(uint8_t *buf, const void *payload, uint16_t length, uint32_t command);
BK_API int analysis_tlv_packet(tlv_info_t *out, const uint8_t *packet, int length);
BK_API int scsi_read(int fd, int a, int b, sg_io_hdr_t *h);
BK_API int scsi_write(int fd, int a, int b, sg_io_hdr_t *h);
BK_API int sata_read(uint8_t *buf, int len, int a, int b);
BK_API int sata_write(const uint8_t *buf, int len, int a, int b);
BK_API int check_inquiry(void);
BK_API void show_sense_buffer(const sg_io_hdr_t *h);
BK_API void pri_time(void);
BK_API int mcu_hard_rst(void);
BK_API int mcu_recover(void);

BK_API int gpio_export(int n);
BK_API int gpio_unexport(int n);
BK_API int gpio_set_dir(int n, int out);
BK_API int gpio_get_value(int n, int *v);
BK_API int gpio_set_edge(int n, const char *text);
BK_API int gpio_fd_open(int n);
BK_API int gpio_fd_close(int fd);

BK_API int sata_otg_init(const otg_ids_t *ids, int a, int b, int irq_gpio, int c, otg_callback_t cb);
BK_API void sata_otg_deinit(void);
BK_API int sata_hid_init(const uint8_t *cfg, hid_callback_t cb);
BK_API int sata_hid_write(const hid_data_t *r);
BK_API void sata_hid_deinit(void *arg);
BK_API int sata_mass_init(void *a, void *b, mass_callback_t cb);
BK_API int sata_mass_write(const mass_write_t *r);
BK_API void sata_mass_deinit(void *a, void *b);
BK_API void *rcv(void *arg);
BK_API void *safe_handle(void *arg);

BK_EXTERN_C_END

#endif
