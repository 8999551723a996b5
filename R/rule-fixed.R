# The fixed rule: every one of B sets evaluated, the p-value (b + 1) /
# (B + 1), as a test with a fixed number of resamples reports it. It never
# stops early, so a run's sets are its B; the rest of the package asks it
# what it asks every rule.

#' A fixed number of reference sets
#'
#' A stopping rule for \code{\link{seq_pvalue}()} and \code{\link{seq_test}()}
#' that never stops early: every one of \code{B} sets is evaluated, and the
#' p-value is \eqn{(b + 1)/(B + 1)}, with \eqn{b} the statistics at least as
#' extreme as the observed one (twice the smaller tail's, at most 1, for a
#' two-sided test): the number a test with a fixed number of resamples
#' reports, such as \code{chisq.test(simulate.p.value = TRUE, B = )} or
#' \pkg{coin}'s \code{approximate(nresample = )}. It is valid (at most
#' \eqn{\alpha} with chance at most \eqn{\alpha} under the null) for every
#' \code{B}. For many hypotheses each gets that p-value from the same
#' \code{B} sets.
#' @param B the number of reference sets, a whole number of at least 1. With
#'   a generator it is the run's \code{max_samples} (giving a different
#'   \code{max_samples} as well is an error); with a list of sets, the first
#'   \code{B} of the list are used.
#' @inherit tolerance return
#' @seealso \code{\link{rules}}; \code{\link{decision}}, which answers
#'   whether p is at most alpha with far fewer sets where p is far from it.
#' @examples
#' x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9)
#' g <- rep(1:2, each = 4)
#' diff_means <- function(l) mean(x[l == 1]) - mean(x[l == 2])
#' set.seed(1)
#' res <- seq_pvalue(function() sample(g), diff_means, diff_means(g),
#'                   rule = fixed(2000))
#' c(res$p.value, res$evaluations)
#' # The same number from the same draws, by hand:
#' set.seed(1)
#' null <- replicate(2000, diff_means(sample(g)))
#' (sum(null >= diff_means(g)) + 1) / 2001
#' # More sets: the run goes on from its 2,000.
#' update(res, rule = fixed(4000))$evaluations
#' @export
fixed <- function(B) {
  new_rule_recipe("fixed", B = check_count(B, "B", lowest = 1))
}

fixed_rule <- function(B) {
  never <- function(b, k) logical(length(k))
  list(
    name = "fixed", tol = NA_real_, h = NA_integer_, B = B,
    stops_at = never,
    test = function(ks) list(low = rep(-1L, length(ks)),
                             high = rep(.Machine$integer.max, length(ks)), exact = NULL),
    decide = function(hits) decide_by_counts(never, hits),
    may_stop = function(k0, k1, b0, b1) logical(length(k0)),
    # Nothing stops the run before its sets run out, so every piece may be
    # as large as the rest of them.
    safe = function(k, b) Inf,
    aim = function(k, b) Inf
  )
}

# The sets of a run, for any rule: under fixed(B) a generator's
# max_samples is B, and a list's first B sets are the run's; any other
# rule's are those of the call. `max_samples` is the call's, where given.
rule_origin <- function(origin, recipe, max_samples = NULL) {
  if (recipe$name != "fixed") return(origin)
  B <- recipe$B
  if (origin$kind == "generator") {
    if (!is.null(max_samples) && !identical(as.double(max_samples), as.double(B))) {
      abort_argument("max_samples", sprintf(paste0(
        "`max_samples` = %s and `rule = fixed(%d)` both set the number of sets; ",
        "the rule evaluates exactly B = %d: leave `max_samples` out."),
        format(max_samples), B, B))
    }
  } else if (origin$n < B) {
    abort_argument("rule", sprintf(paste0(
      "`rule = fixed(%d)` evaluates %d sets, but `samples` holds %d: give a B of at ",
      "most %d, or a longer list."), B, B, origin$n, origin$n))
  }
  origin$n <- as.integer(B)
  origin
}

fixed_stop_reason <- function(x, num) {
  sprintf("all B = %d sets evaluated (rule = fixed(%d)): p = (b + 1) / (B + 1)",
          x$evaluations, x$evaluations)
}

fixed_many_line <- function(x, num) {
  sprintf("  rule:        fixed(%d): every hypothesis on all its sets, p = (b + 1) / (B + 1)",
          max(x$evaluations))
}

# The fixed rule a continued run goes on with: the one given (`given`), or
# the run's own, whose B a larger max_samples (`more`, a list when given)
# raises. A list's run gets more sets from a longer `samples` and B.
fixed_continued <- function(rule, kind, more, given) {
  if (is.null(more)) return(rule)
  if (kind != "generator") {
    abort_argument("max_samples", paste0("`max_samples` applies only to a generator's run; ",
                                         "a list's run goes on with `rule = fixed(B)` and a ",
                                         "longer `samples`."))
  }
  n <- check_count(more[[1L]], "max_samples", lowest = 1)
  if (given && n != rule$B) {
    abort_argument("max_samples", sprintf(paste0(
      "`max_samples` = %d and `rule = fixed(%d)` both set the number of sets; ",
      "give one of them."), n, rule$B))
  }
  fixed(n)
}

# What a continued run's sets are, for any rule: under fixed(B) the rule's
# B is the run's sets (more sets of a fixed run are a fixed run of more),
# the `more` a generator's run gets and the `limit` of a list's; any other
# rule takes `more` (max_samples, in a list when given) as it is.
continued_sets <- function(rule, kind, more, given) {
  if (rule$name != "fixed") return(list(rule = rule, more = more, limit = NULL))
  rule <- fixed_continued(rule, kind, more, given)
  list(rule = rule, more = if (kind == "generator") list(rule$B), limit = rule$B)
}
