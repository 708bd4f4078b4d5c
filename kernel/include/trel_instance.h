/* SPDX-License-Identifier: GPL-2.0 */
/*
 * A reference-counted device instance. The board library keeps its nodes
 * open for the host's life, so an instance outlives its device: removal
 * marks it gone under the life lock, a file still open then gets -ENODEV,
 * and the last release frees it. Kernel side only (glue files).
 */
#ifndef TREL_INSTANCE_H
#define TREL_INSTANCE_H

#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/kref.h>
#include <linux/mutex.h>

struct trel_instance {
	struct kref ref;
	struct mutex life; /* file operations against removal */
	int gone;
	void (*free)(struct trel_instance *in);
};

static inline void trel_instance_init(struct trel_instance *in,
				      void (*free)(struct trel_instance *in))
{
	kref_init(&in->ref);
	mutex_init(&in->life);
	in->gone = 0;
	in->free = free;
}

static inline void trel_instance_get(struct trel_instance *in)
{
	kref_get(&in->ref);
}

static inline void trel_instance_release(struct kref *ref)
{
	struct trel_instance *in = container_of(ref, struct trel_instance, ref);

	in->free(in);
}

static inline void trel_instance_put(struct trel_instance *in)
{
	kref_put(&in->ref, trel_instance_release);
}

/* 0 with the life lock held, or -ENODEV (not held) once the device is gone */
static inline int trel_instance_enter(struct trel_instance *in)
{
	mutex_lock(&in->life);
	if (in->gone) {
		mutex_unlock(&in->life);
		return -ENODEV;
	}
	return 0;
}

static inline void trel_instance_leave(struct trel_instance *in)
{
	mutex_unlock(&in->life);
}

/* removal: no file operation runs past this; undo with trel_instance_leave */
static inline void trel_instance_kill(struct trel_instance *in)
{
	mutex_lock(&in->life);
	WRITE_ONCE(in->gone, 1);
}

static inline int trel_instance_gone(struct trel_instance *in)
{
	return READ_ONCE(in->gone);
}

#endif
