# Argument checks, made once in R before anything reaches the routine. Each
# message names the argument and says what was received.

check_number <- function(x, name) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be a single non-missing number, not %s.", name,
                 describe(x)), call. = FALSE)
  }
}

# A whole number in [lowest, .Machine$integer.max]: the routine counts with
# R's 32-bit length, so nothing longer can be handed to it.
check_count <- function(x, name, lowest = 0) {
  check_number(x, name)
  if (x < lowest || x != round(x) || x > .Machine$integer.max) {
    stop(sprintf("`%s` must be a whole number from %s to %d, not %s.", name,
                 format(lowest), .Machine$integer.max, format(x)),
         call. = FALSE)
  }
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    stop(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)),
         call. = FALSE)
  }
}

check_samples <- function(samples) {
  if (!is.list(samples) || is.data.frame(samples)) {
    stop(sprintf(paste0("`samples` must be a list of reference data sets or a ",
                        "function of no arguments that makes one, not %s."),
                 describe(samples)), call. = FALSE)
  }
  if (length(samples) > .Machine$integer.max) {
    stop(sprintf("`samples` has %.0f elements; at most %d are supported.",
                 length(samples), .Machine$integer.max), call. = FALSE)
  }
}

# A generator is called as generate(), so every argument it declares must
# have a default (or be `...`). A primitive has no formals of its own; its
# args() stand-in tells, and one without it cannot be checked at all.
check_generator <- function(generate) {
  declared <- if (is.primitive(generate)) args(generate) else generate
  if (is.null(declared)) {
    stop(paste0("`samples` must be a function that can be called with no ",
                "arguments, but it is a primitive function whose arguments ",
                "cannot be checked; wrap the call, as in function() ..."),
         call. = FALSE)
  }
  params <- formals(declared)
  required <- names(params)[vapply(params, function(p) {
    is.symbol(p) && !nzchar(as.character(p))
  }, NA) & names(params) != "..."]
  if (length(required)) {
    stop(sprintf(paste0("`samples` must be a function that can be called ",
                        "with no arguments, but it requires %s; give %s a ",
                        "default or wrap the call, as in function() ",
                        "sample(x)."),
                 paste0("`", required, "`", collapse = ", "),
                 if (length(required) > 1L) "them" else "it"), call. = FALSE)
  }
}

check_choice <- function(x, choices, name) {
  if (identical(x, choices)) {
    return(choices[[1L]])
  }
  if (!is.character(x) || length(x) != 1L || is.na(x) || !x %in% choices) {
    stop(sprintf("`%s` must be one of %s, not %s.", name,
                 paste0("\"", choices, "\"", collapse = ", "), describe(x)),
         call. = FALSE)
  }
  x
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
