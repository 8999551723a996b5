# Answers that hold whenever a run stops. They rest on Robbins' confidence
# sequence for the chance p that a reference statistic exceeds the observed
# one: after k statistics with b exceedances it is the set of q with
#   (k + 1) * dbinom(b, k, q) > eps,
# and it holds p at every k at once with probability at least 1 - eps.
# (1 / ((k + 1) dbinom(b, k, q)) is the uniform mixture of likelihood
# ratios against q, a martingale under q; Ville's inequality bounds the
# chance it ever reaches 1 / eps.) So an interval, a decision or a bucket
# read from it stays valid after a stop chosen from the data, and after
# update(), which only continues the same sequence.
#
# The set is an interval around b / k: dbinom(b, k, q) rises in q up to
# b / k and falls after it, and its largest value times k + 1 is at least
# 1, the mean of (k + 1) dbinom(b, k, q) over q in [0, 1].

robbins_excludes <- function(b, k, q, eps) {
  log(k + 1) + stats::dbinom(b, k, q, log = TRUE) <= log(eps)
}

# The interval at level 1 - eps, for counts b of k (vectors, with eps
# recycled): a matrix with the lower ends in its first row and the upper
# ends in its second, found by bisection on each side of b / k at once, in
# `steps` halvings (to within 2^-64 by default; fewer leave each end just
# outside). With k = 0 it is [0, 1]; it reaches 0 for b = 0 and 1 for
# b = k.
robbins_bounds <- function(b, k, eps, steps = 64L) {
  len <- length(b)
  eps <- rep_len(eps, len)
  centre <- ifelse(k > 0, b / pmax(k, 1), 0.5)
  inside <- function(q) !robbins_excludes(b, k, q, eps)
  bisect <- function(out, inn) {
    for (i in seq_len(steps)) {
      mid <- (out + inn) / 2
      ins <- inside(mid)
      inn[ins] <- mid[ins]
      out[!ins] <- mid[!ins]
    }
    # Fewer steps leave the end between two points; the one outside the
    # sequence makes the interval no narrower than the sequence's.
    if (steps < 64L) out else (out + inn) / 2
  }
  lower <- bisect(rep(0, len), centre)
  upper <- bisect(rep(1, len), centre)
  lower[b == 0 | k == 0] <- 0
  upper[b == k | k == 0] <- 1
  rbind(lower, upper, deparse.level = 0)
}

# A p-value valid at any stop: 2 q*, at most 1, where q* is the point at
# which the upper end of the confidence sequence at level 1 - q equals q.
# Under the null p is uniform (or, with ties counted, stochastically
# larger), and the upper end falls as eps grows, so a value 2 q* <= a at
# some k needs the sequence at level a / 2 to have its upper end below a / 2
# at that k: either p <= a / 2 (chance a / 2) or the sequence misses p
# (chance at most a / 2). A betting martingale against the null's chance
# (L + 1) / (t + 2) that the next statistic exceeds, with a fixed prior for
# its bets, levels off near 1 / (the prior's density at p), so its p-value
# stays an order of magnitude above p; this one tends to 2 p (bench/ has
# both side by side).
#
# For counts b of k (vectors): where the sequence is open (0 < k, b < k),
# g(q) = log(k + 1) + log dbinom(b, k, q) - log(q) is positive at b / k (at
# least log(1 / q) > 0 there) and falls strictly to -Inf at 1, so q* is
# found by bisection on [b / k, 1] for all counts at once, to within 2^-64.
anytime_p <- function(b, k) {
  out <- rep(1, length(b))
  open <- k > 0 & b < k
  if (!any(open)) {
    return(out)
  }
  b <- b[open]
  k <- k[open]
  inn <- pmax(b / k, .Machine$double.xmin)
  out_end <- rep(1, length(b))
  for (i in seq_len(64L)) {
    mid <- (inn + out_end) / 2
    above <- log(k + 1) + stats::dbinom(b, k, mid, log = TRUE) - log(mid) > 0
    inn[above] <- mid[above]
    out_end[!above] <- mid[!above]
  }
  out[open] <- pmin(1, inn + out_end)
  out
}

