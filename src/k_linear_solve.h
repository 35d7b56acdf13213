/* Dense square linear systems A·x = b of doubles, solved in place by Gaussian elimination with
   partial pivoting. For small systems; allocates nothing and logs nothing. */
#pragma once

#include <cstddef>

#include "k_log.h"

/* Relative singularity threshold: a pivot below this times the largest entry of the input
   matrix counts as zero. The threshold stays fixed for the whole elimination. */
#define K_LINEAR_SOLVE_TOLERANCE 1e-12

/* A is n × n, row-major, overwritten. On TRUE b holds x; on FALSE its content is undefined.
   FALSE for NULL arguments, n 0, an n whose n × n doubles do not fit a size_t, an all-zero
   matrix, or a matrix singular by the threshold. A NaN gets no special treatment. */
int k_linear_solve(double *A, double *b, size_t n);
