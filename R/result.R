# The result object: what the routine reported, turned into counts, with the
# exact interval.

new_seq_pvalue <- function(raw, source, observed, tol, conf_level, counting,
                           statistics, computed = NULL, chunks = NA_integer_) {
  n <- source$n
  position <- raw[[1L]]
  if (n == 0L) {
    evaluations <- 0L
    early_stop <- FALSE
    estimate <- NA_real_
  } else {
    # An early stop reports the zero-based index of the last evaluation,
    # which is below n; running out reports n itself.
    early_stop <- position < n
    evaluations <- as.integer(if (early_stop) position + 1 else position)
    estimate <- raw[[2L]]
  }
  exceedances <- as.integer(round(estimate * evaluations))
  if (!evaluations) exceedances <- 0L
  if (is.null(computed)) computed <- evaluations
  structure(
    list(
      p_value = (exceedances + 1) / (evaluations + 1),
      estimate = estimate,
      conf_int = clopper_pearson(exceedances, evaluations, conf_level),
      conf_level = conf_level,
      statistics = first_of(statistics, evaluations),
      evaluations = evaluations,
      exceedances = exceedances,
      computed = computed,
      chunks = chunks,
      position = position,
      early_stop = early_stop,
      n_samples = as.integer(n),
      source = source$kind,
      sets_made = if (source$kind == "generator") computed else NA_integer_,
      observed = observed,
      alternative = counting$alternative,
      ties = counting$ties,
      tol = tol
    ),
    class = "seq_pvalue"
  )
}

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
