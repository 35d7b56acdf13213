/* A scratch working directory for fuzz targets over code that works relative to the working
   directory (the client's download cache): made once, removed with everything in it at exit,
   and entered only around the calls, so that libFuzzer's own relative paths (corpus, artifacts)
   keep pointing where they did. */
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace fuzzscratch {

struct Dir {
    std::string path;
    int fd = -1;   /* the scratch directory */
    int home = -1; /* the fuzzer's own working directory */
};

inline Dir &dir() {
    static Dir d;
    return d;
}

inline int remove_entry(const char *path, const struct stat *, int type, struct FTW *) {
    (type == FTW_DP ? rmdir : unlink)(path);
    return 0;
}

inline void remove_all() { nftw(dir().path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

/* Makes /tmp/<prefix>.XXXXXX; aborts when it cannot. */
inline void make(const char *prefix) {
    std::string pattern = std::string("/tmp/") + prefix + ".XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    Dir &d = dir();
    d.path = pattern;
    d.fd = open(d.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    d.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd < 0 || d.home < 0) abort();
    atexit(remove_all);
}

/* The scratch directory is the working directory for the object's lifetime. */
struct InRoot {
    InRoot() {
        if (fchdir(dir().fd) != 0) abort();
    }
    ~InRoot() {
        if (fchdir(dir().home) != 0) abort();
    }
    InRoot(const InRoot &) = delete;
    InRoot &operator=(const InRoot &) = delete;
};

}  // namespace fuzzscratch
