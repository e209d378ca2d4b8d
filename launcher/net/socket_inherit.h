// Sockets libcurl opens, kept out of the programs we start (not a public
// interface). Per system: _posix, _win.
#pragma once

#include <curl/curl.h>

namespace novrel::net {

// A CURLOPT_SOCKOPTFUNCTION: libcurl before 8.17 leaves its sockets
// inheritable, and the game or a helper would hold our connections open.
int socket_not_inherited(void* user, curl_socket_t socket, curlsocktype purpose);

}  // namespace novrel::net
