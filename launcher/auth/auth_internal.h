// The account client's own helpers, shared with its tests. Nothing outside
// this module includes it.
#pragma once

#include <string>

#include "common/clock.h"
#include "net/http.h"

namespace novrel::auth {

// The response's JSON "error" text (cut to 160 characters) when usable, else `fallback`.
std::string _server_message(const net::Response& response, const std::string& fallback);

// The retrying path of sign-in, session check and skin upload: a website that
// could not be reached in time is asked again, pausing on `clock`.
net::Response _request(net::Session& http, Clock& clock, net::Request request);

}  // namespace novrel::auth
