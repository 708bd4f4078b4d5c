// The two web servers: the HTTP API on TCP 18102 (which also accepts
// WebSocket connections, answered "ok") and the report server on TCP 18103.
#pragma once
#include <cstdint>

#define WEB_HTTP_PORT 18102
#define WEB_WS_PORT 18103

// Starts both servers on their own threads; returns 0 at once.
int web_server_init();
// Stops both servers for good and waits up to n_wait_ms for their loops to
// end (a running request first finishes). 0, or -1 when one still runs.
int web_server_stop(int n_wait_ms);
