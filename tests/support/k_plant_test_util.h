/* An attacker who guessed the name a save is about to create: the test program's own open, openat
   and fopen (and their 64-bit names) run before the C library's, and while a plan is set, each
   exclusive creation (O_CREAT|O_EXCL, fopen's "x") whose name holds the plan's part meets the next
   step of the plan at that very name. What the code under test does with a taken name or a linked
   file is then seen, whatever names it makes up. */
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ktest {

enum class Plant {
    HARD_LINK, /* a hard link to the target stands at the name before it is opened */
    SYMLINK,   /* a symbolic link to the target stands there */
    LINK_AFTER /* the new file gets a second name, "<target>.<n>" (n from 1), right after it is made */
};

/* Arms the plan (replacing any earlier one); steps are used one per matching creation. */
void plant_at_next_creations(const std::string &part, const std::string &target, const std::vector<Plant> &plan);
void plant_clear();                        /* disarms; what was planted stays where it is */
std::vector<std::string> planted_names();  /* the names the steps met, as the creations gave them */
size_t plant_steps_left();

/* The table every writer of a whole file passes: save (which writes the path it is given whole and
   returns whether it did) runs once on a fresh path, then once over each thing someone who may
   write to the folder could leave there: a symbolic link at the path to a file outside, a hard link
   of that file at the path, a dangling link at the path, a link at the fixed name "<path>.tmp",
   and hard and symbolic links at the very names the save is about to create, and a second name
   given to its new file. Each time the save succeeds with the same bytes as on the fresh path, the
   path is a regular file with one link, the file outside keeps its bytes, and the save leaves
   nothing of its own beside the path; the last three plants must each be met (a save that creates
   no file exclusively under a name holding the path fails), and the second name gets no byte. */
void expect_save_ignores_planted_links(const std::function<bool(const std::string &path)> &save,
                                       const std::string &name = "saved"); /* the path's file name */

}  // namespace ktest
