# The result: what a user reads, one name per field, with the fields of R's
# test objects ("htest") meaning what they mean in stats, and apart from
# them, as the attribute "run", what only update() and last_run() need
# (new_run()): the run's settings as data (with the source's description,
# never its sets) and its state at its end.

# A result's method where seq_test() named none; print() shows a test's
# own name only.
plain_method <- c(one = "Sequential Monte Carlo test",
                  many = "Sequential Monte Carlo tests of many hypotheses")

new_seq_pvalue <- function(outcome, settings, statistics, computed = NULL,
                           chunks = NA_integer_, state = list(),
                           partial = FALSE, fault = NA_character_) {
  source <- settings$source
  rule <- settings$rule
  conf_level <- settings$conf_level
  counting <- settings$counting
  evaluations <- outcome$evaluations
  b <- outcome$exceedances
  counted <- outcome$counted
  if (is.null(computed)) computed <- evaluations
  null_distribution <- first_of(statistics, evaluations)
  recipe <- rule$recipe
  at_h <- besag_clifford(recipe$name, outcome$early_stop)
  got <- count_answers(b, counted, at_h, isTRUE(counting$two_sided), conf_level)
  answered <- function(field) {
    if (identical(answer_field(recipe$name), field)) answer_of(rule, outcome) else NA_character_
  }
  structure(
    list(
      statistic = c(observed = settings$observed),
      p.value = got$p_value,
      alternative = counting$alternative,
      method = if (is.null(settings$method)) plain_method[["one"]] else settings$method,
      data.name = settings$data_name,
      p_estimate = got$p_estimate,
      p_interval = as.vector(got$p_interval),
      p_anytime = got$p_anytime,
      p_anytime_interval = as.vector(got$p_anytime_interval),
      conf_level = conf_level,
      null_distribution = null_distribution,
      evaluations = evaluations,
      counted = counted,
      exceedances = b,
      missing = evaluations - counted,
      computed = as.integer(computed),
      chunks = chunks,
      early_stop = outcome$early_stop,
      rule = recipe$name,
      tol = setting_of(recipe, "tol", NA_real_),
      h = setting_of(recipe, "h", NA_integer_),
      decision = answered("decision"),
      bucket = answered("bucket"),
      alpha = setting_of(recipe, "alpha", NA_real_),
      risk = setting_of(recipe, "risk", NA_real_),
      relative_se = if (isTRUE(at_h)) {
        exceedance_spread(p_estimate_of(b, counted, at_h), recipe$h)
      } else NA_real_,
      ties = counting$ties,
      tails = if (isTRUE(counting$two_sided)) tail_counts(counting, null_distribution),
      n_samples = as.integer(source$n),
      source = source$kind,
      partial = partial,
      fault = fault
    ),
    class = c("seq_pvalue", "htest"),
    run = new_run(settings, c(list(position = outcome$position), state))
  )
}

# The result of many hypotheses: the fields of one result as vectors named
# after the hypotheses, the intervals as matrices with a row per
# hypothesis, and the answer of the rule; as the attribute "run", the
# settings and, as the state's `counts`, what the tally (many.R) goes on
# from.
new_seq_pvalue_many <- function(settings, counts, computed, chunks, state,
                                fault = NA_character_) {
  rule <- settings$rule
  recipe <- rule$recipe
  conf_level <- settings$conf_level
  m <- length(settings$observed)
  two <- settings$alternatives == "two.sided"
  # A hypothesis the discoveries settled before its own stop has no
  # Besag-Clifford stop: its estimate is b / k.
  at_h <- if (is.null(rule$own_stop)) rep(TRUE, m) else rule$own_stop(counts$exceedances)
  outcome <- function(j) {
    list(exceedances = counts$exceedances[[j]], counted = counts$counted[[j]],
         early_stop = counts$stopped[[j]] && at_h[[j]])
  }
  each <- function(f, kind = 0) vapply(seq_len(m), f, kind)
  got <- count_answers(counts$exceedances, counts$counted,
                       besag_clifford(recipe$name, counts$stopped & at_h), two, conf_level)
  # The names of the hypotheses are kept once, on `statistic`, and the
  # fields of one value per hypothesis are named as they are read
  # (`$.seq_pvalue_many`): a result of a million hypotheses is then about
  # the size of its counts.
  interval <- function(x) {
    out <- t(x)
    dimnames(out) <- list(NULL, c("lower", "upper"))
    out
  }
  # Each hypothesis's own answer, from its rule (the two-sided one for a
  # two-sided hypothesis), or the multiple-testing decision.
  own <- function() each(function(j) {
    answer_of(if (two[[j]]) rule$two_sided else rule, outcome(j))
  }, "")
  decisions <- NULL
  if (identical(answer_field(recipe$name), "decision")) {
    decisions <- if (!rule$reads) own() else {
      rejected <- stats::p.adjust(counts$bounds[2L, ], recipe$adjust) <= recipe$alpha
      not_rejected <- stats::p.adjust(counts$bounds[1L, ], recipe$adjust) > recipe$alpha
      ifelse(rejected, "rejected", ifelse(not_rejected, "not rejected", "undecided"))
    }
  }
  # The discoveries' p-value is the largest its hypothesis can still end
  # with (its own where that is known), which the rejections are of; for
  # the fixed run's, the largest it ends with unless the run's risk is
  # spent.
  p_value <- if (isTRUE(rule$p_from_bounds)) counts$bounds[2L, ] else got$p_value
  structure(list(
    statistic = settings$observed,
    p.value = unname(p_value),
    alternative = one_or_each(settings$alternatives),
    method = if (is.null(settings$method)) plain_method[["many"]] else settings$method,
    data.name = settings$data_name,
    p_estimate = unname(got$p_estimate),
    p_interval = interval(got$p_interval),
    p_anytime = unname(got$p_anytime),
    p_anytime_interval = interval(got$p_anytime_interval),
    conf_level = conf_level,
    evaluations = unname(as.integer(counts$used)),
    counted = unname(counts$counted),
    exceedances = unname(counts$exceedances),
    missing = unname(counts$missing),
    early_stop = unname(counts$stopped),
    decision = if (!is.null(decisions)) unname(decisions),
    bucket = if (identical(answer_field(recipe$name), "bucket")) unname(own()),
    rule = recipe$name,
    adjust = setting_of(recipe, "adjust", NA_character_),
    alpha = setting_of(recipe, "alpha", NA_real_),
    risk = setting_of(recipe, "risk", NA_real_),
    h = setting_of(recipe, "h", NA_integer_),
    ties = settings$ties,
    computed = as.integer(computed),
    chunks = chunks,
    n_samples = as.integer(settings$source$n),
    source = settings$source$kind,
    partial = !is.na(fault),
    fault = fault
  ), class = "seq_pvalue_many", run = new_run(settings, state))
}

