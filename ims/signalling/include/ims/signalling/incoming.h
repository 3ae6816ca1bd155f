// The adapter's handling of requests from the other modules.
#pragma once

#include "ims/signalling/ssa.h"

// Internal requests of the other modules (message ids other than 2300 and 2272).
ovx_return_t ovx_ssa_handle_internal_request(ovx_ssa_pdb_st* pdb);
