# The counts of many hypotheses over the same sets: `observed` of length m,
# and a statistic that gives m numbers per set (a row of a matrix per set of
# a batch). The chunked engine (chunked.R) hands the tally each piece's
# values as they join the prefix, in set order; the tally keeps per
# hypothesis its two tails' counts, its counted and missing statistics, the
# sets it used and whether it stopped, never the statistics themselves, so
# that memory stays that of m counts and one piece, whatever the sets.
#
# A rule over the counts ("exceedances", "buckets", or "decision" with
# adjust = "none") stops each hypothesis at the set where it would stop
# alone. A piece is screened first, from each hypothesis's counts before and
# after it (rule_may_stop()); only a hypothesis whose rule could stop within
# the piece is followed set by set. The multiple-testing procedure
# (decide_many()) is read at fixed sets, 64 and then a quarter more than the
# sets before (at least 64), and where the sets run out: a schedule of the
# set index alone, so that the pieces, the backend and a fault in between
# change nothing. "discoveries" is read an eighth more each time: by
# default on the ends of the p-value each hypothesis's fixed run of every
# set would give, and with `h` each hypothesis also stops at its h-th
# exceedance set by set, the readings stopping those the procedure rejects
# whatever their p-values turn out to be.
#
# The tally holds the counts, a list `s` of vectors over the hypotheses,
# and its members (add, frontier, result, ...) are small closures over it,
# as one_tally()'s are for one hypothesis; each step is a function of its
# own that takes the counts and gives them back (count_stretch(),
# read_procedure(), many_result()), on what the tally knows of the
# hypotheses (hypotheses_of()).
many_tally <- function(settings, n, prior = NULL) {
  h <- hypotheses_of(settings)
  m <- h$m
  rule <- h$rule
  multiple <- rule$reads
  checkpoint <- function(done) next_checkpoint(done, rule$read_step)
  takes_active <- settings$takes_active
  s <- if (is.null(prior)) {
    list(lower = integer(m), upper = integer(m), counted = integer(m),
         missing = integer(m), used = rep(NA_integer_, m), stopped = rep(FALSE, m),
         bounds = if (multiple) matrix(c(0, 1), 2L, m), done = 0L, readings = 0L,
         aimed = n)
  } else prior
  if (is.null(s$readings)) s$readings <- 0L
  # A rule aimed at the run's last set (the fixed run's discoveries) aims
  # at a new one when a continued run has more sets: every hypothesis is
  # open again, and one settled before goes on from its counts, with the
  # sets it skipped counted as unknown.
  if (reaims(rule, s, n)) {
    s$stopped[] <- FALSE
    s$bounds[] <- c(0, 1)
    s$aimed <- n
  }
  s$used[!s$stopped] <- NA_integer_
  next_read <- checkpoint(s$done)

  list(
    done = function() s$done,
    stopped = function() all(s$stopped),
    nothing_counted = function() !any(s$counted),
    # The hypotheses the next piece's statistic is asked for.
    columns = function() if (takes_active) which(!s$stopped) else seq_len(m),
    # The multiple decision is read at fixed sets: pieces go no further
    # than a tenth past the next reading (or `spare` sets, chunked_run()'s
    # allowance per worker).
    cap = function(spare) past_allowance(checkpoint(s$done), spare),
    # Pieces go out up to the next reading; while nothing has been counted,
    # no further than the set at which that stops the run.
    frontier = function(n, least) {
      at <- checkpoint(s$done)
      if (!any(s$counted) && s$done < missing_limit) at <- min(at, missing_limit)
      min(n, at)
    },
    add = function(values, cols) {
      first <- 1L
      rows <- nrow(values)
      while (first <= rows) {
        last <- rows
        if (multiple) last <- min(rows, first - 1L + next_read - s$done)
        part <- if (first == 1L && last == rows) values else values[first:last, , drop = FALSE]
        s <<- count_stretch(s, part, cols, h)
        if (multiple && (s$done >= next_read || s$done == n)) {
          s <<- read_procedure(s, h, n)
          next_read <<- checkpoint(s$done)
        }
        first <- last + 1L
      }
    },
    result = function(computed, chunks, state, fault = NA_character_) {
      many_result(s, h, settings, n, computed, chunks, state, fault)
    }
  )
}

