#!/usr/bin/env python3
"""Writes the game's asset package and the client's seed configuration into a folder, from the
package's file formats. Standard library and PIL (python3-pil: the pictures of iso_art.py), plus
oggenc (vorbis-tools) for the OGG music and sounds and the fonts of fonts-dejavu-core and
fonts-dejavu-extra. The texts (locale tables, guide pages) are
in scripts/package/; the English of the client's own keys comes from its code. The output is the same on every run.

usage: gen_asset_package.py OUT_DIR

OUT_DIR/assets/                 the package the client reads ("assets" below its working folder)
OUT_DIR/config/client.default.json  the seed configuration (every key at its default)
OUT_DIR/docs/                   the player guide pages the guide window reads
OUT_DIR/asset_manifest.tsv      "<path>\t<sha256>\t<size>" for every file of assets/ but the map
                                chunks, in byte order of the paths

Run the client with OUT_DIR as its working folder.
"""
import hashlib
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "shared", "data"))
import gen_chunks  # noqa: E402  (the chunk file writer)
try:
    import iso_art  # noqa: E402  (the pictures of what stands in the world, beside this script)
except ImportError as e:  # PIL missing: this interpreter does not see python3-pil
    raise SystemExit("gen_asset_package: %s; the pictures need PIL (Debian's python3-pil, for %s)" % (e, sys.executable))
import locale_keys  # noqa: E402  (the client's keys and their English, beside this script)

FACINGS = ["n", "ne", "e", "se", "s", "sw", "w", "nw"]
STRIP_MAGIC = 211282
TILE_W, TILE_H = 66, 34
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
UI_FONT_FILE = "DejaVuSansCondensed.ttf"
UI_FONT = "fonts/DejaVuSansCondensed.ttf"
TEXT_DIR = os.path.join(HERE, "package")  # the package's texts: locale tables and the guide pages
GUIDE_PAGES = ("player-guide.md", "player-guide.fr.md", "keybindings.md", "STORY.md")
CHUNK_RE = re.compile(r"^maps/[^/]+/\d+_\d+\.json$")

OUT = None  # the package root


