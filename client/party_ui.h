/* The party window: members, invitations, the loot rule and loot rolls. Main thread only. */
#pragma once

#include "k_network.h"
#include "k_network_msg.h"

struct PartyUiState {
    int in_party; /* the local player is in a party */
    int leader;   /* entity id of the party leader, -1 none */
    int local_eid; /* the local player, -1 none */
};

void party_ui_init(PartyUiState *party);                    /* not in a party, no leader, no local player */
void party_ui_set_local_eid(PartyUiState *party, int eid); /* after init: who "you" are in the member list */

/* Messages, each with its type taken. */
void party_ui_handle_invite(PartyUiState *party, NETW_MSG *msg);       /* MSG_PARTY_INVITE */
void party_ui_handle_disband(PartyUiState *party, NETW_MSG *msg);      /* MSG_PARTY_DISBAND */
void party_ui_handle_sync(PartyUiState *party, NETW_MSG *msg);         /* MSG_PARTY_UPDATE */
void party_ui_handle_loot_request(PartyUiState *party, NETW_MSG *msg); /* MSG_PARTY_LOOT_REQUEST */
void party_ui_handle_loot_result(PartyUiState *party, NETW_MSG *msg);  /* MSG_PARTY_LOOT_RESULT */
/* The invitation of a named player entity, and leaving the party; 0 when refused. */
int party_ui_invite_entity(PartyUiState *party, NETWORK *connection, int eid);
int party_ui_send_leave(PartyUiState *party, NETWORK *connection);
int party_ui_is_member(const PartyUiState *party, int eid); /* 1 when the entity is in the local party */
