# Argument kinds for the bad-input tests: every R object kind that a caller
# could hand to the routine, with a short name for the failure message.
argument_kinds <- function() {
  env <- new.env()
  assign("a", 1, envir = env)
  list(
    samples = list(
      list_dbl = as.list(c(3, 1, 4, 1, 5)),
      list_mixed = list(1, "a", NULL, list(2), quote(a), sum, env, 2L, TRUE),
      list_empty = list(),
      dbl = c(3, 1, 4),
      null = NULL,
      env = env,
      call = quote(f(x, y)),
      expr = expression(1, quote(a), 2),
      pairlist = pairlist(1, 2),
      fun = sum,
      matrix = matrix(1:6, 2),
      data_frame = data.frame(a = 1:3, b = 4:6),
      formula = y ~ x
    ),
    statfun = list(
      dbl = function(x) 3.5,
      identity = function(x) x,
      int = function(x) 1L,
      chr = function(x) "3",
      list = function(x) list(3),
      null = function(x) NULL,
      len0 = function(x) numeric(0),
      longer = function(x) c(3, 1, 4),
      error = function(x) stop("statistic failed"),
      warn = function(x) {
        warning("statistic warned")
        1
      },
      na = function(x) NA,
      nan = function(x) NaN,
      matrix_1x1 = function(x) matrix(2),
      htest = function(x) structure(list(statistic = c(t = 2)), class = "htest"),
      factor = function(x) factor("a"),
      data_frame = function(x) data.frame(a = 2),
      paren = `(`,
      sum = sum,
      num = 1,
      chr_name = "mean",
      env = env,
      symbol = quote(sum),
      missing_symbol = quote(no_such_function_here),
      call = quote(function(x) 2)
    ),
    rho = list(
      global = globalenv(),
      empty = emptyenv(),
      null = NULL,
      list = list(),
      fun = function() 1
    ),
    number = list(
      dbl = 2,
      int = 2L,
      na = NA,
      chr_bad = "two",
      null = NULL,
      list = list(2),
      len0 = numeric(0),
      vec = c(2, 0.5),
      raw = as.raw(2),
      fun = sum
    )
  )
}

# Which of the kinds above an argument of seq_pvalue() or update() takes:
# the bad ones must be refused by name, and with only good ones the call
# must run.
valid_kinds <- list(
  samples = c(list_dbl = TRUE, list_mixed = TRUE, list_empty = TRUE,
              dbl = FALSE, null = FALSE, env = FALSE, call = FALSE,
              expr = FALSE, pairlist = TRUE, fun = TRUE, matrix = FALSE,
              data_frame = FALSE, formula = FALSE),
  # Every function is a statistic, whatever it returns.
  statfun = c(dbl = TRUE, identity = TRUE, int = TRUE, chr = TRUE, list = TRUE,
              null = TRUE, len0 = TRUE, longer = TRUE, error = TRUE, warn = TRUE,
              na = TRUE, nan = TRUE, matrix_1x1 = TRUE, htest = TRUE,
              factor = TRUE, data_frame = TRUE, paren = TRUE, sum = TRUE,
              num = FALSE, chr_name = FALSE, env = FALSE, symbol = FALSE,
              missing_symbol = FALSE, call = FALSE),
  number = c(dbl = TRUE, int = TRUE, na = FALSE, chr_bad = FALSE, null = FALSE,
             list = FALSE, len0 = FALSE, vec = FALSE, raw = FALSE, fun = FALSE),
  # Generators called with no arguments, and called with the batch size.
  generator = c(perm = TRUE, required = FALSE, defaulted = TRUE, dots = TRUE,
                primitive_sum = TRUE, primitive_unchecked = FALSE, null = TRUE,
                character = TRUE, kth_error = TRUE),
  batch_generator = c(perm = FALSE, required = TRUE, defaulted = TRUE,
                      dots = TRUE, primitive_sum = TRUE,
                      primitive_unchecked = FALSE, null = FALSE,
                      character = FALSE, kth_error = FALSE)
)

# The judge of a row of a grid: `bad` names the row's arguments that are
# not what they must be. With any bad one, the call must be refused by a
# molvane_argument_error that names one of them; with none, it must give a
# result that prints and passes `check`, or fail at run time with one of
# the package's value or missing errors or with the user's own error from
# one of `calls`.
judge_row <- function(got, bad, check = TRUE,
                      calls = list(quote(statistic(x)))) {
  if (any(bad)) {
    return(refused_argument(got) %in% names(bad)[bad])
  }
  if (inherits(got, "error")) {
    return(inherits(got, c("molvane_value_error", "molvane_missing_error")) ||
             list(conditionCall(got)) %in% calls)
  }
  inherits(got, "seq_pvalue") && length(format(got)) >= 2L && isTRUE(check)
}

# The combinations of the named kinds, one row each. Setting MOLVANE_SUBSET
# to k keeps every k-th row, for runs under a memory checker.
combinations <- function(...) {
  grid <- expand.grid(..., stringsAsFactors = FALSE)
  k <- as.integer(Sys.getenv("MOLVANE_SUBSET", "1"))
  grid[seq(1L, nrow(grid), by = max(1L, k)), , drop = FALSE]
}

# Evaluates an expression and returns its value or the error condition,
# muffling warnings (conversions may warn once per evaluation).
value_or_error <- function(expr) {
  tryCatch(
    withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning")),
    error = identity
  )
}

# The rows of a grid of kinds whose outcome is not as it should be: `run(k)`
# is called with each row k (a list of the row's kind names), its warnings
# muffled and its error caught, and `ok(got, k)` judges what it gave. Each
# failing row is listed with its message, so that a failure shows every
# unclear case at once.
failing_rows <- function(grid, run, ok) {
  failing <- character(0)
  for (row in seq_len(nrow(grid))) {
    k <- lapply(grid, `[[`, row)
    got <- value_or_error(run(k))
    if (!isTRUE(ok(got, k))) {
      failing <- c(failing, paste(c(k, if (inherits(got, "error")) {
        conditionMessage(got)
      }), collapse = "/"))
    }
  }
  failing
}

# A result of the routine: a bare double vector (position, estimate) whose
# values make sense for a list of n elements.
is_routine_result <- function(x, n) {
  is.double(x) && length(x) == 2L && is.null(attributes(x)) &&
    if (n == 0L) identical(x, c(0, 2)) else
      x[[1]] >= 0 && x[[1]] <= n && x[[1]] == round(x[[1]]) &&
        x[[2]] >= 0 && x[[2]] <= 1
}

core_case <- function() {
  .Call("pvalue", as.list(c(3, 1, 4, 1, 5)), function(x) x, globalenv(), 2,
        0.1, PACKAGE = "molvane")
}

# Generators for the bad-input tests, made afresh for each use since some
# keep state between calls.
generator_kinds <- function() {
  calls <- 0L
  list(
    perm = function() sample(5),
    required = function(n) n,
    defaulted = function(n = 3) runif(n),
    dots = function(...) 1,
    primitive_sum = sum,
    primitive_unchecked = `[`,
    null = function() NULL,
    character = function() "a",
    kth_error = function() {
      calls <<- calls + 1L
      if (calls == 3L) stop("generator failed") else calls
    }
  )
}
