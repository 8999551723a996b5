# The bucket rule: stop once the interval between thresholds that holds p is
# settled with a bounded risk (boundary_rule() in rules.R).

#' The bucket rule: which of a few intervals holds p
#'
#' A stopping rule for \code{\link{seq_pvalue}()}: the run stops as soon as
#' the confidence sequence at level \code{1 - risk} lies inside one of the
#' buckets that \code{thresholds} cut [0, 1] into, or inside one of the
#' overlapping buckets [0.8 t, 1.2 t] around each threshold t, which settle a
#' p at or near a threshold in finitely many sets. The result's
#' \code{bucket} names it, or is \code{"undecided"}; it holds p with chance
#' at least \code{1 - risk}.
#' @param thresholds increasing numbers strictly between 0 and 1; the default
#'   gives the familiar stars, [0, 0.001], (0.001, 0.01], (0.01, 0.05] and
#'   (0.05, 1].
#' @param risk the largest chance that the bucket reported does not hold p,
#'   strictly between 0 and 1.
#' @inherit tolerance return
#' @seealso \code{\link{rules}} for choosing a rule and what each answer
#'   guarantees; \code{\link{decision}}, \code{\link{tolerance}},
#'   \code{\link{exceedances}}, \code{\link{discoveries}}.
#' @examples
#' x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
#' g <- rep(1:2, each = 4)
#' diff_means <- function(l) mean(x[l == 1]) - mean(x[l == 2])
#' set.seed(1)
#' seq_pvalue(function() sample(g), diff_means, diff_means(g),
#'            rule = buckets(c(0.01, 0.1)))$bucket
#' @export
buckets <- function(thresholds = c(0.001, 0.01, 0.05), risk = 1e-3) {
  new_rule_recipe("buckets", thresholds = check_thresholds(thresholds),
                  risk = check_share(risk, "risk"))
}

bucket_rule <- function(thresholds, risk, sides) {
  edges <- c(0, thresholds, 1)
  near <- cbind(0.8 * thresholds, pmin(1, 1.2 * thresholds))
  limits <- rbind(cbind(edges[-length(edges)], edges[-1L]), near)
  eps <- risk / sides
  sources <- lapply(c(limits), function(t) {
    if (t > 0 && t < 1) boundaries_of("sequence", t / sides, eps)
  })
  ranges <- nrow(limits)
  stopping <- function(k) {
    bound <- function(i) {
      t <- limits[[i]]
      if (t <= 0) return(0L * k)
      if (t >= 1) return(k)
      held <- sources[[i]](max(k))
      if (i <= ranges) held$upper[k] else held$lower[k]
    }
    cbind(from = unlist(lapply(seq_len(ranges), bound)),
          to = unlist(lapply(ranges + seq_len(ranges), bound)))
  }
  answers <- sprintf("%s%s, %s]", ifelse(limits[, 1L] == 0, "[", "("),
                     format_limit(limits[, 1L]), format_limit(limits[, 2L]))
  c(boundary_rule("buckets", stopping, answers),
    list(thresholds = thresholds, risk = risk, buckets = limits))
}

format_limit <- function(x) vapply(x, function(v) format(v, digits = 6L), "")

buckets_answer_line <- function(x, num) {
  what <- if (x$bucket == "undecided") "undecided" else paste("p in", x$bucket)
  sprintf("  bucket:      %s (risk at most %s)", what, num(x$risk))
}

buckets_many_line <- function(x, num) {
  counts <- table(x$bucket)
  sprintf("  buckets:     %s (risk at most %s)",
          paste(sprintf("%s %d", names(counts), counts), collapse = ", "), num(x$risk))
}