# What the tally knows of the run's hypotheses: their number, sides and
# rule, and each one's two sides as one hypothesis counts them
# (counting.R), for the threshold comparisons over a whole piece.
hypotheses_of <- function(settings) {
  observed <- settings$observed
  alternatives <- settings$alternatives
  below <- alternatives == "less"
  list(m = length(observed), two = alternatives == "two.sided", below = below,
       rule = settings$rule,
       upper_side = side_table("greater", !below, settings$ties, observed, settings$tie_margin),
       lower_side = side_table("less", alternatives != "greater", settings$ties, observed,
                               settings$tie_margin))
}

# The count the rule of each hypothesis `j` follows: the smaller tail for
# a two-sided one.
followed_count <- function(lo, up, j, h) {
  out <- up
  low <- h$below[j]
  out[low] <- lo[low]
  both <- h$two[j]
  out[both] <- pmin(lo[both], up[both])
  out
}

# The counts `s` after the rows of one stretch of sets that holds no
# reading of the decision, for the hypotheses `cols` its columns hold;
# where each hypothesis also stops by its own rule (the rule's `each`),
# one that stops within it stops at its own set.
count_stretch <- function(s, values, cols, h) {
  rule <- h$rule
  two <- h$two
  rows <- nrow(values)
  live <- !s$stopped[cols]
  if (any(live)) {
    j <- cols[live]
    if (!all(live)) values <- values[, live, drop = FALSE]
    present <- !is.na(values)
    k_new <- if (anyNA(values)) as.integer(colSums(present)) else rep(rows, length(j))
    up_new <- side_totals(values, h$upper_side, j)
    lo_new <- side_totals(values, h$lower_side, j)
    if (rule$each) {
      b0 <- followed_count(s$lower[j], s$upper[j], j, h)
      b1 <- followed_count(s$lower[j] + lo_new, s$upper[j] + up_new, j, h)
      k0 <- s$counted[j]
      may <- which(rule_may_stop(rule, two[j], k0, k0 + k_new, b0, b1))
      if (length(may)) {
        jj <- j[may]
        got <- first_stops(values[, may, drop = FALSE], present[, may, drop = FALSE], jj,
                           s$lower[jj], s$upper[jj], k0[may], h)
        stopping <- jj[got$which]
        s$lower[stopping] <- got$lower
        s$upper[stopping] <- got$upper
        s$counted[stopping] <- got$counted
        s$missing[stopping] <- s$missing[stopping] + got$row - (got$counted - k0[may][got$which])
        s$stopped[stopping] <- TRUE
        s$used[stopping] <- s$done + got$row
        # A rule whose p-value is known at its own stop gives it.
        if (!is.null(rule$stop_bounds)) {
          s$bounds[, stopping] <- rule$stop_bounds(got$b, got$counted, two[stopping])
        }
      }
      on <- !s$stopped[j]
    } else on <- rep(TRUE, length(j))
    j <- j[on]
    s$lower[j] <- s$lower[j] + lo_new[on]
    s$upper[j] <- s$upper[j] + up_new[on]
    s$counted[j] <- s$counted[j] + k_new[on]
    s$missing[j] <- s$missing[j] + (rows - k_new[on])
  }
  s$done <- s$done + rows
  s
}

# The counts `s` after a reading of the decision: the hypotheses it
# settles stop there.
read_procedure <- function(s, h, n) {
  b <- followed_count(s$lower, s$upper, seq_len(h$m), h)
  s$readings <- s$readings + 1L
  settled <- decide_many(h$rule, b, s$counted, h$two, s$bounds, s$stopped, s$missing,
                         list(done = s$done, n = n, reading = s$readings))
  s$bounds <- settled$bounds
  newly <- settled$settled & !s$stopped
  s$used[newly] <- s$done
  s$stopped <- s$stopped | settled$settled
  s
}

