// Command and report codes of the SDK link: the generated enumerations
// Socket_Tag and Report_tag of the public schema.
#pragma once
#include "kpx_public.pb.h"
