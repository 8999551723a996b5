# update() continues a run: with the same sets, the continued run must be
# the fresh run with the new settings, evaluating only the sets after the
# first run's.

test_that("a continued run is the fresh run with the new settings", {
  case <- sleep_case()
  set.seed(1)
  perms <- replicate(30000, case$gen(), simplify = FALSE)
  # first settings, new settings, source
  cases <- list(
    list(list(tol = 1e-2), list(tol = 1e-5), "list"),
    list(list(tol = 1e-3), list(tol = 0), "list"),
    list(list(tol = 1e-4), list(tol = 1e-4), "list"),
    list(list(tol = 1e-2), list(tol = 1e-5), "generator"),
    list(list(tol = 1e-3), list(tol = 1e-6), "generator"),
    list(list(tol = 0, max_samples = 300), list(max_samples = 5000), "generator"),
    list(list(tol = 1e-6, max_samples = 2000), list(tol = 1e-7, max_samples = 20000),
         "generator"),
    list(list(rule = exceedances(5)), list(h = 60), "list"),
    list(list(rule = exceedances(1)), list(h = 25), "generator"),
    list(list(rule = exceedances(10), max_samples = 50),
         list(max_samples = 10000), "generator"),
    list(list(tol = 1e-3, alternative = "two.sided", ties = "include"),
         list(tol = 1e-5), "generator")
  )
  for (i in seq_along(cases)) {
    first <- cases[[i]][[1]]
    more <- cases[[i]][[2]]
    samples <- if (cases[[i]][[3]] == "list") perms else case$gen
    calls <- 0L
    stat <- function(l) {
      calls <<- calls + 1L
      case$stat(l)
    }
    set.seed(100 + i)
    old <- do.call(seq_pvalue, c(list(samples, stat, case$observed), first))
    runif(3)  # whatever is drawn in between, the run goes on from its own stream
    before <- calls
    # A run its rule stopped has nothing to do with the same tolerance.
    nothing <- FALSE
    got <- withCallingHandlers(do.call(update, c(list(old), more)),
                               molvane_nothing_message = function(m) {
                                 nothing <<- TRUE
                                 invokeRestart("muffleMessage")
                               })
    expect_identical(nothing, identical(first, more) && old$early_stop, label = sprintf("case %d", i))
    after_update <- .Random.seed
    set.seed(100 + i)
    settings <- utils::modifyList(first, more)
    # A larger `h` for update() is the fresh run's exceedances(h).
    if (!is.null(settings$h)) {
      settings$rule <- exceedances(settings$h)
      settings$h <- NULL
    }
    want <- do.call(seq_pvalue, c(list(samples, case$stat, case$observed),
                                  settings))
    label <- sprintf("case %d", i)
    expect_identical(fields_of(got, continued_fields),
                     fields_of(want, continued_fields), label = label)
    expect_identical(calls - before, got$evaluations - old$evaluations,
                     label = label)
    expect_identical(after_update, .Random.seed, label = label)
  }
})

test_that("a longer list continues a run that ran out of sets", {
  case <- sleep_case()
  set.seed(2)
  perms <- replicate(8000, case$gen(), simplify = FALSE)
  short <- seq_pvalue(perms[1:500], case$stat, case$observed, tol = 1e-5)
  expect_false(short$early_stop)
  got <- update(short, samples = perms)
  want <- seq_pvalue(perms, case$stat, case$observed, tol = 1e-5)
  expect_identical(fields_of(got, setdiff(continued_fields, "n_samples")),
                   fields_of(want, setdiff(continued_fields, "n_samples")))
})

test_that("a parallel run continues from its own streams", {
  skip_if_not_installed("future")
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  case <- sleep_case()
  set.seed(3)
  first <- seq_pvalue(case$gen, case$stat, case$observed, tol = 1e-3,
                      parallel = TRUE)
  got <- update(first, tol = 1e-5)
  set.seed(3)
  want <- seq_pvalue(case$gen, case$stat, case$observed, tol = 1e-5,
                     parallel = TRUE)
  expect_identical(fields_of(got, continued_fields),
                   fields_of(want, continued_fields))
})

