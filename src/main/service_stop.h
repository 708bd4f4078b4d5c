// Orderly stop on SIGTERM (and SIGINT): the servers stop, the log is
// flushed and the process ends with status 0, within a bounded time even
// while requests are running. Pool loops and link threads are not joined:
// the process ends under them once the servers have stopped, as a fatal
// step does, since static destructors would race with them.
#pragma once

// Starts the thread that carries out the stop and installs the handler of
// the stop signals, which hands them to it (whichever thread takes the
// signal). 0, or the error number.
int service_stop_install();
// The leak check of a sanitizer build, run now while every thread still
// holds what it uses: true when it found leaks (reported on standard
// error). False without the sanitizer or with leak detection off.
bool service_leak_check();
