/*
 * Puts its own openat, open and fopen in front of the C library's, so that a test can have a link
 * appear at the very name a program is about to create. A test arms a plan of steps; an exclusive
 * creation whose path contains the given text takes the next step, and the link is made just
 * before or just after the real call. The plan and the names met sit in one record behind a mutex,
 * so creations on several threads take distinct steps. The closing check runs a save function
 * against such links and compares what it leaves behind.
 */
#include "k_plant_test_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>
#include <mutex>

#include "k_test_support.h"

namespace {

struct PlantState {
    std::mutex lock;
    std::string part, target;
    std::vector<ktest::Plant> plan;
    size_t next = 0;
    int linked = 0;
    std::vector<std::string> met;
};
// Built on first use, since a static initializer elsewhere may open a file, and so land here,
// before this file's own globals would be ready.
PlantState &state() {
    static PlantState s;
    return s;
}

using OpenAt = int (*)(int, const char *, int, ...);
using Open = int (*)(const char *, int, ...);
using FOpen = FILE *(*)(const char *, const char *);

/* The step a creation of path meets, taken off the plan; false when none applies. */
bool take_step(int flags, const char *path, ktest::Plant *step, std::string *target) {
    // Both bits are required: an open with O_CREAT alone takes no step, because it would open
    // whatever already stands at the name.
    if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || !path) return false;
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.next >= s.plan.size() || std::string(path).find(s.part) == std::string::npos) return false;
    *step = s.plan[s.next++];
    *target = s.target;
    // Numbered because the target itself may already exist and linkat refuses an existing new
    // name: with target victim the first such step links to victim.1, the next to victim.2.
    if (*step == ktest::Plant::LINK_AFTER) *target += "." + std::to_string(++s.linked);
    s.met.push_back(path);
    return true;
}

bool made(int fd) { return fd >= 0; }
bool made(FILE *f) { return f != nullptr; }

/* The real creation (open_it) of path, relative to dirfd, meeting the plan's next step there. */
template <typename Fn> auto planted(int dirfd, const char *path, int flags, Fn open_it) {
    ktest::Plant step;
    std::string target;
    if (!take_step(flags, path, &step, &target)) return open_it();
    // Either link occupies the name, so the exclusive open that follows fails with EEXIST and the
    // caller has to pick another.
    if (step == ktest::Plant::HARD_LINK) linkat(AT_FDCWD, target.c_str(), dirfd, path, 0);
    if (step == ktest::Plant::SYMLINK) symlinkat(target.c_str(), dirfd, path);
    const auto opened = open_it();
    // Here the creation succeeds first and the new file then gets a second name, so bytes written
    // through the returned handle would be readable at target.
    if (made(opened) && step == ktest::Plant::LINK_AFTER) linkat(dirfd, path, AT_FDCWD, target.c_str(), 0);
    return opened;
}

mode_t mode_of(int flags, va_list args) {
    // Reading an argument that was not passed is undefined, so the mode is fetched only for flags
    // that require it. O_TMPFILE shares a bit with O_DIRECTORY, hence the comparison with the
    // whole value.
    const bool takes_mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

/* What an fopen mode asks of open: "w" and "a" create, "x" makes the creation exclusive. */
int flags_of(const char *mode) {
    if (!mode) return 0;
    int flags = mode[0] == 'w' || mode[0] == 'a' ? O_CREAT : 0;
    for (const char *c = mode + 1; *c && *c != ','; ++c)
        if (*c == 'x') flags |= O_EXCL;
    return flags;
}

}  // namespace

/* Each way a program opens a file by name: the C library's open and fopen do not go through its
   openat, so each is met here. */
extern "C" int openat(int dirfd, const char *path, int flags, ...) {
    static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return planted(dirfd, path, flags, [&] { return real(dirfd, path, flags, mode); });
}

