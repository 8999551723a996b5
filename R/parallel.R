# Parallel and distributed evaluation through the future framework.
#
# Statistics are computed in chunks, in set order, by future.apply under the
# user's future::plan(); after each chunk the package's own routine applies
# the stopping rule to every statistic computed so far. Its result over a
# prefix is the sequential result as soon as it stops early inside that
# prefix, so the parallel run is identical to the sequential one for a
# statistic that is a pure function of its sample. Each chunk is at least
# half as long as all before it, which keeps both the number of round trips
# to the workers and the total cost of re-applying the rule low (the latter
# linear in the number of evaluations), while the statistics computed past
# the stopping point stay bounded by the last chunk.

parallel_run <- function(source, statistic, observed, tol, chunk_size,
                         tick) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    stop(paste0("`parallel = TRUE` needs the future.apply package: ",
                "install.packages(\"future.apply\")"), call. = FALSE)
  }
  n <- source$n
  if (is.null(chunk_size)) {
    chunk_size <- 8L * future::nbrOfWorkers()
  }
  worker <- make_worker(statistic, source$generate)
  stream <- NULL
  if (n) {
    stream <- rng_stream_start()
    # The futures may move the caller's generator on, depending on the plan;
    # put it back so that a run always takes exactly one draw from it.
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  }
  stats <- list()
  computed <- 0L
  chunks <- 0L
  raw <- c(0, 2)
  while (computed < n) {
    size <- as.integer(min(n - computed, max(chunk_size, ceiling(computed / 2))))
    index <- computed + seq_len(size)
    seeds <- next_streams(stream, size)
    stream <- seeds[[size]]
    values <- evaluate_chunk(worker, source, index, seeds)
    stats <- c(stats, first_numbers(values, index))
    computed <- computed + size
    chunks <- chunks + 1L
    if (!is.null(tick)) tick(amount = size)
    raw <- apply_rule(stats, observed, tol)
    if (raw[[1L]] < computed) break
  }
  list(raw = raw, computed = computed, chunks = chunks)
}

# Only indices, seeds and, for a list, the chunk's own elements travel to the
# workers; a generator makes its sets there, from the set's own stream.
evaluate_chunk <- function(worker, source, index, seeds) {
  if (is.null(source$generate)) {
    future.apply::future_mapply(worker, index, source$samples[index],
                                SIMPLIFY = FALSE, USE.NAMES = FALSE,
                                future.seed = seeds)
  } else {
    future.apply::future_lapply(index, worker, future.seed = seeds)
  }
}

# The function shipped to the workers. Its environment holds the statistic,
# the generator (if any) and its error helper, and its parent is the base
# environment: the list itself is never sent along with it, and the workers
# need not load this package on every chunk. The statistic's and the
# generator's own globals are found and exported by the future framework.
make_worker <- function(statistic, generate = NULL) {
  failed <- function(e, i, what) {
    stop(structure(
      class = c(sprintf("molvane_%s_error", what), "molvane_error", "error",
                "condition"),
      list(message = sprintf(
             if (what == "statistic") "`statistic` failed on element %d of `samples`: %s"
             else "the generator `samples` failed making element %d: %s",
             i, conditionMessage(e)),
           call = NULL, position = i, parent = e)
    ))
  }
  worker <- function(i, x) {
    if (!is.null(generate)) {
      x <- tryCatch(generate(), error = function(e) failed(e, i, "generator"))
    }
    value <- tryCatch(statistic(x), error = function(e) failed(e, i, "statistic"))
    # The double the routine would read; anything else goes back whole, to
    # be converted or refused here, with its position.
    if (is.double(value) && length(value)) .subset2(value, 1L) else list(value)
  }
  # Every closure here is moved into an environment whose parent is the
  # base environment: one left with this function's frame would pull this
  # package's namespace along, to be loaded on the worker.
  env <- list2env(list(statistic = statistic, generate = generate),
                  parent = baseenv())
  environment(failed) <- env
  env$failed <- failed
  environment(worker) <- env
  worker
}

first_numbers <- function(values, index) {
  for (j in which(!vapply(values, is.double, NA))) {
    values[[j]] <- statistic_value(values[[j]][[1L]], index[[j]])
  }
  values
}
