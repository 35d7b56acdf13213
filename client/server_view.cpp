/* The server's game rules: see server_view.h. */
#include "server_view.h"

#include "character_stats.h"
#include "k_log.h"

ServerViewState g_server_view;

void server_view_init(ServerViewState *state) {
    if (!state) return;
    /* The sixth value travels as a double; its default is the single-precision 0.85. */
    *state = ServerViewState{0, 100, 40, 1.8, 5, 2, static_cast<double>(0.85f), 10, 6, 100, 200, 5.0, 5.0};
}

void server_view_handle_msg(ServerViewState *state, NETW_MSG *msg) {
    if (!state || !msg) return;
    /* Ints and doubles are separate lists: each list is read in the message's own order, and a
       value that is not there keeps the record's current one. */
    int *ints[] = {&state->max_level, &state->xp_base, &state->value4, &state->value5, &state->pvp_min_level,
                   &state->max_party, &state->max_friends, &state->max_blocked};
    double *dbls[] = {&state->xp_exp, &state->value6, &state->value12, &state->value13};
    for (int *v : ints) get_int_from_msg(msg, v);
    for (double *v : dbls) get_nb_from_msg(msg, v);
    state->received = 1;
    /* Zero stamina values keep the shared rules' own; a non-positive XP value keeps its too. */
    stats_set_tuning(state->xp_base, static_cast<float>(state->xp_exp), 0, 0, 0.0f);
    k_log(LOG_INFO,
          "server_view: received (max_level=%d xp_base=%d xp_exp=%g pvp_min=%d max_party=%d max_friends=%d "
          "max_blocked=%d)",
          state->max_level, state->xp_base, state->xp_exp, state->pvp_min_level, state->max_party,
          state->max_friends, state->max_blocked);
}
