# A progressr handler that records every update it is given.
recording_handler <- function() {
  updates <- list()
  handler <- progressr::make_progression_handler(
    "recording", enable = TRUE, interval = 0, times = Inf,
    reporter = list(
      update = function(config, state, progression, ...) {
        updates[[length(updates) + 1L]] <<- c(step = state$step,
                                                max = config$max_steps)
      },
      finish = function(config, state, progression, ...) {
        updates[[length(updates) + 1L]] <<- c(finish = state$step)
      }
    )
  )
  list(handler = handler, updates = function() updates)
}

# Runs `expr` with that handler: its result, the bar's length, the steps
# it moved to, and its last update.
with_recorded_progress <- function(expr) {
  rec <- recording_handler()
  res <- progressr::with_progress(expr, handlers = rec$handler, enable = TRUE)
  updates <- rec$updates()
  steps <- vapply(Filter(function(u) "step" %in% names(u), updates),
                  function(u) u[["step"]], 0)
  list(res = res, max = updates[[1]][["max"]], steps = steps,
       last = updates[[length(updates)]])
}
