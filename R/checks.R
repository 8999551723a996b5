# Argument checks, made once in R before anything reaches the routine. Each
# message names the argument and says what was received.

check_number <- function(x, name) {
  if (!is.numeric(x) || is.object(x) || length(x) != 1L || is.na(x)) {
    abort_argument(name, sprintf("`%s` must be a single non-missing number, not %s.%s", name,
                 describe(x), time_hint(x)))
  }
}

# A whole number in [lowest, .Machine$integer.max]: the routine counts with
# R's 32-bit length, so nothing longer can be handed to it.
check_count <- function(x, name, lowest = 0) {
  check_number(x, name)
  if (x < lowest || x != round(x) || x > .Machine$integer.max) {
    abort_argument(name, sprintf("`%s` must be a whole number from %s to %d, not %s.", name,
                 format(lowest), .Machine$integer.max, format(x)))
  }
  as.integer(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort_argument(name, sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(x)))
  }
}

# Text without missing or empty elements; one element if `single`.
check_strings <- function(x, name, single = FALSE, allow_null = FALSE) {
  if (allow_null && is.null(x)) return(invisible())
  if (!is.character(x) || !length(x) || anyNA(x) || any(!nzchar(x)) ||
      (single && length(x) != 1L)) {
    abort_argument(name, sprintf("`%s` must be %s, not %s.", name,
                                 if (single) "a single non-empty string" else
                                   "a character vector of non-empty strings",
                                 describe(x)))
  }
}

check_samples <- function(samples) {
  if (!is.list(samples) || is.data.frame(samples) || is.matrix(samples)) {
    # The two common slips: replicate() simplified the sets into a matrix,
    # or the data set itself was passed.
    hint <- if (is.matrix(samples)) {
      " (did you mean `replicate(..., simplify = FALSE)`?)"
    } else if (is.data.frame(samples)) {
      paste0(" (a data frame is one data set; a generator such as ",
             "function() d[sample(nrow(d), replace = TRUE), ] resamples it)")
    } else ""
    abort_argument("samples", sprintf(paste0("`samples` must be a list of reference ",
                                  "data sets or a function of no arguments ",
                                  "that makes one, not %s%s."),
                           describe(samples), hint))
  }
  if (length(samples) > .Machine$integer.max) {
    abort_argument("samples", sprintf("`samples` has %.0f elements; at most %d are supported.",
                 length(samples), .Machine$integer.max))
  }
}

# A generator is called as generate(), so every argument it declares must
# have a default (or be `...`). A primitive has no formals of its own; its
# args() stand-in tells, and one without it cannot be checked at all.
check_generator <- function(generate, vectorized = FALSE) {
  declared <- if (is.primitive(generate)) args(generate) else generate
  if (vectorized) {
    # A batch generator is called as generate(n); it needs a place for n.
    params <- if (is.null(declared)) NULL else formals(declared)
    if (!length(params)) {
      abort_argument("samples", paste0("With `vectorized = TRUE`, `samples` must be a ",
                            "function of one argument, the number of sets in ",
                            "the batch, such as function(n) replicate(n, ",
                            "sample(x), simplify = FALSE)."))
    }
    required <- required_args(params)
    if (length(required) > 1L) {
      abort_argument("samples", sprintf(paste0("With `vectorized = TRUE`, `samples` is ",
                                    "called with one argument, the batch size, ",
                                    "but it requires %s."),
                             paste0("`", required, "`", collapse = ", ")))
    }
    return(invisible())
  }
  if (is.null(declared)) {
    abort_argument("samples", paste0("`samples` must be a function that can be called with no ",
                "arguments, but it is a primitive function whose arguments ",
                "cannot be checked; wrap the call, as in function() ..."))
  }
  required <- required_args(formals(declared))
  if (length(required)) {
    abort_argument("samples", sprintf(paste0("`samples` must be a function that can be called ",
                        "with no arguments, but it requires %s; give %s a ",
                        "default or wrap the call, as in function() ",
                        "sample(x)."),
                 paste0("`", required, "`", collapse = ", "),
                 if (length(required) > 1L) "them" else "it"))
  }
}

# A statistic is called with a reference set (or a batch) as its first
# argument, so it must have a place for one; with none, R's own "unused
# argument" would blame the package's call.
check_statistic <- function(statistic, vectorized = FALSE) {
  if (!is.function(statistic)) {
    abort_argument("statistic", sprintf("`statistic` must be a function, not %s.",
                                        describe(statistic)))
  }
  declared <- if (is.primitive(statistic)) args(statistic) else statistic
  if (is.null(declared)) return(invisible())
  params <- formals(declared)
  what <- if (vectorized) "a batch of reference sets" else "a reference set"
  if (!length(params)) {
    abort_argument("statistic", sprintf(paste0("`statistic` must take one argument, %s, but ",
                                               "it takes none; write it as function(x) ..."),
                                        what))
  }
  # It is called with its set alone (and, for many hypotheses, the running
  # ones as `active`): another argument it requires would be missing at
  # the first set.
  required <- setdiff(required_args(params), "active")
  if (length(required) > 1L) {
    abort_argument("statistic", sprintf(paste0("`statistic` is called with one argument, %s, ",
                                               "but it requires %s; give the others defaults ",
                                               "or wrap the call, as in function(x) f(x, y)."),
                                        what, paste0("`", required, "`", collapse = ", ")))
  }
  invisible()
}

