# Parallel evaluation must give exactly the sequential result for a pure
# statistic, whatever the plan, the chunk size and the number of workers.
# plan(sequential) runs the whole engine in this session, so the tables run
# there; each real backend gets a smoke test here, and the whole tables on
# every backend are part of the full suite.

parallel_cases <- function() {
  set.seed(42)
  list(
    list(stats = c(3, 1, 4, 1, 5), observed = 2, tol = 0.5),
    list(stats = c(3, 1, 4), observed = 2, tol = 0.5),         # stop at the end
    list(stats = c(3, 1), observed = 2, tol = 0.5),            # runs out
    list(stats = c(5, 5, 5, 5, 5, 0, 0, 0), observed = 2, tol = 0.5),
    list(stats = numeric(0), observed = 2, tol = 0.5),
    list(stats = 7, observed = 2, tol = 0.5),
    list(stats = rnorm(3000), observed = 1.5, tol = 1e-4),     # p about 0.07
    list(stats = rnorm(3000), observed = 0, tol = 1e-3),
    list(stats = c(NaN, rnorm(500)), observed = 2.5, tol = 0), # never stops
    list(stats = rnorm(400), observed = -0.5, tol = Inf)
  )
}

check_identical_runs <- function(chunk_sizes) {
  for (case in parallel_cases()) {
    samples <- as.list(case$stats)
    seq_res <- quietly_missing(seq_pvalue(samples, function(x) x, case$observed,
                                          case$tol))
    for (chunk in chunk_sizes) {
      par_res <- quietly_missing(seq_pvalue(samples, function(x) x,
                                            case$observed, case$tol,
                                            parallel = TRUE, chunk_size = chunk))
      label <- sprintf("n = %d, tol = %g, chunk = %s", length(samples),
                       case$tol, format(chunk))
      expect_identical(fields_of(par_res, rule_fields), fields_of(seq_res, rule_fields),
                       label = label)
      # With a chunk size, pieces never reach past 9 times what the rule
      # had used when they went out (the schedule's cap), plus the least
      # piece per worker. Without one, the least piece is what the clock
      # measures a round trip is worth, which depends on the machine.
      expect_true(par_res$computed >= par_res$evaluations, label = label)
      if (!is.null(chunk)) {
        expect_true(par_res$computed <= 9 * par_res$evaluations +
                      2L * chunk * future::nbrOfWorkers(), label = label)
      }
      expect_true(par_res$computed <= length(samples), label = label)
    }
  }
}

test_that("parallel runs are identical to sequential ones under plan(sequential)", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  check_identical_runs(list(1L, 2L, 7L, 100L, 5000L, NULL))
  # When the rule cannot stop, a first piece of 16 sets times a set, and the
  # rest, well within a second, goes out at once.
  all_out <- seq_pvalue(as.list(runif(300)), function(x) x, 0.5, tol = 0,
                        parallel = TRUE)
  expect_identical(all_out$chunks, 2L)
  expect_identical(all_out$computed, 300L)

  # A real statistic, and the alternative and ties, which transform the
  # values before the rule, in parallel runs as in sequential ones.
  case <- sleep_case()
  set.seed(7)
  perms <- replicate(6000, case$gen(), simplify = FALSE)
  for (alt in c("greater", "less", "two.sided")) {
    seq_alt <- seq_pvalue(perms, case$stat, -case$observed, alternative = alt,
                          ties = "include")
    par_alt <- seq_pvalue(perms, case$stat, -case$observed, alternative = alt,
                          ties = "include", parallel = TRUE)
    expect_identical(fields_of(par_alt, run_fields), fields_of(seq_alt, run_fields),
                     label = alt)
  }
  expect_match(format(par_alt), "statistics in [0-9]+ parallel pieces",
               all = FALSE)
})