# For each k in `ks`, the integer boundaries of the counts at which the
# sequence at level 1 - eps leaves the threshold t on one side: with b <=
# below[k] all of it lies below t, with b >= above[k] all of it above.
# below is -1 and above k + 1 where there is no such count. Found by a
# bisection over all k at once.
sequence_bounds <- function(ks, t, eps) {
  ks <- as.double(ks)
  # Counts below t: 0 .. ceiling(k t) - 1, excluded from the sequence for
  # the lowest ones first.
  top <- ceiling(ks * t) - 1
  lo <- rep(-1, length(ks))
  hi <- top
  while (any(lo < hi)) {
    mid <- ceiling((lo + hi) / 2)
    ok <- robbins_excludes(mid, ks, t, eps)
    ok[mid < 0] <- TRUE
    lo <- ifelse(ok & lo < hi, mid, lo)
    hi <- ifelse(!ok & lo < hi, mid - 1, hi)
  }
  below <- lo
  # Counts above t: floor(k t) + 1 .. k, excluded for the highest first.
  bottom <- floor(ks * t) + 1
  lo <- bottom
  hi <- ks + 1
  while (any(lo < hi)) {
    mid <- floor((lo + hi) / 2)
    ok <- robbins_excludes(mid, ks, t, eps)
    ok[mid > ks] <- TRUE
    hi <- ifelse(ok & lo < hi, mid, hi)
    lo <- ifelse(!ok & lo < hi, mid + 1, lo)
  }
  list(below = as.integer(below), above = as.integer(lo))
}

# Gandy's boundaries (2009) for deciding whether p <= alpha with the chance
# of a wrong decision at most eps for every p: the chance of stopping at the
# upper boundary by set n, under p = alpha, is spent as eps n / (n + 1000),
# and so is that of the lower one. The boundaries come from the exact
# distribution of the counts that have not stopped, under p = alpha, one
# set at a time: upper[n] is the least count whose tail keeps the upper
# spending within its budget, lower[n] the largest on the other side. A
# count at or above upper[n] decides p > alpha (wrongly under p <= alpha
# with chance at most eps, as the chance of reaching the upper boundary
# only grows with p), one at or below lower[n] decides p <= alpha. The state
# is kept, so that the boundaries are extended as far as a run needs.
spending_state <- function(alpha, eps) {
  list(alpha = alpha, eps = eps, n = 0L, first = 0L, mass = 1,
       spent_up = 0, spent_low = 0, lower = integer(0), upper = integer(0))
}

extend_spending <- function(state, to) {
  alpha <- state$alpha
  eps <- state$eps
  n <- state$n
  if (to <= n) {
    return(state)
  }
  lower <- state$lower
  upper <- state$upper
  length(lower) <- to
  length(upper) <- to
  first <- state$first      # the count of mass[1]
  mass <- state$mass        # P(count = first + i - 1, not stopped), p = alpha
  spent_up <- state$spent_up
  spent_low <- state$spent_low
  while (n < to) {
    n <- n + 1L
    mass <- c(mass * (1 - alpha), 0) + c(0, mass * alpha)
    len <- length(mass)
    budget <- eps * n / (n + 1000)
    # Upper: the least count u with spent_up + P(count >= u) <= budget,
    # summed from the top down; the boundary moves by a count or so a set,
    # so this looks at a few counts only.
    acc <- 0
    u <- len + 1L
    while (u > 1L) {
      more <- acc + mass[[u - 1L]]
      if (spent_up + more > budget) break
      acc <- more
      u <- u - 1L
    }
    spent_up <- spent_up + acc
    # Lower: the largest count l below u with spent_low + P(count <= l) <=
    # budget, summed from the bottom up.
    acc <- 0
    l <- 0L
    while (l + 1L < u) {
      more <- acc + mass[[l + 1L]]
      if (spent_low + more > budget) break
      acc <- more
      l <- l + 1L
    }
    spent_low <- spent_low + acc
    upper[[n]] <- first + u - 1L
    lower[[n]] <- first + l - 1L
    # Keep the counts strictly between the boundaries.
    mass <- mass[seq.int(l + 1L, length.out = max(0L, u - l - 1L))]
    first <- first + l
  }
  state$n <- n
  state$first <- first
  state$mass <- mass
  state$spent_up <- spent_up
  state$spent_low <- spent_low
  state$lower <- as.integer(lower)
  state$upper <- as.integer(upper)
  state
}

# Gandy's boundaries are exact but cost a step over the counts still
# running for every set, about n^1.5 in all; past `spending_horizon` sets the
# rule goes on with the confidence sequence at the risk the spending has not
# used, eps 1000 / (horizon + 1000). A wrong decision then needs the
# spending's boundary crossed by the horizon (chance at most eps horizon /
# (horizon + 1000)) or the sequence to miss p after it, so the risk stays at
# most eps. The default setting's boundaries come with the package
# (tools/spending.R), so that a run pays for none of them.
spending_horizon <- 100000L

