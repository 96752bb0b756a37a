// The service error that a server's failure answer stands for, so that a client tells it as the
// local command would.
#pragma once

#include "host/CZelServiceError.h"
#include "host/client/CZelHttpClient.h"

namespace nxzel::host {

// The failure of answer (a status that is not 2xx), from its JSON error body
// {"error": {"code", "result", "text", "details"}}:
// - the kind from the status (400, 413, 415 bad input; 404 not found; 409
//   conflict; 422 refused; 503 store failure; else internal);
// - the message: the service's text as the server gave it; for a refusal of
//   the HTTP layer (401, 403, 405, 413, 415, 417, 431, and 404 without an
//   object route) and for 503 (a state of that server: stopping, not ready,
//   its database out of reach), "the server at URL answered STATUS: TEXT";
// - the cause: the framework exception that the text names ("ZEL exception
//   N (TEXT): MESSAGE [FILE:LINE]"), else, for a plugin's refusal (422 with the
//   plugin's code), its result, code and details.
// A body that is not such JSON gives "the server at URL answered STATUS" and
// the start of the body, made safe.
CZelServiceError zelServerFailureOf(const CZelClientAnswer& answer,
                                    const CZelServerAddress& address);

}  // namespace nxzel::host
