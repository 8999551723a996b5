# The ways an R user could compute the same sequential p-value, side by side
# with the package. Each returns (position, estimate) as the routine does.

routine <- function(samples, statistic, observed, tol) {
  .Call("pvalue", samples, statistic, globalenv(), observed, tol,
        PACKAGE = "molvane")
}

interface <- function(samples, statistic, observed, tol) {
  res <- molvane::seq_pvalue(samples, statistic, observed, tol)
  c(attr(res, "run")$state$position, res$p_estimate)
}

# The batched path on the same list: the statistic over a batch of sets is
# the per-set statistic over each, so the run is the per-set run.
batched <- function(samples, statistic, observed, tol) {
  per_batch <- function(b) vapply(b, statistic, 0)
  res <- molvane::seq_pvalue(samples, per_batch, observed, tol, vectorized = TRUE)
  c(attr(res, "run")$state$position, res$p_estimate)
}

# The rule as a plain R loop, as a user would write it (byte-compiled below).
r_loop <- function(samples, statistic, observed, tol) {
  n <- length(samples)
  m <- 0
  q <- 2
  p <- 2
  for (i in seq_len(n)) {
    v <- statistic(samples[[i]])[[1L]]
    if (!is.na(v) && v > observed) m <- m + 1
    p <- m / i
    if (tol > abs(p - q) && 0.5 > abs(p - 0.5)) return(c(i - 1, p))
    q <- p
  }
  c(if (n) n else 0, p)
}
r_loop <- compiler::cmpfun(r_loop)

# Every statistic first with vapply(), then the rule on the whole vector.
vapply_rule <- function(samples, statistic, observed, tol) {
  v <- vapply(samples, statistic, numeric(1))
  n <- length(v)
  if (!n) return(c(0, 2))
  p <- cumsum(!is.na(v) & v > observed) / seq_len(n)
  q <- c(2, p[-n])
  hit <- which(tol > abs(p - q) & 0.5 > abs(p - 0.5))
  if (length(hit)) c(hit[[1L]] - 1, p[[hit[[1L]]]]) else c(n, p[[n]])
}

# The native floor: fetch, place, evaluate, read; nothing else.
load_floor <- function() {
  dir <- tempfile("floor")
  dir.create(dir)
  file.copy(file.path("bench", "floor.c"), dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  out <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "SHLIB", "-o", "floor.so", "floor.c"),
                 stdout = TRUE, stderr = TRUE)
  so <- file.path(dir, "floor.so")
  if (!file.exists(so)) stop("could not build the floor:\n", paste(out, collapse = "\n"))
  dyn.load(so)
  function(samples, statistic, observed, tol) {
    .Call("floor_loop", samples, statistic, globalenv(), PACKAGE = "floor")
  }
}
