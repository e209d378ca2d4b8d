// The per-OS mechanisms behind token protection, shared between this
// module's files and with its tests. Nothing outside this module includes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "secret/secret.h"

namespace novrel::secret {

// The OS credential store, or null when the system offers none or it does
// not answer. Never prompts and never blocks for long.
std::shared_ptr<KeyringStore> _keyring();

// Windows data protection on `data` (encrypt or decrypt), tied to the current
// account. Throws std::runtime_error when the system refuses, and always
// ("DPAPI indisponible") on other systems.
std::string _dpapi(std::string_view data, bool encrypt);

}  // namespace novrel::secret
