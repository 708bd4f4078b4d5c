// LAN search responder on raw Ethernet.
#pragma once

// Pool task (argument unused). Ends when it cannot serve, freeing its worker.
void* Mac_Connect_task(void* p_arg);
