# Fixtures and field lists shared by the test files, each defined once.

# The sleep data's permutation test: a difference in means of two groups of
# ten, shuffled labels as reference sets.
sleep_case <- function() {
  x <- sleep$extra
  g <- sleep$group == "2"
  stat <- function(l) mean(x[l]) - mean(x[!l])
  list(x = x, g = g, gen = function() sample(g), stat = stat,
       observed = stat(g))
}

# What the rule decided, what a run gives, and what a continued run must
# give as a fresh run would.
rule_fields <- c("p_estimate", "p_interval", "evaluations", "exceedances",
                 "position", "early_stop")
run_fields <- c(rule_fields, "p.value", "null_distribution", "missing")
continued_fields <- c(run_fields, "rule", "h", "tol", "n_samples")

# The routine's raw stopping position of a run, which the result keeps as
# run state beside the fields a user reads.
position_of <- function(res) attr(res, "run")$state$position

# The named fields of a result, for comparing runs; "position" is read from
# the run state.
fields_of <- function(res, fields) {
  out <- unclass(res)[setdiff(fields, "position")]
  attributes(out) <- list(names = names(out))
  if ("position" %in% fields) out$position <- position_of(res)
  out
}

# The full suite: the exhaustive grids, random inputs and the real parallel
# backends run where their cost buys something (under the sanitizers and
# valgrind, and by `make test-full`), switched on by MOLVANE_FULL=true.
full_suite <- function() identical(Sys.getenv("MOLVANE_FULL"), "true")
skip_unless_full <- function() {
  testthat::skip_if_not(full_suite(), "part of the full suite (MOLVANE_FULL=true, make test-full)")
}

# The length of the memory tests' long runs: a million sets, or 10^5 under
# valgrind (MOLVANE_SUBSET thins the tables there), which still puts their
# vectors outside R's small-vector pages, where valgrind sees overruns.
large_n <- function() {
  if (as.integer(Sys.getenv("MOLVANE_SUBSET", "1")) > 1L) 1e5 else 1e6
}

# The argument a refusal names, or NA for anything but an argument error.
refused_argument <- function(err) {
  if (inherits(err, "molvane_argument_error")) err$argument else NA_character_
}

# A generic of the generics package (broom's tidy() and glance()), whose
# methods the package registers once generics is loaded.
generics_or_skip <- function(name) {
  testthat::skip_if_not_installed("generics")
  getExportedValue("generics", name)
}

# The two-group design of the fast sampler, in both forms, with a
# statistic for each: the same seed must give the same sets however the
# run is cut and paced.
same_seed_case <- function() {
  set.seed(5)
  y <- rnorm(60) + rep(0:1, each = 30) * 0.6
  groups <- rep(1:2, each = 30)
  total <- sum(y)
  positions <- function(p) {
    s2 <- .colSums(y[p], nrow(p), ncol(p))
    s2 / 30 - (total - s2) / 30
  }
  labels <- function(l) colSums(y * (l == 2)) / 30 - colSums(y * (l == 1)) / 30
  list(groups = groups, positions = positions, labels = labels,
       observed = labels(matrix(groups)))
}

same_seed_run <- function(case, form = "positions", statistic = case[[form]], ...,
                          max_samples = 3000) {
  set.seed(21)
  seq_pvalue(permute_labels(case$groups, form = form), statistic, case$observed,
             vectorized = TRUE, rule = tolerance(0), max_samples = max_samples, ...)
}
