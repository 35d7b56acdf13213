#!/usr/bin/env python3
"""Writes a small asset package for the asset audit with one fault of each category the audit
produces, and beside it what the audit must report. Standard library only.

usage: gen_audit_package.py OUT_DIR

OUT_DIR/assets/          the package
OUT_DIR/expected.txt     one finding per line: severity|category|kind|subject|ref|message
OUT_DIR/referenced.txt   every file of the package that something references (or the ignore
                         file hides), relative to the package
"""
import json
import os
import sys

out = sys.argv[1]
root = os.path.join(out, "assets")
referenced = []
expected = []


def put(rel, content=b"", ref=True):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content if isinstance(content, bytes) else content.encode())
    if ref:
        referenced.append(rel)


def put_json(rel, obj, ref=True):
    put(rel, json.dumps(obj), ref)


def expect(severity, category, kind, subject, ref, message):
    expected.append("|".join([severity, category, kind, subject, ref, message]))


PNG = b"\x89PNG not really"

# Weapons: one sound, one with strips, one whose folder is missing, one without walk strips.
put_json("weapons/sword.json", {"type": "weapon", "id": "sword", "sprite_base": "weapons/sword",
                                "sounds": {"attack": "sounds/swing.ogg", "hit": "sounds/hit.ogg"}})
put("weapons/sword/sword_walk_s.png", PNG)
put("icons/weapons/sword.png", PNG)
put("sounds/swing.ogg", b"ogg")
put("sounds/hit.ogg", b"ogg")
put_json("weapons/axe.json", {"type": "weapon", "id": "axe", "sprite_base": "weapons/axe",
                              "sounds": {"attack": "sounds/chop.ogg"}})
put("icons/weapons/axe.png", PNG)
expect("ERROR", "sprite-missing", "weapons", "axe", "weapons/axe",
       "sprite dir 'weapons/axe' missing — gen-ground-sprites or content fix")
expect("ERROR", "sound-missing", "weapons", "axe", "sounds/chop.ogg",
       "sound file 'sounds/chop.ogg' missing — fix the path or add the .ogg")
put_json("weapons/club.json", {"type": "weapon", "id": "club", "sprite_base": "weapons/club"})
put("weapons/club/club_s.png", PNG)
put("icons/weapons/club.png", PNG)
expect("ERROR", "sprite-missing", "weapons", "club", "weapons/club",
       "no 'club_walk_*.png' strips in 'weapons/club' — held weapon would render invisible "
       "(file prefix must match sprite_base's basename)")
put("weapons/old_notes.txt", "notes", ref=False)
expect("WARN", "orphan", "weapons", "orphan", "weapons/old_notes.txt",
       "no loader references this file — delete it or wire it up")

# Clothes: a tunic with bare strips, a cape without any folder.
put_json("clothes/man/tunic.json", {"type": "clothes", "id": "tunic", "slot": "chest"})
put("clothes/man/tunic/tunic_n.png", PNG)
put("icons/clothes/man/tunic.png", PNG)
put_json("clothes/man/cape.json", {"type": "clothes", "id": "cape", "slot": "chest"})
put("icons/clothes/man/cape.png", PNG)
expect("ERROR", "sprite-missing", "clothes", "cape", "clothes/man/cape",
       "no 'cape_walk_*.png' (or bare 'cape_*.png') strips under clothes/man/{cape,cape}/ — worn item would "
       "render the base-cloth fallback on its layer")
expect("ERROR", "sprite-missing", "clothes", "cape", "",
       "no sprite directory under clothes/{man,woman}/cape/")