test_that("a saved result holds no sets, and a list's run goes on with them given again", {
  case <- sleep_case()
  set.seed(5)
  perms <- replicate(6000, case$gen(), simplify = FALSE)
  # A statistic as small as one made at top level: a closure made here would
  # carry the test's environments and source references along.
  case$stat <- utils::removeSource(local(function(l) mean(x[l]) - mean(x[!l]),
                                         list2env(list(x = sleep$extra),
                                                  parent = globalenv())))
  res <- seq_pvalue(perms, case$stat, case$observed, tol = 1e-3)
  # About the size of its statistics, not of the 6000 sets.
  size <- length(serialize(res, NULL))
  expect_lt(size, 8 * res$evaluations + 20000)
  expect_lt(size, length(serialize(perms, NULL)) / 10)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  saveRDS(res, path)
  saved <- readRDS(path)
  # The run remembered for last_run() goes on as it is; a saved one needs
  # its sets.
  want <- seq_pvalue(perms, case$stat, case$observed, tol = 1e-5)
  fields <- c("p.value", "p_estimate", "p_interval", "null_distribution",
              "evaluations", "exceedances", "early_stop")
  expect_identical(fields_of(update(last_run(), tol = 1e-6), fields),
                   fields_of(seq_pvalue(perms, case$stat, case$observed,
                                        tol = 1e-6), fields))
  err <- tryCatch(update(saved, tol = 1e-5), error = identity)
  expect_s3_class(err, "molvane_argument_error")
  expect_match(conditionMessage(err), "^`samples` must be given to continue a run on a list")
  expect_identical(fields_of(update(saved, tol = 1e-5, samples = perms), fields),
                   fields_of(want, fields))
  # Nor do the results of the other rules and sides, of one hypothesis or
  # many: a rule keeps nothing of the call that made it.
  big <- lapply(seq_len(200), function(i) rnorm(5000))
  mean_of <- utils::removeSource(local(function(x) mean(x), globalenv()))
  both <- utils::removeSource(local(function(x) c(mean(x), stats::sd(x) - 1), globalenv()))
  for (alternative in c("greater", "two.sided")) for (rule in c("decision", "buckets", "exceedances")) {
    label <- paste(alternative, rule)
    one <- seq_pvalue(big, mean_of, 0, alternative = alternative, rule = rule)
    many <- seq_pvalue(big, both, c(0, 0), alternative = alternative, rule = rule)
    expect_lt(length(serialize(one, NULL)), 1e6, label = label)
    expect_lt(length(serialize(many, NULL)), 1e6, label = label)
  }
})

test_that("update() with nothing to do says so and returns the run as it was", {
  case <- sleep_case()
  set.seed(6)
  stopped <- seq_pvalue(case$gen, case$stat, case$observed)
  expect_true(stopped$early_stop)
  expect_message(same <- update(stopped, max_samples = 1e6), class = "molvane_nothing_message")
  expect_identical(same, stopped)
  by_h <- seq_pvalue(case$gen, case$stat, case$observed, rule = exceedances(3))
  expect_message(update(by_h, h = 3), "a larger `h` goes on", class = "molvane_nothing_message")
  expect_no_message(longer <- update(by_h, h = 4))
  expect_identical(longer$exceedances, 4L)
})

