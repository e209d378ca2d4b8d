// The front view of the signed-in player's skin, and a new skin from disk.
#include "auth/auth.h"
#include "common/digest.h"
#include "common/errors.h"
#include "config/config.h"
#include "skin/skin.h"
#include "ui/webapp/api.h"

namespace novrel::webapp {

namespace {

constexpr const char* SKIN_FILTER = "Skin Minecraft (*.png)";

}  // namespace

Json Api::get_skin() {
    auto session = _load(_session);
    std::optional<std::string> bytes;
    if (session) bytes = _auth->fetch_skin(session->username);
    skin::Image view;
    try {
        view = bytes ? skin::render_front(*bytes, 8) : skin::render_placeholder(8);
    } catch (const std::exception&) {
        view = skin::render_placeholder(8);  // not a skin we can draw
    }
    return {{"png", base64_encode(skin::encode_png(view))}};
}

Json Api::change_skin() {
    auto session = _load(_session);
    if (!session) throw AuthError("E-AUTH-02", "Non connecté.");
    auto window = _load(_window);
    std::optional<fs::path> chosen;
    if (window && window->control) chosen = window->control->open_file_dialog("Choisir un skin", SKIN_FILTER);
    if (!chosen) return {{"ok", false}, {"cancelled", true}};
    // An AuthError of the upload reaches the page with its code (_result_of).
    _auth->upload_skin(*session, *chosen);
    return {{"ok", true}, {"png", get_skin()["png"]}};
}

}  // namespace novrel::webapp
