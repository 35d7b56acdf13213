/* The music index: numbered music tracks, read from "musics/music_index.json" into a caller's
   record. A chunk's per-tile music values are track ids. Track 0 is reserved: it always exists,
   with an empty asset (no music). The client only reads the index; the server side writes it. */
#pragma once

#include <cstdint>

#include "def_table.h"

#define MUSIC_INDEX_FILE "musics/music_index.json"
#define MUSIC_TRACK_NAME_SIZE 64
#define MUSIC_TRACK_ASSET_SIZE 256
#define MUSIC_DEFAULT_TRACK_NAME "(default)"

struct MusicTrack {
    int32_t id;
    char name[MUSIC_TRACK_NAME_SIZE];
    char asset[MUSIC_TRACK_ASSET_SIZE];  /* empty: no music */
};

/* Caller-owned. */
struct MusicIndex {
    int32_t count;                       /* 1 to 64 once loaded */
    MusicTrack tracks[MUSIC_INDEX_TRACKS_MAX];
};

void music_index_init(MusicIndex *idx);                       /* the reserved track alone; NULL ignored */
int music_index_load(const char *path, MusicIndex *idx);      /* 1 read, 0 not; NULL or "" path: the
                                                                 package file. idx holds at least track 0 */
int music_index_save(const char *path, const MusicIndex *idx);/* 1 written, 0 not; the old file stays whole
                                                                 on failure */
int music_index_find(const MusicIndex *idx, int id);          /* position of the track, or -1 */
const char *music_index_get_asset(const MusicIndex *idx, int id); /* non-empty asset of the track, else NULL */
const char *music_index_get_name(const MusicIndex *idx, int id);  /* the track's name, or NULL */
