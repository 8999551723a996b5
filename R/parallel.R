# Parallel and distributed evaluation through the future framework.
#
# The sets are cut into pieces, one future each, in set order, under the
# user's future::plan(). As many pieces are in flight as the plan has
# workers, and a new one goes out as soon as one comes back, so no worker
# waits on another's round trip. The package's own routine applies the
# stopping rule to the statistics of the leading pieces that have all come
# back. Its result over a prefix is the sequential result as soon as it stops
# early inside that prefix, so the parallel run is identical to the
# sequential one for a statistic that is a pure function of its set. Piece
# sizes come from the counts (next_chunk_size()): as large as the rule
# allows without waste, then aimed at the forecast stop, so that a run needs
# few round trips and little is computed past the stop.

#
# `prior` holds the statistics of the first sets, already computed by an
# earlier run (update()); `start` is that run's first stream, so that each
# set still gets the stream it would have had in one uninterrupted run.
parallel_run <- function(settings, tick, prior = numeric(0), start = NULL) {
  source <- settings$source
  statistic <- settings$statistic
  counting <- settings$counting
  rule <- settings$rule
  chunk_size <- settings$chunk_size
  if (!requireNamespace("future", quietly = TRUE)) {
    abort_argument(paste0("`parallel = TRUE` needs the future package: ",
                          "install.packages(\"future\")"))
  }
  n <- source$n
  workers <- max(1L, as.integer(future::nbrOfWorkers()))
  least <- if (is.null(chunk_size)) 1L else chunk_size
  piece <- make_piece_runner(statistic, source$generate, settings$vectorized)
  # What the pieces need is found once per run, not for every piece.
  found <- future::getGlobalsAndPackages(
    quote(run_piece()), envir = list2env(list(run_piece = piece),
                                         parent = baseenv())
  )
  stream <- start
  if (n && is.null(stream)) {
    stream <- rng_stream_start()
  }
  start <- stream
  if (n) {
    # The futures may move the caller's generator on, depending on the plan;
    # put it back so that a run always takes exactly one draw from it (and
    # a continued run none).
    saved <- get(".Random.seed", envir = globalenv())
    on.exit(assign(".Random.seed", saved, envir = globalenv()))
  }
  pending <- list()     # futures in flight, in set order
  arrived <- list()     # pieces back but not yet joined to the prefix
  stats <- as.list(prior)  # statistics of the prefix, in set order
  launched <- length(stats)
  stream <- step_stream(stream, launched)
  exceeded <- count_exceeding(counting, prior)
  chunks <- settings$chunks_before
  outcome <- check_rule(rule, counting, prior, n)
  stopped <- outcome$early_stop
  # Whatever is in flight when the run ends is still collected, so that the
  # workers are free for the next run and `computed` says what was done.
  on.exit(drain(pending), add = TRUE)
  # On a fault the run so far (the prefix that has come back) goes to
  # last_run(). A worker that dies is said as a molvane_worker_error with
  # what was in flight; an interrupt and the statistic's own errors go on as
  # they came.
  current <- NULL
  # What came back counts as computed; what was in flight does not, since
  # its statistics never arrived.
  keep <- function(cond, kind = fault_kind(cond)) {
    back <- length(stats) + sum(vapply(arrived, function(a) length(a$values), 0L))
    remember(partial_result(settings, unlist(stats), NULL, start, kind,
                            computed = back, chunks = chunks))
  }
  withCallingHandlers(tryCatch(
  while (!stopped && length(stats) < n) {
    # What the counts allow is shared out a worker's share at a time: all
    # of it to the one worker that is free would leave the others idle
    # when they come back soon after.
    done <- length(stats)
    frontier <- done + rule_chunk_size(rule, done, exceeded, n - done, least)
    share <- max(least, ceiling((frontier - launched) / workers))
    while (length(pending) < workers && launched < n &&
           (launched < frontier || !length(pending))) {
      size <- as.integer(min(share, n - launched))
      first <- launched + 1L
      # The piece carries only its first set's stream; the worker steps
      # from it to the others.
      first_stream <- step_stream(stream, 1L)
      stream <- step_stream(first_stream, size - 1L)
      elements <- if (is.null(source$generate)) source$samples[first - 1L + seq_len(size)]
      pending[[length(pending) + 1L]] <- launch_piece(
        found, first, size, first_stream, elements
      )
      launched <- launched + size
      chunks <- chunks + 1L
    }
    got <- wait_any(pending)
    current <- pending[[got]]
    pending[[got]] <- NULL
    values <- future::value(current)
    fut <- current
    current <- NULL
    if (settings$vectorized) {
      values <- as.list(batch_values(values$batch, attr(fut, "molvane_count"),
                                     attr(fut, "molvane_first") - 1L))
    }
    arrived[[length(arrived) + 1L]] <- list(first = attr(fut, "molvane_first"),
                                          values = values)
    if (!is.null(tick)) tick(amount = length(values))
    # Join every piece that now continues the prefix, in order.
    joined <- FALSE
    repeat {
      starts <- vapply(arrived, `[[`, 0L, "first")
      nxt <- which(starts == length(stats) + 1L)
      if (!length(nxt)) break
      index <- length(stats) + seq_along(arrived[[nxt]]$values)
      stats <- c(stats, first_numbers(arrived[[nxt]]$values, index))
      arrived[[nxt]] <- NULL
      joined <- TRUE
    }
    if (joined) {
      values <- as.double(unlist(stats))
      outcome <- check_rule(rule, counting, values, n)
      stopped <- outcome$early_stop
      exceeded <- count_exceeding(counting, values)
    }
  },
  FutureError = function(e) {
    worker_failed(e, keep, c(list(current), pending), length(stats))
  }),
  molvane_error = function(e) {
    if (!inherits(e, "molvane_worker_error")) keep(e)
  },
  interrupt = keep)
  list(outcome = outcome, computed = launched, chunks = chunks,
       statistics = as.double(unlist(stats)), start = start)
}

