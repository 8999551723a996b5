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
  ship <- ship_pieces(settings, source, done, start)
  secret <- ship$secret
  # The runner goes inside a list: a plan may give a function global a new
  # environment on the worker (a forked worker's does), and the runner's own
  # is what holds its helpers.
  found <- list(globals = c(ship$globals, list(molvane_runner = list(ship$runner))),
                packages = ship$packages, size = ship$size)
  # A batchtools future keeps its registry, with the data it was sent,
  # after a failure unless `future.delete` is TRUE: a run deletes what it
  # made, unless the user has set the option.
  old_delete <- if (is.null(getOption("future.delete"))) options(future.delete = TRUE)
  workers <- future::nbrOfWorkers()
  workers <- if (is.finite(workers)) max(1L, as.integer(workers)) else max(1L, source$n)
  clock <- piece_clock(workers)
  shape <- piece_shape(settings, source)
  c(remote_members(clock, ship, shape), list(
    workers = workers, start = ship$start,
    launch = function(offset, count, columns) {
      began <- now()
      first_stream <- ship$stream(offset, count)
      elements <- ship$elements(offset, count)
      fut <- launch_piece(found, offset + 1L, count, first_stream, elements)
      attr(fut, "molvane_stream") <- first_stream
      clock$sent(fut, began)
    },
    wait = function(pending) wait_any(pending, clock$patience()),
    # The pieces in flight that are back, without waiting for the others.
    ready = function(pending) {
      which(vapply(pending, function(f) isTRUE(tryCatch(future::resolved(f),
                                                        error = function(e) FALSE)), NA))
    },
    # The statistic's own errors come back as the runner raised them.
    collect = function(fut) {
      began <- now()
      offset <- attr(fut, "molvane_first") - 1L
      count <- attr(fut, "molvane_count")
      # A failure on the worker comes back with the secret too, and with
      # the values before it, which are kept only once it is checked.
      value <- tryCatch(future::value(fut), molvane_error = function(e) {
        own_failure(e, secret, offset, count)
      })
      shape$check(value, secret, offset, count)
      clock$back(fut, value, began)
      shape$verify(shape$piece(value, offset, count), attr(fut, "molvane_stream"), value)
    },
    failed = function(e, keep, pending) worker_failed(e, keep, pending),
    # Whatever is in flight when the run ends is still collected, so that
    # the workers are free for the next run; after an interrupt it is
    # cancelled instead, which interrupts the workers on plans that can
    # (future 1.40 and later), and is otherwise left to finish.
    close = function(pending, wait) {
      if (wait) {
        for (fut in pending) try(future::value(fut), silent = TRUE)
      } else if (length(pending) && "cancel" %in% getNamespaceExports("future")) {
        cancel <- getExportedValue("future", "cancel")
        for (fut in pending) try(cancel(fut, interrupt = TRUE), silent = TRUE)
      }
      ship$restore()
      if (!is.null(old_delete)) options(old_delete)
    }
  ))
}

# What the backends that send pieces to workers answer alike: the clock's
# costs and forecasts, a list's cells, a failing piece's salvage, and no
# random number state of this session to keep.
remote_members <- function(clock, ship, shape) {
  list(worth = clock$worth, per_set_time = clock$per_set_time, measured = clock$measured,
       costs = clock$costs, ahead = clock$ahead, holding = clock$holding,
       cells = ship$cells, salvage = shape$salvage, state = function() NULL)
}

# What every piece of a parallel run carries, made once per run: the piece
# runner, holding the run's secret (every answer must carry it back, and
# only the run's own runner holds it: one that does not was made by
# something else), the statistic's and the generator's globals, compiled
# where they are functions, and the packages they need; and the random
# number streams, the stream of each piece's first set in set order.
ship_pieces <- function(settings, source, done, start) {
  if (!requireNamespace("future", quietly = TRUE)) {
    abort_argument("parallel", paste0("`parallel = TRUE` needs the future package: ",
                          "install.packages(\"future\")"))
  }
  n <- source$n
  secret <- run_secret()
  runner <- make_piece_runner(settings$statistic, source$generate,
                              settings$vectorized, secret)
  # What the pieces need is found once per run, not for every piece, and
  # only in the statistic and the generator: the runner's own code calls
  # nothing but base R. Searching the runner too took a whole run of one
  # set 140 of its 170 ms.
  found <- future::getGlobalsAndPackages(
    quote(list(statistic, generate)),
    envir = list2env(list(statistic = settings$statistic, generate = source$generate),
                     parent = baseenv())
  )
  # The functions the statistic calls go compiled, as the statistic does.
  own <- setdiff(names(found$globals), c("statistic", "generate"))
  helpers <- environment(runner)
  helpers$helper_names <- own
  globals <- as.list(found$globals)[own]
  for (name in own) {
    f <- globals[[name]]
    if (typeof(f) == "closure" && !helpers$compiled(f)) globals[[name]] <- helpers$compile(f)
  }
  if (n && is.null(start)) start <- rng_stream_start()
  blocked <- settings$vectorized && source$kind == "generator"
  block_stream <- if (blocked) block_streams(start)
  # The stream of the last set sent out.
  stream <- if (!blocked) step_stream(start, done)
  restore <- function() invisible()
  if (n) {
    # The workers may move the caller's generator on, depending on the
    # plan; put it back so that a run always takes exactly one draw from
    # it (and a continued run none).
    saved <- get(".Random.seed", envir = globalenv())
    restore <- function() assign(".Random.seed", saved, envir = globalenv())
  }
  cells_per_set <- 0
  list(
    secret = secret, runner = runner, globals = globals, packages = found$packages,
    # What the statistic, the generator and their globals weigh, as the
    # framework measured them (NA where it did not).
    size = run_size(found$globals),
    start = start, restore = restore,
    # The stream of the first of the next `count` sets, or for a batch
    # generator the streams of the blocks that hold them.
    stream = function(offset, count) {
      if (blocked) {
        ks <- blocks_of(offset, count, settings$block)
        return(list(blocks = lapply(ks, block_stream), size = settings$block,
                    skip = offset - (ks[[1L]] - 1L) * settings$block))
      }
      first <- step_stream(stream, 1L)
      stream <<- step_stream(first, count - 1L)
      first
    },
    # A list's own elements for a piece; a generator's are made on the worker.
    elements = function(offset, count) {
      elements <- source$elements(offset, count)
      if (!is.null(elements)) cells_per_set <<- cells_of(elements) / count
      elements
    },
    # The sets a list's piece carries.
    cells = function() cells_per_set
  )
}

