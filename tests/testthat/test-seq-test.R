# seq_test(): each design and built-in statistic against the exact p-value
# of a small design, by full enumeration or a base R exact test. Each run
# is every one of B = 20,000 sets (fixed(B)) from a fixed seed, so its p
# lies within Monte Carlo error of the exact one: the bound is 4.5 standard
# errors at the exact p.
B <- 20000
close_to_exact <- function(res, exact, label = "") {
  se <- sqrt(exact * (1 - exact) / B)
  expect_lte(abs(unname(res$p.value) - exact), 4.5 * se + 2 / B, label = label)
}

# All ways to split 1..n into groups of the sizes given, as a list of
# label vectors.
splits <- function(sizes) {
  n <- sum(sizes)
  if (length(sizes) == 1L) return(list(rep(1L, n)))
  first <- utils::combn(n, sizes[[1L]], simplify = FALSE)
  unlist(lapply(first, function(i) {
    lapply(splits(sizes[-1L]), function(rest) {
      out <- integer(n)
      out[i] <- 1L
      out[-i] <- rest + 1L
      out
    })
  }), recursive = FALSE)
}

test_that("two and k samples: the built-in statistics against enumeration", {
  y <- c(1.2, 3.4, 0.7, 2.9, 2.2, 4.8, 3.9, 5.5, 4.1, 2.6)
  d <- data.frame(y = y, g = rep(c("a", "b"), each = 5))
  every <- splits(c(5, 5))
  diffs <- vapply(every, function(l) mean(y[l == 1]) - mean(y[l == 2]), 0)
  observed <- mean(y[1:5]) - mean(y[6:10])
  exact <- list(two.sided = mean(abs(diffs) >= abs(observed) - 1e-12),
                greater = mean(diffs >= observed - 1e-12),
                less = mean(diffs <= observed + 1e-12))
  for (side in names(exact)) {
    set.seed(1)
    res <- seq_test(y ~ g, data = d, alternative = side, rule = fixed(B))
    close_to_exact(res, exact[[side]], side)
  }
  expect_equal(unname(res$statistic), observed)
  set.seed(2)
  res <- seq_test(y ~ g, data = d, statistic = "rank", rule = fixed(B))
  close_to_exact(res, stats::wilcox.test(y ~ g, data = d)$p.value, "rank")
  # One-sided, the rank sum of the first level itself.
  set.seed(2)
  less <- seq_test(y ~ g, data = d, statistic = "rank", alternative = "less", rule = fixed(B))
  close_to_exact(less, stats::wilcox.test(y ~ g, data = d, alternative = "less")$p.value,
                 "rank, less")
  expect_equal(unname(less$statistic), sum(rank(y)[1:5]))
  expect_match(res$method, "Wilcoxon rank sum of a", fixed = TRUE)
  expect_identical(res$data.name, "y by g")

  # Three groups of three: 1,680 arrangements.
  # A tie, so that Kruskal-Wallis's correction for ties is not 1.
  y3 <- c(2.1, 3.3, 1.8, 4.0, 5.2, 3.3, 6.1, 5.0, 7.3)
  d3 <- data.frame(y = y3, g = factor(rep(c("p", "q", "r"), each = 3)))
  every <- splits(c(3, 3, 3))
  ss <- function(l, v) sum(tapply(v, l, function(s) length(s) * (mean(s) - mean(v))^2))
  kw <- function(l, v) stats::kruskal.test(v, l)$statistic
  obs <- rep(1:3, each = 3)
  exact_ss <- mean(vapply(every, ss, 0, v = y3) >= ss(obs, y3) - 1e-9)
  exact_kw <- mean(vapply(every, kw, 0, v = y3) >= kw(obs, y3) - 1e-9)
  set.seed(3)
  res <- seq_test(y ~ g, data = d3, rule = fixed(B))
  close_to_exact(res, exact_ss, "k samples, mean")
  expect_equal(unname(res$statistic), ss(obs, y3))
  set.seed(4)
  res <- seq_test(y ~ g, data = d3, statistic = "rank", rule = fixed(B))
  close_to_exact(res, exact_kw, "k samples, rank")
  expect_equal(unname(res$statistic), unname(kw(obs, y3)))
})

