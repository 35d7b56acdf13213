/* The shared code's clock in seconds: the monotonic clock, or a value a test or a tool sets in
   its place (the pathfinding and every other reader of the shared clock see the same). The
   override is process-wide state of the game thread, unlocked. */
#pragma once

void time_override_reset(void);               /* off, value 0 */
void time_override_set(double seconds);       /* on, with that value */
double time_override_advance(double seconds); /* on: adds to the value and returns it; off: returns seconds */
double time_override_now(void);               /* the value while on, else CLOCK_MONOTONIC in seconds */
