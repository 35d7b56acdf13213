/* Least form of the quest compass: no targets, nothing drawn; the visible flag is kept. */
#include "compass.h"

void compass_handle_target_sync(CompassState *compass, NETW_MSG *msg) { (void)compass, (void)msg; }

void compass_toggle(CompassState *compass) {
    if (compass) compass->visible = !compass->visible;
}
