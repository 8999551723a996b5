# The generators for common designs: what each set holds, batches against
# base R on the same random draws, and runs on them.

test_that("permuted labels are base R's shuffles, set by set and in batches", {
  groups <- rep(c("a", "b", "c"), c(3, 4, 2))
  gen <- permute_labels(groups, draw = "sample")
  set.seed(1)
  one <- gen()
  set.seed(1)
  expect_identical(one, sample(groups))
  # With draw = "sample", a batch: for each set, sample.int() places the 5
  # labels of the two smaller groups, "a" first, and the largest group
  # takes the rest.
  set.seed(2)
  batch <- gen(50)
  set.seed(2)
  expected <- replicate(50, {
    set <- rep("b", 9)
    set[sample.int(9, 5)] <- c("a", "a", "a", "c", "c")
    set
  })
  expect_identical(batch, expected)
  expect_identical(dim(batch), c(9L, 50L))
  # Every arrangement of 2 + 2 labels is reached.
  small <- permute_labels(c(TRUE, TRUE, FALSE, FALSE))(300)
  expect_true(is.logical(small))
  expect_length(unique(apply(small, 2, paste, collapse = "")), 6L)
  expect_identical(unname(colSums(small)), rep(2, 300))
  # A run on it is the run of the hand-written generator.
  case <- sleep_case()
  set.seed(3)
  ours <- seq_pvalue(permute_labels(case$g), case$stat, case$observed)
  set.seed(3)
  theirs <- seq_pvalue(function() sample(case$g), case$stat, case$observed)
  expect_identical(fields_of(ours, run_fields), fields_of(theirs, run_fields))
})

test_that("the fast draw is a Fisher-Yates shuffle or dqrng's sampler on R's own stream", {
  # Few labels to place: step i of a shuffle of every set swaps position i
  # with one of i..n, from one runif() per step for all the sets; here each
  # set is shuffled on its own, by hand, from the same uniforms.
  groups <- rep(c("a", "b", "c"), c(3, 4, 2))
  set.seed(21)
  batch <- permute_labels(groups)(40)
  set.seed(21)
  u <- matrix(stats::runif(5 * 40), 40)
  by_hand <- vapply(seq_len(40), function(s) {
    perm <- seq_len(9)
    for (i in 1:5) {
      j <- i + floor(u[s, i] * (10 - i))
      perm[c(i, j)] <- perm[c(j, i)]
    }
    set <- rep("b", 9)
    set[perm[1:5]] <- c("a", "a", "a", "c", "c")
    set
  }, character(9))
  expect_identical(batch, by_hand)
  # Few positions among many observations keep only the positions the steps
  # touched: the same sets from the same draws as the whole shuffle (the one
  # checked by hand above), in memory that follows the positions chosen.
  for (case in list(c(1000, 20, 300), c(50, 7, 40), c(20000, 3, 2), c(200, 14, 1))) {
    set.seed(25)
    touched <- molvane:::touched_shuffle(case[[1]], case[[2]], case[[3]])
    set.seed(25)
    expect_identical(touched, molvane:::whole_shuffle(case[[1]], case[[2]], case[[3]]),
                     label = paste(case, collapse = " "))
  }
  # Many labels to place: dqrng's sampler per set, seeded by two draws of
  # R's stream, which set.seed() therefore reproduces.
  big <- rep(1:3, each = 70)
  set.seed(22)
  positions <- permute_labels(big, form = "positions")(30)
  set.seed(22)
  dqrng::dqset.seed(sample.int(.Machine$integer.max, 2L))
  expect_identical(positions, vapply(1:30, function(i) dqrng::dqsample.int(210, 140), integer(140)))
  # The caller's own dqrng stream goes on as if no batch had been drawn.
  dqrng::dqset.seed(5)
  mine <- dqrng::dqrunif(3)
  dqrng::dqset.seed(5)
  first <- dqrng::dqrunif(1)
  invisible(permute_labels(big, form = "positions")(4))
  expect_identical(c(first, dqrng::dqrunif(2)), mine)
  expect_identical(dim(positions), c(140L, 30L))
  expect_true(all(apply(positions, 2L, anyDuplicated) == 0L))
  # Both forms hold the same sets from the same draws, and leave the
  # stream in the same place; the labels of each group are all placed.
  for (g in list(groups, big)) {
    set.seed(23)
    labels <- permute_labels(g)(25)
    after <- stats::runif(1)
    set.seed(23)
    at <- permute_labels(g, form = "positions")(25)
    expect_identical(stats::runif(1), after)
    code <- match(g, unique(g))
    others <- seq_along(unique(g))[-which.max(tabulate(code))]
    lab <- unique(g)[others]
    counts <- tabulate(code)[others]
    for (s in 1:25) {
      expect_identical(labels[at[, s], s], as.vector(rep(lab, counts)))
    }
    expect_true(all(apply(labels, 2L, function(col) identical(sort(col), sort(g)))))
  }
  # Every ordered pair of 2 positions of 5 is reached, with one of the
  # equal shares the exact enumeration gives.
  set.seed(24)
  pairs <- permute_labels(c(1, 1, 2, 2, 2), form = "positions")(4000)
  key <- table(factor(paste(pairs[1, ], pairs[2, ])))
  expect_length(key, 20L)
  expect_gt(stats::chisq.test(as.vector(key))$p.value, 1e-4)
  # Every batch size is drawn, in every form: two sets are two columns of
  # an index, not one (row, column) pair.
  for (g in list(groups, big, c(TRUE, FALSE, FALSE))) {
    for (form in c("labels", "positions")) {
      for (count in 1:3) {
        batch <- permute_labels(g, form = form)(count)
        expect_identical(ncol(batch), count, label = paste(form, count))
      }
    }
  }
  # sample()'s own sets stay an option.
  expect_error(permute_labels(groups, draw = "dq"), class = "molvane_argument_error")
})

