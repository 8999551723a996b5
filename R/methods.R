# The methods users reach for on a test result: confint(), as.data.frame(),
# and broom's tidy() and glance(). These are the generics package's generics
# (which broom re-exports); NAMESPACE registers the methods for them only
# once generics is loaded, so neither package is a dependency.

interval_columns <- function(level) {
  sprintf("%s %%", format(100 * c((1 - level) / 2, 1 - (1 - level) / 2),
                          trim = TRUE, scientific = FALSE, digits = 3))
}

# confint(): the interval for the p-value, as a one-row matrix named "p"
# (a row per hypothesis for many), at the run's conf_level unless `level`
# is given. "sequence" gives the confidence sequence, valid whatever
# stopped the run; the default, the Clopper-Pearson interval of the
# estimate, is exact for a run of a fixed number of sets.
#' @method confint seq_pvalue
#' @export
#' @noRd
confint.seq_pvalue <- function(object, parm, level = object$conf_level,
                               type = c("Clopper-Pearson", "sequence"), ...) {
  type <- pick_option(type, "type", c("Clopper-Pearson", "sequence"))
  level <- check_share(level, "level")
  if (!missing(parm) && !identical(parm, "p") && !identical(parm, 1) && !identical(parm, 1L)) {
    abort_argument("parm", "`parm` can only be \"p\": a Monte Carlo test has one p-value.")
  }
  matrix(interval_at(object$exceedances, object$counted,
                     identical(object$alternative, "two.sided"), level, type),
         1L, 2L, dimnames = list("p", interval_columns(level)))
}

#' @method confint seq_pvalue_many
#' @export
#' @noRd
confint.seq_pvalue_many <- function(object, parm, level = object$conf_level,
                                    type = c("Clopper-Pearson", "sequence"), ...) {
  type <- pick_option(type, "type", c("Clopper-Pearson", "sequence"))
  level <- check_share(level, "level")
  names_of <- names(object$statistic)
  chosen <- seq_along(names_of)
  if (!missing(parm)) {
    chosen <- if (is.character(parm)) match(parm, names_of) else
      if (is.numeric(parm)) match(parm, chosen) else NA_integer_
    if (!length(chosen) || anyNA(chosen)) {
      abort_argument("parm", sprintf("`parm` must name hypotheses of the run (%s) or give their numbers.",
                                     paste(utils::head(names_of, 5L), collapse = ", ")))
    }
  }
  rows <- vapply(chosen, function(j) {
    interval_at(object$exceedances[[j]], object$counted[[j]],
                identical(unname(object$alternative[[j]]), "two.sided"), level, type)
  }, numeric(2))
  matrix(rows, ncol = 2L, byrow = TRUE,
         dimnames = list(names_of[chosen], interval_columns(level)))
}

# One row per test, with the fields a table of results needs.
#' @method as.data.frame seq_pvalue
#' @export
#' @noRd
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
  field <- answer_field(x$rule)
  if (!is.na(field)) out[[field]] <- x[[field]]
  out
}

# broom's tidy(): the p-value and its interval under names of their own:
# `estimate` and `conf.low` would read as an effect and its interval.
#' @exportS3Method generics::tidy
#' @noRd
tidy.seq_pvalue <- function(x, ...) {
  data.frame(statistic = unname(x$statistic), p.value = x$p.value,
             p.estimate = x$p_estimate, p.conf.low = x$p_interval[[1L]],
             p.conf.high = x$p_interval[[2L]], p.anytime = x$p_anytime,
             method = x$method, alternative = x$alternative,
             stringsAsFactors = FALSE)
}

#' @exportS3Method generics::tidy
#' @noRd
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
#' @exportS3Method generics::glance
#' @noRd
glance.seq_pvalue <- function(x, ...) {
  data.frame(p.value = x$p.value, p.anytime = x$p_anytime,
             evaluations = x$evaluations, exceedances = x$exceedances,
             computed = x$computed, early_stop = x$early_stop, rule = x$rule,
             answer = if (is.na(answer_field(x$rule))) NA_character_ else
               x[[answer_field(x$rule)]],
             stringsAsFactors = FALSE)
}

#' @exportS3Method generics::glance
#' @noRd
glance.seq_pvalue_many <- function(x, ...) {
  data.frame(hypotheses = length(x$statistic),
             rejected = if (is.null(x$decision)) NA_integer_ else
               sum(x$decision %in% c("rejected", "p <= alpha")),
             undecided = if (is.null(x$decision)) NA_integer_ else
               sum(x$decision == "undecided"),
             evaluations = max(x$evaluations), computed = x$computed,
             rule = x$rule, stringsAsFactors = FALSE)
}

#' @method as.data.frame seq_pvalue_many
#' @export
#' @noRd
as.data.frame.seq_pvalue_many <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(
    hypothesis = names(x$statistic), observed = unname(x$statistic),
    alternative = unname(x$alternative), p.value = unname(x$p.value),
    p_estimate = unname(x$p_estimate),
    p_lower = x$p_interval[, "lower"], p_upper = x$p_interval[, "upper"],
    p_anytime = unname(x$p_anytime),
    anytime_lower = x$p_anytime_interval[, "lower"],
    anytime_upper = x$p_anytime_interval[, "upper"],
    evaluations = unname(x$evaluations), counted = unname(x$counted),
    exceedances = unname(x$exceedances), missing = unname(x$missing),
    stringsAsFactors = FALSE, row.names = row.names
  )
  if (!is.null(x$decision)) out$decision <- unname(x$decision)
  if (!is.null(x$bucket)) out$bucket <- unname(x$bucket)
  out
}

