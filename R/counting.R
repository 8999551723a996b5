# What counts as a statistic "at least as extreme" as the observed one. The
# routine counts v > s, strictly; every alternative and ties setting becomes
# a transform of the statistic's value (none, negation, absolute value) and
# a threshold s, so that the routine applies its one rule unchanged.
#
# Values equal to the transformed observed value t up to the floating-point
# noise of a sum or a product of a few hundred terms are ties: those within
# delta = 100 * .Machine$double.eps * |t| of it. A statistic computed in
# another order than the observed one (a table's chi-square, a permuted
# mean) lands a few ulps to either side of it, and it is a tie, not an
# exceedance, whichever side. So with ties = "exclude" a statistic counts
# when its transformed value is above t + delta, and with ties = "include"
# when it is above t - delta. For t = 0 the ties are the exact ones (0 and
# -0): "exclude" counts what is above 0, "include" what is above minus the
# smallest positive double. An infinite t has no such neighbourhood (t -
# delta would be NaN, and nothing would count): at or above Inf is Inf
# itself, which is what lies above the largest double; at or above -Inf is
# every value, which the strict comparison can only say for -Inf once it is
# lifted to the lowest double.
new_counting <- function(alternative, ties, observed) {
  flip <- switch(alternative, greater = NULL, less = function(v) -v,
                 two.sided = function(v) abs(v))
  counting <- list(alternative = alternative, ties = ties, flip = flip)
  t <- as.double(transformed(counting, observed))
  threshold <- t
  if (ties == "include") {
    if (t == Inf) {
      threshold <- .Machine$double.xmax
    } else if (t == -Inf) {
      counting$flip <- lift_minus_inf(flip)
    } else {
      delta <- if (t == 0) 4.940656458412465e-324 else 100 * .Machine$double.eps * abs(t)
      threshold <- t - delta
    }
  } else if (is.finite(t) && t != 0) {
    threshold <- t + 100 * .Machine$double.eps * abs(t)
  }
  c(counting, threshold = threshold)
}

lift_minus_inf <- function(flip) {
  force(flip)
  lowest <- -.Machine$double.xmax
  function(v) {
    if (!is.null(flip)) v <- flip(v)
    v[v == -Inf] <- lowest
    v
  }
}

# Values as the rule compares them with the threshold.
transformed <- function(counting, v) {
  if (is.null(counting$flip)) v else counting$flip(v)
}

# Which values count as exceeding, as the routine counts them: v > threshold
# after the transform; NA and NaN never do.
exceeds <- function(counting, values) {
  above <- transformed(counting, values) > counting$threshold
  above & !is.na(above)
}

# The words for what was counted, as print() shows them.
counted_phrase <- function(alternative, ties, observed) {
  obs <- format(observed, digits = 4L)
  switch(alternative,
    greater = sprintf("%s the observed %s",
                      if (ties == "include") "at or above" else "above", obs),
    less = sprintf("%s the observed %s",
                   if (ties == "include") "at or below" else "below", obs),
    two.sided = sprintf("with |T| %s |observed| = %s",
                        if (ties == "include") "at or above" else "above",
                        format(abs(observed), digits = 4L)))
}
