# Every rule the package knows, a row each: what it applies to, and the
# behaviour every rule owes a run wherever it applies. A new rule is one
# file of R/ and one row here; the first test fails until it has its row.

rule_rows <- list(
  tol = list(rule = tolerance(1e-3), one = TRUE, many = FALSE),
  exceedances = list(rule = exceedances(h = 5), one = TRUE, many = TRUE),
  decision = list(rule = decision(alpha = 0.2, risk = 0.05), one = TRUE, many = TRUE),
  buckets = list(rule = buckets(thresholds = c(0.02, 0.2), risk = 0.05), one = TRUE,
                 many = TRUE),
  discoveries = list(rule = discoveries(), one = FALSE, many = TRUE),
  fixed = list(rule = fixed(400), one = TRUE, many = TRUE)
)

test_that("every rule of the package has a row in the table", {
  expect_setequal(names(rule_rows), names(molvane:::rule_kinds))
  for (name in names(rule_rows)) expect_identical(rule_rows[[name]]$rule$name, name)
})

# One hypothesis and five, on the same 600 shuffles of 5 + 5 labels, with
# a missing statistic now and then.
table_study <- function() {
  study <- many_long()
  study$sets <- study$sets[1:600]
  study
}

test_that("each rule runs one hypothesis alike set by set, in batches and in parallel, or refuses it by name", {
  study <- table_study()
  # The third feature, two-sided, with a statistic missing at every fourth
  # set: each rule but fixed(B) stops early, at its own set.
  stat <- function(x) study$gappy(x)[[3]]
  local_plan(function() future::plan(future::sequential))
  for (name in names(rule_rows)) {
    row <- rule_rows[[name]]
    run <- function(statistic = stat, ...) {
      suppressWarnings(seq_pvalue(study$sets, statistic, study$observed[[3]],
                                  alternative = "two.sided", rule = row$rule, ...))
    }
    if (!row$one) {
      err <- expect_error(run(), class = "molvane_argument_error")
      expect_identical(err$argument, "rule", label = name)
      next
    }
    ref <- run()
    batched <- run(statistic = function(b) vapply(b, stat, 0), vectorized = TRUE)
    parallel <- run(parallel = TRUE)
    for (other in list(batched, parallel)) {
      expect_identical(fields_of(other, run_fields), fields_of(ref, run_fields), label = name)
    }
    expect_identical(ref$rule, name)
  }
})

test_that("each rule runs many hypotheses alike set by set, in batches and in parallel, or refuses them by name", {
  study <- table_study()
  local_plan(function() future::plan(future::sequential))
  for (name in names(rule_rows)) {
    row <- rule_rows[[name]]
    run <- function(statistic = study$gappy, ...) {
      suppressWarnings(seq_pvalue(study$sets, statistic, study$observed,
                                  alternative = study$alternatives, rule = row$rule, ...))
    }
    if (!row$many) {
      err <- expect_error(run(), class = "molvane_argument_error")
      expect_identical(err$argument, "rule", label = name)
      next
    }
    ref <- run()
    batched <- run(statistic = function(b) t(vapply(b, study$gappy, numeric(5))),
                   vectorized = TRUE)
    parallel <- run(parallel = TRUE)
    fields <- c(one_fields, "decision", "bucket")
    for (other in list(batched, parallel)) {
      for (f in fields) expect_identical(other[[f]], ref[[f]], label = paste(name, f))
    }
    expect_identical(ref$rule, name)
  }
})

test_that("each rule's run goes on with update() to the run a longer list gives at once", {
  study <- table_study()
  longer <- many_long()$sets[1:1200]
  # The second feature: the exceedances and the buckets run out of its 600
  # sets and go on, the other rules stop within them.
  stat <- function(x) study$gappy(x)[[2]]
  for (name in names(rule_rows)) {
    row <- rule_rows[[name]]
    # fixed(B) takes B sets whatever the list: it is told its B again.
    rule <- if (name == "fixed") fixed(1200) else row$rule
    if (row$one) {
      first <- suppressWarnings(seq_pvalue(study$sets, stat, study$observed[[2]], rule = row$rule))
      fresh <- suppressWarnings(seq_pvalue(longer, stat, study$observed[[2]], rule = rule))
      more <- suppressWarnings(suppressMessages(
        if (name == "fixed") update(first, samples = longer, rule = rule) else
          update(first, samples = longer)))
      expect_identical(fields_of(more, run_fields), fields_of(fresh, run_fields), label = name)
    }
    # Where each hypothesis stops by its own rule; a procedure read at the
    # sets where the first run ended as well has tests of its own
    # (test-update.R, test-many.R).
    built <- if (row$many) {
      molvane:::build_rule(molvane:::resolve_rule(row$rule, many = TRUE), many = TRUE)
    }
    if (isTRUE(built$each) && name != "fixed") {
      first <- suppressWarnings(seq_pvalue(study$sets, study$gappy, study$observed,
                                           alternative = study$alternatives, rule = row$rule))
      fresh <- suppressWarnings(seq_pvalue(longer, study$gappy, study$observed,
                                           alternative = study$alternatives, rule = row$rule))
      more <- suppressWarnings(suppressMessages(update(first, samples = longer)))
      for (f in c(one_fields, "bucket")) {
        expect_identical(more[[f]], fresh[[f]], label = paste(name, f))
      }
    }
  }
})