extern "C" int open(const char *path, int flags, ...) {
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return planted(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

extern "C" FILE *fopen(const char *path, const char *mode) {
    static const FOpen real = reinterpret_cast<FOpen>(dlsym(RTLD_NEXT, "fopen"));
    return planted(AT_FDCWD, path, flags_of(mode), [&] { return real(path, mode); });
}

/* The large-file names of the same calls (64-bit: the same functions in the C library). */
extern "C" int openat64(int dirfd, const char *path, int flags, ...) __attribute__((alias("openat")));
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));
extern "C" FILE *fopen64(const char *path, const char *mode) __attribute__((alias("fopen")));

namespace ktest {

void plant_at_next_creations(const std::string &part, const std::string &target, const std::vector<Plant> &plan) {
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.part = part;
    s.target = target;
    s.plan = plan;
    s.next = 0;
    s.linked = 0;
    s.met.clear();
}

void plant_clear() {
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    s.plan.clear();
    s.next = 0;
}

std::vector<std::string> planted_names() {
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.met;
}

size_t plant_steps_left() {
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    // Cannot wrap below zero: next grows only while it is less than the plan's size, and both
    // functions that change the plan set it to 0.
    return s.plan.size() - s.next;
}

}  // namespace ktest

namespace {

std::vector<std::string> entries_of(const std::string &dir) {
    std::vector<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

namespace ktest {

void expect_save_ignores_planted_links(const std::function<bool(const std::string &path)> &save, const std::string &name) {
    TempDir folder, outside;
    const std::string path = folder.file(name), victim = outside.file("victim");
    ASSERT_TRUE(save(path)) << "a save to a fresh path";
    const std::string want = read_file(path);
    ASSERT_EQ(unlink(path.c_str()), 0);
    struct Case {
        const char *what;
        std::function<void()> plant;
    };
    // The first two steps make a creation fail and the third gives a created file a second name,
    // so a save has to go on to a fourth name, by then past the end of the plan.
    const std::vector<Plant> creations = {Plant::HARD_LINK, Plant::SYMLINK, Plant::LINK_AFTER};
    const Case cases[] = {
        {"a link at the path", [&] { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); }},
        {"a hard link at the path", [&] { ASSERT_EQ(link(victim.c_str(), path.c_str()), 0); }},
        {"a dangling link at the path", [&] { ASSERT_EQ(symlink(outside.file("made").c_str(), path.c_str()), 0); }},
        {"a link at <path>.tmp", [&] { ASSERT_EQ(symlink(victim.c_str(), (path + ".tmp").c_str()), 0); }},
        {"links at the names the save creates", [&] { plant_at_next_creations(path, victim, creations); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(victim, "untouched");
        c.plant();
        const std::vector<std::string> planted = entries_of(folder.path());
        const bool armed = plant_steps_left() > 0;
        EXPECT_TRUE(save(path));
        const std::vector<std::string> met = planted_names();
        /* A save that never made a file exclusively at a name of its own beside the path would
           pass every check below without meeting one of these. */
        if (armed) {
            EXPECT_EQ(plant_steps_left(), 0u) << "the save met " << met.size() << " of the " << creations.size()
                                               << " links planted at the names it creates";
            EXPECT_EQ(read_file(victim + ".1"), "") << "the second name given to a new file got none of its bytes";
        }
        plant_clear();
        EXPECT_EQ(read_file(victim), "untouched");
        EXPECT_FALSE(std::filesystem::exists(outside.file("made")));
        struct stat st;
        // lstat does not follow links, so a symbolic link still standing at the path fails the
        // regular-file check.
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_file(path), want);
        /* Beside the path only what was planted: the hard and symbolic links the save met. */
        std::vector<std::string> left = entries_of(folder.path()), expected = planted;
        // The first three cases plant at the path itself, so name is already listed; adding it
        // twice would break the comparison.
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) expected.push_back(name);
        // The last name met is left out: with three met, the first two hold links that stay, while
        // the third was the save's own file and must be gone.
        for (size_t i = 0; i + 1 < met.size(); i++) expected.push_back(std::filesystem::path(met[i]).filename().string());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
        // unlink removes the link and not what it points to. The next case needs both folders
        // empty, as symlink and link fail on a name that exists.
        for (const std::string &entry : left) unlink(folder.file(entry).c_str());
        for (const std::string &entry : entries_of(outside.path())) unlink(outside.file(entry).c_str());
    }
}

}  // namespace ktest
