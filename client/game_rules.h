/* The client program's small rules and helpers that several screens and handlers share. Main
   thread only. */
#pragma once

#define LOADING_OVERLAY_TEXT_SIZE 96

/* Starts the world-loading overlay with its text (95 characters at most); with settle it waits for
   the world to stop changing. */
void loading_overlay_begin(const char *text, int settle);
