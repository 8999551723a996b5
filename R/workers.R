# Parallel and distributed evaluation through the future framework: the
# backend of the chunked engine (chunked.R) for `parallel = TRUE`.
#
# Each piece is one future under the user's future::plan(), as many in
# flight as the plan has workers, and a new one goes out as soon as one
# comes back, so no worker waits on another's round trip. A piece carries
# the piece runner (found once per run), its indices, the stream of its
# first set and, for a list, its own elements; a generator makes its sets
# on the worker.
future_backend <- function(settings, source, done, start) {
  if (!requireNamespace("future", quietly = TRUE)) {
    abort_argument("parallel", paste0("`parallel = TRUE` needs the future package: ",
                          "install.packages(\"future\")"))
  }
  n <- source$n
  runner <- make_piece_runner(settings$statistic, source$generate,
                              settings$vectorized)
  # What the pieces need is found once per run, not for every piece.
  found <- future::getGlobalsAndPackages(
    quote(run_piece()), envir = list2env(list(run_piece = runner),
                                         parent = baseenv())
  )
  if (n && is.null(start)) start <- rng_stream_start()
  # The stream of the last set sent out.
  stream <- step_stream(start, done)
  restore <- NULL
  if (n) {
    # The futures may move the caller's generator on, depending on the plan;
    # put it back so that a run always takes exactly one draw from it (and
    # a continued run none).
    saved <- get(".Random.seed", envir = globalenv())
    restore <- function() assign(".Random.seed", saved, envir = globalenv())
  }
  workers <- future::nbrOfWorkers()
  workers <- if (is.finite(workers)) max(1L, as.integer(workers)) else max(1L, n)
  clock <- piece_clock(workers)
  list(
    workers = workers, start = start,
    launch = function(offset, count) {
      first_stream <- step_stream(stream, 1L)
      stream <<- step_stream(first_stream, count - 1L)
      began <- now()
      fut <- launch_piece(found, offset + 1L, count, first_stream,
                          source$elements(offset, count))
      clock$sent(fut, began)
    },
    wait = wait_any,
    # The statistic's own errors come back as the runner raised them.
    collect = function(fut) {
      began <- now()
      value <- future::value(fut)
      clock$back(fut, value, began)
      offset <- attr(fut, "molvane_first") - 1L
      count <- attr(fut, "molvane_count")
      list(offset = offset, values = if (settings$vectorized) {
        batch_values(value$batch, count, offset)
      } else piece_values(value, offset))
    },
    worth = clock$worth,
    ahead = clock$ahead,
    holding = clock$holding,
    state = function() NULL,
    failed = function(e, keep, pending) worker_failed(e, keep, pending),
    # Whatever is in flight when the run ends is still collected, so that
    # the workers are free for the next run.
    close = function(pending) {
      for (fut in pending) try(future::value(fut), silent = TRUE)
      if (!is.null(restore)) restore()
    }
  )
}

now <- function() as.numeric(Sys.time())

# What a piece costs on the plan in use, measured as the run goes: the
# statistic's time on the worker (the runner times its own loop), the round
# trip's overhead beyond it, and this session's own time per piece
# (launching and collecting), which is spent one piece at a time. worth()
# is the least piece worth its cost: one whose sets take at least the round
# trip's overhead, and long enough for this session to keep every worker
# busy. Until a piece is back nothing is known; holding() then says to send
# no more than the first piece when launching it took longer than a local
# worker's round trip (a scheduler's job), so that a run does not submit a
# job per set before it knows what a set costs.
piece_clock <- function(workers, now = function() as.numeric(Sys.time())) {
  spent <- 0                 # this session's time on pieces
  pieces <- 0L
  launches <- 0L
  first_launch <- NA_real_
  worked <- 0                # the statistic's time on the workers
  timed <- 0                 # sets it covers
  overheads <- numeric(0)
  list(
    sent = function(fut, began) {
      done <- now()
      spent <<- spent + (done - began)
      launches <<- launches + 1L
      if (is.na(first_launch)) first_launch <<- done - began
      attr(fut, "molvane_sent") <- done
      fut
    },
    back = function(fut, value, began) {
      done <- now()
      spent <<- spent + (done - began)
      pieces <<- pieces + 1L
      elapsed <- attr(value, "molvane_elapsed")
      if (is.numeric(elapsed) && length(elapsed) == 1L && is.finite(elapsed)) {
        worked <<- worked + elapsed
        timed <<- timed + attr(fut, "molvane_count")
        overheads <<- c(overheads, max(0, begun_to(fut, began) - elapsed))
      }
    },
    # The sets still to compute in the pieces in flight, as forecast from
    # the cost of a set and the round trip's overhead.
    ahead = function(pending) {
      if (!timed || !length(pending)) return(0)
      per_set <- worked / timed
      if (per_set <= 0) return(0)
      at <- now()
      left <- vapply(pending, function(f) {
        attr(f, "molvane_sent") + attr(f, "molvane_count") * per_set - at
      }, 0)
      sum(pmax(0, left)) / per_set
    },
    worth = function() {
      if (!timed) return(1L)
      per_set <- worked / timed
      need <- max(2 * stats::median(overheads), workers * spent / launches)
      if (per_set <= 0) return(.Machine$integer.max)
      as.integer(min(.Machine$integer.max, ceiling(need / per_set)))
    },
    holding = function() !timed && isTRUE(first_launch > slow_launch)
  )
}

