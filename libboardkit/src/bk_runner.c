/* The background runner of bk_run_queued (see bk_io.h). A tool such as
 * fw_setenv rewrites its whole store: two runs at once lose a change, so
 * runs never overlap. The worker thread lives only while runs are queued. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "bk_io.h"

typedef struct run_job {
  struct run_job *next;
  char **argv;
  int waited; /* a caller waits for done and frees the job */
  int done;
} run_job;

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_done = PTHREAD_COND_INITIALIZER;
static run_job *g_head, *g_tail;
static int g_worker;

static void free_argv(char **argv) {
  if (!argv) return;
  for (char **a = argv; *a; a++) free(*a);
  free(argv);
}

static char **copy_argv(const char *const argv[]) {
  size_t n = 0;
  while (argv[n]) n++;
  char **out = calloc(n + 1, sizeof *out);
  if (!out) return NULL;
  for (size_t i = 0; i < n; i++) {
    out[i] = strdup(argv[i]);
    if (!out[i]) {
      free_argv(out);
      return NULL;
    }
  }
  return out;
}

static void *worker(void *unused) {
  pthread_mutex_lock(&g_lock);
  while (g_head) {
    run_job *job = g_head;
    pthread_mutex_unlock(&g_lock);
    /* bk_run waits for this child's pid only. */
    bk_run((const char *const *)job->argv, NULL, 0);
    pthread_mutex_lock(&g_lock);
    g_head = job->next;
    if (!g_head) g_tail = NULL;
    if (job->waited) {
      job->done = 1;
      pthread_cond_broadcast(&g_done);
    } else {
      free_argv(job->argv);
      free(job);
    }
  }
  g_worker = 0;
  pthread_mutex_unlock(&g_lock);
  return NULL;
}

int bk_run_queued(const char *const argv[], int wait) {
  if (!bk_runnable(argv)) return -1;
  run_job *job = calloc(1, sizeof *job);
  if (!job) return -1;
  job->argv = copy_argv(argv);
  job->waited = wait;
  if (!job->argv) {
    free(job);
    return -1;
  }
  pthread_mutex_lock(&g_lock);
  if (!g_worker) {
    pthread_attr_t attr;
    pthread_t tid;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, worker, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
      pthread_mutex_unlock(&g_lock);
      free_argv(job->argv);
      free(job);
      return -1;
    }
    g_worker = 1;
  }
  if (g_tail)
    g_tail->next = job;
  else
    g_head = job;
  g_tail = job;
  if (wait) {
    while (!job->done) pthread_cond_wait(&g_done, &g_lock);
    pthread_mutex_unlock(&g_lock);
    free_argv(job->argv);
    free(job);
    return 0;
  }
  pthread_mutex_unlock(&g_lock);
  return 0;
}
