# The tolerance rule, the routine's own: stop at the first set where the
# running share of exceedances moved by less than `tol` and lies strictly
# between 0 and 1. decide() hands the routine the exceedances as values 1
# and 0 against 0.5, with `(` as the statistic, and the direct path lets it
# walk the sets itself; it has no stops_at().

#' The tolerance rule
#'
#' A stopping rule for \code{\link{seq_pvalue}()}: the run stops at the first
#' set where the running estimate of p moved by less than \code{tol} and lies
#' strictly between 0 and 1, or when the sets run out. \code{seq_pvalue(...,
#' tol = )} is its short form.
#' @param tol the tolerance, a single non-missing number. Zero, a negative
#'   value or \code{-Inf} turns early stopping off, so that every set is
#'   evaluated. The default \code{1e-5} is chosen so that the standard error
#'   of the estimate when the run stops is about \code{sqrt(tol * max(p, 1 -
#'   p))}, at most about 0.003; the details of \code{\link{seq_pvalue}} say
#'   what the rule does and does not bound.
#' @return An object of class \code{"molvane_rule"}: the rule's name and
#'   settings, which a result keeps (as data, never as functions) and
#'   \code{update()} goes on with. \code{format()} gives the call that makes
#'   it, which \code{print()} writes.
#' @seealso \code{\link{rules}} for choosing a rule and what each answer
#'   guarantees; \code{\link{decision}}, \code{\link{exceedances}},
#'   \code{\link{buckets}}, \code{\link{discoveries}}.
#' @examples
#' x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
#' g <- rep(1:2, each = 4)
#' diff_means <- function(l) mean(x[l == 1]) - mean(x[l == 2])
#' # The exact p-value over all 70 splits of the labels is 2 / 70 = 0.0286.
#' # A tolerance of 1e-3 stops once the running share moves by less than that
#' # from one set to the next, here after a few dozen sets, so its p-value is
#' # coarse. The stop depends on the estimate (a low one settles sooner), so
#' # the interval to read is the anytime one, valid at any stop.
#' set.seed(1)
#' coarse <- seq_pvalue(function() sample(g), diff_means, diff_means(g),
#'                      rule = tolerance(1e-3))
#' c(p = coarse$p.value, sets = coarse$evaluations, coarse$p_anytime_interval)
#' # A smaller tolerance goes on from the same statistics: at 1e-6, tens of
#' # thousands of sets, and an anytime interval around the exact 0.0286.
#' finer <- update(coarse, rule = tolerance(1e-6))
#' c(p = finer$p.value, sets = finer$evaluations, finer$p_anytime_interval)
#' @export
tolerance <- function(tol = 1e-5) {
  check_number(tol, "tol")
  new_rule_recipe("tol", tol = as.double(tol))
}

tol_rule <- function(tol) {
  force(tol)
  list(
    name = "tol", tol = tol, h = NA_integer_, routine = TRUE,
    # An early stop within the prefix is the stop of the whole run. The
    # routine walks two shared values, one per hit or miss, rather than a
    # new double for each statistic: the walk is the rule's whole cost.
    decide = function(hits) {
      tol_outcome(run_routine(hit_or_miss[hits + 1L], `(`, 0.5, tol), length(hits))
    },
    safe = function(k, b) no_stop_bound(k, b, tol) - k,
    aim = function(k, b) tol_forecast(k, b, tol) - k
  )
}

# What the tolerance rule walks in place of a statistic that missed or hit.
hit_or_miss <- list(0, 1)

# The counts of a run from the routine's raw (position, estimate) over n
# slots: an early stop reports the zero-based index of the last evaluation,
# which is below n; running out reports n itself.
tol_outcome <- function(raw, n) {
  position <- raw[[1L]]
  if (n == 0L) {
    return(list(counted = 0L, exceedances = 0L, early_stop = FALSE,
                position = position))
  }
  early_stop <- position < n
  counted <- as.integer(if (early_stop) position + 1 else position)
  list(counted = counted,
       exceedances = as.integer(round(raw[[2L]] * counted)),
       early_stop = early_stop, position = position)
}

# After k statistics with m exceedances, the step to k' > k moves the
# estimate by m'/(k'(k'-1)) when statistic k' does not exceed and by
# (k'-1-m')/(k'(k'-1)) when it does, where m' and k'-1-m' count the
# exceedances and the non-exceedances among the first k'-1; both only grow
# with k'. A stop at k' also needs 0 < p < 1 after the step, so the count in
# the numerator is then at least 1. Hence a stop at k' needs
#   k'(k'-1) > c / tol,   c = max(1, min(m, k - m)),
# and no stop comes before the largest K with K(K-1) <= c / tol. The
# routine's rounding of the difference is far below the 5% margin taken
# here. With tol <= 0 or NaN the rule never stops.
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
# confidence limit of min(p, 1 - p).
tol_forecast <- function(done, exceed, tol) {
  if (!done || !isTRUE(tol > 0)) {
    return(done)
  }
  c0 <- min(exceed, done - exceed)
  rate <- if (c0 > 0) stats::qbeta(0.2, c0, done - c0 + 1) else 0
  a <- rate / tol
  b <- (c0 - rate * done) / tol
  (1 + a + sqrt(max(0, (1 + a)^2 + 4 * b))) / 2
}

# The tolerance rule follows one statistic's sequence; `by_tol` says it
# came from `tol`, for the message.
tol_refused_for_many <- function(by_tol) {
  abort_argument(if (by_tol) "tol" else "rule", paste0(
    if (by_tol) "`tol`" else "`rule = tolerance()`",
    " asks for the tolerance rule, which follows one statistic's ",
    "sequence; for many hypotheses use discoveries() (the ",
    "default), decision(), exceedances() or buckets()."))
}

tol_stop_reason <- function(x, num) {
  if (x$early_stop) {
    sprintf("early: the estimate moved by less than tol = %s", num(x$tol))
  } else if (!(x$tol > 0)) {
    sprintf("all sets evaluated (early stopping is off: tol = %s)", num(x$tol))
  } else {
    sprintf("all sets evaluated: the estimate never settled within tol = %s",
            num(x$tol))
  }
}

# The tolerance a continued run goes on with: `tol` for a run of the
# tolerance rule, no larger than its own.
smaller_tolerance <- function(rule, tol) {
  if (rule$name != "tol") {
    abort_argument("tol", sprintf("`tol` applies only to a run of tolerance(); this one's rule is %s.",
                                  format(rule)))
  }
  check_number(tol, name = "tol")
  # All tolerances of 0 or below mean the same: no early stop.
  if (max(tol, 0) > max(rule$tol, 0)) {
    abort_argument("tol", sprintf(paste0("`tol` = %s is larger than the run's own %s: ",
                                  "a larger tolerance could have stopped the ",
                                  "run before it did, so `tol` cannot go on from ",
                                  "where it stopped. `rule = tolerance(%s)` gives ",
                                  "the fresh run's answer from the statistics held."),
                           format(tol), format(rule$tol), format(tol)))
  }
  tolerance(tol)
}