# The time from a piece's launch to the moment it was seen to be back.
begun_to <- function(fut, seen) seen - attr(fut, "molvane_sent")

# A local worker's future is launched in milliseconds; a scheduler's job
# takes a good part of a second to submit.
slow_launch <- 0.1

# A worker died (or its connection broke). The plan's workers may be gone
# for good, and the future framework does not replace them, so the message
# says how to get working ones: set the plan again, through sequential so
# that the old workers are shut down first. The package does not do it
# itself, since that would also end any other futures the caller has.
worker_failed <- function(e, keep, in_flight) {
  partial <- keep(e, "worker")
  sets <- vapply(in_flight, function(f) {
    first <- attr(f, "molvane_first")
    last <- first + attr(f, "molvane_count") - 1L
    if (first == last) as.character(first) else sprintf("%d-%d", first, last)
  }, "")
  # The plan as the caller set it, with the package named, so that the call
  # works whether or not future is attached.
  again <- plan_advice(attr(future::plan(), "call"), future::nbrOfWorkers())
  abort(sprintf(paste0("A parallel worker failed while reference sets %s were ",
                       "in flight: %s\nlast_run() holds the partial run (%d ",
                       "sets evaluated), and update(last_run()) continues it. ",
                       "The plan's workers may be gone: to get working ones, ",
                       "call future::plan(future::sequential) and then %s."),
                paste(sets, collapse = ", "), conditionMessage(e),
                partial$evaluations, again),
        "molvane_worker_error", parent = e, partial = partial,
        in_flight = sets)
}

# The plan as the caller set it, as a call that can be pasted back: the
# package named, and an argument given as a variable (workers = workers,
# from inside a function) replaced by its value where that is known, the
# number of local workers (for a cluster, `workers` names machines, and is
# left as written, as are other such arguments).
plan_advice <- function(plan_call, workers) {
  if (!is.call(plan_call)) {
    return("set your plan again")
  }
  plan_call[[1L]] <- quote(future::plan)
  if (length(plan_call) > 1L && is.symbol(plan_call[[2L]])) {
    plan_call[[2L]] <- call("::", quote(future), plan_call[[2L]])
  }
  named <- names(plan_call)
  strategy <- if (length(plan_call) > 1L) plan_call[[2L]]
  local <- is.call(strategy) && identical(strategy[[1L]], as.name("::")) &&
    as.character(strategy[[3L]]) %in% c("multisession", "multicore", "mirai_multisession")
  if (local && !is.null(named) && "workers" %in% named) {
    given <- plan_call[["workers"]]
    if (!is.numeric(given) && !is.character(given) && is.finite(workers)) {
      plan_call[["workers"]] <- as.integer(workers)
    }
  }
  paste(deparse(plan_call), collapse = " ")
}

# One future for the sets first .. first + count - 1. The stream is given as
# the future's seed, so the future framework knows that the piece draws
# random numbers.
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

# The index of a future in flight that has resolved, waiting for one. The
# wait between looks starts at a millisecond, which a local worker's round
# trip is worth, and grows by half each time up to a second, so that a
# scheduler whose jobs take seconds is asked a few times a job, not
# hundreds.
wait_any <- function(pending) {
  pause <- 0.001
  repeat {
    for (i in seq_along(pending)) {
      if (future::resolved(pending[[i]])) return(i)
    }
    Sys.sleep(pause)
    pause <- min(1, pause * 1.5)
  }
}