# Potions, scrolls, arrows.
put_json("potions/heal.json", {"type": "potion", "id": "heal"})
put("potions/heal/heal.png", PNG)
put("icons/potions/heal.png", PNG)
put_json("potions/mana.json", {"type": "potion", "id": "mana"})
put("potions/mana/readme.txt", "no image yet")
put("icons/potions/mana.png", PNG)
expect("ERROR", "sprite-missing", "potions", "mana", "potions/mana", "sprite dir 'potions/mana' has zero .png files")
put_json("scrolls/recall.json", {"type": "scroll", "id": "recall"})
put("scrolls/recall/recall.png", PNG)
put("icons/scrolls/recall.png", PNG)
put_json("ammo/arrows/arrow.json", {"type": "arrow", "id": "arrow"})
put("icons/ammo/arrows/arrow.png", PNG)
put_json("ammo/arrows/bolt.json", {"type": "arrow", "id": "bolt"})
expect("INFO", "missing-icon", "arrows", "bolt", "icons/ammo/arrows/bolt.png",
       "icon 'icons/ammo/arrows/bolt.png' missing — run `python3 generate_icons.py` or add the PNG")

# Quests: a sound one in a subfolder, and one with every broken reference a quest can hold.
put_json("quests/act1/q1.json", {"id": "q1", "stages": [{"id": "s", "type": "collect", "target_id": "heal"},
                                                        {"id": "t", "type": "reach_location", "target_id": "x"}],
                                 "rewards": {"items": [{"item_id": "gold"}, {"item_id": "sword"}]}})
put_json("quests/q2.json", {"id": "q2", "prerequisite": "ghost",
                            "stages": [{"id": "find", "type": "collect", "target_id": "unobtainium"}],
                            "rewards": {"items": [{"item_id": "nosuch"}]}})
expect("ERROR", "broken-ref", "quests", "q2", "", "prerequisite quest 'ghost' not found")
expect("ERROR", "quest-target-missing", "quests", "q2", "", "stage 'find' (collect) target_id 'unobtainium' not found")
expect("ERROR", "broken-ref", "quests", "q2", "", "reward item 'nosuch' not found in any item def table")

# Dialogs: gotos to END, to an own node, to nowhere and to another dialog's node; quest actions.
put_json("dialogs/smith.json", {"id": "smith", "nodes": [
    {"id": "hi", "responses": [{"keyword": "bye", "goto": "END"}, {"keyword": "work", "goto_node": "job"},
                               {"keyword": "lost", "goto_node": "nowhere"},
                               {"keyword": "other", "goto_node": "inn_hi"}]},
    {"id": "job", "responses": [{"keyword": "ok", "goto": "END", "action": "start_quest:q1"},
                                {"keyword": "no", "goto": "END", "action": "give_quest:unknown_q"},
                                {"keyword": "maybe", "goto": "END", "action": "complete_quest:"}]}]})
put_json("dialogs/town/inn.json", {"id": "inn", "nodes": [{"id": "inn_hi", "responses": [{"keyword": "x"}]}]})
expect("ERROR", "dialog-goto-missing", "dialogs", "smith", "", "node 'hi' response 'lost' goto 'nowhere' not found")
expect("ERROR", "dialog-goto-missing", "dialogs", "smith", "", "node 'hi' response 'other' goto 'inn_hi' not found")
expect("ERROR", "dialog-action-quest-missing", "dialogs", "smith", "",
       "action 'give_quest' references unknown quest 'unknown_q'")

# A map chunk whose portal has no image; the door has its closed image.
put_json("maps/town/map.json", {"id": "town", "chunk_grid_w": 1, "chunk_grid_h": 1}, ref=False)
put_json("maps/town/0_0.json", {"magic": "KCHK", "format_version": 2, "map_objects": [
    {"id": "d", "type": 0, "tile_x": 1, "tile_y": 2, "sprite_path": "objects/door", "iso_dir": "s"},
    {"id": "p", "type": 1, "tile_x": 3, "tile_y": 4, "sprite_path": "objects/portal"},
    {"id": "n", "type": 1, "tile_x": 5, "tile_y": 6}]}, ref=False)
