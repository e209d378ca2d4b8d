// The game server's status, asked of the server itself.
#include "config/config.h"
#include "mcping/mcping.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

Json Api::get_server_status() {
    auto status = mcping::ping(_hosts.server_ip, _hosts.server_port, 3.0);
    return status ? *status : Json{{"online", false}};
}

}  // namespace novrel::webapp