# The function that runs a piece on a worker. Its environment holds the
# statistic, the generator (if any) and the runner's helpers, and its parent
# is the base environment: the list itself is never sent along with it, and
# the workers need not load this package. The statistic's and the
# generator's own globals are found and exported by the future framework.
# It converts nothing: a value that is not a double goes back whole, and
# values.R converts it in the calling session, with its position.
#
# Everything in it is byte-compiled here, once per run. A socket or mirai
# worker receives it compiled; a forked worker receives it from the future
# framework with new environments, which drops the byte code, and runs with
# the JIT off, so an R loop in the statistic would run many times slower
# there than in the calling session: the runner then compiles its functions
# on the worker, once per piece (a few ms, against tens for compiling them
# on every piece whatever the plan).
make_piece_runner <- function(statistic, generate = NULL, vectorized = FALSE) {
  compile <- function(f) {
    if (typeof(f) != "closure") return(f)
    tryCatch(compiler::cmpfun(f), error = function(e) f)
  }
  compiled <- function(f) {
    typeof(f) != "closure" ||
      any(grepl("<bytecode", utils::tail(utils::capture.output(print(f)), 3L), fixed = TRUE))
  }
  # The values of the piece's sets before the one that failed go back with
  # the error: they belong to the partial run.
  failed <- function(e, first, i, what, done = list()) {
    stop(structure(
      class = c(sprintf("molvane_%s_error", what), "molvane_error",
                "error", "condition"),
      list(message = sprintf(if (what == "statistic")
             "`statistic` failed on reference set %d: %s" else
             "the generator `samples` failed making reference set %d: %s",
             i, conditionMessage(e)),
           call = NULL, position = i, parent = e, piece_first = first,
           piece_values = done)
    ))
  }
  # The piece is one batch, made from the stream of its first set and
  # handed back whole, to be checked in the calling session.
  batch <- function(first, count, stream, elements) {
    assign(".Random.seed", stream, envir = globalenv())
    x <- if (is.null(generate)) elements else
      tryCatch(generate(count), error = function(e) failed(e, first, first, "generator"))
    list(batch = tryCatch(statistic(x),
                          error = function(e) failed(e, first, first, "statistic")))
  }
  # One handler around the whole loop: two handlers a set cost more than a
  # cheap statistic. `what` says which call was under way when a set
  # failed.
  walk <- function(first, count, stream, elements) {
    values <- vector("list", count)
    j <- 0L
    what <- "generator"
    tryCatch(
      for (j in seq_len(count)) {
        # Each set has its own stream, the j-th after the piece's first.
        if (j > 1L) stream <- parallel::nextRNGStream(stream)
        assign(".Random.seed", stream, envir = globalenv())
        what <- "generator"
        x <- if (is.null(generate)) elements[[j]] else generate()
        what <- "statistic"
        value <- statistic(x)
        values[[j]] <- if (is.double(value) && length(value) == 1L) .subset2(value, 1L)
          else list(value)
      },
      error = function(e) failed(e, first, first + j - 1L, what, values[seq_len(j - 1L)])
    )
    values
  }
  run_piece <- function(first, count, stream, elements) {
    if (!compiled(statistic)) {
      statistic <<- compile(statistic)
      generate <<- compile(generate)
      if (!vectorized) walk <<- compile(walk)
    }
    # The piece's time on the worker goes back with it, for the schedule.
    began <- Sys.time()
    value <- if (vectorized) batch(first, count, stream, elements) else
      walk(first, count, stream, elements)
    attr(value, "molvane_elapsed") <- as.double(Sys.time() - began, units = "secs")
    value
  }
  env <- list2env(list(statistic = statistic, generate = generate,
                       vectorized = vectorized, compile = compile,
                       compiled = compiled), parent = baseenv())
  for (name in c("failed", "batch", "walk", "run_piece")) {
    f <- get(name)
    environment(f) <- env
    assign(name, f, envir = env)
  }
  for (name in c("statistic", "generate", "walk", "run_piece")) {
    assign(name, compile(get(name, envir = env)), envir = env)
  }
  env$run_piece
}
