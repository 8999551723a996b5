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
  res <- seq_pvalue(case$gen, case$stat, case$observed, rule = decision())
  df <- as.data.frame(res)
  expect_identical(nrow(df), 1L)
  expect_identical(df$p.value, res$p.value)
  expect_identical(c(df$p_lower, df$p_upper), res$p_interval)
  expect_identical(c(df$anytime_lower, df$anytime_upper), res$p_anytime_interval)
  expect_identical(df$decision, res$decision)
  expect_identical(df$evaluations, res$evaluations)
  # The rows of two runs bind into one table.
  set.seed(6)
  other <- seq_pvalue(case$gen, case$stat, case$observed, rule = decision(),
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

test_that("summary(), plot() and as.data.frame() of many hypotheses", {
  L <- many_long()
  res <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, alternative = L$alternatives,
                                     rule = buckets()))
  s <- summary(res, n = 3)
  expect_s3_class(s, "summary.seq_pvalue_many")
  expect_identical(s$smallest$hypothesis, names(sort(res$p.value))[1:3])
  expect_identical(unname(s$p.value[c("min", "max")]), range(res$p.value))
  out <- format(s)
  expect_match(out, "the 3 smallest p-values", all = FALSE, fixed = TRUE)
  expect_identical(capture.output(print(s)), out)
  expect_error(summary(res, n = 0), class = "molvane_argument_error")
  df <- as.data.frame(res)
  expect_identical(df$bucket, unname(res$bucket))
  expect_identical(df$missing, unname(res$missing))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(res), res)
  decided <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed,
                                         rule = discoveries(h = 10, adjust = "holm")))
  expect_identical(plot(decided), decided)
  # The picture agrees with the rejections it shows: a point on or below
  # the line at alpha is rejected, a segment above it is not, one across
  # it is undecided, for the discoveries and the certified decision.
  certified <- suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed, rule = decision()))
  # Hypotheses of p near 0.001, 0.03, 0.04, 0.5 and 0.7: BH rejects only
  # the first, though the next two lie below alpha before the adjustment.
  set.seed(12)
  uniform <- lapply(seq_len(20000), function(i) runif(5))
  near_cut <- seq_pvalue(uniform, identity, 1 - c(0.001, 0.03, 0.04, 0.5, 0.7),
                         rule = discoveries(h = 10))
  expect_identical(unname(near_cut$decision), c("rejected", rep("not rejected", 4)))
  expect_true(all(near_cut$p.value[2:3] < 0.05))
  drawn <- asNamespace("molvane")$many_plot_data
  for (run in list(decided, certified, near_cut,
                   suppressWarnings(seq_pvalue(L$sets, L$gappy, L$observed)))) {
    shown <- drawn(run)
    label <- paste(run$rule, run$adjust)
    expect_setequal(shown$hypothesis, names(run$p.value))
    expect_false(is.unsorted(shown$upper), label = label)
    expect_identical(shown$decision == "rejected", shown$upper <= run$alpha, label = label)
    expect_identical(shown$decision == "not rejected", shown$lower > run$alpha, label = label)
    expect_identical(shown$decision, unname(run$decision[shown$hypothesis]), label = label)
    expect_identical(plot(run), run)
  }
})
