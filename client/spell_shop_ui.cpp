/* The spell shop: the trainer shop (trainer_shop.h) over SpellShopUiState. */
#include "spell_shop_ui.h"

#include "trainer_shop.h"

// Binds the shared trainer shop code to the spell offer. The specialisation supplies the message
// types and window texts, and must stand before the macro, because C++ requires it to be declared
// before its first use.
template <> const TrainerShopKind &trainer_shop::kind_of<SpellShopUiState>() {
    static const TrainerShopKind kind = {
        "spell_shop_ui", "spells", MSG_SPELL_SHOP_BUY, MSG_SPELL_SHOP_CLOSE, "ui.win.spell_shop", "Spell Shop",
        "-- Available Spells --", "Spells this trainer teaches. Select one to see its school, cost and damage.",
        "Select a spell to see details",
        "Learn the selected spell. Greyed out when you already know it, cannot afford it, or do not meet its "
        "requirements.",
        false};
    return kind;
}

TRAINER_SHOP_PUBLIC_FUNCTIONS(spell_shop_ui, SpellShopUiState)
