// The game-installation component: the game vendor's metadata, the game, its
// assets and the vendor's Java runtime. It never opens a network connection
// or starts a program itself: it fetches through an injected Fetcher and
// runs programs through an injected Runner (see context.h).
#pragma once

#include "gameinstall/context.h"
#include "gameinstall/errors.h"
#include "gameinstall/install.h"
#include "gameinstall/leftovers.h"
#include "gameinstall/maven.h"
#include "gameinstall/natives.h"
#include "gameinstall/paths.h"
#include "gameinstall/plan.h"
#include "gameinstall/rules.h"
#include "gameinstall/runtime.h"
#include "gameinstall/version.h"
