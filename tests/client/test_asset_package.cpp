/* The generated asset package that the client's tests and scripts run against: its manifest,
   its pictures, its sprite strips and its definitions, each checked by an independent reader. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "asset_manifest.h"
#include "static_object_def.h"
#include "sprite_cache.h"
#include "render/map_renderer.h"
#include "npc_def.h"
#include "ground_item_render.h"
#include "asset_resolve.h"
#include "k_cwd_test_util.h"
#include "k_log.h"
#include "k_test_support.h"
#include "localization.h"
#include "arrow.h"
#include "inventory.h"
#include "clothes.h"
#include "map.h"
#include "potion.h"
#include "scroll.h"
#include "sprite.h"
#include "weapon.h"

namespace fs = std::filesystem;

namespace {

// Has to be an absolute path. Some tests change the working folder and still open files through
// it, and a relative path would then be looked up below the new folder.
const std::string package = KESTOVA_PACKAGE_DIR;
// Must stay below package. Objects in one source file are constructed in the order they are
// defined, so placed above it this would read a string that does not exist yet.
const std::string assets = package + "/assets";

using Row = std::tuple<std::string, std::string, uint32_t>; /* path, digest, size */

// Reads one tab-separated row per line into a set, so the order of lines in the file plays no part
// in the comparison. A file that cannot be opened gives an empty set, which the caller's size
// check turns into a failure.
std::set<Row> manifest_file_rows() {
    std::set<Row> rows;
    std::ifstream in(package + "/asset_manifest.tsv");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string path, digest;
        uint32_t size = 0;
        // Each getline stops at a tab and the size is then parsed as a number:
        // "a.png<tab>ab12<tab>7" becomes ("a.png", "ab12", 7). A short line still gives a row,
        // with empty text or size 0, so it shows up as a difference and is not dropped.
        std::getline(fields, path, '\t');
        std::getline(fields, digest, '\t');
        fields >> size;
        rows.emplace(path, digest, size);
    }
    return rows;
}

/* The package's manifest file (hashed by python3's hashlib) lists exactly what our own
   manifest_build finds: every file with its digest and size, the map chunks left out. */
TEST(AssetPackage, ManifestEqualsOurManifestBuild) {
    ktest::TempDir cwd; /* manifest_build writes its cache below the working folder */
    ktest::ScopedCwd in(cwd.path());
    ASSERT_TRUE(in.ok());
    ktest::LogCapture log(LOG_WARNING);
    LIST *m = manifest_build(assets.c_str());
    ASSERT_NE(m, nullptr) << log.text();
    std::set<Row> built;
    list_foreach(node, m) {
        const AssetEntry *e = static_cast<const AssetEntry *>(node->ptr);
        // The row keeps its own std::string copies, so it stays valid after manifest_free releases
        // the entries it came from.
        built.emplace(e->relative_path, e->sha256, e->size);
    }
    manifest_free(&m);
    const std::set<Row> listed = manifest_file_rows();
    // Two empty sets would compare equal below, so the size is checked first to show that the
    // manifest file was really read.
    EXPECT_GT(listed.size(), 100u);
    EXPECT_EQ(built, listed);
    for (const Row &r : listed) EXPECT_FALSE(manifest_is_chunk_file(std::get<0>(r).c_str())) << std::get<0>(r);
    EXPECT_TRUE(fs::exists(assets + "/maps/village/0_0.json")) << "the chunks are in the package, not the manifest";
}

// Collects every regular file below the assets folder whose path ends in the suffix, in whatever
// order the directory walk gives. The path must be longer than the suffix because the start of the
// compared tail is an unsigned subtraction that would wrap. For ".png", the 8 characters of
// "/p/a.png" are compared from position 4.
std::vector<std::string> files_ending(const std::string &suffix) {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(assets))
        if (e.is_regular_file() && e.path().string().size() > suffix.size() &&
            e.path().string().compare(e.path().string().size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(e.path().string());
    return out;
}

TEST(AssetPackage, PngfixAcceptsEveryPicture) {
    // Without the program the test is skipped and does not fail, so a run on such a machine says
    // nothing about the pictures.
    if (!ktest::have_program("pngfix")) GTEST_SKIP() << "pngfix (libpng-tools) is not installed";
    const std::vector<std::string> pngs = files_ending(".png");
    // The loop below passes trivially over an empty list, so a search that found too little has to
    // fail here.
    ASSERT_GT(pngs.size(), 100u);
    // Single quotes keep a path with spaces as one argument to the shell. A path that itself holds
    // a single quote would break the command.
    for (const std::string &p : pngs) EXPECT_EQ(ktest::run_command("pngfix --quiet '" + p + "'"), 0) << p;
}

// Starts Allegro once for the whole suite. The order matters: al_init comes before the addons, and
// the font addon before the TTF addon that builds on it. No display is created, so the bitmaps
// these tests load live in ordinary memory.
class AllegroImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_image_addon());
        ASSERT_TRUE(al_init_font_addon());
        ASSERT_TRUE(al_init_ttf_addon());
    }
};

