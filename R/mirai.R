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
  shape <- piece_shape(settings)
  # Where the run's code lives on each daemon: a name in its global
  # environment that no other run shares.
  key <- paste0(".molvane_", secret)
  setup <- install_run(key, ship)
  workers <- max(1L, as.integer(mirai::status()$connections))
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
    install(key, runner, globals, packages)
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
    wait = function(pending) {
      repeat {
        back <- which(!vapply(pending, function(p) mirai::unresolved(p$task), NA))
        if (length(back)) return(back[[1L]])
        mirai::race_mirai(lapply(pending, `[[`, "task"))
      }
    },
    ready = function(pending) {
      which(!vapply(pending, function(p) mirai::unresolved(p$task), NA))
    },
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
      shape$piece(value, offset, count)
    },
    failed = function(e, keep, pending) worker_failed(e, keep, pending, daemon_advice()),
    # As on the future backend, whatever is in flight is collected when the
    # run ends, and cancelled after an interrupt, which interrupts its
    # daemon; then the run's code leaves the daemons.
    close = function(pending, wait) {
      for (piece in pending) {
        if (wait) try(mirai::call_mirai(piece$task), silent = TRUE) else
          try(mirai::stop_mirai(piece$task), silent = TRUE)
      }
      remove_run(key, wait)
      ship$restore()
    }
  ))
}

# Sends the run's code to every daemon connected, and waits until each has
# it. The runner, the globals and the packages are installed by install()
# below, made in the base environment so that it carries nothing else.
install_run <- function(key, ship) {
  args <- list(key = key, runner = ship$runner, globals = ship$globals,
               packages = ship$packages, install = install_on_daemon)
  sent <- mirai::everywhere(install_task, .args = args)
  said <- mirai::collect_mirai(sent)
  failed <- Filter(function(v) mirai::is_mirai_error(v) || mirai::is_error_value(v), said)
  if (length(failed)) {
    remove_run(key)
    abort(sprintf("A daemon could not take this run's code: %s",
                  paste(unique(vapply(failed, function(v) paste(format(v), collapse = " "), "")),
                        collapse = "; ")),
          "molvane_worker_error")
  }
  list(args = args[c("runner", "globals", "packages", "install")])
}

install_task <- quote(install(key, runner, globals, packages))

# On a daemon: the globals go into its global environment, where the
# statistic's own environment (the global one, for a function defined at
# the top level) finds them, and the runner under the run's key, with the
# names it added and the values it replaced, so that removing the run puts
# the daemon back as it was.
install_on_daemon <- function(key, runner, globals, packages) {
  # A daemon that has the run already keeps it: its record is what puts it
  # back.
  if (exists(key, envir = globalenv(), inherits = FALSE)) return(TRUE)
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
  undo <- function(key) {
    env <- globalenv()
    if (exists(key, envir = env, inherits = FALSE)) {
      run <- get(key, envir = env)
      rm(list = intersect(run$added, ls(env, all.names = TRUE)), envir = env)
      list2env(run$replaced, envir = env)
      rm(list = key, envir = env)
    }
    TRUE
  }
  environment(undo) <- baseenv()
  sent <- try(mirai::everywhere(undo(key), .args = list(undo = undo, key = key)),
              silent = TRUE)
  if (wait && !inherits(sent, "try-error")) try(mirai::collect_mirai(sent), silent = TRUE)
  invisible()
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