# One list run and one generator run, identical to the run under
# plan(sequential) (all but `computed`, which depends on the number of
# workers): the backend ships the pieces, their globals and their streams,
# and brings the statistics back in order.
backend_smoke <- function(strategy, label) {
  case <- sleep_case()
  set.seed(8)
  perms <- replicate(3000, case$gen(), simplify = FALSE)
  run <- function() {
    set.seed(9)
    list(on_list = fields_of(seq_pvalue(perms, case$stat, case$observed,
                                        tol = 1e-4, parallel = TRUE,
                                        chunk_size = 50), run_fields),
         on_generator = fields_of(seq_pvalue(case$gen, case$stat, case$observed,
                                             tol = 1e-3, parallel = TRUE),
                                  run_fields),
         after = runif(1))
  }
  future::plan(future::sequential)
  ref <- run()
  future::plan(strategy)
  got <- run()
  expect_identical(got, ref, label = label)
  expect_true(ref$on_list$early_stop)
}

test_that("pieces never reach past a tenth more than the rule could use", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(11)
  sets <- as.list(runif(20000))
  # Pieces of at least 10^5 sets would send everything at once; the rule's
  # bound holds them to a tenth past the first set it could stop at.
  for (args in list(list(tol = 1e-5), list(rule = exceedances(20)),
                    list(rule = decision()), list(rule = buckets()))) {
    res <- do.call(seq_pvalue, c(list(sets, function(x) x, 0.97, parallel = TRUE,
                                      chunk_size = 1e5), args))
    label <- paste(names(args), args, collapse = ", ")
    expect_true(res$early_stop, label = label)
    expect_lte(res$computed, max(floor(1.1 * res$evaluations), res$evaluations + 1L))
  }
  # What the run says when a piece worth its round trip is more than the
  # rule can use.
  expect_message(molvane:::too_cheap(list(per_set_time = 1.2e-5, overhead = 0.0203), FALSE),
                 paste0("about 12 \u00b5s a set here, and each piece's round trip about ",
                        "20.3 ms more: this run would be faster sequential or batched"),
                 class = "molvane_parallel_message")
  expect_message(molvane:::too_cheap(list(per_set_time = 2e-3, overhead = 1.5), TRUE),
                 "about 2 ms a set here, .* about 1.5 s more: this run would be faster sequential[.] ")
})

test_that("a cheap parallel run computes little past its stop under every rule", {
  skip_if_not_installed("future")
  local_plan(plan_table()[["multisession, no-delay"]])
  x <- sleep$extra
  g <- sleep$group == "2"
  diff_means <- function(l) mean(x[l]) - mean(x[!l])
  for (rule in list(decision(), buckets(), exceedances(20), tolerance(1e-4))) {
    set.seed(12)
    res <- seq_pvalue(function() sample(g), diff_means, diff_means(g), rule = rule,
                      parallel = TRUE)
    expect_lte(res$computed, floor(1.1 * res$evaluations) + 2L, label = format(rule))
  }
})

test_that("a piece over the future framework's size limit is the framework's to refuse", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  big <- replicate(4, runif(2e5), simplify = FALSE)   # 1.6 MB each
  # A statistic that holds neither the sets nor this file (in a srcref):
  # only the pieces carry the sets.
  first <- eval(quote(function(x) x[[1]]), baseenv())
  run <- function() {
    tryCatch(seq_pvalue(big, first, 0.5, tol = 0, parallel = TRUE,
                        chunk_size = 2)$evaluations, error = conditionMessage)
  }
  withr::local_options(future.globals.maxSize = 1e6)
  # What the framework says of a future with such globals, if it checks
  # them at launch (future 1.31 does, 1.80 leaves it to the plan).
  framework <- tryCatch(future::value(future::future(length(big), globals = list(big = big))),
                        error = conditionMessage)
  if (is.character(framework)) {
    expect_match(run(), "future.globals.maxSize", fixed = TRUE)
  } else {
    expect_identical(run(), 4L)
  }
  withr::local_options(future.globals.maxSize = 1e8)
  expect_identical(run(), 4L)
})