/* Every animation set the client loads by name has all eight facings, read by the game's own
   strip loader; and every description file in the package belongs to a facing that loads. */
TEST_F(AllegroImages, EveryStripSetLoadsEightFacings) {
    // Each pair is a folder below assets and the file prefix of one animation in it. A new
    // animation set is covered only when it is added here, while the loop over description files
    // further down picks up new strips by itself.
    const std::vector<std::pair<std::string, std::string>> sets = {
        {"players/man", "player_walk"},        {"players/man", "player_stop"},
        {"players/man", "player_attack"},      {"players/man", "player_death"},
        {"clothes/man/base-cloth", "base-cloth_walk"}, {"clothes/man/base-cloth", "base-cloth_stop"},
        {"clothes/man/base-cloth", "base-cloth_attack"}, {"clothes/man/leather-cap", "leather-cap_walk"},
        {"weapons/short-sword", "short-sword_walk"}, {"weapons/hunting-bow", "hunting-bow_attack"},
        {"npcs/elder", "elder_walk"},          {"npcs/blacksmith", "blacksmith_stop"},
        {"enemies/wolf", "wolf_walk"},
        {"enemies/goblin-archer", "goblin-archer_death"},
    };
    ktest::LogCapture log(LOG_WARNING);
    static AnimSet set; /* large: kept off the stack */
    for (const auto &[dir, prefix] : sets) {
        // The return value is the number of facings loaded, so anything below 8 means that a
        // facing is absent or unreadable. The set is freed before the next round because all
        // rounds share the one static object.
        EXPECT_EQ(sprite_load_animset(&set, (assets + "/" + dir).c_str(), prefix.c_str()), 8) << dir << " " << prefix;
        sprite_free_animset(&set);
    }
    const std::vector<std::string> descriptions = files_ending(".txt");
    EXPECT_GT(descriptions.size(), 200u);
    for (const std::string &t : descriptions) {
        // Swaps the four characters of ".txt" for ".png", so "walk.txt" is paired with "walk.png"
        // in the same folder.
        const std::string png = t.substr(0, t.size() - 4) + ".png";
        // Only one direction is loaded into the set here, so the rest is zeroed by hand. It also
        // means that a positive frame count afterwards can only come from this load.
        memset(&set, 0, sizeof set);
        // Every strip goes into slot 0, whichever way it faces, because the point is only that the
        // pair of files loads.
        EXPECT_EQ(sprite_load_direction(&set, 0, t.c_str(), png.c_str()), 1) << t;
        EXPECT_GT(set.frame_count[0], 0) << t;
        sprite_free_animset(&set);
    }
    // A strip can load and still draw a warning, so the captured log must be empty as well.
    EXPECT_EQ(log.text(), "");
}

TEST_F(AllegroImages, TilesPicturesAndFontsLoad) {
    for (const char *name : {"grass", "dirt", "stone", "water"}) {
        ALLEGRO_BITMAP *b = al_load_bitmap((assets + "/tiles/" + name + ".png").c_str());
        // Stops the test on a failed load, since the size of the bitmap is read next.
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(al_get_bitmap_width(b), 66);
        EXPECT_EQ(al_get_bitmap_height(b), 34);
        al_destroy_bitmap(b);
    }
    for (const char *rel : {"images/loading_screen.png", "images/login_screen.png", "intro/arrival.png"}) {
        ALLEGRO_BITMAP *b = al_load_bitmap((assets + "/" + rel).c_str());
        // Only notes the failure, so one unreadable picture does not hide the others. That is why
        // the destroy call below is guarded, as it is for the fonts.
        EXPECT_NE(b, nullptr) << rel;
        if (b) al_destroy_bitmap(b);
    }
    for (const char *rel : {"fonts/BlackCastleMF.ttf", "fonts/DejaVuSansCondensed.ttf"}) {
        ALLEGRO_FONT *f = al_load_ttf_font((assets + "/" + rel).c_str(), 18, 0);
        EXPECT_NE(f, nullptr) << rel;
        if (f) al_destroy_font(f);
    }
}

