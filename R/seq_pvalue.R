seq_pvalue <- function(samples, statistic, observed, tol = 1e-5,
                       conf_level = 0.95, max_samples = 1e5,
                       parallel = FALSE, chunk_size = NULL,
                       alternative = c("greater", "less", "two.sided"),
                       ties = c("exclude", "include"),
                       rule = c("tol", "exceedances"), h = 10,
                       vectorized = FALSE) {
  data_name <- paste0(deparse_short(substitute(samples)), ", statistic ",
                      deparse_short(substitute(statistic)))
  check_flag(vectorized, "vectorized")
  source <- new_source(samples, max_samples, !missing(max_samples), vectorized)
  if (!is.function(statistic)) {
    abort_argument(sprintf("`statistic` must be a function, not %s.", describe(statistic)))
  }
  check_number(observed, "observed")
  check_number(tol, "tol")
  check_number(conf_level, "conf_level")
  if (!(conf_level > 0 && conf_level < 1)) {
    abort_argument(sprintf("`conf_level` must lie strictly between 0 and 1, not %s.",
                 format(conf_level)))
  }
  check_flag(parallel, "parallel")
  alternative <- check_choice(alternative, c("greater", "less", "two.sided"),
                              "alternative")
  ties <- check_choice(ties, c("exclude", "include"), "ties")
  counting <- new_counting(alternative, ties, observed)
  if (!is.null(chunk_size)) {
    check_number(chunk_size, "chunk_size")
    if (chunk_size < 1 || chunk_size != round(chunk_size) ||
        chunk_size > .Machine$integer.max) {
      abort_argument(sprintf("`chunk_size` must be a whole number of at least 1, not %s.",
                   format(chunk_size)))
    }
    chunk_size <- as.integer(chunk_size)
  }

  rule <- check_choice(rule, c("tol", "exceedances"), "rule")
  h <- if (rule == "exceedances") check_count(h, "h", lowest = 1) else {
    if (!missing(h)) {
      abort_argument(paste0("`h` applies only with rule = \"exceedances\"; ",
                            "the tolerance rule stops by `tol`."))
    }
    NA_integer_
  }
  settings <- list(source = source, statistic = statistic, observed = observed,
               counting = counting, rule = new_rule(rule, tol, h),
               conf_level = conf_level, parallel = parallel,
               vectorized = vectorized,
               chunk_size = chunk_size, data_name = data_name,
               chunks_before = 0L)
  execute(settings)
}

# A run from its settings: the whole of it, or the rest of it after the
# statistics `prior` of its first sets (update()). `start` is a parallel
# run's first stream. The result keeps the settings and the state of the
# random number generator at the end, so that update() can go on from there.
execute <- function(settings, prior = numeric(0), start = NULL) {
  source <- settings$source
  n <- source$n
  tick <- progress_reporter(n)
  if (!is.null(tick)) {
    on.exit(tick(type = "finish", amount = 0))
    if (length(prior)) tick(amount = length(prior))
  }
  if (settings$parallel) {
    run <- parallel_run(settings, tick, prior, start)
  } else if (settings$vectorized) {
    run <- batched_run(settings, tick, prior)
  } else {
    run <- sequential_run(settings, tick, prior)
  }
  seed <- current_seed()
  # A batched generator's stream has moved past every set computed; those
  # statistics are what a continued run starts from.
  computed_values <- if (settings$vectorized && !settings$parallel &&
                         !is.null(source$generate)) run$statistics
  res <- new_seq_pvalue(run$outcome, settings, run$statistics,
                        computed = run$computed,
                        chunks = if (settings$parallel || settings$vectorized) {
                          run$chunks
                        } else NA_integer_,
                        state = list(seed = seed, start = run$start,
                                     computed_values = computed_values))
  if (!is.null(tick)) {
    tick(amount = 0, message = sprintf("stopped after %d of %d", res$evaluations, n))
  }
  remember(res)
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
