/* Clock generators: IDT6965 (three devices) and CDCM6208 (two devices),
 * reached through hook records the host fills, and the clock slots. */
#ifndef HAL_CLOCK_H
#define HAL_CLOCK_H

#include "bk_common.h"

/* Declares how clock outputs are set on two chip families that share one hook type but have
   separate device tables and calls. A device number selects the chip within its family, and the
   family's clock_chip_cfg_t supplies the bus, power, delay and print functions. A clock_slot_t
   sits above both and names the family with the tables that go with it. */
BK_EXTERN_C_BEGIN

/* Hooks of one chip kind; the I2C hooks return non-zero on success. The
 * address is the 8-bit form. */
typedef struct clock_chip_cfg {
  int (*print)(const char *fmt, ...);
  int (*delay)(uint32_t ms);
  int (*power)(uint32_t dev, uint32_t on);
  /* The register number is passed as reg_len bytes, so the same hook can serve chips with
     different register widths. */
  int (*i2c_write)(uint32_t dev, uint16_t addr, const uint8_t *reg, uint8_t reg_len,
                   const uint8_t *data, uint8_t data_len);
  int (*i2c_read)(uint32_t dev, uint16_t addr, const uint8_t *reg, uint8_t reg_len, uint8_t *data,
                  uint8_t data_len);
} clock_chip_cfg_t;

typedef struct idt6965_dev {
  uint16_t addr;
  uint32_t variant;
  uint64_t freq[4];
} idt6965_dev_t;

typedef struct cdcm6208_dev {
  uint16_t addr;
  uint64_t freq[8];
} cdcm6208_dev_t;

#define CDCM6208_REGS 21
/* An image row is two words longer than the 21 registers that the image parameters below declare.
   A row can still be passed to them, since an array parameter is only a pointer. */
#define CDCM6208_IMAGE_WORDS 23

/* CLOCK_CDCM6208 is 0, so a zero-filled slot reads as a CDCM6208 slot. */
enum { CLOCK_CDCM6208 = 0, CLOCK_IDT6965 = 1 };

/* The pointers carry no lengths, so the index fields must stay within the tables they are used
   with. */
typedef struct clock_slot {
  int32_t type;
  uint8_t idt_index;
  uint8_t cdcm_index;
  const uint8_t *idt_bus;
  const uint8_t *cdcm_bus;
  /* Points to whole rows: adding 1 moves on by 23 words, or 46 bytes. */
  const uint16_t (*cdcm_images)[CDCM6208_IMAGE_WORDS];
  const int *cdcm_pdn;
  const int *cdcm_reset;
} clock_slot_t;

BK_API extern clock_chip_cfg_t idt6965_user_cfg;
BK_API extern clock_chip_cfg_t cdcm6208_user_cfg;
BK_API extern idt6965_dev_t idt6965_devlist[4];
BK_API extern uint8_t idt6965_bus_id[3];
BK_API extern cdcm6208_dev_t cdcm6208_devlist[3];
BK_API extern uint8_t cdcm6208_bus_id[2];
BK_API extern int cdcm6208_gpio_PDN[2];
BK_API extern int cdcm6208_gpio_reset[2];
BK_API extern uint16_t cdcm6208_reg_list[2][CDCM6208_IMAGE_WORDS];
BK_API extern uint8_t sample_reg_list1[46], sample_reg_list2[46], sample_reg_list3[46],
    sample_reg_list4[46], sample_reg_list5[46], arr_sample_reg_list6[46];
BK_API extern clock_slot_t clock_config[5];

/* IDT6965: 1 success, 0 failure; devices 0..2, outputs 1..4. */
BK_API int idt6965_init(uint32_t dev);
/* PLL set-up for VCO modes 0..4 (1.25 to 1.45 GHz); 1 when it reads back. */
BK_API int idt6965_pll_config(uint32_t dev, uint32_t mode);
BK_API int idt6965_out_freq_config(uint32_t dev, uint32_t output, uint32_t freq_hz);
BK_API int idt6965_change_out_freq(uint32_t dev, uint32_t output, uint32_t direction);
BK_API int idt6965_set_out_mode(uint32_t dev, uint32_t output, uint32_t mode);
BK_API int idt6965_port_ctrl(uint32_t dev, uint32_t output, uint32_t on);

/* CDCM6208: devices 0 and 1. */
BK_API void cdcm6208_gpio_init(uint32_t dev);
BK_API int cdcm_6208_writebytedata(uint32_t dev, uint16_t reg, uint16_t value);
BK_API int cdcm_6208_readbytedata(uint32_t dev, uint16_t reg, uint16_t *out);
/* The array size in the parameter is not enforced; the caller must provide room for all 21 words. */
BK_API void cdcm6208_read_register(uint32_t dev, uint16_t out[CDCM6208_REGS]);
BK_API void cdcm6208softreset(uint32_t dev);
BK_API int cdcm6208_out_config(uint32_t dev, const uint16_t image[CDCM6208_REGS]);
/* The frequency is a double here and may have a fraction, while the IDT6965 call takes whole hertz
   in 32 bits. */
BK_API int cdcm_6208_out_freq_config(uint32_t dev, uint32_t output,
                                     const uint16_t image[CDCM6208_REGS], double freq_hz);

BK_API void clock_config_register(int unused);
BK_API int hal_clock_init(void *arg);
BK_API int hal_clock_register(void *arg);
BK_API int hal_clock_out_freq(int a, int b, int c);

BK_EXTERN_C_END

#endif
