// Board variables: the board's named text store, read and written only
// through its tool "/usr/bin/sysconfig" (run from an argument vector, never
// a shell line, so no name or value can change what runs).
#pragma once
#include <cstdint>

#define SYS_ENV_ERR (-81)
// Size of a caller's result buffer: the value without its line end, at most
// SYS_ENV_VALUE_MAX characters, and the terminator.
#define SYS_ENV_BUF_LEN 255
#define SYS_ENV_VALUE_MAX 253

// Reads a variable: 0 with the value's first line (no line end) in p_value,
// or -81 when the tool cannot run, prints nothing (p_value untouched) or
// answers "The variable was not found." (that text left in p_value).
int32_t get_sys_env(const char* p_name, char* p_value);
// Stores a variable (name and value one argument each): 0 once the tool ran,
// whatever it answered; -81 when it could not be started.
int32_t set_sys_env(const char* p_name, const char* p_value);
// The board's store takes a name and a value of at most this many
// characters together.
#define SYS_ENV_PAIR_MAX 230
// True when set_sys_env can store this value under this name and it reads
// back the same (no line end).
bool sys_env_fits(const char* p_name, const char* p_value);
// Cuts the text at its last newline, then at its last carriage return.
char* chomp(char* p_text);
