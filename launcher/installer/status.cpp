// The library's progress callbacks, and its raw statuses in French.
#include <memory>

#include "installer/installer.h"
#include "installer/installer_internal.h"

namespace novrel::installer {

std::string _fr(std::string_view raw) {
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (raw.substr(0, prefix.size()) == prefix) return std::string(raw.substr(prefix.size()));
        return std::nullopt;
    };
    if (auto rest = rest_after("Download ")) return "Téléchargement de " + *rest;
    if (auto rest = rest_after("Install ")) return "Installation de " + *rest;
    if (auto rest = rest_after("Extract ")) return "Extraction de " + *rest;
    if (raw.substr(0, 17) == "Running processor") return "Préparation de Forge…";
    if (raw.find("Installation complete") != std::string_view::npos) return "Installation terminée.";
    return std::string(raw);
}

gameinstall::Callbacks _callbacks(StatusFn status, ProgressFn progress) {
    // One maximum for every step of one install; progress before the first
    // maximum cannot be placed on a bar and is dropped.
    auto maximum = std::make_shared<std::int64_t>(0);
    gameinstall::Callbacks cb;
    cb.setStatus = [status = std::move(status)](const std::string& raw) {
        if (status) status(_fr(raw));
    };
    cb.setMax = [maximum](std::int64_t value) { *maximum = value; };
    cb.setProgress = [maximum, progress = std::move(progress)](std::int64_t value) {
        if (progress && *maximum != 0) progress(value, *maximum);
    };
    return cb;
}

}  // namespace novrel::installer
