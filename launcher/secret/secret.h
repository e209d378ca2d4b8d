// The website token at rest: protected by the operating system (Windows data
// protection or the OS credential store) so that settings.json never holds it
// in clear, and the settings file restricted to its owner.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace novrel::secret {

// Service name of the credential-store entries; the account is the user name.
inline constexpr std::string_view KEYRING_SERVICE = "novrel-launcher";
// Data-protection flag that forbids any prompt to the user.
inline constexpr unsigned long CRYPTPROTECT_UI_FORBIDDEN_FLAG = 1;

// An OS credential store. Both operations throw std::runtime_error (with the
// system's text) when the store refuses.
class KeyringStore {
public:
    virtual ~KeyringStore() = default;
    virtual void set(const std::string& service, const std::string& account, const std::string& secret) = 0;
    // The secret kept under (service, account), or nothing.
    virtual std::optional<std::string> get(const std::string& service, const std::string& account) = 0;
};

// How long one store or lookup in the credential store may take, finding
// the store included: a locked collection may prompt or wait forever.
inline constexpr double KEYRING_TIMEOUT_S = 10;

// The mechanisms protect/unprotect use. system_protection() gives this
// machine's; tests give fakes to check the Windows rules anywhere.
struct Protection {
    bool use_dpapi = false;  // Windows: data protection first
    std::function<std::string(std::string_view, bool)> dpapi;
    std::function<std::shared_ptr<KeyringStore>()> keyring;
    // A keyring call still running after this is left behind on its own
    // thread, and the token is treated as not kept.
    double keyring_timeout_s = KEYRING_TIMEOUT_S;
};
Protection system_protection();

// The protected form of `token` for the settings file: "" (no token or no
// protection available), "dpapi:<base64>" or "keyring:<username>". May wait
// for the credential store up to its time-out: call it holding no lock.
std::string protect(const std::string& token, const std::string& username = {});
std::string protect(const std::string& token, const std::string& username, const Protection& with);

// The token in clear from its stored form; "" when none or unreadable. May
// wait for the credential store up to its time-out, as protect does.
std::string unprotect(const std::string& stored, const std::string& username = {});
std::string unprotect(const std::string& stored, const std::string& username, const Protection& with);

// Limits access to `path` to the current user; never fails (a refusal is
// logged at DEBUG).
void restrict_file(const std::filesystem::path& path);

}  // namespace novrel::secret