# The rule on the statistics of the prefix that has come back. An early stop
# inside the prefix is the sequential run's stop; otherwise the run goes on,
# unless the prefix is all n sets.
check_rule <- function(rule, counting, values, n) {
  k <- length(values)
  if (rule$name == "exceedances") {
    return(exceedance_outcome(counting, values, rule$h))
  }
  raw <- apply_rule(as.list(transformed(counting, values)), counting$threshold,
                    rule$tol)
  # The routine reports an early stop by a position below the prefix's
  # length; in terms of all n sets that is the same stop.
  tol_outcome(raw, if (k && raw[[1L]] < k) n else k)
}

# A worker died (or its connection broke). The plan's workers may be gone
# for good, and the future framework does not replace them, so the message
# says how to get working ones: set the plan again, through sequential so
# that the old workers are shut down first. The package does not do it
# itself, since that would also end any other futures the caller has.
worker_failed <- function(e, keep, in_flight, done) {
  partial <- keep(e, "worker")
  in_flight <- Filter(Negate(is.null), in_flight)
  sets <- vapply(in_flight, function(f) {
    first <- attr(f, "molvane_first")
    last <- first + attr(f, "molvane_count") - 1L
    if (first == last) as.character(first) else sprintf("%d-%d", first, last)
  }, "")
  # The plan as the caller set it, with the package named, so that the call
  # works whether or not future is attached.
  plan_call <- attr(future::plan(), "call")
  again <- "set your plan again"
  if (is.call(plan_call)) {
    plan_call[[1L]] <- quote(future::plan)
    if (length(plan_call) > 1L && is.symbol(plan_call[[2L]])) {
      plan_call[[2L]] <- call("::", quote(future), plan_call[[2L]])
    }
    again <- paste(deparse(plan_call), collapse = " ")
  }
  abort(sprintf(paste0("A parallel worker failed while reference sets %s were ",
                       "in flight: %s\nlast_run() holds the partial run (%d ",
                       "sets evaluated), and update(last_run()) continues it. ",
                       "The plan's workers may be gone: to get working ones, ",
                       "call future::plan(future::sequential) and then %s."),
                paste(sets, collapse = ", "), conditionMessage(e), done, again),
        "molvane_worker_error", parent = e, partial = partial,
        in_flight = sets)
}

