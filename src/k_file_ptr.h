/* A stdio stream owned by a std::unique_ptr, closed on every path out of the scope that opened it:
   the one such owner of the library and the code built on it. */
#pragma once

#include <cstdio>
#include <memory>

struct K_FILE_CLOSER {
    void operator()(FILE *f) const { fclose(f); }
};
using K_FILE_PTR = std::unique_ptr<FILE, K_FILE_CLOSER>;
