# vectorized = TRUE: the statistic takes a batch of sets and gives a number
# per set; batches are sized by the chunked engine, and with a list the run
# is the per-set run of the same statistic on single sets.

x <- sleep_case()$x
g <- sleep_case()$g
# A batch of label vectors as a list (from a list of sets) or as the columns
# of a logical matrix (from a batch generator).
stat_batch <- function(b) {
  m <- if (is.list(b)) do.call(cbind, b) else b
  colSums(x * m) / 10 - colSums(x * !m) / 10
}
# One order() over a matrix of uniforms: a permutation in every column.
gen_batch <- function(n) {
  u <- matrix(runif(20 * n), 20)
  matrix(g[(order(col(u), u) - 1L) %% 20L + 1L], 20)
}
observed <- stat_batch(list(g))

test_that("a batched run on a list is the per-set run, whatever the batches", {
  set.seed(12)
  perms <- replicate(30000, sample(g), simplify = FALSE)
  one <- function(l) stat_batch(list(l))
  cases <- list(
    list(tol = 1e-5), list(tol = 1e-3), list(tol = 0), list(tol = 1e-6),
    list(tol = 1e-5, alternative = "two.sided", ties = "include"),
    list(tol = 1e-5, alternative = "less"),
    list(rule = exceedances(1)), list(rule = exceedances(50))
  )
  for (case in cases) {
    for (n in c(10L, 700L, 30000L)) {
      batched <- do.call(seq_pvalue, c(list(perms[seq_len(n)], stat_batch,
                                            observed, vectorized = TRUE), case))
      single <- do.call(seq_pvalue, c(list(perms[seq_len(n)], one, observed),
                                      case))
      label <- paste(n, paste(names(case), case, collapse = ", "))
      expect_identical(fields_of(batched, run_fields),
                       fields_of(single, run_fields), label = label)
      expect_true(batched$computed >= batched$evaluations, label = label)
      expect_true(batched$computed <= n, label = label)
    }
  }
})

test_that("a batched generator is reproducible, and update() goes on from it", {
  set.seed(13)
  a <- seq_pvalue(gen_batch, stat_batch, observed, vectorized = TRUE, tol = 1e-4)
  set.seed(13)
  b <- seq_pvalue(gen_batch, stat_batch, observed, vectorized = TRUE, tol = 1e-4)
  expect_identical(fields_of(a, run_fields), fields_of(b, run_fields))
  expect_gte(a$computed, a$evaluations)
  # The statistics past the stop are kept once, apart from those the rule
  # used, which the result holds.
  expect_length(attr(a, "run")$state$past_stop, a$computed - a$evaluations)
  expect_true(a$chunks >= 1L)
  # Continuing starts from every statistic computed, past the stop too, and
  # is as reproducible as the run itself.
  c1 <- update(a, tol = 1e-6)
  c2 <- update(b, tol = 1e-6)
  expect_identical(fields_of(c1, run_fields), fields_of(c2, run_fields))
  expect_identical(c1$null_distribution[seq_len(a$computed)],
                   c(a$null_distribution, attr(a, "run")$state$past_stop))
  expect_true(c1$evaluations >= a$evaluations)
  # Its batches and sets made include the first run's.
  expect_gt(c1$chunks, a$chunks)
  expect_gte(c1$computed, a$computed)
})

test_that("a batch generator's sets depend on the seed and their place alone", {
  case <- same_seed_case()
  reference <- same_seed_run(case)
  slow <- function(p) {
    Sys.sleep(0.002)
    case$positions(p)
  }
  variants <- list(
    `chunks of 7` = function() same_seed_run(case, chunk_size = 7),
    `chunks of 1000` = function() same_seed_run(case, chunk_size = 1000),
    `a slow statistic` = function() same_seed_run(case, statistic = slow),
    `the labels form` = function() same_seed_run(case, form = "labels"),
    `a small budget of cells` = function() {
      withr::local_options(molvane.max_cells = 2^14)
      same_seed_run(case)
    }
  )
  for (name in names(variants)) {
    got <- variants[[name]]()
    # The labels form's statistic adds the same values in another order.
    if (name == "the labels form") {
      expect_equal(got$null_distribution, reference$null_distribution, tolerance = 1e-12)
    } else {
      expect_identical(got$null_distribution, reference$null_distribution, label = name)
    }
    expect_identical(got$exceedances, reference$exceedances, label = name)
  }
  # A run takes one draw of the caller's stream, however long it is.
  set.seed(21)
  invisible(sample.int(.Machine$integer.max, 1L))
  after_one <- .Random.seed
  same_seed_run(case, max_samples = 500)
  expect_identical(.Random.seed, after_one)
  # Stopped early, the first sets are the long run's first sets.
  short <- same_seed_run(case, max_samples = 1000)
  expect_identical(short$null_distribution, reference$null_distribution[1:1000])
})