/* The definition files load with the game's own loaders. */
TEST(AssetPackage, DefinitionsMapAndLocalesLoad) {
    ktest::LogCapture log(LOG_WARNING);
    // The counts in this test are exact. Adding a definition to the package, or taking one away,
    // means changing the number here too.
    EXPECT_EQ(weapon_defs_load((assets + "/weapons").c_str()), 4) << log.text();
    const WeaponDef *axe = weapon_def_find("hand-axe");
    ASSERT_NE(axe, nullptr);
    EXPECT_EQ(axe->weapon_type, WEAPON_AXE);
    const WeaponDef *bow = weapon_def_find("hunting-bow");
    ASSERT_NE(bow, nullptr);
    EXPECT_EQ(bow->weapon_type, WEAPON_BOW);
    EXPECT_STREQ(bow->sprite_base, "weapons/hunting-bow");
    const WeaponDef *dagger = weapon_def_find("training-dagger");
    ASSERT_NE(dagger, nullptr);
    EXPECT_EQ(dagger->weapon_type, WEAPON_DAGGER);
    // Each table is cleared only after the last use of the pointers found in it; new checks on a
    // definition belong above its clear call.
    weapon_defs_clear();

    EXPECT_EQ(clothes_defs_load((assets + "/clothes").c_str()), 9) << log.text();
    const ClothesDef *cap = clothes_def_find("leather-cap");
    ASSERT_NE(cap, nullptr);
    EXPECT_EQ(cap->slot, CLOTHES_HEAD);
    ASSERT_NE(clothes_def_find("base-cloth"), nullptr);
    clothes_defs_clear();
    EXPECT_EQ(arrow_defs_load((assets + "/ammo/arrows").c_str()), 2) << log.text();
    EXPECT_NE(arrow_def_find("wooden-arrow"), nullptr);
    arrow_defs_clear();
    EXPECT_EQ(potion_defs_load((assets + "/potions").c_str()), 2) << log.text();
    EXPECT_NE(potion_def_find("minor-health-potion"), nullptr);
    potion_defs_clear();
    EXPECT_EQ(scroll_defs_load((assets + "/scrolls").c_str()), 2) << log.text();
    const ScrollDef *herb = scroll_def_find("healing-herb");
    ASSERT_NE(herb, nullptr);
    EXPECT_EQ(herb->scroll_type, SCROLL_MATERIAL);
    const ScrollDef *learn = scroll_def_find("scroll-of-fireball");
    ASSERT_NE(learn, nullptr);
    EXPECT_STREQ(learn->target, "Fire/fireball");
    scroll_defs_clear();

    // Loads through the absolute path, so this part does not depend on the working folder.
    GameMap *gm = map_load((assets + "/maps/village").c_str());
    ASSERT_NE(gm, nullptr) << log.text();
    EXPECT_STREQ(gm->meta.id, "village");
    EXPECT_EQ(gm->meta.ground_count, 4);
    // The bound is written out and does not follow ground_count, so a package with more ground
    // chunks needs both numbers changed. A missing chunk stops the test before its fields are
    // read.
    for (int i = 0; i < 4; ++i) {
        ASSERT_NE(gm->chunks[i], nullptr) << "chunk slot " << i;
        EXPECT_EQ(gm->chunks[i]->loaded, 1);
    }
    /* The village: a door in each of its seven houses, a garden gate and a chest. */
    EXPECT_GE(gm->chunks[0]->map_object_count, 9);
    // Strictly more static objects than map objects, so chunk 0 must also hold scenery beyond its
    // doors, gate and chest.
    EXPECT_GT(gm->chunks[0]->static_object_count, gm->chunks[0]->map_object_count);
    EXPECT_EQ(gm->chunks[1]->spawn_point_count, 2);
    map_free(&gm);

    {
        // The locale calls take no folder, so their files are found from the working folder, which
        // is the package itself and not its assets folder. The braces limit the change to this
        // block.
        ktest::ScopedCwd in(package);
        ASSERT_TRUE(in.ok());
        char codes[16][LOC_CODE_MAX], names[16][LOC_LANG_NAME_MAX];
        EXPECT_EQ(loc_list_locales(codes, names, 16), 3);
        EXPECT_EQ(loc_init("de"), 0);
        // "Close" is the fallback for a key that is not found, so getting the German word shows
        // that the entry was read from the German file.
        EXPECT_STREQ(loc_get_or("ui.about.close", "Close"), "Schlie\u00dfen");
        // Switches language without a shutdown in between, so a second loc_init has to replace the
        // first language.
        EXPECT_EQ(loc_init("en"), 0);
        EXPECT_STREQ(loc_get_font(), "fonts/DejaVuSansCondensed.ttf");
        loc_shutdown();
    }
    EXPECT_EQ(log.text(), "");
}

