/* Least form of the party window: never in a party. */
#include "party_ui.h"

void party_ui_init(PartyUiState *party) {
    if (party) *party = PartyUiState{0, -1, -1};
}

void party_ui_set_local_eid(PartyUiState *party, int eid) {
    if (party) party->local_eid = eid;
}

void party_ui_handle_invite(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_disband(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_sync(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_loot_request(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
void party_ui_handle_loot_result(PartyUiState *party, NETW_MSG *msg) { (void)party, (void)msg; }