def path_of(rel):
    p = os.path.join(OUT, "assets", rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    return p


def write_json(rel, obj):
    with open(path_of(rel), "w", encoding="utf-8") as f:
        json.dump(obj, f, indent=2, ensure_ascii=False)
        f.write("\n")


# ---------------------------------------------------------------------------------------------
# Pictures: an RGBA canvas and a PNG writer

class Canvas:
    def __init__(self, w, h, rgba=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = bytearray(bytes(rgba) * (w * h))

    def put(self, x, y, rgba):
        if 0 <= x < self.w and 0 <= y < self.h:
            i = 4 * (y * self.w + x)
            self.px[i:i + 4] = bytes(rgba)

    def rect(self, x0, y0, x1, y1, rgba):
        x0, x1 = max(0, x0), min(self.w, x1)
        if x0 >= x1:
            return
        row = bytes(rgba) * (x1 - x0)
        for y in range(max(0, y0), min(self.h, y1)):
            i = 4 * (y * self.w + x0)
            self.px[i:i + len(row)] = row

    def disc(self, cx, cy, r, rgba):
        for y in range(int(cy - r), int(cy + r) + 1):
            for x in range(int(cx - r), int(cx + r) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.put(x, y, rgba)

    def diamond(self, ox, oy, w, h, colour_at):
        """The tile diamond inscribed in w by h at (ox, oy); colour_at(x, y) gives each pixel."""
        hw, hh = w / 2.0, h / 2.0
        for y in range(h):
            for x in range(w):
                if abs(x + 0.5 - hw) / hw + abs(y + 0.5 - hh) / hh <= 1.0:
                    self.put(ox + x, oy + y, colour_at(x, y))

    def gradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = tuple(int(top[k] + (bottom[k] - top[k]) * t) for k in range(3)) + (255,)
            self.rect(0, y, self.w, y + 1, c)

    def png(self):
        raw = b"".join(b"\x00" + bytes(self.px[4 * y * self.w:4 * (y + 1) * self.w]) for y in range(self.h))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

    def save(self, rel):
        with open(path_of(rel), "wb") as f:
            f.write(self.png())


def shade(rgb, k):
    return tuple(max(0, min(255, int(c * k))) for c in rgb[:3]) + (255,)


def backdrop(rel, w, h, top, bottom, accent):
    c = Canvas(w, h)
    c.gradient(top, bottom)
    # A row of hills and a village silhouette, so that the picture is not a flat gradient.
    for x in range(w):
        ridge = int(h * 0.62 + math.sin(x / w * 9.0) * h * 0.05 + math.sin(x / w * 23.0) * h * 0.015)
        c.rect(x, ridge, x + 1, h, shade(accent, 0.55 + 0.1 * math.sin(x / 37.0)))
    for i in range(7):
        hx = int(w * (0.18 + 0.1 * i))
        hy = int(h * 0.6)
        c.rect(hx, hy - 40, hx + 46, hy, (58, 44, 36, 255))
        for k in range(24):
            c.rect(hx - 4 + k, hy - 40 - k, hx + 50 - k, hy - 39 - k, (110, 40, 30, 255))
    c.save(rel)


def tile(rel, base, variant):
    c = Canvas(TILE_W, TILE_H)

    def colour(x, y):
        n = (x * 7 + y * 13 + variant * 5) % 11
        return shade(base, 0.85 + n * 0.025)

    c.diamond(0, 0, TILE_W, TILE_H, colour)
    c.save(rel)


def icon(rel, rgb, shape):
    c = Canvas(32, 32)
    c.rect(1, 1, 31, 31, (40, 34, 28, 255))
    if shape == "disc":
        c.disc(15.5, 15.5, 11, shade(rgb, 1.0))
        c.disc(12, 12, 4, shade(rgb, 1.4))
    elif shape == "bar":
        for i in range(22):
            c.rect(5 + i, 25 - i, 8 + i, 28 - i, shade(rgb, 1.0))
    else:
        c.diamond(4, 8, 24, 16, lambda x, y: shade(rgb, 0.8 + (x + y) % 5 * 0.08))
    c.save(rel)


def sprite(rel, w, h, rgb):
    """A single picture (a prop, an item sprite, a map object)."""
    c = Canvas(w, h)
    c.disc(w / 2.0, h * 0.4, min(w, h) * 0.35, shade(rgb, 1.0))
    c.rect(int(w * 0.42), int(h * 0.6), int(w * 0.58), h - 2, (90, 60, 35, 255))
    c.save(rel)


# ---------------------------------------------------------------------------------------------
# Sprite strips: per facing one PNG with the frames side by side and its description file

ANIMATIONS = [("walk", 4), ("stop", 1), ("attack", 3), ("death", 3)]
FRAME_MS = {"walk": 130, "stop": 600, "attack": 110, "death": 180}
FIGURE = ((48, 64), (24, 60))          # a standing character: frame size, feet
FALLEN = ((96, 72), (48, 60))          # a death, lying at full length
BEAST = ((72, 56), (36, 46))           # a wolf


def write_picture(rel, image, hot, frame_ms=0):
    """One picture and its description file: a strip of one frame with its hotspot."""
    iso_art.save(image, path_of(rel + ".png"))
    with open(path_of(rel + ".txt"), "w") as fh:
        fh.write(iso_art.frame_file([(image.width, image.height, hot[0], hot[1], frame_ms)], STRIP_MAGIC))


def strip_set(folder, prefix, what, frames, anim, size, anchor):
    """The eight facings of one animation: <folder>/<prefix>_<facing>.png and .txt."""
    from PIL import Image
    (w, h), (ax, ay) = size, anchor
    for f, word in enumerate(FACINGS):
        strip = Image.new("RGBA", (w * frames, h), (0, 0, 0, 0))
        for i in range(frames):
            strip.paste(iso_art.character_frame(what, anim, i, frames, f, size, anchor), (i * w, 0))
        iso_art.save(strip, path_of("%s/%s_%s.png" % (folder, prefix, word)))
        with open(path_of("%s/%s_%s.txt" % (folder, prefix, word)), "w") as fh:
            fh.write(iso_art.frame_file([(w, h, ax, ay, FRAME_MS[anim])] * frames, STRIP_MAGIC))


def character(folder, base, what, animations=ANIMATIONS, figure=FIGURE, fallen=FALLEN):
    for anim, frames in animations:
        size, anchor = fallen if anim == "death" else figure
        strip_set(folder, "%s_%s" % (base, anim), what, frames, anim, size, anchor)


# ---------------------------------------------------------------------------------------------
# Sounds

def tone_samples(seconds, freqs, rate=22050, volume=0.35, fade=0.02):
    n = int(seconds * rate)
    out = bytearray()
    for i in range(n):
        t = i / rate
        env = min(1.0, t / fade, (seconds - t) / fade)
        v = sum(math.sin(2 * math.pi * f * t) for f in freqs) / len(freqs)
        out += struct.pack("<h", int(max(-1.0, min(1.0, v * volume * env)) * 32767))
    return bytes(out)


def write_wav(path, samples, rate=22050):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(samples)


def sound(rel, seconds, freqs):
    write_wav(path_of(rel), tone_samples(seconds, freqs))


def music_ogg(rel, seconds, freqs):
    """An OGG track through oggenc; False when the tool is missing."""
    oggenc = shutil.which("oggenc")
    if not oggenc:
        print("gen_asset_package: oggenc not found (vorbis-tools): %s not written" % rel, file=sys.stderr)
        return False
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "track.wav")
        write_wav(src, tone_samples(seconds, freqs, volume=0.25, fade=0.5))
        # A fixed stream serial number keeps the file the same from run to run.
        subprocess.run([oggenc, "-Q", "-s", "1", "-q", "1", "-o", path_of(rel), src], check=True)
    return True


# ---------------------------------------------------------------------------------------------
# Content

def fonts():
    """The interface font, DejaVu Sans Condensed (fonts-dejavu-extra): it draws every character
    the client and its two languages use (the lock of the bag's locked cells is drawn as a shape)
    and is narrow enough for the labels of the windows' fixed widths; DejaVu Serif Bold stands in
    for the fallback font the client loads when a locale names none."""
    for src, rel in ((UI_FONT_FILE, UI_FONT), ("DejaVuSerif-Bold.ttf", "fonts/BlackCastleMF.ttf")):
        shutil.copyfile(os.path.join(FONT_DIR, src), path_of(rel))


def read_text_source(rel):
    with open(os.path.join(TEXT_DIR, rel), encoding="utf-8") as f:
        return f.read()


def text_table(rel):
    """A locale table of scripts/package/ without its "_doc" note."""
    table = json.loads(read_text_source(rel))
    table.pop("_doc", None)
    return table


def locales():
    """English: the text the client's code gives each key it looks up (scripts/locale_keys.py),
    then the keys the server sends and the package's definition names (scripts/package/locale/
    en.json). French and German: every one of those keys (scripts/package/locale/fr.json and
    de.json)."""
    code_keys, _ = locale_keys.client_keys()
    en = {"_meta": {"lang_name": "English", "font": UI_FONT, "plural_rule": "n != 1", "nplurals": 2}}
    en.update(sorted((k, v) for k, v in code_keys.items() if v is not None))
    extra = text_table("locale/en.json")
    clash = sorted(k for k in extra if k in code_keys)
    if clash:
        raise SystemExit("gen_asset_package: locale/en.json repeats keys whose English the code holds: %s" % clash)
    en.update(sorted(extra.items()))
    fr = {"_meta": {"lang_name": "Fran\u00e7ais", "font": UI_FONT, "plural_rule": "n > 1", "nplurals": 2}}
    fr.update(sorted(text_table("locale/fr.json").items()))
    de = {"_meta": {"lang_name": "Deutsch", "font": UI_FONT, "plural_rule": "n != 1", "nplurals": 2}}
    de.update(sorted(text_table("locale/de.json").items()))
    write_json("locale/en.json", en)
    write_json("locale/fr.json", fr)
    write_json("locale/de.json", de)


def guide_pages():
    """The player guide of docs/ (scripts/package/docs/): the guide in English and in French, the
    key reference and the story, the four pages the guide window knows."""
    docs = os.path.join(OUT, "docs")
    shutil.rmtree(docs, ignore_errors=True)
    os.makedirs(docs)
    for name in GUIDE_PAGES:
        with open(os.path.join(docs, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(read_text_source("docs/" + name))


def pictures():
    backdrop("images/loading_screen.png", 1280, 720, (28, 24, 40), (120, 80, 60), (60, 90, 50))
    backdrop("images/login_screen.png", 1280, 720, (40, 50, 90), (200, 150, 110), (50, 80, 45))
    backdrop("intro/arrival.png", 640, 360, (20, 30, 60), (150, 110, 90), (40, 70, 40))
    backdrop("intro/village.png", 640, 360, (90, 120, 170), (220, 200, 160), (70, 110, 60))
    write_json("intro/story.json", {"pages": [
        {"key": "arrival", "title": "Arrival",
         "body": "You reach the edge of Kestova at dusk.\nThe road behind you is long; the village ahead is quiet.",
         "image": "intro/arrival.png"},
        {"key": "village", "title": "The Village",
         "body": "Elder Marn waits by the well.\n\nSpeak with him before the wolves come down from the hills.",
         "image": "intro/village.png"},
        {"key": "begin", "title": "Your Story", "body": "Choose who you are, and step into the world."},
    ]})


def terrain():
    for i, (name, rgb) in enumerate((("grass", (70, 140, 60)), ("dirt", (140, 105, 70)),
                                     ("stone", (130, 130, 135)), ("water", (50, 90, 170)))):
        tile("tiles/%s.png" % name, rgb, i)
    c = Canvas(TILE_W, TILE_H)
    for k in range(6):
        c.disc(14 + k * 7, 12 + (k % 3) * 4, 2, (230, 200, 60, 255))
    c.save("tiles/overlay_flowers.png")
    frames = 4
    c = Canvas(TILE_W * frames, TILE_H)
    for i in range(frames):
        c.diamond(i * TILE_W, 0, TILE_W, TILE_H, lambda x, y, i=i: shade((50, 90, 170), 0.85 + ((x + y + 3 * i) % 8) * 0.03))
    c.save("tiles/water_anim.png")
    write_json("tiles/animated_tiles.json", [{"tile_id": 3, "asset": "tiles/water_anim.png", "frame_count": frames,
                                              "frame_ms": 250}])


def sounds():
    # The fixed sounds of every fight: a blow, a miss, a death, an arrow's hit and miss.
    for rel, secs, freqs in (("sounds/default_hit.ogg", 0.15, [180, 240]), ("sounds/default_swing.ogg", 0.2, [660, 990]),
                             ("sounds/default_death.ogg", 0.6, [196, 147]),
                             ("sounds/default_arrow_hit.ogg", 0.15, [300, 420]),
                             ("sounds/default_arrow_miss.ogg", 0.2, [1200, 900])):
        music_ogg(rel, secs, freqs)
    for rel, secs, freqs in (("sounds/sword_swing.wav", 0.2, [660, 990]), ("sounds/hit_flesh.wav", 0.15, [180, 240]),
                             ("sounds/bow_release.wav", 0.2, [880]), ("sounds/fire_cast.wav", 0.4, [330, 495]),
                             ("sounds/fire_impact.wav", 0.3, [150, 220]), ("sounds/heal_cast.wav", 0.4, [523, 659, 784]),
                             ("sounds/power_strike.wav", 0.25, [220, 330]), ("sounds/wolf_bite.wav", 0.2, [300, 310]),
                             ("sounds/elder_greet.wav", 0.5, [392, 494])):
        sound(rel, secs, freqs)


def music():
    sound("musics/village.wav", 3.0, [262, 330, 392])
    tracks = [{"id": 0, "name": "(default)", "asset": ""}, {"id": 2, "name": "Village", "asset": "musics/village.wav"}]
    if music_ogg("musics/Menu.ogg", 4.0, [220, 277, 330]):
        tracks.insert(1, {"id": 1, "name": "Menu", "asset": "musics/Menu.ogg"})
    write_json("musics/music_index.json", {"tracks": tracks})


def players():
    character("players/man", "player", ("body", "man"))
    write_json("players/man/type.json", {"display_name": "Man"})


# (id, name, slot, how it is drawn, icon colour): the village's everyday clothes, which the crowd
# wears, and the knight's tabard and helm, which only the player does.
CLOTHES = (
    ("base-cloth", "Plain Clothes", "chest", {"chest": (164, 146, 112), "legs": (96, 80, 60)}, (164, 146, 112)),
    ("leather-cap", "Leather Cap", "head", {"head": (130, 80, 40), "hat": "cap"}, (130, 80, 40)),
    ("red-tunic", "Red Tunic", "chest", {"chest": (160, 52, 44), "legs": (84, 70, 56)}, (160, 52, 44)),
    ("green-tunic", "Green Tunic", "chest", {"chest": (64, 118, 60), "legs": (90, 76, 58)}, (64, 118, 60)),
    ("brown-jerkin", "Brown Jerkin", "chest", {"chest": (120, 84, 54), "legs": (70, 66, 60)}, (120, 84, 54)),
    ("straw-hat", "Straw Hat", "head", {"head": (214, 184, 100), "hat": "straw"}, (214, 184, 100)),
    ("wool-hood", "Wool Hood", "head", {"head": (96, 100, 120), "hat": "hood"}, (96, 100, 120)),
    ("knight-tabard", "Knight's Tabard", "chest", {"chest": (44, 78, 160), "trim": (236, 236, 236),
                                                   "sleeve": (160, 162, 170), "legs": (64, 64, 82)}, (44, 78, 160)),
    ("iron-helm", "Iron Helm", "head", {"head": (170, 174, 184), "hat": "helm", "plume": (200, 40, 40)},
     (170, 174, 184)),
)


def items():
    # Weapons: the held weapon is drawn from strips named after the last part of sprite_base.
    for wid, name, wtype, rgb, stats, snd in (
            ("short-sword", "Short Sword", "sword", (200, 200, 210),
             {"damage_min": 3, "damage_max": 6, "attack_speed_ms": 800},
             {"attack": "sounds/sword_swing.wav", "hit": "sounds/hit_flesh.wav"}),
            ("hunting-bow", "Hunting Bow", "bow", (150, 100, 50),
             {"damage_min": 2, "damage_max": 5, "attack_speed_ms": 1000, "projectile_speed": 9},
             {"attack": "sounds/bow_release.wav"})):
        write_json("weapons/%s.json" % wid, {"type": "weapon", "id": wid, "display_name": name, "weapon_type": wtype,
                                             "base_price": 25, "sprite_base": "weapons/" + wid, "stats": stats,
                                             "sounds": snd, "level_required": 1, "requirements": {"str": 4}})
        character("weapons/" + wid, wid, ("weapon", wtype))
        icon("icons/weapons/%s.png" % wid, rgb, "bar")

    # Clothes: one folder per body type; the base cloth is what a character wears beneath when the
    # clothes it has on have no pictures. Each is drawn on the body's pose, frame by frame.
    for cid, name, slot, look, rgb in CLOTHES:
        write_json("clothes/man/%s.json" % cid, {"type": "clothes", "id": cid, "display_name": name,
                                                 "clothes_slot": slot, "base_price": 8,
                                                 "stats": {"defense": 1, "magic_defense": 0, "weight": 0.5}})
        character("clothes/man/" + cid, cid, ("clothes", look))
        icon("icons/clothes/man/%s.png" % cid, rgb, "diamond")
        icon("icons/clothes/%s.png" % cid, rgb, "diamond")  # the trade window's, which names no body type

    for aid, name, atype, bonus, rgb in (("wooden-arrow", "Wooden Arrow", "normal", 1, (170, 140, 90)),
                                         ("fire-arrow", "Fire Arrow", "fire", 3, (230, 100, 40))):
        write_json("ammo/arrows/%s.json" % aid, {"type": "arrow", "id": aid, "display_name": name, "arrow_type": atype,
                                                 "damage_bonus": bonus, "base_price": bonus})
        icon("icons/ammo/arrows/%s.png" % aid, rgb, "bar")

    for pid, name, desc, ptype, value, rgb in (
            ("minor-health-potion", "Minor Health Potion", "Restores a little health.", "hp_restore", 25, (200, 40, 40)),
            ("minor-mana-potion", "Minor Mana Potion", "Restores a little mana.", "mana_restore", 20, (40, 70, 210))):
        write_json("potions/%s.json" % pid, {
            "type": "potion", "id": pid, "display_name": name, "description": desc, "potion_type": ptype,
            "stats": {"effect_value": value, "cooldown_sec": 5}, "base_price": 15})
        sprite("potions/%s/%s.png" % (pid, pid), 24, 24, rgb)
        icon("icons/potions/%s.png" % pid, rgb, "disc")

    for sid, body in (("scroll-of-fireball", {"display_name": "Scroll of Fireball", "scroll_type": "learn_spell",
                                              "target": "Fire/fireball", "base_price": 60}),
                      ("healing-herb", {"display_name": "Healing Herb", "scroll_type": "material", "base_price": 2})):
        write_json("scrolls/%s.json" % sid, dict({"type": "scroll", "id": sid}, **body))
        sprite("scrolls/%s/%s.png" % (sid, sid), 24, 24, (220, 200, 150))
        icon("icons/scrolls/%s.png" % sid, (220, 200, 150), "diamond")


def inventory_assets():
    """What the character window and its messages read besides the items above: an axe and a
    training dagger to wield, the gold icon, and the sound effects of a pickup, a drunk potion and
    a read scroll."""
    write_json("weapons/hand-axe.json", {"type": "weapon", "id": "hand-axe", "display_name": "Hand Axe",
                                         "weapon_type": "axe", "base_price": 30, "sprite_base": "weapons/hand-axe",
                                         "stats": {"damage_min": 4, "damage_max": 8, "attack_speed_ms": 1100},
                                         "sounds": {"attack": "sounds/sword_swing.wav"}, "level_required": 2,
                                         "requirements": {"str": 6}})
    character("weapons/hand-axe", "hand-axe", ("weapon", "axe"))
    icon("icons/weapons/hand-axe.png", (150, 150, 160), "bar")
    # The practice yard's dagger, which the tutorial hands the player and asks to be equipped.
    write_json("weapons/training-dagger.json", {"type": "weapon", "id": "training-dagger",
                                                "display_name": "Training Dagger", "weapon_type": "dagger",
                                                "base_price": 6, "sprite_base": "weapons/training-dagger",
                                                "stats": {"damage_min": 2, "damage_max": 4, "attack_speed_ms": 700},
                                                "sounds": {"attack": "sounds/sword_swing.wav"}, "level_required": 1})
    character("weapons/training-dagger", "training-dagger", ("weapon", "dagger"))
    icon("icons/weapons/training-dagger.png", (176, 178, 186), "bar")
    icon("icons/gold.png", (230, 190, 40), "disc")
    for rel, secs, freqs in (("sounds/default_pickup.ogg", 0.3, [880, 1320]),
                             ("sounds/default_potion.ogg", 0.4, [440, 550]),
                             ("sounds/default_spell.ogg", 0.4, [330, 660])):
        music_ogg(rel, secs, freqs)
def ground_sprite(folder, prefix, rgb, shape):
    """An item lying on the ground: one 24 by 16 frame of facing "n", anchored at its centre."""
    c = Canvas(24, 16)
    if shape == "disc":
        c.disc(11.5, 8, 6, shade(rgb, 1.0))
        c.disc(9.5, 6, 2, shade(rgb, 1.4))
    elif shape == "bar":
        for i in range(16):
            c.rect(4 + i, 12 - i // 2, 7 + i, 14 - i // 2, shade(rgb, 1.0))
    else:
        c.diamond(2, 2, 20, 12, lambda x, y: shade(rgb, 0.8 + (x + y) % 4 * 0.08))
    c.save("%s/%s_ground_n.png" % (folder, prefix))
    with open(path_of("%s/%s_ground_n.txt" % (folder, prefix)), "w") as fh:
        fh.write("%d\n24 16 0\n12 8 0 0 0\n" % STRIP_MAGIC)


def ground_sprites():
    """The generic ground picture of each item type, and one item's own."""
    for name, rgb, shape in (("generic-none", (150, 150, 150), "diamond"), ("generic-weapon", (200, 200, 210), "bar"),
                             ("generic-clothes", (120, 110, 90), "diamond"), ("generic-potion", (120, 60, 160), "disc"),
                             ("generic-scroll", (220, 200, 150), "diamond"), ("gold", (240, 200, 40), "disc")):
        ground_sprite("items/" + name, name, rgb, shape)
    # Every item's own, in the folder the client looks in for its type (arrows: "items").
    for folder, ids, rgb, shape in (("weapons", ("short-sword", "hunting-bow", "hand-axe", "training-dagger"),
                                     (200, 200, 210), "bar"),
                                    ("clothes", [c[0] for c in CLOTHES], None, "diamond"),
                                    ("potions", ("minor-health-potion",), (200, 40, 40), "disc"),
                                    ("potions", ("minor-mana-potion",), (40, 70, 210), "disc"),
                                    ("scrolls", ("scroll-of-fireball", "healing-herb"), (220, 200, 150), "diamond"),
                                    ("items", ("wooden-arrow", "fire-arrow"), (170, 140, 90), "bar")):
        for i in ids:
            colour = rgb or next(c[4] for c in CLOTHES if c[0] == i)
            ground_sprite("%s/%s" % (folder, i), i, colour, shape)


def magic():
    for sid, body, rgb in (
            ("Fire/fireball", {
                "display_name": "Fireball", "description": "A ball of fire that sets its target alight.",
                "school": "fire", "target_type": "enemy",
                "stats": {"damage_min": 8, "damage_max": 14, "mana_cost": 10, "cast_time": 0.8, "cooldown": 2,
                          "range": 7, "is_projectile": True, "projectile_speed": 10, "level_required": 1},
                "sounds": {"cast": "sounds/fire_cast.wav", "impact": "sounds/fire_impact.wav"},
                "status_effect": {"effect_key": "burning", "class": "debuff", "duration_ms": 3000,
                                  "tick_interval_ms": 1000, "damage_per_tick": 2, "particle_emitter_id": "fire-burst"}},
             (240, 120, 30)),
            ("Holy/heal", {
                "display_name": "Heal", "description": "Closes wounds.", "school": "holy", "target_type": "self",
                "stats": {"heal_min": 10, "heal_max": 18, "mana_cost": 8, "cast_time": 1.0, "cooldown": 4,
                          "level_required": 1},
                "sounds": {"cast": "sounds/heal_cast.wav"}},
             (250, 240, 140))):
        write_json("spells/%s.json" % sid, dict({"type": "spell", "id": sid}, **body))
        base = sid.split("/")[1]
        strip = Canvas(32 * 4, 32)
        for i in range(4):
            strip.disc(i * 32 + 16, 16, 5 + 3 * i, shade(rgb, 1.0 - 0.1 * i))
        strip.save("spells/%s/%s.png" % (sid, base))
        with open(path_of("spells/%s/%s.txt" % (sid, base)), "w") as fh:
            fh.write("%d\n32 32 3\n" % STRIP_MAGIC + "16 16 0 0 80\n" * 4)
        icon("icons/spells/%s.png" % sid, rgb, "disc")
    icon("icons/status/burning.png", (240, 90, 20), "disc")

    write_json("skills/combat/power-strike.json", {
        "id": "power-strike", "name": "Power Strike", "description": "A heavy blow that staggers the target.",
        "skill_type": "active", "required_level": 2, "stamina_cost": 15, "cooldown_ms": 6000, "range_tiles": 1,
        "aoe_radius": 0, "target_type": "enemy", "particle_emitter_id": "", "effect_type": "damage",
        "effect_value": 1.5, "effect_duration_ms": 0, "stat_modifier": "", "modifier_value": 0,
        "sound_activate": "sounds/power_strike.wav", "sound_impact": "", "icon_id": "power-strike"})
    icon("icons/skills/power-strike.png", (200, 60, 60), "bar")
    write_json("skills/passive/thick-skin.json", {
        "id": "thick-skin", "name": "Thick Skin", "description": "Blows glance off more often.",
        "skill_type": "passive", "required_level": 3, "stamina_cost": 0, "cooldown_ms": 0, "range_tiles": 0,
        "aoe_radius": 0, "target_type": "self", "particle_emitter_id": "", "effect_type": "stat",
        "effect_value": 0, "effect_duration_ms": 0, "stat_modifier": "defense", "modifier_value": 2,
        "sound_activate": "", "sound_impact": "", "icon_id": "thick-skin"})
    icon("icons/skills/thick-skin.png", (150, 120, 90), "diamond")

    write_json("particles/fire-burst.json", {
        "id": "fire-burst", "display_name": "Fire Burst", "shape": "circle", "shape_width": 0.5, "shape_height": 0.5,
        "emit_rate": 30, "burst_count": 12, "max_particles": 60, "vx_min": -0.4, "vx_max": 0.4, "vy_min": -0.4,
        "vy_max": 0.4, "vz_min": 0.5, "vz_max": 1.5, "particle_mode": "FIRE_PART", "size_start": 3, "size_end": 1,
        "r_start": 255, "g_start": 170, "b_start": 40, "a_start": 255, "r_end": 200, "g_end": 40, "b_end": 0,
        "a_end": 0, "lifetime_min": 300, "lifetime_max": 700, "additive_blend": 1, "light_radius": 3,
        "light_intensity": 0.8})
    write_json("particles/torch-smoke.json", {
        "id": "torch-smoke", "display_name": "Torch Smoke", "shape": "point", "emit_rate": 8, "max_particles": 40,
        "vz_min": 0.3, "vz_max": 0.8, "particle_mode": "TRANS_PART", "size_start": 2, "size_end": 5,
        "r_start": 90, "g_start": 90, "b_start": 90, "a_start": 160, "r_end": 60, "g_end": 60, "b_end": 60,
        "a_end": 0, "lifetime_min": 800, "lifetime_max": 1600})

    # The lights of the village and of what walks at night: a lamp's flame, a window's glow, a
    # wolf's eyes and a goblin's torch; each lights the ground round it (a radius in tiles).
    for pid, body in (
            ("lamp-flame", {"shape": "point", "emit_rate": 10, "max_particles": 12, "vz_min": 0.2, "vz_max": 0.5,
                            "particle_mode": "FIRE_PART", "size_start": 2, "size_end": 1, "r_start": 255,
                            "g_start": 200, "b_start": 120, "a_start": 220, "r_end": 255, "g_end": 120, "b_end": 40,
                            "a_end": 0, "lifetime_min": 200, "lifetime_max": 400, "additive_blend": 1,
                            "light_radius": 5, "light_intensity": 1.0}),
            ("window-glow", {"shape": "point", "emit_rate": 0.01, "max_particles": 1, "a_start": 0, "a_end": 0,
                             "r_start": 255, "g_start": 190, "b_start": 120, "light_radius": 3,
                             "light_intensity": 0.55}),
            ("wolf-eyes", {"shape": "point", "emit_rate": 0.01, "max_particles": 1, "a_start": 0, "a_end": 0,
                           "r_start": 200, "g_start": 210, "b_start": 255, "offset_z": 0.4, "light_radius": 2,
                           "light_intensity": 0.6}),
            ("goblin-torch", {"shape": "point", "emit_rate": 14, "max_particles": 16, "vz_min": 0.4, "vz_max": 0.9,
                              "particle_mode": "FIRE_PART", "size_start": 3, "size_end": 1, "r_start": 255,
                              "g_start": 170, "b_start": 60, "a_start": 230, "r_end": 200, "g_end": 60, "b_end": 0,
                              "a_end": 0, "lifetime_min": 200, "lifetime_max": 500, "additive_blend": 1,
                              "offset_z": 1.1, "light_radius": 4, "light_intensity": 0.9})):
        write_json("particles/%s.json" % pid, dict({"id": pid, "display_name": pid.replace("-", " ").title()}, **body))

    write_json("recipes/brew-minor-health-potion.json", {
        "type": "recipe", "id": "brew-minor-health-potion", "display_name": "Brew Minor Health Potion",
        "category": "alchemy", "station": "alchemy_table", "inputs": [{"item_id": "healing-herb", "count": 3}],
        "output": {"type": "potion", "item_id": "minor-health-potion", "count": 1}, "level_required": 1, "tier": 1})


def people():
    character("npcs/elder", "elder", ("npc", "elder"))
    write_json("npcs/elder.json", {
        "type": "npc", "id": "elder", "display_name": "Elder Marn", "sprite_base": "npcs/elder", "dialog": "elder",
        "behavior": {"ai": "stationary"}, "level": 5, "stats": {"hp": 100},
        "shop": {"buy_rate": 0.5, "items": [{"item_id": "minor-health-potion", "item_type": 3, "price": 15},
                                            {"item_id": "wooden-arrow", "item_type": 6, "price": 1, "stock": 200}]},
        "spell_shop": {"spells": [{"spell_id": "Fire/fireball", "price": 100, "level_required": 2}]},
        "skill_shop": {"skills": [{"skill_id": "power-strike", "price": 80, "level_required": 2}]},
        "sounds": {"greet": "sounds/elder_greet.wav"}})
    character("npcs/blacksmith", "blacksmith", ("npc", "blacksmith"))
    write_json("npcs/blacksmith.json", {
        "type": "npc", "id": "blacksmith", "display_name": "Blacksmith", "sprite_base": "npcs/blacksmith",
        "behavior": {"ai": "stationary"}, "level": 8, "stats": {"hp": 150},
        "equipped_clothes": {"head": "leather-cap"},
        "shop": {"buy_rate": 0.4, "items": [{"item_id": "short-sword", "item_type": 1, "price": 30, "stock": 3},
                                            {"item_id": "hunting-bow", "item_type": 1, "price": 40, "stock": 2},
                                            {"item_id": "fire-arrow", "item_type": 6, "price": 3}]}})
    character("enemies/wolf", "wolf", ("creature", "wolf"), figure=BEAST, fallen=BEAST)
    write_json("enemies/wolf.json", {
        "type": "enemy", "id": "wolf", "display_name": "Grey Wolf", "sprite_base": "enemies/wolf",
        "behavior": {"ai": "aggressive"}, "level": 2,
        "stats": {"hp": 40, "attack": 6, "defense": 1, "speed": 2.5, "aggro_range": 6, "leash_radius": 12,
                  "xp_reward": 15, "gold_min": 1, "gold_max": 5},
        "drop_table": [{"item_id": "healing-herb", "drop_rate": 40}], "sounds": {"attack": "sounds/wolf_bite.wav"},
        "particle_emitters": ["wolf-eyes"]})
    # The practice yard's dummy: a monster to target and strike that never strikes back (no attack
    # of its own) and stands where it is put; it falls to a long fight and is soon set up again.
    character("enemies/practice-dummy", "practice-dummy", ("creature", "dummy"))
    write_json("enemies/practice-dummy.json", {
        "type": "enemy", "id": "practice-dummy", "display_name": "Practice Dummy",
        "sprite_base": "enemies/practice-dummy", "behavior": {"ai": "stationary"}, "level": 1,
        "stats": {"hp": 120, "attack": 0, "defense": 0, "speed": 0, "xp_reward": 1}})
    # The goblin's bow is part of its own picture: a held weapon is drawn on a man's hands.
    character("enemies/goblin-archer", "goblin-archer", ("creature", "goblin"))
    write_json("enemies/goblin-archer.json", {
        "type": "enemy", "id": "goblin-archer", "display_name": "Goblin Archer", "sprite_base": "enemies/goblin-archer",
        "particle_emitters": ["goblin-torch"],
        "behavior": {"ai": "aggressive", "can_use_ranged": True, "ranged_attacks": ["wooden-arrow"],
                     "can_use_spells": True, "spells": ["Fire/fireball"], "ranged_attack_weight": 0.7,
                     "spell_attack_weight": 0.3, "min_ranged_distance": 2, "max_ranged_distance": 7},
        "level": 3, "stats": {"hp": 30, "attack": 5, "range": 6, "xp_reward": 20},
        "drop_table": [{"item_id": "wooden-arrow", "drop_rate": 60}]})

    write_json("quests/first-steps.json", {
        "id": "first-steps", "display_name": "First Steps", "description": "Help Elder Marn.",
        "giver_npc": "elder", "turnin_npc": "elder",
        "stages": [{"id": "meet", "type": "talk_to", "description": "Talk to Elder Marn.", "target_id": "elder",
                    "advances_to": "hunt"},
                   {"id": "hunt", "type": "kill", "description": "Drive off a grey wolf.", "target_id": "wolf",
                    "required_count": 1, "advances_to": "herbs"},
                   {"id": "herbs", "type": "collect", "description": "Bring three healing herbs.",
                    "target_id": "healing-herb", "required_count": 3, "advances_to": "COMPLETE"}],
        "rewards": {"xp": 50, "gold": 20, "items": [{"item_id": "minor-health-potion", "item_type": 3, "count": 2},
                                                    {"item_id": "gold", "item_type": 5, "count": 5}]},
        "level_min": 1})
    # His answers follow the quest log: the work is offered until it is taken, the wolves are asked
    # about while the quest is under way (the response conditions of the dialog format).
    write_json("dialogs/elder.json", {
        "id": "elder", "npc": "elder", "start_node": "greet",
        "nodes": [{"id": "greet", "text": "Welcome to Kestova, traveller.",
                   "responses": [{"keyword": "work", "text": "Is there work for me?", "goto_node": "offer",
                                  "condition": "!quest_active:first-steps&!quest_turned_in:first-steps"},
                                 {"keyword": "wolves", "text": "About the wolves...", "goto_node": "hunt",
                                  "condition": "quest_active:first-steps&!quest_complete:first-steps"},
                                 {"keyword": "train", "text": "Teach me to fight.", "goto_node": "END",
                                  "action": "learn_skill_offer:power-strike"},
                                 {"keyword": "learn", "text": "Show me how you brew potions.", "goto_node": "END",
                                  "action": "learn_recipe:brew-minor-health-potion"},
                                 {"keyword": "bye", "text": "Farewell.", "goto_node": "END"}]},
                  {"id": "offer", "text": "Wolves trouble our flocks. Will you help?",
                   "responses": [{"keyword": "accept", "text": "I will.", "goto_node": "END",
                                  "action": "start_quest:first-steps"},
                                 {"keyword": "decline", "text": "Not now.", "goto": "greet"}]},
                  {"id": "hunt", "text": "Drive off a grey wolf in the east field, and bring me three healing "
                                         "herbs: the wolves carry them.",
                   "responses": [{"keyword": "bye", "text": "I am on my way.", "goto_node": "END"}]}]})


def progress_assets():
    """What the crafting, quest, spellbook, skillbook and trainer windows read besides the magic and
    people above: a second recipe, quests that exercise the NPC markers (a repeatable one, one that
    needs another handed in and a level), two more spells and skills, and their icons."""
    write_json("recipes/brew-minor-mana-potion.json", {
        "type": "recipe", "id": "brew-minor-mana-potion", "display_name": "Brew Minor Mana Potion",
        "category": "alchemy", "station": "alchemy_table",
        "inputs": [{"item_id": "healing-herb", "count": 2}, {"item_id": "minor-health-potion", "count": 1}],
        "output": {"type": "potion", "item_id": "minor-mana-potion", "count": 2}, "level_required": 2, "tier": 1})
    write_json("quests/wolf-pelts.json", {
        "id": "wolf-pelts", "display_name": "Wolf Pelts", "description": "The blacksmith pays for every wolf driven off.",
        "giver_npc": "blacksmith", "turnin_npc": "",
        "stages": [{"id": "hunt", "type": "kill", "description": "Drive off two grey wolves.", "target_id": "wolf",
                    "required_count": 2, "advances_to": "COMPLETE"}],
        "rewards": {"xp": 30, "gold": 10}, "repeatable": True})
    write_json("quests/elder-errand.json", {
        "id": "elder-errand", "display_name": "The Elder's Errand", "description": "Carry word to the blacksmith.",
        "giver_npc": "elder", "turnin_npc": "elder", "required_quest": "first-steps", "level_min": 3,
        "stages": [{"id": "tell", "type": "talk_to", "description": "Tell the blacksmith the news.",
                    "target_id": "blacksmith", "advances_to": "back"},
                   {"id": "back", "type": "report", "description": "Report back to Elder Marn.", "target_id": "elder",
                    "advances_to": "COMPLETE"}],
        "rewards": {"xp": 80, "gold": 25}})
    for sid, body, rgb in (
            ("Water/frost-bolt", {
                "display_name": "Frost Bolt", "description": "A shard of ice.", "school": "water",
                "target_type": "enemy",
                "stats": {"damage_min": 6, "damage_max": 11, "mana_cost": 9, "cast_time": 0.7, "cooldown": 2,
                          "range": 8, "is_projectile": True, "projectile_speed": 9, "level_required": 2}},
             (90, 160, 240)),
            ("Nature/entangle", {
                "display_name": "Entangle", "description": "Roots hold the target fast.", "school": "nature",
                "target_type": "enemy",
                "stats": {"damage_min": 1, "damage_max": 3, "mana_cost": 12, "cast_time": 1.2, "cooldown": 8,
                          "range": 6, "level_required": 3}},
             (70, 150, 60))):
        write_json("spells/%s.json" % sid, dict({"type": "spell", "id": sid}, **body))
        icon("icons/spells/%s.png" % sid, rgb, "disc")
    for kid, folder, body, rgb, shape in (
            ("whirlwind", "combat", {"name": "Whirlwind", "description": "A spinning strike at every foe around.",
                                     "skill_type": "active", "required_level": 4, "stamina_cost": 25,
                                     "cooldown_ms": 12500, "range_tiles": 1, "aoe_radius": 2, "target_type": "enemy",
                                     "effect_type": "damage", "effect_value": 1.2, "stat_modifier": "",
                                     "modifier_value": 0},
             (220, 170, 60), "bar"),
            ("iron-will", "passive", {"name": "Iron Will", "description": "Fear and charm take hold less often.",
                                      "skill_type": "passive", "required_level": 5, "stamina_cost": 0,
                                      "cooldown_ms": 0, "range_tiles": 0, "aoe_radius": 0, "target_type": "self",
                                      "effect_type": "stat", "effect_value": 0, "stat_modifier": "wisdom",
                                      "modifier_value": -0.5},
             (120, 120, 200), "diamond")):
        write_json("skills/%s/%s.json" % (folder, kid), dict({"id": kid, "particle_emitter_id": "",
                                                              "effect_duration_ms": 0, "sound_activate": "",
                                                              "sound_impact": "", "icon_id": kid}, **body))
        icon("icons/skills/%s.png" % kid, rgb, shape)


# ---------------------------------------------------------------------------------------------
# What stands in the village: props, houses, doors and chests, and the map that places them

# (object id, name, folder, picture, blocks its tile, directions): one definition each, its
# picture undirected or one per direction word (a fence runs along x, "se", or along y, "sw").
PROPS = (
    ("oak-tree", "Oak Tree", "nature", lambda d: iso_art.oak_tree(1), True, None),
    ("oak-tree-2", "Oak Tree", "nature", lambda d: iso_art.oak_tree(2, 0.85), True, None),
    ("old-oak", "Old Oak", "nature", lambda d: iso_art.oak_tree(3, 1.2), True, None),
    ("pine-tree", "Pine Tree", "nature", lambda d: iso_art.pine_tree(1), True, None),
    ("pine-tree-2", "Pine Tree", "nature", lambda d: iso_art.pine_tree(2, 0.8), True, None),
    ("bush", "Bush", "nature", lambda d: iso_art.bush(1), False, None),
    ("rock", "Rock", "nature", lambda d: iso_art.rock(1), True, None),
    ("boulder", "Boulder", "nature", lambda d: iso_art.rock(2, 1.5), True, None),
    ("reeds", "Reeds", "nature", lambda d: iso_art.reeds(1), False, None),
    ("flowers", "Flowers", "nature", lambda d: iso_art.flowers(1), False, None),
    ("fence", "Fence", "fences", iso_art.fence, True, ("se", "sw")),
    ("well", "Well", "village", lambda d: iso_art.well(), True, None),
    ("lamp-post", "Lamp Post", "village", lambda d: iso_art.lamp_post(), True, None),
    ("barrel", "Barrel", "village", lambda d: iso_art.barrel(), True, None),
    ("crate", "Crate", "village", lambda d: iso_art.crate(), True, None),
    ("haystack", "Haystack", "village", lambda d: iso_art.haystack(), True, None),
    ("anvil", "Anvil", "village", lambda d: iso_art.anvil(), True, None),
    ("bench", "Bench", "village", lambda d: iso_art.bench(), True, None),
    ("signpost", "Signpost", "village", lambda d: iso_art.signpost(), True, None),
    ("woodpile", "Woodpile", "village", lambda d: iso_art.woodpile(), True, None),
    ("weapon-rack", "Weapon Rack", "village", lambda d: iso_art.weapon_rack(), True, None),
    ("straw-target", "Straw Target", "village", lambda d: iso_art.straw_target(), True, None),
)
BLOCKING = {p[0] for p in PROPS if p[4]}
DOOR_SPRITE = "objects/doors/wooden-door"
GATE_SPRITE = "objects/doors/garden-gate"
CHEST_SPRITE = "objects/chest"
DOOR_FACES = {"y": "sw", "x": "se"}  # the face a door is in, as the direction word of its pictures


def props():
    """Every prop's definition and picture ("<sprite path>.png" and ".txt", or one pair per
    direction), and the pictures of the map objects: the door and the gate open and closed in
    each direction, the chest open and closed."""
    for oid, name, folder, draw, _, dirs in PROPS:
        sprite_path = "objects/static/%s/%s" % (folder, oid)
        write_json("objects/static/%s/%s.json" % (folder, oid), {"object_id": oid, "display_name": name,
                                                                "sprite_path": sprite_path,
                                                                "is_wall": oid == "fence",
                                                                "footprint": [{"dx": 0, "dy": 0}]})
        for d in dirs or (None,):
            image, hot = draw(d).render()
            write_picture(sprite_path + ("_" + d if d else ""), image, hot)
    for state in ("closed", "open"):
        for d in ("sw", "se"):
            image, hot = iso_art.door(d, state == "open").render()
            write_picture("%s_%s_%s" % (DOOR_SPRITE, state, d), image, hot)
            image, hot = iso_art.gate(d, state == "open").render()
            write_picture("%s_%s_%s" % (GATE_SPRITE, state, d), image, hot)
        image, hot = iso_art.chest(state == "open").render()
        write_picture("%s_%s_s" % (CHEST_SPRITE, state), image, hot)


# (name, back corner x, y, width along x, depth along y, walls, roof, door (face, tile), windows,
# chimney, lit): the houses of the village.
HOUSES = (
    ("Elder's House", 20, 7, 4, 3, "plaster", "thatch", ("y", 1), (("y", 0), ("y", 3), ("x", 1)), True),
    ("Smithy", 7, 18, 3, 4, "stone", "slate", ("x", 1), (("y", 1), ("x", 3)), True),
    ("Cottage", 4, 6, 4, 3, "plaster", "tiles", ("y", 2), (("y", 0), ("y", 3), ("x", 1)), False),
    ("Cottage", 22, 21, 3, 3, "plaster", "thatch", ("x", 1), (("y", 1), ("x", 0)), True),
    ("Barn", 24, 1, 5, 3, "wood", "thatch", ("y", 2), (("x", 1),), False),
    ("Cottage", 5, 24, 4, 3, "stone", "tiles", ("y", 1), (("y", 3), ("x", 1)), True),
    ("Cottage", 9, 3, 4, 3, "plaster", "slate", ("y", 2), (("y", 0), ("x", 1)), False),
)
MAP_W = MAP_H = 64
SPAWN = (16, 16)
ROADS = (15, 16)                           # the two lanes of each road through the village
SQUARE = (12, 19)                          # the paved square round the crossing, both axes
POND = (44, 44, 40)                        # centre and radius squared of the pond
HILL = (48, 12)
# The practice yard east of the square, where the tutorial sends a new player: bare ground open to
# the east road on its north side, fenced on the others, its dummy in the middle.
YARD = (26, 18, 30, 20)                    # west, north, east and south tiles of its ground
DUMMY = (28, 19)


class Village:
    """The map as it is laid out: the ground of every tile, what blocks, what stands where."""

    def __init__(self):
        self.ground = [[0] * MAP_W for _ in range(MAP_H)]
        self.overlay = [[0] * MAP_W for _ in range(MAP_H)]
        self.blocked = set()
        self.taken = set()      # tiles something stands on, or that must stay free
        self.statics = []       # (x, y, object id, direction)
        self.objects = []       # map objects with world tiles
        self.emitters = []      # (x, y, definition, offset_z)

    def free(self, x, y):
        return 0 <= x < MAP_W and 0 <= y < MAP_H and (x, y) not in self.taken and self.ground[y][x] != 3

    def put(self, x, y, oid, direction=""):
        self.statics.append((x, y, oid, direction))
        self.taken.add((x, y))
        if oid in BLOCKING:
            self.blocked.add((x, y))


def lay_out():
    v = Village()
    for y in range(MAP_H):
        for x in range(MAP_W):
            if (x - POND[0]) ** 2 + (y - POND[1]) ** 2 < POND[2]:
                v.ground[y][x] = 3
                v.blocked.add((x, y))
            elif x in ROADS or y in ROADS:
                v.ground[y][x] = 1
            elif SQUARE[0] <= x <= SQUARE[1] and SQUARE[0] <= y <= SQUARE[1]:
                v.ground[y][x] = 2
            elif (x * 7 + y * 3) % 29 == 0:
                v.overlay[y][x] = 1
    # What must stay clear: the roads, the spawn and the people's places, a path to each door.
    for y in range(MAP_H):
        for x in range(MAP_W):
            if v.ground[y][x] in (1, 2):
                v.taken.add((x, y))
    for x, y in ((18, 14), (12, 18), (42, 20), (56, 6)):
        v.taken.add((x, y))
    houses(v)
    village_props(v)
    practice_yard(v)
    countryside(v)
    return v


def houses(v):
    for n, (name, x0, y0, w, d, walls, roof, door, windows, chimney) in enumerate(HOUSES):
        pic = iso_art.house_picture(w, d, walls, roof, door, windows, chimney, seed=n)
        slices = iso_art.house_slices(w, d, pic)
        cells = [(x0 + i, y0 + j) for j in range(d) for i in range(w)]
        for x, y in cells:
            v.taken.add((x, y))
            v.blocked.add((x, y))
        for k, ((tx, ty), image, hx, hy) in enumerate(slices):
            oid = "house-%d-%d" % (n + 1, k)
            sprite_path = "objects/static/buildings/%s" % oid
            write_picture(sprite_path, image, (hx, hy))
            foot = [{"dx": cx - (x0 + tx), "dy": cy - (y0 + ty)} for cx, cy in cells] if k == 0 else [{"dx": 0, "dy": 0}]
            write_json("objects/static/buildings/%s.json" % oid, {"object_id": oid, "display_name": name,
                                                                 "sprite_path": sprite_path, "footprint": foot})
            v.statics.append((x0 + tx, y0 + ty, oid, ""))
        face, i = door
        dx, dy = (x0 + i, y0 + d - 1) if face == "y" else (x0 + w - 1, y0 + i)
        v.objects.append({"id": "door-%d" % (n + 1), "type": 0, "x": dx, "y": dy, "sprite_path": DOOR_SPRITE,
                          "iso_dir": DOOR_FACES[face], "display_name": "Door"})
        front = (dx, dy + 1) if face == "y" else (dx + 1, dy)
        v.taken.add(front)
        # A lit window shows at night: a glow in front of the house's door.
        v.emitters.append((front[0], front[1], "window-glow", 0.8))


def village_props(v):
    """The square, the yards and the gardens round the houses."""
    v.put(19, 12, "well")
    v.put(14, 13, "signpost")
    for x, y in ((13, 13), (18, 18), (13, 20), (20, 13), (10, 14), (22, 14)):
        v.put(x, y, "lamp-post")
        v.emitters.append((x, y, "lamp-flame", 1.4))
    for (x, y), oid in (((11, 20), "anvil"), ((11, 22), "woodpile"), ((10, 22), "barrel"), ((11, 18), "barrel"),
                        ((23, 11), "bench"), ((25, 5), "haystack"), ((28, 5), "haystack"), ((29, 2), "crate"),
                        ((24, 11), "barrel"), ((19, 21), "crate"), ((20, 21), "barrel"), ((8, 9), "bench"),
                        ((25, 25), "woodpile")):
        v.put(x, y, oid)
    # The garden behind the first cottage, fenced, with a gate toward the road.
    gx0, gy0, gx1, gy1 = 2, 10, 8, 13
    for x in range(gx0, gx1 + 1):
        for y in (gy0, gy1):
            if (x, y) != (gx1 - 1, gy1):
                v.put(x, y, "fence", "se")
    for y in range(gy0 + 1, gy1):
        v.put(gx0, y, "fence", "sw")
        v.put(gx1, y, "fence", "sw")
    v.objects.append({"id": "gate-1", "type": 0, "x": gx1 - 1, "y": gy1, "sprite_path": GATE_SPRITE,
                      "iso_dir": "se", "display_name": "Garden Gate"})
    v.blocked.add((gx1 - 1, gy1))
    v.taken.add((gx1 - 1, gy1))
    for x in range(gx0 + 1, gx1):
        for y in range(gy0 + 1, gy1):
            v.ground[y][x] = 1
            v.overlay[y][x] = 1 if (x + y) % 2 else 0
            v.taken.add((x, y))
    for x in range(gx0 + 1, gx1, 2):
        v.put(x, gy0 + 1, "flowers")
    # Chests: one by the elder's house, one out in the fields.
    for cid, (x, y) in (("chest-1", (22, 11)), ("chest-2", (38, 28))):
        v.objects.append({"id": cid, "type": 4, "x": x, "y": y, "sprite_path": CHEST_SPRITE, "iso_dir": "s",
                          "display_name": "Old Chest", "gold_min": 2, "gold_max": 8, "respawn_timer_sec": 120,
                          "loot_table": [{"item_id": "minor-health-potion", "weight": 1, "min_qty": 1, "max_qty": 2},
                                         {"item_id": "healing-herb", "weight": 2, "min_qty": 1, "max_qty": 2}]})
        v.taken.add((x, y))


def practice_yard(v):
    """The yard's bare ground, its fence (west, south and east), the dummy's tile kept clear for its
    spawn point, a weapon rack and a straw target in its corners."""
    x0, y0, x1, y1 = YARD
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            v.ground[y][x] = 1
            v.overlay[y][x] = 0
            v.taken.add((x, y))
    for y in range(y0, y1 + 2):
        v.put(x0 - 1, y, "fence", "sw")
        v.put(x1 + 1, y, "fence", "sw")
    for x in range(x0, x1 + 1):
        v.put(x, y1 + 1, "fence", "se")
    v.put(x0, y1, "weapon-rack")
    v.put(x1, y1, "straw-target")


def countryside(v):
    """Trees thicker away from the village, a pasture fence in the east field, reeds round the pond."""
    trees = ("oak-tree", "oak-tree-2", "pine-tree", "oak-tree", "pine-tree-2", "old-oak")
    for y in range(MAP_H):
        for x in range(MAP_W):
            if not v.free(x, y):
                continue
            r = math.hypot(x - SPAWN[0], y - SPAWN[1])
            near_pond = (x - POND[0]) ** 2 + (y - POND[1]) ** 2 < POND[2] + 14
            if near_pond:
                if iso_art.hashed(x, y, "reeds") < 0.45:
                    v.put(x, y, "reeds")
                continue
            density = 0.02 if r < 9 else (0.07 if r < 16 else 0.16)
            if 34 <= x <= 50 and 14 <= y <= 26:
                density = 0.01              # the wolves' open field
            h = iso_art.hashed(x, y, "tree")
            # A tree keeps its neighbours open, so that no way is shut by a row of trunks.
            if h < density and all((x + dx, y + dy) not in v.blocked for dx in (-1, 0, 1) for dy in (-1, 0, 1)):
                v.put(x, y, trees[int(iso_art.hashed(x, y, "kind") * len(trees))])
            elif h < density * 1.4:
                v.put(x, y, "bush" if iso_art.hashed(x, y, "b") < 0.7 else "rock")
            elif h > 0.995:
                v.put(x, y, "boulder")
    for x in range(34, 46):
        for y in (12, 28):
            if v.free(x, y):
                v.put(x, y, "fence", "se")


def world():
    map_dir = os.path.join(OUT, "assets", "maps", "village")
    os.makedirs(map_dir, exist_ok=True)
    write_json("maps/village/map.json", {
        "id": "village", "display_name": "Kestova Village", "chunk_grid_w": 2, "chunk_grid_h": 2, "origin_cx": 0,
        "origin_cy": 0, "default_music": "musics/village.wav", "max_height": 8, "projection": "classic",
        "tilesets": {
            "ground": [{"id": 0, "name": "grass", "asset": "tiles/grass.png", "move_cost": 2, "blocking": 0},
                       {"id": 1, "name": "dirt", "asset": "tiles/dirt.png", "move_cost": 2, "blocking": 0},
                       {"id": 2, "name": "stone", "asset": "tiles/stone.png", "move_cost": 3, "blocking": 0},
                       {"id": 3, "name": "water", "asset": "tiles/water.png", "move_cost": 9, "blocking": 1}],
            # Overlay 0 is "none" on the tiles; the first overlay picture is number 1.
            "overlay": [{"id": 0, "name": "none", "asset": "", "height": 0},
                        {"id": 1, "name": "flowers", "asset": "tiles/overlay_flowers.png", "height": 0}]},
        "default_spawn": {"cx": 0, "cy": 0, "tile_x": SPAWN[0], "tile_y": SPAWN[1], "facing": "s"}})
    v = lay_out()
    for cy in range(2):
        for cx in range(2):
            gen_chunks.write_chunk(map_dir, cx, cy, village_chunk(v, cx, cy), indent=None)


def village_chunk(v, cx, cy):
    n = gen_chunks.TILES
    ground, overlay, segments, collision = [0] * n, [0] * n, [], [0] * n
    for i in range(n):
        x, y = i % 32, i // 32
        wx, wy = cx * 32 + x, cy * 32 + y
        ground[i] = v.ground[wy][wx]
        overlay[i] = v.overlay[wy][wx]
        collision[i] = 1 if (wx, wy) in v.blocked else 0
        hill = (wx - HILL[0]) ** 2 + (wy - HILL[1]) ** 2
        segments.append([[0, 2 if hill < 16 else 1]] if hill < 36 else 0)
    inside = (lambda wx, wy: cx * 32 <= wx < cx * 32 + 32 and cy * 32 <= wy < cy * 32 + 32)
    c = {"magic": "KCHK", "format_version": 2, "cx": cx, "cy": cy, "revision": 1, "ground": ground,
         "overlay": overlay, "segments": segments, "collision": collision, "music": [2] * n,
         "chunk_name": "Kestova Village" if (cx, cy) == (0, 0) else "Outskirts", "slope_enabled": 0,
         "slope_threshold": 2, "safe": 1 if (cx, cy) == (0, 0) else 0, "dark_place": 0,
         "tile_safe": [255] * n, "tile_dark": [255] * n}
    c["static_objects"] = [{"id": "s%d-%d" % (wx, wy) + ("-" + d if d else ""), "object_id": oid,
                            "tile_x": wx - cx * 32, "tile_y": wy - cy * 32, "iso_dir": d, "interactive": False,
                            "loot_table": ""}
                           for wx, wy, oid, d in v.statics if inside(wx, wy)]
    c["map_objects"] = [dict({k: val for k, val in o.items() if k not in ("x", "y")},
                             tile_x=o["x"] - cx * 32, tile_y=o["y"] - cy * 32)
                        for o in v.objects if inside(o["x"], o["y"])]
    c["emitters"] = [{"def_id": d, "tile_x": wx - cx * 32, "tile_y": wy - cy * 32, "offset_z": z, "rotation": 0,
                      "scale": 1.0, "active": True} for wx, wy, d, z in v.emitters if inside(wx, wy)]
    if (cx, cy) == (0, 0):
        c["spawn_points"] = [{"id": "sp-elder", "type": "npc", "entity_id": "elder", "tile_x": 18, "tile_y": 14,
                              "facing": "s", "respawn_ms": 0},
                             {"id": "sp-smith", "type": "npc", "entity_id": "blacksmith", "tile_x": 12, "tile_y": 18,
                              "facing": "e", "respawn_ms": 0},
                             {"id": "sp-dummy", "type": "enemy", "entity_id": "practice-dummy", "tile_x": DUMMY[0],
                              "tile_y": DUMMY[1], "facing": "w", "respawn_ms": 5000}]
    elif (cx, cy) == (1, 0):
        c["spawn_points"] = [{"id": "sp-wolf", "type": "enemy", "entity_id": "wolf", "tile_x": 10, "tile_y": 20,
                              "facing": "w", "respawn_ms": 30000,
                              "patrol": [{"tile_x": 10, "tile_y": 20}, {"tile_x": 14, "tile_y": 24}]},
                             {"id": "sp-archer", "type": "enemy", "entity_id": "goblin-archer", "tile_x": 24,
                              "tile_y": 6, "facing": "sw", "respawn_ms": 45000}]
    return c


def seed_config():
    """Every key of the client's configuration at its default, after the leading "_doc" text."""
    cfg = {"_doc": "Phase 51.3 \u2014 client-local preferences. Edit and restart the client to apply. Missing "
                   "fields fall back to compile-time defaults; out-of-range values are clamped at load time.",
           "screen_w": 1280, "screen_h": 800, "screen_x": -1, "screen_y": -1, "fullscreen": False,
           "maximized": False, "logic_fps": 120, "draw_fps": 60, "server_host": "localhost", "server_port": 4242,
           "ssl_enabled": False, "ssl_verify_peer": True, "ssl_ca": "", "socket_tcp_nodelay": 1,
           "local_input_prediction": True, "input_keepalive_ms": 100, "interp_delay_enabled": True,
           "interp_delay_min_ms": 60, "interp_delay_max_ms": 450, "local_walker_resync_gain": 0,
           "local_walker_catchup_gain": 0.25, "local_walker_catchup_deadband_tiles": 0.25,
           "walker_converge_min_speed_frac": 0.5, "walker_converge_max_speed_frac": 1.8,
           "walker_lockstep_clock": True, "movement_diag_npc_jumps": False, "movement_diag_jump_tiles": 2,
           "master_volume": 0.7, "music_volume": 0.7, "sfx_volume": 0.7, "music_fade_out_ms": 1500,
           "music_fade_in_ms": 1500, "music_fade_silence_ms": 300, "camera_zoom_default": 1,
           "camera_follow_speed": 8, "minimap_visible_default": True, "minimap_zoom": 3.375, "world_map_zoom": 1,
           "chunk_parse_budget_ms": 6, "login_diag_sec": 10, "asset_sync_timeout_ms": 30000,
           "asset_sync_max_stalls": 3, "asset_sync_window": 64, "asset_sync_max_req_per_sec": 400,
           "asset_retry_settle_ms": 750, "world_ready_settle_ms": 400, "world_ready_timeout_sec": 15,
           "asset_lazy_max_req_per_sec": 100, "asset_sync_prefix_max_overfetch_bytes": 4096, "font_size": 18,
           "tooltip_delay_sec": 0.6, "tooltip_max_width_px": 480, "show_intro": True, "compass_visible": True,
           "compass_diameter_px": 96, "compass_hide_radius_tiles": 8, "compass_shrink_start_tiles": 32,
           "compass_max_arrow_distance_tiles": 80, "active_locale": "en", "theme": "parchment"}
    for k in ("tile_picker", "height_tint", "height_numbers", "segment_outlines", "path", "emitter_markers",
              "entity_sprite", "safe_zones"):
        cfg["admin_overlay_" + k] = False
    cfg.update({"dead_entity_emitter_ttl_sec": 30, "warp_interp_duration_sec": 0.25, "render_msaa_samples": 0,
                "render_supersample": 1, "render_camera_snap": False, "render_sharp_blit": False,
                "render_srgb": False, "render_srgb_ambient_lift": 2, "render_vsync": 0, "render_taa": 0,
                "render_taa_history_weight": 0.15, "skip_asset_prewarm": True})
    os.makedirs(os.path.join(OUT, "config"), exist_ok=True)
    with open(os.path.join(OUT, "config", "client.default.json"), "w", encoding="utf-8") as f:
        json.dump(cfg, f, indent=2, ensure_ascii=False)
        f.write("\n")


def manifest():
    root = os.path.join(OUT, "assets")
    rows = []
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for name in files:
            full = os.path.join(d, name)
            rel = os.path.relpath(full, root).replace(os.sep, "/")
            if CHUNK_RE.match(rel):
                continue
            with open(full, "rb") as f:
                data = f.read()
            rows.append((rel, hashlib.sha256(data).hexdigest(), len(data)))
    rows.sort(key=lambda r: r[0].encode("utf-8"))
    with open(os.path.join(OUT, "asset_manifest.tsv"), "w", encoding="utf-8") as f:
        for r in rows:
            f.write("%s\t%s\t%d\n" % r)


def hud_icons():
    """The status column's icons of the known status effects (buffs green, debuffs red), and the
    mark the HUD shows where players may attack each other."""
    for key, rgb, shape in (("poison_basic", (90, 200, 60), "diamond"), ("stun_basic", (230, 210, 70), "bar"),
                            ("haste_basic", (80, 200, 230), "bar"), ("slow_basic", (120, 110, 200), "diamond"),
                            ("regen_basic", (90, 220, 110), "disc")):
        icon("icons/status/%s.png" % key, rgb, shape)
    icon("ui/pvp_indicator.png", (210, 60, 50), "disc")


def main():
    global OUT
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    OUT = os.path.abspath(sys.argv[1])
    # Start from nothing, so that a file dropped from the generator never lingers in the package.
    shutil.rmtree(os.path.join(OUT, "assets"), ignore_errors=True)
    os.makedirs(os.path.join(OUT, "assets"), exist_ok=True)
    fonts()
    locales()
    pictures()
    terrain()
    sounds()
    music()
    players()
    items()
    inventory_assets()
    ground_sprites()
    magic()
    people()
    progress_assets()
    props()
    world()
    hud_icons()
    seed_config()
    guide_pages()
    manifest()
    return 0


if __name__ == "__main__":
    sys.exit(main())
