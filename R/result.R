# The result object: the counts of the run, the p-value of its rule, the
# exact interval, the statistics, and (as the attribute "run", apart from
# what a user reads) what update() needs to go on: the run's settings and
# `state`, where the random number streams stood at its end.

new_seq_pvalue <- function(outcome, settings, statistics, computed = NULL,
                           chunks = NA_integer_, state = list()) {
  source <- settings$source
  observed <- settings$observed
  rule <- settings$rule
  conf_level <- settings$conf_level
  counting <- settings$counting
  n <- source$n
  evaluations <- outcome$evaluations
  exceedances <- outcome$exceedances
  estimate <- if (evaluations) exceedances / evaluations else NA_real_
  if (is.null(computed)) computed <- evaluations
  statistics <- first_of(statistics, evaluations)
  conf_int <- clopper_pearson(exceedances, evaluations, conf_level)
  p_value <- rule_p_value(rule, outcome)
  exceedance_rule <- rule$name == "exceedances"
  structure(
    list(
      p_value = p_value,
      estimate = estimate,
      conf_int = conf_int,
      conf_level = conf_level,
      statistics = statistics,
      evaluations = evaluations,
      exceedances = exceedances,
      missing = sum(is.na(statistics)),
      computed = as.integer(computed),
      chunks = chunks,
      position = outcome$position,
      early_stop = outcome$early_stop,
      rule = rule$name,
      h = if (exceedance_rule) rule$h else NA_integer_,
      precision = if (exceedance_rule && outcome$early_stop) {
        sqrt((1 - p_value) / rule$h)
      } else NA_real_,
      partial = FALSE,
      fault = NA_character_,
      n_samples = as.integer(n),
      source = source$kind,
      sets_made = if (source$kind == "generator") as.integer(computed) else NA_integer_,
      observed = observed,
      alternative = counting$alternative,
      ties = counting$ties,
      tol = rule$tol,
      # The fields R's test objects have, under their names, so that code
      # and tools that read an "htest" read this too.
      statistic = c(observed = observed),
      p.value = p_value,
      conf.int = structure(conf_int, conf.level = conf_level),
      method = "Sequential Monte Carlo test",
      data.name = settings$data_name
    ),
    class = c("seq_pvalue", "htest"),
    run = c(settings, state)
  )
}

# A run whose statistics were missing (NA or NaN) for some sets says so once,
# at the end; one where all were has no estimate and is an error. The
# routine counts a missing statistic as not exceeding, and so does the
# result, so the warning says that too.
check_missing <- function(res) {
  k <- res$evaluations
  missing <- res$missing
  if (!missing) {
    return(invisible(res))
  }
  if (missing == k) {
    abort(sprintf(paste0("`statistic` returned NA or NaN for all %d ",
                         "reference sets evaluated, so there is no estimate."),
                  k), "molvane_missing_error", result = res)
  }
  warn(sprintf(paste0("`statistic` returned NA or NaN for %d of the %d ",
                      "reference sets evaluated (%s); they count as not %s ",
                      "the observed value."),
               missing, k, format_share(missing / k),
               if (res$alternative == "less") "below" else "above"),
       "molvane_missing_warning", missing = missing, evaluations = k)
  invisible(res)
}

format_share <- function(x) paste0(format(100 * x, digits = 3L), "%")

# Exact interval for a binomial proportion, the same as binom.test() gives.
clopper_pearson <- function(x, n, conf_level) {
  alpha <- 1 - conf_level
  if (n == 0L) {
    return(c(0, 1))
  }
  lower <- if (x == 0L) 0 else stats::qbeta(alpha / 2, x, n - x + 1)
  upper <- if (x == n) 1 else stats::qbeta(1 - alpha / 2, x + 1, n - x)
  c(lower, upper)
}
