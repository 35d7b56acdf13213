/* The names the entity drawing gives, without a display: an entity's shown name (a player's own,
   an NPC definition's, the last part of the sprite name, else "Player" or "Entity") and the label
   of a door, portal, stairs or chest (its lock, where it leads when that is another map, a chest
   opened or held to a level). */
#include <gtest/gtest.h>

#include <string>

#include "entity_draw.h"
#include "k_test_support.h"
#include "map.h"
#include "npc_def.h"
#include "session.h"
#include "state/entity_manager.h"

namespace {

// Checks the text that entity_display_name and interactive_object_label write into a caller's
// buffer, using tables of small records and the label expected for each. Names depend on the
// entity and on the NPC definitions loaded beforehand, labels on the object and on the current map
// in g_session. Both sources are global, so they are filled before the table runs. Null input and
// a short buffer are tried after the name table, and a null object after the label table.
TEST(EntityDisplayName, APlayersOwnNameThenTheNpcDefinitionsThenTheSpriteNamesLastPart) {
    ktest::TempDir dir;
    ktest::write_file(dir.file("smith.json"), R"({"id":"smith","display_name":"Old Smith"})");
    ASSERT_EQ(npc_defs_load_dir(dir.path().c_str(), 1), 1);
    struct Case {
        const char *what;
        int kind;
        const char *display_name, *npc_def_id, *name;
        const char *want;
    };
    // The rows follow the order of precedence, and each later source is reached only with the
    // earlier ones empty or not applicable. The second row sets display_name on an NPC to show
    // that this field counts for players alone.
    const Case cases[] = {
        {"a player's own name", ENTITY_KIND_PLAYER, "Aria", "smith", "players/man", "Aria"},
        {"an NPC's display name is not its own", ENTITY_KIND_NPC, "Aria", "smith", "npcs/smith", "Old Smith"},
        {"a player without one, by the definition", ENTITY_KIND_PLAYER, "", "smith", "players/man", "Old Smith"},
        {"an unknown definition: its id", ENTITY_KIND_NPC, "", "baker", "npcs/baker", "baker"},
        {"the sprite name's last part", ENTITY_KIND_MONSTER, "", "", "npcs/forest/wolf", "wolf"},
        {"a sprite name without a folder", ENTITY_KIND_MONSTER, "", "", "bandit", "bandit"},
        {"a nameless monster", ENTITY_KIND_MONSTER, "", "", "", "Entity"},
        {"a nameless player", ENTITY_KIND_PLAYER, "", "", "", "Player"},
    };
    for (const Case &c : cases) {
        // Zeroed, so fields that the case leaves out cannot supply a name.
        ClientEntity e{};
        e.kind = c.kind;
        snprintf(e.display_name, sizeof e.display_name, "%s", c.display_name);
        snprintf(e.npc_def_id, sizeof e.npc_def_id, "%s", c.npc_def_id);
        snprintf(e.name, sizeof e.name, "%s", c.name);
        // Filled beforehand, so a call that writes nothing fails the comparison instead of passing
        // on leftover bytes.
        char out[64] = "unchanged";
        entity_display_name(&e, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.what;
    }
    ClientEntity wolf{};
    snprintf(wolf.name, sizeof wolf.name, "%s", "npcs/forest/wolf");
    // Four bytes hold three characters and the terminator, so "wolf" becomes "wol"; the size
    // passed counts the terminator.
    char small[4] = "xyz";
    entity_display_name(&wolf, small, sizeof small);
    EXPECT_STREQ(small, "wol") << "cut to the buffer";
    char none[16];
    // A null entity still yields a terminated name, written over an uninitialised buffer.
    entity_display_name(nullptr, none, sizeof none);
    EXPECT_STREQ(none, "Entity");
    entity_display_name(&wolf, nullptr, 8); /* nothing to write into */
    npc_defs_load_dir(nullptr, 1);
}

// A zeroed object has no lock, target map, level or chest state, so each case adds just the
// property it is about.
MapObject object(int type) {
    MapObject o{};
    o.type = type;
    return o;
}

TEST(InteractiveObjectLabel, ByTypeStateAndWhereItLeads) {
    // Labels compare an object's target with this name: "village" counts as here and adds nothing,
    // while "cave" is appended after an arrow.
    snprintf(g_session.map_name, sizeof g_session.map_name, "%s", "village");
    struct Case {
        const char *what;
        MapObject o;
        const char *want;
    };
    MapObject locked = object(MAP_OBJECT_DOOR), unlocked = object(MAP_OBJECT_DOOR);
    snprintf(locked.lock_item_id, sizeof locked.lock_item_id, "%s", "iron-key");
    // The copy keeps its lock item, so the missing "(locked)" must come from the unlocked flag and
    // not from an empty lock.
    unlocked = locked, unlocked.unlocked = 1;
    MapObject portal = object(MAP_OBJECT_PORTAL), home = object(MAP_OBJECT_STAIRS_UP), down = object(MAP_OBJECT_STAIRS_DOWN);
    snprintf(portal.target_map, sizeof portal.target_map, "%s", "cave");
    snprintf(home.target_map, sizeof home.target_map, "%s", "village");
    MapObject opened = object(MAP_OBJECT_CHEST), guarded = object(MAP_OBJECT_CHEST), both = object(MAP_OBJECT_CHEST);
    opened.chest_state = MAP_CHEST_OPENED;
    MapObject other_state = object(MAP_OBJECT_CHEST);
    // A state that is neither zero nor the opened one shows that the label tests for
    // MAP_CHEST_OPENED and not for any non-zero value.
    other_state.chest_state = 2;
    guarded.required_level = 5;
    // Both suffixes apply to this chest, which fixes their order: the state first, then the level.
    both.chest_state = MAP_CHEST_OPENED, both.required_level = 12;
    MapObject door_to = object(MAP_OBJECT_DOOR), chest_to = object(MAP_OBJECT_CHEST);
    // Doors and chests get a foreign target too, to show that the arrow is not added for them even
    // when the field is set.
    snprintf(door_to.target_map, sizeof door_to.target_map, "%s", "cave");
    snprintf(chest_to.target_map, sizeof chest_to.target_map, "%s", "cave");
    const Case cases[] = {
        {"a door", object(MAP_OBJECT_DOOR), "Door"},
        {"a locked door", locked, "Door (locked)"},
        {"a door once unlocked", unlocked, "Door"},
        {"a door names no map", door_to, "Door"},
        {"a portal to another map", portal, "Portal \u2192 cave"},
        {"stairs up on this map", home, "Stairs up"},
        {"stairs down nowhere", down, "Stairs down"},
        {"a chest", object(MAP_OBJECT_CHEST), "Chest"},
        {"an opened chest", opened, "Chest (opened)"},
        {"a chest in another state", other_state, "Chest"},
        {"a chest for level 5", guarded, "Chest (level 5+)"},
        {"an opened chest for level 12", both, "Chest (opened) (level 12+)"},
        {"a chest names no map", chest_to, "Chest"},
        {"a landmark", object(MAP_OBJECT_LANDMARK), "Object"},
        {"an unknown type", object(17), "Object"},
    };
    for (const Case &c : cases) {
        char out[128] = "unchanged";
        interactive_object_label(&c.o, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.what;
    }
    char out[16];
    interactive_object_label(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "Object");
    // The session outlives this test, so the map name is emptied again.
    g_session.map_name[0] = '\0';
}

}  // namespace