run_size <- function(globals) {
  size <- attr(globals, "total_size", exact = TRUE)
  if (is.numeric(size) && length(size) == 1L) as.double(size) else NA_real_
}

# What comes back from a piece, read the same way on every backend: the
# secret checked, the values converted with their positions (values.R),
# and a failing piece's values before its failure salvaged. The pieces of
# many hypotheses return every hypothesis's value: a statistic that takes
# the running ones is refused in parallel runs.
piece_shape <- function(settings, source) {
  width <- if (isTRUE(settings$many)) length(settings$observed)
  columns <- if (is.null(width)) 1L else seq_len(width)
  convert_sets <- function(values, offset) piece_values(values, offset, width)
  convert_batch <- function(value, count, offset) {
    if (is.null(width)) batch_values(value, count, offset) else
      many_values(value, count, offset, width)
  }
  recheck <- piece_recheck(settings, source, convert_sets, convert_batch)
  convert <- function(value, count, offset) {
    if (!settings$vectorized) {
      # A value that is no number ends the run at its set, and the sets of
      # the piece before it are kept, as a sequential run keeps them.
      return(withCallingHandlers(convert_sets(value, offset), molvane_value_error = function(e) {
        before <- e$position - offset - 1L
        if (is.numeric(before) && length(before) == 1L && before >= 1L) {
          e$piece_first <- offset + 1L
          e$piece_values <- unclass(value)[seq_len(before)]
          stop(e)
        }
      }))
    }
    if (is.null(settings$block)) return(convert_batch(value$batch, count, offset))
    # The blocks are read as this session cut them, whatever the answer says.
    size <- settings$block
    skip <- offset %% size
    if (!is.list(value$blocks) || length(value$blocks) != length(blocks_of(offset, count, size))) {
      stranger_answer(offset, count)
    }
    parts <- lapply(seq_along(value$blocks), function(j) {
      convert_batch(value$blocks[[j]], size, offset - skip + (j - 1L) * size)
    })
    join_blocks(parts, skip, count)
  }
  list(
    check = function(value, secret, offset, count) {
      if (!identical(attr(value, "molvane_run", exact = TRUE), secret) ||
          (!settings$vectorized && length(value) != count)) {
        stranger_answer(offset, count)
      }
    },
    piece = function(value, offset, count) {
      for (w in attr(value, "molvane_warnings", exact = TRUE)) {
        if (inherits(w, "warning")) warning(w)
      }
      list(offset = offset, count = count, values = convert(value, count, offset),
           columns = columns)
    },
    # A piece's values checked against this session's own (piece_recheck()).
    verify = function(piece, stream, value) {
      recheck(piece, stream, attr(value, "molvane_worker", exact = TRUE))
      piece
    },
    # The sets of a failing piece before the one that failed, unless a
    # value among them is no number, which would have ended the run there.
    salvage = function(cond) {
      if (!length(cond$piece_values)) return(NULL)
      offset <- cond$piece_first - 1L
      got <- tryCatch(convert_sets(cond$piece_values, offset), error = function(e) NULL)
      if (length(got)) {
        list(offset = offset, count = NROW(got), values = got, columns = columns)
      }
    }
  )
}

# A failure the runner reported: believed only with the run's secret.
own_failure <- function(e, secret, offset, count) {
  if (!identical(e$run, secret)) stranger_answer(offset, count)
  e$run <- NULL
  stop(e)
}

# A worker runs the run's own code, secret and all, so the secret alone
# cannot tell whether it changed the values afterwards. The session
# recomputes one set of each piece (for a batch generator, one block),
# chosen after the piece is back from a stream of its own that no worker
# sees, and compares the values bit for bit: a mismatch ends the run. The
# first piece is always checked, then a share of the pieces that keeps the
# work recomputed near a fiftieth of the run's (every piece of 50 sets or
# more, for sets one at a time). A list's batches are not checked:
# their statistic on one set need not be its value within the batch.
piece_recheck <- function(settings, source, convert_sets, convert_batch) {
  # A statistic that is no pure function of its set (one that reads the
  # worker's state or the clock) is told apart from a forger by no check:
  # options(molvane.check_answers = FALSE) turns it off.
  if ((settings$vectorized && source$kind == "list") ||
      isFALSE(getOption("molvane.check_answers", TRUE))) {
    unchecked_once()
    return(function(...) invisible())
  }
  statistic <- settings$statistic
  generate <- source$generate
  # What is recomputed: a block of a batch generator's sets, or one set.
  block <- settings$block
  unit <- if (is.null(block)) 1L else block
  genv <- globalenv()
  # The session's own choices: a stream seeded from the system's source of
  # randomness, apart from the caller's.
  chooser <- private_stream()
  pick <- function(k) {
    user <- .subset2(genv, ".Random.seed")
    on.exit(if (is.null(user)) rm(".Random.seed", envir = genv) else
      assign(".Random.seed", user, envir = genv))
    assign(".Random.seed", chooser, envir = genv)
    got <- c(sample.int(k, 1L), stats::runif(1))
    chooser <<- .subset2(genv, ".Random.seed")
    got
  }
  in_stream <- function(stream, expr) {
    user <- .subset2(genv, ".Random.seed")
    on.exit(assign(".Random.seed", user, envir = genv))
    if (!is.null(stream)) assign(".Random.seed", stream, envir = genv)
    # The piece's own warnings were raised as it came in.
    suppressWarnings(expr)
  }
  rows_of <- function(values, i) if (is.matrix(values)) values[i, , drop = FALSE] else values[i]
  checked <- 0L
  # A piece found forged stays refused: a fault's handler collects the
  # pieces back once more, and a second look must not let it in; nor does
  # it let in an unchecked piece of a run known to have a forger.
  refused <- integer(0)
  function(piece, stream, worker) {
    count <- piece$count
    offset <- piece$offset
    if (offset %in% refused) forged_answer(offset, count, worker, offset + 1L)
    blocks <- if (!is.null(block)) blocks_of(offset, count, block)
    drawn <- pick(if (is.null(block)) count else length(blocks))
    # The first piece is always checked, and every piece once one was found
    # forged; the others with a chance that keeps the work recomputed near
    # a fiftieth of the run's.
    if (!length(refused) && checked > 0L && drawn[[2L]] > min(1, count / (50 * unit))) {
      return(invisible())
    }
    checked <<- checked + 1L
    j <- drawn[[1L]]
    if (is.null(block)) {
      # Each set has its stream on the worker, a list's too (the statistic
      # may draw random numbers).
      at <- offset + j
      x_stream <- step_stream(stream, j - 1L)
      mine <- in_stream(x_stream, statistic(if (source$kind == "list") source$sets[[at]] else
        generate()))
      ours <- convert_sets(list(list(mine)), at - 1L)
    } else {
      first <- (blocks[[j]] - 1L) * block
      mine <- convert_batch(in_stream(stream$blocks[[j]], statistic(generate(block))), block, first)
      at <- intersect(first + seq_len(block), offset + seq_len(count))
      ours <- rows_of(mine, at - first)
    }
    if (!identical(as.vector(ours), as.vector(rows_of(piece$values, at - offset)))) {
      refused <<- c(refused, offset)
      forged_answer(offset, count, worker, at[[1L]])
    }
    invisible()
  }
}

