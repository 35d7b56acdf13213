/* The texture filter of every loaded sprite switched with temporal anti-aliasing: linear while
   it is on, nearest while it is off. Main thread only. */
#pragma once

void taa_apply_filter_to_all_sprites(int linear); /* every sprite cache's bitmaps; logs the new filter */
