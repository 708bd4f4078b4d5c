/* Clock slots and the hal_clock entries (not enabled in this build). */
#include "bk_internal.h"
#include "hal_clock.h"

/* Holds the table of five clock slots and fills in their links to the chip drivers' data; the
   hal_clock entries just log a warning and return 0. */
clock_slot_t clock_config[5] = {
    {CLOCK_CDCM6208, 0, 0, 0, 0, 0, 0, 0}, {CLOCK_CDCM6208, 0, 0, 0, 0, 0, 0, 0},
    {CLOCK_IDT6965, 0, 0, 0, 0, 0, 0, 0},  {CLOCK_IDT6965, 0, 0, 0, 0, 0, 0, 0},
    {CLOCK_IDT6965, 0, 0, 0, 0, 0, 0, 0},
};

/* Chips are numbered per type, so slots 0 and 1 get CDCM index 0 and 1, and slots 2 to 4 get IDT
   index 0 to 2. The slots point at the shared arrays, so later changes there show through. */
void clock_config_register(int unused) {
  uint8_t idt = 0, cdcm = 0;
  for (int i = 0; i < 5; i++) {
    clock_slot_t *s = &clock_config[i];
    if (s->type == CLOCK_CDCM6208) {
      s->cdcm_bus = cdcm6208_bus_id;
      s->cdcm_images = (const uint16_t(*)[CDCM6208_IMAGE_WORDS])cdcm6208_reg_list;
      s->cdcm_pdn = cdcm6208_gpio_PDN;
      s->cdcm_reset = cdcm6208_gpio_reset;
      s->cdcm_index = cdcm++;
    } else if (s->type == CLOCK_IDT6965) {
      s->idt_bus = idt6965_bus_id;
      s->idt_index = idt++;
    }
  }
}

int hal_clock_init(void *arg) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_clock_register(void *arg) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}

int hal_clock_out_freq(int a, int b, int c) {
  BK_LOGW("module not enable, empty implement");
  return 0;
}
