/* Board root and program runner, in C so that the service's platform layer
 * and libboardkit share one implementation. CTRLHUB_BOARD_ROOT is read only
 * in board_core.c: unset, empty or "/" is the real board, anything else a
 * private folder under which every absolute path resolves, and where board
 * tools run as the stand-ins "<root>/usr/process/stand-in/bin/<name>".
 * Each image that links this code keeps its own copy of the root. */
#ifndef BOARD_CORE_H
#define BOARD_CORE_H

#include <stddef.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The board root without a trailing slash ("" for the real board). */
const char *bcore_root(void);
/* 1 when the board root is "/". */
int bcore_is_real(void);
/* Reads CTRLHUB_BOARD_ROOT again (tests only; not safe against callers on
 * other threads). */
void bcore_root_reload(void);

/* Length of the board path of abs_path (relative paths stay as given). */
size_t bcore_path_len(const char *abs_path);
/* Writes the board path of abs_path into out. Returns its length, or -1
 * (out set to "") when it does not fit cap: a cut path would name another
 * file. */
int bcore_path(const char *abs_path, char *out, size_t cap);

/* 1 when name (bare or absolute) is one of the board tools. */
int bcore_is_board_tool(const char *name);
/* 1 when "date" with these arguments would set the clock. */
int bcore_date_sets_clock(const char *const *argv, size_t argc);
/* Absolute path that runs for name: the stand-in of a board tool off the
 * board, an absolute path as given, a bare name from the system folders.
 * Returns the length, or -1 when it does not fit. */
int bcore_tool_path(const char *name, char *out, size_t cap);
/* The program argv would run: prog gets argv[0] resolved; for
 * "python3 <board tool>" script gets the script resolved (else ""). Returns
 * 0, or -1 for an empty vector or a path that does not fit. */
int bcore_resolve(const char *const *argv, size_t argc, char *prog, size_t prog_cap,
                  char *script, size_t script_cap);

/* Why a start failed. */
enum bcore_step { BCORE_OK = 0, BCORE_SYSTEM = 1, BCORE_CHDIR = 2, BCORE_EXEC = 3 };
struct bcore_fail {
  int step; /* enum bcore_step */
  int err;  /* errno of that step */
};

/* Forks and execs argv (argv[0] an absolute path, argv NULL-terminated) in
 * cwd (NULL or "": the current folder). Standard input and error are
 * /dev/null, standard output is out_fd (-1: /dev/null); the child keeps no
 * other descriptor, has SIGPIPE at its default and no blocked signal.
 * Returns the child's pid once it has exec'd, or -1 with *fail filled (a
 * child that could not exec is reaped here). */
pid_t bcore_spawn(char *const argv[], const char *cwd, int out_fd, struct bcore_fail *fail);
/* The same with standard input read from in_fd (-1: /dev/null). */
pid_t bcore_spawn_io(char *const argv[], const char *cwd, int in_fd, int out_fd,
                     struct bcore_fail *fail);
/* Waits for pid (that pid only): its exit status, 128 + signal for a
 * killed child, -1 on failure. */
int bcore_wait(pid_t pid);
/* Starts argv without waiting for it ("&"): a double fork, so the program
 * is never our child and nothing waits for any pid but our own short-lived
 * one. Returns 0 once the program has exec'd, or -1 with *fail filled. */
int bcore_start(char *const argv[], const char *cwd, struct bcore_fail *fail);

#ifdef __cplusplus
}
#endif

#endif
