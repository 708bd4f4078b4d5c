// SIGPIPE: a write to a socket or pipe whose peer has gone must fail in the
// writer instead of ending the process. The handler only counts; the line
// "Process will not exit SIGPIPE" is logged later from a normal thread
// (sigpipe_log_pending), because the logger is not async-signal-safe.
#pragma once

// Installs SignalHandler for SIGPIPE.
void InitSignalHandler();
// The handler: re-installs itself for the signal it got and counts SIGPIPE.
void SignalHandler(int n_signal);
// Logs one INFO line per SIGPIPE counted since the last call; returns how
// many. Call it from an ordinary thread (main's one-second loop).
unsigned sigpipe_log_pending();
