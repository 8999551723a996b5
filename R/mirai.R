# Parallel runs straight on mirai daemons: the backend of the chunked engine
# (chunked.R) when the workers of a run are mirai daemons, whether the
# caller set them with private_daemons(), mirai::daemons() or a future.mirai
# plan. The statistic, the generator, their globals and the piece runner go
# to each daemon once per run, with mirai::everywhere(); then each piece is
# one mirai() task carrying only its indices, its stream and a list's own
# elements. A future's round trip costs several times a mirai()'s, and the
# future framework gathers and sizes the globals again for every piece.
#
# The answers are read as the future backend reads them (piece_shape(),
# workers.R): the same secret check, the same values and salvage, so the
# two backends give the same run.

# Whether a run goes straight to mirai's daemons: daemons are set on mirai's
# default profile and the future plan either is sequential or is itself
# mirai's (any other plan is the caller's choice of workers, and keeps
# them). The option molvane.direct_mirai = FALSE sends such runs through
# future as well.
direct_mirai <- function() {
  if (!isTRUE(getOption("molvane.direct_mirai", TRUE))) return(FALSE)
  if (!requireNamespace("mirai", quietly = TRUE) ||
      !all(c("race_mirai", "daemons_set") %in% getNamespaceExports("mirai"))) return(FALSE)
  if (!isTRUE(mirai::daemons_set())) return(FALSE)
  if (!requireNamespace("future", quietly = TRUE)) return(TRUE)
  plan <- future::plan()
  inherits(plan, "sequential") || inherits(plan, "mirai")
}

mirai_backend <- function(settings, source, done, start) {
  ship <- ship_pieces(settings, source, done, start)
  secret <- ship$secret
  shape <- piece_shape(settings, source)
  # Where the run's code lives on each daemon: a name in its global
  # environment that no other run shares.
  key <- paste0(".molvane_", secret)
  setup <- install_run(key, ship)
  workers <- max(1L, connected())
  lost <- FALSE
  clock <- piece_clock(workers)
  task <- quote(
    if (exists(key, envir = globalenv(), inherits = FALSE)) {
      tryCatch(get(key, envir = globalenv())$runner(first, count, stream, elements),
               molvane_error = function(e) e)
    } else "molvane: not set up"
  )
  # A daemon that joined after the run was set up runs its piece with the
  # run's code sent along.
  whole_task <- quote({
    install(key, runner, globals, packages, undo)
    tryCatch(get(key, envir = globalenv())$runner(first, count, stream, elements),
             molvane_error = function(e) e)
  })
  c(remote_members(clock, ship, shape), list(
    workers = workers, start = ship$start,
    launch = function(offset, count, columns) {
      began <- now()
      args <- list(key = key, first = offset + 1L, count = count,
                   stream = ship$stream(offset, count), elements = ship$elements(offset, count))
      piece <- structure(list(task = mirai::mirai(task, .args = args), args = args),
                         molvane_first = offset + 1L, molvane_count = count)
      clock$sent(piece, began)
    },
    wait = first_back,
    ready = pieces_back,
    collect = function(piece) {
      began <- now()
      offset <- attr(piece, "molvane_first") - 1L
      count <- attr(piece, "molvane_count")
      value <- mirai::call_mirai(piece$task)$data
      if (identical(value, "molvane: not set up")) {
        args <- c(piece$args, setup$args)
        value <- mirai::call_mirai(mirai::mirai(whole_task, .args = args))$data
      }
      if (mirai::is_mirai_error(value) || mirai::is_error_value(value) ||
          mirai::is_mirai_interrupt(value)) {
        lost_worker(value)
      }
      if (inherits(value, "molvane_error")) own_failure(value, secret, offset, count)
      shape$check(value, secret, offset, count)
      clock$back(piece, value, began)
      shape$verify(shape$piece(value, offset, count), piece$args$stream, value)
    },
    failed = function(e, keep, pending) {
      lost <<- TRUE
      worker_failed(e, keep, pending, daemon_advice())
    },
    # As on the future backend, whatever is in flight is collected when the
    # run ends, and cancelled after an interrupt, which interrupts its
    # daemon; then the run's code leaves the daemons.
    # A daemon lost, or one that does not answer within its forecast and
    # the daemons' patience, is not waited for.
    close = function(pending, wait) {
      wait <- wait && !lost
      tasks <- lapply(pending, `[[`, "task")
      if (wait && length(tasks)) {
        forecast <- clock$ahead(pending) * clock$per_set_time()
        wait <- await_tasks(tasks, (if (is.finite(forecast)) forecast else 0) + daemon_patience())
      }
      if (!wait) for (task in tasks) try(mirai::stop_mirai(task), silent = TRUE)
      remove_run(key, wait)
      ship$restore()
    }
  ))
}

