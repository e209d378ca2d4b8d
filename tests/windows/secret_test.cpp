// The token at rest on Windows: data protection (DPAPI) and the Credential
// Manager for real, and the owner-only rights of the settings file.
#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <memory>

#include "common/digest.h"
#include "common/path_text.h"
#include "platform/process.h"
#include "secret/secret.h"
#include "secret/secret_internal.h"
#include "win_support.h"

namespace novrel::secret {
namespace {

const std::string TOKEN = "jeton-é-\xF0\x9F\x94\x91-0123456789abcdef";

TEST(Secret, DpapiRoundTrip) {
    std::string sealed = _dpapi(TOKEN, true);
    EXPECT_EQ(sealed.find(TOKEN), std::string::npos);
    EXPECT_EQ(_dpapi(sealed, false), TOKEN);
    EXPECT_THROW(_dpapi("not a protected blob", false), std::runtime_error);
}

TEST(Secret, SettingsSchemeIsDpapiOnWindows) {
    std::string stored = protect(TOKEN, "Hélène");
    ASSERT_EQ(stored.rfind("dpapi:", 0), 0u) << stored;
    EXPECT_TRUE(base64_decode(stored.substr(6)));
    EXPECT_EQ(unprotect(stored, "Hélène"), TOKEN);
    // A damaged payload means signing in again, not a crash.
    EXPECT_EQ(unprotect("dpapi:AAAA", "Hélène"), "");
}

TEST(Secret, CredentialManagerSchemeWhenDpapiRefuses) {
    Protection with = system_protection();
    with.dpapi = [](std::string_view, bool) -> std::string { throw std::runtime_error("refusé"); };
    // Wine's credential store once took over the 10 s a player waits, in a
    // full run on a busy machine; here only the answer matters.
    with.keyring_timeout_s = 60;
    const std::string user = "Hélène " + to_hex(secure_random_bytes(4));
    std::string stored = protect(TOKEN, user, with);
    ASSERT_EQ(stored, "keyring:" + user);
    EXPECT_EQ(unprotect(stored, user, with), TOKEN);
    // A second save replaces the entry.
    ASSERT_EQ(protect("autre", user, with), "keyring:" + user);
    EXPECT_EQ(unprotect(stored, user, with), "autre");
    EXPECT_EQ(unprotect("keyring:personne-" + to_hex(secure_random_bytes(4)), "", with), "");
}

// The file's access list: protected from inheritance, and one entry that
// gives the current user full control. Empty text when it is anything else.
std::string owner_only_acl(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                nullptr, &sd) != ERROR_SUCCESS)
        return "";
    std::unique_ptr<void, decltype(&::LocalFree)> owned(sd, &::LocalFree);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(sd, &control, &revision);
    if (!(control & SE_DACL_PROTECTED) || !dacl || dacl->AceCount != 1) return "";
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, 0, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) return "";
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    char buf[256];
    DWORD size = 0;
    const bool mine = ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &size) &&
                      ::EqualSid(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &ace->SidStart);
    ::CloseHandle(token);
    return mine && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS ? "owner-only" : "";
}

class RestrictFile : public wintest::SandboxTest {};

TEST_F(RestrictFile, OwnerOnlyOrLeftReadableWithoutAWorkingIcacls) {
    const auto file = root / L"Hélène dossier" / L"settings.json";
    wintest::write_all(file, "{}");
    restrict_file(file);
    // The owner reads it whatever the tool did.
    EXPECT_EQ(wintest::read_all(file), "{}");
    if (owner_only_acl(file).empty()) {
        // Wine's icacls answers 0 and prints nothing, even when asked to list.
        RunResult listed = run_program({"icacls", path_text(file)}, {}, 10.0);
        if (!listed.started || listed.output.find_first_not_of(" \r\n") == std::string::npos)
            GTEST_SKIP() << "no working icacls here: restrict_file leaves the file with its inherited rights";
    }
    EXPECT_EQ(owner_only_acl(file), "owner-only");
}

}  // namespace
}  // namespace novrel::secret
