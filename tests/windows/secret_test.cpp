// The token at rest on Windows: data protection (DPAPI) and the Credential
// Manager for real, and the owner-only rights of the settings file.
#include <gtest/gtest.h>

#include "common/digest.h"
#include "common/path_text.h"
#include "platform/process.h"
#include "secret/secret.h"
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
    const std::string user = "Hélène " + to_hex(secure_random_bytes(4));
    std::string stored = protect(TOKEN, user, with);
    ASSERT_EQ(stored, "keyring:" + user);
    EXPECT_EQ(unprotect(stored, user, with), TOKEN);
    // A second save replaces the entry.
    ASSERT_EQ(protect("autre", user, with), "keyring:" + user);
    EXPECT_EQ(unprotect(stored, user, with), "autre");
    EXPECT_EQ(unprotect("keyring:personne-" + to_hex(secure_random_bytes(4)), "", with), "");
}

class RestrictFile : public wintest::SandboxTest {};

TEST_F(RestrictFile, OwnerOnlyOrLeftAloneWithoutIcacls) {
    const auto file = root / L"Hélène dossier" / L"settings.json";
    wintest::write_all(file, "{}");
    restrict_file(file);
    // The file stays readable by its owner whatever the tool did.
    EXPECT_EQ(wintest::read_all(file), "{}");
    RunResult probe = run_program({"icacls", path_text(file)}, {}, 10.0);
    if (!probe.started) GTEST_SKIP() << "icacls absent: restrict_file logs and leaves the file as it is";
    // Inheritance removed and one explicit entry: the current user's, full control.
    EXPECT_EQ(probe.output.find("(I)"), std::string::npos) << probe.output;
    EXPECT_NE(probe.output.find(":(F)"), std::string::npos) << probe.output;
}

}  // namespace
}  // namespace novrel::secret