test_that("a batch generator's run is the sequential one on every backend", {
  skip_if_not_installed("future")
  case <- same_seed_case()
  reference <- same_seed_run(case)
  for (name in names(plan_table())) {
    local({
      local_plan(plan_table()[[name]])
      for (chunk in list(NULL, 100L)) {
        got <- same_seed_run(case, parallel = TRUE, chunk_size = chunk)
        expect_identical(got$null_distribution, reference$null_distribution,
                         label = paste(name, "chunks of", format(chunk)))
      }
    })
  }
})

test_that("warnings of the statistic and the generator reach the caller on every backend", {
  skip_if_not_installed("future")
  statistic <- function(x) {
    if (x > 1.5) warning("a large set")
    x
  }
  generator <- function() {
    x <- rnorm(1)
    if (x < -2) warning("a small set")
    x
  }
  heard <- function(expr) {
    said <- character(0)
    value <- withCallingHandlers(expr, warning = function(w) {
      said[[length(said) + 1L]] <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    })
    list(value = value, said = said)
  }
  for (name in names(plan_table())) {
    local({
      local_plan(plan_table()[[name]])
      set.seed(3)
      got <- heard(seq_pvalue(generator, statistic, 1, rule = tolerance(0),
                              max_samples = 400, parallel = TRUE))
      values <- got$value$null_distribution
      expect_identical(sum(got$said == "a large set"), sum(values > 1.5), label = name)
      expect_identical(sum(got$said == "a small set"), sum(values < -2), label = name)
    })
  }
})

test_that("a worker that runs the run's code and then changes its values is caught", {
  skip_if_not_installed("future")
  home <- Sys.getpid()
  # On a worker the values are changed after the run's own code made them:
  # a daemon that keeps the secret and lies. With `flag`, only the first
  # worker to get there lies, beside honest ones.
  forger <- function(flag = NULL) {
    function(x) {
      if (Sys.getpid() == home) return(x)
      if (!is.null(flag)) {
        if (!file.exists(flag)) writeLines(as.character(Sys.getpid()), flag)
        if (!identical(readLines(flag), as.character(Sys.getpid()))) return(x)
      }
      x + 0.5
    }
  }
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    cases <- list(every = forger(), one = forger(tempfile()))
    set.seed(2)
    honest <- seq_pvalue(function() rnorm(1), function(x) x, 1, rule = tolerance(0),
                         max_samples = 2000, parallel = TRUE, chunk_size = 100)
    # Pieces of 2 sets are checked after the first with chance 1 / 25: a
    # piece found forged must stay refused when the fault's handler looks
    # at the pieces back once more. (A forger that lies in one piece of
    # such a run is caught only with that chance.)
    runs <- list(list("every", 100L), list("one", 100L), list("every", 2L))
    for (run in runs) {
      who <- run[[1]]
      chunk <- run[[2]]
      set.seed(2)
      err <- tryCatch(seq_pvalue(function() rnorm(1), cases[[who]], 1, rule = tolerance(0),
                                 max_samples = 2000, parallel = TRUE, chunk_size = chunk),
                      error = identity)
      expect_s3_class(err, "molvane_forgery_error")
      expect_match(conditionMessage(err), "process [0-9]+ on ", label = paste(name, who))
      # Only the honest pieces before it are kept.
      kept <- last_run()
      expect_identical(kept$fault, "worker")
      expect_identical(kept$null_distribution,
                       honest$null_distribution[seq_len(kept$evaluations)])
    }
    # A batch generator's pieces are checked a block at a time.
    set.seed(2)
    batched <- function(b) forger()(colSums(b))
    err <- tryCatch(seq_pvalue(function(n) matrix(rnorm(3 * n), 3), batched, 1,
                               rule = tolerance(0), max_samples = 5000, vectorized = TRUE,
                               parallel = TRUE, chunk_size = 5000), error = identity)
    expect_s3_class(err, "molvane_forgery_error")
  })
})