test_that("labels permuted within strata stay in their stratum and reach every arrangement", {
  groups <- c("a", "b", "a", "b", "b", "a", "b")
  strata <- c(2, 1, 1, 2, 2, 3, 3)
  # One set keeps a factor's class, as permute_labels() does, and is the
  # first set of a batch drawn from the same stream.
  f <- factor(groups)
  set.seed(3)
  one <- permute_within(f, strata)()
  set.seed(3)
  expect_identical(one, factor(permute_within(f, strata)(1)[, 1], levels = levels(f)))
  gen <- permute_within(groups, strata)
  set.seed(4)
  batch <- gen(400)
  for (s in unique(strata)) {
    expect_true(all(apply(batch[strata == s, , drop = FALSE], 2, function(col) {
      identical(sort(col), sort(groups[strata == s]))
    })))
  }
  # Stratum 1 has 2 arrangements, stratum 2 has 3 and stratum 3 has 2:
  # 12 in all, and 400 sets reach each of them.
  expect_length(unique(apply(batch, 2, paste, collapse = "")), 12L)
  expect_identical(length(gen()), length(groups))
  expect_identical(sort(gen()[strata == 3]), c("a", "b"))
  # Three groups, a stratum without the largest group ("a"), one of a
  # single label and one of a single observation: each stratum's
  # arrangements (6, 3, 1, 3, 1) equally likely, in both forms.
  groups <- c("a", "b", "c", "b", "c", "a", "a", "a", "b", "a", "a", "b")
  strata <- c(1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 5, 2)
  set.seed(8)
  batch <- permute_within(groups, strata)(5400)
  keys <- table(apply(batch, 2, paste, collapse = ""))
  expect_length(keys, 6L * 3L * 3L)
  expect_gt(stats::chisq.test(as.vector(keys))$p.value, 1e-4)
  set.seed(8)
  at <- permute_within(groups, strata, form = "positions")(5400)
  expect_identical(apply(at, 2, function(p) {
    set <- rep("a", 12)
    set[p] <- c("b", "b", "b", "b", "c", "c")
    paste(set, collapse = "")
  }), apply(batch, 2, paste, collapse = ""))
})

