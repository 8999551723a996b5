# The methods users reach for on a test result: confint(), as.data.frame(),
# and broom's tidy() and glance(). These are the generics package's generics
# (which broom re-exports); NAMESPACE registers the methods for them only
# once generics is loaded, so neither package is a dependency.

# The interval for p from the counts, at any level: the Clopper-Pearson
# interval of the estimate or Robbins' confidence sequence, valid at any
# stop; doubled, at most 1, for a two-sided test, whose sequence is taken at
# half the risk for each tail, as the result's own is.
p_interval_at <- function(exceedances, counted, two_sided, level, type) {
  sides <- if (two_sided) 2 else 1
  bounds <- if (type == "Clopper-Pearson") {
    clopper_pearson(exceedances, counted, level)
  } else {
    robbins_interval(exceedances, counted, (1 - level) / sides)
  }
  pmin(1, sides * bounds)
}

check_level <- function(level) {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      level <= 0 || level >= 1) {
    abort_argument("level", sprintf("`level` must be a number strictly between 0 and 1, not %s.",
                                    describe(level)))
  }
  level
}

interval_columns <- function(level) {
  sprintf("%s %%", format(100 * c((1 - level) / 2, 1 - (1 - level) / 2),
                          trim = TRUE, scientific = FALSE, digits = 3))
}

# confint(): the interval for the p-value, as a one-row matrix named "p"
# (a row per hypothesis for many), at the run's conf_level unless `level`
# is given. "sequence" gives the confidence sequence, valid whatever
# stopped the run; the default, the Clopper-Pearson interval of the
# estimate, is exact for a run of a fixed number of sets.
confint.seq_pvalue <- function(object, parm, level = object$conf_level,
                               type = c("Clopper-Pearson", "sequence"), ...) {
  type <- choose(type, "type", c("Clopper-Pearson", "sequence"))
  level <- check_level(level)
  if (!missing(parm) && !identical(parm, "p") && !identical(parm, 1) && !identical(parm, 1L)) {
    abort_argument("parm", "`parm` can only be \"p\": a Monte Carlo test has one p-value.")
  }
  out <- matrix(p_interval_at(object$exceedances, object$counted,
                              identical(object$alternative, "two.sided"), level, type),
                1L, 2L, dimnames = list("p", interval_columns(level)))
  out
}

confint.seq_pvalue_many <- function(object, parm, level = object$conf_level,
                                    type = c("Clopper-Pearson", "sequence"), ...) {
  type <- choose(type, "type", c("Clopper-Pearson", "sequence"))
  level <- check_level(level)
  names_of <- names(object$statistic)
  which <- seq_along(names_of)
  if (!missing(parm)) {
    which <- if (is.character(parm)) match(parm, names_of) else
      if (is.numeric(parm)) match(parm, which) else NA_integer_
    if (!length(which) || anyNA(which)) {
      abort_argument("parm", sprintf("`parm` must name hypotheses of the run (%s) or give their numbers.",
                                     paste(utils::head(names_of, 5L), collapse = ", ")))
    }
  }
  rows <- vapply(which, function(j) {
    p_interval_at(object$exceedances[[j]], object$counted[[j]],
                  identical(unname(object$alternative[[j]]), "two.sided"), level, type)
  }, numeric(2))
  matrix(rows, ncol = 2L, byrow = TRUE,
         dimnames = list(names_of[which], interval_columns(level)))
}

# One row per test, with the fields a table of results needs.
as.data.frame.seq_pvalue <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(
    observed = unname(x$statistic), alternative = x$alternative,
    p.value = x$p.value, p_estimate = x$p_estimate,
    p_lower = x$p_interval[[1L]], p_upper = x$p_interval[[2L]],
    p_anytime = x$p_anytime,
    anytime_lower = x$p_anytime_interval[[1L]], anytime_upper = x$p_anytime_interval[[2L]],
    evaluations = x$evaluations, counted = x$counted, exceedances = x$exceedances,
    missing = x$missing, computed = x$computed, early_stop = x$early_stop,
    rule = x$rule, stringsAsFactors = FALSE, row.names = row.names
  )
  if (x$rule == "decision") out$decision <- x$decision
  if (x$rule == "buckets") out$bucket <- x$bucket
  out
}

# broom's tidy(): the p-value and its interval under names of their own:
# `estimate` and `conf.low` would read as an effect and its interval.
tidy.seq_pvalue <- function(x, ...) {
  data.frame(statistic = unname(x$statistic), p.value = x$p.value,
             p.estimate = x$p_estimate, p.conf.low = x$p_interval[[1L]],
             p.conf.high = x$p_interval[[2L]], p.anytime = x$p_anytime,
             method = x$method, alternative = x$alternative,
             stringsAsFactors = FALSE)
}

tidy.seq_pvalue_many <- function(x, ...) {
  data.frame(hypothesis = names(x$statistic), statistic = unname(x$statistic),
             p.value = unname(x$p.value), p.estimate = unname(x$p_estimate),
             p.conf.low = x$p_interval[, "lower"], p.conf.high = x$p_interval[, "upper"],
             p.anytime = unname(x$p_anytime),
             decision = if (is.null(x$decision)) NA_character_ else unname(x$decision),
             alternative = unname(x$alternative), stringsAsFactors = FALSE,
             row.names = NULL)
}

# broom's glance(): the run in one row, what it cost and how it ended.
glance.seq_pvalue <- function(x, ...) {
  data.frame(p.value = x$p.value, p.anytime = x$p_anytime,
             evaluations = x$evaluations, exceedances = x$exceedances,
             computed = x$computed, early_stop = x$early_stop, rule = x$rule,
             answer = switch(x$rule, decision = x$decision, buckets = x$bucket,
                             NA_character_),
             stringsAsFactors = FALSE)
}

glance.seq_pvalue_many <- function(x, ...) {
  data.frame(hypotheses = length(x$statistic),
             rejected = if (is.null(x$decision)) NA_integer_ else
               sum(x$decision %in% c("rejected", "p <= alpha")),
             undecided = if (is.null(x$decision)) NA_integer_ else
               sum(x$decision == "undecided"),
             evaluations = max(x$evaluations), sets = x$sets,
             rule = x$rule, stringsAsFactors = FALSE)
}
