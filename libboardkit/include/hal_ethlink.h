/* Link state of the board's network adapters, and the SoC's HDMI output
 * (only its HDCP switch does anything). */
#ifndef HAL_ETHLINK_H
#define HAL_ETHLINK_H

#include "bk_common.h"

BK_EXTERN_C_BEGIN

/* How an adapter's link is judged. */
#define ETHLINK_BY_FILE 1
#define ETHLINK_NONE 2
#define ETHLINK_BY_PHY 3
/* any other value: operstate and carrier */

#define ETHLINK_ERR_NO_ADAPTER (-6)
#define ETHLINK_ERR_START (-5)

typedef struct board_ethlink_info {
  int32_t method;
  uint8_t port;
  uint8_t phy_addr;
  char match[128]; /* found in the adapter's sysfs link target */
  char file[128];  /* for ETHLINK_BY_FILE */
  void (*before)(void);
  void (*after)(void);
} board_ethlink_info;
BK_STATIC_ASSERT(sizeof(board_ethlink_info) == 280, "adapter entry is 280 bytes");
BK_STATIC_ASSERT(offsetof(board_ethlink_info, file) == 134, "file at 134");
BK_STATIC_ASSERT(offsetof(board_ethlink_info, before) == 264, "hooks at 264");

BK_API extern board_ethlink_info board_ethlink_info_list[2];

typedef struct arm_video_out {
  int32_t kind; /* 0: the SoC's HDMI output */
  int32_t port;
} arm_video_out;

BK_API int operation_get_ethlink(uint16_t *out);
BK_API int hal_get_ethlink_status(uint16_t *out);
BK_API int hal_get_ethlink_status_byname(const char *adapter, uint8_t *status);
BK_API int hal_arm_video_out_init(arm_video_out *r);
BK_API int hal_arm_video_out_deinit(arm_video_out *r);
BK_API int hal_arm_video_out_set_hdcp(arm_video_out *r, int on);
BK_API int hal_armhdmi_out_set_hdcp(int port, int on);

BK_EXTERN_C_END

#endif
