// curl/curl.h brings winsock2.h, and with it windows.h, in the order they need.
#include "net/socket_inherit.h"

namespace novrel::net {

int socket_not_inherited(void*, curl_socket_t socket, curlsocktype) {
    return ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) ? CURL_SOCKOPT_OK
                                                                                            : CURL_SOCKOPT_ERROR;
}

}  // namespace novrel::net
