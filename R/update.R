# Continuing a run. A smaller `tol` cannot stop the routine before the
# first run did: the run stops at the first set where the estimate moved by
# less than `tol`, and a move below the smaller tolerance is below the larger
# one too. So the sets the first run evaluated are the first sets of a fresh
# run with the smaller `tol`, with the same statistics, and the fresh run's
# stop is at or after the first run's. The same holds for a larger `h` and
# for more sets (a longer list that starts with the same sets, or a larger
# `max_samples`). The continued run therefore starts from the statistics
# already held and evaluates only the sets after them; the routine's pass
# covers all of them, so its result is the fresh run's.
#
# The random number generator is put back to where the first run left it
# before the run goes on, so that a generator's sets (and a statistic's own
# draws) continue the first run's stream whatever was drawn in between; it
# is left where an uninterrupted run would have left it. A parallel run goes
# on from the first run's per-set streams, taking no new draw.
update.seq_pvalue <- function(object, ..., samples, tol, max_samples, h) {
  run <- attr(object, "run")
  if (is.null(run)) {
    abort_argument("`object` holds no run to continue: it was not made by seq_pvalue().")
  }
  extra <- list(...)
  if (length(extra)) {
    abort_argument(sprintf(paste0("update() continues a run with `tol`, `h`, ",
                                  "`max_samples` or `samples`, not %s."),
                           paste0("`", names(extra), "`", collapse = ", ")))
  }
  done <- object$evaluations
  source <- run$source
  rule <- run$rule
  if (!missing(samples)) {
    if (source$kind != "list") {
      abort_argument(paste0("`samples` can only be given to continue a run on ",
                            "a list; a generator's run goes on with ",
                            "`max_samples`."))
    }
    new <- new_source(samples, NULL, FALSE, run$vectorized)
    if (new$kind != "list" || new$n < source$n ||
        !identical(new$samples[seq_len(done)], source$samples[seq_len(done)])) {
      abort_argument(sprintf(paste0("`samples` must be a list that starts with ",
                                    "the %d sets the run evaluated, and is at ",
                                    "least as long as its %d."),
                             done, source$n))
    }
    source <- new
  }
  if (!missing(max_samples)) {
    if (source$kind != "generator") {
      abort_argument(paste0("`max_samples` applies only to a generator's run; ",
                            "a list's run goes on with a longer `samples`."))
    }
    n <- check_count(max_samples, "max_samples")
    if (n < source$n) {
      abort_argument(sprintf(paste0("`max_samples` = %d is below the run's own %d: ",
                                    "a continued run can only have more sets."),
                             n, source$n))
    }
    source$n <- n
  }
  if (!missing(tol)) {
    if (rule$name != "tol") {
      abort_argument("`tol` applies only to a run with rule = \"tol\"; this one stops by `h`.")
    }
    check_number(tol, "tol")
    # All tolerances of 0 or below mean the same: no early stop.
    if (max(tol, 0) > max(rule$tol, 0)) {
      abort_argument(sprintf(paste0("`tol` = %s is larger than the run's own %s: ",
                                    "a larger tolerance could have stopped the ",
                                    "run before it did, so the run cannot go on ",
                                    "to what a fresh run would give. Start a ",
                                    "new run with seq_pvalue()."),
                             format(tol), format(rule$tol)))
    }
    rule$tol <- tol
  }
  if (!missing(h)) {
    if (rule$name != "exceedances") {
      abort_argument("`h` applies only to a run with rule = \"exceedances\"; this one stops by `tol`.")
    }
    h <- check_count(h, "h", lowest = 1)
    if (h < rule$h) {
      abort_argument(sprintf(paste0("`h` = %d is below the run's own %d: the run ",
                                    "has gone past its %d-th exceedance already."),
                             h, rule$h, h))
    }
    rule$h <- h
  }
  run$source <- source
  run$rule <- rule
  # The pieces or batches of a continued run include the first run's.
  run$chunks_before <- if (is.na(object$chunks)) 0L else object$chunks
  if (!is.null(run$seed)) {
    assign(".Random.seed", run$seed, envir = globalenv())
  }
  prior <- if (is.null(run$computed_values)) object$statistics else run$computed_values
  execute(run[setdiff(names(run), c("seed", "start", "computed_values"))],
          prior = prior, start = run$start)
}
