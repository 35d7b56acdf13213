/* Sound effects: short samples played once by relative asset path, from a cache of loaded
   samples. Main thread only. */
#pragma once

void sfx_init(void);     /* clears the cache; on entering the world */
void sfx_shutdown(void); /* destroys every cached sample; nothing once shut down */