# The pieces in flight that are back.
pieces_back <- function(pending) {
  which(!vapply(pending, function(p) mirai::unresolved(p$task), NA))
}

# The first of the pieces in flight to be back. With no daemon connected,
# mirai holds the tasks until one connects: the run waits for one no
# longer than the daemons' patience.
first_back <- function(pending) {
  alone_since <- NA_real_
  repeat {
    back <- pieces_back(pending)
    if (length(back)) return(back[[1L]])
    if (connected() > 0L) {
      alone_since <- NA_real_
      mirai::race_mirai(lapply(pending, `[[`, "task"))
    } else {
      if (is.na(alone_since)) alone_since <- now()
      if (now() - alone_since > daemon_patience()) {
        lost_worker(sprintf("no daemon has been connected for %s s", format(daemon_patience())))
      }
      Sys.sleep(0.05)
    }
  }
}

# Sends the run's code to every daemon connected, and waits until each has
# it. The runner, the globals and the packages are installed by install()
# below, made in the base environment so that it carries nothing else.
install_run <- function(key, ship) {
  args <- list(key = key, runner = ship$runner, globals = ship$globals,
               packages = ship$packages, install = install_on_daemon, undo = undo_on_daemon)
  if (connected() == 0L) {
    abort(paste0("No mirai daemon is connected, so this run has nowhere to go: start ",
                 "daemons with private_daemons() or mirai::daemons(), or see ",
                 "mirai::status()."), "molvane_worker_error")
  }
  # mirai holds every task sent after everywhere() until each daemon has run
  # it, so while a daemon is busy (with other work, or stuck in a statistic
  # that ignores interrupts) the code goes with each daemon's first piece
  # instead (mirai_backend()).
  if (daemons_busy()) {
    inform(paste0("mirai's daemons are running other tasks: this run's code goes with each ",
                  "daemon's first piece, and the run goes on with the daemons that are free."),
           "molvane_busy_message")
    return(list(args = args[c("runner", "globals", "packages", "install", "undo")]))
  }
  sent <- mirai::everywhere(install_task, .args = args)
  if (!await_tasks(sent, daemon_patience(), least = 1L)) {
    remove_run(key)
    abort(sprintf(paste0("No mirai daemon took this run's code within %s s: every daemon ",
                         "connected is busy or does not answer. mirai::status() shows them."),
                  format(daemon_patience())), "molvane_worker_error")
  }
  said <- lapply(sent, function(task) if (!mirai::unresolved(task)) task$data)
  failed <- Filter(function(v) mirai::is_mirai_error(v) || mirai::is_error_value(v), said)
  if (length(failed)) {
    remove_run(key)
    abort(sprintf("A daemon could not take this run's code: %s",
                  paste(unique(vapply(failed, function(v) paste(format(v), collapse = " "), "")),
                        collapse = "; ")),
          "molvane_worker_error")
  }
  list(args = args[c("runner", "globals", "packages", "install", "undo")])
}

install_task <- quote(install(key, runner, globals, packages, undo))

# On a daemon: the globals go into its global environment, where the
# statistic's own environment (the global one, for a function defined at
# the top level) finds them, and the runner under the run's key, with the
# names it added and the values it replaced, so that removing the run puts
# the daemon back as it was.
install_on_daemon <- function(key, runner, globals, packages, undo) {
  # A daemon that has the run already keeps it: its record is what puts it
  # back.
  if (exists(key, envir = globalenv(), inherits = FALSE)) return(TRUE)
  # An earlier run whose code could not be taken off (its daemon was busy
  # as it ended) is taken off now.
  for (other in grep("^[.]molvane_", ls(globalenv(), all.names = TRUE), value = TRUE)) {
    undo(other)
  }
  for (p in packages) library(p, character.only = TRUE)
  env <- globalenv()
  existing <- intersect(names(globals), ls(env, all.names = TRUE))
  replaced <- mget(existing, envir = env)
  list2env(globals, envir = env)
  assign(key, list(runner = runner, added = setdiff(names(globals), existing),
                   replaced = replaced), envir = env)
  TRUE
}
environment(install_on_daemon) <- baseenv()