# A setting of every hypothesis, once when it is the same for all.
one_or_each <- function(x) {
  x <- unname(x)
  if (length(x) > 1L && all(x == x[[1L]])) x[[1L]] else x
}

# The fields of a result of many hypotheses that hold a value per
# hypothesis, named (or given row names) as they are read.
many_fields <- c("p.value", "alternative", "p_estimate", "p_interval", "p_anytime",
                 "p_anytime_interval", "evaluations", "counted", "exceedances", "missing",
                 "early_stop", "decision", "bucket")

#' @export
`$.seq_pvalue_many` <- function(x, name) x[[name]]

#' @export
`[[.seq_pvalue_many` <- function(x, i, ...) {
  value <- .subset2(x, i, ...)
  if (!is.character(i) || length(i) != 1L || !i %in% many_fields || is.null(value)) {
    return(value)
  }
  labels <- names(.subset2(x, "statistic"))
  m <- length(.subset2(x, "statistic"))
  if (is.matrix(value)) {
    rownames(value) <- labels
    return(value)
  }
  if (length(value) == 1L && m > 1L) value <- rep(value, m)
  names(value) <- labels
  value
}

# How far h / k spreads at the exceedance rule's stop, relative to p: the
# standard deviation of h / k over p, with k - h negative binomial (h, p),
# summed exactly at p's estimate. For h = 10 it is 0.32 at p = 0.1 and 0.38
# at p = 0.04 and below, where sqrt((1 - p) / h), the binomial figure, says
# 0.30 to 0.32.
exceedance_spread <- function(p, h) {
  if (!isTRUE(p > 0) || p >= 1) {
    return(if (isTRUE(p >= 1)) 0 else NA_real_)
  }
  failures <- 0:stats::qnbinom(1 - 1e-12, h, p)
  chance <- stats::dnbinom(failures, h, p)
  value <- h / (h + failures)
  average <- sum(chance * value)
  sqrt(max(0, sum(chance * value^2) - average^2)) / p
}

# What a decision or bucket rule answers; "undecided" when the sets ran
# out before it could.
answer_of <- function(rule, outcome) {
  got <- rule$answer(outcome)
  if (is.na(got)) "undecided" else got
}

