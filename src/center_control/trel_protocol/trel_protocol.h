// Register protocol: TCP 5200 and UDP 3800 discovery.
#pragma once

// Starts the register protocol server; 0, or -1 when its state cannot be
// allocated.
int Trel_protocol_Init();
// Frees the manager record; the servers keep running.
void Trel_protocol_Dispose();
