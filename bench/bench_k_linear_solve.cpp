/* Solving one dense system (matrix and right-hand side copied in every iteration, as the solver
   works in place) against Eigen's PartialPivLU when Eigen is installed (libeigen3-dev). */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "k_linear_solve.h"

#ifdef KESTOVA_HAVE_EIGEN
#include <Eigen/Dense>
#endif

namespace {

// A holds the n by n matrix row after row, which is how the RowMajor map in BM_EigenPartialPivLU
// reads it; b holds the n right-hand values.
struct System {
    std::vector<double> A, b;
};

// The generator is seeded with n, so every call for one size gives the same system and both
// solvers work on identical numbers.
System make_system(size_t n) {
    std::mt19937_64 rng(n);
    std::uniform_real_distribution<double> v(-1.0, 1.0);
    System s{std::vector<double>(n * n), std::vector<double>(n)};
    for (double &x : s.A) x = v(rng);
    for (double &x : s.b) x = v(rng);
    return s;
}

void BM_LinearSolve(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const System s = make_system(n);
    std::vector<double> A(n * n), b(n);
    for (auto _ : state) {
        // Restores the matrix the previous iteration overwrote. The sizes already match, so the
        // assignment reuses the storage and the timed loop pays for a copy but no allocation.
        A = s.A;
        b = s.b;
        benchmark::DoNotOptimize(k_linear_solve(A.data(), b.data(), n));
        benchmark::DoNotOptimize(b.data());
    }
}
BENCHMARK(BM_LinearSolve)->Arg(3)->Arg(8)->Arg(32)->Arg(128);

#ifdef KESTOVA_HAVE_EIGEN
void BM_EigenPartialPivLU(benchmark::State &state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const System s = make_system(n);
    using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const RowMatrix A0 = Eigen::Map<const RowMatrix>(s.A.data(), n, n);
    const Eigen::VectorXd b0 = Eigen::Map<const Eigen::VectorXd>(s.b.data(), n);
    RowMatrix A(n, n);
    Eigen::VectorXd b(n), x(n);
    // Sized up front, so that the factorisation's storage is not allocated inside the timed loop.
    Eigen::PartialPivLU<RowMatrix> lu(n);
    for (auto _ : state) {
        A = A0;
        b = b0;
        lu.compute(A);
        x = lu.solve(b);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_EigenPartialPivLU)->Arg(3)->Arg(8)->Arg(32)->Arg(128);
#endif

}  // namespace