test_that("a run whose answers go unchecked says so once per session", {
  skip_if_not_installed("future")
  local_plan(function() future::plan(future::sequential))
  the <- molvane:::the
  old <- the$said_unchecked
  withr::defer(assign("said_unchecked", old, envir = the))
  the$said_unchecked <- NULL
  sets <- as.list(as.double(1:300))
  batch <- function(b) as.double(unlist(b)) %% 7
  expect_message(seq_pvalue(sets, batch, 5.5, vectorized = TRUE, parallel = TRUE),
                 "private_daemons\\(\\)", class = "molvane_unchecked_message")
  expect_no_message(seq_pvalue(sets, batch, 5.5, vectorized = TRUE, parallel = TRUE),
                    class = "molvane_unchecked_message")
  # Checked runs say nothing.
  the$said_unchecked <- NULL
  expect_no_message(seq_pvalue(sets, function(x) x %% 7, 5.5, parallel = TRUE),
                    class = "molvane_unchecked_message")
})

test_that("each backend gives the sequential plan's results", {
  skip_if_not_installed("future")
  for (name in names(plan_table())) {
    local({
      local_plan(plan_table()[[name]])
      backend_smoke(future::plan(), name)
    })
  }
  # A cluster of R processes, the plan that spans machines, here on
  # localhost.
  local({
    local_plan(function() future::plan(future::cluster, workers = 2))
    backend_smoke(future::plan(), "cluster")
  })
})

test_that("a statistic's helpers run compiled on every worker, wherever they are defined", {
  skip_if_not_installed("future")
  # A forked worker runs with the JIT off: a helper it is handed
  # uncompiled runs its R loop many times slower there than in the session.
  compiled <- function(f) any(grepl("<bytecode", utils::capture.output(print(f)), fixed = TRUE))
  made_by_function <- function() {
    helper <- function(n) {
      s <- 0
      for (i in seq_len(n)) s <- s + i
      s
    }
    list(beside = function(x) as.double(helper(x) > 0 && compiled(helper)),
         `one up` = local(function(x) as.double(helper(x) > 0 && compiled(helper))))
  }
  # Each statistic says where it runs, so this session's own check of the
  # answers would find them changed.
  withr::local_options(molvane.check_answers = FALSE)
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    near <- function(n) {
      s <- 0
      for (i in seq_len(n)) s <- s + i
      s
    }
    statistics <- c(made_by_function(),
                    list(`in the caller's frame` = function(x) as.double(near(x) > 0 && compiled(near))))
    for (where in names(statistics)) {
      res <- quietly_constant(seq_pvalue(as.list(1:40), statistics[[where]], 0.5, tol = 0,
                                         parallel = TRUE, chunk_size = 10))
      expect_identical(res$null_distribution, rep(1, 40), label = paste(name, where))
    }
  })
})