test_that("a batch generator's sets are the same for one hypothesis and many", {
  # The blocks of many hypotheses' values are cut into pieces at their
  # readings, inside the blocks; one hypothesis alone takes the same sets.
  x <- c(5.1, 6.4, 4.9, 5.6, 4.4, 3.8, 2.2, 4.9, 6.0, 3.1)
  g <- rep(c(TRUE, FALSE), each = 5)
  y <- cbind(x, rev(x), x^2)
  diffs <- function(L) t(crossprod(y, L / 5 - (!L) / 5))
  observed <- drop(diffs(matrix(g)))
  run <- function(statistic, observed, ...) {
    set.seed(8)
    seq_pvalue(permute_labels(g), statistic, observed, vectorized = TRUE, rule = fixed(1000),
               alternative = "two.sided", ...)
  }
  many <- run(diffs, observed)
  # Pieces of 50 sets begin inside the blocks.
  cut <- run(diffs, observed, chunk_size = 50)
  for (j in 1:3) {
    alone <- run(function(L) diffs(L)[, j], observed[[j]])
    expect_identical(many$exceedances[[j]], alone$exceedances, label = paste("hypothesis", j))
    expect_identical(cut$exceedances[[j]], alone$exceedances, label = paste("pieces of 50", j))
  }
  # A block asked for again after a later one comes from its own stream.
  set.seed(9)
  start <- molvane:::rng_stream_start()
  stream_of <- molvane:::block_streams(start)
  third <- stream_of(3L)
  stream_of(5L)
  expect_identical(stream_of(3L), third)
  expect_identical(molvane:::block_streams(start)(3L), third)
})

test_that("a batched run cut short goes on to the uninterrupted run", {
  case <- same_seed_case()
  reference <- same_seed_run(case)
  calls <- 0L
  flaky <- function(p) {
    calls <<- calls + 1L
    if (calls == 4L) stop("lost the connection")
    case$positions(p)
  }
  expect_error(same_seed_run(case, statistic = flaky), "lost the connection")
  partial <- last_run()
  expect_true(partial$partial)
  expect_lt(partial$evaluations, 3000L)
  continued <- update(partial)
  expect_identical(continued$null_distribution, reference$null_distribution)
  expect_identical(continued$p.value, reference$p.value)
  # So is a run given more sets afterwards.
  more <- update(same_seed_run(case, max_samples = 1200), max_samples = 3000)
  expect_identical(more$null_distribution, reference$null_distribution)
})

test_that("a statistic with the wrong number of values is refused with both numbers", {
  set.seed(14)
  perms <- replicate(100, sample(g), simplify = FALSE)
  bad <- list(
    list(function(b) 1, "one number per set of its batch, 64 for reference sets 1 to 64, but it returned a numeric vector of length 1"),
    list(function(b) stat_batch(b)[-1], "64 for reference sets 1 to 64, but it returned a numeric vector of length 63"),
    list(function(b) as.character(stat_batch(b)), "but it returned a character vector of length 64"),
    list(function(b) list(1), "but it returned a list of length 1")
  )
  for (case in bad) {
    err <- tryCatch(seq_pvalue(perms, case[[1]], observed, vectorized = TRUE,
                               tol = 0.5),
                    error = identity)
    expect_s3_class(err, "molvane_value_error")
    expect_identical(err$position, 1L)
    expect_match(conditionMessage(err), case[[2]])
  }
  expect_snapshot(seq_pvalue(perms, function(b) stat_batch(b)[-1], observed,
                             vectorized = TRUE, tol = 0.5), error = TRUE)
})

