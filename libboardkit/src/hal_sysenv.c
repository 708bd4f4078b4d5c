/* Boot environment (fw_printenv, fw_setenv), board variables (sysconfig)
 * and the power requests left in the boot environment. Names and values
 * reach the tools whole, one argument each. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bk_internal.h"
#include "bk_io.h"
#include "hal_sysenv.h"

#define FW_PRINTENV "/usr/bin/fw_printenv"
#define FW_SETENV "/usr/bin/fw_setenv"
#define SYSCONFIG "/usr/bin/sysconfig"

/* The first output line of argv, without its line end; 1 when the tool ran
 * and printed something, 0 when it printed nothing, -1 when it could not
 * run. */
static int first_line(const char *const argv[], char line[HAL_ENV_VALUE_MAX + 1]) {
  if (bk_run(argv, line, HAL_ENV_VALUE_MAX + 1) < 0) return -1;
  char *nl = strchr(line, '\n');
  if (nl) *nl = '\0';
  char *cr = strrchr(line, '\r');
  if (cr) *cr = '\0';
  return line[0] != '\0';
}

/* "prog arg ..." for the log; null when out of memory. */
static char *command_text(const char *const argv[]) {
  size_t n = 1;
  for (size_t i = 0; argv[i]; i++) n += strlen(argv[i]) + 1;
  char *text = malloc(n);
  if (!text) return NULL;
  text[0] = '\0';
  for (size_t i = 0; argv[i]; i++) {
    if (i) strcat(text, " ");
    strcat(text, argv[i]);
  }
  return text;
}

static void log_command(const char *const argv[]) {
  char *text = command_text(argv);
  BK_LOGI("set_value:[%s]", text ? text : argv[0]);
  free(text);
}

int hal_fw_printenv(const char *name, char *value) {
  if (!name) return BK_ERR_IO;
  if (!value) return BK_ERR_INVAL;
  const char *argv[] = {FW_PRINTENV, name, NULL};
  char line[HAL_ENV_VALUE_MAX + 1];
  int got = first_line(argv, line);
  if (got < 0) BK_LOGE("popen read_device_info");
  if (got <= 0) return BK_ERR_INVAL;
  char *eq = strchr(line, '=');
  if (!eq) return BK_ERR_INVAL;
  BK_LOGI("get env :%s result :%s", name, eq);
  strcpy(value, eq + 1);
  return 0;
}

int hal_sysconfig_get(const char *name, char *value) {
  if (!name || !value) return BK_ERR_INVAL;
  const char *argv[] = {SYSCONFIG, "get", name, NULL};
  char line[HAL_ENV_VALUE_MAX + 1];
  int got = first_line(argv, line);
  if (got < 0) BK_LOGE("popen read_device_info");
  if (got <= 0) return BK_ERR_INVAL;
  BK_LOGI("get env :%s result :%s\n", name, line);
  strcpy(value, line);
  return 0;
}

/* Queues fw_setenv; with wait, returns once that run has ended. */
static int fw_setenv_run(const char *name, const char *value, int wait) {
  if (!name) return BK_ERR_INVAL;
  const char *argv[] = {FW_SETENV, name, value, NULL};
  log_command(argv);
  if (bk_run_queued(argv, wait) != 0) {
    BK_LOGE("popen read_device_info");
    return BK_ERR_INVAL;
  }
  return 0;
}

int hal_fw_setenv(const char *name, const char *value) { return fw_setenv_run(name, value, 0); }

int hal_sysconfig_set(const char *name, const char *value) {
  if (!name) return BK_ERR_INVAL;
  const char *argv[] = {SYSCONFIG, "set", name, value, NULL};
  log_command(argv);
  if (bk_run(argv, NULL, 0) < 0) {
    BK_LOGE("popen read_device_info");
    return BK_ERR_INVAL;
  }
  return 0;
}

int operation_before_reboot(void *arg) { return 0; }

int operation_before_poweroff(void *arg) { return 0; }

static void sync_and_reboot(void) {
  const char *sync_argv[] = {"sync", NULL};
  const char *reboot_argv[] = {"reboot", "-f", NULL};
  bk_run(sync_argv, NULL, 0);
  bk_run(reboot_argv, NULL, 0);
}

int hal_reboot(void *arg) {
  int r = operation_before_reboot(arg);
  if (r != 0) return r;
  fw_setenv_run(HAL_ENV_REBOOT, "enable", 1);
  sync_and_reboot();
  return 0;
}

int hal_poweroff(void *arg) {
  int r = operation_before_poweroff(arg);
  if (r != 0) return r;
  sync_and_reboot();
  return 0;
}

int hal_soft_off(void *arg) {
  operation_before_reboot(arg);
  fw_setenv_run(HAL_ENV_SOFT_OFF, "enable", 1);
  sync_and_reboot();
  return 0;
}

int hal_boot_ctrl(uint32_t mode) {
  static const char *const choice[] = {"on", "off", "laststate"};
  if (mode > 2) return BK_ERR_INVAL;
  hal_fw_setenv(HAL_ENV_USR_CHOICE, choice[mode]);
  const char *sync_argv[] = {"sync", NULL};
  bk_start(sync_argv);
  return 0;
}

void hal_control_wdt(int on) {
  if (on != 0 && on != 1) {
    printf("hal_control_wdt para error");
    fflush(stdout);
    return;
  }
  const char *text = on ? "watchdog=open" : "watchdog=close";
  hal_fw_setenv(HAL_ENV_WDT, text);
  printf("%s, env set %s\n", "wdt_set_env_para", text);
  fflush(stdout);
}
