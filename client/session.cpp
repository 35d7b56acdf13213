/*
 * Holds the one process-wide session record and the steps that return it to its defaults, set its
 * map name and wipe its password.
 */
#include "session.h"

#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

ClientSession g_session = {"", SESSION_DEFAULT_PORT, nullptr, "assets", "", "", "", -1, 0, 0, nullptr, 0, 0};

// The connection and manifest pointers are only dropped here, not closed or freed, so their owner
// has to release them first.
void client_session_reset(ClientSession *session) {
    if (!session) return;
    client_session_forget_password(session);
    *session = ClientSession{};
    snprintf(session->port, sizeof session->port, "%s", SESSION_DEFAULT_PORT);
    snprintf(session->asset_root, sizeof session->asset_root, "%s", "assets");
    session->local_eid = -1;
}

void client_session_set_map(ClientSession *session, const char *name) {
    if (!session) return;
    snprintf(session->map_name, sizeof session->map_name, "%s", name ? name : "");
}

void client_session_forget_password(ClientSession *session) {
    if (!session) return;
    /* A plain memset before the record is reused may be optimised away. */
    OPENSSL_cleanse(session->password, sizeof session->password);
}
