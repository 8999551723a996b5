# The discoveries among many hypotheses: by default, the rejections a fixed
# run of every set would make, settled hypothesis by hypothesis with a
# bounded risk; with `h`, an exceedance rule per hypothesis, read for the
# procedure's rejections (many.R).

#' The discoveries among many hypotheses
#'
#' A stopping rule for \code{\link{seq_pvalue}()} with many hypotheses (an
#' \code{observed} of length 2 or more), their default: the rejections of
#' the procedure \code{adjust} at \code{alpha} on the p-values
#' \eqn{(b+1)/(N+1)} that a fixed run of all \eqn{N} sets
#' (\code{max_samples}, or the list's length) would give, with a chance of
#' at most \code{risk} of any difference from that fixed run's, for a
#' fraction of its sets: each hypothesis stops as soon as its side of the
#' procedure's threshold is settled. With \code{h} given, each hypothesis
#' stops at its \code{h}-th exceedance instead and the rejections are those
#' of its Besag-Clifford p-value. See \code{\link{many_hypotheses}} for what
#' each guarantees; for one hypothesis it is an error.
#' @param h \code{NULL} (the default) for the fixed run's rejections; or the
#'   exceedances each hypothesis stops at, a whole number of at least 1, for
#'   the rejections on Besag-Clifford p-values.
#' @param alpha the level the procedure holds, strictly between 0 and 1.
#' @param adjust the multiple-testing procedure, one of
#'   \code{p.adjust.methods}: \code{"BH"} (the default), \code{"BY"} (for
#'   any dependence), \code{"holm"}, \code{"bonferroni"}, ...
#' @param risk the largest chance that the rejections differ from the fixed
#'   run's, strictly between 0 and 1 (0.001 by default); it does not apply
#'   with \code{h}, whose rejections are exact.
#' @inherit tolerance return
#' @seealso \code{\link{many_hypotheses}}, \code{\link{rules}};
#'   \code{\link{decision}} for a certified answer of every hypothesis,
#'   \code{\link{fixed}} for the fixed run itself.
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(80), 8)
#' x[1:4, 1:3] <- x[1:4, 1:3] + 2
#' g <- rep(1:2, each = 4)
#' diffs <- function(l) colMeans(x[l == 1, ]) - colMeans(x[l == 2, ])
#' res <- seq_pvalue(function() sample(g), diffs, diffs(g),
#'                   rule = discoveries(alpha = 0.1), max_samples = 2000)
#' res$decision
#' # Each hypothesis at its 5th exceedance instead:
#' seq_pvalue(function() sample(g), diffs, diffs(g),
#'            rule = discoveries(h = 5, alpha = 0.1))$decision
#' @export
discoveries <- function(h = NULL, alpha = 0.05, adjust = "BH", risk = NULL) {
  if (!is.null(h)) h <- check_count(h, "h", lowest = 1)
  alpha <- check_share(alpha, "alpha")
  check_adjust(adjust)
  if (!is.null(risk) && !is.null(h)) {
    abort_argument("risk", paste0("`risk` applies to the fixed run's rejections; with `h` ",
                                  "each hypothesis stops at its h-th exceedance, and the ",
                                  "rejections of those p-values are exact."))
  }
  if (is.null(h)) risk <- if (is.null(risk)) 1e-3 else check_share(risk, "risk")
  new_rule_recipe("discoveries", h = h, alpha = alpha, adjust = adjust, risk = risk)
}

