# Every refusal of an argument, one bad value at a time: the class, the
# argument the condition names, that nothing ran, and the wording, kept by
# snapshot. The calls are written out so that the snapshot shows each one.

sets <- list(3, 1, 4, 1, 5)
calls <- 0L
stat <- function(x) {
  calls <<- calls + 1L
  x
}
gen <- function() runif(1)
batch <- function(b) as.double(unlist(b))

# argument, call
seq_pvalue_refusals <- list(
  list("samples", quote(seq_pvalue(c(1, 2), stat, 2))),
  list("samples", quote(seq_pvalue(NULL, stat, 2))),
  list("samples", quote(seq_pvalue("x", stat, 2))),
  list("samples", quote(seq_pvalue(expression(1), stat, 2))),
  list("samples", quote(seq_pvalue(data.frame(a = 1:2), stat, 2))),
  list("samples", quote(seq_pvalue(replicate(10, sample(4)), stat, 2))),
  list("samples", quote(seq_pvalue(y ~ x, stat, 2))),
  list("samples", quote(seq_pvalue(function(n) n, stat, 2))),
  list("samples", quote(seq_pvalue(function(n, m = 2, p) n, stat, 2))),
  list("samples", quote(seq_pvalue(`[`, stat, 2))),
  list("samples", quote(seq_pvalue(function() 1, batch, 2, vectorized = TRUE))),
  list("samples", quote(seq_pvalue(function(n, m) 1, batch, 2, vectorized = TRUE))),
  list("statistic", quote(seq_pvalue(sets, "mean", 2))),
  list("statistic", quote(seq_pvalue(sets, NULL, 2))),
  list("statistic", quote(seq_pvalue(sets, extra ~ group, 2))),
  list("observed", quote(seq_pvalue(sets, stat, NA_real_))),
  list("observed", quote(seq_pvalue(sets, stat, NaN))),
  list("observed", quote(seq_pvalue(sets, stat, "1"))),
  list("observed", quote(seq_pvalue(sets, stat, c(1, NA)))),
  list("observed", quote(seq_pvalue(sets, stat, numeric(0)))),
  list("observed", quote(seq_pvalue(sets, stat, TRUE))),
  list("observed", quote(seq_pvalue(sets, stat, list(1)))),
  list("observed", quote(seq_pvalue(sets, stat, NULL))),
  list("tol", quote(seq_pvalue(sets, stat, 2, tol = NA))),
  list("tol", quote(seq_pvalue(sets, stat, 2, tol = "0.1"))),
  list("tol", quote(seq_pvalue(sets, stat, 2, tol = c(0.1, 0.2)))),
  list("tol", quote(seq_pvalue(sets, stat, 2, rule = "exceedances", tol = 1e-3))),
  list("conf_level", quote(seq_pvalue(sets, stat, 2, conf_level = 0))),
  list("conf_level", quote(seq_pvalue(sets, stat, 2, conf_level = 1))),
  list("conf_level", quote(seq_pvalue(sets, stat, 2, conf_level = 95))),
  list("conf_level", quote(seq_pvalue(sets, stat, 2, conf_level = NA_real_))),
  list("conf_level", quote(seq_pvalue(sets, stat, 2, conf_level = "0.95"))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = NA))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = NA_real_))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = 0))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = -1))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = 2.5))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = 1e12))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = Inf))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = "100"))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = c(10, 20)))),
  list("max_samples", quote(seq_pvalue(gen, stat, 2, max_samples = NULL))),
  list("max_samples", quote(seq_pvalue(sets, stat, 2, max_samples = 10))),
  list("parallel", quote(seq_pvalue(sets, stat, 2, parallel = NA))),
  list("parallel", quote(seq_pvalue(sets, stat, 2, parallel = "yes"))),
  list("parallel", quote(seq_pvalue(sets, stat, 2, parallel = c(TRUE, FALSE)))),
  list("chunk_size", quote(seq_pvalue(sets, stat, 2, chunk_size = 10))),
  list("chunk_size", quote(seq_pvalue(sets, batch, 2, vectorized = TRUE, chunk_size = 0))),
  list("chunk_size", quote(seq_pvalue(sets, batch, 2, vectorized = TRUE, chunk_size = 2.5))),
  list("chunk_size", quote(seq_pvalue(sets, batch, 2, vectorized = TRUE, chunk_size = Inf))),
  list("chunk_size", quote(seq_pvalue(sets, batch, 2, vectorized = TRUE, chunk_size = "10"))),
  list("alternative", quote(seq_pvalue(sets, stat, 2, alternative = "both"))),
  list("alternative", quote(seq_pvalue(sets, stat, 2, alternative = NA))),
  list("alternative", quote(seq_pvalue(sets, stat, 2, alternative = c("less", "greater")))),
  list("alternative", quote(seq_pvalue(sets, stat, 2, alternative = 1))),
  list("alternative", quote(seq_pvalue(sets, stat, 2, alternative = ""))),
  list("ties", quote(seq_pvalue(sets, stat, 2, ties = "yes"))),
  list("ties", quote(seq_pvalue(sets, stat, 2, ties = TRUE))),
  list("ties", quote(seq_pvalue(sets, stat, 2, ties = NULL))),
  list("ties", quote(seq_pvalue(sets, stat, 2, ties = character(0)))),
  list("rule", quote(seq_pvalue(sets, stat, 2, rule = "both"))),
  list("rule", quote(seq_pvalue(sets, stat, 2, rule = NA))),
  list("rule", quote(seq_pvalue(sets, stat, 2, rule = 1))),
  list("h", quote(seq_pvalue(sets, stat, 2, rule = "exceedances", h = 0))),
  list("h", quote(seq_pvalue(sets, stat, 2, rule = "exceedances", h = 2.5))),
  list("h", quote(seq_pvalue(sets, stat, 2, rule = "exceedances", h = NA))),
  list("h", quote(seq_pvalue(sets, stat, 2, rule = "exceedances", h = "10"))),
  list("h", quote(seq_pvalue(sets, stat, 2, tol = 1e-3, h = 10))),
  list("thresholds", quote(seq_pvalue(sets, stat, 2, h = 10, thresholds = 0.1))),
  list("alpha", quote(seq_pvalue(sets, stat, 2, tol = 1e-3, alpha = 0.01))),
  list("alpha", quote(seq_pvalue(sets, stat, 2, rule = "decision", alpha = 0))),
  list("alpha", quote(seq_pvalue(sets, stat, 2, rule = "decision", alpha = NA))),
  list("risk", quote(seq_pvalue(sets, stat, 2, rule = "tol", risk = 0.01))),
  list("risk", quote(seq_pvalue(sets, stat, 2, rule = "buckets", risk = 1))),
  list("risk", quote(seq_pvalue(sets, stat, 2, rule = "decision", risk = "0.01"))),
  list("thresholds", quote(seq_pvalue(sets, stat, 2, rule = "decision", thresholds = 0.1))),
  list("thresholds", quote(seq_pvalue(sets, stat, 2, rule = "buckets", thresholds = c(0.05, 0.01)))),
  list("thresholds", quote(seq_pvalue(sets, stat, 2, rule = "buckets", thresholds = c(0.01, 1)))),
  list("thresholds", quote(seq_pvalue(sets, stat, 2, rule = "buckets", thresholds = numeric(0)))),
  list("boundaries", quote(seq_pvalue(sets, stat, 2, rule = "decision", boundaries = "exact"))),
  list("boundaries", quote(seq_pvalue(sets, stat, 2, rule = "buckets", boundaries = "sequence"))),
  list("boundaries", quote(seq_pvalue(sets, stat, 2, rule = decision(boundaries = "spending"),
                                      alternative = "two.sided"))),
  list("tol", quote(seq_pvalue(sets, stat, 2, rule = "decision", tol = 1e-3))),
  # The discoveries are those of many hypotheses, with h, alpha and adjust
  # of their own and no risk.
  list("rule", quote(seq_pvalue(sets, stat, 2, rule = "discoveries"))),
  list("risk", quote(seq_pvalue(sets, function(x) c(x, x), c(2, 2), risk = 0.01, rule = "discoveries"))),
  list("h", quote(seq_pvalue(sets, function(x) c(x, x), c(2, 2), rule = "discoveries", h = 0))),
  list("alpha", quote(seq_pvalue(sets, function(x) c(x, x), c(2, 2), alpha = 1))),
  list("adjust", quote(seq_pvalue(sets, function(x) c(x, x), c(2, 2), adjust = "BHq"))),
  list("vectorized", quote(seq_pvalue(sets, stat, 2, vectorized = NA))),
  list("vectorized", quote(seq_pvalue(sets, stat, 2, vectorized = 1))),
  list("vectorized", quote(seq_pvalue(sets, stat, 2, vectorized = "TRUE")))
)

