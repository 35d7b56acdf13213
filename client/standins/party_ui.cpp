/* Least form of the party window: never in a party; invitations and leaving are refused. */
#include "party_ui.h"

// Replaces the whole record, so an entity id set earlier is lost; party_ui_set_local_eid has to
// come after this call.
void party_ui_init(PartyUiState *party) {
    if (party) *party = PartyUiState{0, -1, -1};
}

void party_ui_set_local_eid(PartyUiState *party, int eid) {
    if (party) party->local_eid = eid;
}

// This and the next four handlers leave the message unread and the party record unchanged.
void party_ui_handle_invite(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_disband(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_sync(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_loot_request(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_loot_result(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }

// Reports 0 without sending anything over the connection, so a null connection is accepted too.
int party_ui_invite_entity(PartyUiState *party, NETWORK *connection, int eid) {
    (void)party, (void)connection, (void)eid;
    return 0;
}

int party_ui_send_leave(PartyUiState *party, NETWORK *connection) {
    (void)party, (void)connection;
    return 0;
}

// The answer is 0 for every id, including the one stored as local_eid.
int party_ui_is_member(const PartyUiState *party, int eid) {
    (void)party, (void)eid;
    return 0;
}
