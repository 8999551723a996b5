# Nothing computed is lost: last_run() holds the most recent run, complete
# or cut short by an interrupt, an error or a dead worker, and update()
# continues a partial run to exactly the uninterrupted one.

test_that("last_run() holds the most recent complete run", {
  res <- seq_pvalue(list(3, 1, 4, 1, 5), function(x) x, 2, tol = 0)
  expect_identical(last_run(), res)
  expect_false(res$partial)
  none <- tryCatch(seq_pvalue(list(1, 2), function(x) NA, 0, tol = 0),
                   error = identity)
  expect_identical(last_run(), none$result)
})

test_that("a statistic's error stops the run unchanged, and the run so far is kept", {
  g <- sleep$group == "2"
  # A list run in chunks (tol = 0), a list run in the routine's slots
  # (tol = 0.001 allows no chunk), and a generator run.
  for (case in list(list("list", 0, 700L), list("list", 0.001, 30L),
                    list("generator", 0, 700L))) {
    calls <- 0L
    cond <- structure(class = c("my_error", "error", "condition"),
                      list(message = "model did not converge", call = NULL))
    stat <- function(l) {
      calls <<- calls + 1L
      if (calls == case[[3]]) stop(cond)
      sum(l[1:5])
    }
    set.seed(10)
    samples <- if (case[[1]] == "list") {
      replicate(1000, sample(g), simplify = FALSE)
    } else function() sample(g)
    caught <- tryCatch(seq_pvalue(samples, stat, 3, tol = case[[2]]),
                       error = identity)
    expect_identical(caught, cond)
    partial <- last_run()
    expect_true(partial$partial)
    expect_identical(partial$fault, "error")
    expect_identical(partial$evaluations, case[[3]] - 1L)
    expect_match(format(partial), sprintf("partial: +the run ended by an error after %d sets",
                                          case[[3]] - 1L), all = FALSE)
  }
})

test_that("an interrupted run is kept and update() continues it exactly", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  session <- child_session()
  on.exit(session$close(), add = TRUE)
  # tol = 0 evaluates in chunks; tol = 0.002 goes to the routine's slots at
  # once. Each run is interrupted about half-way.
  for (tol in c(0, 0.002)) {
    started <- tempfile()
    session$call(function(started, tol) {
      g <- sleep$group == "2"
      x <- sleep$extra
      slow <- function(l) {
        if (!file.exists(started)) file.create(started)
        Sys.sleep(0.004)
        mean(x[l]) - mean(x[!l])
      }
      set.seed(11)
      seq_pvalue(function() sample(g), slow, 0.3, tol = tol, max_samples = 400)
    }, list(started = started, tol = tol))
    interrupted <- interrupt_once_started(session, started, 0.5)
    expect_s3_class(interrupted$error$parent, "interrupt")
    got <- session$run(function(tol) {
      g <- sleep$group == "2"
      x <- sleep$extra
      stat <- function(l) mean(x[l]) - mean(x[!l])
      partial <- last_run()
      runif(7)  # draws in between do not matter
      continued <- update(partial)
      set.seed(11)
      fresh <- seq_pvalue(function() sample(g), stat, 0.3, tol = tol,
                          max_samples = 400)
      list(partial = partial, continued = continued, fresh = fresh)
    }, list(tol = tol))
    expect_true(got$partial$partial, label = paste("tol", tol))
    expect_identical(got$partial$fault, "interrupt")
    expect_gt(got$partial$evaluations, 0L)
    expect_lt(got$partial$evaluations, got$fresh$evaluations)
    expect_identical(fields_of(got$continued, run_fields),
                     fields_of(got$fresh, run_fields),
                     label = paste("tol", tol))
    expect_false(got$continued$partial)
  }
})

# The plan call each plan of the table is set by, as the advice after a
# dead worker gives it back.
# What a dead worker's message advises on each plan of the table, and the
# calls that give working workers again.
plan_calls <- c(
  `multisession, no-delay` = "future::plan(future::multisession, workers = 2)",
  multicore = "future::plan(future::multicore, workers = 2)",
  mirai = "future::plan(future.mirai::mirai_multisession, workers = 2)",
  `mirai through future` = "future::plan(future.mirai::mirai_multisession, workers = 2)"
)
dead_worker_advice <- function(name) {
  if (name == "mirai daemons") {
    return(list(said = paste0("The daemons may be gone: mirai::status() shows those ",
                              "connected; start others with private_daemons() or ",
                              "mirai::daemons()."),
                again = "mirai::daemons(0); mirai::daemons(2)",
                parent = "molvane_lost_worker"))
  }
  list(said = paste0("call future::plan(future::sequential) and then ", plan_calls[[name]]),
       again = paste0("future::plan(future::sequential); ", plan_calls[[name]]),
       parent = if (name == "mirai") "molvane_lost_worker" else "FutureError")
}

