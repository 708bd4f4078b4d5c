// File helpers. Paths are used exactly as given: callers pass paths they have
// already resolved with board_path() — never resolve a path twice, and never
// hand these functions a raw system path.
#pragma once
#include <cstddef>
#include <cstdio>

// True when path names an existing regular file.
bool mio_fileexist(const char* path);
// Copies src over dst through a temporary file in dst's folder that is synced
// and then renamed, so dst is either the old or the whole new content; a
// failed copy leaves dst unchanged. dst gets src's permission bits. 0 or -1.
int mio_copyfile(const char* src, const char* dst);
// 0 when the file is gone afterwards (a missing file counts), -1 otherwise.
int mio_deletefile(const char* path);
// Size in bytes, or -1 when the file cannot be examined.
long mio_getfilesize(const char* path);
// Creates the folder and any missing parents (mode 0755). 0 also when it
// exists already; -1 on failure.
int mio_createdirectory(const char* path);
// True when path names an existing folder.
bool mio_directoryexist(const char* path);

// Open for reading ("rb") / for writing, created or truncated ("wb");
// nullptr on failure or a null path.
FILE* mio_openreadfile(const char* path);
FILE* mio_openwritefile(const char* path);
// Closes fp (null is fine). 0 or -1.
int mio_closefile(FILE* fp);
// Reads up to len bytes at offset into buf; the count read, or -1.
long mio_readcharfromsd(FILE* fp, long offset, void* buf, size_t len);
// Writes len bytes of data at offset; the count written, or -1.
long mio_writestructtosd(FILE* fp, long offset, const void* data, size_t len);