# The arguments a call must give: those without a default, `...` aside.
required_args <- function(params) {
  names(params)[vapply(params, function(p) {
    is.symbol(p) && !nzchar(as.character(p))
  }, NA) & names(params) != "..."]
}

# One of an option's values, as R's own functions take them: match.arg()
# accepts the default vector and any unambiguous abbreviation ("two" for
# "two.sided"); anything else is refused, naming the argument.
pick_option <- function(x, name, choices) {
  if (identical(x, choices)) {
    return(choices[[1L]])
  }
  if (is.character(x) && length(x) == 1L && !is.na(x) && nzchar(x)) {
    got <- tryCatch(match.arg(x, choices), error = function(e) NULL)
    if (!is.null(got)) return(got)
  }
  abort_argument(name, sprintf("`%s` must be one of %s (or an abbreviation), not %s.",
                         name, paste0("\"", choices, "\"", collapse = ", "),
                         describe(x)))
}

# A chance strictly between 0 and 1 (a level, a risk, a threshold).
check_share <- function(x, name) {
  check_number(x, name)
  if (!(x > 0 && x < 1)) {
    abort_argument(name, sprintf("`%s` must lie strictly between 0 and 1, not %s.",
                                 name, format(x)))
  }
  as.double(x)
}

check_tie_margin <- function(x) {
  check_number(x, "tie_margin")
  if (!(x >= 0 && x < 1)) {
    abort_argument("tie_margin", sprintf(paste0("`tie_margin` must be at least 0 and below 1 ",
                                                "(a share of the observed value's size), not %s."),
                                         format(x)))
  }
  invisible(as.double(x))
}

check_thresholds <- function(x) {
  if (!is.numeric(x) || is.object(x) || !length(x) || anyNA(x) ||
      any(x <= 0 | x >= 1) || is.unsorted(x, strictly = TRUE)) {
    abort_argument("thresholds", sprintf(paste0("`thresholds` must be increasing numbers ",
                                                "strictly between 0 and 1, not %s."),
                                         describe(x)))
  }
  as.double(x)
}

# What a value is, in the words a user would use for it. With `returned`,
# for a value a statistic returned, a test result says where its statistic
# is.
describe <- function(x, returned = FALSE) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.data.frame(x)) {
    return(sprintf("a data frame with %d rows and %d columns", nrow(x),
                   length(x)))
  }
  if (inherits(x, "formula")) {
    return("a formula")
  }
  if (inherits(x, "htest")) {
    return(paste0("a test result (an \"htest\" object)",
                  if (returned) " (did you mean its `$statistic`?)"))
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
  if (is_time(x)) {
    return(sprintf("a %s object of length %d%s", class(x)[[1L]], length(x),
                   if (length(x) == 1L) sprintf(" (%s)", format(x)) else ""))
  }
  dims <- dim(x)
  if (length(dims) >= 2L && (is.atomic(x) || is.list(x))) {
    word <- switch(typeof(x), double = "numeric", typeof(x))
    return(sprintf("a %s %s %s", paste(dims, collapse = " \u00d7 "), word,
                   if (length(dims) == 2L) "matrix" else "array"))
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

# The observed values of many hypotheses: numbers, none missing.
check_observed <- function(observed) {
  if (anyNA(observed)) {
    abort_argument("observed", sprintf("`observed` must hold no NA or NaN, but %d of its %d values are.",
                                       sum(is.na(observed)), length(observed)))
  }
}

# One direction for all m hypotheses, or one per hypothesis; each may be
# abbreviated.
check_alternatives <- function(alternative, m) {
  choices <- c("greater", "less", "two.sided")
  if (m == 1L) {
    return(pick_option(alternative, "alternative", choices))
  }
  if (!is.character(alternative) || !(length(alternative) %in% c(1L, m))) {
    abort_argument("alternative", sprintf(paste0("`alternative` must be one of %s for all ",
                                                 "%d hypotheses, or one per hypothesis, not %s."),
                                          paste0("\"", choices, "\"", collapse = ", "), m,
                                          describe(alternative)))
  }
  rep_len(vapply(alternative, function(a) pick_option(a, "alternative", choices), "",
                 USE.NAMES = FALSE), m)
}

check_adjust <- function(adjust) {
  if (!is.character(adjust) || length(adjust) != 1L || !adjust %in% stats::p.adjust.methods) {
    abort_argument("adjust", sprintf("`adjust` must be one of p.adjust()'s methods (%s), not %s.",
                                     paste0("\"", stats::p.adjust.methods, "\"", collapse = ", "),
                                     describe(adjust)))
  }
}