check_refusals <- function(refusals, env = parent.frame()) {
  for (case in refusals) {
    calls <<- 0L
    label <- deparse(case[[2]], width.cutoff = 500L)
    err <- tryCatch(eval(case[[2]], env), error = identity)
    expect_s3_class(err, "molvane_argument_error")
    expect_identical(refused_argument(err), case[[1]], label = label)
    # The message names it too; for `...`, by the names given there.
    if (case[[1]] != "...") {
      expect_match(conditionMessage(err), paste0("`", case[[1]], "`"), fixed = TRUE,
                   label = label)
    }
    expect_identical(calls, 0L, label = label)
  }
  # The messages in full, for review: one snapshot of every call, which
  # goes on past each error (a snapshot per call cost 60 ms each).
  code <- lapply(refusals, `[[`, 2L)
  eval(bquote(expect_snapshot({..(code)}, error = TRUE), splice = TRUE), env)
}

test_that("seq_pvalue() refuses each bad argument, naming it, before anything runs", {
  check_refusals(seq_pvalue_refusals)
})

test_that("private_daemons() refuses each bad argument, naming it, before starting anything", {
  check_refusals(list(
    list("n", quote(private_daemons(-1))),
    list("n", quote(private_daemons(1.5))),
    list("n", quote(private_daemons("2"))),
    list("n", quote(private_daemons(0))),
    list("hosts", quote(private_daemons(hosts = character(0)))),
    list("hosts", quote(private_daemons(hosts = c("node1", NA)))),
    list("hosts", quote(private_daemons(hosts = ""))),
    list("ssh", quote(private_daemons(hosts = "node1", ssh = character(0)))),
    list("rscript", quote(private_daemons(hosts = "node1", rscript = c("Rscript", "-e")))),
    list("wait", quote(private_daemons(wait = 0))),
    list("wait", quote(private_daemons(wait = NA_real_)))
  ))
})