put("objects/door_closed_s.png", PNG, ref=False)
expect("ERROR", "map-object-missing", "maps", "town", "maps/town/0_0.json",
       "map_objects type=1 sprite_path 'objects/portal' iso_dir '' at tile (3,4): no matching PNG on disk")

# NPCs and enemies: a smith in good order, and a wolf with every broken reference a creature can hold.
put_json("npcs/smith.json", {"id": "smith", "dialog": "smith", "equipped_weapon": "sword",
                             "sprite_base": "npcs/smith_sprites", "shop": {"items": [{"item_id": "heal"}]},
                             "sounds": {"greet": "sounds/hit.ogg"}})
put("npcs/smith_sprites/smith_walk_s.png", PNG)
put_json("enemies/wolf.json", {"id": "wolf", "dialog": "howl", "equipped_weapon": "fang",
                               "equipped_clothes": {"chest": "tunic", "head": "pelt_hat"},
                               "shop": {"items": [{"item_id": "bone"}]},
                               "drop_table": [{"item_id": "heal", "drop_rate": 50}, {"item_id": "tail", "drop_rate": 5},
                                              {"item_id": "", "drop_rate": 1}],
                               "behavior": {"ranged_attacks": ["arrow", "spit"], "spells": ["Wind/gust", "Earth/quake"]},
                               "spell_shop": {"spells": [{"spell_id": "Fire/meteor"}]},
                               "skill_shop": {"skills": [{"skill_id": "dash"}, {"skill_id": "fly"}]},
                               "particle_emitters": ["spark", "fog"],
                               "sounds": {"growl": "sounds/growl.ogg"}})
expect("ERROR", "npc-dialog-missing", "enemies", "wolf", "",
       "dialog 'howl' not found — fix the field or add the dialog JSON")
expect("ERROR", "broken-ref", "enemies", "wolf", "", "equipped_weapon 'fang' not in weapon defs")
expect("ERROR", "broken-ref", "enemies", "wolf", "", "equipped_clothes[0]='pelt_hat' not in clothes defs")
expect("ERROR", "shop-item-missing", "enemies", "wolf", "", "shop item 'bone' not found in any item def table")
expect("ERROR", "loot-table-missing", "enemies", "wolf", "", "drop_table item 'tail' not found in any item def table")
expect("ERROR", "npc-ranged-arrow-missing", "enemies", "wolf", "", "ranged_attacks[1] 'spit' has no matching arrow_def")
expect("ERROR", "npc-spell-missing", "enemies", "wolf", "", "spells[1] 'Earth/quake' has no matching spell_def")
expect("ERROR", "spell-shop-missing", "enemies", "wolf", "", "spell_shop spell 'Fire/meteor' not found")
expect("ERROR", "skill-shop-missing", "enemies", "wolf", "", "skill_shop skill 'fly' not found")
expect("ERROR", "particle-emitter-missing", "enemies", "wolf", "",
       "particle_emitters[1] 'fog' has no matching assets/particles/<stem>.json")
expect("ERROR", "sound-missing", "enemies", "wolf", "sounds/growl.ogg",
       "sound file 'sounds/growl.ogg' missing — fix the path or add the .ogg")
put_json("quests/q3.json", {"id": "q3", "giver_npc": "smith", "turnin_npc": "hermit",
                            "stages": [{"id": "ask", "type": "talk_to", "target_id": "heal"},
                                       {"id": "hunt", "type": "kill", "target_id": "wolf"}]})
expect("ERROR", "broken-ref", "quests", "q3", "", "turnin_npc 'hermit' not found in NPC defs")
expect("ERROR", "quest-target-missing", "quests", "q3", "", "stage 'ask' (talk_to) target_id 'heal' not found")
put_json("maps/town/1_0.json", {"magic": "KCHK", "format_version": 2, "spawn_points": [
    {"type": "npc", "entity_id": "smith", "tile_x": 1, "tile_y": 1},
    {"type": "enemy", "entity_id": "bear", "tile_x": 2, "tile_y": 3},
    {"type": "enemy", "tile_x": 4, "tile_y": 5},
    {"type": "chest", "entity_id": "nothing"}]}, ref=False)
