# Exhaustive grids of argument kinds, part of the full suite (they pay under
# the sanitizers and valgrind). The routine must give a result or an R
# error for every combination; the R functions must refuse every bad
# argument by name, before anything runs, and run every good combination.
# test-arguments.R keeps each refusal's class and wording, one bad value at
# a time.

test_that("every combination of argument kinds gives the routine's result or an R error", {
  skip_unless_full()
  kinds <- argument_kinds()
  grid <- combinations(s = names(kinds$samples), f = names(kinds$statfun),
                       r = names(kinds$rho), o = names(kinds$number),
                       t = names(kinds$number))
  wrong <- failing_rows(grid, function(k) {
    .Call("pvalue", kinds$samples[[k$s]], kinds$statfun[[k$f]],
          kinds$rho[[k$r]], kinds$number[[k$o]], kinds$number[[k$t]],
          PACKAGE = "molvane")
  }, function(got, k) {
    inherits(got, "error") || is_routine_result(got, length(kinds$samples[[k$s]]))
  })
  expect_identical(wrong, character(0))
  expect_identical(core_case(), c(4, 3 / 5))
})

test_that("seq_pvalue refuses each bad argument by name and runs the rest", {
  skip_unless_full()
  kinds <- argument_kinds()
  levels <- list(ok = 0.9, zero = 0, na = NA, chr = "0.9", vec = c(0.9, 0.5))
  level_ok <- c(ok = TRUE, zero = FALSE, na = FALSE, chr = FALSE, vec = FALSE)
  grid <- combinations(s = names(kinds$samples), f = names(kinds$statfun),
                       o = names(kinds$number), t = names(kinds$number),
                       l = names(levels))
  # A generator among the samples kinds runs with the default max_samples.
  wrong <- failing_rows(grid, function(k) {
    seq_pvalue(kinds$samples[[k$s]], kinds$statfun[[k$f]], kinds$number[[k$o]],
               kinds$number[[k$t]], levels[[k$l]])
  }, function(got, k) {
    # A numeric vector of observed values is many hypotheses, for which the
    # tolerance rule, and so `tol`, is refused.
    many <- k$o == "vec"
    judge_row(got, c(samples = !valid_kinds$samples[[k$s]],
                     statistic = !valid_kinds$statfun[[k$f]],
                     observed = !valid_kinds$number[[k$o]] && !many,
                     tol = !valid_kinds$number[[k$t]] || many,
                     conf_level = !level_ok[[k$l]]),
              calls = list(quote(statistic(x)), quote(samples())))
  })
  expect_identical(wrong, character(0))
  expect_identical(core_case(), c(4, 3 / 5))
})

test_that("every generator and max_samples is refused by name or runs", {
  skip_unless_full()
  kinds <- argument_kinds()
  max_kinds <- list(ok = 10, zero = 0, na = NA, negative = -1, fractional = 2.5,
                    huge = 1e12, above_int = 2^31, inf = Inf, chr = "10",
                    len2 = c(10, 20), null = NULL)
  grid <- combinations(g = names(generator_kinds()), m = names(max_kinds),
                       f = names(kinds$statfun), t = c("dbl", "na", "vec"))
  wrong <- failing_rows(grid, function(k) {
    seq_pvalue(generator_kinds()[[k$g]], kinds$statfun[[k$f]], 2,
               kinds$number[[k$t]], max_samples = max_kinds[[k$m]])
  }, function(got, k) {
    judge_row(got, c(samples = !valid_kinds$generator[[k$g]],
                     max_samples = k$m != "ok",
                     statistic = !valid_kinds$statfun[[k$f]],
                     tol = !valid_kinds$number[[k$t]]),
              got$evaluations <= 10L && identical(got$computed, got$evaluations),
              calls = list(quote(statistic(x)), quote(samples())))
  })
  expect_identical(wrong, character(0))
})

