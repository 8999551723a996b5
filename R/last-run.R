# The package's state: the most recent run of this R session, complete or
# partial. It lives in one environment made when the package is loaded; the
# namespace itself is locked, the environment in it is not.
the <- new.env(parent = emptyenv())

last_run <- function() the$last

remember <- function(res) {
  the$last <- res
  invisible(res)
}

# The run so far, after a fault: the statistics of the sets completed, in
# order, with the counts and interval they give and the state update() needs
# to go on from the next set: for a generator, the random number generator
# as it was after the last set completed; for a parallel run, the run's
# first stream.
partial_result <- function(settings, values, seed, start, fault, computed = NULL,
                           chunks = NA_integer_) {
  values <- as.double(values)
  outcome <- check_rule(settings$rule, settings$counting, values, length(values))
  res <- new_seq_pvalue(outcome, settings, values, computed = computed,
                        chunks = chunks, state = list(seed = seed, start = start))
  res$partial <- TRUE
  res$fault <- fault
  res
}

fault_kind <- function(cond) {
  if (inherits(cond, "interrupt")) "interrupt" else
    if (inherits(cond, "molvane_worker_error")) "worker" else "error"
}

current_seed <- function() {
  get0(".Random.seed", envir = globalenv(), inherits = FALSE)
}
