/* Least form of the static object definition table, until the shared one stands: empty. */
#include "render/world_defs.h"

#if KESTOVA_STANDIN_STATIC_OBJECT_DEFS
int static_object_defs_load_assets(void) { return 0; }

const StaticObjectDef *static_object_def_find(const char *object_id) {
    (void)object_id;
    return nullptr;
}

int static_object_defs_count(void) { return 0; }

const StaticObjectDef *static_object_def_get(int index) {
    (void)index;
    return nullptr;
}
#endif