test_that("every alternative and ties value is refused by name or runs", {
  skip_unless_full()
  kinds <- argument_kinds()
  choices <- list(less = "less", two = "two.sided", greater = "greater",
                  exclude = "exclude", include = "include", bad = "both",
                  na = NA, num = 1, null = NULL, len2 = c("less", "greater"),
                  empty = character(0), short = "g")
  alternatives <- c("less", "two", "greater", "short")
  grid <- combinations(a = names(choices), t = names(choices),
                       s = c("list_dbl", "list_mixed", "list_empty"),
                       f = names(kinds$statfun))
  wrong <- failing_rows(grid, function(k) {
    seq_pvalue(kinds$samples[[k$s]], kinds$statfun[[k$f]], 2, 0.5,
               alternative = choices[[k$a]], ties = choices[[k$t]])
  }, function(got, k) {
    judge_row(got, c(statistic = !valid_kinds$statfun[[k$f]],
                     alternative = !k$a %in% alternatives,
                     ties = !k$t %in% c("exclude", "include")),
              got$p.value == min(1, (if (got$alternative == "two.sided") 2 else 1) *
                                   (got$exceedances + 1) / (got$evaluations + 1)))
  })
  expect_identical(wrong, character(0))
})

test_that("every rule and h is refused by name or runs", {
  skip_unless_full()
  kinds <- argument_kinds()
  rules <- list(tol = "tol", exceedances = "exceedances", short = "exc",
                decision = "decision", buckets = "buck",
                all = c("decision", "tol", "exceedances", "buckets", "discoveries"),
                discoveries = "discoveries",
                both = c("tol", "exceedances"), bad = "besag", na = NA, num = 1,
                null = NULL, empty = character(0), object = exceedances(3),
                edited = structure(list(name = "exceedances", h = 0), class = "molvane_rule"))
  hs <- list(missing = NULL, ok = 3, one = 1, zero = 0, fractional = 2.5,
             na = NA, chr = "3", len2 = c(3, 4), huge = 2^31, inf = Inf)
  grid <- combinations(r = names(rules), h = names(hs),
                       s = c("list_dbl", "list_mixed", "list_empty"),
                       f = names(kinds$statfun))
  wrong <- failing_rows(grid, function(k) {
    args <- list(kinds$samples[[k$s]], kinds$statfun[[k$f]], 2, rule = rules[[k$r]])
    if (k$h != "missing") args$h <- hs[[k$h]]
    do.call(seq_pvalue, args, quote = TRUE)
  }, function(got, k) {
    # NULL is the default rule, and h given alone chooses the exceedance
    # rule.
    by_h <- k$r %in% c("exceedances", "short") || (k$r == "null" && k$h != "missing")
    # The vector of all the choices is the default, as in match.arg(); the
    # discoveries are refused for one hypothesis, and so is a rule object
    # whose settings were edited into bad ones (its setting is named).
    rule_ok <- by_h || k$r %in% c("tol", "all", "decision", "buckets", "null", "object")
    # h is bad when given to another rule or beside a rule object, or not a
    # count from 1.
    h_ok <- k$h == "missing" || (by_h && k$h %in% c("ok", "one"))
    edited <- k$r == "edited"
    judge_row(got, c(statistic = !valid_kinds$statfun[[k$f]], rule = !rule_ok && !edited,
                     h = (rule_ok && !h_ok) || edited),
              got$rule %in% c("tol", "exceedances", "decision", "buckets"))
  })
  expect_identical(wrong, character(0))
})

