seq_pvalue <- function(samples, statistic, observed, tol = 1e-5,
                       conf_level = 0.95, max_samples = 1e5,
                       parallel = FALSE, chunk_size = NULL,
                       alternative = c("greater", "less", "two.sided"),
                       ties = c("exclude", "include")) {
  source <- new_source(samples, max_samples, !missing(max_samples))
  if (!is.function(statistic)) {
    stop(sprintf("`statistic` must be a function, not %s.", describe(statistic)),
         call. = FALSE)
  }
  check_number(observed, "observed")
  check_number(tol, "tol")
  check_number(conf_level, "conf_level")
  if (!(conf_level > 0 && conf_level < 1)) {
    stop(sprintf("`conf_level` must lie strictly between 0 and 1, not %s.",
                 format(conf_level)), call. = FALSE)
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
      stop(sprintf("`chunk_size` must be a whole number of at least 1, not %s.",
                   format(chunk_size)), call. = FALSE)
    }
    chunk_size <- as.integer(chunk_size)
  }

  n <- source$n
  tick <- progress_reporter(n)
  if (!is.null(tick)) {
    on.exit(tick(type = "finish", amount = 0))
  }
  if (parallel) {
    run <- parallel_run(source, statistic, counting, tol, chunk_size, tick)
    res <- new_seq_pvalue(run$raw, source, observed, tol, conf_level,
                          counting, run$statistics, computed = run$computed,
                          chunks = run$chunks)
  } else {
    samples <- routine_samples(source)
    counted <- counted_statistic(statistic, counting, n)
    wrapped <- routine_statistic(source, counted$fun, tick)
    raw <- run_routine(samples, wrapped$fun, counting$threshold, tol)
    kept <- if (is.null(counted$kept)) wrapped$kept() else counted$kept()
    res <- new_seq_pvalue(raw, source, observed, tol, conf_level, counting,
                          kept)
  }
  if (!is.null(tick)) {
    tick(amount = 0, message = sprintf("stopped after %d of %d", res$evaluations, n))
  }
  res
}
