# When a run stops. Two rules:
#  * "tol", the routine's: stop at the first set where the running share of
#    exceedances moved by less than `tol` and lies strictly between 0 and 1.
#    It has one implementation, the routine; R code that needs it on
#    statistics it holds calls the routine on them.
#  * "exceedances" (Besag and Clifford, 1991): stop as soon as h statistics
#    exceed the observed one, or when the sets run out. It is R code on the
#    counts: a chunk of h - m sets can never pass the h-th exceedance, so a
#    sequential run evaluates nothing past it.
# Exceedance means what `alternative` and `ties` say (counting.R) for both.

new_rule <- function(rule, tol, h) {
  list(name = rule, tol = tol, h = h)
}

count_exceeding <- function(counting, values) sum(exceeds(counting, values))

# The counts of a run from the routine's raw (position, estimate) over n
# slots: an early stop reports the zero-based index of the last evaluation,
# which is below n; running out reports n itself.
tol_outcome <- function(raw, n) {
  position <- raw[[1L]]
  if (n == 0L) {
    return(list(evaluations = 0L, exceedances = 0L, early_stop = FALSE,
                position = position))
  }
  early_stop <- position < n
  evaluations <- as.integer(if (early_stop) position + 1 else position)
  list(evaluations = evaluations,
       exceedances = as.integer(round(raw[[2L]] * evaluations)),
       early_stop = early_stop, position = position)
}

# The exceedance rule on statistics held: the run ends at the h-th
# exceedance when there is one.
exceedance_outcome <- function(counting, statistics, h) {
  hits <- which(exceeds(counting, statistics))
  if (length(hits) >= h) {
    return(list(evaluations = as.integer(hits[[h]]), exceedances = as.integer(h),
                early_stop = TRUE, position = NA_real_))
  }
  list(evaluations = length(statistics), exceedances = length(hits),
       early_stop = FALSE, position = NA_real_)
}

# The p-value of a run. With the tolerance rule, and with the exceedance
# rule when the sets ran out first, it is (b + 1) / (k + 1): valid when the
# k sets are drawn under the null independently of the data, since the
# observed statistic is then one of k + 1 exchangeable values (for
# continuous statistics, or with ties counted). With the exceedance rule
# stopping at the h-th exceedance at set k it is h / k: Besag and Clifford
# (1991) show that this scheme, stopping at h exceedances or after n sets
# with (b + 1) / (n + 1) then, gives P(p <= alpha) <= alpha under the null.
# Its relative standard error is sqrt((1 - p) / h), at most 1 / sqrt(h),
# whatever p is.
rule_p_value <- function(rule, outcome) {
  b <- outcome$exceedances
  k <- outcome$evaluations
  if (rule$name == "exceedances" && outcome$early_stop) b / k else (b + 1) / (k + 1)
}

# Why the run stopped, for print() and summary().
stop_reason <- function(x, num) {
  if (identical(x$rule, "exceedances")) {
    if (x$early_stop) {
      return(sprintf(paste0("at exceedance h = %d (rule = \"exceedances\"); ",
                            "relative standard error about %s"),
                     x$h, format_share(x$precision)))
    }
    return(sprintf("the sets ran out before h = %d exceedances (rule = \"exceedances\")",
                   x$h))
  }
  if (x$early_stop) {
    sprintf("early: the estimate moved by less than tol = %s", num(x$tol))
  } else if (!(x$tol > 0)) {
    sprintf("all sets evaluated (early stopping is off: tol = %s)", num(x$tol))
  } else {
    sprintf("all sets evaluated: the estimate never settled within tol = %s",
            num(x$tol))
  }
}