expect("ERROR", "spawn-entity-missing", "maps", "town", "maps/town/1_0.json",
       "spawn_points type 'enemy' entity_id 'bear' at tile (2,3) has no matching enemy/NPC def — silently-empty spawn")
expect("ERROR", "spawn-entity-missing", "maps", "town", "maps/town/1_0.json",
       "spawn_points type 'enemy' entity_id '(empty)' at tile (4,5) has no matching enemy/NPC def — silently-empty spawn")

# Spells: one with its folder, strip and a status effect whose icon and emitter are missing, one
# without a school, one without a folder or icon.
put_json("spells/Fire/fireball.json", {"id": "Fire/fireball", "sounds": {"cast": "sounds/hit.ogg"},
                                       "status_effect": {"effect_key": "burn", "particle_emitter_id": "smoke"}})
put("spells/Fire/fireball/fireball.png", PNG)
put("icons/spells/Fire/fireball.png", PNG)
expect("INFO", "missing-icon", "spells", "Fire/fireball", "icons/status/burn.png",
       "status icon 'icons/status/burn.png' missing — run `python3 generate_icons.py`")
expect("ERROR", "particle-emitter-missing", "spells", "Fire/fireball", "",
       "status_effect.particle_emitter_id 'smoke' has no matching assets/particles/<stem>.json")
put_json("spells/Ice/frost.json", {"id": "frost"}, ref=False)
expect("ERROR", "invalid-enum", "spells", "frost", "", "spell id 'frost' missing 'School/' prefix")
expect("WARN", "orphan", "spells", "orphan", "spells/Ice/frost.json",
       "no loader references this file — delete it or wire it up")
put_json("spells/Wind/gust.json", {"id": "Wind/gust"})
expect("ERROR", "sprite-missing", "spells", "Wind/gust", "spells/Wind/gust", "spell sprite dir 'spells/Wind/gust' missing")
expect("INFO", "missing-icon", "spells", "Wind/gust", "icons/spells/Wind/gust.png",
       "icon 'icons/spells/Wind/gust.png' missing — run `python3 generate_icons.py` or add the PNG")
put_json("particles/spark.json", {"id": "spark"})

# Skills: every key a skill file needs; one whose icon and impact sound are missing.
def skill(id, impact):
    return {"id": id, "name": id, "description": "", "skill_type": "active", "target_type": "self",
            "particle_emitter_id": "", "effect_type": "", "stat_modifier": "", "sound_activate": "sounds/hit.ogg",
            "sound_impact": impact, "icon_id": id, "required_level": 1, "stamina_cost": 1, "cooldown_ms": 1,
            "range_tiles": 1, "aoe_radius": 0, "effect_value": 0, "effect_duration_ms": 0, "modifier_value": 0}
put_json("skills/moves/dash.json", skill("dash", ""))
put("icons/skills/dash.png", PNG)
put_json("skills/moves/leap.json", skill("leap", "sounds/thud.ogg"))
expect("ERROR", "missing-icon", "skills", "leap", "icons/skills/leap.png",
       "skill icon 'icons/skills/leap.png' missing — run `python3 generate_icons.py` or add the PNG")
expect("ERROR", "sound-missing", "skills", "leap", "sounds/thud.ogg",
       "sound file 'sounds/thud.ogg' missing — fix the path or add the .ogg")

# Scrolls that teach what does not exist.
for sid, kind, target in (("tome_meteor", "learn_spell", "Fire/meteor"), ("manual_swim", "learn_skill", "swim"),
                          ("tome_fire", "learn_spell", "Fire/fireball")):
    put_json("scrolls/%s.json" % sid, {"type": "scroll", "id": sid, "scroll_type": kind, "target": target})
    put("scrolls/%s/%s.png" % (sid, sid), PNG)
    put("icons/scrolls/%s.png" % sid, PNG)
