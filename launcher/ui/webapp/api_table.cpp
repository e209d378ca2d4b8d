// The operations the page may call, by name. Nothing else of Api is reachable
// from the page: add one line here per operation.
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

const Json& arg(const Json& args, size_t i) {
    static const Json absent;
    return args.is_array() && i < args.size() ? args[i] : absent;
}

// Adapts an operation taking N JSON values to the page's argument list:
// missing arguments are null, extra ones refuse the call.
template <class... P, size_t... I>
Json apply(Api& api, Json (Api::*fn)(P...), const Json& args, const char* name, std::index_sequence<I...>) {
    if (args.is_array() && args.size() > sizeof...(P))
        throw OperationRejected(std::string("trop d'arguments pour ") + name);
    return (api.*fn)(arg(args, I)...);
}

template <class... P>
std::function<Json(Api&, const Json&)> op(Json (Api::*fn)(P...), const char* name) {
    static_assert((std::is_same_v<P, const Json&> && ...), "operations take const Json& arguments");
    return
        [fn, name](Api& api, const Json& args) { return apply(api, fn, args, name, std::index_sequence_for<P...>{}); };
}

}  // namespace

#define NOVREL_OP(name) \
    { #name, op(&Api::name, #name) }

const std::map<std::string, Api::Operation, std::less<>>& Api::_operations() {
    static const std::map<std::string, Operation, std::less<>> table = [] {
        std::map<std::string, Operation, std::less<>> ops{
            NOVREL_OP(set_opt),        NOVREL_OP(get_server_status),
            NOVREL_OP(get_skin),       NOVREL_OP(change_skin),
            NOVREL_OP(open_game_dir),  NOVREL_OP(open_register),
            NOVREL_OP(open_profile),   NOVREL_OP(open_site),
            NOVREL_OP(open_url),       NOVREL_OP(build_report),
            NOVREL_OP(copy_report),    NOVREL_OP(get_state),
            NOVREL_OP(get_keybinds),   NOVREL_OP(set_keybind),
            NOVREL_OP(reset_keybinds), NOVREL_OP(resume_session),
            NOVREL_OP(login),          NOVREL_OP(login_discord),
            NOVREL_OP(poll_discord),   NOVREL_OP(cancel_discord),
            NOVREL_OP(logout),         NOVREL_OP(ping_site),
            NOVREL_OP(get_news),       NOVREL_OP(get_mods),
            NOVREL_OP(play),           NOVREL_OP(repair),
            NOVREL_OP(enable_shaders), NOVREL_OP(check_update),
            NOVREL_OP(apply_update),   NOVREL_OP(crash_action),
        };
        // A refused mod list still carries an empty list for the page.
        ops.at("get_mods").refusal = Json{{"mods", Json::array()}};
        return ops;
    }();
    return table;
}

}  // namespace novrel::webapp
