/* A program over the client's code that is not the client (a test program, a fuzz target, the
   benchmarks) runs inside a game, as that code does from world entry to shutdown: one record of
   the running game, entered before main. A test that needs a fresh one resets it
   (game_state_reset), or enters one of its own and this one again after. */
#include "game_state.h"

namespace {

GameState g_program_game;
const bool g_entered = [] {
    game_state_reset(&g_program_game);
    game_state_enter(&g_program_game);
    return true;
}();

}  // namespace
