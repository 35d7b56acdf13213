/* An attacker who guessed the name a save is about to create: the test program's own openat runs
   before the C library's, and while a plan is set, each exclusive creation (O_CREAT|O_EXCL) whose
   name holds the plan's part meets the next step of the plan at that very name. What the code
   under test does with a taken name or a linked file is then seen, whatever names it makes up. */
#pragma once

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

}  // namespace ktest