# Said once per session, at the start of the first run whose answers go
# unchecked.
unchecked_once <- function() {
  if (!is.null(the$said_unchecked)) return(invisible())
  the$said_unchecked <- TRUE
  inform(paste0("This run's answers are not checked against values recomputed here (a ",
                "list's batches, or options(molvane.check_answers = FALSE)): a worker ",
                "that runs the run's code and changes what it sends back would go unseen. ",
                "Only the set-up keeps such workers out: on a machine you share, use ",
                "private_daemons() (see ?parallel, \"Who can join a run\"). This message ",
                "is shown once per session."), "molvane_unchecked_message")
}

# A stream for the session's own choices, from the system's randomness.
private_stream <- function() {
  genv <- globalenv()
  user <- .subset2(genv, ".Random.seed")
  kind <- RNGkind()
  on.exit({
    RNGkind(kind[[1L]], kind[[2L]], kind[[3L]])
    if (is.null(user)) rm(".Random.seed", envir = genv) else assign(".Random.seed", user, envir = genv)
  })
  key <- strtoi(substr(run_secret(), 1L, 7L), 16L)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(key)
  .subset2(genv, ".Random.seed")
}

# A worker that ran the run's code but sent values other than the ones it
# computes: nothing in the piece is used.
forged_answer <- function(offset, count, worker, position) {
  sets <- sets_label(offset, count)
  abort(sprintf(paste0("The answer for reference sets %s does not hold the values this ",
                       "run's code computes: recomputed here, reference set %d differs. ",
                       "The worker that sent it (it said: %s) changed its values; see ",
                       "?parallel, \"Who can join a run\". Nothing in it was used; ",
                       "last_run() holds the sets before them that were checked."),
                sets, position, if (is.character(worker) && length(worker) == 1L) worker else "nothing"),
        c("molvane_forgery_error", "molvane_stranger_error", "molvane_worker_error"),
        in_flight = sets, worker = worker)
}

now <- function() as.numeric(Sys.time())

# A random key for a run, from the system's source of randomness where
# there is one, and otherwise from R's generator seeded afresh from the
# clock and the process; the caller's random number stream is left as it
# was either way.
run_secret <- function() {
  bytes <- if (file.exists("/dev/urandom")) {
    con <- file("/dev/urandom", "rb", raw = TRUE)
    on.exit(close(con))
    as.integer(readBin(con, "raw", 16L))
  } else {
    had <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
    saved <- if (had) get(".Random.seed", envir = globalenv())
    on.exit(if (had) assign(".Random.seed", saved, envir = globalenv()) else
      rm(".Random.seed", envir = globalenv()))
    set.seed(NULL)
    sample.int(256L, 16L, replace = TRUE) - 1L
  }
  paste(format(as.hexmode(bytes), width = 2L), collapse = "")
}

# The sets offset + 1 .. offset + count as messages name them: "7" or "7-12".
sets_label <- function(offset, count) {
  if (count == 1L) as.character(offset + 1L) else sprintf("%d-%d", offset + 1L, offset + count)
}

# An answer that the run's own runner did not make: the worker that sent it
# did not run the piece it was given, so nothing in it can be believed.
stranger_answer <- function(offset, count) {
  sets <- sets_label(offset, count)
  abort(sprintf(paste0("The answer for reference sets %s did not come from this ",
                       "run's code: a worker you did not start may have joined the ",
                       "plan (see ?parallel, \"Who can join a run\"). Nothing in it ",
                       "was used; last_run() holds the sets before them that came from ",
                       "your workers."), sets),
        c("molvane_stranger_error", "molvane_worker_error"), in_flight = sets)
}

# What a piece costs on the plan in use, measured as the run goes: the
# statistic's time on the worker (the runner times its own loop), the round
# trip's overhead beyond it, and this session's own time per piece
# (launching and collecting), which is spent one piece at a time. worth()
# is the least piece worth its cost: one whose sets take at least twice the
# round trip's median overhead, and long enough for this session to keep
# every worker busy. A piece's overhead leaves out this session's time on
# other pieces while it was out, during which it could not be seen back:
# that time is the session's, counted as such. The first piece each local
# worker takes carries its first contact (a new multisession worker took
# 70 ms, against 1 ms for its next pieces), so only later pieces size the
# others; on a scheduler every piece is a new job, and the first counts.
# Until a piece is back nothing is known; holding() then says to send
# no more than the first piece when launching it took longer than a local
# worker's round trip (a scheduler's job), so that a run does not submit a
# job per set before it knows what a set costs.
piece_clock <- function(workers, now = function() as.numeric(Sys.time())) {
  spent <- 0                 # this session's time on pieces
  launches <- 0L
  first_launch <- NA_real_
  worked <- 0                # the statistic's time on the workers
  timed <- 0                 # sets it covers
  # The costs of the pieces after the first contacts.
  overheads <- numeric(0)
  launching <- numeric(0)
  collecting <- numeric(0)
  typical <- function(x) if (length(x)) stats::median(x) else 0
  # Whether the plan launches as slowly as a scheduler submits a job.
  scheduler <- function() isTRUE(first_launch > slow_launch)
  list(
    sent = function(fut, began) {
      done <- now()
      spent <<- spent + (done - began)
      launches <<- launches + 1L
      if (is.na(first_launch)) first_launch <<- done - began
      first <- launches <= workers && !scheduler()
      if (!first) launching <<- c(launching, done - began)
      attr(fut, "molvane_sent") <- done
      attr(fut, "molvane_spent") <- spent
      attr(fut, "molvane_first_contact") <- first
      fut
    },
    back = function(fut, value, began) {
      done <- now()
      away <- spent - attr(fut, "molvane_spent")
      spent <<- spent + (done - began)
      elapsed <- attr(value, "molvane_elapsed")
      if (is.numeric(elapsed) && length(elapsed) == 1L && is.finite(elapsed)) {
        worked <<- worked + elapsed
        timed <<- timed + attr(fut, "molvane_count")
        if (!isTRUE(attr(fut, "molvane_first_contact"))) {
          collecting <<- c(collecting, done - began)
          overheads <<- c(overheads, max(0, begun_to(fut, began) - elapsed - away))
        }
      }
    },
    # The sets still to compute in the pieces in flight, as forecast from
    # when each went out and the cost of a set.
    ahead = function(pending) {
      if (!timed || !length(pending)) return(0)
      seconds <- worked / timed
      if (seconds <= 0) return(0)
      at <- now()
      left <- vapply(pending, function(f) {
        attr(f, "molvane_sent") + attr(f, "molvane_count") * seconds - at
      }, 0)
      sum(pmax(0, left)) / seconds
    },
    worth = function() {
      if (!timed) return(1L)
      seconds <- worked / timed
      if (seconds <= 0) return(.Machine$integer.max)
      need <- max(2 * typical(overheads), workers * (typical(launching) + typical(collecting)))
      as.integer(max(1, min(.Machine$integer.max, ceiling(need / seconds))))
    },
    holding = function() !timed && scheduler(),
    # The longest pause between looks at the pieces in flight.
    patience = function() if (scheduler()) 1 else 0.01,
    per_set_time = function() if (timed) worked / timed else NA_real_,
    measured = function() length(overheads),
    costs = function() list(per_set_time = worked / timed, overhead = typical(overheads))
  )
}

