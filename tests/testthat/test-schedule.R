# The piece schedule of batched and parallel runs, a pure function of the
# counts.

# For every prefix of a sequence before the rule stops, the schedule's
# no-waste bound must lie before the stop: the rule cannot stop at or before
# the bound, so nothing computed up to it is wasted.
stop_of <- function(exceeds, tol) {
  raw <- routine(as.double(exceeds), 0.5, tol)
  if (raw[[1]] < length(exceeds)) raw[[1]] + 1 else Inf
}

test_that("nothing up to the no-waste bound is computed past the stop", {
  set.seed(20)
  sequences <- list(
    rbinom(20000, 1, 0.0386), rbinom(20000, 1, 0.01), rbinom(5000, 1, 0.2),
    rbinom(5000, 1, 0.5), rbinom(5000, 1, 0.8), rbinom(5000, 1, 0.97),
    rep(c(1, 0), 2500),                       # alternating
    c(rep(1, 40), rep(0, 4960)),              # all exceedances first
    c(rep(0, 300), 1, rep(0, 4699)),          # a single late exceedance
    c(3, 1, 4, 1, 5) > 2
  )
  tols <- c(0.5, 0.1, 1e-2, 1e-3, 1e-4, 1e-5)
  checked <- 0L
  late <- character(0)
  for (s in seq_along(sequences)) {
    x <- sequences[[s]]
    for (tol in tols) {
      stop_at <- stop_of(x, tol)
      if (!is.finite(stop_at)) next
      m <- cumsum(x)
      for (k in seq_len(stop_at - 1L)) {
        bound <- no_stop_bound(k, m[[k]], tol)
        checked <- checked + 1L
        if (bound >= stop_at) {
          late <- c(late, sprintf("seq %d, tol %g, k %d: bound %g, stop %d",
                                  s, tol, k, bound, stop_at))
        }
      }
      # Before anything is computed, too.
      if (no_stop_bound(0, 0, tol) >= stop_at) {
        late <- c(late, sprintf("seq %d, tol %g, k 0", s, tol))
      }
    }
  }
  expect_identical(late, character(0))
  expect_gt(checked, 1e4)
})

test_that("chunk sizes respect what is left, the least size and the bound", {
  cases <- list(
    # done, exceed, left, tol, least, expected
    list(0, 0, 1000, 0, 1L, 1000L),       # never stops: all at once
    list(10, 3, 990, -1, 1L, 990L),
    list(10, 3, 990, NaN, 1L, 990L),
    list(0, 0, 50, 1e-5, 1L, 50L),        # bound 308 > what is left
    list(0, 0, 1e5, 1e-5, 1L, 308L),      # sqrt(0.95 / tol)
    list(0, 0, 1e5, 0.5, 1L, 1L),         # bound 1: the least size
    list(0, 0, 1e5, 0.5, 7L, 7L),
    list(5, 5, 0, 1e-3, 1L, 0L),          # nothing left
    list(0, 0, 1e6, 1e-300, 1L, 1000000L) # bound past any list
  )
  for (case in cases) {
    expect_identical(next_size(tol_rule(case[[4]]), case[[1]], case[[2]],
                               case[[3]], case[[5]]), case[[6]],
                     label = paste(unlist(case[1:5]), collapse = ", "))
  }
  # Past the no-waste bound, chunks grow at most to 9 times what is done,
  # and are at least a sixteenth of it.
  for (tol in c(1e-3, 1e-5, 1e-7)) {
    for (done in c(100, 1000, 10000)) {
      for (p in c(0.001, 0.04, 0.3, 0.7)) {
        m <- round(p * done)
        size <- next_size(tol_rule(tol), done, m, 1e9)
        label <- sprintf("tol %g, done %d, p %g", tol, done, p)
        expect_lte(size, max(no_stop_bound(done, m, tol) - done, 8 * done + 1),
                   label = label)
        expect_gte(size, done / 16, label = label)
      }
    }
  }
})

test_that("the exceedance rule sends out h - b sets at once, then aims at the stop", {
  rule <- exceedance_rule(10L)
  expect_identical(next_size(rule, 0, 0, 1000), 10L)       # no stop before h sets
  expect_identical(next_size(rule, 0, 0, 1000, 64L), 64L)  # the least piece
  expect_identical(next_size(rule, 40, 3, 5), 5L)          # what is left
  # Past the bound: the missing exceedances at a high rate, at most 8 times
  # what is done.
  size <- next_size(rule, 100, 9, 1e6)
  expect_identical(size, as.integer(ceiling(1 / stats::qbeta(0.8, 10, 91))))
  expect_identical(next_size(exceedance_rule(500L), 100, 0, 1e6), 800L)
})

