/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Fixed-width types for the modules' logic files, which include no kernel
 * header so that they also build in user space. The definitions match the
 * kernel's own (int-ll64 on every architecture), so a glue file that sees
 * both gets identical typedefs.
 */
#ifndef TREL_TYPES_H
#define TREL_TYPES_H

typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;
typedef long long s64;

#ifndef NULL
#define NULL ((void *)0)
#endif

#endif