# The time from a piece's launch to the moment it was seen to be back.
begun_to <- function(fut, seen) seen - attr(fut, "molvane_sent")

# A local worker's future is launched in milliseconds; a scheduler's job
# takes a good part of a second to submit.
slow_launch <- 0.1

# A worker died (or its connection broke). The workers may be gone for
# good, and neither the future framework nor mirai replaces them, so the
# message ends with `advice`, how to get working ones. The package does not
# do it itself, since that would also end any other work the caller has on
# them.
worker_failed <- function(e, keep, in_flight, advice = future_advice()) {
  partial <- keep(e, "worker")
  sets <- vapply(in_flight, function(f) {
    sets_label(attr(f, "molvane_first") - 1L, attr(f, "molvane_count"))
  }, "")
  # A worker can also fail between pieces, as the next one is sent to it,
  # with nothing of the run's in flight.
  when <- if (length(sets)) {
    sprintf("while reference sets %s were in flight", paste(sets, collapse = ", "))
  } else {
    "between pieces, with no reference sets in flight"
  }
  abort(sprintf(paste0("A parallel worker failed %s: %s\nlast_run() holds the partial run (%d ",
                       "sets evaluated), and update(last_run()) continues it. %s"),
                when, conditionMessage(e), max(partial$evaluations), advice),
        "molvane_worker_error", parent = e, partial = partial,
        in_flight = sets)
}

# A future plan's workers: set the plan again, through sequential so that
# the old workers are shut down first.
future_advice <- function() {
  sprintf(paste0("The plan's workers may be gone: to get working ones, ",
                 "call future::plan(future::sequential) and then %s."),
          plan_advice(attr(future::plan(), "call"), future::nbrOfWorkers()))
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
  globals <- c(found$globals, list(first = first, count = count, stream = stream,
                                   elements = elements))
  # A framework that measures the globals when they are found (future
  # 1.31) would look for futures among every piece's globals and measure
  # them all again, a fifth of a piece's cost on plan(sequential); the
  # run's were looked at and measured once (ship_pieces()), and what a piece
  # adds is its indices and its elements, measured here. One over the
  # framework's limit is left to the framework to refuse.
  if (!is.na(found$size)) {
    size <- found$size + as.double(utils::object.size(elements))
    if (size <= getOption("future.globals.maxSize", 500 * 1024^2)) {
      globals <- future::as.FutureGlobals(globals)
      attr(globals, "resolved") <- TRUE
      attr(globals, "total_size") <- size
    }
  }
  fut <- future::future(quote(molvane_runner[[1L]](first, count, stream, elements)),
                        substitute = FALSE, globals = globals,
                        packages = found$packages,
                        seed = if (is.list(stream)) stream$blocks[[1L]] else stream)
  attr(fut, "molvane_first") <- first
  attr(fut, "molvane_count") <- count
  fut
}

