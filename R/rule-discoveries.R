# The discoveries among many hypotheses: an exceedance rule per hypothesis,
# read for the procedure's rejections (many.R).

#' The discoveries among many hypotheses
#'
#' A stopping rule for \code{\link{seq_pvalue}()} with many hypotheses (an
#' \code{observed} of length 2 or more), their default: each hypothesis
#' stops at its \code{h}-th exceedance, and the run stops as soon as the
#' rejections of the procedure \code{adjust} at \code{alpha} on the
#' hypotheses' Besag-Clifford p-values are known. See
#' \code{\link{many_hypotheses}} for what it guarantees; for one hypothesis
#' it is an error.
#' @param h the exceedances each hypothesis stops at, a whole number of at
#'   least 1.
#' @param alpha the level the procedure holds, strictly between 0 and 1.
#' @param adjust the multiple-testing procedure, one of
#'   \code{p.adjust.methods}: \code{"BH"} (the default), \code{"BY"} (for
#'   any dependence), \code{"holm"}, \code{"bonferroni"}, ...
#' @inherit tolerance return
#' @seealso \code{\link{many_hypotheses}}, \code{\link{rules}};
#'   \code{\link{decision}} for a certified answer of every hypothesis.
#' @examples
#' set.seed(2)
#' x <- matrix(rnorm(80), 8)
#' x[1:4, 1:3] <- x[1:4, 1:3] + 2
#' g <- rep(1:2, each = 4)
#' diffs <- function(l) colMeans(x[l == 1, ]) - colMeans(x[l == 2, ])
#' res <- seq_pvalue(function() sample(g), diffs, diffs(g),
#'                   rule = discoveries(h = 5, alpha = 0.1))
#' res$decision
#' @export
discoveries <- function(h = 10, alpha = 0.05, adjust = "BH") {
  h <- check_count(h, "h", lowest = 1)
  alpha <- check_share(alpha, "alpha")
  check_adjust(adjust)
  new_rule_recipe("discoveries", h = h, alpha = alpha, adjust = adjust)
}

discoveries_many_line <- function(x, num) {
  procedure <- if (x$adjust == "none") "each hypothesis" else x$adjust
  guarantee <- procedure_guarantee(x$adjust, num(x$alpha))
  c(sprintf("  discoveries: %s (%s at alpha = %s on Besag-Clifford p-values, h = %d)",
            decision_counts(x), procedure, num(x$alpha), x$h),
    paste0(c("  guarantee:   ", rep("               ", 3L))[seq_along(guarantee)], guarantee))
}
