/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Log prefixes and levels shared by every module: one kernel message per
 * line, "[LEVEL][file][function][line]:" then the text; the newline ends
 * the record, else the kernel holds the last line back until the next one.
 */
#ifndef TREL_LOG_H
#define TREL_LOG_H

#define TREL_SOH "\001"
#define TREL_LVL_ERR TREL_SOH "3"
#define TREL_LVL_WARNING TREL_SOH "4"
#define TREL_LVL_INFO TREL_SOH "6"
#define TREL_LVL_DEBUG TREL_SOH "7"

/* printk in the kernel, a recorder in the user-space tests */
int trel_printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *trel_basename(const char *path);

#define TREL_LOG(lvl, tag, fmt, ...)                                           \
	trel_printk(lvl "[" tag "][%s][%s][%d]:" fmt "\n",                   \
		    trel_basename(__FILE__), __func__, __LINE__, ##__VA_ARGS__)

#define LOG_INFO(fmt, ...) TREL_LOG(TREL_LVL_INFO, "INFO", fmt, ##__VA_ARGS__)
#define LOG_ERROR(fmt, ...) TREL_LOG(TREL_LVL_ERR, "ERROR", fmt, ##__VA_ARGS__)
#define LOG_ERR(fmt, ...) TREL_LOG(TREL_LVL_ERR, "ERR", fmt, ##__VA_ARGS__)
#define LOG_WARNING(fmt, ...) \
	TREL_LOG(TREL_LVL_WARNING, "WARNING", fmt, ##__VA_ARGS__)
#define LOG_DEBUG(fmt, ...) TREL_LOG(TREL_LVL_DEBUG, "DEBUG", fmt, ##__VA_ARGS__)
/* messages the modules print without prefix, at the default level */
#define LOG_PLAIN(fmt, ...) trel_printk(fmt, ##__VA_ARGS__)

#endif