/* The JSON files the client reads directly are well formed for python3's json module, and the
   story and the music index have the shapes their readers expect. */
TEST(AssetPackage, JsonFilesParseForPython) {
    ktest::TempDir tmp;
    // The PY delimiter is needed because the script contains "(default)" in quotes, and a plain
    // raw string would end at that bracket and quote. The script parses every .json file below the
    // package, wants 1 to 16 story pages with a title and a body, and checks that named pictures
    // and tracks exist. Track 0 must have no file, so the file check starts at track 1.
    ktest::write_file(tmp.file("check.py"), R"PY(
import json, os, sys
root = sys.argv[1]
n = 0
for d, _, files in os.walk(root):
    for f in files:
        if f.endswith(".json"):
            json.load(open(os.path.join(d, f), encoding="utf-8")); n += 1
story = json.load(open(os.path.join(root, "assets/intro/story.json")))
assert 1 <= len(story["pages"]) <= 16 and all("title" in p and "body" in p for p in story["pages"])
for p in story["pages"]:
    if p.get("image"): assert os.path.isfile(os.path.join(root, "assets", p["image"])), p["image"]
index = json.load(open(os.path.join(root, "assets/musics/music_index.json")))
assert index["tracks"][0] == {"id": 0, "name": "(default)", "asset": ""}
for t in index["tracks"][1:]: assert os.path.isfile(os.path.join(root, "assets", t["asset"])), t["asset"]
print(n > 30)
)PY");
    std::string out;
    // Standard error is merged into the output, so a failed assert shows its Python traceback in
    // the test message.
    EXPECT_EQ(ktest::run_command("python3 '" + tmp.file("check.py") + "' '" + package + "' 2>&1", &out), 0) << out;
    // The number of files parsed is judged here and not by the exit status: with 30 files or fewer
    // the script prints False and still exits with 0.
    EXPECT_EQ(out, "True\n");
}

/* What the package's map and definitions name, the client finds under the names it looks them up
   by, through its own lookups: every static object and map object of the village's chunks (the
   doors, gates and chests open and closed), the pictures of every NPC and monster, every item's
   ground picture, and the sounds every fight plays. The resolver counts no miss. */
