# The exceedance rule of Besag and Clifford: stop as soon as h statistics
# exceed the observed one, or when the sets run out.

#' The exceedance rule of Besag and Clifford
#'
#' A stopping rule for \code{\link{seq_pvalue}()}: the run stops as soon as
#' \code{h} statistics exceed the observed one, or when the sets run out, and
#' reports the p-value \eqn{h/k} (or \eqn{(b + 1)/(k + 1)} when the sets ran
#' out first), which is valid. For many hypotheses each stops at its own
#' \code{h}-th exceedance.
#' @param h the number of exceedances to stop at, a whole number of at least
#'   1. \code{h = 10} gives a p-value that spreads by 39\% of p at p of 0.01
#'   or less, 36\% at 0.1, 29\% at 0.3 and 23\% at 0.5 (summed exactly over
#'   the negative binomial); a run needs about \eqn{h/p} sets.
#' @inherit tolerance return
#' @seealso \code{\link{rules}} for choosing a rule and what each answer
#'   guarantees; \code{\link{decision}}, \code{\link{tolerance}},
#'   \code{\link{buckets}}, \code{\link{discoveries}}.
#' @examples
#' x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
#' g <- rep(1:2, each = 4)
#' diff_means <- function(l) mean(x[l == 1]) - mean(x[l == 2])
#' set.seed(1)
#' res <- seq_pvalue(function() sample(g), diff_means, diff_means(g),
#'                   rule = exceedances(20))
#' c(res$p.value, res$evaluations)
#' # More exceedances for the same run: it goes on from its statistics.
#' update(res, rule = exceedances(40))$p.value
#' @export
exceedances <- function(h = 10) {
  new_rule_recipe("exceedances", h = check_count(h, "h", lowest = 1))
}

exceedance_rule <- function(h) {
  force(h)
  stops_at <- function(b, k) b >= h
  list(
    name = "exceedances", tol = NA_real_, h = h,
    stops_at = stops_at,
    test = function(ks) list(low = rep(-1L, length(ks)), high = rep(as.integer(h), length(ks)),
                             exact = NULL),
    decide = function(hits) decide_by_counts(stops_at, hits),
    may_stop = function(k0, k1, b0, b1) b1 >= h,
    # No stop can come before h - b more sets. The forecast is the sets
    # needed for the missing exceedances at an 80% upper confidence limit of
    # the rate: a high rate forecasts few sets, so it overshoots rarely.
    safe = function(k, b) max(0, h - b),
    aim = function(k, b) {
      if (!k || b >= h) return(0)
      (h - b) / stats::qbeta(0.8, b + 1, max(k - b, 1))
    }
  )
}

exceedances_stop_reason <- function(x, num) {
  if (x$early_stop) {
    return(sprintf(paste0("at exceedance h = %d (rule = exceedances()); ",
                          "h / k spreads by about %s of p"),
                   x$h, format_share(x$relative_se)))
  }
  sprintf("the sets ran out before h = %d exceedances (rule = exceedances())", x$h)
}

exceedances_many_line <- function(x, num) {
  sprintf("  stopped:     %d of %d hypotheses at exceedance h = %d",
          sum(x$early_stop), length(x$p.value), x$h)
}

# The h a continued run goes on with: `h` for a run of the exceedance
# rule, no smaller than its own.
larger_h <- function(rule, h) {
  if (rule$name != "exceedances") {
    abort_argument("h", sprintf("`h` applies only to a run of exceedances(); this one's rule is %s.",
                                format(rule)))
  }
  h <- check_count(h, "h", lowest = 1)
  if (h < rule$h) {
    abort_argument("h", sprintf(paste0("`h` = %d is below the run's own %d: the run ",
                                  "has gone past its %d-th exceedance already. ",
                                  "`rule = exceedances(%d)` gives the fresh run's ",
                                  "answer from the statistics held."),
                           h, rule$h, h, h))
  }
  exceedances(h)
}
