# Parallel and distributed evaluation through the future framework.
#
# Statistics are computed in chunks, in list order, by future.apply under the
# user's future::plan(); after each chunk the package's own routine applies
# the stopping rule to every statistic computed so far. Its result over a
# prefix is the sequential result as soon as it stops early inside that
# prefix, so the parallel run is identical to the sequential one for a
# statistic that is a pure function of its sample. Each chunk is at least
# half as long as all before it, which keeps both the number of round trips
# to the workers and the total cost of re-applying the rule low (the latter
# linear in the number of evaluations), while the statistics computed past
# the stopping point stay bounded by the last chunk.

parallel_run <- function(samples, statistic, observed, tol, chunk_size,
                         tick) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    stop(paste0("`parallel = TRUE` needs the future.apply package: ",
                "install.packages(\"future.apply\")"), call. = FALSE)
  }
  n <- length(samples)
  if (is.null(chunk_size)) {
    chunk_size <- 8L * future::nbrOfWorkers()
  }
  worker <- make_worker(statistic)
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
    # One RNG stream per element, drawn in list order, so that a statistic
    # that draws random numbers gives the same values whatever the plan and
    # however the list is cut into chunks.
    seeds <- vector("list", size)
    for (j in seq_len(size)) {
      stream <- parallel::nextRNGStream(stream)
      seeds[[j]] <- stream
    }
    values <- future.apply::future_mapply(
      worker, samples[index], index, SIMPLIFY = FALSE, USE.NAMES = FALSE,
      future.seed = seeds
    )
    stats <- c(stats, first_numbers(values, index))
    computed <- computed + size
    chunks <- chunks + 1L
    if (!is.null(tick)) tick(amount = size)
    raw <- .Call("pvalue", stats, `(`, baseenv(), observed, tol,
                 PACKAGE = "molvane")
    if (raw[[1L]] < computed) break
  }
  list(raw = raw, computed = computed, chunks = chunks)
}

# The function shipped to the workers. Its environment holds the statistic
# and nothing else, and its parent is the base environment: the list itself
# is never sent along with it, and the workers need not load this package on
# every chunk. The statistic's own globals are found and exported by the
# future framework.
make_worker <- function(statistic) {
  worker <- function(x, i) {
    value <- tryCatch(statistic(x), error = function(e) {
      stop(structure(
        class = c("molvane_statistic_error", "error", "condition"),
        list(message = sprintf(
               "`statistic` failed on element %d of `samples`: %s",
               i, conditionMessage(e)),
             call = NULL, position = i, parent = e)
      ))
    })
    # The double the routine would read; anything else goes back whole, to
    # be converted or refused here, with its position.
    if (is.double(value) && length(value)) .subset2(value, 1L) else list(value)
  }
  environment(worker) <- list2env(list(statistic = statistic),
                                  parent = baseenv())
  worker
}

first_numbers <- function(values, index) {
  for (j in which(!vapply(values, is.double, NA))) {
    values[[j]] <- statistic_value(values[[j]][[1L]], index[[j]])
  }
  values
}

# The start of the package's L'Ecuyer-CMRG streams, taken from one draw of
# the caller's generator, which is otherwise left as it was.
rng_stream_start <- function() {
  seed <- sample.int(.Machine$integer.max, 1L)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  RNGkind("L'Ecuyer-CMRG")
  set.seed(seed)
  get(".Random.seed", envir = globalenv())
}
