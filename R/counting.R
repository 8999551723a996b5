# What counts as a statistic "at least as extreme" as the observed one. The
# routine counts v > s, strictly; each side and ties setting becomes a
# transform of the statistic's value (none or negation) and a threshold s,
# so that the routine applies its one rule unchanged.
#
# Values equal to the transformed observed value t up to rounding are ties:
# those within delta = tie_margin * max(|t|, 1) of it. The default margin,
# 2^-40 (about 9e-13, 4096 machine epsilons), is rounding-sized: a
# statistic computed in another order than the observed one (a table's
# chi-square, a permuted mean) lands a few hundred ulps of the data's
# magnitude to either side of t, and a difference of means of one-decimal
# data near 100 that is exactly 0.125 (or 0) comes out within about 1e-13
# of it. all.equal()'s wider sqrt(.Machine$double.eps) * |t| merged values
# a statistic with an offset tells apart (means near 1e6 are 0.0125 apart
# where that margin is 0.0149); statistics that fall between the two
# margins are named by a warning at the stop (check_between()), since they
# are either such values or the ties of a sum that cancels more than this
# margin allows, which a wider `tie_margin` counts.
#
# With ties = "include" a statistic counts when its transformed value is
# above t - delta, with "exclude" when it is above t + delta. An infinite
# t has no neighbourhood (t - delta would be NaN, and nothing would count):
# at or above Inf is Inf itself, which is what lies above the largest
# double; at or above -Inf is every value, which the strict comparison can
# only say for -Inf once it is lifted to the lowest double. A threshold
# that would overflow stays at the largest double, so that Inf still
# counts above it.
default_tie_margin <- 2^-40

# The margin all.equal() would take, beyond which no value is a tie that
# rounding could have made.
wide_tie_margin <- sqrt(.Machine$double.eps)

new_counting <- function(alternative, ties, observed, margin = default_tie_margin) {
  if (alternative != "two.sided") {
    return(c(one_side(alternative, ties, observed, margin), two_sided = FALSE))
  }
  # Two-sided: both tails are counted, and what the rule sees as an
  # exceedance is a step up of the smaller tail's count, min(lower, upper).
  # Each set adds at most one to either tail, so that count goes up by 0 or
  # 1 a set: a sequence of hits like any other, to which both rules apply
  # unchanged (the routine sees 1 or 0 against 0.5). The p-value is then
  # twice the smaller tail's (result.R).
  list(alternative = alternative, ties = ties, two_sided = TRUE, negate = FALSE, lift = FALSE,
       threshold = 0.5, tie_margin = margin,
       lower = one_side("less", ties, observed, margin),
       upper = one_side("greater", ties, observed, margin))
}

# The transform of the values is data, not a function, so that a result
# (which keeps the counting) holds no functions: `negate` for the lower
# tail, `lift` to count an observed -Inf tied.
one_side <- function(alternative, ties, observed, margin = default_tie_margin) {
  counting <- list(alternative = alternative, ties = ties,
                   negate = alternative == "less", lift = FALSE)
  t <- as.double(transformed(counting, observed))
  side <- side_thresholds(t, ties, margin)
  counting$lift <- side$lift
  c(counting, threshold = side$threshold, centre = t, margin = side$margin, tie_margin = margin)
}

# For transformed observed values t (a vector, one per hypothesis), the
# threshold a transformed statistic must pass, its tie margin, and whether
# -Inf statistics are lifted: with ties counted, an observed Inf is tied
# by Inf alone, an observed -Inf by every statistic (lifted), and a finite
# one by any within its margin; with ties left out, a statistic must pass
# the margin above it.
side_thresholds <- function(t, ties, margin) {
  delta <- tie_delta(t, margin)
  threshold <- t
  finite <- is.finite(t)
  if (ties == "include") {
    threshold[which(t == Inf)] <- .Machine$double.xmax
    threshold[finite] <- t[finite] - delta[finite]
  } else {
    threshold[finite] <- pmin(t[finite] + delta[finite], .Machine$double.xmax)
  }
  list(threshold = threshold, margin = delta, lift = ties == "include" & t %in% -Inf)
}

tie_delta <- function(t, margin) {
  ifelse(is.finite(t), margin * pmax(abs(t), 1), margin)
}

