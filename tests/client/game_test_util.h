/* The running game's record the test program entered (game_state_env.cpp). */
#pragma once

#include "game_state.h"

inline GameState &test_game() { return *game_state_current(); }

/* Enters a game record of the test's own (a World's) for as long as it lives, reset first; the
   record entered before comes back after. */
class ScopedGame {
public:
    explicit ScopedGame(GameState *game) : before_(game_state_current()) {
        game_state_reset(game);
        game_state_enter(game);
    }
    ~ScopedGame() { game_state_enter(before_); }
    ScopedGame(const ScopedGame &) = delete;
    ScopedGame &operator=(const ScopedGame &) = delete;

private:
    GameState *before_;
};
