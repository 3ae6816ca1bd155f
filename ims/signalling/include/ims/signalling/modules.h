// Installs the configuration module (7) and the SIP stack adapter (8) in the runtime's module
// table and the configuration's application lookup in the routing manager.
#pragma once

#include "ims/call/mph.h"

void ovx_signalling_install_modules();

// The HTTP handler's digest routine (ovx_mph_digest_fn): the response value of RFC 2617 from
// the challenge and the credentials, 32 hexadecimal digits in `creds->response`.
ovx_return_t ovx_ssa_compute_digest_response(void* unused, const ovx_http_digest_challenge_st* challenge,
                                             ovx_http_digest_creds_st* creds, std::size_t body_length,
                                             const void* body);
