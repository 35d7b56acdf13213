/* The profiling run mode: options from the command line, a seeded random generator and a store
   of frame samples. Off unless its options are given. Main thread only. */
#pragma once

int profile_parse_args(int argc, char **argv); /* 1 when the mode is on */
void profile_seed_random(void);                /* in the mode, seeds the standard generator */
int profile_init_capture(void);                /* 1 when the sample store was made; 0 when off */
int profile_enabled(void);                     /* 1 while the mode is on */
