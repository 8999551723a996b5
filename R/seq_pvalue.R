seq_pvalue <- function(samples, statistic, observed, tol = 1e-5,
                       conf_level = 0.95, max_samples = 1e5,
                       parallel = FALSE, chunk_size = NULL,
                       alternative = c("greater", "less", "two.sided"),
                       ties = c("exclude", "include"),
                       rule = c("tol", "exceedances", "decision", "buckets"),
                       h = 10, alpha = 0.05, risk = 1e-3,
                       thresholds = c(0.001, 0.01, 0.05),
                       boundaries = c("spending", "sequence"),
                       adjust = "BH", vectorized = FALSE) {
  data_name <- paste0(deparse_short(substitute(samples)), ", statistic ",
                      deparse_short(substitute(statistic)))
  check_flag(vectorized, "vectorized")
  check_flag(parallel, "parallel")
  samples <- unpair(samples)
  origin <- new_source(samples, max_samples, !missing(max_samples), vectorized)
  if (!is.function(statistic)) {
    abort_argument("statistic", sprintf("`statistic` must be a function, not %s.", describe(statistic)))
  }
  many <- is.numeric(observed) && !is.object(observed) && length(observed) > 1L
  if (many) {
    return(seq_pvalue_many(
      origin, samples, statistic, observed, conf_level, parallel, chunk_size,
      alternative, ties, if (missing(rule)) "decision" else rule, h, alpha, risk,
      thresholds, adjust, vectorized, data_name,
      given = c(tol = !missing(tol), boundaries = !missing(boundaries),
                adjust = !missing(adjust))))
  }
  check_number(observed, "observed")
  if (!missing(adjust)) {
    abort_argument("adjust", paste0("`adjust` applies only to many hypotheses (`observed` ",
                                    "of length 2 or more); one hypothesis has nothing to adjust for."))
  }
  check_conf_level(conf_level)
  alternative <- choose(alternative, "alternative", c("greater", "less", "two.sided"))
  ties <- choose(ties, "ties", c("exclude", "include"))
  rule <- choose(rule, "rule", c("tol", "exceedances", "decision", "buckets"))
  # Each rule's own arguments, refused with any other rule.
  owners <- list(tol = "tol", h = "exceedances", alpha = "decision",
                 boundaries = "decision", thresholds = "buckets",
                 risk = c("decision", "buckets"))
  given <- c(tol = !missing(tol), h = !missing(h), alpha = !missing(alpha),
             boundaries = !missing(boundaries), thresholds = !missing(thresholds),
             risk = !missing(risk))
  for (name in names(owners)) {
    if (given[[name]] && !rule %in% owners[[name]]) {
      abort_argument(name, sprintf("`%s` applies only with %s; this run's rule is \"%s\".",
                                   name, paste0("rule = \"", owners[[name]], "\"",
                                                collapse = " or "), rule))
    }
  }
  switch(rule,
    tol = check_number(tol, "tol"),
    exceedances = h <- check_count(h, "h", lowest = 1),
    decision = {
      alpha <- check_share(alpha, "alpha")
      boundaries <- choose(boundaries, "boundaries", c("spending", "sequence"))
    },
    buckets = thresholds <- check_thresholds(thresholds)
  )
  if (rule %in% c("decision", "buckets")) risk <- check_share(risk, "risk")
  if (!is.null(chunk_size)) {
    if (!parallel && !vectorized) {
      abort_argument("chunk_size", paste0("`chunk_size` applies only with `parallel = TRUE` ",
                            "or `vectorized = TRUE`; a sequential per-set run ",
                            "evaluates one set at a time."))
    }
    chunk_size <- check_count(chunk_size, "chunk_size", lowest = 1)
  }
  settings <- list(source = origin, statistic = statistic, observed = observed,
                   counting = new_counting(alternative, ties, observed),
                   rule = new_rule(rule, tol, h, alpha, risk, thresholds,
                                   if (rule == "decision") boundaries else "spending",
                                   sides = if (alternative == "two.sided") 2 else 1),
                   conf_level = conf_level,
                   parallel = parallel, vectorized = vectorized,
                   chunk_size = chunk_size, data_name = data_name,
                   chunks_before = 0L)
  execute(settings, open_source(origin, samples))
}

# A run from its settings and its open source: the whole of it, or the rest
# of it after the statistics `prior` of its first sets (update()). `start`
# is a parallel run's first stream. Sequential per-set runs take the direct
# path, batches and parallel pieces the chunked engine.
execute <- function(settings, source, prior = numeric(0), start = NULL) {
  settings$id <- run_id()
  ticker <- new_ticker(source$n - length(prior), base = length(prior))
  stopped <- NULL
  if (!is.null(ticker)) on.exit(ticker$done(stopped))
  chunked <- settings$parallel || settings$vectorized
  forget <- settings$rule$forget
  if (!is.null(forget)) on.exit(forget(), add = TRUE)
  run <- if (chunked) {
    chunked_run(settings, source, ticker, prior, start)
  } else direct_run(settings, source, ticker, prior)
  # A batched generator's stream has moved past every set computed; those
  # statistics are what a continued run starts from.
  computed_values <- if (settings$vectorized && !settings$parallel &&
                         source$kind == "generator") run$statistics
  res <- new_seq_pvalue(run$outcome, settings, run$statistics,
                        computed = run$computed,
                        chunks = if (chunked) run$chunks else NA_integer_,
                        state = list(seed = source$state(), start = run$start,
                                     computed_values = computed_values))
  stopped <- sprintf("stopped after %d of %d", res$evaluations, source$n)
  remember(res, source)
  check_missing(res)
  res
}

# An argument as the caller wrote it, on one line and not too long for a
# report.
deparse_short <- function(expr, width = 50L) {
  if (is.symbol(expr)) {
    text <- as.character(expr)
  } else {
    text <- deparse(expr, width.cutoff = 500L, nlines = 5L)
    if (length(text) > 1L) text <- paste(trimws(text), collapse = " ")
  }
  if (nchar(text) > width) paste0(substr(text, 1L, width - 3L), "...") else text
}