test_that("blocks and pairs: labels within blocks, signs of the differences", {
  # Three blocks of 2 + 2: 6^3 = 216 arrangements.
  y <- c(1.0, 2.5, 3.1, 0.4, 5.0, 6.2, 7.7, 4.4, 2.2, 3.0, 4.8, 1.1)
  g <- rep(c("a", "b", "a", "b"), 3)
  b <- rep(1:3, each = 4)
  d <- data.frame(y = y, g = g, b = b)
  within <- lapply(splits(c(2, 2)), function(l) l)
  every <- expand.grid(1:6, 1:6, 1:6)
  stat <- function(l) mean(y[l == 1]) - mean(y[l == 2])
  values <- apply(every, 1L, function(k) stat(c(within[[k[1]]], within[[k[2]]], within[[k[3]]])))
  observed <- stat(match(g, c("a", "b")))
  set.seed(5)
  res <- seq_test(y ~ g | b, data = d, rule = fixed(B))
  # Under the design the mean difference's expectation is 0 here (two of
  # each label in every block).
  close_to_exact(res, mean(abs(values) >= abs(observed) - 1e-12), "blocked")
  expect_identical(res$data.name, "y by g within b")

  # Unequal blocks: |T - E T| with E T the design's, not 0.
  y2 <- c(1, 2, 3, 10, 11, 12, 13, 14)
  g2 <- c("a", "b", "b", "a", "a", "a", "b", "b")
  b2 <- c(1, 1, 1, 2, 2, 2, 2, 2)
  arrange_1 <- list(c(1, 2, 2), c(2, 1, 2), c(2, 2, 1))
  arrange_2 <- lapply(utils::combn(5, 3, simplify = FALSE), function(i) {
    out <- rep(2, 5)
    out[i] <- 1
    out
  })
  stat2 <- function(l) mean(y2[l == 1]) - mean(y2[l == 2])
  values2 <- unlist(lapply(arrange_1, function(a1) {
    vapply(arrange_2, function(a2) stat2(c(a1, a2)), 0)
  }))
  centre <- mean(values2)
  obs2 <- stat2(match(g2, c("a", "b")))
  set.seed(6)
  res <- seq_test(y ~ g | b, data = data.frame(y = y2, g = g2, b = b2), rule = fixed(B))
  close_to_exact(res, mean(abs(values2 - centre) >= abs(obs2 - centre) - 1e-12), "unequal blocks")

  # Pairs: 8 blocks of one "pre" and one "post", 256 sign flips.
  before <- c(5.1, 4.8, 6.0, 5.5, 4.2, 5.9, 6.3, 4.9)
  after <- before + c(0.8, 0.25, 0.4, -0.1, 0.9, 0.95, -0.2, 0.85)
  pd <- data.frame(y = c(before, after), when = rep(c("post", "pre"), each = 8),
                   id = rep(1:8, 2))
  # In no particular order: the pairs are matched by id.
  pd <- pd[c(9, 3, 14, 1, 16, 7, 2, 12, 5, 10, 15, 4, 8, 13, 6, 11), ]
  diffs <- before - after
  signs <- as.matrix(expand.grid(rep(list(c(-1, 1)), 8)))
  means <- drop(signs %*% diffs) / 8
  set.seed(7)
  res <- seq_test(y ~ when | id, data = pd, rule = fixed(B))
  expect_match(res$method, "paired (8 blocks)", fixed = TRUE)
  close_to_exact(res, mean(abs(means) >= abs(mean(diffs)) - 1e-12), "paired mean")
  set.seed(8)
  res <- seq_test(y ~ when | id, data = pd, statistic = "rank", rule = fixed(B))
  close_to_exact(res, stats::wilcox.test(before, after, paired = TRUE)$p.value, "signed rank")
  # Two-sided, the statistic is |V - E V|, E V = n (n + 1) / 4 = 18.
  expect_equal(unname(res$statistic),
               abs(unname(stats::wilcox.test(before, after, paired = TRUE)$statistic) - 18))
  # A zero difference takes no rank and no sign, as in wilcox.test().
  after[[3]] <- before[[3]]
  pd0 <- data.frame(y = c(before, after), when = rep(c("post", "pre"), each = 8),
                    id = rep(1:8, 2))
  d0 <- before - after
  r0 <- numeric(8)
  r0[d0 != 0] <- rank(abs(d0[d0 != 0]))
  v <- apply(signs, 1L, function(s) sum(r0[s * d0 > 0]))
  v_obs <- sum(r0[d0 > 0])
  centre <- sum(r0) / 2
  set.seed(8)
  res <- seq_test(y ~ when | id, data = pd0, statistic = "rank", rule = fixed(B))
  close_to_exact(res, mean(abs(v - centre) >= abs(v_obs - centre) - 1e-12), "signed rank, zero")
  expect_equal(unname(res$statistic), abs(v_obs - centre))
})