# Takes the run's code off every daemon. At the end of a run it waits
# until each has done so, so that the next run's code, sent after, never
# finds this run's globals in place; after an interrupt it returns at once.
remove_run <- function(key, wait = FALSE) {
  # everywhere() would hold the next run's tasks until a busy daemon is
  # free: the code stays, and the next run's install takes it off.
  if (daemons_busy()) return(invisible())
  sent <- try(mirai::everywhere(undo_task, .args = list(undo = undo_on_daemon, key = key)),
              silent = TRUE)
  # Each daemon takes its tasks in turn, so a daemon still busy takes the
  # code off before it takes the next run's.
  if (wait && !inherits(sent, "try-error")) await_tasks(sent, daemon_patience(), least = 1L)
  invisible()
}

undo_task <- quote(undo(key))

# On a daemon: the run `key` taken off, its globals put back as they were.
undo_on_daemon <- function(key) {
  env <- globalenv()
  if (exists(key, envir = env, inherits = FALSE)) {
    run <- get(key, envir = env)
    rm(list = intersect(run$added, ls(env, all.names = TRUE)), envir = env)
    list2env(run$replaced, envir = env)
    rm(list = key, envir = env)
  }
  TRUE
}
environment(undo_on_daemon) <- baseenv()

# Whether a task of mirai's default profile is running or waiting: one of
# this session's, or of another run cut short.
daemons_busy <- function() {
  tasks <- tryCatch(mirai::status()$mirai, error = function(e) NULL)
  if (is.null(tasks) || !all(c("awaiting", "executing") %in% names(tasks))) return(FALSE)
  sum(tasks[c("awaiting", "executing")]) > 0
}

# The daemons connected to mirai's default profile.
connected <- function() {
  got <- tryCatch(as.integer(mirai::status()$connections), error = function(e) 0L)
  if (length(got) == 1L && !is.na(got)) got else 0L
}

# How long a run waits on daemons that do not answer, past what their work
# is forecast to take: for a daemon to connect, to take the run's code, to
# finish its last piece and to take the code off again. Then it goes on
# without them, or, with none to go on with, ends with an error.
daemon_patience <- function() {
  patience <- getOption("molvane.daemon_patience", 10)
  if (!is.numeric(patience) || length(patience) != 1L || is.na(patience) || patience < 0) {
    abort_argument("molvane.daemon_patience", sprintf(paste0(
      "The option `molvane.daemon_patience` must be a number of seconds of at least 0, ",
      "not %s."), describe(patience)))
  }
  patience
}

# Waits until every task is back, or until `least` of them are and the
# others have had as long again as the first took (at least 50 ms): a
# daemon busy with other work is not waited for. Gives up after `seconds`;
# says whether `least` are back.
await_tasks <- function(tasks, seconds, least = length(tasks)) {
  began <- now()
  first <- NA_real_
  pause <- 0.001
  repeat {
    back <- sum(!vapply(tasks, mirai::unresolved, NA))
    if (back == length(tasks)) return(TRUE)
    at <- now()
    if (back >= least && back > 0L) {
      if (is.na(first)) first <- at
      if (at - first > max(0.05, first - began)) return(TRUE)
    }
    if (at - began > seconds) return(back >= least)
    Sys.sleep(pause)
    pause <- min(0.05, pause * 1.5)
  }
}

# A daemon that went away, or a task that came back as mirai's own error:
# said as the future backend says a FutureError.
lost_worker <- function(value) {
  said <- if (mirai::is_error_value(value)) {
    code <- as.integer(value)
    # mirai's own transport, always installed with it, names the code.
    sprintf("its daemon went away or stopped the task (mirai error %s)",
            tryCatch(getExportedValue("nanonext", "nng_error")(code),
                     error = function(e) code))
  } else if (mirai::is_mirai_interrupt(value)) {
    "its daemon was interrupted"
  } else paste(format(value), collapse = " ")
  stop(structure(class = c("molvane_lost_worker", "error", "condition"),
                 list(message = said, call = NULL)))
}

# Daemons that a future.mirai plan started come back with the plan; others
# the caller started, in a way this session cannot know.
daemon_advice <- function() {
  if (requireNamespace("future", quietly = TRUE) && inherits(future::plan(), "mirai")) {
    return(future_advice())
  }
  paste0("The daemons may be gone: mirai::status() shows those connected; ",
         "start others with private_daemons() or mirai::daemons().")
}