TEST_F(AllegroImages, TheClientFindsEverythingThePackageNames) {
    // The client's own lookups use names relative to the working folder, such as "assets/weapons",
    // so the test has to stand in the package root.
    ktest::ScopedCwd in(package);
    ASSERT_TRUE(in.ok());
    // Asks for memory bitmaps outright, as no display exists. The setting outlives this test on
    // the thread.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    // No cache folder is given, so a file can only be found in the package and a downloaded copy
    // cannot hide a gap in it.
    asset_resolve_init(nullptr);
    // The miss count runs on through the whole process, so the starting value is kept and only the
    // difference is judged at the end.
    const long misses = asset_resolve_miss_count();
    ktest::LogCapture log(LOG_WARNING);
    // Must come before the map loop, which looks up each placed object's definition by its id.
    ASSERT_GT(static_object_defs_load_assets(), 0) << log.text();
    GameMap *gm = map_load("assets/maps/village");
    ASSERT_NE(gm, nullptr);
    int statics = 0, objects = 0;
    for (int i = 0; i < gm->meta.chunk_grid_w * gm->meta.chunk_grid_h; ++i) {
        const Chunk *c = gm->chunks[i];
        ASSERT_NE(c, nullptr);
        // The running totals are raised together with the index, so the checks after the loops can
        // tell a full village from an empty one whose loops never ran.
        for (int k = 0; k < c->static_object_count; ++k, ++statics) {
            const ChunkStaticObject &o = c->static_objects[k];
            const StaticObjectDef *def = static_object_def_find(o.object_id);
            ASSERT_NE(def, nullptr) << o.object_id;
            EXPECT_NE(static_sprite_load(def->sprite_path, o.iso_dir), nullptr) << def->sprite_path << " " << o.iso_dir;
        }
        for (int k = 0; k < c->map_object_count; ++k, ++objects) {
            const MapObject &o = c->map_objects[k];
            for (const char *state : {"closed", "open"}) {
                // A map object names its picture without a state, so "door" is looked up as
                // "door_closed" and "door_open". Both must exist, even though the map shows only
                // one at a time.
                const std::string name = std::string(o.sprite_path) + "_" + state;
                EXPECT_NE(static_sprite_load(name.c_str(), o.iso_dir), nullptr) << name << " " << o.iso_dir;
            }
        }
    }
    // Freed only now because the chunks and objects used above belong to the map.
    map_free(&gm);
    EXPECT_GT(statics, 100);
    EXPECT_GT(objects, 8);
    ASSERT_GT(npc_defs_load(), 3);
    for (int i = 0; i < npc_defs_count(); ++i) {
        const NpcDef *d = npc_def_get(i);
        const EntitySpriteSlot *slot = entity_sprite_get(d->sprite_base);
        ASSERT_NE(slot, nullptr) << d->sprite_base;
        // Walking and dying are checked apart, so an NPC with full walk strips but an incomplete
        // death animation still fails.
        EXPECT_EQ(slot->walk_dirs, 8) << d->sprite_base;
        EXPECT_EQ(slot->death_dirs, 8) << d->sprite_base;
    }
    // Ties an item type to its folder and loader. The five loaders share one signature, so a
    // single loop can serve them all.
    struct Kind {
        int type;
        const char *folder;
        int (*load)(const char *);
    };
    ground_item_render_init();
    for (const Kind &k : {Kind{ITEM_WEAPON, "assets/weapons", weapon_defs_load},
                          Kind{ITEM_CLOTHES, "assets/clothes", clothes_defs_load},
                          Kind{ITEM_POTION, "assets/potions", potion_defs_load},
                          Kind{ITEM_SCROLL, "assets/scrolls", scroll_defs_load},
                          Kind{ITEM_ARROW, "assets/ammo/arrows", arrow_defs_load}}) {
        ASSERT_GT(k.load(k.folder), 0) << k.folder;
        for (const auto &e : fs::recursive_directory_iterator(k.folder)) {
            if (e.path().extension() != ".json") continue;
            // The file name without its extension is taken as the item id, so "hand-axe.json" is
            // looked up as "hand-axe". A definition whose id differs from its file name would fail
            // here.
            const std::string id = e.path().stem().string();
            const GroundSprite *g = ground_item_render_sprite_for(id.c_str(), k.type);
            ASSERT_NE(g, nullptr) << id;
            // A sprite can come back even when the item has no picture of its own, so a non-null
            // result is not enough and the name is compared too.
            EXPECT_EQ(std::string(g->name), id) << "its own picture, not its type's";
        }
    }
    ground_item_render_shutdown();
    for (const char *sound : {"sounds/default_hit.ogg", "sounds/default_swing.ogg", "sounds/default_death.ogg",
                              "sounds/default_arrow_hit.ogg", "sounds/default_arrow_miss.ogg",
                              "sounds/default_spell.ogg", "sounds/default_potion.ogg", "sounds/default_pickup.ogg"})
        EXPECT_TRUE(asset_resolve_exists(sound)) << sound;
    // Catches lookups that quietly fell back to something else: they return a usable result but
    // still raise the miss count.
    EXPECT_EQ(asset_resolve_miss_count(), misses) << log.text();
    // Definitions and sprite caches are shared by the whole process, so they are emptied for the
    // tests that run after this one.
    weapon_defs_clear();
    clothes_defs_clear();
    potion_defs_clear();
    scroll_defs_clear();
    arrow_defs_clear();
    static_object_defs_clear();
    map_renderer_clear_sprite_cache();
    sprite_caches_clear();
}

}  // namespace