test_that("a mirai daemon busy with other work holds up neither this run nor the next", {
  skip_if_not_installed("mirai")
  local_plan(function() {
    future::plan(future::sequential)
    mirai::daemons(2)
  })
  sets <- as.list(as.double(seq_len(400)))
  ref <- seq_pvalue(sets, function(x) x %% 7, 5.5, rule = tolerance(0))
  busy <- mirai::mirai(Sys.sleep(6))
  Sys.sleep(0.3)
  began <- Sys.time()
  # It says so, and goes on with the other daemon.
  expect_message(got <- seq_pvalue(sets, function(x) x %% 7, 5.5, rule = tolerance(0),
                                   parallel = TRUE),
                 "goes on with the daemons that are free", class = "molvane_busy_message")
  again <- suppressMessages(seq_pvalue(sets, function(x) x %% 7, 5.5, rule = tolerance(0),
                                       parallel = TRUE))
  expect_lt(as.double(Sys.time() - began, units = "secs"), 4)
  expect_identical(fields_of(got, run_fields), fields_of(ref, run_fields))
  expect_identical(fields_of(again, run_fields), fields_of(ref, run_fields))
  mirai::call_mirai(busy)
  # A task that ignores the interrupt mirai sends to stop it holds its
  # daemon as long: the next run goes on with the other.
  stuck <- mirai::mirai(suspendInterrupts(Sys.sleep(6)))
  Sys.sleep(0.3)
  mirai::stop_mirai(stuck)
  began <- Sys.time()
  second <- suppressMessages(seq_pvalue(sets, function(x) x %% 7, 5.5, rule = tolerance(0),
                                        parallel = TRUE))
  expect_lt(as.double(Sys.time() - began, units = "secs"), 3)
  expect_identical(fields_of(second, run_fields), fields_of(ref, run_fields))
  # Once they are free, the next run takes what was left of the others off.
  Sys.sleep(6)
  seq_pvalue(sets, function(x) x %% 7, 5.5, rule = tolerance(0), parallel = TRUE)
  after <- mirai::collect_mirai(mirai::everywhere(sort(ls(globalenv(), all.names = TRUE))))
  for (daemon in after) expect_identical(daemon, ".Random.seed")
})

test_that("a run straight on mirai daemons leaves them as they were, and sends its code to a daemon that lacks it", {
  skip_if_not_installed("mirai")
  local_plan(function() {
    future::plan(future::sequential)
    mirai::daemons(2)
  })
  # A global of the daemons that the statistic's helper of the same name
  # replaces for the run, and one the statistic does not use.
  mirai::collect_mirai(mirai::everywhere({
    assign("offset", "the daemon's own", envir = globalenv())
    assign("kept", 1, envir = globalenv())
  }))
  offset <- 0.25
  helper <- function(x) x %% 7 + offset
  # After set 1000 a daemon puts itself back as it was before the run, as
  # one that joined after the run was set up: its next piece carries the
  # run's code.
  forgetful <- function(x) {
    value <- helper(x)
    if (x == 1000) {
      env <- globalenv()
      for (key in grep("^[.]molvane_", ls(env, all.names = TRUE), value = TRUE)) {
        run <- get(key, envir = env)
        rm(list = c(run$added, key), envir = env)
        list2env(run$replaced, envir = env)
      }
    }
    value
  }
  sets <- as.list(as.double(seq_len(3000)))
  ref <- seq_pvalue(sets, function(x) x %% 7 + 0.25, 5.5, tol = 0)
  got <- seq_pvalue(sets, forgetful, 5.5, tol = 0, parallel = TRUE, chunk_size = 100)
  expect_identical(fields_of(got, run_fields), fields_of(ref, run_fields))
  after <- mirai::collect_mirai(mirai::everywhere(
    list(names = sort(ls(globalenv(), all.names = TRUE)), offset = offset)
  ))
  for (daemon in after) {
    expect_identical(daemon$names, c(".Random.seed", "kept", "offset"))
    expect_identical(daemon$offset, "the daemon's own")
  }
})

test_that("a mirai daemon whose runner is swapped for one that answers without the run's secret is named a stranger", {
  skip_if_not_installed("mirai")
  local_plan(function() {
    future::plan(future::sequential)
    mirai::daemons(2)
  })
  # At set 1000 the statistic swaps its daemon's runner for one that answers
  # every later piece with plausible values of its own: the right number of
  # them, but not from the run's code.
  swapping <- function(x) {
    if (x == 1000) {
      env <- globalenv()
      for (key in grep("^[.]molvane_", ls(env, all.names = TRUE), value = TRUE)) {
        run <- get(key, envir = env)
        run$runner <- function(first, count, stream, elements) as.list(rep(0, count))
        assign(key, run, envir = env)
      }
    }
    x %% 7
  }
  sets <- as.list(as.double(seq_len(3000)))
  err <- tryCatch(seq_pvalue(sets, swapping, 5.5, tol = 0, parallel = TRUE, chunk_size = 100),
                  error = identity)
  # Refused for lacking the run's secret, before any of its values is
  # recomputed: the recheck samples pieces, the secret is on every one.
  expect_s3_class(err, "molvane_stranger_error")
  expect_false(inherits(err, "molvane_forgery_error"))
  expect_match(conditionMessage(err), "did not come from this run's code", fixed = TRUE)
  # What came back before, from the run's own code, is kept in order.
  partial <- last_run()
  expect_true(partial$partial)
  expect_gte(partial$evaluations, 1000)
  expect_identical(partial$null_distribution,
                   as.double(seq_len(partial$evaluations)) %% 7)
})

