# Progress through progressr, when someone is listening: inside
# progressr::with_progress() or with progressr's global handlers. Otherwise
# no progressor is made and the run costs what it does without one.
#
# The bar counts the sets the run can still use (`total`). It moves by the
# sets evaluated, at most five times a second: a per-set path calls at()
# when it reaches the set that at() last asked for, and the gap between such
# calls doubles while they come quicker than that, so a fast statistic pays
# for a clock reading only now and then. A chunked path moves it by each
# piece. When the run stops, done() fills the bar, whatever the run did not
# need; a run that fails leaves it at what it evaluated.
new_ticker <- function(total, base = 0L, envir = parent.frame()) {
  if (!total || !isNamespaceLoaded("progressr") || !progress_listening()) {
    return(NULL)
  }
  # Filled here, at the stopping point (done()): progressr's own finish on
  # exit would move the bar one step on.
  bar <- progressr::progressor(steps = total, on_exit = FALSE,
                               auto_finish = FALSE, envir = envir)
  reported <- 0
  interval <- 0.2
  last <- checked <- proc.time()[[3L]]
  gap <- 1L
  list(
    at = function(i) {
      elapsed <- proc.time()[[3L]]
      if (elapsed - last >= interval) {
        bar(amount = i - base - reported)
        reported <<- i - base
        last <<- elapsed
      }
      gap <<- if (elapsed - checked < interval / 4) 2L * gap else max(1L, gap %/% 2L)
      checked <<- elapsed
      i + gap
    },
    add = function(count) {
      bar(amount = count)
      reported <<- reported + count
    },
    # progressr finishes the bar itself once it is full. A run that ended
    # by a fault (no message) leaves it where the run ended.
    done = function(message = NULL) {
      if (!is.null(message) && reported < total) {
        bar(amount = total - reported, message = message)
      }
    }
  )
}

progress_listening <- function() {
  if (isTRUE(progressr::handlers(global = NA))) {
    return(TRUE)
  }
  with_progress <- progressr::with_progress
  for (i in seq_len(sys.nframe())) {
    if (identical(sys.function(i), with_progress)) {
      return(TRUE)
    }
  }
  FALSE
}
