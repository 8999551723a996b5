# The statistics of bench/kinds.R and bench/ceiling.R, as an expression
# each child R evaluates in its global environment. Four statistics of about 2 ms: the benchmark's own (a wait on the
# clock), arithmetic that allocates, a helper with a scalar R loop defined
# at top level as a user's would be, and the same helper one environment
# above the statistic (a statistic made by a function). The work of the
# last three is sized here, in this session, to 2 ms a call. `clock5` waits
# 5 ms, for the two-worker case.
case_setup <- quote({
  sleep_x <- sleep$extra
  sleep_g <- sleep$group == "2"
  diff_means <- function(g) mean(sleep_x[g]) - mean(sleep_x[!g])
  set.seed(2026)
  perms <- replicate(20000, sample(sleep_g), simplify = FALSE)
  observed <- diff_means(sleep_g)
  waiting <- function(cost) {
    force(cost)
    function(g) {
      stop_at <- as.numeric(Sys.time()) + cost
      repeat {
        d <- mean(sleep_x[g]) - mean(sleep_x[!g])
        if (as.numeric(Sys.time()) >= stop_at) return(d)
      }
    }
  }
  clock <- waiting(0.002)
  clock5 <- waiting(0.005)
  allocating_work <- 1L
  allocating <- function(g) {
    for (i in seq_len(allocating_work)) z <- sum(sort(rep(sleep_x, 200)) * 2)
    mean(sleep_x[g]) - mean(sleep_x[!g]) + 0 * z
  }
  scalar_sum <- function(v, reps) {
    s <- 0
    for (r in seq_len(reps)) for (i in seq_along(v)) s <- s + v[[i]]
    s
  }
  helper_work <- 1L
  with_helper <- function(g) {
    s <- scalar_sum(sleep_x, helper_work)
    mean(sleep_x[g]) - mean(sleep_x[!g]) + 0 * s
  }
  make_statistic <- function() {
    scalar_sum_up <- function(v, reps) {
      s <- 0
      for (r in seq_len(reps)) for (i in seq_along(v)) s <- s + v[[i]]
      s
    }
    local(function(g) {
      s <- scalar_sum_up(sleep_x, helper_work)
      mean(sleep_x[g]) - mean(sleep_x[!g]) + 0 * s
    })
  }
  helper_up <- make_statistic()
  # Timed once R's JIT has compiled the helper (its first calls run
  # uncompiled, many times slower), and sized twice over.
  per_call <- function(f) {
    for (i in 1:20) f(perms[[i]])
    system.time(for (i in 1:200) f(perms[[i]]))[["elapsed"]] / 200
  }
  for (round in 1:2) {
    allocating_work <- max(1L, round(allocating_work * 0.002 / per_call(allocating)))
    helper_work <- max(1L, round(helper_work * 0.002 / per_call(with_helper)))
  }
})
