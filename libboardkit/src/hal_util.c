/* I2C transfers, sysfs GPIO, delay, clock and print. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_util.h"

#define I2C_DATA_MAX 1024
#define I2C_REG_MAX 2

/* One descriptor per 8-bit bus number; below 1 means not open. */
static int g_i2c_fd[256];

static int i2c_bus(uint8_t bus) {
  if (g_i2c_fd[bus] >= 1) return g_i2c_fd[bus];
  char path[32];
  snprintf(path, sizeof path, "/dev/i2c-%d", bus);
  int fd = bk_open(path, O_RDWR);
  int missing = fd < 0 && errno == ENOENT;
  if (missing) {
    snprintf(path, sizeof path, "/dev/i2c/%d", bus);
    fd = bk_open(path, O_RDWR);
  }
  if (fd < 0) {
    int err = errno;
    if (missing && err == ENOENT)
      fprintf(stderr, "Error: Could not open file `/dev/i2c-%d' or `/dev/i2c/%d': %s\n", bus, bus,
              strerror(err));
    else
      fprintf(stderr, "Error: Could not open file `%s': %s\n", path, strerror(err));
    if (err == EACCES) fprintf(stderr, "Run as root?\n");
    return -1;
  }
  g_i2c_fd[bus] = fd;
  return fd;
}

static uint16_t clamp_reg_len(uint16_t reg_len) {
  if (reg_len > I2C_REG_MAX) {
    fprintf(stderr, "Warning: !!!(regaddr_len=%d) at most 2 bytes! \n", reg_len);
    reg_len = I2C_REG_MAX;
  }
  return reg_len;
}

static void i2c_settings(int fd) {
  bk_ioctl(fd, I2C_TIMEOUT, (void *)1L);
  bk_ioctl(fd, I2C_RETRIES, (void *)2L);
}

int i2c_writenumbytes(uint8_t bus, uint8_t dev_addr, const uint8_t *reg_addr, uint16_t reg_len,
                      const uint8_t *data, uint16_t data_len) {
  int fd = i2c_bus(bus);
  if (fd < 1) return 1;
  if (!reg_addr || !data || reg_len == 0 || data_len == 0) return 1;
  if (data_len > I2C_DATA_MAX) {
    fprintf(stderr, "Warning: !!!(data_len = %d)at most 1024 bytes! \n", data_len);
    data_len = I2C_DATA_MAX;
  }
  reg_len = clamp_reg_len(reg_len);
  i2c_settings(fd);
  uint8_t buf[I2C_REG_MAX + I2C_DATA_MAX];
  memcpy(buf, reg_addr, reg_len);
  memcpy(buf + reg_len, data, data_len);
  struct i2c_msg msg = {.addr = (uint16_t)(dev_addr >> 1), .flags = 0,
                        .len = (uint16_t)(reg_len + data_len), .buf = buf};
  struct i2c_rdwr_ioctl_data xfer = {.msgs = &msg, .nmsgs = 1};
  return bk_ioctl(fd, I2C_RDWR, &xfer) < 0 ? 1 : 0;
}

int i2c_readnumbytes(uint8_t bus, uint8_t dev_addr, const uint8_t *reg_addr, uint16_t reg_len,
                     uint8_t *data, uint16_t data_len) {
  if (!reg_addr || !data || reg_len == 0 || data_len == 0) return 1;
  int fd = i2c_bus(bus);
  if (fd < 1) return 1;
  reg_len = clamp_reg_len(reg_len);
  i2c_settings(fd);
  struct i2c_msg msgs[2] = {
      {.addr = (uint16_t)(dev_addr >> 1), .flags = 0, .len = reg_len, .buf = (uint8_t *)reg_addr},
      {.addr = (uint16_t)(dev_addr >> 1), .flags = I2C_M_RD, .len = data_len, .buf = data},
  };
  struct i2c_rdwr_ioctl_data xfer = {.msgs = msgs, .nmsgs = 2};
  return bk_ioctl(fd, I2C_RDWR, &xfer) < 0 ? 1 : 0;
}

/* Writes text to a sysfs file: 0, or -1 when it cannot be opened or takes
 * no byte. */
static int sysfs_write(const char *path, const char *text) {
  int fd = bk_open(path, O_WRONLY);
  if (fd < 0) return -1;
  ssize_t n = bk_write(fd, text, strlen(text));
  bk_close(fd);
  return n > 0 ? 0 : -1;
}

static int gpio_prepare(int gpio, const char *direction) {
  char path[128];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d", gpio);
  if (bk_access(path, F_OK) != 0) {
    char num[16];
    snprintf(num, sizeof num, "%d", gpio);
    if (sysfs_write("/sys/class/gpio/export", num) != 0) return -1;
  }
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/direction", gpio);
  return sysfs_write(path, direction);
}

int util_gpio_set(int gpio, int value) {
  if (gpio_prepare(gpio, "out") != 0) return -1;
  char path[128];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
  return sysfs_write(path, value ? "1" : "0");
}

int util_gpio_get(int gpio) {
  if (gpio_prepare(gpio, "in") != 0) return -1;
  char path[128];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", gpio);
  int fd = bk_open(path, O_RDONLY);
  if (fd < 0) return -1;
  char c[2] = {0, 0};
  ssize_t n = bk_read(fd, c, 1);
  bk_close(fd);
  if (n <= 0) return -1;
  return atoi(c) != 0 ? 1 : 0;
}

void systick_delayms(int ms) { bk_usleep((uint32_t)ms * 1000u); }

uint32_t tim_get_systime(void) {
  struct timeval tv;
  bk_gettime(&tv);
  return (uint32_t)((uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec);
}

void drv_printf(const char *text) {
  if (!text) return;
  printf("%s\n", text);
}