test_that("a result holds none of its functions, and one read back is given them", {
  x <- sleep$extra
  g <- sleep$group == "2"
  stat <- function(l) mean(x[l]) - mean(x[!l])
  make_run <- function() {
    big <- rnorm(1e6)   # the frame the statistic and the generator close over
    seq_pvalue(function() sample(g), function(l) mean(x[l]) - mean(x[!l]), 0.5, tol = 1e-3)
  }
  set.seed(3)
  res <- make_run()
  expect_lt(length(serialize(res, NULL)), 1e6)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  saveRDS(res, path)
  fields <- c("p.value", "null_distribution", "evaluations", "exceedances", "early_stop")
  # In the session that made it, the run's functions are at hand.
  longer <- update(res, tol = 1e-4)
  # Once no result of the run is left here, a result read back is given
  # them, each named.
  rm(res)
  seq_pvalue(list(1, 2), function(v) v, 0, tol = 0)
  invisible(gc())
  saved <- readRDS(path)
  expect_error(update(saved, tol = 1e-4), "^`statistic` must be given",
               class = "molvane_argument_error")
  expect_error(update(saved, tol = 1e-4, statistic = stat), "^`samples` must be given",
               class = "molvane_argument_error")
  expect_error(update(saved, tol = 1e-4, statistic = 1), "must be a function",
               class = "molvane_argument_error")
  again <- update(saved, tol = 1e-4, statistic = stat, samples = function() sample(g))
  expect_identical(fields_of(again, fields), fields_of(longer, fields))
})

test_that("update() refuses a result edited since its run made it", {
  S <- sleep_case()
  set.seed(7)
  res <- seq_pvalue(S$gen, S$stat, S$observed, rule = tolerance(1e-3))
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  saveRDS(res, path)
  # Read back untouched, it goes on.
  expect_s3_class(update(readRDS(path), rule = tolerance(1e-4)), "seq_pvalue")
  edits <- list(
    `a statistic changed` = function(r) {
      r$null_distribution[[1]] <- r$null_distribution[[1]] + 1
      r
    },
    `statistics dropped` = function(r) {
      r$null_distribution <- r$null_distribution[-1]
      r
    },
    `a garbage seed` = function(r) {
      attr(r, "run")$state$seed <- 1:3
      r
    },
    `the class of many hypotheses` = function(r) {
      class(r) <- c("seq_pvalue_many", class(r))
      r
    })
  for (name in names(edits)) {
    edited <- edits[[name]](readRDS(path))
    err <- expect_error(update(edited, rule = tolerance(1e-4)), "is not the result its run made",
                        class = "molvane_argument_error", label = name)
    expect_identical(err$argument, "object")
  }
})

test_that("a result holds no function, whatever its side and form", {
  # Anything in a list, or an attribute, found in depth; the run's key, an
  # empty environment that keeps the run's functions at hand in this
  # session while a result of it lives, aside.
  closures <- function(x) {
    if (is.environment(x) && identical(ls(x, all.names = TRUE), "id")) return(FALSE)
    found <- is.function(x) || is.environment(x)
    if (is.list(x)) found <- found || any(vapply(x, closures, NA))
    for (a in setdiff(names(attributes(x)), "names")) found <- found || closures(attr(x, a))
    found
  }
  S <- sleep_case()
  s <- many_study()
  for (side in c("greater", "less", "two.sided")) {
    set.seed(6)
    runs <- list(
      one = seq_pvalue(S$gen, S$stat, S$observed, alternative = side, tol = 1e-2),
      `observed -Inf` = seq_pvalue(S$gen, S$stat, -Inf, alternative = side, tol = 1e-2),
      many = seq_pvalue(s$splits, s$stat, s$observed, alternative = side))
    for (name in names(runs)) expect_false(closures(runs[[name]]), label = paste(side, name))
  }
})

