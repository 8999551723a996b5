seq_pvalue <- function(samples, statistic, observed, tol = 1e-5,
                       conf_level = 0.95, parallel = FALSE, chunk_size = NULL) {
  if (is.pairlist(samples) && !is.null(samples)) {
    samples <- as.list(samples)
  }
  check_samples(samples)
  if (!is.function(statistic)) {
    stop(sprintf("`statistic` must be a function, not %s.", describe(statistic)),
         call. = FALSE)
  }
  check_number(observed, "observed")
  check_number(tol, "tol")
  check_number(conf_level, "conf_level")
  if (!(conf_level > 0 && conf_level < 1)) {
    stop(sprintf("`conf_level` must lie strictly between 0 and 1, not %s.",
                 format(conf_level)), call. = FALSE)
  }
  if (!is.logical(parallel) || length(parallel) != 1L || is.na(parallel)) {
    stop(sprintf("`parallel` must be TRUE or FALSE, not %s.", describe(parallel)),
         call. = FALSE)
  }
  if (!is.null(chunk_size)) {
    check_number(chunk_size, "chunk_size")
    if (chunk_size < 1 || chunk_size != round(chunk_size) ||
        chunk_size > .Machine$integer.max) {
      stop(sprintf("`chunk_size` must be a whole number of at least 1, not %s.",
                   format(chunk_size)), call. = FALSE)
    }
    chunk_size <- as.integer(chunk_size)
  }

  n <- length(samples)
  tick <- progress_reporter(n)
  if (!is.null(tick)) {
    on.exit(tick(type = "finish", amount = 0))
  }
  if (parallel) {
    run <- parallel_run(samples, statistic, observed, tol, chunk_size, tick)
    raw <- run$raw
  } else {
    raw <- .Call("pvalue", samples, checked_statistic(statistic, tick),
                 baseenv(), observed, tol, PACKAGE = "molvane")
    run <- NULL
  }
  res <- new_seq_pvalue(raw, n, observed, tol, conf_level)
  if (!is.null(run)) {
    res$computed <- run$computed
    res$chunks <- run$chunks
  }
  if (!is.null(tick)) {
    tick(amount = 0, message = sprintf("stopped after %d of %d", res$evaluations, n))
  }
  res
}

# The routine reads the first double of whatever the statistic returns and
# evaluates the element it places in the call. This wrapper is the one piece
# of R work per evaluation, so it is kept to what the user gains from it:
#  * the element reaches the statistic exactly as stored in the list;
#    substitute() takes it from the argument slot without evaluating it, so
#    a list of formulas, calls or symbols is not evaluated on the way in;
#  * double results of positive length, the common case, pass through after
#    one type test; integers and logicals become doubles, anything else is a
#    clear error instead of R's internal "REAL() can only be applied to".
#  * with a progress listener, one tick per evaluation; without one, the
#    wrapper has no progress code at all.
checked_statistic <- function(statistic, tick = NULL) {
  force(statistic)
  if (is.null(tick)) {
    function(x) {
      x <- substitute(x)
      value <- statistic(x)
      if (is.double(value) && length(value)) value else statistic_value(value)
    }
  } else {
    function(x) {
      x <- substitute(x)
      value <- statistic(x)
      tick()
      if (is.double(value) && length(value)) value else statistic_value(value)
    }
  }
}

statistic_value <- function(value, position = NULL) {
  if ((is.integer(value) || is.logical(value)) && !is.object(value) &&
      length(value)) {
    return(as.double(value[[1L]]))
  }
  where <- if (is.null(position)) "" else
    sprintf(" for element %d of `samples`", position)
  stop(sprintf(paste0("`statistic` must return a number (a double, integer ",
                      "or logical vector of positive length), but it ",
                      "returned %s%s."), describe(value), where), call. = FALSE)
}

check_samples <- function(samples) {
  if (!is.list(samples) || is.data.frame(samples)) {
    stop(sprintf("`samples` must be a list of reference data sets, not %s.",
                 describe(samples)), call. = FALSE)
  }
  # The routine counts with R's 32-bit length.
  if (length(samples) > .Machine$integer.max) {
    stop(sprintf("`samples` has %.0f elements; at most %d are supported.",
                 length(samples), .Machine$integer.max), call. = FALSE)
  }
}

check_number <- function(x, name) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single non-missing number, not %s.", name,
                 describe(x)), call. = FALSE)
  }
}

describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return("a data frame")
  }
  if (is.function(x)) {
    return("a function")
  }
  if (is.environment(x)) {
    return("an environment")
  }
  if (is.factor(x)) {
    return(sprintf("a factor of length %d", length(x)))
  }
  kind <- switch(typeof(x),
    logical = "a logical vector",
    integer = "an integer vector",
    double = "a numeric vector",
    complex = "a complex vector",
    character = "a character vector",
    raw = "a raw vector",
    list = "a list",
    expression = "an expression vector",
    symbol = return("a symbol"),
    language = return("a call"),
    paste("an object of type", typeof(x))
  )
  if (length(x) == 1L && is.atomic(x)) {
    shown <- if (is.character(x)) encodeString(x, quote = "\"") else format(x)
    return(sprintf("%s of length 1 (%s)", kind, shown))
  }
  sprintf("%s of length %d", kind, length(x))
}

new_seq_pvalue <- function(raw, n, observed, tol, conf_level) {
  position <- raw[[1L]]
  if (n == 0L) {
    evaluations <- 0L
    early_stop <- FALSE
    estimate <- NA_real_
  } else {
    # An early stop reports the zero-based index of the last evaluation,
    # which is below n; running out reports n itself.
    early_stop <- position < n
    evaluations <- as.integer(if (early_stop) position + 1 else position)
    estimate <- raw[[2L]]
  }
  exceedances <- as.integer(round(estimate * evaluations))
  if (!evaluations) exceedances <- 0L
  structure(
    list(
      estimate = estimate,
      conf_int = clopper_pearson(exceedances, evaluations, conf_level),
      conf_level = conf_level,
      evaluations = evaluations,
      exceedances = exceedances,
      computed = evaluations,
      chunks = NA_integer_,
      position = position,
      early_stop = early_stop,
      n_samples = as.integer(n),
      observed = observed,
      tol = tol
    ),
    class = "seq_pvalue"
  )
}

# Exact interval for a binomial proportion, the same as binom.test() gives.
clopper_pearson <- function(x, n, conf_level) {
  alpha <- 1 - conf_level
  if (n == 0L) {
    return(c(0, 1))
  }
  lower <- if (x == 0L) 0 else stats::qbeta(alpha / 2, x, n - x + 1)
  upper <- if (x == n) 1 else stats::qbeta(1 - alpha / 2, x + 1, n - x)
  c(lower, upper)
}
