/* Finds the file of a bold, italic or bold-italic face next to a regular font file by the
   naming habits of font families (DejaVuSans-Bold.ttf, arialbd.ttf, timesbi.ttf, georgiaz.ttf).
   Composes names and asks the file system whether they exist; loads and logs nothing. Names are
   compared as the file system does: on Linux 'timesbi.TTF' does not find 'timesbi.ttf'. */
#pragma once

#include <cstddef>

#include "k_log.h"

/* Longest stem and longest candidate path, in characters. */
#define K_FONTVARIANT_STEM_MAX 4095
#define K_FONTVARIANT_PATH_MAX 4095

int k_fontvariant_resolve(const char *path, int bold, int italic, char *out,
                          size_t out_size);                 /* TRUE with the variant's path in out;
                                                               FALSE when none exists or it does not fit */
int k_fontvariant_is_font_file(const char *path);           /* ends in .ttf, .otf or .ttc, any ASCII case */
int k_fontvariant_ends_with(const char *text, size_t n,
                            const char *suffix);            /* the first n characters end with suffix,
                                                               ignoring ASCII case */
