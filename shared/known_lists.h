/* The recipes, skills and spells a character has learned: fixed-size lists of definition ids
   that the crafting window, skillbook and spellbook keep and the craft check asks. Not the
   definitions: an id is not looked up in its table. Ids are stored cut to 63 characters and
   compared in that cut form, so a longer id names the entry it was stored as. */
#pragma once

#define KNOWN_ID_SIZE 64        /* one id, at most 63 characters */
#define KNOWN_RECIPES_MAX 128
#define KNOWN_SKILLS_MAX 32
#define KNOWN_SPELLS_MAX 20

/* Caller-owned plain records; ids[0..count-1] are in use. */
struct KnownRecipes {
    char ids[KNOWN_RECIPES_MAX][KNOWN_ID_SIZE];
    int count;
};
struct KnownSkills {
    char ids[KNOWN_SKILLS_MAX][KNOWN_ID_SIZE];
    int count;
};
struct KnownSpells {
    char ids[KNOWN_SPELLS_MAX][KNOWN_ID_SIZE];
    int count;
};

/* Each list: clear zeroes the record (NULL ignored); add gives 1, or 0 for a NULL list or id, an
   empty id, a full list or an id already there; has gives 1 or 0; index gives the position or
   -1 (also for NULL arguments). */
void known_recipes_clear(KnownRecipes *list);
int known_recipes_add(KnownRecipes *list, const char *id);
int known_recipes_has(const KnownRecipes *list, const char *id);
int known_recipes_index(const KnownRecipes *list, const char *id);

void known_skills_clear(KnownSkills *list);
int known_skills_add(KnownSkills *list, const char *id);
int known_skills_has(const KnownSkills *list, const char *id);
int known_skills_index(const KnownSkills *list, const char *id);

void known_spells_clear(KnownSpells *list);
int known_spells_add(KnownSpells *list, const char *id);
int known_spells_has(const KnownSpells *list, const char *id);
int known_spells_index(const KnownSpells *list, const char *id);
int known_spells_remove(KnownSpells *list, const char *id); /* 1 removed, else 0; the last id fills the gap */