test_that("a worker that fails between pieces says that nothing was in flight", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  failed <- asNamespace("molvane")$worker_failed
  keep <- function(e, kind) list(evaluations = 7L)
  err <- tryCatch(failed(simpleError("gone"), keep, list()), error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_match(conditionMessage(err),
               "^A parallel worker failed between pieces, with no reference sets in flight: gone\n")
  expect_match(conditionMessage(err), "(7 sets evaluated)", fixed = TRUE)
  expect_length(err$in_flight, 0L)
})

test_that("a dead worker ends the run with what was in flight and how to go on", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    flag <- tempfile()
    # The worker evaluating set 2500 kills itself, the first time only.
    deadly <- function(x) {
      if (x == 2500 && !file.exists(flag)) {
        file.create(flag)
        tools::pskill(Sys.getpid(), tools::SIGKILL)
      }
      x %% 7
    }
    sets <- as.list(as.double(seq_len(3000)))
    # A killed fork also has the parallel package warn that it "did not
    # deliver a result".
    err <- withCallingHandlers(
      tryCatch(seq_pvalue(sets, deadly, 5.5, tol = 1e-6, parallel = TRUE,
                          chunk_size = 100),
               error = identity),
      warning = function(w) {
        if (grepl("did not deliver a result", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    advice <- dead_worker_advice(name)
    expect_s3_class(err, "molvane_worker_error")
    expect_s3_class(err$parent, advice$parent)
    expect_match(conditionMessage(err), "A parallel worker failed while reference sets [0-9]+-[0-9]+")
    holds_2500 <- vapply(strsplit(err$in_flight, "-"), function(r) {
      2500 >= as.integer(r[[1]]) && 2500 <= as.integer(r[[length(r)]])
    }, NA)
    expect_true(any(holds_2500), label = name)
    expect_match(conditionMessage(err), "last_run\\(\\) holds the partial run")
    expect_match(conditionMessage(err), advice$said, fixed = TRUE)
    expect_identical(last_run(), err$partial)
    expect_true(err$partial$partial)
    expect_identical(err$partial$fault, "worker")
    # The sets that came back before the fault, and nothing in flight.
    expect_gt(err$partial$evaluations, 0L)
    expect_lt(err$partial$evaluations, 2500L)
    expect_identical(err$partial$null_distribution,
                     as.double(seq_len(err$partial$evaluations) %% 7))
    # What was in flight never came back, so it is not counted as computed.
    in_flight <- sum(vapply(strsplit(err$in_flight, "-"), function(r) {
      diff(as.integer(r[c(1L, length(r))])) + 1L
    }, 0L))
    expect_lte(err$partial$computed + in_flight, length(sets))
    # The advised calls give working workers, and the partial run goes on to
    # the uninterrupted one.
    eval(parse(text = advice$again))
    continued <- update(err$partial)
    expect_gt(continued$chunks, err$partial$chunks)
    fresh <- seq_pvalue(sets, function(x) x %% 7, 5.5, tol = 1e-6)
    expect_identical(fields_of(continued, run_fields),
                     fields_of(fresh, run_fields), label = name)
  })
})


test_that("a run whose every worker dies ends within seconds, keeping what came back", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  for (name in names(plan_table())) local({
    local_plan(plan_table()[[name]])
    # Every worker that reaches set 1500 kills itself.
    deadly <- function(x) {
      if (x >= 1500) tools::pskill(Sys.getpid(), tools::SIGKILL)
      x %% 7
    }
    sets <- as.list(as.double(seq_len(3000)))
    began <- Sys.time()
    err <- withCallingHandlers(
      tryCatch(seq_pvalue(sets, deadly, 5.5, rule = tolerance(0), parallel = TRUE,
                          chunk_size = 100),
               error = identity),
      warning = function(w) {
        if (grepl("did not deliver a result", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    expect_lt(as.double(Sys.time() - began, units = "secs"), 30)
    expect_s3_class(err, "molvane_worker_error")
    expect_identical(err$partial$null_distribution,
                     as.double(seq_len(err$partial$evaluations) %% 7), label = name)
    expect_lt(err$partial$evaluations, 1500L)
  })
})

test_that("mirai daemons set with none connected say so at once", {
  skip_if_not_installed("mirai")
  local_plan(function() {
    future::plan(future::sequential)
    # Daemons to be launched by hand: none is, so none connects.
    mirai::daemons(url = "tcp://127.0.0.1:0")
  })
  err <- tryCatch(seq_pvalue(function() runif(1), identity, 0.5, parallel = TRUE,
                             max_samples = 10), error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_match(conditionMessage(err), "No mirai daemon is connected")
})

test_that("a run left by any way out keeps its sets, and a nested run never takes its place", {
  sets <- as.list(as.double(seq_len(1000)))
  # The statistic does something at set 500 that a caller outside handles.
  at_500 <- function(what) function(x) {
    if (x == 500) what()
    x %% 7
  }
  nested <- function() seq_pvalue(as.list(1:300), function(x) NA, 0, tol = 0)
  deep <- function(k) deep(k + 1) + 1
  ways <- list(
    `a handler that turns a warning into an error` = function(run) {
      withCallingHandlers(run(at_500(function() warning("odd set"))),
                          warning = function(w) stop("no warnings here"))
    },
    `tryCatch() of a warning` = function(run) {
      tryCatch(run(at_500(function() warning("odd set"))), warning = function(w) "caught")
    },
    `a restart invoked from outside` = function(run) {
      withRestarts(
        withCallingHandlers(run(at_500(function() signalCondition(simpleCondition("odd")))),
                            condition = function(c) invokeRestart("skip")),
        skip = function() "skipped")
    },
    `a stack overflow in the statistic` = function(run) run(at_500(function() deep(1))),
    `an error of a run nested in the statistic` = function(run) run(at_500(nested))
  )
  runs <- list(
    `per set` = list(run = function(stat) seq_pvalue(sets, stat, 5.5, tol = 0), kept = 499L),
    batched = list(run = function(stat) {
      seq_pvalue(sets, function(b) vapply(b, stat, 0), 5.5, tol = 0, vectorized = TRUE)
    }, kept = 64L),   # the first batch; the second is all the rest
    many = list(run = function(stat) {
      seq_pvalue(sets, function(x) c(stat(x), x %% 5), c(5.5, 3.5), rule = exceedances(1000))
    }, kept = 499L)
  )
  for (path in names(runs)) for (way in names(ways)) {
    label <- paste(path, way, sep = ": ")
    seq_pvalue(list(1, 2, 3), function(x) x, 0, tol = 0)   # an unrelated run before
    try(ways[[way]](runs[[path]]$run), silent = TRUE)
    partial <- last_run()
    expect_true(isTRUE(partial$partial), label = label)
    expect_identical(partial$n_samples, 1000L, label = label)
    expect_identical(max(partial$evaluations), runs[[path]]$kept, label = label)
    expect_identical(partial$fault, if (grepl("nested|overflow", way)) "error" else "exit",
                     label = label)
  }
  expect_match(format(last_run()), "partial: +the run ended by an error", all = FALSE)
  # What the message of a refused run names holds what it says, nested or not.
  err <- tryCatch(nested(), error = identity)
  expect_match(conditionMessage(err), "the error's `result` holds them")
  expect_true(err$result$partial)
  # The run left by a handler goes on with update() to the fresh run.
  try(ways[[1]](runs[["per set"]]$run), silent = TRUE)
  continued <- suppressWarnings(update(last_run()))
  fresh <- seq_pvalue(sets, function(x) x %% 7, 5.5, tol = 0)
  expect_identical(fields_of(continued, run_fields), fields_of(fresh, run_fields))
  expect_match(format(seq_pvalue(list(1), function(x) x, 0, tol = 0)), "Sequential", all = FALSE)
})

test_that("an interrupted parallel run returns at once, keeping the pieces back and freeing the workers", {
  skip_if_not_installed("callr")
  skip_if_not_installed("future")
  skip_on_os("windows")
  # Two workers of a future plan, and two mirai daemons run straight.
  setups <- list(
    future = function() {
      options(socketOptions = "no-delay")
      future::plan(future::multisession, workers = 2)
    },
    `mirai daemons` = if (requireNamespace("mirai", quietly = TRUE)) function() mirai::daemons(2)
  )
  for (name in names(Filter(Negate(is.null), setups))) local({
    session <- child_session()
    on.exit(session$close(), add = TRUE)
    started <- tempfile()
    # The first 1000 sets are quick; past them a set takes a second, so the
    # pieces in flight at the interrupt (the first two, about 300 sets, are
    # back by then) would hold the run for minutes. The continued run, here,
    # goes on with the same statistic with its wait switched off.
    session$call(function(started, setup) {
      setup()
      slow <- function(x) {
        if (!file.exists(started)) file.create(started)
        if (x > 1000 && getOption("molvane.test_wait", TRUE)) Sys.sleep(1)
        x %% 2
      }
      seq_pvalue(as.list(as.double(seq_len(3000))), slow, 0.5, tol = 1e-5,
                 parallel = TRUE, chunk_size = 50)
    }, list(started = started, setup = setups[[name]]))
    began <- Sys.time()
    interrupted <- interrupt_once_started(session, started, 3)
    waited <- as.double(Sys.time() - began, units = "secs")
    expect_s3_class(interrupted$error$parent, "interrupt")
    expect_lt(waited, 3 + 5)
    got <- session$run(function() {
      partial <- last_run()
      # The pieces in flight (50 s each) were cancelled where the backend
      # can cancel them, so the workers are free at once; where it cannot
      # (future before 1.40), they are left to finish.
      direct <- requireNamespace("mirai", quietly = TRUE) && mirai::daemons_set()
      cancels <- direct || "cancel" %in% getNamespaceExports("future")
      free_after <- NA_real_
      if (cancels) {
        began <- Sys.time()
        if (direct) {
          mirai::collect_mirai(mirai::mirai_map(1:2, function(i) i))
        } else {
          for (i in 1:2) future::value(future::future(i))
        }
        free_after <- as.double(Sys.time() - began, units = "secs")
      }
      # The run goes on in this session, where the wait is switched off.
      future::plan(future::sequential)
      if (direct) mirai::daemons(0)
      options(molvane.test_wait = FALSE)
      continued <- update(partial)
      fresh <- seq_pvalue(as.list(as.double(seq_len(3000))), function(x) x %% 2, 0.5,
                          tol = 1e-5)
      list(partial = partial, continued = continued, fresh = fresh,
           free_after = free_after, cancels = cancels)
    })
    expect_identical(got$partial$fault, "interrupt")
    expect_gte(got$partial$evaluations, 300L)
    if (got$cancels) expect_lt(got$free_after, 10, label = name)
    expect_identical(fields_of(got$continued, run_fields), fields_of(got$fresh, run_fields),
                     label = name)
  })
})

test_that("pieces come back within about a second, so a lost worker costs only its own", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  local_plan(plan_table()[[1]])
  flag <- tempfile()
  # 20,000 sets of about a millisecond with early stopping off and no
  # chunk_size: the rule alone would give each of the two workers half the
  # run. The worker evaluating set 6000 kills itself, a few seconds in.
  deadly <- function(x) {
    Sys.sleep(0.001)
    if (x == 6000 && !file.exists(flag)) {
      file.create(flag)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    x %% 2
  }
  err <- withCallingHandlers(
    tryCatch(seq_pvalue(as.list(as.double(seq_len(20000))), deadly, 0.5, tol = 0,
                        parallel = TRUE), error = identity),
    warning = function(w) {
      if (grepl("did not deliver a result", conditionMessage(w))) invokeRestart("muffleWarning")
    })
  expect_s3_class(err, "molvane_worker_error")
  kept <- err$partial$evaluations
  # The pieces back before the fault are kept, in order; what was in flight
  # is at most a few seconds' worth.
  expect_gt(kept, 1000L)
  expect_lt(kept, 6000L)
  expect_identical(err$partial$null_distribution, as.double(seq_len(kept) %% 2))
  expect_gt(err$partial$chunks, 4L)
})

test_that("an interrupted batched run keeps every batch back but the one in hand", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  session <- child_session()
  on.exit(session$close(), add = TRUE)
  started <- tempfile()
  # Two cells a set and early stopping off: the cell budget alone would let
  # the second batch hold two million sets, tens of seconds of them.
  session$call(function(started) {
    gen <- function(n) {
      if (!file.exists(started)) file.create(started)
      matrix(runif(2 * n), 2)
    }
    slow_sum <- function(b) {
      Sys.sleep(ncol(b) * 1e-5)
      colSums(b)
    }
    seq_pvalue(gen, slow_sum, 1.5, tol = 0, vectorized = TRUE, max_samples = 1e8)
  }, list(started = started))
  interrupted <- interrupt_once_started(session, started, 4)
  expect_s3_class(interrupted$error$parent, "interrupt")
  got <- session$run(function() {
    partial <- last_run()
    list(evaluations = partial$evaluations, chunks = partial$chunks,
         partial = partial$partial, fault = partial$fault)
  })
  expect_true(got$partial)
  expect_identical(got$fault, "interrupt")
  expect_gt(got$evaluations, 50000L)
  expect_gt(got$chunks, 2L)
})

test_that("chunk_size is the size of every piece and batch, under every rule", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sets <- as.list(as.double(seq_len(2000)))
  # Hits and misses in turn: p is exactly 1/2, which no rule settles here.
  runs <- list(
    parallel = function(...) seq_pvalue(sets, function(x) x %% 2, 0.5, parallel = TRUE,
                                        chunk_size = 100, ...),
    batched = function(...) seq_pvalue(sets, function(b) as.double(unlist(b)) %% 2, 0.5,
                                       vectorized = TRUE, chunk_size = 100, ...))
  rules <- list(tol = list(tol = 0), exceedances = list(rule = exceedances(5000)),
                decision = list(rule = decision(alpha = 0.5)))
  # The decision rule's cap (no piece past a tenth more than the first set
  # it could stop at) cuts a few pieces short in parallel; none is longer.
  for (path in names(runs)) for (rule in names(rules)) {
    res <- suppressMessages(do.call(runs[[path]], rules[[rule]]))
    label <- paste(path, rule)
    expect_identical(res$evaluations, 2000L, label = label)
    if (path == "parallel" && rule == "decision") {
      expect_gte(res$chunks, 20L)
      expect_lte(res$chunks, 25L)
    } else {
      expect_identical(res$chunks, 20L, label = label)
    }
  }
})

test_that("a run of many hypotheses ends as a run of one: last_run(), faults, update()", {
  L <- many_long()
  fields <- c(one_fields, "decision")
  per_set <- function(stat) function(x) stat(x)
  batched <- function(stat) function(b) t(vapply(b, stat, numeric(5)))
  run <- function(stat, vectorized, ...) {
    seq_pvalue(L$sets, if (vectorized) batched(stat) else stat, L$observed,
               alternative = L$alternatives, vectorized = vectorized, ...)
  }
  for (vectorized in c(FALSE, TRUE)) {
    label <- if (vectorized) "batched" else "per set"
    # Ends normally: last_run() is that run, and a missing statistic warns
    # once with the count.
    expect_warning(fresh <- run(L$gappy, vectorized), class = "molvane_missing_warning")
    expect_identical(last_run(), fresh, label = label)
    warned <- tryCatch(run(L$gappy, vectorized), molvane_missing_warning = identity)
    expect_identical(warned$missing, sum(fresh$missing), label = label)
    # Fails in the statistic at set 500: the error comes through unchanged,
    # the sets before it are kept, and update() goes on to the fresh run.
    cond <- structure(class = c("my_error", "error", "condition"),
                      list(message = "no fit", call = NULL))
    failed <- FALSE
    failing <- function(x) {
      if (x$i == 500 && !failed) {
        failed <<- TRUE
        stop(cond)
      }
      L$gappy(x)
    }
    caught <- tryCatch(run(failing, vectorized), error = identity)
    expect_identical(caught, cond, label = label)
    partial <- last_run()
    expect_s3_class(partial, "seq_pvalue_many")
    expect_true(partial$partial)
    expect_identical(partial$fault, "error")
    # Set by set, the 499 sets before; in batches, those of the batches
    # before the failing one, which end at the discoveries' readings.
    expect_identical(max(partial$evaluations), if (vectorized) 448L else 499L, label = label)
    expect_match(format(partial), "partial: +the run ended by an error", all = FALSE)
    continued <- suppressWarnings(update(partial))
    expect_identical(unclass(continued)[fields], unclass(fresh)[fields], label = label)
    expect_identical(last_run(), continued)
    # No statistic at all: refused at set 200 (at the end of the batch
    # that reaches it), holding the run.
    err <- tryCatch(run(function(x) rep(NA_real_, 5), vectorized), error = identity)
    expect_s3_class(err, "molvane_missing_error")
    at <- if (vectorized) 256L else 200L
    expect_match(conditionMessage(err), sprintf("for every hypothesis in each of the first %d", at))
    expect_identical(err$result$computed, at, label = label)
    expect_identical(last_run(), err$result)
  }
})

test_that("an interrupted run of many hypotheses is kept and update() continues it", {
  skip_if_not_installed("callr")
  skip_on_os("windows")
  session <- child_session()
  on.exit(session$close(), add = TRUE)
  started <- tempfile()
  setup <- function(started, slow) {
    g <- sleep$group == "2"
    x <- sleep$extra
    function(l) {
      if (slow) {
        if (!file.exists(started)) file.create(started)
        Sys.sleep(0.004)
      }
      c(mean(x[l]) - mean(x[!l]), sum(x[l]), -sum(x[l]))
    }
  }
  session$call(function(setup, started) {
    g <- sleep$group == "2"
    set.seed(11)
    seq_pvalue(function() sample(g), setup(started, TRUE), c(0.3, 80, -80),
               rule = exceedances(1000), max_samples = 400)
  }, list(setup = setup, started = started))
  interrupted <- interrupt_once_started(session, started, 0.5)
  expect_s3_class(interrupted$error$parent, "interrupt")
  got <- session$run(function(setup) {
    g <- sleep$group == "2"
    partial <- last_run()
    runif(7)  # draws in between do not matter
    continued <- update(partial)
    set.seed(11)
    fresh <- seq_pvalue(function() sample(g), setup("", FALSE), c(0.3, 80, -80),
                        rule = exceedances(1000), max_samples = 400)
    list(partial = partial, continued = continued, fresh = fresh)
  }, list(setup = setup))
  expect_identical(got$partial$fault, "interrupt")
  expect_gt(got$partial$computed, 0L)
  expect_lt(got$partial$computed, 400L)
  fields <- c("exceedances", "counted", "evaluations", "p.value")
  expect_identical(unclass(got$continued)[fields], unclass(got$fresh)[fields])
})

test_that("a dead worker in a run of many hypotheses says so, keeping what came back", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  local_plan(plan_table()[[1]])
  flag <- tempfile()
  deadly <- function(x) {
    if (x == 1500 && !file.exists(flag)) {
      file.create(flag)
      tools::pskill(Sys.getpid(), tools::SIGKILL)
    }
    c(x %% 7, x %% 5)
  }
  sets <- as.list(as.double(seq_len(2000)))
  err <- tryCatch(seq_pvalue(sets, deadly, c(5.5, 3.5), rule = exceedances(1000),
                             parallel = TRUE, chunk_size = 100),
                  error = identity)
  expect_s3_class(err, "molvane_worker_error")
  expect_match(conditionMessage(err), "last_run\\(\\) holds the partial run")
  expect_identical(last_run(), err$partial)
  expect_s3_class(err$partial, "seq_pvalue_many")
  expect_identical(err$partial$fault, "worker")
  done <- max(err$partial$evaluations)
  expect_gt(done, 0L)
  expect_lt(done, 1500L)
  expect_identical(unname(err$partial$exceedances),
                   c(sum(seq_len(done) %% 7 > 5.5), sum(seq_len(done) %% 5 > 3.5)))
  future::plan(future::sequential)
  plan_table()[[1]]()
  continued <- update(err$partial)
  fresh <- seq_pvalue(sets, function(x) c(x %% 7, x %% 5), c(5.5, 3.5), rule = exceedances(1000))
  expect_identical(unclass(continued)[one_fields], unclass(fresh)[one_fields])
})

test_that("a failing piece keeps the pieces already back past it as computed", {
  skip_if_not_installed("future")
  skip_on_os("windows")
  local_plan(plan_table()[[1]])
  # The first two pieces are sets 1-32 and 33-64. The first fails at set 10
  # well after the second has finished (its last set leaves a file): that
  # piece was computed, though it never joined the run.
  back <- tempfile()
  slow_fail <- function(x) {
    if (x == 10) {
      deadline <- Sys.time() + 30
      while (!file.exists(back) && Sys.time() < deadline) Sys.sleep(0.05)
      Sys.sleep(3)
      stop("no fit")
    }
    if (x == 64) file.create(back)
    c(x %% 7, x %% 5)
  }
  sets <- as.list(as.double(seq_len(3000)))
  err <- tryCatch(seq_pvalue(sets, slow_fail, c(5.5, 3.5), rule = exceedances(1000),
                             parallel = TRUE, chunk_size = 20),
                  error = identity)
  expect_s3_class(err, "molvane_statistic_error")
  partial <- last_run()
  expect_identical(unname(partial$evaluations), c(9L, 9L))
  expect_gte(partial$computed, 29L)
  expect_match(format(partial), "computed: +[0-9]+ sets in [0-9]+ parallel pieces", all = FALSE)
})