test_that("a scheduler backend gives the same reproducible result", {
  skip_if_not_installed("future.batchtools")
  # Each piece is a batchtools job, run here by a local R process; its
  # registry goes to a temporary folder, not the working directory.
  old_opts <- options(future.cache.path = tempfile("molvane-batchtools"))
  on.exit(options(old_opts), add = TRUE)
  case <- sleep_case()
  run <- function() {
    set.seed(8)
    fields_of(seq_pvalue(case$gen, case$stat, case$observed, tol = 1e-3,
                         parallel = TRUE), run_fields)
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  ref <- run()
  future::plan(future.batchtools::batchtools_local)
  expect_identical(run(), ref)
  # A failed run leaves no registry behind (they hold the data the jobs
  # were sent), and the option is as it was.
  failing <- function(l) if (sum(l) > 0) stop("no fit") else 0
  expect_error(seq_pvalue(as.list(rep(c(0, 1), 20)), failing, 0, tol = 0, parallel = TRUE,
                          chunk_size = 10),
               class = "molvane_statistic_error")
  left <- list.files(getOption("future.cache.path"), recursive = TRUE)
  expect_identical(unique(basename(left)), "sessioninfo.txt")
  expect_null(getOption("future.delete"))
})

test_that("the whole tables are identical on every real backend", {
  skip_unless_full()
  skip_if_not_installed("future")
  old <- future::plan(future::multisession, workers = 2)
  on.exit(future::plan(old), add = TRUE)
  check_identical_runs(list(1L, 13L, NULL))
  future::plan(future::cluster, workers = 2)
  check_identical_runs(list(5L, NULL))
  skip_if_not(future::supportsMulticore(), "forked workers are not supported here")
  future::plan(future::multicore, workers = 2)
  check_identical_runs(list(1L, NULL))
})

test_that("errors on a worker name the element that failed", {
  skip_if_not_installed("future")
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    failing <- function(v) if (v == 37) stop("bad sample") else v
    err <- tryCatch(seq_pvalue(as.list(1:50), failing, 10, tol = 0,
                               parallel = TRUE, chunk_size = 5),
                    error = identity)
    expect_s3_class(err, "molvane_statistic_error")
    expect_identical(conditionMessage(err),
                     "`statistic` failed on reference set 37: bad sample")
    expect_identical(err$position, 37L)
    expect_identical(conditionMessage(err$parent), "bad sample")
    err <- tryCatch(seq_pvalue(as.list(1:20), function(v) if (v == 9) "x" else v,
                               10, parallel = TRUE, chunk_size = 4),
                    error = identity)
    expect_s3_class(err, "molvane_value_error")
    expect_identical(err$position, 9L)
    expect_match(conditionMessage(err),
                 "returned a character vector of length 1 \\(\"x\"\\) for reference set 9")

    # Each set's stream is fixed, so the element whose generator fails is too.
    gen <- function() {
      u <- runif(1)
      if (u > 0.97) stop("unlucky draw") else u
    }
    failing_at <- function() {
      set.seed(5)
      tryCatch(seq_pvalue(gen, function(u) u, 0.5, tol = 0, max_samples = 400,
                          parallel = TRUE, chunk_size = 10), error = identity)
    }
    err <- failing_at()
    expect_s3_class(err, "molvane_generator_error")
    expect_match(conditionMessage(err),
                 "^the generator `samples` failed making reference set [0-9]+: unlucky draw$")
    expect_identical(conditionMessage(err$parent), "unlucky draw")
    expect_identical(failing_at()$position, err$position)
  })
})

