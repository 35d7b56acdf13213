/* Linear solver: see k_linear_solve.h. */
#include "k_linear_solve.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace {

/* The largest n for which n × n × sizeof(double) fits a size_t. */
size_t max_order() {
    static const size_t limit = [] {
        // The square root is taken in double and may miss the exact integer, so the loops step it
        // down or up; dividing by r keeps the test itself from overflowing.
        size_t r = static_cast<size_t>(std::sqrt(static_cast<double>(SIZE_MAX / sizeof(double))));
        while (r > 0 && r > SIZE_MAX / sizeof(double) / r) r--;
        while ((r + 1) <= SIZE_MAX / sizeof(double) / (r + 1)) r++;
        return r;
    }();
    return limit;
}

}  // namespace

int k_linear_solve(double *A, double *b, size_t n) {
    if (!A || !b || n == 0 || n > max_order()) return FALSE;

    const size_t nn = n * n;
    double m = 0.0;
    for (size_t i = 0; i < nn; i++) {
        const double v = std::fabs(A[i]);
        if (v > m) m = v;
    }
    if (m == 0.0) return FALSE;
    // Scaling by m ties the threshold to the matrix's units: a largest entry of 1000 gives 1e-9.
    const double tol = K_LINEAR_SOLVE_TOLERANCE * m;

    for (size_t k = 0; k + 1 < n; k++) {
        size_t pivot = k;
        double best = std::fabs(A[k * n + k]);
        for (size_t r = k + 1; r < n; r++) {
            const double v = std::fabs(A[r * n + k]);
            if (v > best) {
                best = v;
                pivot = r;
            }
        }
        if (best < tol) return FALSE;
        if (pivot != k) {
            double *row_k = A + k * n, *row_p = A + pivot * n;
            for (size_t c = 0; c < n; c++) std::swap(row_k[c], row_p[c]);
            std::swap(b[k], b[pivot]);
        }
        const double *row_k = A + k * n;
        const double diag = row_k[k];
        for (size_t r = k + 1; r < n; r++) {
            double *row_r = A + r * n;
            // With the column's largest entry as pivot, f stays within -1 to 1; it is computed
            // before the next loop overwrites row_r[k].
            const double f = row_r[k] / diag;
            for (size_t c = k; c < n; c++) row_r[c] -= row_k[c] * f;
            b[r] -= f * b[k];
        }
    }
    // Elimination stops before the last column, so that pivot is tested here; for n = 1 this is
    // the only pivot test.
    if (std::fabs(A[(n - 1) * n + (n - 1)]) < tol) return FALSE;

    for (size_t i = n; i-- > 0;) {
        const double *row = A + i * n;
        double sum = b[i];
        // Entries of b past i are already solved: row (2, 1) with b 5 and second unknown 1 gives
        // (5 - 1) / 2 = 2.
        for (size_t c = i + 1; c < n; c++) sum -= row[c] * b[c];
        b[i] = sum / row[i];
    }
    return TRUE;
}