test_that("two numeric variables: Pearson's and Spearman's correlations against enumeration", {
  x <- c(1.5, 2.7, 3.1, 4.8, 5.0, 6.6, 7.2)
  y <- c(2.0, 1.1, 3.9, 3.5, 6.1, 4.2, 6.9)
  perms <- as.matrix(expand.grid(rep(list(1:7), 7)))
  perms <- perms[apply(perms, 1L, function(p) !anyDuplicated(p)), ]
  r <- apply(perms, 1L, function(p) stats::cor(x[p], y))
  set.seed(9)
  res <- seq_test(y ~ x, rule = fixed(B))
  close_to_exact(res, mean(abs(r) >= abs(stats::cor(x, y)) - 1e-12), "pearson")
  expect_equal(unname(res$statistic), stats::cor(x, y))
  set.seed(10)
  res <- seq_test(y ~ x, statistic = "spearman", rule = fixed(B))
  close_to_exact(res, stats::cor.test(x, y, method = "spearman")$p.value, "spearman")
})

test_that("a table with fixed margins: chi-squared and G^2 against enumeration", {
  tab <- matrix(c(4L, 1L, 2L, 3L, 0L, 5L), 2L, dimnames = list(c("u", "v"), c("x", "y", "z")))
  rows <- rowSums(tab)
  cols <- colSums(tab)
  e <- outer(rows, cols) / sum(tab)
  chisq <- function(m) sum((m - e)^2 / e)
  g2 <- function(m) 2 * sum(ifelse(m == 0, 0, m * log(m / e)))
  tables <- list()
  prob <- numeric()
  for (a in 0:cols[1]) for (b in 0:cols[2]) {
    c3 <- rows[1] - a - b
    if (c3 < 0 || c3 > cols[3]) next
    m <- rbind(c(a, b, c3), cols - c(a, b, c3))
    tables[[length(tables) + 1L]] <- m
    prob <- c(prob, exp(sum(lfactorial(rows)) + sum(lfactorial(cols)) -
                          lfactorial(sum(tab)) - sum(lfactorial(m))))
  }
  exact <- function(f) sum(prob[vapply(tables, f, 0) >= f(tab) - 1e-9])
  set.seed(11)
  res <- seq_test(tab, rule = fixed(B))
  close_to_exact(res, exact(chisq), "chisq")
  expect_equal(unname(res$statistic), chisq(tab))
  set.seed(12)
  res <- seq_test(tab, statistic = "lr", rule = fixed(B))
  close_to_exact(res, exact(g2), "lr")
  # The same table from two variables of a data frame: the same sets.
  d <- as.data.frame(as.table(tab))
  d <- d[rep(seq_len(nrow(d)), d$Freq), c("Var1", "Var2")]
  set.seed(12)
  again <- seq_test(~ Var1 + Var2, data = d, statistic = "lr", rule = fixed(B))
  expect_identical(again$p.value, res$p.value)
  expect_identical(again$data.name, "Var1 and Var2")
})

test_that("a matrix response tests one hypothesis per column, discoveries by default", {
  set.seed(13)
  Y <- matrix(c(1.2, 3.4, 0.7, 2.9, 2.2, 4.8, 3.9, 5.5, 4.1, 2.6), 10, 3)
  Y[, 2] <- rev(Y[, 2])
  Y[, 3] <- Y[, 3] * c(1, -1)
  colnames(Y) <- c("f1", "f2", "f3")
  g <- rep(c("a", "b"), each = 5)
  every <- splits(c(5, 5))
  exact <- apply(Y, 2L, function(v) {
    diffs <- vapply(every, function(l) mean(v[l == 1]) - mean(v[l == 2]), 0)
    mean(abs(diffs) >= abs(mean(v[1:5]) - mean(v[6:10])) - 1e-12)
  })
  res <- seq_test(Y ~ g, rule = fixed(B))
  for (j in 1:3) {
    se <- sqrt(exact[[j]] * (1 - exact[[j]]) / B)
    expect_lte(abs(unname(res$p.value[[j]]) - exact[[j]]), 4.5 * se + 2 / B,
               label = colnames(Y)[[j]])
  }
  expect_identical(names(res$statistic), colnames(Y))
  # Alone, each column is the one-hypothesis test on the same sets.
  set.seed(14)
  many <- seq_test(Y ~ g, rule = fixed(2000))
  set.seed(14)
  one <- seq_test(Y[, 2] ~ g, rule = fixed(2000))
  expect_identical(unname(many$p.value[[2]]), one$p.value)
  default <- seq_test(Y ~ g)
  expect_identical(default$rule, "discoveries")
  expect_output(print(default), "test:        two samples, labels permuted", fixed = TRUE)
})

