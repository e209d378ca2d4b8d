// The sync plan's own helpers, shared between the updater's files and with
// its tests. Nothing outside this module includes it.
#pragma once

#include <filesystem>

#include "config/config.h"
#include "updater/sync_plan.h"

namespace novrel::updater {

// The marker holding the amorces version installed last.
fs::path _repere_amorce(const config::Paths& paths);

}  // namespace novrel::updater