# The result of the counts `s`, as a result reports them (a hypothesis
# still running has used every set done), and as update() goes on from
# them.
many_result <- function(s, h, settings, n, computed, chunks, state, fault) {
  rule <- h$rule
  two <- h$two
  counts <- s
  counts$used[!counts$stopped] <- counts$done
  counts$exceedances <- as.integer(followed_count(s$lower, s$upper, seq_len(h$m), h))
  # Bounds that hold with certainty are read at a running hypothesis's
  # counts as of now; where the sets have run out, its p-value is known.
  live <- !s$stopped
  if (!is.null(rule$final_bounds) && any(live)) {
    counts$bounds[, live] <- rule$final_bounds(counts$exceedances[live], s$counted[live],
                                               two[live], s$done >= n)
  }
  new_seq_pvalue_many(settings, counts, computed, chunks, c(state, list(counts = s)), fault)
}

# Whether a continued run with `n` sets in all aims its rule elsewhere
# than the run it goes on from (`counts`): a rule aimed at the run's last
# set, given more sets.
reaims <- function(rule, counts, n) isTRUE(rule$aims_at_end) && !isTRUE(counts$aimed == n)

# The hypotheses `jj` of a piece (the columns of `values` and `present`)
# whose rule may stop within it, followed set by set all at once from their
# counts before it: for each one its rule stops (`which`, among the
# columns), the row of the piece where it does and its counts there. The
# rule is asked only at the sets with a statistic, as alone.
first_stops <- function(values, present, jj, lower, upper, counted, h) {
  rows <- nrow(values)
  lo <- rep(lower, each = rows) + column_cumsum(side_hits(values, h$lower_side, jj))
  up <- rep(upper, each = rows) + column_cumsum(side_hits(values, h$upper_side, jj))
  k <- rep(counted, each = rows) + column_cumsum(present)
  b <- followed_count(lo, up, rep(jj, each = rows), h)
  hit <- which(rule_stops(h$rule, h$two[jj], b, k) & present)
  at <- hit[!duplicated((hit - 1L) %/% rows)]
  i <- (at - 1L) %/% rows + 1L
  list(which = i, row = at - (i - 1L) * rows, lower = lo[at], upper = up[at], counted = k[at],
       b = b[at])
}

# One side (`alternative`) of every hypothesis, where `has` says it has
# it, from the thresholds one_side() (counting.R) takes for one: each one's
# comparison over a whole piece, "greater" (v > threshold), "less"
# (-v > threshold), "lift" for an observed value on the side's far end
# whose ties count (every statistic then counts, as one_side()'s lifted
# values do) or "" for none, and its threshold.
side_table <- function(alternative, has, ties, observed, margin) {
  t <- as.double(if (alternative == "less") -observed else observed)
  side <- side_thresholds(t, ties, margin)
  kind <- rep(alternative, length(t))
  kind[side$lift] <- "lift"
  kind[!has] <- ""
  list(kind = kind, threshold = side$threshold)
}

# The exceedances of one side in each column of a piece, for the
# hypotheses `j` its columns hold: v > t, or -v > t (as v < -t, which is
# the same comparison), with NA and NaN never counting.
side_totals <- function(values, side, j) {
  out <- integer(length(j))
  kind <- side$kind[j]
  for (a in c("greater", "less", "lift")) {
    idx <- which(kind == a)
    if (!length(idx)) next
    v <- if (length(idx) == length(j)) values else values[, idx, drop = FALSE]
    out[idx] <- as.integer(colSums(side_compare(v, a, side$threshold[j[idx]]), na.rm = TRUE))
  }
  out
}

# Each set's exceedance of one side, for the hypotheses `j` the columns
# of a piece hold, as a logical matrix with no NA.
side_hits <- function(values, side, j) {
  out <- matrix(FALSE, nrow(values), ncol(values))
  kind <- side$kind[j]
  for (a in c("greater", "less", "lift")) {
    idx <- which(kind == a)
    if (!length(idx)) next
    hit <- side_compare(values[, idx, drop = FALSE], a, side$threshold[j[idx]])
    out[, idx] <- hit & !is.na(hit)
  }
  out
}

