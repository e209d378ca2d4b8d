// The game-installation component: the game vendor's metadata, the game, its
// assets, the vendor's Java runtime and the loader.
#pragma once

namespace gameinstall {}
