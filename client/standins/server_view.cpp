/* Least form of the server rules record: the built-in defaults. */
#include "server_view.h"

ServerViewState g_server_view;

void server_view_init(ServerViewState *state) {
    if (!state) return;
    *state = ServerViewState{0, 100, 40, 1.8, 5, 2, static_cast<double>(0.85f), 10, 6, 100, 200, 5.0, 5.0};
}