test_that("a seq_test() result continues, and takes a statistic of the design's batch", {
  d <- data.frame(y = c(1.2, 3.4, 0.7, 2.9, 2.2, 4.8, 3.9, 5.5, 4.1, 2.6),
                  g = rep(c("a", "b"), each = 5))
  set.seed(15)
  res <- seq_test(y ~ g, data = d, rule = fixed(3000))
  set.seed(15)
  whole <- seq_test(y ~ g, data = d, rule = fixed(6000))
  more <- update(res, rule = fixed(6000))
  expect_identical(more$p.value, whole$p.value)
  expect_identical(more$method, whole$method)
  expect_identical(last_run()$p.value, more$p.value)
  # A function of the positions of group "b" (the design's batch), read on
  # the side given.
  sum_b <- function(p) .colSums(d$y[p], nrow(p), ncol(p))
  set.seed(15)
  own <- seq_test(y ~ g, data = d, statistic = sum_b, alternative = "greater", rule = fixed(3000))
  expect_equal(unname(own$statistic), sum(d$y[6:10]))
  expect_match(own$method, "the statistic given", fixed = TRUE)
})

test_that("subset and na.action choose the observations, as in stats' formula methods", {
  d <- data.frame(y = c(1.2, 3.4, 0.7, 2.9, NA, 4.8, 3.9, 5.5, 4.1, 2.6, 9, 9),
                  g = c(rep(c("a", "b"), each = 5), "c", "c"))
  set.seed(16)
  chosen <- seq_test(y ~ g, data = d, subset = g != "c", rule = fixed(500))
  set.seed(16)
  by_hand <- seq_test(y ~ g, data = d[1:10, ][-5, ], rule = fixed(500))
  expect_identical(chosen$p.value, by_hand$p.value)
  expect_identical(chosen$statistic, by_hand$statistic)
  err <- expect_error(seq_test(y ~ g, data = d, subset = g != "c", na.action = stats::na.fail),
                      class = "molvane_argument_error")
  expect_match(conditionMessage(err), "missing values", fixed = TRUE)
})

test_that("seq_test() says what is wrong with a formula, a design or a side", {
  d <- data.frame(y = 1:8, g = rep(c("a", "b"), 4), one = "a", b = rep(1:4, each = 2),
                  lone = c(1, 1, 1, 1, 2, 2, 3, 3), h = rep(c("a", "a", "b", "b"), 2))
  cases <- list(
    list(quote(seq_test(y ~ nothing_here, data = d)), "data", "nothing_here"),
    list(quote(seq_test(y ~ one, data = d)), "x", "at least two levels"),
    list(quote(seq_test(y ~ h | lone, data = d)), "x", "block \"2\" holds \"a\" only"),
    list(quote(seq_test(y ~ g + b, data = d)), "x", "one variable"),
    list(quote(seq_test(y ~ b | g, data = d)), "x", "applies to group labels"),
    list(quote(seq_test(y ~ factor(b), data = d, alternative = "less")), "alternative",
         "has one side"),
    list(quote(seq_test(y ~ g, data = d, statistic = "median")), "statistic", NULL),
    list(quote(seq_test(y ~ g, data = d, tol = 0)), "tol", "not an argument"),
    list(quote(seq_test(1:3)), "x", "a formula"))
  for (case in cases) {
    err <- expect_error(eval(case[[1]]), class = "molvane_argument_error")
    expect_identical(err$argument, case[[2]], label = deparse(case[[1]]))
    if (!is.null(case[[3]])) expect_match(conditionMessage(err), case[[3]], fixed = TRUE)
  }
})

test_that("each design's print names its test and data", {
  set.seed(1)
  Y <- cbind(a = sleep$extra, b = rev(sleep$extra))
  expect_snapshot({
    print(seq_test(extra ~ group, data = sleep))
    print(seq_test(extra ~ group | ID, data = sleep, statistic = "rank", rule = fixed(500)))
    print(seq_test(weight ~ feed, data = chickwts, rule = fixed(500)))
    print(seq_test(dist ~ speed, data = cars, statistic = "spearman", rule = fixed(500)))
    print(seq_test(table(mtcars$cyl, mtcars$gear), statistic = "lr", rule = fixed(500)))
    print(seq_test(Y ~ group, data = sleep, rule = fixed(500)))
  })
})