# The index of a future in flight that has resolved, waiting for one. The
# wait between looks starts at a millisecond, which a local worker's round
# trip is worth, and grows by half each time up to `most`: a second for a
# scheduler whose jobs take seconds, so that it is asked a few times a job,
# not hundreds, and 10 ms for other plans. A second there had a piece of a
# second seen back 0.2 s late on average, a sixth of every worker's time.
wait_any <- function(pending, most = 1) {
  pause <- 0.001
  repeat {
    for (i in seq_along(pending)) {
      if (future::resolved(pending[[i]])) return(i)
    }
    Sys.sleep(pause)
    pause <- min(most, pause * 1.5)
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
# Everything in it is byte-compiled: the functions made here carry the
# package's byte code, and the statistic and the generator are compiled
# here, once per run (compiling the runner's own functions per run as well
# took 20 of a one-set run's 70 ms on mirai daemons). A socket or mirai
# worker receives it compiled; a forked worker receives it from the future
# framework with new environments, which drops the byte code, and runs with
# the JIT off, so an R loop in the statistic would run many times slower
# there than in the calling session: the runner then compiles its functions
# on the worker, once per piece (a few ms, against tens for compiling them
# on every piece whatever the plan). It is one function of about 110 lines
# because what it returns must run on a worker without this package: its
# helpers are made inside it, so that they travel in its environment.
make_piece_runner <- function(statistic, generate = NULL, vectorized = FALSE,
                              secret = NULL,
                              tools = getNamespace("molvane")$runner_tools) {
  # Plain bindings in place of the arguments' promises, which would carry
  # the caller's frame along; the runner's helpers come from the package,
  # which its own environment does not see.
  statistic <- statistic
  generate <- generate
  vectorized <- vectorized
  secret <- secret
  # The session the runner is made in, and the statistic's globals (set by
  # the backend once it has found them).
  home <- Sys.getpid()
  helper_names <- character(0)
  compile <- tools$compile
  compiled <- tools$compiled
  failed <- tools$failure(secret)
  compile_globals <- tools$globals
  batch <- tools$batch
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
        plain <- is.double(value) && length(value) == 1L && !is.object(value)
        values[[j]] <- if (plain) .subset2(value, 1L) else list(value)
      },
      error = function(e) failed(e, first, first + j - 1L, what, values[seq_len(j - 1L)])
    )
    values
  }
  compile_helpers <- function(f) compile_globals(f, home, helper_names, compiled, compile)
  run_piece <- function(first, count, stream, elements) {
    compile_helpers(statistic)
    compile_helpers(generate)
    if (!compiled(statistic)) {
      statistic <<- compile(statistic)
      generate <<- compile(generate)
      if (!vectorized) walk <<- compile(walk)
    }
    # The piece's time on the worker goes back with it, for the schedule.
    began <- Sys.time()
    # The statistic's and the generator's warnings go back with the values,
    # to be raised in the calling session as a sequential run raises them:
    # a daemon would otherwise drop them. The first 50 of a piece, as R
    # keeps 50.
    warned <- list()
    value <- withCallingHandlers(
      if (vectorized) batch(first, stream, elements, statistic, generate, failed) else
        walk(first, count, stream, elements),
      warning = function(w) {
        if (length(warned) < 50L) warned[[length(warned) + 1L]] <<- w
        invokeRestart("muffleWarning")
      })
    attr(value, "molvane_elapsed") <- as.double(Sys.time() - began, units = "secs")
    if (length(warned)) attr(value, "molvane_warnings") <- warned
    attr(value, "molvane_worker") <- sprintf("process %d on %s", Sys.getpid(),
                                             Sys.info()[["nodename"]])
    attr(value, "molvane_run") <- secret
    value
  }
  statistic <- compile(statistic)
  generate <- compile(generate)
  run_piece
}
# The runner's environment is this function's frame, whose parent is the
# base environment, so that the package's own byte code for the functions
# made here goes with them: none of them needs compiling again per run. The
# helpers below go with it the same way.
environment(make_piece_runner) <- baseenv()

# A closure compiled to byte code, or as it is where it cannot be; and
# whether it already is.
compile_closure <- function(f) {
  if (typeof(f) != "closure") return(f)
  tryCatch(compiler::cmpfun(f), error = function(e) f)
}
environment(compile_closure) <- baseenv()
is_compiled <- function(f) {
  typeof(f) != "closure" ||
    any(grepl("<bytecode", utils::tail(utils::capture.output(print(f)), 3L), fixed = TRUE))
}
environment(is_compiled) <- baseenv()

# The error a set of a piece fails with on a worker: the values of the
# piece's sets before the one that failed go back with it, as they belong
# to the partial run.
piece_failure <- function(secret) {
  function(e, first, i, what, done = list()) {
    stop(structure(
      class = c(sprintf("molvane_%s_error", what), "molvane_error",
                "error", "condition"),
      list(message = sprintf(if (what == "statistic")
             "`statistic` failed on reference set %d: %s" else
             "the generator `samples` failed making reference set %d: %s",
             i, conditionMessage(e)),
           call = NULL, position = i, parent = e, piece_first = first,
           piece_values = done, run = secret)
    ))
  }
}
environment(piece_failure) <- baseenv()

# The functions the statistic and the generator call (`wanted`, their
# globals), where they are on the worker (their environment and the ones
# it sits in, up to the global environment of a forked worker or where the
# plan put the globals it found), compiled there: a forked worker has them
# without byte code and with the JIT off, and a helper with a loop ran
# fifteen times slower there than in the session, whether it sat beside
# the statistic or in a function's environment further up. In the calling
# session itself (`home`, a sequential plan) the user's own functions are
# left as they are.
compile_globals <- function(f, home, wanted, compiled, compile) {
  if (typeof(f) != "closure" || Sys.getpid() == home) return(invisible())
  env <- environment(f)
  while (!is.null(env) && !identical(env, emptyenv()) && !identical(env, baseenv()) &&
         !isNamespace(env)) {
    # Only the statistic's own globals, not whatever else shares their
    # environment (a forked worker's global environment holds the
    # session's).
    if (!environmentIsLocked(env)) {
      for (name in intersect(wanted, ls(env, all.names = TRUE))) {
        helper <- get(name, envir = env)
        if (typeof(helper) == "closure" && !compiled(helper) && !bindingIsLocked(name, env)) {
          assign(name, compile(helper), envir = env)
        }
      }
    }
    if (identical(env, globalenv())) break
    env <- parent.env(env)
  }
}
environment(compile_globals) <- baseenv()

# A piece that is one batch, made from the stream of its first set and
# handed back whole, to be checked in the calling session. A generator's
# sets come in blocks, each from its own stream, and the statistic takes a
# block at a time: the values are those of any other cut of the run into
# pieces.
piece_batch <- function(first, stream, elements, statistic, generate, failed) {
  if (is.null(generate)) {
    return(list(batch = tryCatch(statistic(elements),
                                 error = function(e) failed(e, first, first, "statistic"))))
  }
  size <- stream$size
  blocks <- vector("list", length(stream$blocks))
  for (j in seq_along(blocks)) {
    at <- max(first, first - stream$skip + (j - 1L) * size)
    assign(".Random.seed", stream$blocks[[j]], envir = globalenv())
    x <- tryCatch(generate(size), error = function(e) failed(e, first, at, "generator"))
    blocks[[j]] <- tryCatch(statistic(x), error = function(e) failed(e, first, at, "statistic"))
  }
  list(blocks = blocks)
}
environment(piece_batch) <- baseenv()

# The helpers a runner is made with: its own environment sees only base R.
runner_tools <- list(compile = compile_closure, compiled = is_compiled, failure = piece_failure,
                     globals = compile_globals, batch = piece_batch)