# The boundaries of a setting, computed once per session and extended as
# runs need more sets. `kind` is "spending" (Gandy's, then the sequence's)
# or "sequence" (the confidence sequence's, for one threshold).
boundary_cache <- new.env(parent = emptyenv())

boundaries_of <- function(kind, t, eps) {
  key <- paste(kind, format(t, digits = 17L), format(eps, digits = 17L))
  stored <- shipped(if (kind == "spending") spending_default else sequence_default, t, eps)
  function(to) {
    held <- boundary_cache[[key]]
    if (!is.null(held) && length(held$lower) >= to) {
      return(held)
    }
    have <- if (is.null(held)) 0L else length(held$lower)
    # Grow by doubling, so that a long run recomputes little.
    want <- as.integer(max(to, 2L * have, 1024L))
    if (!is.null(stored) && have < stored$length) {
      held <- shipped_bounds(stored, min(want, stored$length))
      have <- length(held$lower)
    } else if (kind == "spending" && have < spending_horizon) {
      state <- extend_spending(if (is.null(held)) spending_state(t, eps) else held$state,
                               min(want, spending_horizon))
      held <- list(lower = state$lower, upper = state$upper, state = state)
      have <- length(held$lower)
    }
    if (want > have) {
      level <- if (kind == "spending") eps * 1000 / (spending_horizon + 1000) else eps
      more <- sequence_bounds_grid(have + 1L, want, t, level)
      held$lower <- c(held$lower, more$below)
      held$upper <- c(held$upper, more$above)
    }
    assign(key, held, envir = boundary_cache)
    held
  }
}

# Boundaries that come with the package (R/sysdata.rda, tools/spending.R),
# stored as their steps: the default decision's spending boundaries, and the
# sequence's for a two-sided default decision. shipped() gives the stored
# ones of a setting, or NULL; shipped_bounds() the first `to` of them, made
# only as far as a run has needed.
shipped <- function(stored, t, eps) {
  if (!identical(c(t, eps), c(stored$t, stored$eps))) {
    return(NULL)
  }
  c(stored, length = length(stored$lower_steps) + 1L)
}

shipped_bounds <- function(stored, to) {
  steps <- function(first, raw) first + c(0L, cumsum(as.integer(raw[seq_len(to - 1L)])))
  list(lower = steps(stored$lower_first, stored$lower_steps),
       upper = steps(stored$upper_first, stored$upper_steps))
}

# The sequence's boundaries for the sets from..to, exact at the points of
# one grid, every set up to 2048 and then a 512th of k apart, and carried
# between them to the side where they are valid. The grid depends on k
# alone, so the boundaries at k are the same however far a session has
# computed them. For a count b, r(k) = (k + 1) dbinom(b, k, t) has
# r(k + 1) / r(k) = (k + 2)(1 - t) / (k + 1 - b), so it falls in k while
# b < t (k + 2) - 1 and rises while b > t (k + 2) - 1. A count excluded
# below t at a grid point g is then excluded at every k up to the next
# point, and one excluded above t at the next point g' at every k since g:
# the boundaries used never stop where the exact ones would not, so they
# keep the sequence's guarantee, and stop at most a 512th of the sets later.
# Where the condition fails (it does not near the boundaries, but may for
# small t and k) the stretch is computed exactly.
sequence_grid <- function(to) {
  if (to <= 2048L) {
    return(seq_len(to))
  }
  points <- 2048L
  while ((last <- points[[length(points)]]) < to) {
    points[[length(points) + 1L]] <- last + last %/% 512L
  }
  c(seq_len(2047L), points)
}

sequence_bounds_grid <- function(from, to, t, eps) {
  ks <- seq.int(from, to)
  grid <- sequence_grid(to)
  j <- findInterval(ks, grid)
  up <- j + (ks > grid[j])
  need <- sort(unique(c(j, up)))
  at <- sequence_bounds(grid[need], t, eps)
  below <- at$below[match(j, need)]
  above <- at$above[match(up, need)]
  exact <- !(below < t * (grid[j] + 2) - 1 | below < 0) |
    !(above > t * (grid[up] + 1) - 1)
  if (any(exact)) {
    fix <- sequence_bounds(ks[exact], t, eps)
    below[exact] <- fix$below
    above[exact] <- fix$above
  }
  list(below = as.integer(below), above = as.integer(above))
}