# What a run of many hypotheses asks of the discoveries (many.R): the
# procedure is read at fixed sets, an eighth more each time (a reading
# costs two p.adjust() calls and stops the hypotheses it settles), on the
# ends of the p-value each running hypothesis can still end with.
discoveries_rule <- function(recipe) {
  if (!is.null(recipe$h)) {
    rule <- exceedance_rule(recipe$h)
    h <- recipe$h
    rule$each <- TRUE
    # At its own h-th exceedance a hypothesis's p-value h / k is known.
    rule$stop_bounds <- function(b, k, two) rep(pmin(1, ifelse(two, 2, 1) * b / k), each = 2L)
    rule$many_bounds <- function(at) completion_bounds(h, at$b, at$counted, at$two)
    # Those bounds hold with certainty, so a result reads them at its own
    # counts, and they are known where the sets ran out.
    rule$final_bounds <- function(b, k, two, final) completion_bounds(h, b, k, two, final)
    # Only a hypothesis at its h-th exceedance stopped by Besag and
    # Clifford's rule; one rejected before it did not.
    rule$own_stop <- function(b) b >= h
  } else {
    risk <- recipe$risk
    rule <- list(risk = risk, each = FALSE, aims_at_end = TRUE,
                 many_bounds = function(at) fixed_run_bounds(at, risk),
                 own_stop = function(b) rep(FALSE, length(b)))
  }
  rule$name <- "discoveries"
  rule$alpha <- recipe$alpha
  rule$reads <- TRUE
  rule$read_step <- 8
  # The rejections are of the upper ends the run has settled.
  rule$p_from_bounds <- TRUE
  rule
}

# The ends of the p-value (b_N + 1) / (N + 1) a fixed run of all N sets
# would give each running hypothesis (twice the smaller tail's for a
# two-sided one), at the reading numbered `reading`: b_N is the count so
# far, plus the sets a hypothesis skipped after it was
# settled (a continued run's, up to that many), plus the count over the N -
# done sets left. That last is binomial in the hypothesis's p, which its
# confidence sequence (sequences.R) holds at every set at once, so each
# end is a binomial quantile at that sequence's end. The hypothesis's
# risk (risk / m, halved over two tails) goes half to its sequence and
# half to the quantiles, the j-th reading's at a share 1 / (j (j + 1)), so
# that the ends hold at every reading at once, however many there are,
# with chance at least 1 - risk for all hypotheses. A hypothesis with a
# missing statistic could have more, which the bounds cannot foresee: it
# is settled only where its sets have run out.
fixed_run_bounds <- function(at, risk) {
  sides <- ifelse(at$two, 2, 1)
  eps <- risk / at$m / sides / 2
  ahead <- eps / (at$reading * (at$reading + 1))
  left <- max(0, at$n - at$done)
  skipped <- at$done - at$counted - at$missing
  # Each end rises with the count, so those of a two-sided hypothesis's
  # smaller tail are the smaller of its two tails' ends.
  p <- robbins_bounds(at$b, at$counted, eps, steps = 30L)
  count <- rbind(at$b + stats::qbinom(ahead, left, p[1L, ]),
                 at$b + skipped + stats::qbinom(ahead, left, p[2L, ], lower.tail = FALSE),
                 deparse.level = 0)
  sets <- at$counted + skipped + left
  out <- rbind(sides, sides, deparse.level = 0) * (count + 1) /
    rbind(sets + 1, sets + 1, deparse.level = 0)
  out[out > 1] <- 1
  open <- at$missing > 0 & (left > 0 | skipped > 0)
  out[, open] <- c(0, 1)
  out
}

discoveries_refused_for_one <- function() {
  abort_argument("rule", paste0("`rule` = discoveries() lists the discoveries among many ",
                                "hypotheses (`observed` of length 2 or more); for one ",
                                "hypothesis use decision() (the default)."))
}

discoveries_many_line <- function(x, num) {
  procedure <- if (x$adjust == "none") "each hypothesis" else x$adjust
  guarantee <- procedure_guarantee(x$adjust, num(x$alpha))
  what <- if (is.na(x$h)) {
    sprintf("the p-values of a fixed run of %s sets, risk at most %s",
            format(x$n_samples, big.mark = ","), num(x$risk))
  } else sprintf("Besag-Clifford p-values, h = %d", x$h)
  c(sprintf("  discoveries: %s (%s at alpha = %s on %s)",
            decision_counts(x), procedure, num(x$alpha), what),
    paste0(c("  guarantee:   ", rep("               ", 3L))[seq_along(guarantee)], guarantee),
    if (is.na(x$h)) {
      sprintf(paste0("               with chance at least 1 - %s, the rejections are those ",
                     "of that fixed run"), num(x$risk))
    })
}
