#include "gameinstall/gameinstall.h"
