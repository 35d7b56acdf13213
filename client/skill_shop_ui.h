/* The "Skill Shop": the spell shop's window (spell_shop_ui.h) over a trainer's offer of skills,
   each marked active or passive; messages MSG_SKILL_SHOP_OPEN, _BUY, _BUY_ACK and _CLOSE. Built by
   trainer_shop.h. The client program owns the record; the GUI context owns the window. Main
   thread only. */
#pragma once

#include "spell_shop_ui.h"

/* One skill of the offer: three strings, then eleven ints in the message's order. */
struct SkillShopEntry {
    char id[TRAINER_SHOP_ID_SIZE];
    char name[TRAINER_SHOP_NAME_SIZE];
    char description[TRAINER_SHOP_DESC_SIZE];
    int price;
    int level_req;
    int passive;        /* 1 passive skill */
    int learned;
    int stat_req[TRAINER_SHOP_STATS];
    int meets_reqs;
};

struct SkillShopUiState {
    K_GUI_CTX *ctx;
    ALLEGRO_FONT *font;
    int disp_w, disp_h;
    int open;
    int window;
    int gold_label, list, name_label, desc_label, price_label, req_label, status_label, placeholder, buy_button,
        close_button;
    int trainer_eid;
    int count;
    SkillShopEntry entries[TRAINER_SHOP_ENTRIES_MAX];
    int selected;
    int scroll;
    int gold;
    int player_level;
    int buy_index;
    int bought_index;
    int close_req;
    int rebuild;
};

void skill_shop_ui_init(SkillShopUiState *shop, K_GUI_CTX *ctx, ALLEGRO_FONT *font, int disp_w, int disp_h);
int skill_shop_ui_handle_open(SkillShopUiState *shop, NETW_MSG *msg);    /* MSG_SKILL_SHOP_OPEN, type taken */
int skill_shop_ui_handle_buy_ack(SkillShopUiState *shop, NETW_MSG *msg); /* MSG_SKILL_SHOP_BUY_ACK, type taken */
int skill_shop_ui_process_event(SkillShopUiState *shop, const ALLEGRO_EVENT *event);
void skill_shop_ui_send_pending(SkillShopUiState *shop, NETWORK *connection);
void skill_shop_ui_request_close(SkillShopUiState *shop);
void skill_shop_ui_set_display_size(SkillShopUiState *shop, int width, int height);
void skill_shop_ui_free(SkillShopUiState *shop);
void skill_shop_ui_build(SkillShopUiState *shop);
void skill_shop_ui_refresh_details(SkillShopUiState *shop);
void skill_shop_ui_row_text(const SkillShopUiState *shop, int index, char *out, size_t size);
