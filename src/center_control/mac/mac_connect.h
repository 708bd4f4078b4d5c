// LAN search responder on raw Ethernet (DAT_ProtocolQuorvel).
#pragma once

// Pool task (argument unused). Ends only when it cannot serve (no eth0, no
// raw socket: the search needs CAP_NET_RAW), freeing its worker.
void* Mac_Connect_task(void* p_arg);
