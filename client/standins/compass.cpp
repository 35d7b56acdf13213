/* Least form of the quest compass: no targets. */
#include "compass.h"

void compass_handle_target_sync(CompassState *compass, NETW_MSG *msg) { (void)compass, (void)msg; }
