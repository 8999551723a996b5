# How many sets a chunked run sends out next, from the counts alone: as many
# as the rule allows without passing its stop, then aimed at the stop the
# rule forecasts, but never more than 8 times what is done, so that a bad
# forecast costs little. Once the run is past the forecast, every piece is
# still at least a sixteenth of what is done, so that it ends in a few
# pieces and at most that share is computed past the stop. Simulated on
# exceedance sequences (p = 0.0386, tol = 1e-5) this gives a median of 4
# pieces and 3% computed past the stop; bench/ has the figures. `least` is
# the smallest piece worth its fixed cost.
next_size <- function(rule, done, exceed, left, least = 1L) {
  if (left <= 0) {
    return(0L)
  }
  safe <- rule$safe(done, exceed)
  if (!is.finite(safe)) {
    return(as.integer(left))
  }
  aim <- if (done > 0) min(rule$aim(done, exceed), 8 * done) else 0
  as.integer(min(left, max(least, ceiling(safe), ceiling(aim),
                           ceiling(done / 16))))
}
