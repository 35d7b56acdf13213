#include "k_plant_test_util.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <mutex>

namespace {

struct PlantState {
    std::mutex lock;
    std::string part, target;
    std::vector<ktest::Plant> plan;
    size_t next = 0;
    int linked = 0;
    std::vector<std::string> met;
};
PlantState &state() {
    static PlantState s;
    return s;
}

using OpenAt = int (*)(int, const char *, int, ...);

/* The step a creation of path meets, taken off the plan; false when none applies. */
bool take_step(int flags, const char *path, ktest::Plant *step, std::string *target) {
    if ((flags & (O_CREAT | O_EXCL)) != (O_CREAT | O_EXCL) || !path) return false;
    PlantState &s = state();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.next >= s.plan.size() || std::string(path).find(s.part) == std::string::npos) return false;
    *step = s.plan[s.next++];
    *target = s.target;
    if (*step == ktest::Plant::LINK_AFTER) *target += "." + std::to_string(++s.linked);
    s.met.push_back(path);
    return true;
}

int planted_open(OpenAt real, int dirfd, const char *path, int flags, mode_t mode) {
    ktest::Plant step;
    std::string target;
    if (!take_step(flags, path, &step, &target)) return real(dirfd, path, flags, mode);
    if (step == ktest::Plant::HARD_LINK) linkat(AT_FDCWD, target.c_str(), dirfd, path, 0);
    if (step == ktest::Plant::SYMLINK) symlinkat(target.c_str(), dirfd, path);
    const int fd = real(dirfd, path, flags, mode);
    if (fd >= 0 && step == ktest::Plant::LINK_AFTER) linkat(dirfd, path, AT_FDCWD, target.c_str(), 0);
    return fd;
}

mode_t mode_of(int flags, va_list args) { return (flags & O_CREAT) ? static_cast<mode_t>(va_arg(args, int)) : 0; }

}  // namespace

extern "C" int openat(int dirfd, const char *path, int flags, ...) {
    static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return planted_open(real, dirfd, path, flags, mode);
}

extern "C" int openat64(int dirfd, const char *path, int flags, ...) {
    static const OpenAt real = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat64"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_of(flags, args);
    va_end(args);
    return planted_open(real, dirfd, path, flags, mode);
}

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
    return s.plan.size() - s.next;
}

}  // namespace ktest