test_that("the positions form holds the same sets as the labels, drawn from the same stream", {
  groups <- c("a", "b", "a", "c", "b", "a", "a", "c", "a")
  strata <- c(1, 1, 1, 1, 2, 2, 2, 2, 2)
  # Each column's positions are those of "b" and then "c" (all but the
  # largest group, "a"), as the labels of the same seed place them.
  labels_at <- function(positions) {
    apply(positions, 2, function(p) {
      set <- rep("a", length(groups))
      set[p] <- c("b", "b", "c", "c")
      set
    })
  }
  for (make in list(function(form) permute_labels(groups, form = form),
                    function(form) permute_within(groups, strata, form = form))) {
    set.seed(6)
    labels <- make("labels")(40)
    after_labels <- .Random.seed
    set.seed(6)
    positions <- make("positions")(40)
    expect_identical(.Random.seed, after_labels)
    expect_type(positions, "integer")
    expect_identical(dim(positions), c(4L, 40L))
    expect_identical(labels_at(positions), labels)
    # One set: the positions of the set the labels form gives, in order.
    set.seed(7)
    one <- make("labels")()
    set.seed(7)
    expect_identical(make("positions")(), c(which(one == "b"), which(one == "c")))
  }
  # Two groups of one and many: still a matrix with a row.
  expect_identical(dim(permute_labels(c(1, 2, 2, 2), form = "positions")(5)), c(1L, 5L))
  # A run on positions is the run on labels, for the same statistic.
  x <- sleep$extra
  g <- sleep$group == "2"
  total <- sum(x)
  on_labels <- function(m) colSums(x * m) / 10 - colSums(x * !m) / 10
  on_positions <- function(p) {
    s <- .colSums(x[p], nrow(p), ncol(p))
    s / 10 - (total - s) / 10
  }
  set.seed(8)
  ours <- seq_pvalue(permute_labels(g, form = "positions"), on_positions,
                     mean(x[g]) - mean(x[!g]), vectorized = TRUE)
  set.seed(8)
  theirs <- seq_pvalue(permute_labels(g), on_labels, mean(x[g]) - mean(x[!g]),
                       vectorized = TRUE)
  expect_identical(fields_of(ours, c(rule_fields, "p.value")),
                   fields_of(theirs, c(rule_fields, "p.value")))
})

test_that("signs, bootstrap rows, tables and simulated responses have their designs' form", {
  signs <- flip_signs(6)
  # A batch: dqrng's Rademacher draw seeded from two draws of R's stream,
  # as doubles, which a matrix product takes as they are; one set: base R's.
  set.seed(5)
  batch <- signs(10)
  set.seed(5)
  dqrng::dqset.seed(sample.int(.Machine$integer.max, 2L))
  expect_identical(batch, matrix(as.double(dqrng::dqrrademacher(60)), 6, 10))
  set.seed(5)
  one <- signs()
  set.seed(5)
  expect_identical(one, 2 * rbinom(6, 1, 0.5) - 1)
  expect_true(all(batch %in% c(-1, 1)))
  # Each sign is -1 or 1 with chance 1/2, every pair's signs apart.
  set.seed(6)
  many <- flip_signs(2)(20000)
  expect_gt(stats::chisq.test(as.vector(table(many[1, ], many[2, ])))$p.value, 1e-4)

  rows <- bootstrap_rows(mtcars)
  expect_identical(length(rows()), 32L)
  expect_true(all(rows(20) %in% seq_len(32)))
  expect_identical(dim(bootstrap_rows(matrix(0, 5, 2))(3)), c(5L, 3L))
  expect_identical(length(bootstrap_rows(7)()), 7L)

  table <- matrix(c(3, 1, 2, 4, 0, 5), 2, dimnames = list(c("x", "y"), c("p", "q", "r")))
  tables <- fixed_margins(table)(30)
  expect_length(tables, 30L)
  for (t in tables) {
    expect_identical(rowSums(t), rowSums(table))
    expect_identical(colSums(t), colSums(table))
    expect_identical(dimnames(t), dimnames(table))
  }
  # As cells: the same tables from the same draws, a column per set in R's
  # column-major order of the cells; one set is the cells of one table.
  set.seed(31)
  as_tables <- fixed_margins(table)(30)
  set.seed(31)
  cells <- fixed_margins(table, form = "cells")(30)
  expect_identical(dim(cells), c(6L, 30L))
  expect_identical(cells, vapply(as_tables, function(t) as.vector(unname(t)), integer(6)))
  set.seed(32)
  one <- fixed_margins(table)()
  set.seed(32)
  expect_identical(fixed_margins(table, form = "cells")(), as.vector(unname(one)))
  # A chi-squared statistic over the cells is the tables' own.
  expected <- as.vector(outer(rowSums(table), colSums(table)) / sum(table))
  chi <- function(t) suppressWarnings(chisq.test(t, correct = FALSE)$statistic)
  expect_equal(colSums((cells - expected)^2 / expected), unname(vapply(as_tables, chi, 0)))
  expect_error(fixed_margins(table, form = "rows"), class = "molvane_argument_error")

  fit <- lm(mpg ~ wt, data = mtcars)
  sim <- simulate_model(fit)
  set.seed(6)
  got <- sim(4)
  set.seed(6)
  expect_equal(got, unname(as.matrix(simulate(fit, nsim = 4))))
  set.seed(7)
  got <- sim()
  set.seed(7)
  expect_equal(got, simulate(fit, nsim = 1)[[1]])
})

