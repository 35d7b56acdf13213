/* Least form of the server rules record: the built-in defaults, and the announced values stored
   as they come. */
#include "server_view.h"

ServerViewState g_server_view;

void server_view_init(ServerViewState *state) {
    if (!state) return;
    *state = ServerViewState{0, 100, 40, 1.8, 5, 2, static_cast<double>(0.85f), 10, 6, 100, 200, 5.0, 5.0};
}

void server_view_handle_msg(ServerViewState *state, NETW_MSG *msg) {
    if (!state || !msg) return;
    int *ints[] = {&state->max_level, &state->xp_base, &state->value4, &state->value5, &state->pvp_min_level,
                   &state->max_party, &state->max_friends, &state->max_blocked};
    double *dbls[] = {&state->xp_exp, &state->value6, &state->value12, &state->value13};
    for (int *v : ints) get_int_from_msg(msg, v);
    for (double *v : dbls) get_nb_from_msg(msg, v);
    state->received = 1;
}