test_that("update() refuses a statistic or generator other than the run's", {
  S <- sleep_case()
  set.seed(4)
  res <- seq_pvalue(S$gen, S$stat, S$observed, tol = 1e-3)
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path), add = TRUE)
  saveRDS(res, path)
  saved <- readRDS(path)
  other_stat <- function(l) -S$stat(l) + 100
  other_gen <- function() rep(TRUE, 20)
  # In the session and read back alike: another's code is refused, naming
  # the argument; the run's own, or its code again, goes on.
  for (object in list(res, saved)) {
    cases <- list(list(list(statistic = other_stat), "statistic"),
                  list(list(samples = other_gen, statistic = S$stat), "samples"),
                  list(list(statistic = function(l) mean(S$x[l])), "statistic"))
    for (case in cases) {
      err <- expect_error(do.call(update, c(list(object, tol = 1e-4), case[[1]])),
                          class = "molvane_argument_error")
      expect_identical(err$argument, case[[2]])
      expect_match(conditionMessage(err), "must be the (statistic|generator) the run used")
    }
  }
  set.seed(4)
  fresh <- seq_pvalue(S$gen, S$stat, S$observed, tol = 1e-4)
  x <- S$x
  g <- S$g
  again <- update(saved, tol = 1e-4, statistic = function(l) mean(x[l]) - mean(x[!l]),
                  samples = function() sample(g))
  expect_identical(fields_of(again, run_fields), fields_of(fresh, run_fields))
  # Many hypotheses keep the same guard.
  L <- list(x = matrix(rnorm(40), 20), g = S$g)
  stats2 <- function(l) colMeans(L$x[l, ]) - colMeans(L$x[!l, ])
  many <- seq_pvalue(as.list(replicate(200, sample(S$g), simplify = FALSE)), stats2,
                     stats2(S$g))
  err <- expect_error(update(many, statistic = function(l) -stats2(l)),
                      class = "molvane_argument_error")
  expect_identical(err$argument, "statistic")
})

test_that("update() goes on with more sets from the counts held", {
  s <- many_study()
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "p.value")
  # The exceedance rule stops each hypothesis set by set: a continued run
  # is the fresh run with the larger max_samples.
  set.seed(6)
  short <- seq_pvalue(gen, s$stat, s$observed, rule = exceedances(40),
                      max_samples = 500)
  longer <- update(short, max_samples = 5000)
  set.seed(6)
  fresh <- seq_pvalue(gen, s$stat, s$observed, rule = exceedances(40),
                      max_samples = 5000)
  expect_false(all(short$early_stop))
  expect_identical(unclass(longer)[fields], unclass(fresh)[fields])
  # The decision keeps what it settled and settles the rest.
  set.seed(4)
  undecided <- seq_pvalue(gen, s$stat, s$observed, ties = "include", max_samples = 100,
                          rule = decision())
  decided <- update(undecided, max_samples = 1e5)
  settled <- undecided$decision != "undecided"
  expect_identical(decided$decision[settled], undecided$decision[settled])
  exact <- rowMeans(s$all >= s$observed)
  expect_identical(unname(decided$decision == "rejected"), stats::p.adjust(exact, "BH") <= 0.05)
  # A list's run takes its list again, at least as long.
  on_list <- seq_pvalue(s$splits[1:30], s$stat, s$observed, rule = exceedances(1000))
  all <- update(on_list, samples = s$splits)
  expect_identical(unname(all$counted), rep(70L, 4))
  expect_error(update(on_list), class = "molvane_argument_error")
  expect_error(update(on_list, samples = s$splits[1:10]), class = "molvane_argument_error")
  expect_error(update(short, max_samples = 10), class = "molvane_argument_error")
})

test_that("discoveries run out of sets keep going with update() as a fresh run would", {
  L <- many_long()
  gen_stat <- function(l) L$stat(l)
  gen <- function() sample(rep(c(TRUE, FALSE), each = 5))
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "p.value", "decision")
  set.seed(11)
  short <- seq_pvalue(gen, gen_stat, L$observed, alternative = L$alternatives, max_samples = 150,
                      rule = discoveries(h = 10))
  expect_false(all(short$early_stop))
  # Where the sets ran out, a hypothesis still running has its (b + 1) / (k + 1).
  open <- !short$early_stop
  sides <- ifelse(L$alternatives == "two.sided", 2, 1)[open]
  expect_identical(unname(short$p.value[open]),
                   unname(pmin(1, sides * (short$exceedances[open] + 1) / (short$counted[open] + 1))))
  longer <- update(short, max_samples = 3000)
  set.seed(11)
  fresh <- seq_pvalue(gen, gen_stat, L$observed, alternative = L$alternatives, max_samples = 3000,
                      rule = discoveries(h = 10))
  expect_identical(unclass(longer)[fields], unclass(fresh)[fields])
})