side_compare <- function(v, kind, t) {
  switch(kind,
         greater = v > rep(t, each = nrow(v)),
         less = v < rep(-t, each = nrow(v)),
         lift = !is.na(v))
}

# The running sums down each column of a matrix.
column_cumsum <- function(x) {
  rows <- nrow(x)
  total <- cumsum(as.integer(x))
  before <- total[seq_len(ncol(x) - 1L) * rows]
  matrix(total - rep(c(0L, before), each = rows), rows)
}

# Whether each hypothesis's rule could stop within a piece over which its
# count went from b0 to b1 and its statistics from k0 to k1: a superset of
# the hypotheses that do stop, which are then followed set by set.
rule_may_stop <- function(rule, two, k0, k1, b0, b1) {
  out <- logical(length(k0))
  for (side in c(FALSE, TRUE)) {
    idx <- which(two == side & k1 > k0)
    if (!length(idx)) next
    r <- if (side) rule$two_sided else rule
    out[idx] <- r$may_stop(k0[idx], k1[idx], b0[idx], b1[idx])
  }
  out
}

# Whether each hypothesis's rule stops at its counts (b, k), columns of
# the same matrices: the rule over the counts, the threshold halved for a
# two-sided one.
rule_stops <- function(rule, two, b, k) {
  out <- matrix(FALSE, nrow(b), ncol(b))
  for (side in c(FALSE, TRUE)) {
    idx <- which(two == side)
    if (!length(idx)) next
    r <- if (side) rule$two_sided else rule
    out[, idx] <- r$stops_at(as.vector(b[, idx]), as.vector(k[, idx]))
  }
  out
}

# The p-value a running hypothesis can still end with under the scheme of
# "discoveries", which stops it at its h-th exceedance (h / k) or where the
# sets run out ((b + 1) / (k + 1)), doubled for a two-sided one. At most
# h / (k + h - b), were the next h - b sets all to exceed; at least 0, as
# the sets left are not counted on, so that update()'s further sets leave
# the bounds true. Where the sets have run out (`final`), it is known.
completion_bounds <- function(h, b, k, two, final = FALSE) {
  sides <- ifelse(two, 2, 1)
  if (final) {
    p <- pmin(1, sides * (b + 1) / (k + 1))
    return(rbind(p, p, deparse.level = 0))
  }
  rbind(0, pmin(1, sides * h / (k + h - b)), deparse.level = 0)
}

# The sets at which the multiple-testing procedure is read after `done`:
# 64, then a quarter (an `step`-th) more than the sets before, at least 64
# more.
next_checkpoint <- function(done, step = 4) {
  at <- 64
  while (at <= done) at <- at + max(64, ceiling(at / step))
  as.integer(min(at, .Machine$integer.max))
}

# The multiple-testing decision, read on the ends of each running
# hypothesis's p-value that its rule gives (`many_bounds`, from the counts,
# the missing statistics `absent` and the run's place `place`): the
# certified classification's are its confidence sequence's, at level
# 1 - risk / m (on the smaller tail at half that for a two-sided one), so
# that with chance at least 1 - risk all of them hold the exact p-values at
# every set at once; the discoveries' are those of the p-value it can still
# end with. The procedure (p.adjust()'s method at level alpha) is
# monotone: smaller p-values reject no fewer hypotheses. So applied to the
# upper ends it rejects only hypotheses it rejects at the p-values aimed
# at, and applied to the lower ends it rejects all of those: a hypothesis
# rejected at the upper ends, or not rejected at the lower ends, is
# classified as those p-values would classify it. The ends are intersected
# over the readings (each holds at every reading at once, so their
# intersection does), which makes the settled hypotheses stay settled; a
# settled one stops counting and keeps its ends.
decide_many <- function(rule, b, counted, two, bounds, stopped, absent = integer(length(b)),
                        place = list()) {
  m <- length(b)
  live <- !stopped
  if (any(live)) {
    at <- c(list(b = b[live], counted = counted[live], two = two[live], missing = absent[live],
                 m = m), place)
    read <- rule$many_bounds(at)
    bounds[1L, live] <- pmax(bounds[1L, live], read[1L, ])
    bounds[2L, live] <- pmin(bounds[2L, live], read[2L, ])
  }
  surely <- stats::p.adjust(bounds[2L, ], rule$adjust) <= rule$alpha
  maybe <- stats::p.adjust(bounds[1L, ], rule$adjust) <= rule$alpha
  list(settled = surely | !maybe, rejected = surely, bounds = bounds)
}