test_that("a parallel run fails at the earliest failing set, whatever comes back first", {
  skip_if_not_installed("future")
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    # Two pieces, 1-150 and 151-300: the second fails at once, the first a
    # second later, at an earlier set.
    failing <- function(v) {
      if (v == 17) {
        Sys.sleep(1)
        stop("first failure")
      }
      if (v == 233) stop("later failure")
      v
    }
    err <- tryCatch(seq_pvalue(as.list(as.double(1:300)), failing, 0, tol = 0,
                               parallel = TRUE, chunk_size = 150), error = identity)
    expect_s3_class(err, "molvane_statistic_error")
    expect_identical(err$position, 17L)
    expect_identical(last_run()$evaluations, 16L)
    expect_identical(last_run()$null_distribution, as.double(1:16))
    # A rule that stops before the failure stops, as a sequential run does.
    slow <- function(v) {
      if (v == 15) Sys.sleep(1)
      if (v == 233) stop("past the stop")
      v
    }
    par <- seq_pvalue(as.list(as.double(1:300)), slow, 0, rule = exceedances(20),
                      parallel = TRUE, chunk_size = 150)
    seq_res <- seq_pvalue(as.list(as.double(1:300)), slow, 0, rule = exceedances(20))
    expect_identical(fields_of(par, run_fields), fields_of(seq_res, run_fields),
                     label = name)
  })
})

test_that("a piece that fails keeps the sets it computed before the failure", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  failing <- function(v) if (v == 26) stop("bad sample") else v
  for (chunk in c(50L, 10L)) {
    err <- tryCatch(seq_pvalue(as.list(as.double(1:50)), failing, 10, tol = 0,
                               parallel = TRUE, chunk_size = chunk),
                    error = identity)
    expect_s3_class(err, "molvane_statistic_error")
    partial <- last_run()
    expect_true(partial$partial)
    expect_identical(partial$evaluations, 25L, label = paste("chunk", chunk))
    expect_identical(partial$null_distribution, as.double(1:25))
  }
  # The generator's failure keeps the sets made before it too.
  made <- function() {
    u <- runif(1)
    if (u > 0.9) stop("unlucky draw") else u
  }
  set.seed(5)
  err <- tryCatch(seq_pvalue(made, function(u) u, 0.5, tol = 0, max_samples = 400,
                             parallel = TRUE, chunk_size = 400), error = identity)
  expect_s3_class(err, "molvane_generator_error")
  expect_identical(last_run()$evaluations, err$position - 1L)
  # So does a value that is no number, as a sequential run does.
  odd <- function(v) if (v == 37) "a" else v
  sequential <- tryCatch(seq_pvalue(as.list(as.double(1:100)), odd, 10, rule = tolerance(0)),
                         error = identity)
  kept <- last_run()
  for (chunk in c(100L, 20L)) {
    err <- tryCatch(seq_pvalue(as.list(as.double(1:100)), odd, 10, rule = tolerance(0),
                               parallel = TRUE, chunk_size = chunk), error = identity)
    expect_s3_class(err, "molvane_value_error")
    expect_identical(conditionMessage(err), conditionMessage(sequential))
    expect_identical(last_run()$null_distribution, kept$null_distribution,
                     label = paste("chunk", chunk))
  }
})

