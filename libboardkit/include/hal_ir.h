/* Infrared capture (irsample0-9) and send (irsend%d). */
#ifndef HAL_IR_H
#define HAL_IR_H

#include <pthread.h>

#include "bk_common.h"

BK_EXTERN_C_BEGIN

#define IR_CHANNEL_MAX 10
#define IR_SEND_MAX_SAMPLES 4096

typedef struct ir_sample_event {
  uint8_t channel;
  uint8_t reserved;
  uint16_t count;
  uint32_t reserved2;
  uint16_t *samples;
} ir_sample_event;
BK_STATIC_ASSERT(offsetof(ir_sample_event, count) == 2, "count at 2");
BK_STATIC_ASSERT(offsetof(ir_sample_event, samples) == 8, "samples at 8");

typedef struct ir_send_data {
  uint8_t channel;
  uint8_t reserved;
  uint16_t count;
  uint32_t reserved2;
  uint16_t *samples;
} ir_send_data;
BK_STATIC_ASSERT(offsetof(ir_send_data, count) == 2, "count at 2");
BK_STATIC_ASSERT(offsetof(ir_send_data, samples) == 8, "samples at 8");

typedef struct ir_para {
  uint8_t channel;
  uint8_t reserved;
  uint16_t para1;
  uint16_t para2;
  uint8_t para3;
} ir_para;
BK_STATIC_ASSERT(offsetof(ir_para, para1) == 2 && offsetof(ir_para, para2) == 4 &&
                     offsetof(ir_para, para3) == 6,
                 "ir_para layout");

typedef struct ir_io {
  uint8_t channel;
  uint8_t mode;
  uint8_t level;
} ir_io;
BK_STATIC_ASSERT(sizeof(ir_io) == 3, "ir_io is 3 bytes");

/* One finished capture: up to the capture driver's maximum of 8191
 * durations. A capture node gives a read only the whole durations that fit
 * and drops the rest, so a reader of a node must offer room for 8191
 * (16382 bytes); the listener reads with its 16 KiB buffer. */
typedef void (*ir_sample_callback)(ir_sample_event *ev);

typedef struct hal_irsample_all_info_t {
  int32_t reserved;
  int32_t running;
  int32_t fd[IR_CHANNEL_MAX];
  ir_sample_callback callback;
  int32_t count;
  pthread_t thread;
} hal_irsample_all_info_t;
BK_STATIC_ASSERT(offsetof(hal_irsample_all_info_t, fd) == 8, "descriptors at 8");
BK_STATIC_ASSERT(offsetof(hal_irsample_all_info_t, callback) == 48, "callback at 48");

BK_API extern hal_irsample_all_info_t hal_irsample_all_info;

BK_API int hal_ir_init(ir_sample_callback cb);
BK_API int hal_ir_deinit(void);
BK_API int hal_ir_sample_enable(int8_t channel, uint8_t enable);
BK_API int hal_ir_set_samplepara(const ir_para *para);
BK_API int hal_ir_set_sendpara(const ir_para *para);
BK_API int hal_ir_sendio(const ir_io *io);
BK_API int hal_ir_send(const ir_send_data *data);
BK_API void *hal_irsample_listen(void *state);

BK_EXTERN_C_END

#endif