#' @name many_hypotheses
#' @title Many hypotheses from the same reference sets
#' @description
#' With \code{observed} of length 2 or more, \code{\link{seq_pvalue}()} tests as many hypotheses on the same reference sets, with a statistic that returns one number per hypothesis.
#' @details
#' With \code{observed} of length m > 1 the run tests m hypotheses from the
#' same reference sets: \code{statistic} returns m numbers per set (with
#' \code{vectorized = TRUE}, a matrix with a row per set of its batch and a
#' column per hypothesis, such as one matrix product for every feature of an
#' expression study), and every set is made and evaluated once, for all
#' hypotheses. If \code{statistic} has an argument \code{active}, it is given
#' the indices of the hypotheses still running and returns their values only.
#' \code{alternative} may give one direction for all or one per hypothesis.
#' The counts are kept per hypothesis; the statistics are not kept.
#'
#' \strong{Discoveries, the default.} The default rule is then
#' \code{\link{discoveries}()}: the rejections of \code{adjust}
#' (\code{"BH"} by default) at level \code{alpha} that a fixed run of all
#' \eqn{N} sets (\code{max_samples}, or the list's length) would make on
#' its p-values \eqn{(b_N+1)/(N+1)} (twice the smaller tail's, at most 1,
#' for a two-sided one), with a chance of at most \code{risk} (0.001 by
#' default) that they differ, for a fraction of that run's sets. At fixed
#' sets (64 and then an eighth more than the sets before, at least 64 more:
#' 64, 128, 192, 256, 320, 384, 448, 512, 576, 648, ...) each hypothesis
#' still running has two ends for the p-value its fixed run would give: its
#' count so far, plus the count the sets left could bring, a binomial
#' quantile at an end of its confidence sequence for p (Robbins' mixture,
#' as \sQuote{Answers valid at any stop} in \code{\link{rules}} has it).
#' Each hypothesis's share of the risk, \code{risk}/m (halved per tail for
#' a two-sided one), goes half to its sequence and half to the quantiles,
#' the j-th reading's at a share \eqn{1/(j(j+1))}, so that with chance at
#' least 1 - \code{risk} every end holds at every reading at once (the
#' adaptive Monte Carlo multiple testing of Zhang, Zou and Tse, 2019). The
#' procedure is monotone, so a hypothesis it rejects at the upper ends is
#' one the fixed run rejects, and one it does not reject at the lower ends
#' is one the fixed run does not: either way it stops counting there. The
#' run stops once every hypothesis is settled or the sets run out, where
#' the p-value of each one still running is the fixed run's own.
#' \code{p.value} is that p-value for a hypothesis that ran to the end, and
#' the upper end for one settled before (at least the fixed run's, unless
#' the risk is spent), so that \code{p.adjust(x$p.value, adjust) <= alpha}
#' gives the rejections reported; \code{p_estimate} is \eqn{b/k}.
#' \code{decision} is \code{"rejected"} or \code{"not rejected"}, and
#' \code{"undecided"} only in a run cut short (by an interrupt or an
#' error). The ends assume the sets left have statistics: a hypothesis
#' with a missing one before it is settled runs on to the end, and one
#' missing after it is settled is not seen. More sets from \code{update()}
#' (a larger \code{max_samples}, or a longer list) aim at the longer fixed
#' run: every hypothesis is open again, one settled before going on from
#' its counts, with the sets it skipped counted as unknown.
#'
#' \code{discoveries(h = 10)} is the scheme of earlier versions: each
#' hypothesis stops at its \code{h}-th exceedance, where its Besag-Clifford
#' p-value \eqn{h/k} is valid, or where the sets run out, with
#' \eqn{(b+1)/(k+1)}; at the same fixed sets a hypothesis still running
#' could end with any p-value from 0 up to \eqn{h/(k+h-b)} (were its next
#' \eqn{h-b} statistics all to exceed), and one the procedure rejects at
#' those upper ends stops there. Its rejections are then exactly those of
#' the Besag-Clifford p-values of every hypothesis run on to its own stop,
#' and \code{p.value} is that p-value where it is known and the upper end
#' for a hypothesis rejected before its stop; \code{p_estimate} is
#' \eqn{(h-1)/(k-1)} at the \eqn{h}-th exceedance. It needs fewer sets,
#' and its p-values are coarser: near BH's thresholds a p-value
#' \eqn{h/k} is noisier than a fixed run's, and it is never below
#' \eqn{h/k}.
#'
#' \strong{What the discoveries guarantee.} Each p-value of the fixed run,
#' and each Besag-Clifford p-value, is valid: under its null hypothesis,
#' \eqn{P(p \le u) \le u} for every \eqn{u}, when the reference sets are
#' drawn under the null independently of the data and ties are counted (the
#' default; or for statistics without ties). With \code{adjust = "BH"} the
#' false discovery rate (the expected share of false rejections among the
#' rejections) is then at most \code{alpha} where the p-values are
#' independent or positively dependent (PRDS). The default's rejections are
#' the fixed run's but with chance at most \code{risk}, so its false
#' discovery rate is at most the fixed run's plus \code{risk}. The p-values
#' of hypotheses tested on the same reference sets are dependent even where
#' the features are independent, and that dependence is not proved to be of
#' that kind: \file{bench/MANY.md} measures the false discovery rate and the
#' power on simulated studies with known truth, beside fixed numbers of
#' permutations, and on studies small enough for exact p-values.
#' \code{adjust = "BY"} holds the false discovery rate under any
#' dependence; \code{"bonferroni"} and \code{"holm"} hold the chance of
#' any false rejection at \code{alpha} under any dependence. The rejections
#' are not a certified classification: a hypothesis near the cut-off may be
#' classified otherwise than its exact p-value would classify it, as a
#' fixed run's may. Printing the result says which guarantee it carries.
#'
#' \strong{What a stricter procedure costs.} A hypothesis is rejected only
#' with a p-value at most the procedure's threshold: at \eqn{R} rejections
#' of \eqn{m}, \eqn{R\alpha/m}{R alpha / m} for BH and \eqn{R\alpha/(m
#' c_m)}{R alpha / (m c_m)} for BY, with \eqn{c_m = \sum_{i \le m} 1/i}{c_m
#' = sum(1 / (1:m))} (6.8 at m = 500). A fixed run's p-value is at least
#' \eqn{1/(N+1)} (\eqn{2/(N+1)} two-sided), so the budget \code{max_samples}
#' sets the floor of what can be rejected; BY's thresholds are \eqn{c_m}
#' times smaller than BH's, and its hypotheses near them run longer.
#' \code{discoveries(h)}'s floor is \eqn{h/k}: no hypothesis is rejected
#' before \eqn{h/t - h} sets (\eqn{2h/t - h} two-sided) at a threshold
#' \eqn{t}, about \eqn{h} times what a fixed run needs.
#'
#' \strong{What the default costs.} Each hypothesis runs until its side of
#' the procedure's cut-off is settled: most stop after a few hundred sets,
#' and those near the cut-off run to the end. On the studies of
#' \file{bench/MANY.md} the default gave the rejections of a fixed run of
#' \eqn{10^5} sets (its power within 0.012 of that run's, and 0.006 to 0.036
#' above that of \eqn{10^4} fixed permutations) at 0.15 to 0.20 of its time,
#' which is 1.6 to 1.9 times that of \eqn{10^4} fixed permutations: each
#' hypothesis used about 6,000 sets on average. With \code{max_samples =
#' 1e4} it gave the rejections of \eqn{10^4} fixed permutations in 0.28 to
#' 0.48 of their time. Under BY it rejected about as many as \eqn{10^5}
#' fixed permutations, where \eqn{10^4} rejected none or about half as many.
#' \code{discoveries(h = 10)} takes a ninth to a sixth of the default's
#' time and rejects 0.007 to 0.023 fewer of the true effects; on the studies
#' of 7 + 7 samples, whose exact p-values every split gives, its decisions
#' differed from the exact BH decisions in 3.0 to 3.8 features on average,
#' the default's in 0.9 to 4.1, as those of a fixed run of \eqn{10^5} sets
#' did (0.8 to 3.6).
#'
#' \strong{The certified classification.} \code{rule = decision()} (also
#' what \code{risk} given without a rule chooses) stops when the
#' classification of every hypothesis under \code{adjust} at level
#' \code{alpha} is settled with a chance of at most \code{risk} that any of
#' them differs from the classification of the exact p-values (after Gandy and
#' Hahn's MMCTest). Each hypothesis has its confidence sequence at level 1 -
#' \code{risk}/m, so that all of them hold at once; the procedure is monotone,
#' so a hypothesis it rejects at the sequences' upper ends is rejected at the
#' exact p-values, and one it does not reject at their lower ends is not. Such
#' a hypothesis stops counting; the others go on. \code{decision} is
#' \code{"rejected"}, \code{"not rejected"} or \code{"undecided"} (the sets
#' ran out first) per hypothesis. This is the strictest guarantee on offer,
#' and it costs sets: with hundreds of hypotheses, those near the cut-off
#' stay undecided at \eqn{10^5} sets. For a generator's run with undecided
#' hypotheses the print says about how many sets in all would settle half of
#' them, were their estimates \eqn{b/k} to hold (the classification read as
#' the run reads it, at doublings of the sets), and the \code{update()} call
#' that asks for them: a forecast, which the estimates' own error moves. The
#' decision is read at the same
#' fixed sets and where the sets run out, for per-set,
#' batched and parallel runs and for a run cut short and continued.
#' \code{"exceedances"}, \code{"buckets"} and \code{"decision"} with
#' \code{adjust = "none"} (by each hypothesis's confidence sequence) stop each
#' hypothesis by its own rule, set by set, where a run of it alone would stop;
#' the tolerance rule follows one statistic's sequence and is refused, as is
#' \code{boundaries}.
#'
#' \strong{Memory.} A run holds m counts and one batch or piece at a time,
#' never the statistics of the sets done. Every batch and every piece is
#' sized so that it holds at most \code{getOption("molvane.max_cells")}
#' cells (2^22 by default, 32 MB of doubles): the sets times the values the
#' statistic returns for each, and for a batch made in this session (or a
#' list's piece) the sets' own cells as well. With 5,000 features a batch is
#' then at most 838 sets, whatever the counts ask for; \code{chunk_size} is
#' the size of every batch or piece, as for one hypothesis. \file{bench/MANY.md}
#' gives the peak memory of runs of \eqn{10^5} and \eqn{10^6} sets.
#'
#' \strong{Shapes.} A batch's matrix must have a row per set and a column per
#' hypothesis asked for; no batch holds exactly as many sets as there are
#' columns, so a matrix the wrong way round (\code{y \%*\% B} where
#' \code{t(y \%*\% B)} was meant) is refused with both shapes named, never
#' read as if it were right. A statistic evaluated set by set may return its
#' m numbers in any shape.
#'
#' \strong{Runs that end early.} A run of many hypotheses is kept by
#' \code{\link{last_run}()} as a run of one is: complete, or cut short by an
#' interrupt, an error of the statistic (the sets before it are kept; in a
#' batched run, those of the batches before it) or a dead worker (a
#' \code{"molvane_worker_error"}). Missing statistics (\code{NA},
#' \code{NaN}) are left out of their hypothesis's counts, and the run warns
#' once with their number (\code{"molvane_missing_warning"}); a statistic
#' missing for every hypothesis in each of the first 200 sets (in a batched
#' run, up to the end of the batch that reaches set 200) stops the run with a
#' \code{"molvane_missing_error"} that holds it. A progress bar moves by the
#' sets of each piece.
#'
#' The result is a \code{seq_pvalue_many} object with the fields of one
#' result as vectors named after \code{observed} (\code{H1}, \code{H2}, ...
#' without names) and the intervals as matrices with a row per hypothesis.
#' The names are held once, on \code{statistic}, and given to each field as it
#' is read with \code{$} or \code{[[} (and \code{alternative}, held once when
#' it is the same for all, is given one per hypothesis), so that a saved
#' result is about the size of its counts;
#' \code{computed} is the number of sets evaluated, and \code{partial} and
#' \code{fault} say whether and how the run was cut short. It prints as a
#' summary; \code{summary()} adds the spread of the p-values and of the sets
#' used, and the hypotheses with the \code{n} smallest p-values (10 by
#' default); \code{as.data.frame()} gives a row per hypothesis, and
#' \code{plot()} shows the ordered p-values against the procedure's threshold
#' line. \code{update()} goes on with more sets (a larger \code{max_samples}
#' for a generator, or the list again, longer; the most recent run remembers
#' its list): the settled hypotheses keep their answers, the others go on
#' from their counts, and each one's own rule stops where a fresh run's
#' would. A parallel run sends its pieces out as for one hypothesis; on a
#' list it is the sequential run, and a statistic with an argument
#' \code{active} is refused there (it would compute all hypotheses anyway).
#' \file{bench/MANY.md} compares a run on 2,000 features with separate runs,
#' 10,000 fixed permutations and a reference of \eqn{10^6}.
#' @usage
#' \method{$}{seq_pvalue_many}(x, name)
#' \method{[[}{seq_pvalue_many}(x, i, ...)
#' @param x a result of many hypotheses.
#' @param name,i the name of a field.
#' @param ... passed to \code{.subset2()}.
#' @examples
#' # Two features of four samples in two groups, and every split of them.
#' y <- rbind(gene_a = c(10, 11, 1, 2), gene_b = c(3, 1, 2, 4))
#' splits <- lapply(utils::combn(4, 2, simplify = FALSE), function(i) 1:4 %in% i)
#' diff_sums <- function(l) rowSums(y[, l, drop = FALSE]) - rowSums(y[, !l, drop = FALSE])
#' res <- seq_pvalue(splits, diff_sums, diff_sums(c(TRUE, TRUE, FALSE, FALSE)),
#'                   rule = exceedances(2))
#' res$p.value
#' @aliases $.seq_pvalue_many [[.seq_pvalue_many
#' @seealso
#' \code{\link{seq_pvalue}}
#' @keywords htest
NULL

# The sets in all at which the certified classification would settle at
# least half of its undecided hypotheses `open`, were every estimate b / k
# to hold: the undecided run on with counts at their estimates, and the
# decision is read as the run reads it (decide_many()), at doublings of
# the sets. Inf where no doubling within 2^30 sets does.
settling_total <- function(x, open) {
  m <- length(x$p.value)
  two <- x$alternative == "two.sided"
  b <- x$exceedances
  k <- x$counted
  rule <- build_rule(attr(x, "run")$settings$recipe, many = TRUE)
  total <- max(x$evaluations)
  while (total < 2^30) {
    total <- 2 * total
    k_then <- k
    k_then[open] <- total
    b_then <- round(b / pmax(k, 1) * k_then)
    settled <- decide_many(rule, b_then, k_then, two, matrix(c(0, 1), 2L, m),
                           rep(FALSE, m))$settled
    if (sum(settled[open]) >= length(open) / 2) return(total)
  }
  Inf
}
