# confint(), as.data.frame() and broom's tidy() and glance() on results,
# checked against the counts with base R's binomial intervals and the
# confidence sequence's definition.

test_that("confint() gives the p-value's intervals at any level", {
  case <- sleep_case()
  set.seed(3)
  one <- seq_pvalue(case$gen, case$stat, case$observed)
  set.seed(3)
  two <- seq_pvalue(case$gen, case$stat, case$observed, alternative = "two.sided")
  for (res in list(one, two)) {
    sides <- if (res$alternative == "two.sided") 2 else 1
    expect_identical(unname(confint(res)[1, ]), res$p_interval)
    expect_identical(unname(confint(res, type = "sequence")[1, ]), res$p_anytime_interval)
    # Another level: binom.test()'s Clopper-Pearson interval, doubled for
    # two sides, and the sequence's ends where (k + 1) dbinom(b, k, q) is
    # the risk of each side.
    ci <- confint(res, level = 0.9)
    expect_identical(dimnames(ci), list("p", c("5 %", "95 %")))
    expect_equal(unname(ci[1, ]), pmin(1, sides * as.vector(
      binom.test(res$exceedances, res$counted, conf.level = 0.9)$conf.int)))
    cs <- confint(res, "p", level = 0.9, type = "seq")[1, ] / sides
    expect_equal((res$counted + 1) * dbinom(res$exceedances, res$counted, cs),
                 rep(0.1 / sides, 2), tolerance = 1e-6, ignore_attr = TRUE)
  }
  expect_identical(colnames(confint(one)), c("2.5 %", "97.5 %"))

  for (bad in list(list(level = 1), list(level = "0.9"), list(level = c(0.9, 0.95)),
                   list(parm = "q"), list(type = "wald"))) {
    err <- expect_error(do.call(confint, c(list(one), bad)), class = "molvane_argument_error")
    expect_identical(err$argument, names(bad))
  }
})

test_that("many hypotheses give an interval and a row per hypothesis", {
  case <- sleep_case()
  stats <- function(g) c(diff = case$stat(g), minus = -case$stat(g), zero = 0 * case$stat(g))
  set.seed(4)
  res <- seq_pvalue(case$gen, stats, c(diff = case$observed, minus = 0.3, zero = 0),
                    alternative = c("greater", "two.sided", "greater"),
                    ties = "include")
  expect_identical(unname(confint(res)), unname(res$p_interval))
  expect_identical(rownames(confint(res)), c("diff", "minus", "zero"))
  expect_identical(unname(confint(res, c("minus", "diff"), type = "sequence")),
                   unname(res$p_anytime_interval[c(2, 1), ]))
  expect_identical(unname(confint(res, 3)), unname(res$p_interval[3, , drop = FALSE]))
  expect_error(confint(res, "other"), class = "molvane_argument_error")

  tidy <- generics_or_skip("tidy")(res)
  expect_identical(tidy$hypothesis, c("diff", "minus", "zero"))
  expect_identical(tidy$p.value, unname(res$p.value))
  expect_identical(tidy$decision, unname(res$decision))
  expect_false(any(c("estimate", "conf.low", "conf.high") %in% names(tidy)))
  glance <- generics_or_skip("glance")(res)
  expect_identical(nrow(glance), 1L)
  expect_identical(glance$hypotheses, 3L)
  expect_identical(glance$rejected, sum(res$decision == "rejected"))
})

test_that("as.data.frame(), tidy() and glance() give a row per test", {
  case <- sleep_case()
  set.seed(5)
  res <- seq_pvalue(case$gen, case$stat, case$observed, rule = "decision")
  df <- as.data.frame(res)
  expect_identical(nrow(df), 1L)
  expect_identical(df$p.value, res$p.value)
  expect_identical(c(df$p_lower, df$p_upper), res$p_interval)
  expect_identical(c(df$anytime_lower, df$anytime_upper), res$p_anytime_interval)
  expect_identical(df$decision, res$decision)
  expect_identical(df$evaluations, res$evaluations)
  # The rows of two runs bind into one table.
  set.seed(6)
  other <- seq_pvalue(case$gen, case$stat, case$observed, rule = "decision",
                      alternative = "less")
  both <- rbind(df, as.data.frame(other))
  expect_identical(both$alternative, c("greater", "less"))

  tidy <- generics_or_skip("tidy")(res)
  expect_identical(names(tidy), c("statistic", "p.value", "p.estimate", "p.conf.low",
                                  "p.conf.high", "p.anytime", "method", "alternative"))
  expect_identical(c(tidy$p.conf.low, tidy$p.conf.high), res$p_interval)
  glance <- generics_or_skip("glance")(res)
  expect_identical(glance$answer, res$decision)
  expect_identical(glance$evaluations, res$evaluations)
})