# The clock of parallel pieces, on a fake clock: a piece is a list with the
# attributes the backend sets, its value carries the worker's time.
test_that("the clock sizes pieces from the measured cost of a set and of a round trip", {
  # Times are multiples of a power of two, so that the sizes are exact.
  t <- 0
  clock <- asNamespace("molvane")$piece_clock(2L, now = function() t)
  piece <- function(first, count) structure(list(), molvane_first = first, molvane_count = count)
  back <- function(value_time) structure(list(), molvane_elapsed = value_time)
  # Nothing measured: no least size, and a quick launch holds nothing back.
  expect_identical(clock$worth(), 1L)
  expect_false(clock$holding())
  expect_identical(clock$ahead(list()), 0)
  # Each worker's first piece of 64 sets at 1/256 s a set, launched at once
  # and seen back a quarter of a second late: a first contact, which sizes
  # nothing.
  a <- clock$sent(piece(1L, 64L), t)
  b <- clock$sent(piece(65L, 64L), t)
  t <- 0.5
  clock$back(a, back(0.25), t)
  clock$back(b, back(0.25), t)
  expect_identical(clock$worth(), 1L)
  # The next pieces, 1/16, 1/8 and 1/4 s late: twice the median overhead,
  # 32 sets from the first, 64 from all three.
  later <- function(overhead) {
    p <- clock$sent(piece(129L, 64L), t)
    t <<- t + 0.25 + overhead
    clock$back(p, back(0.25), t)
  }
  later(1 / 16)
  expect_identical(clock$worth(), 32L)
  later(1 / 4)
  later(1 / 8)
  expect_identical(clock$worth(), 64L)
  # A piece of 64 sets sent 1/8 s ago has 32 sets to go; one sent at 0 s
  # has none.
  t <- t - 1 / 8
  d <- clock$sent(piece(321L, 64L), t)
  t <- t + 1 / 8
  expect_equal(clock$ahead(list(d, a)), 32)
  # A piece out while this session spends a quarter of a second launching
  # another: that time is the session's, not the round trip's, which is
  # the 3/16 s left. Twice that is 48 sets of 1/128 s.
  t <- 0
  one <- asNamespace("molvane")$piece_clock(1L, now = function() t)
  x <- one$sent(piece(1L, 8L), t)
  t <- 0.125
  one$back(x, back(1 / 16), t)
  z <- one$sent(piece(9L, 8L), t)
  t <- t + 0.25
  one$sent(piece(17L, 8L), t - 0.25)
  t <- t + 0.25
  one$back(z, back(1 / 16), t)
  expect_identical(one$costs()$overhead, 3 / 16)
  expect_identical(one$worth(), 48L)
  # Where this session's time per piece is the larger cost, every worker
  # waits for it: 2 workers times 1/64 s is 8 sets of 1/256 s.
  t <- 0
  busy <- asNamespace("molvane")$piece_clock(2L, now = function() t)
  for (i in 1:3) busy$back(busy$sent(piece(1L, 64L), t - if (i == 3) 1 / 64 else 0), back(0.25), t)
  expect_identical(busy$worth(), 8L)
  # A first launch as slow as a scheduler's job holds the others back until
  # that piece is in, and counts: each piece is a new job. A second of
  # overhead, twice over, is 20 sets of 0.1 s.
  slow <- asNamespace("molvane")$piece_clock(2L, now = function() t)
  s1 <- slow$sent(piece(1L, 10L), t - 0.5)
  expect_true(slow$holding())
  t <- t + 2
  slow$back(s1, back(1), t)
  expect_identical(slow$worth(), 20L)
  # A set that costs nothing on the worker is worth every set.
  free <- asNamespace("molvane")$piece_clock(2L, now = function() t)
  f <- free$sent(piece(1L, 10L), t)
  free$back(f, back(0), t)
  expect_identical(free$worth(), .Machine$integer.max)
})

