/*
 * Exercises k_linear_solve(A, b, n), which solves an n by n system held row by row and leaves the
 * solution in b, returning TRUE or FALSE. Small hand-worked tables check results, refusal of
 * singular matrices, argument checks and the choice of pivot row. A last test gives the same
 * random systems to the function and to numpy in a child Python process, then compares the answers
 * within a tolerance scaled to their size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "k_linear_solve.h"
#include "k_test_support.h"

namespace {

// The matrix is listed row by row and its order is taken from b's length; x stays empty when ok is
// false. In the three by three case the first row reads 2*2 + 1*3 - 1*(-1) = 8.
struct Case {
    const char *name;
    std::vector<double> A, b;
    bool ok;
    std::vector<double> x;
};

TEST(LinearSolve, SmallSystemsSolveOrAreRefusedAsSingular) {
    const Case cases[] = {
        {"one by one", {4}, {2}, true, {0.5}},
        {"needs the row swap", {0, 1, 1, 0}, {2, 3}, true, {3, 2}},
        {"singular", {1, 2, 2, 4}, {1, 2}, false, {}},
        {"all zero", {0, 0, 0, 0}, {1, 1}, false, {}},
        {"first pivot below the relative threshold", {1e-13, 0, 0, 1}, {1, 1}, false, {}},
        {"last pivot below the relative threshold", {1, 0, 0, 1e-13}, {1, 1}, false, {}},
        {"three by three", {2, 1, -1, -3, -1, 2, -2, 1, 2}, {8, -11, -3}, true, {2, 3, -1}},
        {"scale does not matter", {2e-20, 1e-20, 1e-20, 3e-20}, {3e-20, 4e-20}, true, {1, 1}},
    };
    for (const Case &c : cases) {
        // Work on copies, because the solver writes its answer over b and the table is const.
        std::vector<double> A = c.A, b = c.b;
        const size_t n = b.size();
        EXPECT_EQ(k_linear_solve(A.data(), b.data(), n), c.ok ? TRUE : FALSE) << c.name;
        if (!c.ok) continue;
        for (size_t i = 0; i < n; i++) EXPECT_NEAR(b[i], c.x[i], 1e-12) << c.name << " x" << i;
    }
}

TEST(LinearSolve, MissingArgumentsAndOrdersWhoseMatrixCannotBeAddressedAreRefused) {
    double A[4] = {1, 0, 0, 1}, b[2] = {1, 1};
    EXPECT_EQ(k_linear_solve(nullptr, b, 2), FALSE);
    EXPECT_EQ(k_linear_solve(A, nullptr, 2), FALSE);
    EXPECT_EQ(k_linear_solve(A, b, 0), FALSE);
    /* n × n doubles would not fit a size_t: refused before A is read (A holds only 4 doubles). */
    const size_t limit = static_cast<size_t>(std::sqrt(static_cast<double>(SIZE_MAX / sizeof(double))));
    // With a 64-bit size_t, 2^32 squared wraps to exactly 0, so a check on the wrapped product
    // would miss it. limit + 2 sits just past the boundary and leaves room for rounding in the
    // square root.
    for (size_t n : {limit + 2, static_cast<size_t>(1) << 32, SIZE_MAX / 2, SIZE_MAX})
        EXPECT_EQ(k_linear_solve(A, b, n), FALSE) << n;
}

TEST(LinearSolve, PivotTiesKeepTheEarliestRow) {
    /* Column 0 ties at |2|: keeping row 0 leaves the exact integer path. */
    double A[4] = {2, 1, -2, 1}, b[2] = {3, -1};
    ASSERT_EQ(k_linear_solve(A, b, 2), TRUE);
    // Adding row 0 to row 1 leaves 2 * x1 = 2, then x0 = (3 - 1) / 2 = 1, with no rounding, so
    // exact comparison is fair.
    EXPECT_EQ(b[0], 1.0);
    EXPECT_EQ(b[1], 1.0);
    EXPECT_EQ(A[0], 2.0); /* row 0 stayed the pivot row */
}

/* Random systems up to n = 50 against numpy.linalg.solve (Debian's interpreter has numpy). */
TEST(LinearSolve, MatchesNumpyLinalgSolveOnRandomSystems) {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    std::vector<std::vector<double>> As, bs;
    std::ostringstream in;
    // Seventeen significant digits let a double survive the trip through text unchanged, so both
    // solvers get the same input.
    in.precision(17);
    for (size_t n : {1, 2, 3, 4, 5, 8, 13, 21, 34, 50, 50, 50}) {
        std::vector<double> A(n * n), b(n);
        for (double &v : A) v = value(rng);
        for (double &v : b) v = value(rng);
        in << n << "\n";
        for (double v : A) in << v << " ";
        in << "\n";
        for (double v : b) in << v << " ";
        in << "\n";
        As.push_back(A);
        bs.push_back(b);
    }
    const std::string script =
        "import sys, numpy\n"
        "toks = sys.stdin.read().split(); i = 0\n"
        "while i < len(toks):\n"
        "    n = int(toks[i]); i += 1\n"
        "    A = numpy.array([float(t) for t in toks[i:i + n * n]]).reshape(n, n); i += n * n\n"
        "    b = numpy.array([float(t) for t in toks[i:i + n]]); i += n\n"
        "    print(' '.join(repr(float(v)) for v in numpy.linalg.solve(A, b)))\n";
    ktest::TempDir dir;
    ktest::write_file(dir.file("solve.py"), script);
    std::string out;
    ASSERT_EQ(ktest::run_command_with_input("/usr/bin/python3 " + dir.file("solve.py"), in.str(), &out), 0)
        << "needs Debian's python3-numpy";
    std::istringstream refs(out);
    for (size_t s = 0; s < As.size(); s++) {
        std::string line;
        ASSERT_TRUE(std::getline(refs, line)) << "system " << s;
        std::istringstream ref_line(line);
        std::vector<double> ref;
        double v;
        while (ref_line >> v) ref.push_back(v);
        std::vector<double> A = As[s], b = bs[s];
        const size_t n = b.size();
        ASSERT_EQ(ref.size(), n);
        ASSERT_EQ(k_linear_solve(A.data(), b.data(), n), TRUE) << "system " << s;
        // The tolerance follows the largest reference component: if that is 200, each x may differ
        // by 2e-7.
        double scale = 0;
        for (double r : ref) scale = std::max(scale, std::fabs(r));
        for (size_t i = 0; i < n; i++) EXPECT_NEAR(b[i], ref[i], 1e-9 * scale) << "system " << s << " x" << i;
    }
}

}  // namespace
