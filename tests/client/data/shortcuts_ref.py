#!/usr/bin/env python3
"""The factory file of the key bindings, written from the action
table alone: the comment line, "version 1", then "<action> <key> <mods>" for the 56 actions."""
import sys

SHIFT, CTRL = 1, 2
# (display name, key code, modifiers) in action order, as the action table has them.
ACTIONS = [
    ('Move Up', 23, 0), ('Move Down', 19, 0), ('Move Left', 1, 0), ('Move Right', 4, 0),
    ('Move Up-Left', 0, 0), ('Move Up-Right', 0, 0), ('Move Down-Left', 0, 0), ('Move Down-Right', 0, 0),
    ('Jump', 75, 0), ('Recenter Camera', 78, 0),
    ('Melee Attack', 6, 0), ('Toggle Weapon', 18, 0), ('Cycle Target', 64, 0), ('Cycle Target Back', 64, SHIFT),
    ('Use HP Potion', 22, 0), ('Use Mana Potion', 22, SHIFT), ('Cancel Target', 59, 0),
] + [('Hotbar %d' % n, 27 + n, 0) for n in range(1, 10)] + [
    ('Inventory', 9, 0), ('Stat Distribution', 16, 0), ('Spellbook', 11, 0), ('Skillbook', 12, 0),
    ('Quest Log', 10, 0), ('Chat', 67, 0), ('Shortcuts', 48, 0), ('Help', 56, 0), ('Close / Escape', 59, 0),
    ('Interact', 5, 0), ('Zoom In', 89, 0), ('Zoom Out', 88, 0), ('Smooth Height', 2, 0), ('Tile Picking', 47, 0),
    ('Entity Sprite', 54, 0), ('Reload Sprites', 55, 0), ('Mod Panel', 13, CTRL), ('Minimap', 13, 0),
    ('World Map', 13, SHIFT), ('Friends', 15, 0), ('Debug Overlay', 50, 0), ('Quest Compass', 8, 0),
    ('Hotbar', 2, SHIFT), ('Status Effects', 14, 0), ('Day/Night Wheel', 25, 0), ('Player HP/MP HUD', 21, 0),
    ('Chat Panel', 67, SHIFT), ('Invite to Party', 7, 0), ('Leave Party', 7, SHIFT), ('Crafting', 3, 0),
]
assert len(ACTIONS) == 56

out = ['# shortcuts.cfg \u2014 auto-generated, one line per action', 'version 1']
out += ['%d %d %d' % (i, key, mods) for i, (_, key, mods) in enumerate(ACTIONS)]
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
