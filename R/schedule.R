# How many statistics a chunked run computes next, from the counts alone.
#
# After k statistics with m exceedances, the step to k' > k moves the
# estimate by m'/(k'(k'-1)) when statistic k' does not exceed and by
# (k'-1-m')/(k'(k'-1)) when it does, where m' and k'-1-m' count the
# exceedances and the non-exceedances among the first k'-1; both only grow
# with k'. A stop at k' also needs 0 < p < 1 after the step, so the count in
# the numerator is then at least 1. Hence a stop at k' needs
#   k'(k'-1) > c / tol,   c = max(1, min(m, k - m)),
# and every step up to the largest K with K(K-1) <= c / tol can be computed
# with none of it going to waste. The routine's rounding of the difference
# is far below the 5% margin taken here. With tol <= 0 or NaN the rule never
# stops, and everything left can go out at once.
no_stop_bound <- function(done, exceed, tol) {
  if (!isTRUE(tol > 0)) {
    return(Inf)
  }
  x <- 0.95 * max(1, min(exceed, done - exceed)) / tol
  # Past 2^62 the bound is beyond any list R can hold (and k(k-1) is no
  # longer exact in doubles).
  if (!(x < 2^62)) {
    return(Inf)
  }
  k <- floor((1 + sqrt(1 + 4 * x)) / 2)
  # Keep k(k-1) <= x exactly, whatever sqrt() rounded to.
  while (k > 1 && k * (k - 1) > x) k <- k - 1
  max(k, 1)
}

# Past the bound, the rule stops at the first step after the counts make
# k(k-1) exceed c/tol. With c growing at the rate min(p, 1 - p), that is
# forecast as the first k with k(k-1) > (c + r (k - done)) / tol. A rate from
# the point estimate overshoots half the time, so r is a one-sided 80% lower
# confidence limit of min(p, 1 - p); and no chunk grows past 8 times what is
# done. Once the run is past the forecast, every chunk is still at least a
# sixteenth of what is done, so that it ends in a few chunks and at most
# that share is computed past the stop. Simulated on exceedance sequences
# (p = 0.0386, tol = 1e-5) this gives a median of 4 chunks and 3% computed
# past the stop; bench/ has the figures.
next_chunk_size <- function(done, exceed, left, tol, least = 1L) {
  if (left <= 0) {
    return(0L)
  }
  target <- no_stop_bound(done, exceed, tol)
  if (done > 0 && is.finite(target)) {
    c0 <- min(exceed, done - exceed)
    rate <- if (c0 > 0) stats::qbeta(0.2, c0, done - c0 + 1) else 0
    a <- rate / tol
    b <- (c0 - rate * done) / tol
    forecast <- (1 + a + sqrt(max(0, (1 + a)^2 + 4 * b))) / 2
    target <- max(target, min(forecast, 9 * done))
  }
  as.integer(min(left, max(least, ceiling(target - done), ceiling(done / 16))))
}

# The same for the exceedance rule: no stop can come before h - m more sets,
# so that many go out without waste; past that, the forecast is the sets
# needed for the missing exceedances at an 80% upper confidence limit of the
# rate (a high rate forecasts few sets, so the forecast overshoots the stop
# rarely), again at most 9 times what is done and at least a sixteenth of it.
next_chunk_size_h <- function(done, exceed, left, h, least = 1L) {
  if (left <= 0) {
    return(0L)
  }
  need <- max(0, h - exceed)
  target <- need
  if (done > 0 && need > 0) {
    rate <- stats::qbeta(0.8, exceed + 1, max(done - exceed, 1))
    target <- max(need, min(need / rate, 9 * done))
  }
  as.integer(min(left, max(least, ceiling(target), ceiling(done / 16))))
}

# The next chunk's size under the run's own rule.
rule_chunk_size <- function(rule, done, exceed, left, least) {
  if (rule$name == "exceedances") {
    next_chunk_size_h(done, exceed, left, rule$h, least)
  } else {
    next_chunk_size(done, exceed, left, rule$tol, least)
  }
}
