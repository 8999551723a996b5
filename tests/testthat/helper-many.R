# The studies of many hypotheses from the same reference sets, for the
# tests of many hypotheses in every file.

# A small study whose exact permutation p-values are known: 4 + 4 samples,
# all 70 splits.
many_study <- function() {
  # Four features: two with the first group far above the second, two with
  # no difference (the values are a fixed shuffle of the same numbers).
  y <- rbind(c(10, 11, 12, 13, 1, 2, 3, 4),
             c(9, 8, 10, 12, 0, 1, 2, 3),
             c(5, 1, 7, 3, 2, 8, 4, 6),
             c(2, 6, 4, 8, 7, 3, 5, 1))
  splits <- lapply(utils::combn(8, 4, simplify = FALSE), function(i) seq_len(8) %in% i)
  stat <- function(l) rowSums(y[, l, drop = FALSE]) - rowSums(y[, !l, drop = FALSE])
  observed <- stat(c(TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE))
  all <- vapply(splits, stat, numeric(4))   # integer sums: exact
  list(y = y, splits = splits, stat = stat, observed = observed, all = all)
}

# A longer run: 5 + 5 samples (252 splits), two features whose first group
# is far above the second (p = 1/252 one-sided), two with no difference and
# one discrete (many ties), on 3000 shuffles, each set carrying its index so
# that a statistic can be missing at chosen sets, for a hypothesis before
# its stop and after it.
many_long <- function() {
  y <- rbind(c(10, 11, 12, 13, 14, 0, 1, 2, 3, 4),
             c(9, 8, 10, 12, 11, 0, 1, 2, 3, 1),
             c(5, 1, 7, 3, 2, 8, 4, 6, 0, 9),
             c(2, 6, 4, 8, 7, 3, 5, 1, 9, 0),
             c(1, 1, 2, 2, 1, 2, 1, 2, 2, 1))
  stat <- function(l) rowSums(y[, l, drop = FALSE]) - rowSums(y[, !l, drop = FALSE])
  observed <- stat(rep(c(TRUE, FALSE), each = 5))
  set.seed(30)
  sets <- lapply(seq_len(3000), function(i) list(i = i, l = sample(rep(c(TRUE, FALSE), each = 5))))
  gappy <- function(x) {
    v <- stat(x$l)
    if (x$i %% 4 == 0) v[[3]] <- NA        # all along
    if (x$i > 150) v[[4]] <- NaN           # after most stops of the fourth
    if (x$i %in% 20:30) v[[1]] <- NA       # early, before any stop of the first
    v
  }
  alternatives <- c("greater", "two.sided", "two.sided", "less", "greater")
  values <- t(vapply(sets, gappy, numeric(5)))
  list(stat = stat, gappy = gappy, observed = observed, sets = sets,
       alternatives = alternatives, values = values)
}

one_fields <- c("exceedances", "counted", "evaluations", "early_stop", "missing",
                "p.value", "p_estimate")
