/*
 * Sets close-on-exec on every socket libcurl opens, using fcntl.
 */
#include <fcntl.h>

#include "net/socket_inherit.h"

namespace novrel::net {

int socket_not_inherited(void*, curl_socket_t socket, curlsocktype) {
    return ::fcntl(socket, F_SETFD, FD_CLOEXEC) == 0 ? CURL_SOCKOPT_OK : CURL_SOCKOPT_ERROR;
}

}  // namespace novrel::net
