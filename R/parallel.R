# Parallel and distributed evaluation through the future framework.
#
# Statistics are computed in chunks, in list order, by future.apply under the
# user's future::plan(); after each chunk the package's own routine applies
# the stopping rule to every statistic computed so far. Its result over a
# prefix is the sequential result as soon as it stops early inside that
# prefix, so the parallel run is identical to the sequential one for a
# statistic that is a pure function of its sample. Chunks grow with the
# number computed (by a quarter of it), which keeps the total cost of
# re-applying the rule linear in the number of evaluations while bounding the
# statistics computed past the stopping point by the last chunk.

parallel_run <- function(samples, statistic, observed, tol, chunk_size,
                         tick) {
  if (!requireNamespace("future.apply", quietly = TRUE)) {
    stop(paste0("`parallel = TRUE` needs the future.apply package: ",
                "install.packages(\"future.apply\")"), call. = FALSE)
  }
  n <- length(samples)
  if (is.null(chunk_size)) {
    chunk_size <- 4L * future::nbrOfWorkers()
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
    size <- as.integer(min(n - computed, max(chunk_size, ceiling(computed / 4))))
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
    stats <- c(stats, values)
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
# and nothing else, so the list itself is never sent along with it; the
# statistic's own globals are found and exported by the future framework.
make_worker <- function(statistic) {
  force(statistic)
  function(x, i) evaluate_at(x, i, statistic)
}

# One statistic on a worker, reduced to the double the routine would read.
evaluate_at <- function(x, i, statistic) {
  value <- tryCatch(statistic(x), error = function(e) {
    stop(structure(
      class = c("molvane_statistic_error", "error", "condition"),
      list(message = sprintf("`statistic` failed on element %d of `samples`: %s",
                             i, conditionMessage(e)),
           call = NULL, position = i, parent = e)
    ))
  })
  if (is.double(value) && length(value)) {
    .subset2(value, 1L)
  } else {
    statistic_value(value, i)
  }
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
