# How many statistics a chunked run computes next, from the counts alone.
#
# After k statistics with m exceedances, the step to k' > k moves the
# estimate by m'/(k'(k'-1)) when statistic k' does not exceed and by
# (k'-1-m')/(k'(k'-1)) when it does, where m' and k'-1-m' count the
# exceedances and the non-exceedances among the first k'-1; both only grow
# with k'. A stop at k' also needs 0 < m'/k' < 1 after the step, so the
# count in the numerator is at least 1. Hence a stop at k' needs
#   k'(k'-1) > c / tol,   c = max(1, min(m, k - m)),
# and every step up to the largest K with K(K-1) <= c / tol can be computed
# without any of it going to waste. Rounding in the routine's differences is
# far below the 5% margin taken here. With tol <= 0 or NaN the rule never
# stops, and everything that is left can go out at once.
no_stop_bound <- function(done, exceed, tol) {
  if (!(tol > 0)) {
    return(Inf)
  }
  x <- 0.95 * max(1, min(exceed, done - exceed)) / tol
  if (!is.finite(x)) {
    return(Inf)
  }
  k <- floor((1 + sqrt(1 + 4 * x)) / 2)
  # Keep k(k-1) <= x exactly, whatever sqrt() rounded to.
  while (k * (k - 1) > x) k <- k - 1
  max(k, 1)
}

# Past the bound, the run is expected to stop near min(p, 1 - p) / tol
# evaluations. A point estimate from the first chunk is too noisy to aim at
# (it overshoots often), so the aim is that of a one-sided 80% lower
# confidence limit of min(p, 1 - p), and a chunk grows to at most 8 times
# what is done.
next_chunk_size <- function(done, exceed, left, tol, least = 1L) {
  if (left <= 0) {
    return(0L)
  }
  target <- no_stop_bound(done, exceed, tol)
  if (done > 0 && is.finite(target)) {
    smaller <- min(exceed, done - exceed)
    lower <- if (smaller > 0) stats::qbeta(0.2, smaller, done - smaller + 1) else 0
    target <- max(target, min(lower / tol, 9 * done))
  }
  as.integer(min(left, max(least, target - done)))
}