expect("ERROR", "broken-ref", "scrolls", "tome_meteor", "",
       "scroll target spell 'Fire/meteor' not found — fix target or add the spell")
expect("ERROR", "broken-ref", "scrolls", "manual_swim", "",
       "scroll target skill 'swim' not found — fix target or add the skill")

# Recipes and the dialog actions that teach skills and recipes.
put_json("recipes/brew.json", {"type": "recipe", "id": "brew", "inputs": [{"item_id": "heal", "count": 1},
                                                                         {"item_id": "herb", "count": 2}],
                               "output": {"type": "potion", "item_id": "elixir", "count": 1}})
expect("ERROR", "recipe-ref-missing", "recipes", "brew", "", "input item 'herb' not found in any item def table")
expect("ERROR", "recipe-ref-missing", "recipes", "brew", "", "output item 'elixir' not found in any item def table")
put_json("dialogs/trainer.json", {"id": "trainer", "nodes": [{"id": "hi", "responses": [
    {"keyword": "a", "action": "learn_skill:dash"}, {"keyword": "b", "action": "learn_skill_offer:fly"},
    {"keyword": "c", "action": "learn_recipe:brew"}, {"keyword": "d", "action": "learn_recipe:bake"}]}]})
expect("ERROR", "broken-ref", "dialogs", "trainer", "", "action 'learn_skill_offer' references unknown skill 'fly'")
expect("ERROR", "broken-ref", "dialogs", "trainer", "", "action 'learn_recipe' references unknown recipe 'bake'")

# Static objects placed on a map, and the music index.
put_json("objects/static/furniture/chair.json", {"object_id": "chair", "sprite_path": "objects/chair"}, ref=False)
put("objects/chair_s.png", PNG, ref=False)
put_json("maps/town/0_1.json", {"magic": "KCHK", "format_version": 2, "static_objects": [
    {"object_id": "chair", "tile_x": 1, "tile_y": 1, "iso_dir": "s"},
    {"object_id": "table", "tile_x": 2, "tile_y": 2},
    {"object_id": "chair", "tile_x": 3, "tile_y": 3, "iso_dir": "e"}]}, ref=False)
expect("ERROR", "map-object-missing", "maps", "town", "maps/town/0_1.json",
       "static_objects object_id 'table' at tile (2,2) has no matching assets/objects/static/<Dir>/table.json")
expect("ERROR", "map-object-missing", "maps", "town", "maps/town/0_1.json",
       "static_objects object_id 'chair' iso_dir 'e' at tile (3,3): neither objects/chair_e.png nor objects/chair.png "
       "exists")
put_json("musics/music_index.json", {"tracks": [{"id": 1, "name": "town", "asset": "musics/town.ogg"},
                                                {"id": 2, "name": "cave", "asset": "musics/cave.ogg"}]}, ref=False)
put("musics/town.ogg", b"ogg", ref=False)
expect("ERROR", "broken-ref", "musics", "cave", "musics/cave.ogg", "music track id 2 ('cave') asset 'musics/cave.ogg' missing")

# Orphans and the ignore file.
put("sounds/unused.ogg", b"ogg", ref=False)
expect("WARN", "orphan", "sounds", "orphan", "sounds/unused.ogg",
       "no loader references this file — delete it or wire it up")
put("sounds/ignored1.ogg", b"ogg")
with open(os.path.join(root, ".auditignore"), "w") as f:
    f.write("# generated sounds\n\nsounds/ignored*.ogg \t\r\n")

with open(os.path.join(out, "expected.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(sorted(expected)) + "\n")
with open(os.path.join(out, "referenced.txt"), "w", encoding="utf-8") as f:
    f.write("\n".join(sorted(referenced)) + "\n")
