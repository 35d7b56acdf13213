/* The list of playable types (one per directory under "players"), from the shared game model. */
#pragma once

#include "player_type.h"