#' @name parallel
#' @title Parallel and distributed runs
#' @description
#' With \code{parallel = TRUE}, \code{\link{seq_pvalue}()} evaluates the statistic on \pkg{mirai} daemons, or on the workers of the \pkg{future} plan in use: local processes, machines of a cluster or the jobs of a scheduler.
#' @section Parallel and distributed evaluation:
#' With \code{parallel = TRUE} the statistic is evaluated on one of two
#' backends. \strong{mirai daemons, straight}: when \pkg{mirai} daemons are set
#' (by \code{\link{private_daemons}()}, \code{mirai::daemons()} or a
#' \pkg{future.mirai} plan) and the future plan is sequential or
#' \pkg{future.mirai}'s, the run sends its code (the statistic, the
#' generator, their globals and the small function that runs a piece) to each
#' daemon once, with \code{mirai::everywhere()}, and then each piece as a
#' \code{mirai()} task that carries only its indices, its random number
#' stream and, for a list, its own sets. A daemon that joins later is sent
#' the code with its first piece. When the run ends the code leaves the
#' daemons, whose global environment is as it was (a global of the
#' daemon's that the run's globals replaced is put back). This is the fast
#' set-up: a \code{mirai()} round trip costs a few milliseconds, a
#' future's several times that, and future gathers and checks a piece's
#' globals for each piece. \code{options(molvane.direct_mirai = FALSE)}
#' sends such runs through future instead. \strong{Any future plan}:
#' otherwise the statistic is evaluated through \pkg{future}, so any
#' \code{future::plan()} works: several local processes
#' (\code{plan(multisession)}), forked processes (\code{plan(multicore)}), a
#' cluster of machines (\code{plan(cluster)}), or a scheduler through a future
#' backend such as \pkg{future.batchtools} (see the example). Both backends
#' give the same run. The sets are cut
#' into pieces, one task or future each, taken in order; as many pieces are in flight as
#' there are workers, and a new one goes out as soon as one comes back.
#' Whenever the leading pieces have all come back, the stopping rule is applied
#' to their statistics, in order, exactly as in a sequential run.
#'
#' \strong{Piece sizes} come from the counts. After \eqn{k} statistics with
#' \eqn{b} exceedances the rule cannot stop before the first \eqn{k'} with
#' \eqn{k'(k'-1) > \max(1, \min(b, k-b))/}\code{tol}, so everything up to
#' there (less a 5\% margin) is computed with no waste: with
#' \code{tolerance(1e-5)} that is about 300 sets, and with \code{tol <= 0}
#' everything. The first pieces, before a set's cost is measured, hold 16 sets
#' (a batch, 64), so that they come back soon whatever a set costs; the
#' next ones go up to the bound. Each rule has its own such bound. Past it the
#' run aims at the stop forecast from a lower confidence limit of the p-value,
#' growing to at most 9 times what is done. A worker that comes free takes its
#' share of what is left before that forecast and of what the other workers
#' still have in hand, so that they finish about together. Whatever the
#' statistic costs, nothing goes out past a tenth more than the first set at
#' which the rule could stop, from the counts so far (or a set per worker,
#' whichever is more), so at most that is computed past the stop; for many
#' hypotheses, past the next reading of the multiple decision. Near the stop
#' the pieces are then smaller than the least worth its round trip (below):
#' a cheap statistic pays a few more round trips there rather than compute
#' far past its stop.
#'
#' Without \code{chunk_size}, the pieces are also sized from what they cost.
#' Each piece times its statistics on the worker; the run measures the round
#' trip's overhead beyond that (median over the pieces back, leaving out the
#' time this session spent on other pieces meanwhile) and this session's
#' own time per piece (launching and collecting, which it does one piece at a
#' time). Each local worker's first piece carries its first contact (tens of
#' ms on a new multisession worker) and is left out of both; on a scheduler
#' every piece is a new job, and the first counts.
#' No piece is then shorter than twice that overhead, nor than what
#' keeps every worker busy while this session launches pieces for the others.
#' A cheap statistic on a plan with a slow round trip goes out in large
#' pieces, up to what the rule can use; when, from the first piece measured
#' on (past the run's start and each worker's first contact) and a tenth of
#' a second and ten round trips or more into it, the sets back would have
#' taken a sequential run less time than that part of the run has taken (at
#' the cost of a set measured on the workers), the run
#' says once, with a \code{"molvane_parallel_message"}, that it would be
#' faster sequential (or batched), and goes on;
#' \code{options(molvane.parallel_message = FALSE)} keeps it quiet, for a
#' user who runs such a statistic in parallel knowingly. Nor does a piece hold more than
#' about a second of the measured time of a set (or a tenth of the run's
#' elapsed time, once that is longer), and until a set is timed a piece
#' holds 16 sets: so progress moves every second or so, and an interrupt, an
#' error or a lost worker costs only the pieces in flight, while the pieces
#' back are kept in \code{last_run()}. A \code{chunk_size} given is the size
#' of every piece instead, whatever the time, as far as the rule can use it. On a
#' scheduler whose jobs take seconds the first piece goes out alone
#' and the rest are sized once it is back, rather than one job per set. On the
#' benchmark's case (8 workers, p about 0.04, \code{tol = 1e-5}, a 2 ms
#' statistic) a run computes about 3\% past the stop; see
#' \file{bench/WORKERS.md} for the speed-ups by plan and number of workers.
#'
#' \strong{Identity.} For a statistic that is a pure function of its data set
#' (no random numbers, no state) and a list of sets, the estimate, interval,
#' counts and stopping flag are \code{identical()} to those of the
#' sequential run, whatever the plan, \code{chunk_size} and the number of
#' workers. \code{computed} reports how many statistics were computed in all,
#' \code{evaluations} how many the rule used, and \code{chunks} the number of
#' pieces; whatever is in flight when the rule stops (or a statistic fails) is
#' still collected, so that the workers are free for the next run. An
#' interrupt returns at once: the pieces already back are kept in
#' \code{\link{last_run}()}, and those still running are cancelled. With
#' \pkg{future} 1.40 or later that interrupts their workers, which are then
#' free at once (two new futures then ran within a second, where the
#' cancelled pieces had most of 50 s to go); with an older \pkg{future} the pieces are left
#' to finish, and their workers stay busy until then.
#'
#' \strong{On the workers.} Each piece runs a small function whose environment
#' holds the statistic (and the generator) and nothing of this package, so the
#' workers need not have \pkg{molvane} installed; the statistic's and the
#' generator's own globals are found once per run (in them alone, which takes
#' milliseconds, with \pkg{future}'s finder, so both backends need
#' \pkg{future}) and shipped with each daemon's code, or with each piece by
#' \pkg{future}. The statistic, the generator
#' and the functions among their globals are byte-compiled once per run in
#' your session. Socket and mirai workers receive them compiled; forked
#' workers (\code{plan(multicore)}) receive them without their byte code and
#' run with R's JIT compiler off, so there each piece compiles them again (a
#' few ms), wherever they are: beside the statistic or in an environment
#' further up (a helper of the function that made the statistic), up to the
#' global one. An R loop would otherwise run many times slower there than in
#' your session (see \file{bench/RESULTS.md}); a helper with an R loop ran
#' fifteen times slower.
#'
#' \strong{Random numbers.} Each set gets its own L'Ecuyer-CMRG stream
#' (the first set's stream is the piece's future seed), derived from one draw of the caller's
#' generator, which is otherwise left as it was. A generator makes its set on
#' the worker, from that set's stream, so only indices and seeds travel to the
#' workers, never the sets; a statistic that draws random numbers draws from the
#' same stream. A parallel run is then reproducible under \code{set.seed()} and
#' does not depend on the plan, the number of workers or the chunk size, but it
#' differs from a sequential run, which draws from R's own stream in the calling
#' process.
#'
#' \strong{Errors.} An error in the statistic on a worker reaches the caller as
#' an error of class \code{"molvane_statistic_error"}, one in the generator as
#' an error of class \code{"molvane_generator_error"} (both also of class
#' \code{"molvane_error"}), whose message names the failing reference set;
#' its number is also the condition's \code{position} and the original
#' condition its \code{parent}. A failing piece is held back until every
#' piece before it is in, so the run fails at the earliest failing set, the
#' one a sequential run fails at, whatever order the pieces come back in, and
#' it does not fail at all when the rule stops before that set. The sets before
#' it are kept in \code{\link{last_run}()}, as in a sequential run. After a
#' dead worker the message gives the \code{plan()} call to set again, with the
#' number of local workers filled in (for daemons the run did not start
#' through a plan, it says how to see and start them). A daemon that dies is
#' said as a \code{"molvane_worker_error"} whose \code{parent} is of class
#' \code{"molvane_lost_worker"}; on a future plan the parent is the
#' \code{FutureError}.
#'
#' \strong{Warnings.} The statistic's and the generator's warnings on a
#' worker (the first 50 of each piece) come back with the piece and are
#' raised in the calling session as it takes the piece in, on every backend,
#' as a sequential run raises them.
#'
#' \strong{Daemons that do not answer.} On mirai's daemons a run never waits
#' without a bound. With daemons set and none connected, it stops at once
#' with a \code{"molvane_worker_error"} that says so; when every daemon dies
#' during a run, it ends with a \code{"molvane_worker_error"} as soon as mirai
#' says the connection is gone, keeping every piece that came back; when the
#' daemons leave while pieces wait for one, it ends after
#' \code{getOption("molvane.daemon_patience")} seconds (10 by default) with
#' none connected. Taking the run's code to the daemons and off them again
#' waits for those that answer, and at most that long for the others; at
#' the end the pieces still out (past the stop) are waited for as long as
#' they are forecast to take, and that long more, and then cancelled.
#' \code{mirai::everywhere()} holds every task sent after it until each daemon
#' has run it, so while a task is running or waiting on the daemons (other
#' work, or a statistic stuck in code that ignores interrupts) the run says
#' so with a message of class \code{"molvane_busy_message"}, sends its code
#' with each daemon's first piece instead, and goes on with the daemons that
#' are free; the code it leaves on a busy daemon is taken off by the next
#' run's.
#'
#' \strong{When it pays.} Each piece costs a round trip to its worker: about
#' 50 to 100 ms with \code{plan(multisession)} on R 4.2 (sockets without
#' \code{TCP_NODELAY}: each few-kilobyte message waits on TCP's delayed
#' acknowledgement), a few milliseconds with \code{plan(multicore)}. Parallel
#' evaluation pays for statistics that cost a few milliseconds or more (a model
#' fit per data set); on the benchmark's permutation test two workers break even
#' at about 0.3 ms per statistic with \code{plan(multicore)} and 0.7 ms with
#' \code{plan(multisession)}, and reach a speed-up of 1.7 to 1.9 from 2 ms on.
#' For cheap statistics such as a difference in means the
#' sequential run is faster.
#' @section Clusters and schedulers:
#' Which set-up to use, from \file{bench/KINDS.md} and \file{bench/WORKERS.md}:
#' \code{\link{private_daemons}(n)}, on one machine or over SSH, is both the
#' fastest and the safest (daemons only you can reach, run straight; no
#' future plan is needed); \code{future.mirai::mirai_multisession} gives
#' the same speed on daemons any user of the machine can join;
#' \code{plan(multicore)} needs no set-up but is the slowest of them with
#' many workers: \pkg{future} forks this session anew for every piece,
#' which takes this session several milliseconds a piece, one piece at a
#' time, and each new fork runs its first sets slower while it copies the
#' memory it writes to (8 workers on 2 ms statistics reached 0.54 to 0.68
#' of the ideal speed-up per worker, where \code{private_daemons(8)}
#' reached 0.86 to 0.91); a socket plan
#' (\code{plan(multisession)}, \code{plan(cluster)}) should be set after
#' \code{options(socketOptions = "no-delay")}, without which each piece waits
#' tens of ms on TCP's delayed acknowledgement. Across machines, mirai daemons
#' are the cheapest: one connection per daemon for the whole session, where a
#' scheduler backend submits one job per piece.
#'
#' \strong{Slurm through batchtools}: each piece is one job. The package ships a
#' template, \code{system.file("templates", "slurm.tmpl", package = "molvane")},
#' to copy and extend with your site's partition, account and time limit. The
#' jobs find the packages through \code{R_LIBS}, which \command{sbatch} passes
#' on, and write their registry under \code{future.cache.path}, which must be
#' on a file system the nodes share:
#' \preformatted{options(future.cache.path = "~/molvane-jobs")
#' future::plan(future.batchtools::batchtools_slurm,
#'              template = system.file("templates", "slurm.tmpl",
#'                                     package = "molvane"))
#' res <- seq_pvalue(gen, stat, observed, parallel = TRUE)}
#' A job takes seconds to submit and start, so the first piece goes out alone and
#' the rest are sized from its cost. A run deletes its jobs' registries once
#' their results are in, those of failed jobs too, since they hold the data
#' the jobs were sent; set \code{options(future.delete = FALSE)} to keep them
#' for debugging. A job that is cancelled or killed ends the run
#' with a \code{"molvane_worker_error"}; \code{last_run()} keeps the sets that came
#' back, and \code{update(last_run())} continues once the plan is set again.
#'
#' \strong{mirai daemons as Slurm jobs}: the daemons are launched once, each a
#' job, and then take pieces as they come, at a local worker's cost:
#' \preformatted{mirai::daemons(
#'   n = 16, url = mirai::host_url(tls = TRUE),
#'   remote = mirai::cluster_config(
#'     command = "sbatch",
#'     options = "#SBATCH --job-name=molvane\n#SBATCH --time=01:00:00",
#'     rscript = file.path(R.home("bin"), "Rscript")))
#' future::plan(future.mirai::mirai_cluster)
#' res <- seq_pvalue(gen, stat, observed, parallel = TRUE)
#' mirai::daemons(0)   # ends the daemons, and so their jobs}
#'
#' With TLS the daemons check the session's certificate and the data travel
#' encrypted, but anyone who can reach the port can still join: see below.
#' The package's own tests run this set-up on a single-node Slurm cluster
#' (\command{make test-cluster}).
#' @section Who can join a run:
#' A worker that joins a run is handed the statistic and the data sets (or
#' the generator), and its answers become the run's statistics. Only the way
#' the workers are set up can keep a stranger from joining, and each set-up
#' keeps out different people:
#' \itemize{
#'   \item \code{\link{private_daemons}()}, alone or with
#'     \code{future::plan(future.mirai::mirai_cluster)}: this session listens
#'     on a Unix socket in a folder only your user can open. A remote daemon
#'     reaches it through \command{ssh}, which checks the remote host's key
#'     against your known hosts, logs you in there, encrypts the traffic and
#'     forwards a socket on the remote host that only your remote user can
#'     open. Keeps out: the other users of this machine and of the remote
#'     hosts, and everyone else on the network. Does not keep out: root on
#'     any of the machines, other processes of your own accounts, or a host
#'     whose key you accepted without checking it.
#'   \item \code{plan(multicore)}: the workers are forks of this session,
#'     talking to it over pipes; nobody else can join.
#'   \item \code{plan(multisession)} and \code{plan(cluster)}: each worker
#'     connects back to a TCP port of this session while the plan is being
#'     set, and the port is closed once all have; a user of this machine (or,
#'     for a cluster, of the network) who connects in that moment can take a
#'     worker's place. The traffic is not encrypted.
#'   \item \code{future.mirai::mirai_multisession} and
#'     \code{mirai::daemons(n)}: on Linux the daemons dial an abstract
#'     socket, which has no permissions and whose name any user can read in
#'     \file{/proc/net/unix}: every user of the machine can join at any time.
#'     On a machine you share, use \code{private_daemons(n)} instead.
#'   \item \code{mirai::daemons(url = "tcp://...")}, and
#'     \code{"tls+tcp://..."} (\code{host_url(tls = TRUE)}): any daemon that
#'     can reach the port joins, from this machine or the network. TLS lets
#'     your daemons check that they reach your session, and encrypts, but
#'     mirai does not have the session ask daemons for certificates, so a
#'     daemon that skips its own check is let in like any other.
#'   \item \pkg{future.batchtools} on a scheduler: the jobs run as your user,
#'     and each piece's data go through its registry under
#'     \code{future.cache.path}, which anyone who can read that folder can
#'     read: make it readable by you only.
#' }
#' What the package checks itself: every run gives its code on the workers a
#' random secret, and an answer that does not carry it back is refused with
#' an error of class \code{"molvane_stranger_error"} (also a
#' \code{"molvane_worker_error"}), and nothing in it is used;
#' \code{\link{last_run}()} keeps the sets before it. That catches a worker
#' that answers without running the piece it was given (a forged reply, or
#' one meant for another run). A worker runs the run's code, secret and all,
#' so the secret cannot tell whether it changed the values afterwards: for
#' that, this session recomputes one set of every piece, chosen after the
#' piece is back from a random stream of its own that no worker sees, and
#' compares its value bit for bit; a mismatch ends the run with an error of
#' class \code{"molvane_forgery_error"} (also a stranger's and a worker
#' error), which gives what the worker said it was (its process and host,
#' as it chose to say them), and nothing in the piece is used. A worker
#' that changes a share s of a piece's values is caught on that piece with
#' chance s, so one that changes many of them is caught on its first piece
#' that is checked. The first piece back is always checked, and then a share
#' of the pieces that keeps the work recomputed near a fiftieth of the
#' run's: every piece of 50 sets or more, a piece of k < 50 sets with chance
#' k / 50. A batch generator's pieces are checked a block at a time, a piece
#' of k sets with chance k / (50 x the block's size). Once a piece is found
#' forged, every piece still kept for \code{last_run()} is checked. A list's batches
#' (\code{vectorized = TRUE} on a list) are not checked. A statistic that is
#' not a pure function of its set and its random number stream (one that
#' reads the worker's state or the clock) fails the check:
#' \code{options(molvane.check_answers = FALSE)} turns it off. The first run
#' of a session whose answers go unchecked says so, with a message of class
#' \code{"molvane_unchecked_message"} that names \code{private_daemons()}. Nothing stops
#' a worker that only reads the data: a worker sees whatever it is sent, and
#' only the set-up keeps such workers out.
#' The package's tests run a hostile daemon as another local user, one that
#' skips its check of the host and forges its answers (made up, or made by
#' the run's own code, secret and all, and then changed), against the TLS
#' set-up (it joins, and is refused, whether the run goes straight to the
#' daemons or through future) and against \code{private_daemons()},
#' locally and over SSH (it cannot connect) (\command{make test-daemons}).
#' On the direct backend a daemon also receives the run's code in its
#' global environment for the length of the run, which is no more than a
#' future of the run carries.
#' @examples
#' x <- sleep$extra
#' drug2 <- sleep$group == "2"
#' diff_means <- function(l) mean(x[l]) - mean(x[!l])
#' if (requireNamespace("future", quietly = TRUE)) {
#'   # Any future plan: here the sequential one, which gives the parallel
#'   # run's answer in this session; plan(multisession, workers = 2) gives
#'   # the same on two local processes.
#'   old <- future::plan(future::sequential)
#'   set.seed(1)
#'   res <- seq_pvalue(function() sample(drug2), diff_means, diff_means(drug2),
#'                     rule = exceedances(20), parallel = TRUE)
#'   print(c(res$p.value, res$evaluations))
#'   future::plan(old)
#' }
#' @seealso
#' \code{\link{seq_pvalue}}, \code{\link{last_run}}, \code{\link{private_daemons}}
#' @keywords htest
NULL