test_that("update() refuses what would not be the fresh run, naming the argument", {
  case <- sleep_case()
  stat <- function(l) {
    calls <<- calls + 1L
    case$stat(l)
  }
  set.seed(4)
  perms <- replicate(200, case$gen(), simplify = FALSE)
  on_gen <- seq_pvalue(case$gen, stat, case$observed, tol = 1e-3,
                       max_samples = 500)
  by_h <- seq_pvalue(case$gen, stat, case$observed, rule = "exceedances", h = 5)
  saved <- seq_pvalue(perms, stat, case$observed, tol = 1e-3)
  stripped <- structure(unclass(saved)[c("p_estimate", "p.value")],
                        class = "seq_pvalue")
  # The most recent run, whose list is remembered: other sets are seen.
  on_list <- seq_pvalue(perms, stat, case$observed, tol = 1e-3)
  check_refusals(list(
    list("object", quote(update(stripped, tol = 0))),
    list("...", quote(update(on_list, conf_level = 0.9))),
    list("tol", quote(update(on_list, tol = 0.1))),
    list("tol", quote(update(on_list, tol = NA))),
    list("tol", quote(update(by_h, tol = 1e-6))),
    list("h", quote(update(on_gen, h = 20))),
    list("h", quote(update(by_h, h = 2))),
    list("h", quote(update(by_h, h = 2.5))),
    list("max_samples", quote(update(on_list, max_samples = 1000))),
    list("max_samples", quote(update(on_gen, max_samples = 100))),
    list("max_samples", quote(update(on_gen, max_samples = -1))),
    list("samples", quote(update(on_list, samples = perms[1:100]))),
    list("samples", quote(update(on_list, samples = rev(perms)))),
    list("samples", quote(update(on_list, samples = "more"))),
    list("samples", quote(update(on_gen, samples = perms))),
    list("samples", quote(update(saved, tol = 1e-5)))
  ))
})

