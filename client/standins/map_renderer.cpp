/* Least form of the map edit acknowledgements: ignored. */
#include "render/map_renderer.h"

void map_renderer_apply_edit_ack(NETW_MSG *msg) { (void)msg; }
