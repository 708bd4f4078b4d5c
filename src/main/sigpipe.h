// SIGPIPE: a write to a socket or pipe whose peer has gone must fail in the
// writer instead of ending the process. The logger is not async-signal-safe,
// so the handler hands each signal to a thread of its own, which logs
// "Process will not exit SIGPIPE" as it comes, during start-up too.
#pragma once

// Installs SignalHandler for SIGPIPE (and starts the logging thread once).
void InitSignalHandler();
// The handler: re-installs itself for the signal it got and hands SIGPIPE on.
void SignalHandler(int n_signal);