# One future for the sets first .. first + count - 1. Only the piece runner
# and its globals (found once per run), the indices, the first set's stream
# and, for a list, the piece's own elements travel; a generator makes its
# sets on the worker. The stream is given as the future's seed, so the future
# framework knows that the piece draws random numbers.
launch_piece <- function(found, first, count, stream, elements) {
  globals <- c(found$globals, list(first = first, count = count,
                                   stream = stream, elements = elements))
  fut <- future::future(quote(run_piece(first, count, stream, elements)),
                        substitute = FALSE, globals = globals,
                        packages = found$packages, seed = stream)
  attr(fut, "molvane_first") <- first
  attr(fut, "molvane_count") <- count
  fut
}

# The index of a future in flight that has resolved, waiting for one.
wait_any <- function(pending) {
  repeat {
    for (i in seq_along(pending)) {
      if (future::resolved(pending[[i]])) return(i)
    }
    Sys.sleep(0.002)
  }
}

drain <- function(pending) {
  for (fut in pending) try(future::value(fut), silent = TRUE)
}

# The function that runs a piece on a worker. Its environment holds the
# statistic and the generator (if any), and its parent is the base
# environment: the list itself is never sent along with it, and the workers
# need not load this package. The statistic's and the generator's own
# globals are found and exported by the future framework. Its helpers are
# defined inside it, so that it travels as one small object: every global
# of a few kilobytes costs a multisession launch a round of TCP's delayed
# acknowledgement (about 45 ms here).
make_piece_runner <- function(statistic, generate = NULL, vectorized = FALSE) {
  run_piece <- function(first, count, stream, elements) {
    failed <- function(e, i, what) {
      stop(structure(
        class = c(sprintf("molvane_%s_error", what), "molvane_error",
                  "error", "condition"),
        list(message = sprintf(if (what == "statistic")
               "`statistic` failed on element %d of `samples`: %s" else
               "the generator `samples` failed making element %d: %s",
               i, conditionMessage(e)),
             call = NULL, position = i, parent = e)
      ))
    }
    # A closure arrives on a worker without its byte code (the future
    # framework gives it a new environment, which drops it), and forked
    # workers run with the JIT off, so an R loop in the statistic would run
    # many times slower there than in the calling session. Each piece
    # therefore compiles the statistic and the generator itself, once.
    compile <- function(f) {
      if (typeof(f) != "closure") return(f)
      tryCatch(compiler::cmpfun(f), error = function(e) f)
    }
    statistic <- compile(statistic)
    if (!is.null(generate)) generate <- compile(generate)
    if (vectorized) {
      # The piece is one batch, made from the stream of its first set and
      # handed back whole, to be checked in the calling session.
      assign(".Random.seed", stream, envir = globalenv())
      x <- if (is.null(generate)) elements else
        tryCatch(generate(count), error = function(e) failed(e, first, "generator"))
      return(list(batch = tryCatch(statistic(x),
                                   error = function(e) failed(e, first, "statistic"))))
    }
    values <- vector("list", count)
    for (j in seq_len(count)) {
      i <- first + j - 1L
      # Each set has its own stream, the j-th after the piece's first.
      if (j > 1L) stream <- parallel::nextRNGStream(stream)
      assign(".Random.seed", stream, envir = globalenv())
      x <- if (is.null(generate)) elements[[j]] else
        tryCatch(generate(), error = function(e) failed(e, i, "generator"))
      value <- tryCatch(statistic(x),
                        error = function(e) failed(e, i, "statistic"))
      # The double the routine would read; anything else goes back whole,
      # to be converted or refused in the calling session, with its position.
      values[[j]] <- if (is.double(value) && length(value) == 1L) .subset2(value, 1L)
        else list(value)
    }
    values
  }
  environment(run_piece) <- list2env(
    list(statistic = statistic, generate = generate, vectorized = vectorized),
    parent = baseenv()
  )
  run_piece
}

first_numbers <- function(values, index) {
  for (j in which(!vapply(values, is.double, NA))) {
    values[[j]] <- statistic_value(values[[j]][[1L]], index[[j]])
  }
  values
}