test_that("every vectorized value and source is refused by name or runs", {
  skip_unless_full()
  kinds <- argument_kinds()
  flags <- list(yes = TRUE, no = FALSE, na = NA, num = 1, chr = "TRUE",
                len2 = c(TRUE, FALSE), null = NULL)
  generators <- generator_kinds()
  names(generators) <- paste0("gen_", names(generators))
  sources <- c(kinds$samples, generators)
  grid <- combinations(v = names(flags), s = names(sources),
                       f = names(kinds$statfun))
  wrong <- failing_rows(grid, function(k) {
    samples <- sources[[k$s]]
    # max_samples only for a generator, where it must be given.
    if (is.function(samples)) {
      seq_pvalue(samples, kinds$statfun[[k$f]], 2, 0.5, max_samples = 5,
                 vectorized = flags[[k$v]])
    } else {
      seq_pvalue(samples, kinds$statfun[[k$f]], 2, 0.5, vectorized = flags[[k$v]])
    }
  }, function(got, k) {
    batched <- isTRUE(flags[[k$v]])
    samples_ok <- if (startsWith(k$s, "gen_")) {
      (if (batched) valid_kinds$batch_generator else
         valid_kinds$generator)[[sub("^gen_", "", k$s)]]
    } else valid_kinds$samples[[k$s]]
    # `fun` (sum) among the samples kinds is a generator that max_samples
    # applies to; as a batch generator sum(n) is one number, a batch the
    # statistic sees whole.
    judge_row(got, c(vectorized = !k$v %in% c("yes", "no"),
                     samples = !samples_ok,
                     statistic = !valid_kinds$statfun[[k$f]]),
              calls = list(quote(statistic(x)), quote(samples()),
                           quote(statistic(batch)), quote(samples(count))))
  })
  expect_identical(wrong, character(0))
})

test_that("every update() argument is refused by name or continues the run", {
  skip_unless_full()
  kinds <- argument_kinds()
  set.seed(21)
  sets <- as.list(as.double(runif(300) < 0.3))
  gen <- function() as.double(runif(1) < 0.3)
  runs <- list(
    list_tol = seq_pvalue(sets, function(x) x, 0.5, tol = 1e-2),
    gen_tol = seq_pvalue(gen, function(x) x, 0.5, tol = 1e-2, max_samples = 300),
    gen_h = seq_pvalue(gen, function(x) x, 0.5, rule = exceedances(3),
                       max_samples = 300),
    # The most recent run, whose list (empty) is remembered.
    empty = seq_pvalue(list(), function(x) x, 0.5)
  )
  values <- c(kinds$number, kinds$samples,
              list(zero = 0, tiny = 1e-9, big = 1e6, more_sets = c(sets, sets),
                   inf = Inf, negative = -3, own_generator = gen))
  grid <- combinations(run = names(runs), arg = c("tol", "h", "max_samples",
                                                  "samples", "conf_level"),
                       v = names(values))
  wrong <- failing_rows(grid, function(k) {
    # Each row that continues a run makes the most recent run anew, so the
    # empty run is made the most recent one again before its rows.
    if (k$run == "empty") runs$empty <<- seq_pvalue(list(), function(x) x, 0.5)
    args <- list(runs[[k$run]])
    args[k$arg] <- list(values[[k$v]])
    do.call(update, args, quote = TRUE)
  }, function(got, k) {
    run <- runs[[k$run]]
    v <- values[[k$v]]
    whole <- function(x) is.numeric(x) && length(x) == 1L && !is.na(x) &&
      x == round(x) && x <= .Machine$integer.max
    list_run <- run$source == "list"
    ok <- switch(k$arg,
      tol = run$rule == "tol" && is.numeric(v) && length(v) == 1L && !is.na(v) &&
        max(v, 0) <= max(run$tol, 0),
      h = run$rule == "exceedances" && whole(v) && v >= run$h,
      max_samples = !list_run && whole(v) && v >= run$n_samples,
      # A generator's run takes its own generator again, and no other.
      samples = if (list_run) {
        (is.list(v) || is.pairlist(v)) && !is.null(v) && !is.data.frame(v) &&
          length(v) >= run$n_samples
      } else identical(v, gen),
      conf_level = FALSE)
    bad <- stats::setNames(!ok, if (k$arg == "conf_level") "..." else k$arg)
    # A list's run that is not the most recent one needs its sets again.
    if (list_run && k$arg != "samples" && k$run != "empty") bad <- c(bad, samples = TRUE)
    judge_row(got, bad, !got$partial && got$evaluations >= run$evaluations,
              calls = list())
  })
  expect_identical(wrong, character(0))
})