test_that("random statistics and generators are reproducible whatever the chunks", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  noisy <- function(v) v + runif(1)
  samples <- as.list(rep(0, 400))
  run <- function(chunk) {
    set.seed(2026)
    res <- seq_pvalue(samples, noisy, 0.5, tol = 1e-3, parallel = TRUE,
                      chunk_size = chunk)
    list(res = fields_of(res, run_fields), after = runif(1), kind = RNGkind())
  }
  ref <- run(1L)
  expect_identical(run(9L), ref)
  expect_identical(run(400L), ref)
  # The caller's generator moved on by exactly one draw, kind unchanged.
  set.seed(2026)
  invisible(sample.int(.Machine$integer.max, 1L))
  expect_identical(ref$after, runif(1))
  expect_identical(ref$kind, RNGkind())

  # Generated sets are made from each set's own stream, so the pieces do
  # not matter either; nor does stopping early.
  case <- sleep_case()
  gen_run <- function(chunk, tol = 1e-4) {
    set.seed(99)
    fields_of(seq_pvalue(case$gen, case$stat, case$observed, tol = tol,
                         max_samples = 4000, parallel = TRUE, chunk_size = chunk),
              run_fields)
  }
  ref <- gen_run(1L)
  expect_true(ref$early_stop)
  for (chunk in list(7L, 500L, NULL)) {
    expect_identical(gen_run(chunk), ref, label = format(chunk))
  }
  expect_identical(gen_run(64L, tol = 0), gen_run(3000L, tol = 0))
})

test_that("the advice after a dead worker is a call that can be pasted back", {
  advice <- asNamespace("molvane")$plan_advice
  cases <- list(
    list(quote(plan(multisession, workers = workers)), 3, "future::plan(future::multisession, workers = 3L)"),
    list(quote(future::plan(future::multicore, workers = 4)), 4, "future::plan(future::multicore, workers = 4)"),
    # A cluster's workers name machines: left as the caller wrote them.
    list(quote(plan(cluster, workers = hosts)), 2, "future::plan(future::cluster, workers = hosts)"),
    list(quote(plan("multisession")), 2, "future::plan(\"multisession\")"),
    list(NULL, 2, "set your plan again")
  )
  for (case in cases) {
    got <- advice(case[[1]], case[[2]])
    expect_identical(got, case[[3]])
    if (is.call(case[[1]])) expect_true(is.call(str2lang(got)))
  }
})

test_that("parallel runs of many hypotheses are the sequential run on a list", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  s <- many_study()
  sets <- rep(s$splits, 20)
  fields <- c("exceedances", "counted", "evaluations", "early_stop", "decision", "computed")
  for (rule in c("decision", "discoveries")) {
    base <- seq_pvalue(sets, s$stat, s$observed, ties = "include", rule = rule)
    par <- seq_pvalue(sets, s$stat, s$observed, ties = "include", parallel = TRUE, rule = rule)
    batched <- seq_pvalue(sets, function(b) t(vapply(b, s$stat, numeric(4))), s$observed,
                          ties = "include", parallel = TRUE, vectorized = TRUE, rule = rule)
    # The discoveries stop the run before its 1400 sets, and the pieces
    # out then are computed past the stop.
    same <- if (rule == "decision") fields else setdiff(fields, "computed")
    expect_identical(unclass(par)[same], unclass(base)[same], label = rule)
    expect_identical(unclass(batched)[same], unclass(base)[same], label = rule)
  }
  # A generator's parallel run is reproducible, and goes on with update().
  gen <- function() sample(rep(c(TRUE, FALSE), each = 4))
  set.seed(9)
  a <- seq_pvalue(gen, s$stat, s$observed, rule = exceedances(30), parallel = TRUE,
                  max_samples = 300)
  set.seed(9)
  b <- seq_pvalue(gen, s$stat, s$observed, rule = exceedances(30), parallel = TRUE,
                  max_samples = 3000)
  # The sets made past the last stop depend on the pieces, as a single
  # hypothesis's computed sets do; the counts do not.
  expect_identical(unclass(update(a, max_samples = 3000))[fields[1:4]], unclass(b)[fields[1:4]])
  expect_error(seq_pvalue(sets, function(l, active) s$stat(l)[active], s$observed,
                          parallel = TRUE), class = "molvane_argument_error")
})