test_that("each generator drives a batched run", {
  x <- sleep$extra
  g <- sleep$group == "2"
  diff_cols <- function(m) colMeans(x * m) / mean(m[, 1]) - colMeans(x * !m) / mean(!m[, 1])
  set.seed(8)
  res <- seq_pvalue(permute_labels(g), diff_cols, mean(x[g]) - mean(x[!g]),
                    vectorized = TRUE)
  expect_true(res$early_stop)
  # The batch statistic on one column is the per-set statistic.
  m <- permute_labels(g)(3)
  expect_equal(diff_cols(m), apply(m, 2, function(l) mean(x[l]) - mean(x[!l])))

  d <- sleep$extra[sleep$group == "2"] - sleep$extra[sleep$group == "1"]
  res <- seq_pvalue(flip_signs(length(d)), function(s) colMeans(d * s), mean(d),
                    vectorized = TRUE, max_samples = 2000, tol = 0)
  expect_identical(res$evaluations, 2000L)
  tab <- matrix(c(8, 2, 1, 5), 2)
  chi <- function(t) suppressWarnings(chisq.test(t)$statistic)
  res <- seq_pvalue(fixed_margins(tab), function(ts) vapply(ts, chi, 0), chi(tab),
                    vectorized = TRUE, rule = exceedances(5))
  expect_true(res$early_stop)
})

test_that("the generators name the argument they refuse", {
  cases <- list(
    list(quote(permute_labels(1)), "groups"),
    list(quote(permute_labels(c("a", "a", "a"))), "groups"),
    list(quote(permute_labels(c(1, NA))), "groups"),
    list(quote(permute_within(1:4, 1:3)), "strata"),
    # Strata that each hold one label: every set would be the data.
    list(quote(permute_within(c(1, 1, 2, 2), c("a", "a", "b", "b"))), "strata"),
    list(quote(permute_within(1:4, 1:4)), "strata"),
    list(quote(flip_signs(0)), "size"),
    list(quote(flip_signs(2.5)), "size"),
    list(quote(bootstrap_rows("a")), "data"),
    list(quote(fixed_margins(c(1, 2))), "table"),
    list(quote(fixed_margins(matrix(c(1, -1, 2, 3), 2))), "table"),
    # Margins that admit the table itself and no other.
    list(quote(fixed_margins(matrix(5, 1, 1))), "table"),
    list(quote(fixed_margins(matrix(c(3, 4, 1), 1))), "table"),
    list(quote(fixed_margins(matrix(c(3, 0, 4, 0), 2))), "table"),
    list(quote(fixed_margins(matrix(c(2^31, 1, 1, 1), 2))), "table"),
    list(quote(simulate_model(list(1))), "model"),
    list(quote(permute_labels(1:3)(0)), "n"),
    list(quote(permute_labels(1:3, form = "indices")), "form"),
    list(quote(permute_within(1:4, c(1, 1, 2, 2), form = NA)), "form"),
    list(quote(flip_signs(3)(1.5)), "n")
  )
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "molvane_argument_error")
    expect_identical(err$argument, case[[2]], label = deparse(case[[1]]))
  }
  # What can still be drawn from is not refused: one stratum with two
  # labels, a table with an empty row beside two full ones.
  expect_type(permute_within(c(1, 2, 1, 1), c("a", "a", "b", "b"))(), "double")
  expect_length(fixed_margins(matrix(c(3, 0, 2, 4, 0, 1), 3))(2), 2L)
})

test_that("a table that is not one of counts is refused for what it is", {
  cases <- list(
    list(matrix(c(1, -1, 2, -3), 2), "holds 2 cells below 0 \\(the least is -3\\)\\.$"),
    list(matrix(c(1, 1.5, 2, 3), 2), "holds 1 cell that is not a whole number \\(such as 1.5\\)"),
    list(matrix(c(1, NA, 2, 3), 2), "holds 1 missing cell\\.$"),
    list(matrix(0, 2, 2), "must hold at least one count, but all its cells are 0"),
    list(matrix(c(NA, -2, 0.5, 3), 2), "1 missing cell, and .* below 0 .*, and .* not a whole number")
  )
  for (case in cases) {
    err <- expect_error(fixed_margins(case[[1]]), class = "molvane_argument_error")
    expect_identical(err$argument, "table")
    expect_match(conditionMessage(err), case[[2]], label = case[[2]])
  }
})
