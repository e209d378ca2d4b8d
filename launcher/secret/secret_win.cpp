// Windows: data protection (DPAPI) tied to the account, the Credential
// Manager as credential store, and icacls for the file's rights.
#define WIN32_LEAN_AND_MEAN
// First: the other system headers use its types without including it.
#include <windows.h>

#include <wincred.h>
#include <wincrypt.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "common/path_text.h"
#include "common/text.h"
#include "common/utf16_win.h"
#include "log/log.h"
#include "platform/process.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"

namespace novrel::secret {

namespace {

const log::Logger logger("novrel.secret");

// The output buffer of CryptProtectData and CryptUnprotectData comes from the system's local
// allocator, so it must go back through LocalFree.
struct LocalFreeDeleter {
    void operator()(BYTE* p) const { ::LocalFree(p); }
};
struct CredFreeDeleter {
    void operator()(PCREDENTIALW c) const { ::CredFree(c); }
};

// For example, the service "novrel-launcher" and the account "player" give
// "novrel-launcher/player"; set and get build it the same way, so both reach one credential.
std::wstring target_name(const std::string& service, const std::string& account) {
    return widen(service + "/" + account);
}

class CredentialManagerStore final : public KeyringStore {
public:
    void set(const std::string& service, const std::string& account, const std::string& secret) override {
        std::wstring target = target_name(service, account);
        std::wstring user = widen(account);
        CREDENTIALW cred{};
        cred.Type = CRED_TYPE_GENERIC;
        cred.TargetName = target.data();
        cred.UserName = user.data();
        // The blob is the token's bytes as they stand, with no terminator and its size in bytes.
        cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
        cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
        // Kept across logons on this machine. Writing a generic credential whose target already
        // exists replaces it.
        cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
        if (!::CredWriteW(&cred, 0))
            throw std::runtime_error(format("Gestionnaire d'identification : erreur %lu", ::GetLastError()));
    }

    std::optional<std::string> get(const std::string& service, const std::string& account) override {
        std::wstring target = target_name(service, account);
        PCREDENTIALW raw = nullptr;
        // ERROR_NOT_FOUND means nothing was saved under this target and reads as no token; any
        // other failure throws with its code.
        if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
            DWORD err = ::GetLastError();
            if (err == ERROR_NOT_FOUND) return std::nullopt;
            throw std::runtime_error(format("Gestionnaire d'identification : erreur %lu", err));
        }
        std::unique_ptr<CREDENTIALW, CredFreeDeleter> cred(raw);
        return std::string(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
    }
};

}  // namespace

std::string _dpapi(std::string_view data, bool encrypt) {
    // The input buffer is borrowed, not copied; the const_cast only fits the API's non-const
    // field.
    DATA_BLOB in{static_cast<DWORD>(data.size()), reinterpret_cast<BYTE*>(const_cast<char*>(data.data()))};
    DATA_BLOB out{};
    BOOL ok = encrypt ? ::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                           static_cast<DWORD>(CRYPTPROTECT_UI_FORBIDDEN_FLAG), &out)
                      : ::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr,
                                             static_cast<DWORD>(CRYPTPROTECT_UI_FORBIDDEN_FLAG), &out);
    if (!ok) throw std::runtime_error(format("DPAPI a refusé l'opération (%lu)", ::GetLastError()));
    // Released by the system's allocator whatever happens to the copy.
    std::unique_ptr<BYTE, LocalFreeDeleter> owned(out.pbData);
    // Copied with its length, since the clear or protected bytes may contain zeros.
    return std::string(reinterpret_cast<const char*>(owned.get()), out.cbData);
}

// Credential Manager is always present, so this never returns null.
std::shared_ptr<KeyringStore> _keyring() { return std::make_shared<CredentialManagerStore>(); }

void restrict_file(const std::filesystem::path& path) {
    // Without a user name there is no account to grant, so the file is left as it is and nothing
    // is logged.
    const wchar_t* user = ::_wgetenv(L"USERNAME");
    if (!user || !*user) return;
    const std::string target = path_text(path);
    RunResult r = run_program({"icacls", target, "/inheritance:r", "/grant:r", narrow(user) + ":F"}, {}, 10.0);
    if (!r.started)
        logger.debug("restrict_file(%s) ignoré : %s", target, r.error);
    else if (r.timed_out)
        logger.debug("restrict_file(%s) ignoré : %s", target, std::string("icacls arrêté après 10 s"));
}

}  // namespace novrel::secret