test_that("plot() refuses what it cannot draw", {
  res <- seq_pvalue(sets, stat, 2, tol = 0)
  empty <- seq_pvalue(list(), stat, 2)
  check_refusals(list(
    list("which", quote(plot(res, which = "density"))),
    list("x", quote(plot(empty)))
  ))
})

test_that("options take abbreviations, and the defaults are the first choices", {
  short <- seq_pvalue(list(3, -3, 1), stat, 2, tol = 0, alternative = "two",
                      ties = "inc")
  expect_identical(c(short$alternative, short$ties), c("two.sided", "include"))
  # Two-sided: at or above 2 once, at or below it twice.
  expect_identical(short$exceedances, 1L)
  expect_identical(seq_pvalue(sets, stat, 2, rule = "exc", h = 1)$rule,
                   "exceedances")
  res <- seq_pvalue(list(3, 1), stat, 2)
  expect_identical(c(res$alternative, res$ties, res$rule),
                   c("greater", "include", "decision"))
  # A rule's own argument alone chooses that rule.
  chosen <- c(seq_pvalue(list(3, 1), stat, 2, tol = 0)$rule,
              seq_pvalue(list(3, 1), stat, 2, h = 2)$rule,
              seq_pvalue(list(3, 1), stat, 2, thresholds = 0.5)$rule,
              seq_pvalue(list(3, 1), stat, 2, alpha = 0.1)$rule)
  expect_identical(chosen, c("tol", "exceedances", "buckets", "decision"))
  # For many hypotheses the default is the discoveries, also with alpha or
  # adjust alone; h alone still asks for each hypothesis's own exceedances.
  pair <- function(x) c(x, -x)
  many_chosen <- c(seq_pvalue(list(3, 1), pair, c(2, -2))$rule,
                   seq_pvalue(list(3, 1), pair, c(2, -2), alpha = 0.1)$rule,
                   seq_pvalue(list(3, 1), pair, c(2, -2), adjust = "holm")$rule,
                   seq_pvalue(list(3, 1), pair, c(2, -2), h = 2)$rule,
                   seq_pvalue(list(3, 1), pair, c(2, -2), risk = 0.01)$rule)
  expect_identical(many_chosen, c("discoveries", "discoveries", "discoveries", "exceedances",
                                  "decision"))
  # Arguments with defaults and `...` are fine for a generator, and so is a
  # primitive that can be called with none.
  for (g in list(function(n = 3) rep(1, n), function(...) 1, sum)) {
    # sum() makes 0 every time, the observed value: a constant statistic.
    expect_s3_class(suppressWarnings(seq_pvalue(g, function(s) s[[1]], 0, max_samples = 3),
                                     classes = "molvane_constant_warning"),
                    "seq_pvalue")
  }
  expect_s3_class(seq_pvalue(sets, batch, 2, vectorized = TRUE, chunk_size = 1),
                  "seq_pvalue")
})
