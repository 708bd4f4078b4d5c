#include "trel_protocol/trel_protocol.h"

// The register protocol server is not part of this build yet: nothing to
// start.
int Trel_protocol_Init() { return 0; }
