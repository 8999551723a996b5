# Progress through progressr, when someone is listening: inside
# progressr::with_progress() or with progressr's global handlers. Otherwise
# no progressor is made and the run costs exactly what it did without one.
progress_reporter <- function(n, envir = parent.frame()) {
  if (!n || !isNamespaceLoaded("progressr") || !progress_listening()) {
    return(NULL)
  }
  # Finished by seq_pvalue() itself, at the stopping point: progressr's own
  # finish would move the bar one step on.
  progressr::progressor(steps = n, on_exit = FALSE, auto_finish = FALSE,
                        envir = envir)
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
