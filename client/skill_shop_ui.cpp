/* The skill shop: the trainer shop (trainer_shop.h) over SkillShopUiState. */
#include "skill_shop_ui.h"

#include "trainer_shop.h"

// Gives the shared trainer shop code the message types, text keys and English wording it uses for
// skills; the record is a function-local static, built on the first call, so the returned
// reference stays valid for later calls.
template <> const TrainerShopKind &trainer_shop::kind_of<SkillShopUiState>() {
    static const TrainerShopKind kind = {
        "skill_shop_ui", "skills", MSG_SKILL_SHOP_BUY, MSG_SKILL_SHOP_CLOSE, "ui.win.skill_shop", "Skill Shop",
        "-- Available Skills --", "Skills this trainer teaches. Select one to see what it does and what it costs.",
        "Select a skill to see details",
        "Learn the selected skill. Greyed out when you already know it, cannot afford it, or do not meet its "
        "requirements.",
        true};
    return kind;
}

TRAINER_SHOP_PUBLIC_FUNCTIONS(skill_shop_ui, SkillShopUiState)