# A run whose statistics were missing (NA or NaN) for some sets says so once,
# at the end; one where all were has no estimate and is an error. Missing
# statistics are left out of both counts, and the warning says so.
check_missing <- function(res) {
  k <- sum(res$evaluations)
  gaps <- sum(res$missing)
  if (!gaps) {
    return(invisible(res))
  }
  if (inherits(res, "seq_pvalue_many")) {
    m <- length(res$counted)
    if (!any(res$counted)) {
      abort(sprintf(paste0("`statistic` returned NA or NaN for all %d statistics of the %d ",
                           "hypotheses evaluated, so there is no estimate."), k, m),
            "molvane_missing_error", result = res)
    }
    warn(sprintf(paste0("`statistic` returned NA or NaN for %d of the %d statistics of the ",
                        "%d hypotheses evaluated (%s); they are left out of their ",
                        "hypotheses' counts."), gaps, k, m, format_share(gaps / k)),
         "molvane_missing_warning", missing = gaps, evaluations = k)
    return(invisible(res))
  }
  if (!res$counted) {
    abort(sprintf(paste0("`statistic` returned NA or NaN for all %d ",
                         "reference sets evaluated, so there is no estimate."),
                  k), "molvane_missing_error", result = res)
  }
  warn(sprintf(paste0("`statistic` returned NA or NaN for %d of the %d ",
                      "reference sets evaluated (%s); they are left out of ",
                      "the counts, and the estimate is over the %d sets ",
                      "with a statistic."),
               gaps, k, format_share(gaps / k), res$counted),
       "molvane_missing_warning", missing = gaps, evaluations = k)
  invisible(res)
}

# A statistic that ties the observed value in every set does not depend on
# the reference sets; with ties counted its p-value is 1, with ties left
# out it would be the smallest there is. Either way the user should know,
# once, at the stop. One set proves nothing.
check_constant <- function(res, counting) {
  values <- res$null_distribution
  if (res$counted >= 2L && all_tie(counting, values)) {
    warn(sprintf(paste0("`statistic` tied the observed value %s in each of the %d ",
                        "reference sets evaluated: it does not seem to depend on ",
                        "them. Check that it uses the permuted or simulated part ",
                        "of the set."),
                 format(res$statistic[[1L]], digits = 4L), res$counted),
         "molvane_constant_warning", evaluations = res$evaluations)
  } else if (res$counted >= 2L) {
    # The same value in every set, on either side of the observed one: the
    # p-value is then 1 / (n + 1) or 1 whatever the data.
    seen <- values[!is.na(values)]
    if (length(seen) >= 2L && all(seen == seen[[1L]])) {
      warn(sprintf(paste0("`statistic` took the same value %s in each of the %d reference ",
                          "sets evaluated, %s the observed value %s: it does not seem to ",
                          "depend on them. Check that it uses the permuted or simulated part ",
                          "of the set."),
                   format(seen[[1L]], digits = 4L), res$counted,
                   if (seen[[1L]] < res$statistic[[1L]]) "below" else "above",
                   format(res$statistic[[1L]], digits = 4L)),
           "molvane_constant_warning", evaluations = res$evaluations)
    }
  }
  invisible(res)
}

# Statistics told apart from the observed value that all.equal() would call
# equal to it: the distinct values of a statistic with a large offset, or
# the ties of one whose rounding is larger than the margin (a difference of
# large terms). Counted as the margin says, with a word that names both.
check_between <- function(res, counting) {
  n <- between_margins(counting, res$null_distribution)
  if (n > 0L) {
    margin <- if (isTRUE(counting$two_sided)) counting$upper$tie_margin else counting$tie_margin
    warn(sprintf(paste0("%d of the %d statistics lie within all.equal()'s margin of ",
                        "the observed value %s but beyond the tie margin (%s times its ",
                        "size): they were counted as values distinct from it, as a ",
                        "statistic with a large offset needs. If they are ties that ",
                        "rounding moved (a difference of large terms), give a wider ",
                        "`tie_margin`, such as sqrt(.Machine$double.eps)."),
                 n, res$counted, format(res$statistic[[1L]], digits = 10L),
                 format(margin, digits = 3L)),
         "molvane_ties_warning", between = n, tie_margin = margin)
  }
  invisible(res)
}

# The first sets that must hold a statistic: a statistic that is missing
# for all of them stops the run, rather than after every set it may use.
missing_limit <- 200L

all_missing_error <- function(res) {
  every <- if (inherits(res, "seq_pvalue_many")) "for every hypothesis in" else "for"
  abort(sprintf(paste0("`statistic` returned NA or NaN %s each of the ",
                       "first %d reference sets, so there is nothing to ",
                       "estimate from; the error's `result` holds them."),
                every, max(res$evaluations)), "molvane_missing_error", result = res)
}

format_share <- function(x) paste0(format(100 * x, digits = 3L), "%")

# The interval of a type at a level, from the counts (count_answers()).
interval_at <- function(b, counted, two_sided, level, type) {
  got <- count_answers(b, counted, FALSE, two_sided, level)
  as.vector(if (type == "Clopper-Pearson") got$p_interval else got$p_anytime_interval)
}

# Exact interval for a binomial proportion, the same as binom.test() gives.
clopper_pearson <- function(x, n, conf_level) {
  alpha <- 1 - conf_level
  # qbeta() warns where its shapes are 0, on the counts the ends are fixed at.
  lower <- ifelse(x == 0L | n == 0L, 0,
                  suppressWarnings(stats::qbeta(alpha / 2, x, n - x + 1)))
  upper <- ifelse(x == n, 1, suppressWarnings(stats::qbeta(1 - alpha / 2, x + 1, n - x)))
  rbind(lower, upper, deparse.level = 0)
}
