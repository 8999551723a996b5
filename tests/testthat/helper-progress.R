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
