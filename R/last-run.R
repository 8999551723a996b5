# The package's state: the most recent run of this R session, complete or
# partial, and, for a run on a list, that list, so that update(last_run())
# goes on without being handed the sets again. The result itself never
# holds them. It lives in one environment made when the package is loaded;
# the namespace itself is locked, the environment in it is not.
the <- new.env(parent = emptyenv())

last_run <- function() the$last

remember <- function(res, source = NULL) {
  the$last <- res
  the$sets <- if (identical(source$kind, "list")) {
    list(id = attr(res, "run")$id, samples = source$sets)
  }
  invisible(res)
}

# The sets of the run `id`, when they are the ones remembered.
remembered_sets <- function(id) {
  if (!is.null(the$sets) && identical(the$sets$id, id)) the$sets$samples
}

# A name for a run that no other run of any session shares, so that a saved
# result is never taken for the most recent one.
run_id <- function() {
  the$runs <- if (is.null(the$runs)) 1 else the$runs + 1
  paste(Sys.getpid(), format(unclass(Sys.time()), digits = 17L), the$runs)
}

# The run so far, after a fault: the statistics of the sets completed, in
# order, with the counts and interval they give and the state update() needs
# to go on from the next set: for a generator, the random number generator
# as it was after the last set completed; for a parallel run, the run's
# first stream.
partial_result <- function(settings, values, seed, start, fault, computed = NULL,
                           chunks = NA_integer_) {
  values <- as.double(values)
  outcome <- decide_values(settings$rule, settings$counting, values)
  new_seq_pvalue(outcome, settings, values, computed = computed,
                 chunks = chunks, state = list(seed = seed, start = start),
                 partial = TRUE, fault = fault)
}

fault_kind <- function(cond) {
  if (inherits(cond, "interrupt")) "interrupt" else
    if (inherits(cond, "molvane_worker_error")) "worker" else "error"
}