test_that("the planner holds each piece by the rule, the budget and time", {
  # Each row: the planner's inputs and the size it must give, with why.
  cases <- list(
    list("nothing left", list(launched = 100, n = 100, frontier = 100), 0L),
    list("the cap is reached", list(launched = 50, n = 1e5, frontier = 60, cap = 50), 0L),
    list("unmeasured: the probe", list(launched = 0, n = 1e5, frontier = 1e5, probe = 16L), 16L),
    list("a share of the room per worker, in time",
         list(launched = 0, n = 1e5, frontier = 1e5, room = 1e4, workers = 4L,
              per_set_time = 1e-4), 2500L),
    list("a second's worth at 1 ms a set",
         list(launched = 0, n = 1e6, frontier = 1e6, per_set_time = 1e-3), 1000L),
    list("a tenth of 100 s elapsed at 1 ms a set",
         list(launched = 0, n = 1e6, frontier = 1e6, per_set_time = 1e-3, elapsed = 100), 10000L),
    list("the least piece beats time",
         list(launched = 0, n = 1e6, frontier = 1e6, per_set_time = 1, least = 5L), 5L),
    list("a given chunk, whatever the room and time",
         list(launched = 0, n = 2000, frontier = 2000, chunk = 100L, per_set_time = 1e-6), 100L),
    list("a given chunk, no further than the rule's cap",
         list(launched = 950, n = 2000, frontier = 2000, cap = 1000, chunk = 100L), 50L),
    list("what is left", list(launched = 990, n = 1000, frontier = 1000, chunk = 100L), 10L),
    list("the budget of cells",
         list(launched = 0, n = 1e6, frontier = 1e6, per_set_time = 1e-9, cells = 1000,
              budget = 2^20), 1048L),
    list("the frontier, at least the least piece",
         list(launched = 0, n = 1e6, frontier = 10, least = 64L, per_set_time = 1e-6), 64L)
  )
  for (case in cases) {
    expect_identical(do.call(plan_size, case[[2]]), case[[3]], label = case[[1]])
  }
  # A parallel run is slower than a sequential one when what it has
  # brought back since its first measured piece would have taken a
  # sequential run less time, judged from a tenth of a second on.
  slower <- list(
    list(per_set_time = 1e-5, done = 20000, elapsed = 2, want = TRUE),   # 0.2 s of work in 2 s
    # 8 workers on a 2.3 ms statistic, pieces held small by the rule's cap
    # (4.7 times faster than sequential): the misfire of the default rule.
    list(per_set_time = 2.3e-3, done = 3500, elapsed = 1.7, want = FALSE),
    list(per_set_time = 1e-5, done = 100, elapsed = 0.5, want = TRUE),   # 1 ms of work in 0.5 s
    list(per_set_time = 1e-5, done = 100, elapsed = 0.05, want = FALSE), # too soon to tell
    # A scheduler's jobs, seconds each: not before ten of them.
    list(per_set_time = 0.02, done = 32, elapsed = 12, overhead = 5, want = FALSE),
    list(per_set_time = 0.02, done = 320, elapsed = 60, overhead = 5, want = TRUE),
    list(per_set_time = NaN, done = 100, elapsed = 5, want = FALSE))
  for (case in slower) {
    expect_identical(slower_than_sequential(case$per_set_time, case$done, case$elapsed,
                                            if (is.null(case$overhead)) 0 else case$overhead),
                     case$want, label = paste(case$per_set_time, case$done, case$elapsed))
  }
  expect_identical(time_allowance(0), 1)
  expect_identical(time_allowance(50), 5)
})

# The first set past k at which a boundary rule could stop, found one set at
# a time from the rule's own stops_at(): with every count from b up to
# `top(j)` possible j sets on. What safe() and aim() say is that, less one
# for safe(), searched at most `window` sets ahead.
first_stop_ahead <- function(rule, k, b, top, window) {
  for (j in seq_len(window)) {
    counts <- b:top(j)
    if (any(rule$stops_at(counts, rep(k + j, length(counts))))) return(j)
  }
  window + 1
}

test_that("the boundary rules' bounds are the first set they could stop at", {
  rules <- list(
    "decision()" = list(decision(), FALSE), "two-sided decision()" = list(decision(), TRUE),
    "decision(boundaries = \"sequence\")" = list(decision(boundaries = "sequence"), FALSE),
    "buckets()" = list(buckets(), FALSE),
    "two-sided buckets(c(0.02, 0.2))" = list(buckets(c(0.02, 0.2), risk = 0.01), TRUE))
  set.seed(41)
  found <- numeric(0)
  beyond <- FALSE
  for (name in names(rules)) {
    two <- rules[[name]][[2L]]
    rule <- molvane:::build_rule(molvane:::resolve_rule(rules[[name]][[1L]], FALSE, two),
                                 two_sided = two)
    # Counts near a rate of alpha or a threshold stop soon; others later or
    # not within the window, so the cases fall in several of its stretches.
    ks <- c(0L, sample(400L, 12L))
    for (k in ks) {
      for (b in unique(c(0L, rbinom(2L, k, c(0.04, 0.25))))) {
        window <- min(max(64, k), molvane:::reach_window)
        rate <- (b + 0.5) / (k + 1)
        safe <- first_stop_ahead(rule, k, b, function(j) b + j, window) - 1
        aim <- first_stop_ahead(rule, k, b, function(j) b + floor(rate * j), window)
        expect_equal(rule$safe(k, b), safe, label = sprintf("%s: safe(%d, %d)", name, k, b))
        expect_equal(rule$aim(k, b), aim, label = sprintf("%s: aim(%d, %d)", name, k, b))
        found <- c(found, safe, aim)
        beyond <- beyond || aim > window
      }
    }
  }
  # The fixture reaches past the first stretches searched and past the window.
  expect_true(any(found > 64) && any(found > 192) && any(found == 1) && beyond)
})