test_that("missing values, errors and last_run() work the same with batches", {
  set.seed(15)
  perms <- replicate(400, sample(g), simplify = FALSE)
  with_na <- function(b) {
    v <- stat_batch(b)
    v[seq(1, length(v), by = 4)] <- NA
    v
  }
  expect_warning(res <- seq_pvalue(perms, with_na, observed, vectorized = TRUE,
                                   tol = 0),
                 "NA or NaN for 100 of the 400", class = "molvane_missing_warning")
  expect_identical(res$missing, 100L)
  perms <- replicate(5000, sample(g), simplify = FALSE)
  calls <- 0L
  failing <- function(b) {
    calls <<- calls + 1L
    if (calls == 2L) stop("no memory for this batch")
    stat_batch(b)
  }
  expect_error(seq_pvalue(perms, failing, observed, vectorized = TRUE,
                          tol = 1e-6),
               "no memory for this batch")
  partial <- last_run()
  expect_true(partial$partial)
  expect_gt(partial$evaluations, 0L)
  expect_identical(partial$null_distribution, stat_batch(perms[seq_len(partial$evaluations)]))
  done <- update(partial)
  expect_identical(fields_of(done, run_fields),
                   fields_of(seq_pvalue(perms, stat_batch, observed,
                                        vectorized = TRUE, tol = 1e-6), run_fields))
})

test_that("parallel batches: whole batches on the workers", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(16)
  perms <- replicate(8000, sample(g), simplify = FALSE)
  sequential <- seq_pvalue(perms, stat_batch, observed, vectorized = TRUE)
  parallel <- seq_pvalue(perms, stat_batch, observed, vectorized = TRUE,
                         parallel = TRUE, chunk_size = 64)
  expect_identical(fields_of(parallel, setdiff(run_fields, "null_distribution")),
                   fields_of(sequential, setdiff(run_fields, "null_distribution")))
  set.seed(17)
  a <- seq_pvalue(gen_batch, stat_batch, observed, vectorized = TRUE,
                  parallel = TRUE, chunk_size = 64)
  set.seed(17)
  b <- seq_pvalue(gen_batch, stat_batch, observed, vectorized = TRUE,
                  parallel = TRUE, chunk_size = 64)
  expect_identical(fields_of(a, run_fields), fields_of(b, run_fields))
  expect_gte(a$computed, a$evaluations)
})

test_that("batches and pieces stay within the budget of cells, with the same result", {
  L <- many_long()
  sizes <- integer(0)
  batched <- function(b) {
    sizes[[length(sizes) + 1L]] <<- length(b)
    t(vapply(b, L$gappy, numeric(5)))
  }
  args <- list(L$sets, batched, L$observed, alternative = L$alternatives, vectorized = TRUE,
               rule = exceedances(40))
  wide <- suppressWarnings(do.call(seq_pvalue, args))
  expect_gt(max(sizes), 100L)
  sizes <- integer(0)
  # A batch of a list holds its sets' cells too: 2 per set here, and the
  # statistics' 5.
  withr::local_options(molvane.max_cells = 100)
  tight <- suppressWarnings(do.call(seq_pvalue, args))
  expect_lte(max(sizes[-1]), 20L)
  expect_identical(unclass(tight)[one_fields], unclass(wide)[one_fields])
  # chunk_size is the least batch of many hypotheses as of one.
  withr::local_options(molvane.max_cells = 2^22)
  sizes <- integer(0)
  suppressWarnings(do.call(seq_pvalue, c(args, chunk_size = 300)))
  expect_gte(min(utils::head(sizes, -1)), 300L)
  # One hypothesis batched without an early stop: its sets are the cells.
  got <- integer(0)
  big <- function(n) {
    got[[length(got) + 1L]] <<- n
    matrix(runif(n * 1000), 1000)
  }
  withr::local_options(molvane.max_cells = 1e5)
  res <- seq_pvalue(big, colMeans, 0.5, tol = 0, vectorized = TRUE, max_samples = 2000)
  expect_identical(res$evaluations, 2000L)
  # One set first, whose cells size the blocks: 64 sets, the largest power
  # of 2 that the budget holds.
  expect_identical(got[[1]], 1L)
  expect_identical(unique(got[-1]), 64L)
  withr::local_options(molvane.max_cells = "lots")
  expect_error(seq_pvalue(big, colMeans, 0.5, vectorized = TRUE), "molvane.max_cells",
               class = "molvane_argument_error")
})
