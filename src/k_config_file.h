/* INI-style configuration files: "[section]" headers, name = value entries (optionally quoted),
   comment lines and trailing comments after '#' or ';'. A loaded file keeps its sections in file
   order and every value of a name given several times, addressed by occurrence number. There is
   no setter: a program changes a file by writing a record back. */
#pragma once

#include <cstddef>

#include "k_hash.h"
#include "k_list.h"
#include "k_log.h"

#define CONFIG_FILE_DEFAULT_SECTION "__DEFAULT__"
#define CONFIG_FILE_SECTION_BUCKETS 16 /* entry table size of each section */
#define CONFIG_FILE_LINE_MAX 1024      /* read buffer: longer lines are read as several */

/* One section; owned by its file's section list. entries maps "name=n" (n the occurrence
   number from 0; '=' never occurs in a name) to the value's own copy, or NULL for an empty value. */
struct CONFIG_FILE_SECTION {
    char *section_name;
    HASH_TABLE *entries;
};

/* Owned by the caller of load_config_file, freed with destroy_config_file. The first section
   is always the default one, holding the entries met before any header. */
struct CONFIG_FILE {
    char *filename;
    LIST *sections; /* of CONFIG_FILE_SECTION, in file order */
};

CONFIG_FILE *load_config_file(const char *filename, int *errors); /* *errors + 1 per problem, never reset;
                                                                     bad lines are skipped */
int write_config_file(CONFIG_FILE *cfg_file, const char *filename); /* replaces filename (0600) durably; entries
                                                                       as name + occurrence number */
size_t get_nb_config_file_sections(CONFIG_FILE *cfg_file, const char *section_name); /* NULL: all */
size_t get_nb_config_file_sections_entries(CONFIG_FILE *cfg_file, const char *section_name, size_t section_position,
                                           const char *entry_name);
char *get_config_section_value(CONFIG_FILE *cfg_file, const char *section_name, size_t section_position,
                               const char *entry_name, size_t entry_position); /* borrowed; NULL when absent
                                                                                  or empty */
int destroy_config_file(CONFIG_FILE **cfg_file);
void destroy_config_file_section(CONFIG_FILE_SECTION *section); /* frees the name, the table, the section */
