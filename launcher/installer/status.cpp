// The library's progress callbacks, and its raw statuses in French.
#include <memory>
#include <utility>

#include "installer/installer.h"
#include "installer/installer_internal.h"

namespace novrel::installer {

// rest_after gives the text that follows a prefix, or nothing. The specific step texts are tried
// before the bare "Download ", so "Download assets for 1.20.1" becomes "Téléchargement des
// ressources de Minecraft 1.20.1" rather than "Téléchargement de assets for 1.20.1".
std::string _fr(std::string_view raw) {
    auto rest_after = [&](std::string_view prefix) -> std::optional<std::string> {
        if (raw.substr(0, prefix.size()) == prefix) return std::string(raw.substr(prefix.size()));
        return std::nullopt;
    };
    // The component's own step texts first, whole, so no English is left.
    static const std::pair<std::string_view, std::string_view> STEPS[] = {
        {"Download libraries for ", "Téléchargement des bibliothèques de Minecraft "},
        {"Download assets for ", "Téléchargement des ressources de Minecraft "},
        {"Download asset index ", "Téléchargement de l'index des ressources "},
        {"Download version ", "Téléchargement de la version "},
        {"Download Java runtime files of ", "Téléchargement du runtime Java "},
        {"Extract natives for ", "Extraction des bibliothèques natives de Minecraft "},
        {"Install Java runtime ", "Installation du runtime Java "},
    };
    for (const auto& [english, french] : STEPS)
        if (auto rest = rest_after(english)) return std::string(french) + *rest;
    if (auto rest = rest_after("Download ")) return "Téléchargement de " + *rest;
    if (auto rest = rest_after("Install ")) return "Installation de " + *rest;
    if (auto rest = rest_after("Extract ")) return "Extraction de " + *rest;
    // The first 17 characters are exactly "Running processor", so every processor line shows the
    // same fixed text.
    if (raw.substr(0, 17) == "Running processor") return "Préparation de Forge…";
    // This text is matched anywhere in the status, not only at its start.
    if (raw.find("Installation complete") != std::string_view::npos) return "Installation terminée.";
    // Texts that are not recognised are passed on unchanged.
    return std::string(raw);
}

// The counts live in a shared_ptr held by the three counting lambdas, so they outlive this call
// and each lambda sees the values the others last stored.
gameinstall::Callbacks _callbacks(StatusFn status, ProgressFn progress) {
    // One maximum for the whole installation; progress before it cannot be
    // placed on a bar and is dropped.
    struct Counts {
        std::int64_t maximum = 0;
        std::int64_t received = 0;
    };
    auto counts = std::make_shared<Counts>();
    gameinstall::Callbacks cb;
    cb.setStatus = [status = std::move(status)](const std::string& raw) {
        if (status) status(_fr(raw));
    };
    cb.setMax = [counts](std::int64_t value) { counts->maximum = value; };
    cb.setReceived = [counts](std::int64_t value) { counts->received = value; };
    cb.setProgress = [counts, progress = std::move(progress)](std::int64_t value) {
        // While the maximum is still 0, progress is dropped; received is the last value passed to
        // setReceived.
        if (progress && counts->maximum != 0) progress(value, counts->maximum, counts->received);
    };
    return cb;
}

}  // namespace novrel::installer