# How many values lie beyond the tie margin of the observed value but
# within all.equal()'s, told apart from it though rounding alone could have
# put them there, and that the statistic takes more than once (up to a few
# tie margins): a discrete statistic's values, or ties that rounding moved.
# A continuous statistic's values fall there once each, by chance, in a
# long enough run, and say nothing.
between_margins <- function(counting, values) {
  side <- if (isTRUE(counting$two_sided)) counting$upper else counting
  t <- side$centre
  if (!is.finite(t) || side$tie_margin >= wide_tie_margin) return(0L)
  v <- transformed(side, values[!is.na(values)])
  d <- abs(v - t)
  v <- sort(v[d > side$margin & d <= tie_delta(t, wide_tie_margin)])
  near <- diff(v) <= 64 * side$margin
  sum(c(near, FALSE) | c(FALSE, near))
}

# Whether every value ties the observed one: a statistic that does so in
# every set does not depend on the reference sets at all.
all_tie <- function(counting, values) {
  side <- if (isTRUE(counting$two_sided)) counting$upper else counting
  v <- transformed(side, values[!is.na(values)])
  length(v) > 0L && all(abs(v - side$centre) <= side$margin | v == side$centre)
}

# Values as the rule compares them with the threshold: negated for the
# lower tail, and with -Inf lifted to the lowest double when an observed
# -Inf counts as tied (so that a -Inf statistic exceeds the threshold).
transformed <- function(counting, v) {
  if (isTRUE(counting$negate)) v <- -v
  if (isTRUE(counting$lift)) v[v == -Inf] <- -.Machine$double.xmax
  v
}

# Which values count as exceeding, as the routine counts them: v > threshold
# after the transform; NA and NaN never do. For a two-sided count the values
# continue a sequence whose tails stood at `from` (lower, upper), and a
# value is a hit when it moves the smaller tail's count.
exceeds <- function(counting, values, from = c(0L, 0L)) {
  if (isTRUE(counting$two_sided)) {
    smaller <- pmin(from[[1L]] + cumsum(exceeds(counting$lower, values)),
                    from[[2L]] + cumsum(exceeds(counting$upper, values)))
    return(diff(c(min(from), smaller)) > 0)
  }
  above <- transformed(counting, values) > counting$threshold
  above & !is.na(above)
}

# The counts of the two tails, lower and upper, of a two-sided count.
tail_counts <- function(counting, values) {
  c(lower = sum(exceeds(counting$lower, values)),
    upper = sum(exceeds(counting$upper, values)))
}

# The value the rule compares with the threshold, one statistic at a time,
# for the sets after `prior`: the statistic itself, its transform, or for a
# two-sided count whether it moved the smaller tail (1 or 0), which depends
# on the tails so far. NULL when it is the statistic itself.
compared_value <- function(counting, prior) {
  if (!isTRUE(counting$two_sided)) {
    if (!isTRUE(counting$negate) && !isTRUE(counting$lift)) return(NULL)
    return(function(v) transformed(counting, v))
  }
  tails <- tail_counts(counting, prior[!is.na(prior)])
  lower <- tails[[1L]]
  upper <- tails[[2L]]
  low <- counting$lower
  up <- counting$upper
  function(v) {
    before <- min(lower, upper)
    if (transformed(low, v) > low$threshold) lower <<- lower + 1L
    if (transformed(up, v) > up$threshold) upper <<- upper + 1L
    if (min(lower, upper) > before) 1 else 0
  }
}

# The words for what was counted, as print() shows them. A two-sided count
# names its smaller tail, the one b counts, and gives the other's count.
counted_phrase <- function(alternative, ties, observed, tails = NULL) {
  obs <- format(observed, digits = 4L)
  side <- function(alternative) {
    sprintf("%s the observed %s", switch(alternative,
      greater = if (ties == "include") "at or above" else "above",
      less = if (ties == "include") "at or below" else "below"), obs)
  }
  if (alternative != "two.sided") {
    return(side(alternative))
  }
  if (is.null(tails)) {
    return(sprintf("in the smaller tail (%s, or %s)", side("less"), side("greater")))
  }
  smaller <- if (tails[["lower"]] <= tails[["upper"]]) "less" else "greater"
  other <- if (smaller == "less") "greater" else "less"
  sprintf("%s, the smaller tail (%s: %d)", side(smaller), side(other),
          tails[[if (other == "less") "lower" else "upper"]])
}
