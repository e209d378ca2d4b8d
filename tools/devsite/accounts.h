// The website's accounts: password sign-in with a rate limit, tokens and
// their revocation, the Discord hand-off page, one-use game tokens, skins.
#pragma once

#include <optional>
#include <string>

namespace devsite {

struct Site;

// Registers the account routes of the website contract.
void mount_accounts(Site& site);

}  // namespace devsite