#' @name confint.seq_pvalue
#' @title Intervals and tables of a Monte Carlo test's p-value
#' @description
#' \code{confint()} gives the interval for the p-value of a result of
#' \code{\link{seq_pvalue}()}, at its \code{conf_level} or any other;
#' \code{as.data.frame()} gives a row per test (per hypothesis for many), and
#' \code{tidy()} and \code{glance()}, the generics of \pkg{generics} that
#' \pkg{broom} re-exports, give the p-value and the run in broom's form.
#' @usage
#' \method{confint}{seq_pvalue}(object, parm, level = object$conf_level,
#'         type = c("Clopper-Pearson", "sequence"), ...)
#' \method{confint}{seq_pvalue_many}(object, parm, level = object$conf_level,
#'         type = c("Clopper-Pearson", "sequence"), ...)
#' \method{as.data.frame}{seq_pvalue}(x, row.names = NULL, optional = FALSE, ...)
#' \method{tidy}{seq_pvalue}(x, ...)
#' \method{tidy}{seq_pvalue_many}(x, ...)
#' \method{glance}{seq_pvalue}(x, ...)
#' \method{glance}{seq_pvalue_many}(x, ...)
#' @param object,x a result of \code{\link{seq_pvalue}()}.
#' @param parm for one hypothesis, only \code{"p"}; for many, the names or
#'       numbers of the hypotheses (all by default).
#' @param level the confidence level, strictly between 0 and 1.
#' @param type \code{"Clopper-Pearson"} (the default), the exact interval of
#'       the estimate \eqn{b/k}, which holds for a run of a number of sets fixed
#'       in advance; or \code{"sequence"}, Robbins' confidence sequence, which
#'       holds whatever stopped the run (see \sQuote{Answers valid at any stop} in \code{\link{rules}}). For a two-sided test both are doubled, at most
#'       1, and the sequence is taken at half the risk for each tail, as in the
#'       result's own fields.
#' @param row.names,optional as for \code{\link{as.data.frame}()}.
#' @param ... not used.
#' @return
#' \code{confint()}: a matrix with a row \code{"p"} (a row per hypothesis for
#' many) and the lower and upper ends in columns named by their probabilities,
#' as \code{\link[stats]{confint}()} names them.
#'
#' \code{as.data.frame()}: one row with the observed statistic, the
#' alternative, \code{p.value}, \code{p_estimate}, the interval
#' (\code{p_lower}, \code{p_upper}), \code{p_anytime} and its interval
#' (\code{anytime_lower}, \code{anytime_upper}), the counts
#' (\code{evaluations}, \code{counted}, \code{exceedances}, \code{missing},
#' \code{computed}), \code{early_stop}, \code{rule}, and \code{decision} or
#' \code{bucket} for those rules. Rows of several runs bind with
#' \code{rbind()}. For many hypotheses see \code{\link{seq_pvalue}}.
#'
#' \code{tidy()}: \code{statistic}, \code{p.value}, \code{p.estimate},
#' \code{p.conf.low}, \code{p.conf.high}, \code{p.anytime}, \code{method} and
#' \code{alternative} (with \code{hypothesis} and \code{decision}, a row per
#' hypothesis, for many). The names say that they are about p: broom's
#' \code{estimate}, \code{conf.low} and \code{conf.high} would read as an
#' effect and its interval, which a Monte Carlo test does not estimate.
#'
#' \code{glance()}: the run in one row: \code{p.value}, \code{p.anytime},
#' \code{evaluations}, \code{exceedances}, \code{computed}, \code{early_stop},
#' \code{rule} and \code{answer} (the decision or bucket); for many, the
#' numbers of hypotheses, rejected and undecided, the most sets any hypothesis
#' used, the sets computed and the rule.
#'
#' The \code{tidy()} and \code{glance()} methods are registered for the
#' \pkg{generics} package's generics when that package is loaded (as
#' \pkg{broom} loads it); neither package is needed otherwise. They return
#' plain data frames.
#' @seealso
#' \code{\link{seq_pvalue}}
#' @examples
#' x <- sleep$extra
#' g <- sleep$group == "2"
#' diff_means <- function(l) mean(x[l]) - mean(x[!l])
#' set.seed(1)
#' res <- seq_pvalue(function() sample(g), diff_means, diff_means(g))
#' confint(res)
#' confint(res, type = "sequence")
#' confint(res, level = 0.99)
#' as.data.frame(res)
#' if (requireNamespace("generics", quietly = TRUE)) {
#'   generics::tidy(res)
#'   generics::glance(res)
#' }
#' @aliases confint.seq_pvalue_many as.data.frame.seq_pvalue tidy.seq_pvalue tidy.seq_pvalue_many glance.seq_pvalue glance.seq_pvalue_many
#' @keywords htest
NULL
